// The poses of the first camera in point group 0 and the points of that group as a context
// holds them, in the reference solvers' terms, so that one pixel-RMS function measures them.
#ifndef MRV_BENCH_SOLVE_CONTEXT_STATE_H
#define MRV_BENCH_SOLVE_CONTEXT_STATE_H

#include "bench/solve/anchors.h"
#include "bench/solve/scene_problem.h"
#include "core/context/ph_context.h"
#include "core/objects/ph_sbuendel.h"

namespace anchor {

// Frames count as registered from status CALCULATED on; points where the group locates them.
inline solution solution_of(ph_context& c, int num_points) {
  solution s;
  s.ran = true;
  ph_kgsequenz& k = c.get_kgs(0);
  for (auto& e : k.sbs.at(0).entries) {
    const ph_sbuendel& sb = e.second;
    s.frames.push_back({to_anchor(sb.orn), {sb.pos[0], sb.pos[1], sb.pos[2]}});
    s.frame_ok.push_back(sb.status >= ph::CALCULATED);
  }
  const ph::pg_entry& pe = c.point_groups().pg_entries.at(0);
  s.points.resize(static_cast<std::size_t>(num_points));
  s.point_ok.assign(s.points.size(), false);
  for (const auto& [i, p] : pe.pg.points.map()) {
    if (i < 0 || i >= num_points || p.inf) continue;
    s.points[static_cast<std::size_t>(i)] = {p.p_trf[0], p.p_trf[1], p.p_trf[2]};
    s.point_ok[static_cast<std::size_t>(i)] = true;
  }
  return s;
}

}  // namespace anchor

#endif
