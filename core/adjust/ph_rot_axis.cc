/*
 * Measures each shared point's signed angle about the axis, seen from the pivot, and turns the
 * averaged angle into a rotation.
 */
#include "core/adjust/ph_rot_axis.h"

#include <cmath>

#include "core/objects/ph_cc_diag.h"
#include "core/objects/ph_so3_mean.h"

namespace ph {

void anpassung_pg_pg_rot_axis::opt() {
  angle_statistics s;
  cc_pg_pg it;
  for (init(it, *from, *to); !it.at_end(); ++it) {
    const umath::projector<double, 3> u(axis);
    const vec3 x = it.first().p_trf - pivot, y = it.second().p_trf - pivot;
    // Dropping the axial parts leaves only the turn: for axis z, offsets (1,0,5) and (0,2,7) give
    // atan2(2, 0), a quarter turn.
    const vec3 xp = x - u.u * (u.u * x), yp = y - u.u * (u.u * y);
    s.angles.push_back(std::atan2((xp ^ yp) * axis, xp * yp));
  }
  // No shared point defines no mean: the identity stands.
  if (s.angles.empty()) return;
  normalize_angle_branch(s);
  if (axis * axis == 0) return;
  const vec3 u = umath::unit(axis);
  trf = {umath::so3_map_aaa<double>(s.mean, u), vec3{}};
}

}  // namespace ph
