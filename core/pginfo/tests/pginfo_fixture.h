// Small scenes for the point-group information: camera sequences whose bundles see a few
// points along exact rays, and a point-group information sized for them.
#ifndef MRV_CORE_PGINFO_TESTS_PGINFO_FIXTURE_H
#define MRV_CORE_PGINFO_TESTS_PGINFO_FIXTURE_H

#include <vector>

#include "core/objects/ph_kgsequenz.h"
#include "core/objects/ph_pgruppe.h"
#include "core/pginfo/ph_pginfo.h"

namespace pgfix {

constexpr double kTight = 1e-9;  // rounding of a few sums of unit-sized terms
constexpr double kLoose = 1e-6;  // after a 3x3 solve or a filter

// A camera of n_frames frames, one bundle sequence, every frame defined.
inline void make_camera(ph_kgsequenz& k, int n_frames, int i_kgs = 0) {
  k.init(1, n_frames, 0, false, false, i_kgs);
  for (int f = 0; f < n_frames; ++f) k.sbs[0].set_defd(static_cast<unsigned long>(f), true);
}

// The bundle of frame f at c, with an exact ray of point p towards x.
inline void aim(ph_kgsequenz& k, int f, const ph::vec3& c, int p, const ph::vec3& x) {
  ph_sbuendel& sb = k.sbs[0].entries[static_cast<std::size_t>(f)].second;
  sb.pos = c;
  sb.rays[p].trf.dir = umath::unit(x - c);
}

// The sums of a record rebuilt from scratch over the given (centre, direction, weight) rays.
struct ray {
  ph::vec3 c, d;
  double w = 1;
};
inline ph::pinfo sums_of(const std::vector<ray>& rays) {
  ph::pinfo p;
  for (const ray& r : rays) {
    const ph::mat3 q = umath::ortho(r.d);
    p.t += r.w * q;
    p.v += r.w * (q * r.c);
    p.dir_sum += r.w * r.d;
    p.c_sum += r.w * r.c;
    p.cc_sum += r.w * umath::tensq(r.c);
    p.w_sum += r.w;
  }
  return p;
}

inline double max_abs_diff(const ph::mat3& a, const ph::mat3& b) {
  double m = 0;
  for (int i = 0; i < 9; ++i) m = std::max(m, std::abs(a.m[i] - b.m[i]));
  return m;
}
inline double max_abs_diff(const ph::vec3& a, const ph::vec3& b) {
  double m = 0;
  for (int i = 0; i < 3; ++i) m = std::max(m, std::abs(a[i] - b[i]));
  return m;
}

}  // namespace pgfix

#endif
