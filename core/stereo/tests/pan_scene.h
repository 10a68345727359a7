// A camera turning on one fixed position (a pan from a tripod): noise-free frames of one
// camera at the origin, frame f turned by f * step about a tilted axis, each seeing the
// points of its window [f * shift, f * shift + width) of a ring of points around the camera.
#ifndef MRV_CORE_STEREO_TESTS_PAN_SCENE_H
#define MRV_CORE_STEREO_TESTS_PAN_SCENE_H

#include <cmath>
#include <vector>

#include "core/objects/ph_kgsequenz.h"
#include "core/pginfo/ph_pginfo.h"
#include "numerics/num_random.h"

struct PanScene {
  PanScene(int n_frames, int n_points, int width, int shift, double step = 0.02) {
    kgs.init(1, n_frames, 0, true, false, 0);
    num::random g(7);
    for (int i = 0; i < n_points; ++i) {
      const double a = 0.05 * i;
      const double d = 5 + 3 * g();
      pts.push_back({d * std::sin(a), 2 * g() - 1, -d * std::cos(a)});
    }
    for (int f = 0; f < n_frames; ++f) {
      orn.push_back(umath::so3_map_so3alg(ph::vec3{0.1 * step * f, step * f, 0.02 * step * f}));
      for (int i = f * shift; i < f * shift + width && i < n_points; ++i)
        kgs.u_orig_insert(0, f, i, umath::trans(orn[f]) * pts[i]);
    }
    pgi.init(0, true, n_points, n_points);
  }
  // The rotation of frame f relative to frame f0.
  ph::mat3 relative(int f0, int f) const { return umath::trans(orn[f0]) * orn[f]; }
  ph_sbuendel& sb(int f) { return kgs.sbs[0].entries.at(f).second; }

  ph_kgsequenz kgs;
  ph::pginfo pgi;
  std::vector<ph::vec3> pts;
  std::vector<ph::mat3> orn;
};

#endif
