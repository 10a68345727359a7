// One run of a path filter by its mode number (1 Gauss, 2 Fourier, 3 Fourier low-pass plus
// Gauss), shared by every post filter. A filter error is told to the logger in two messages
// and turns into false, so that the caller can stop its pass with the stretches already done;
// cancellation and a missing facility pass on.
#ifndef MRV_CORE_FILTER_PH_PATH_FILTER_RUN_H
#define MRV_CORE_FILTER_PH_PATH_FILTER_RUN_H

#include <cstdint>
#include <exception>
#include <string>

#include "core/objects/ph_error.h"
#include "core/objects/ph_logger.h"
#include "core/pginfo/path_filter.h"

namespace ph {

inline constexpr std::int32_t kPathFilterGauss = 1;
inline constexpr std::int32_t kPathFilterFourier = 2;
inline constexpr std::int32_t kPathFilterGaussFourier = 3;

// Whether a mode and cutoff filter at all: a cutoff of 1.0 or less, or another mode, does not.
inline bool path_filter_applies(std::int32_t mode, double cutoff) {
  return cutoff > 1.0 && mode >= kPathFilterGauss && mode <= kPathFilterGaussFourier;
}

// `what` names the filter in the messages ("postfilter" gives "Error while postfiltering").
template <int N>
bool run_path_filter(path_filter<N>& pf, std::int32_t mode, double cutoff, logger_base* logger,
                     const char* what) {
  const std::string head = std::string("Error while ") + what + "ing";
  try {
    if (mode == kPathFilterGauss) {
      pf.apply_gauss(cutoff);
    } else if (mode == kPathFilterFourier) {
      pf.apply_fourier(cutoff);
    } else {
      pf.apply_gauss_fourier(cutoff);
    }
    return true;
  } catch (const cancelled&) {
    throw;
  } catch (const std::exception& e) {
    logger->append_msg(head + ": " + e.what() + "\n");
  } catch (...) {
    rethrow_if_passed_through();
    logger->append_msg(head + ".\n");
  }
  logger->append_msg("This shouldn't have happened and needs to be fixed...\n");
  return false;
}

}  // namespace ph

#endif
