// One guarded pass of a finetuning engine: a failing pass is reported through kiv::report and
// counts as done, so the driver updates its progress and goes on. ph::cancelled leaves;
// other_error is the line for an exception of no known kind.
#ifndef MRV_CORE_CONTEXT_PH_CONTEXT_FINETUNE_H
#define MRV_CORE_CONTEXT_PH_CONTEXT_FINETUNE_H

#include <exception>

#include "core/objects/ph_error.h"
#include "util/kiv_report.h"

namespace ph {

template <class Engine>
void guarded_pass(Engine& e, const char* other_error) {
  try {
    e.iter(-1);
  } catch (const cancelled&) {
    throw;
  } catch (const std::exception& x) {
    kiv::report_line(LOG_ERR) << "ph::finetuning_sync: iter: error: " << x.what();
  } catch (...) {
    kiv::report_line(LOG_ERR) << other_error;
  }
}

// The lines of the finetuning of one point group, first phase and continuation.
inline constexpr const char* kPassErrorFirst = "ph::finetuning_sync: iter: error (2)";
inline constexpr const char* kPassErrorContinued = "ph::finetuning_sync: iter: unspecified error";

}  // namespace ph

#endif
