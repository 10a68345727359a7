// A stereo rig on a fixed position for the tests and the benchmark: the eyes at -+ R s / 2
// about the origin, both looking along R, s = (6.5, 0, 0); R pans and tilts frame by frame.
// Frame f sees `seen` of the points, starting at point 3 f (all by default); the points lie
// 150 to 600 cm away. Nothing is solved: frames undefined, the group empty.
#ifndef MRV_CORE_STEREO_TESTS_NODAL_SCENE_H
#define MRV_CORE_STEREO_TESTS_NODAL_SCENE_H

#include <cmath>

#include "core/objects/ph_kgsequenz.h"
#include "core/objects/ph_logger.h"
#include "core/objects/ph_pgruppe.h"
#include "core/pginfo/ph_pginfo.h"
#include "core/stereo/ph_inserter_stereo.h"
#include "numerics/umath_rot.h"

namespace nodalscene {

struct scene {
  scene(int n_points, int n_frames, const ph::vec3& turn_per_frame, int seen = -1)
      : points(n_points), frames(n_frames) {
    if (seen < 0) seen = n_points;
    prim.init(1, n_frames, 0, true, false, 0);
    sec.init(1, n_frames, 0, true, false, 1);
    pgi.init(0, true, n_points, n_points);
    const ph::vec3 s{6.5, 0, 0};
    for (int f = 0; f < n_frames; ++f) {
      ph::set_stereo_offset(sec.kg[f], s);
      const ph::mat3 r = umath::so3_map_so3alg(turn_per_frame * static_cast<double>(f));
      const ph::vec3 o = r * s;
      for (int q = 0; q < seen; ++q) {
        const int p = (q + 3 * f) % n_points;
        prim.u_orig_insert(0, f, p, umath::unit(umath::trans(r) * (point(p) + o * 0.5)));
        sec.u_orig_insert(0, f, p, umath::unit(umath::trans(r) * (point(p) - o * 0.5)));
      }
    }
  }
  ph::vec3 point(int p) const {
    const double depth = 150.0 + 450.0 * p / (points - 1);
    return {0.25 * depth * std::sin(1.3 * p), 0.18 * depth * std::cos(0.7 * p), -depth};
  }

  int points, frames;
  ph_kgsequenz prim, sec;
  ph_pgruppe pg;
  ph::pginfo pgi;
  ph::logstream log;
};

}  // namespace nodalscene

#endif
