// A small scene for the filters and the interpolation: one point group of finite points near
// the origin and camera sequences whose frames stand on a known path and see every point
// exactly, so that refits and fills can be compared with the truth.
#ifndef MRV_CORE_FILTER_TESTS_FILTER_SCENE_H
#define MRV_CORE_FILTER_TESTS_FILTER_SCENE_H

#include <algorithm>
#include <cmath>
#include <deque>
#include <sstream>
#include <string>

#include "core/objects/ph_kgsequenz.h"
#include "core/objects/ph_logstream.h"
#include "core/objects/ph_pgruppe.h"
#include "core/pginfo/ph_pginfo.h"
#include "numerics/num_random.h"

namespace filterscene {

constexpr double kTight = 1e-9;  // exact refits after a few Newton steps
constexpr double kLoose = 1e-6;  // refits through robust pair rotations

inline double diff(const ph::vec3& a, const ph::vec3& b) {
  double m = 0;
  for (int i = 0; i < 3; ++i) m = std::max(m, std::fabs(a[i] - b[i]));
  return m;
}
inline double diff(const ph::mat3& a, const ph::mat3& b) {
  double m = 0;
  for (int i = 0; i < 9; ++i) m = std::max(m, std::fabs(a.m[i] - b.m[i]));
  return m;
}

// The true pose of camera `cam` at frame f: a slow arc at a distance of about ten units,
// looking roughly at the origin.
inline ph::vec3 true_pos(int f, int cam = 0) {
  return {0.1 * f + 0.5 * cam, 0.3 + 0.01 * f * f / 10.0, 10.0 - 0.02 * f};
}
inline ph::mat3 true_orn(int f, int cam = 0) {
  return ph::rotation_of_vector(ph::vec3{0.01 * f, -0.015 * f + 0.02 * cam, 0.005 * f});
}

// A log stream that keeps what is written to it.
struct capture {
  capture() : owner(new std::ostringstream) {}
  std::string text() const { return static_cast<std::ostringstream*>(owner.stream())->str(); }
  ph::logstream owner;
};

struct scene {
  // n points in a box about the origin, weight 1, in group 0.
  explicit scene(int n = 12) {
    num::random g(17);
    for (int i = 0; i < n; ++i) {
      pts.push_back({4 * g() - 2, 4 * g() - 2, 4 * g() - 2});
      pg.p_orig_insert(i, pts.back(), 1.0, false);
    }
    pgi.init(0, true, n, n);
  }

  // A camera of n_frames frames in one bundle sequence, every frame at its true pose seeing
  // the points listed by `sees` (all when it returns true), defined where `defd` says.
  template <class Sees, class Defd>
  ph_kgsequenz& camera(int n_frames, Sees sees, Defd defd, int cam = 0) {
    cams.emplace_back();
    ph_kgsequenz& k = cams.back();
    k.init(1, n_frames, 0, false, false, cam);
    for (int f = 0; f < n_frames; ++f) {
      ph_sbuendel& b = bundle(k, f);
      const ph::vec3 c = true_pos(f, cam);
      const ph::mat3 r = true_orn(f, cam);
      for (int i = 0; i < static_cast<int>(pts.size()); ++i)
        if (sees(f, i)) b.rays[i].orig.dir = umath::unit(umath::trans(r) * (pts[i] - c));
      b.update_rays();
      b.transformieren_absolut({r, c});
      b.status = defd(f) ? ph::CALCULATED : ph::UNDEFINED;
      k.sbs[0].set_defd(static_cast<unsigned long>(f), defd(f));
    }
    return k;
  }
  ph_kgsequenz& camera(int n_frames) {
    return camera(n_frames, [](int, int) { return true; }, [](int) { return true; });
  }

  static ph_sbuendel& bundle(ph_kgsequenz& k, int f, int g = 0) {
    return k.sbs.at(static_cast<std::size_t>(g)).entries.at(static_cast<std::size_t>(f)).second;
  }

  std::vector<ph::vec3> pts;
  ph_pgruppe pg;
  ph::pginfo pgi;
  std::deque<ph_kgsequenz> cams;
};

}  // namespace filterscene

#endif
