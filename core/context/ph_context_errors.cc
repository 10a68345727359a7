/*
 * Fills in the texts of the driver's exceptions as they are constructed, passing them through "%s"
 * so that a percent sign in a text is not read as a format, and defines destructors out of line.
 */
#include "core/context/ph_context_errors.h"

namespace ph {

cannot_calculate_mpg_1::cannot_calculate_mpg_1() {
  append("%s",
         "Couldn't calculate mocap point group.\nWhen no camera point group with sufficient "
         "tracking data is present, MIR4 tries to calculate the mocap point group from the "
         "given sequences directly. This can be done from (i) a stereo sequence or (ii) from "
         "at least two cameras with locked position and rotation.");
}
cannot_calculate_mpg_1::~cannot_calculate_mpg_1() = default;

unexpected::~unexpected() = default;

negative_scale_detected::negative_scale_detected() { append("%s", negative_scale_text); }
negative_scale_detected::~negative_scale_detected() = default;

}  // namespace ph
