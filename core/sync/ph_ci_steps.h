// The shared moves of one constrained camera path: a common translation, a common turn about
// the position constraint's reference point x0 and a common scaling about it. Each moves the
// constraint first and then every frame of the list, a frame's rotation centre carried by the
// move while the frame keeps its pivot in view, its orientation projected through the rotation
// constraint; a zoom camera's frame rescales its zoom by the change of its distance from the
// pivot. A linked bundle is unlinked for its move and linked again, also when the move throws.
#ifndef MRV_CORE_SYNC_PH_CI_STEPS_H
#define MRV_CORE_SYNC_PH_CI_STEPS_H

#include <vector>

#include "core/constraints/ph_constraint_info.h"
#include "core/pginfo/ph_pginfo.h"

namespace ph {

// Translation by v; a frame of pivot semantics 1 moves by v alone, without zoom change.
void ci_step_x(constraint_info& ci, const std::vector<ci_sb_entry>& l, pginfo& pgi, const vec3& v);
// Turn by exp([w]x) about x0.
void ci_step_w(constraint_info& ci, const std::vector<ci_sb_entry>& l, pginfo& pgi, const vec3& w);
// Scaling by 1 + l about x0.
void ci_step_l(double l, constraint_info& ci, const std::vector<ci_sb_entry>& list, pginfo& pgi);

}  // namespace ph

#endif
