// A camera turning on one fixed position (a pan from a tripod): noise-free frames of one
// camera at `centre`, frame f turned by f * step about a tilted axis and at zoom
// zoom0 + f * zoom_step, each seeing the points of its window [f * shift, f * shift + width)
// of a ring of points around the camera. pg holds the true points.
#ifndef MRV_CORE_STEREO_TESTS_PAN_SCENE_H
#define MRV_CORE_STEREO_TESTS_PAN_SCENE_H

#include <cmath>
#include <vector>

#include "core/objects/ph_kgsequenz.h"
#include "core/pginfo/ph_pginfo.h"
#include "numerics/num_random.h"

struct PanScene {
  PanScene(int n_frames, int n_points, int width, int shift, double step = 0.02,
           ph::vec3 centre = {}, double zoom0 = 1.0, double zoom_step = 0.0)
      : centre(centre) {
    kgs.init(1, n_frames, 0, true, false, 0);
    num::random g(7);
    for (int i = 0; i < n_points; ++i) {
      const double a = 0.05 * i;
      const double d = 5 + 3 * g();
      pts.push_back(centre + ph::vec3{d * std::sin(a), 2 * g() - 1, -d * std::cos(a)});
      pg.p_orig_insert(i, pts.back(), 1, false);
    }
    for (int f = 0; f < n_frames; ++f) {
      orn.push_back(umath::so3_map_so3alg(ph::vec3{0.1 * step * f, step * f, 0.02 * step * f}));
      zoom.push_back(zoom0 + f * zoom_step);
      for (int i = f * shift; i < f * shift + width && i < n_points; ++i) see(f, i);
    }
    pgi.init(0, true, n_points, n_points);
  }
  // Frame f tracks point i: the lens at zoom z maps (x, y, z) to unit(x, y, z * zoom).
  void see(int f, int i) {
    ph::vec3 d = umath::trans(orn[f]) * (pts[i] - centre);
    d[2] /= zoom[f];
    kgs.u_orig_insert(0, f, i, d);
  }
  // The rotation of frame f relative to frame f0.
  ph::mat3 relative(int f0, int f) const { return umath::trans(orn[f0]) * orn[f]; }
  ph_sbuendel& sb(int f) { return kgs.sbs[0].entries.at(f).second; }

  ph_kgsequenz kgs;
  ph::pginfo pgi;
  ph_pgruppe pg;
  ph::vec3 centre;
  std::vector<ph::vec3> pts;
  std::vector<ph::mat3> orn;
  std::vector<double> zoom;
};

#endif
