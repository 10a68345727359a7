// The Newton refinement: dispatch by n, the exact blocks, the weight adjustment and the
// rotation fallback, and its bad-input answers.
#include "core/congruence/ph_congruence_newton.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/congruence/tests/congruence_test_util.h"
#include "numerics/umath_error.h"
#include "numerics/umath_psd.h"

namespace ph_congruence_newton_test {

using cgtest::kLoose;
using cgtest::kPi;
using cgtest::kTight;
using ph::congruence_np_3d_weighted_base;
using ph::pqw_entry;
using umath::mat3d;
using umath::vek3d;

constexpr auto with = &cgtest::with<congruence_np_3d_weighted_base>;

TEST(Newton, SmallCounts) {
  struct row {
    const char* name;
    std::vector<pqw_entry<vek3d>> e;
    bool result;
    bool turned;  // the rotation changed
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<row> rows = {
      {"none", {}, true, false},
      {"one", {{{1, 2, 3}, {0, 1, 0}, 1, 0}}, true, false},
      {"parallel", {{{1, 0, 0}, {0, 0, 0}, 1, 0}, {{3, 0, 0}, {1, 0, 0}, 1, 0}}, true, false},
      {"antiparallel", {{{1, 0, 0}, {1, 0, 0}, 1, 0}, {{-1, 0, 0}, {2, 0, 0}, 1, 0}}, true, false},
      {"quarter turn", {{{0, 0, 0}, {0, 0, 0}, 1, 0}, {{0, 2, 0}, {1, 0, 0}, 1, 0}}, true, true},
      {"q0 = q1", {{{0, 0, 0}, {1, 1, 1}, 1, 0}, {{0, 2, 0}, {1, 1, 1}, 1, 0}}, false, false},
      {"p0 = p1", {{{4, 4, 4}, {0, 0, 0}, 1, 0}, {{4, 4, 4}, {1, 0, 0}, 1, 0}}, false, false},
      {"NaN in p", {{{nan, 0, 0}, {0, 0, 0}, 1, 0}, {{0, 2, 0}, {1, 0, 0}, 1, 0}}, false, false},
      {"infinite w", {{{0, 0, 0}, {0, 0, 0}, INFINITY, 0}, {{0, 2, 0}, {1, 0, 0}, 1, 0}}, false,
       false},
  };
  for (const row& r : rows) {
    auto f = with(r.e);
    const bool ok = ph::congruence_np_3d_newton(f);
    EXPECT_EQ(ok, r.result) << r.name;
    EXPECT_EQ(f.rotation != (umath::quaternion<double>{1, {}}), r.turned) << r.name;
    if (!ok) {
      EXPECT_EQ(f.scale, 1) << r.name;
      EXPECT_EQ(f.translation, vek3d{}) << r.name;
      continue;
    }
    // One pair is fitted exactly; two get the direction q0 -> q1 turned onto p0 -> p1 (or
    // left when the two are antiparallel).
    const auto g = f.get_transformation();
    if (f.entries.size() == 1) {
      EXPECT_TRUE(numtest::near(g * f.entries[0].q, f.entries[0].p, kTight)) << r.name;
    }
    if (f.entries.size() == 2 && r.turned) {
      const vek3d dq = g.m * (f.entries[1].q - f.entries[0].q);
      const vek3d dp = f.entries[1].p - f.entries[0].p;
      EXPECT_NEAR(umath::norm2(umath::unit(dq) ^ umath::unit(dp)), 0, kTight) << r.name;
    }
  }
}

TEST(Newton, ExactSimilarity) {
  const cgtest::similarity m = cgtest::make_similarity(1.5, {0.3, -0.2, 0.4}, {1, -2, 0.5});
  auto f = with(cgtest::pairs_of(m, cgtest::sources(12)));
  ASSERT_TRUE(ph::congruence_np_3d_newton(f));
  EXPECT_LT(cgtest::map_error(f.get_transformation(), m), kLoose);
  for (const auto& e : f.entries) EXPECT_EQ(e.w, 1);
}

TEST(Newton, OutlierCutAndReturn) {
  // Noisy near pairs and one far pair without noise: measured at the identity the far pair
  // lies beyond 1.5 r and is cut; against the refined transform it is within r and returns.
  const cgtest::similarity m = cgtest::make_similarity(1.1, {0, 0, 0.05}, {});
  numtest::source src(3);
  std::vector<pqw_entry<vek3d>> e;
  for (int i = 0; i < 9; ++i) {
    const vek3d q = umath::unit(src.vek<3>());
    e.push_back({m(q) + src.vek<3>() * 0.01, q, 1, 0});
  }
  e.push_back({m(vek3d{5, 0, 0}), {5, 0, 0}, 1, 0});
  auto once = with(e);
  ph::congruence_np_3d_newton_pass(once, false);
  EXPECT_EQ(once.entries[9].w, 0);
  auto f = with(e);
  ph::congruence_np_3d_newton(f);
  EXPECT_EQ(f.entries[9].w, 1);

  // A gross outlier stays cut, and the rest carry the fit.
  const cgtest::similarity exact = cgtest::make_similarity(0.8, {0.1, 0.2, -0.3}, {1, 1, 1});
  auto g = with(cgtest::pairs_of(exact, cgtest::sources(10)));
  g.entries[4].p += vek3d{30, -20, 10};
  ph::congruence_np_3d_newton(g);
  EXPECT_EQ(g.entries[4].w, 0);
  EXPECT_LT(cgtest::map_error(g.get_transformation(), exact), kLoose);
}

TEST(Newton, RotationFallback) {
  // Started a near half turn away the full Newton step is refused (its Hessian is not
  // positive definite there); the plane and axis steps still lower the deviation.
  const cgtest::similarity m = cgtest::make_similarity(1, {0, 0, kPi - 0.2}, {});
  auto f = with(cgtest::pairs_of(m, {{1, 0, 0}, {0, 1, 0}, {-1, 0, 0}, {0, -1, 0.1}}));
  vek3d g;
  mat3d h;
  ph::sum_dw_ddw_dev(f, g, h);
  EXPECT_THROW(umath::newton_psd_rank_3(g, h), umath::newton_fail);
  const double before = f.dev();
  ph::congruence_np_3d_newton_pass(f, false);
  EXPECT_LT(f.dev(), before);
  EXPECT_NE(f.rotation, (umath::quaternion<double>{1, {}}));
}

TEST(Newton, WeightsZeroAndScaleGuard) {
  // All weights 0: the translation Hessian is 0 and newton_fail reaches the caller.
  auto f = with(cgtest::pairs_of({}, cgtest::sources(4)));
  for (auto& e : f.entries) e.w = 0;
  EXPECT_THROW(ph::congruence_np_3d_newton(f), umath::newton_fail);
  // Every q at the centre: the scale step has no curvature and is skipped, not divided by.
  auto g = with({{{1, 0, 0}, {0, 0, 0}, 1, 0}, {{1, 0, 0}, {0, 0, 0}, 1, 0},
                 {{1, 0, 0}, {0, 0, 0}, 1, 0}});
  ph::congruence_np_3d_newton(g);
  EXPECT_EQ(g.scale, 1);
  EXPECT_TRUE(numtest::near(g.translation, vek3d{1, 0, 0}, kTight));
}

}  // namespace
