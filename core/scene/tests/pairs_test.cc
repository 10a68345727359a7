// The synthetic point pairs, and the congruence fits proven on them in process: the robust
// fits recover the truth through noise, gross outliers and a camera that stood still or
// moved straight.
#include "core/scene/pairs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

#include "core/congruence/ph_congruence_newton.h"
#include "core/congruence/ph_congruence_np.h"
#include "core/congruence/ph_congruence_proj.h"

namespace pairs_test {

using ph::scene::make_pairs;
using ph::scene::pair_options;
using umath::vek3d;

constexpr double kTruthTol = 3e-3;  // relative map error: three times the relative noise

// The largest |g(x) - truth(x)| over the corners of the source cube, relative to the spread.
double map_error(const umath::igl<double, 3>& g, const ph::scene::pair_set& s, double spread) {
  double e = 0;
  for (int c = 0; c < 8; ++c) {
    const vek3d x{c & 1 ? spread : -spread, c & 2 ? spread : -spread, c & 4 ? spread : -spread};
    const vek3d want = s.rotation * x * s.scale + s.translation;
    e = std::fmax(e, umath::norm2(g * x - want));
  }
  return e / spread;
}

TEST(Pairs, Options) {
  pair_options o;
  o.sigma = 0.1;
  o.outlier_share = 0.1;
  o.coincident_run = 5;
  o.collinear_run = 7;
  const auto a = make_pairs(o), b = make_pairs(o);
  ASSERT_EQ(a.entries.size(), 200u);
  int outliers = 0;
  for (std::size_t i = 0; i < a.entries.size(); ++i) {
    EXPECT_EQ(a.entries[i].p, b.entries[i].p) << i;
    EXPECT_EQ(a.entries[i].w, 1) << i;
    outliers += a.outlier[i] ? 1 : 0;
    const vek3d clean = a.rotation * a.entries[i].q * a.scale + a.translation;
    const double off = umath::norm2(a.entries[i].p - clean);
    if (a.outlier[i])
      EXPECT_GT(off, 4 * o.spread) << i;
    else
      EXPECT_LT(off, 10 * o.sigma) << i;
  }
  EXPECT_EQ(outliers, 20);
  for (int i = 1; i < 5; ++i) EXPECT_EQ(a.entries[i].q, a.entries[0].q) << i;
  const vek3d dir = a.entries[6].q - a.entries[5].q;
  for (int i = 7; i < 12; ++i)
    EXPECT_NEAR(umath::norm2(dir ^ (a.entries[i].q - a.entries[5].q)), 0, 1e-9) << i;

  struct bad {
    const char* name;
    pair_options o;
  };
  pair_options neg, share, runs;
  neg.sigma = -1;
  share.outlier_share = 1.5;
  runs.count = 10;
  runs.coincident_run = 6;
  runs.collinear_run = 5;
  for (const bad& x : {bad{"negative sigma", neg}, bad{"share", share}, bad{"runs", runs}})
    EXPECT_THROW(make_pairs(x.o), std::invalid_argument) << x.name;
}

TEST(Pairs, FitsRecoverTheTruth) {
  struct row {
    const char* name;
    double share;
    int coincident, collinear;
  };
  for (const row& r : {row{"noise and outliers", 0.1, 0, 0}, row{"stood still", 0.1, 30, 0},
                       row{"straight", 0.1, 0, 40}, row{"both", 0.05, 20, 20}}) {
    pair_options o;
    o.sigma = 1e-3 * o.spread;
    o.outlier_share = r.share;
    o.coincident_run = r.coincident;
    o.collinear_run = r.collinear;
    const auto s = make_pairs(o);

    ph::congruence_np_3d f;
    f.entries = s.entries;
    ASSERT_TRUE(ph::congruence_np_3d_calc(f, 0, ~0u)) << r.name;
    EXPECT_LT(map_error(f.get_transformation(), s, o.spread), kTruthTol) << r.name;

    // The refinement alone, from the robust fit's weights and transform.
    ph::congruence_np_3d_weighted_base n = f;
    ASSERT_TRUE(ph::congruence_np_3d_newton(n)) << r.name;
    EXPECT_LT(map_error(n.get_transformation(), s, o.spread), kTruthTol) << r.name;

    // The projected fits measure only their subspace: compare the measured rows. They weigh
    // pairs against the RMS distance of all pairs, so an outlier whose measured part is
    // below that RMS keeps its full weight; they run on the same pairs without outliers.
    o.outlier_share = 0;
    const auto c = make_pairs(o);
    const vek3d d{0.2, 0.9, -0.4};
    ph::congruence_np_3d_proj_rank_2_ransac p2;
    p2.set_direction(d);
    p2.entries = c.entries;
    EXPECT_NO_THROW(p2.calc()) << r.name;
    ph::congruence_np_3d_proj_rank_1_ransac p1;
    p1.set_direction(d);
    p1.entries = c.entries;
    EXPECT_NO_THROW(p1.calc()) << r.name;
    int checked = 0;
    for (std::size_t i = 0; i < c.entries.size(); ++i) {
      const vek3d& q = c.entries[i].q;
      const vek3d want = c.rotation * q * c.scale + c.translation;
      EXPECT_LT(umath::norm2(p2.subspace.base * (p2.get_transformation() * q - want)),
                kTruthTol * o.spread)
          << r.name << " " << i;
      EXPECT_LT(std::fabs(p1.subspace.base.row(0) * (p1.get_transformation() * q - want)),
                kTruthTol * o.spread)
          << r.name << " " << i;
      ++checked;
    }
    EXPECT_GT(checked, 0);
  }
}

}  // namespace
