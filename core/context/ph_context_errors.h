// The exceptions of the calculation driver. ph::unexpected stands for an exception of a kind a
// stage does not handle (empty text); ph::cannot_calculate_mpg_1 ends a mocap-only project
// that offers no way to solve its cameras; ph::could_no_calc_fixed_camera_position_sequence
// ends a point group seen only from a fixed camera position whose frames found no start;
// ph::negative_scale_detected a stereo pair whose offset would mirror its point group.
// ph_inf2fin_not_welldefd is one of the counted errors of core/objects/ph_error.h.
#ifndef MRV_CORE_CONTEXT_PH_CONTEXT_ERRORS_H
#define MRV_CORE_CONTEXT_PH_CONTEXT_ERRORS_H

#include "core/objects/ph_error.h"

namespace ph {

class cannot_calculate_mpg_1 : public ph_error {
 public:
  cannot_calculate_mpg_1();
  ~cannot_calculate_mpg_1() override;
};

class unexpected : public ph_error {
 public:
  ~unexpected() override;
};

// The camera of a point group seen from one fixed position found no start class for its
// frames (empty text).
class could_no_calc_fixed_camera_position_sequence : public ph_error {
 public:
  ~could_no_calc_fixed_camera_position_sequence() override;
};

// The stereo offset gives a point group no positive finite scale: applying it would mirror or
// collapse the group. The job's reason gives its text after the secondary and the group.
inline constexpr const char* negative_scale_text =
    "Couldn't calculate scaling for point group.\nPlease check, if left and right camera need to "
    "be exchanged and if the sign of interocular is correct.";
class negative_scale_detected : public ph_error {
 public:
  negative_scale_detected();
  ~negative_scale_detected() override;
};

}  // namespace ph

#endif
