// The failures of the stereo solvers that a caller may want to tell apart from the core's
// other errors. Each keeps its fixed text in the ph_error text; what() returns it.
#ifndef MRV_CORE_STEREO_PH_STEREO_ERRORS_H
#define MRV_CORE_STEREO_PH_STEREO_ERRORS_H

#include "core/objects/ph_error.h"

namespace ph {

// The text of a stereo rig on a fixed position whose frames share too few points.
inline constexpr const char* fcp_stereo_failed_text =
    "Couldn't process stereo nodal sequence. At least two points with sufficient tracking "
    "data in both sequences are required for his type of project. ";

// A stereo rig on a fixed position whose frames share too few points to start from.
class fcp_stereo_failed : public ph_error {
 public:
  explicit fcp_stereo_failed(const char* text);
  ~fcp_stereo_failed() override;
};

}  // namespace ph

#endif
