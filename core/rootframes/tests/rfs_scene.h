// A camera sequence of noise-free frames for the rootframe tests: n_frames cameras on a
// line, each turned a little, looking at n_points points in front of all of them.
#ifndef MRV_CORE_ROOTFRAMES_TESTS_RFS_SCENE_H
#define MRV_CORE_ROOTFRAMES_TESTS_RFS_SCENE_H

#include <vector>

#include "core/objects/ph_kgsequenz.h"
#include "numerics/num_random.h"

struct RfsScene {
  RfsScene(int n_frames, int n_points) {
    kgs.init(1, n_frames, 0, false, false, 0);
    num::random g(3);
    for (int i = 0; i < n_points; ++i)
      pts.push_back({4 * g() - 2, 4 * g() - 2, -8 - 4 * g()});
    for (int f = 0; f < n_frames; ++f) {
      pos.push_back({0.3 * f, 0.05 * f, 0});
      orn.push_back(umath::so3_map_so3alg(ph::vec3{0.01 * f, -0.02 * f, 0.015 * f}));
      for (int i = 0; i < n_points; ++i)
        kgs.u_orig_insert(0, f, i, umath::trans(orn[f]) * (pts[i] - pos[f]));
    }
  }
  ph::sb_ref ref(int f) const { return {&kgs, 0, f}; }

  ph_kgsequenz kgs;
  std::vector<ph::vec3> pts, pos;
  std::vector<ph::mat3> orn;
};

#endif
