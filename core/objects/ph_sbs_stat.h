// Statistics of a whole bundle sequence: the mean orientation of its defined frames and the
// spread about it, the mean viewing direction, the summed and mean weighted deviation of its
// rays from a point group or from the point slice of each frame, the best frame and the
// largest common count, and the common points behind or in front of their cameras. A frame's
// quaternion is that of its bundle's orientation, scalar part not negative; a ray weighs
// w_stat w_dyn and deviates from a point as ph::dev. Everything is read only.
#ifndef MRV_CORE_OBJECTS_PH_SBS_STAT_H
#define MRV_CORE_OBJECTS_PH_SBS_STAT_H

#include "core/objects/ph_pgruppe.h"
#include "core/objects/ph_sbsequenz.h"

namespace ph {

// The unit eigenvector of the largest eigenvalue of sum q q^T over the defined frames, scalar
// part first, of the solver's sign.
quat rot_mean_sbs(const ph_sbsequenz& s);
// The mean of |q - qm|^2 over the defined frames, each q taken with the sign nearer qm; NaN
// without defined frames.
double rot_var_sbs(const ph_sbsequenz& s, const quat& qm);
// -unit(sum of the orientations' third columns); (0, 0, -1) when the sum is zero or there is
// no defined frame.
vec3 dir_mean_sbs(const ph_sbsequenz& s);
// sum over the defined frames and their common points of w e^2; against the slice of each
// frame's index (std::out_of_range for a frame without slice).
double dev_sbs_pg(const ph_sbsequenz& s, const ph_pgruppe& pg);
double dev_sbs_pslices(const ph_sbsequenz& s, const pslices& ps);
// sum w e^2 / sum w_stat over the defined frames; 0 when both sums are 0, +inf when only the
// weights are.
double dev_mean_sbs_pg(const ph_sbsequenz& s, const ph_pgruppe& pg);
// The largest 2 n - 3 above 0 over all entries, n the common points with point weight > 0
// and ray weight not 0; its first entry goes to `frame`. 0, frame untouched, when none.
int best_frame_sbs_pg(int& frame, const ph_sbsequenz& s, const ph_pgruppe& pg);
// The largest n_common of an entry's bundle and pg, from 0.
int max_common_sbs_pg(const ph_sbsequenz& s, const ph_pgruppe& pg);
// Over all entries with the slice of their index (std::out_of_range past the last slice): the
// common points with (P - c).d < 0, or > 0 (P.d for points at infinity).
int n_behind_sbs_pslices(const ph_sbsequenz& s, const pslices& ps);
int n_in_front_sbs_pslices(const ph_sbsequenz& s, const pslices& ps);

}  // namespace ph

#endif
