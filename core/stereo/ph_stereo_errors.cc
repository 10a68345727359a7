/*
 * Builds the stereo solvers' error, storing its text literally, percent signs included.
 */
#include "core/stereo/ph_stereo_errors.h"

namespace ph {

fcp_stereo_failed::fcp_stereo_failed(const char* text) { append("%s", text); }
fcp_stereo_failed::~fcp_stereo_failed() = default;

}  // namespace ph
