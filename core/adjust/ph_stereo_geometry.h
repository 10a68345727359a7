// The geometry of a stereo pair: a primary and a secondary camera sequence that film the same
// frames, the secondary carrying per frame the stereo offset s = (interocular distance,
// vertical shift, depth shift) in the primary camera's axes. A pose is a bundle's position p
// and rotation R; the camera's axes are R's columns: x, the up axis y, the viewing axis z.
// A frame takes part only where its defined flag is set in both sequences. Nothing here
// changes its arguments.
#ifndef MRV_CORE_ADJUST_PH_STEREO_GEOMETRY_H
#define MRV_CORE_ADJUST_PH_STEREO_GEOMETRY_H

#include <iosfwd>
#include <string>

#include "core/objects/ph_kgsequenz.h"
#include "core/objects/ph_motion.h"
#include "core/objects/ph_sbuendel.h"

namespace ph {

// Realised against prescribed offsets of a stereo pair over every point group and frame.
struct stereo_ivd_report {
  std::string name;
  int n_compared = 0;
  int n_failed = 0;
  double max_dx = 0;  // interocular distance
  double max_dy = 0;  // vertical shift
  double max_dz = 0;  // depth shift
};

// Nothing when no frame failed; otherwise the line name + ", ivd: *** fail ***" and the line
// "ivd: <failed> / <compared>: <max_dx> <max_dy> <max_dz>", in the stream's number format.
std::ostream& operator<<(std::ostream& os, const stereo_ivd_report& r);

// The secondary position that the offset of the primary's frame prescribes: p_a + M R_a s,
// M the rotation by half the convergence angle about a's up axis (the angle from a's viewing
// axis to b's, projected across that axis), so the offset lies symmetrically between the two
// viewing axes. The secondary's current position when a direction cannot be normalised.
// std::out_of_range for a bundle sequence, frame or offset record outside the sequences.
vec3 stereo_secondary_position(const sb_ref& prim, const sb_ref& sec);

// (h, v, d): the offset b realises relative to a, the inverse of the placement above;
// (0, 0, 0) when a direction cannot be normalised.
vec3 stereo_offset(const vec3& p_a, const mat3& r_a, const vec3& p_b, const mat3& r_b);
vec3 stereo_offset(const ph_sbuendel& a, const ph_sbuendel& b);

// Compares |h|, |v|, |d| with |s| frame by frame; a frame fails when the interocular or
// vertical deviation exceeds 5e-12 or the depth deviation 7e-12. REQUIRES: sec has at least
// as many bundle sequences as prim (std::out_of_range otherwise).
stereo_ivd_report stereo_ivd_check(const ph_kgsequenz& prim, const ph_kgsequenz& sec,
                                   const std::string& name);

// The asymmetry of the point c nearest to both viewing axes (0: equally far from both
// positions), the tilt |k . (p_2 - p_1)| / |p_2 - p_1| and |k|^2 with k = y_1 x y_2.
// umath::divnull for parallel viewing axes; coincident positions give a NaN tilt.
void convergence_measures(const ph_sbuendel& sb1, const ph_sbuendel& sb2, double& asymmetry,
                          double& tilt, double& cross_sq);

// Whether the rotation of b relative to a is the same (quaternions within 1e-12) in every
// point group, frame by frame; n_compared counts the comparisons, n_other is set to 0.
bool same_relative_rotation(const ph_kgsequenz& a, const ph_kgsequenz& b, int& n_compared,
                            int& n_other);

// The names the finetuning pass knows them by.
inline vec3 point_from_rays(const sb_ref& prim, const sb_ref& sec) {
  return stereo_secondary_position(prim, sec);
}
inline stereo_ivd_report rays_closest_points(const ph_kgsequenz& prim, const ph_kgsequenz& sec,
                                             const std::string& name) {
  return stereo_ivd_check(prim, sec, name);
}

}  // namespace ph

#endif
