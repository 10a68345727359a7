// One job of a scene's project through qbn::run_core_job, in the reference solvers' terms: the
// modifier that changes nothing, and the poses of the cameras in group 0 and the calculated
// points of the job's full result store as a solution, so that one pixel-RMS function
// measures ours beside the references.
#ifndef MRV_BENCH_SOLVE_CORE_JOB_RUN_H
#define MRV_BENCH_SOLVE_CORE_JOB_RUN_H

#include <memory>
#include <sstream>
#include <string>

#include "bench/solve/anchors.h"
#include "core/objects/ph_sbuendel.h"
#include "schema/mrv4xml.h"
#include "xmlmodel/reader.h"

namespace anchor {

// A modifier that changes nothing (an empty parameter list), in the binary node form.
inline const std::string& empty_modifier() {
  static const std::string bytes = [] {
    std::istringstream in("<modifier><pars></pars></modifier>");
    std::unique_ptr<kivxml::node> n(kivxml::read_xml(in));
    std::ostringstream os;
    if (n != nullptr) n->write(os, true);
    return os.str();
  }();
  return bytes;
}

// Frames count as registered from status CALCULATED on; points where the store calculated them.
// Of several cameras, camera k's frame f is at k frames + f.
inline solution solution_of(mrv4xml::project_cls& r, int frames, int points, int cameras = 1) {
  solution s;
  s.ran = true;
  s.frames.resize(static_cast<std::size_t>(frames * cameras));
  s.frame_ok.assign(s.frames.size(), false);
  s.points.resize(static_cast<std::size_t>(points));
  s.point_ok.assign(s.points.size(), false);
  mrv4xml::pgroup_cls* g = r.pgroups[0];
  if (g == nullptr) return s;
  for (int k = 0; k < cameras; ++k) {
    mrv4xml::camera_in_pgroup_cls* cam = g->cameras_in_pgroup[k];
    for (int f = 0; cam != nullptr && f < frames; ++f) {
      mrv4xml::frame_in_pgroup_cls* fr = cam->frames_in_pgroup[f];
      if (fr == nullptr || !fr->status_in_frame.get() ||
          fr->status_in_frame->value < ph::CALCULATED)
        continue;
      const auto at = static_cast<std::size_t>(k * frames + f);
      pose& p = s.frames[at];
      const umath::vek3d x = fr->position_3d->get();
      p.C = {x[0], x[1], x[2]};
      for (int i = 0; i < 9; ++i) p.R[static_cast<std::size_t>(i)] = fr->rotation_3d->value[i];
      s.frame_ok[at] = true;
    }
  }
  for (int k = 0; k < points; ++k) {
    mrv4xml::point_cls* pt = g->points[k];
    if (pt == nullptr || !pt->is_calculated.get() || !pt->is_calculated->value) continue;
    const umath::vek3d x = pt->position_3d->get();
    s.points[static_cast<std::size_t>(k)] = {x[0], x[1], x[2]};
    s.point_ok[static_cast<std::size_t>(k)] = true;
  }
  return s;
}

}  // namespace anchor

#endif
