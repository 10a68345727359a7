/*
 * Checks the solver that recovers a camera pose from three rays and three world points, or from
 * two points and one world direction. Scene supplies a known pose and derives the rays from it, so
 * the solver must find that pose again among its solutions. The point mode runs set_input and then
 * solve, which goes through a quartic whose positive roots are squared lengths of the first leg;
 * the direction mode runs init and then eval. Several poses can fit the same rays, so the tests
 * search the solutions instead of expecting a single one.
 */
#include "core/adjust/ph_dreibein.h"

#include <gtest/gtest.h>

#include <cmath>

#include "numerics/umath_quartic.h"
#include "numerics/umath_rot.h"

namespace ph_dreibein_test {

constexpr long double kResection = 1e-9L;  // pose from the quartic's roots, world units

ph_vec3l widen(const umath::vek3d& v) { return {v[0], v[1], v[2]}; }

// A camera at C with orientation R sees world point P along unit(R^T (P - C)).
struct Scene {
  umath::mat3d r = umath::so3_map_so3alg(umath::vek3d{0.3, -0.5, 0.2});
  umath::vek3d c{0.4, -1.0, 6.0};
  umath::vek3d p[3] = {{1, 0.5, 0}, {-1.2, 0.3, 0.4}, {0.2, -1.1, -0.6}};
  ph_vec3l ray(int k) const { return widen(umath::unit(umath::trans(r) * (p[k] - c))); }
};

// Goes from camera to world: the ray is stretched to its leg length, turned by the solution's
// orientation and shifted by its centre. For a correct solution this gives back world point k.
ph_vec3l at(const ph_dreibein_solution& s, int k, const ph_vec3l& ray) {
  ph_mat3l r;
  for (int i = 0; i < 9; ++i) r.m[i] = s.orn[i];
  return r * (ray * s.legs[k]) + ph_vec3l{s.centre[0], s.centre[1], s.centre[2]};
}

TEST(Dreibein, OneSolutionReproducesTheTruePose) {
  const Scene sc;
  ph_dreibeinoptimierung d;
  d.set_input(sc.ray(0), sc.ray(1), sc.ray(2), widen(sc.p[0]), widen(sc.p[1]), widen(sc.p[2]));
  for (long double a : d.quartic_coefficients) EXPECT_EQ(a, 0.0L);
  d.solve();
  ASSERT_GT(d.n_solutions, 0);
  bool found = false;
  for (int i = 0; i < d.n_solutions; ++i) {
    const ph_dreibein_solution& s = d.solutions[i];
    const ph_vec3l c{s.centre[0], s.centre[1], s.centre[2]};
    const ph_vec3l dc = c - widen(sc.c);
    // Other solutions may fit the three rays as well, so a different centre is skipped and not
    // counted as an error.
    if (std::sqrt(dc * dc) > kResection) continue;
    found = true;
    for (int k = 1; k < 3; ++k) {
      const ph_vec3l e = at(s, k, sc.ray(k)) - widen(sc.p[k]);
      EXPECT_LT(std::sqrt(e * e), kResection) << "point " << k;
    }
  }
  EXPECT_TRUE(found);
  // set_input zeroes the coefficients again.
  d.set_input(sc.ray(0), sc.ray(1), sc.ray(2), widen(sc.p[0]), widen(sc.p[1]), widen(sc.p[2]));
  for (long double a : d.quartic_coefficients) EXPECT_EQ(a, 0.0L);
}

TEST(Dreibein, EqualRaysGiveNoSolutionsAndNoThrow) {
  ph_dreibeinoptimierung d;
  const ph_vec3l down{0, 0, -1};
  d.set_input(down, down, down, {1, 0, 0}, {0, 1, 0}, {0, 0, 1});
  // Set after set_input to a wrong count, so that the 0 below can only come from solve.
  d.n_solutions = 3;
  EXPECT_NO_THROW(d.solve());
  EXPECT_EQ(d.n_solutions, 0);
}

TEST(Dreibein, LegLengthsThrowOnNegativeRadicand) {
  ph_dreibeinoptimierung d;
  // Perpendicular axis rays and points one unit apart keep the radicand free of rounding, so its
  // zero can be hit exactly.
  d.set_input({1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0}, {1, 0, 0}, {0, 1, 0});
  EXPECT_THROW(d.l1(2, 1), umath::sqrtneg);  // D01 = 1, s01 = 1: 1 - 4 < 0
  EXPECT_NO_THROW(d.l1(1, 1));               // radicand exactly 0
  EXPECT_EQ(d.l1(1, 1), 0.0L);
}

TEST(Dreibein, TwoPointModeFindsThePoseFromADirection) {
  const Scene sc;
  ph_dreibeinoptimierung d;
  const umath::vek3d u = umath::unit(umath::vek3d{0.3, 0.4, -1});
  // A direction is only turned into the camera frame; unlike a point, it is not shifted by the
  // camera centre.
  const ph_vec3l r2 = widen(umath::trans(sc.r) * u);
  d.init(sc.ray(0), sc.ray(1), r2, widen(sc.p[0]), widen(sc.p[1]), widen(u));
  d.eval();
  bool found = false;
  for (int i = 0; i < d.n_solutions; ++i) {
    const ph_dreibein_solution& s = d.solutions[i];
    const ph_vec3l dc = ph_vec3l{s.centre[0], s.centre[1], s.centre[2]} - widen(sc.c);
    found = found || std::sqrt(dc * dc) < 1e-6L;
    // These two hold for each solution, not just the true one. The third leg is 0 because a
    // direction has no distance.
    EXPECT_LT(s.residual, 1e-15L);
    EXPECT_EQ(s.legs[2], 0.0L);
  }
  EXPECT_TRUE(found);
}

TEST(Dreibein, CentreResidualIsZeroAtTheTrueCentre) {
  const Scene sc;
  ph_dreibeinoptimierung d;
  d.set_input(sc.ray(0), sc.ray(1), sc.ray(2), widen(sc.p[0]), widen(sc.p[1]), widen(sc.p[2]));
  // set_input is enough here; the residual can be evaluated for a centre without calling solve.
  EXPECT_LT(d.centre_residual(widen(sc.c)), 1e-24L);
  EXPECT_GT(d.centre_residual(widen(sc.c) + ph_vec3l{1, 0, 0}), 1e-6L);
}

}  // namespace

namespace ph_dreibein_test {

// Every real root t > 0 of the stored quartic gives one candidate, in root order; roots at or
// below 0 give none.
TEST(Dreibein, OnlyPositiveRootsBecomeCandidates) {
  const Scene sc;
  ph_dreibeinoptimierung d;
  d.set_input(sc.ray(0), sc.ray(1), sc.ray(2), widen(sc.p[0]), widen(sc.p[1]), widen(sc.p[2]));
  d.solve();
  umath::quartische_gleichung<long double> q;
  // Coefficients are passed from index 3 down to 0. The number of complex pairs then decides how
  // many real roots exist: none gives 4, one gives 2, and with two pairs n stays 0.
  q.init_4r(d.quartic_coefficients[3], d.quartic_coefficients[2], d.quartic_coefficients[1],
            d.quartic_coefficients[0]);
  long double roots[4];
  int n = 0;
  if (q.n_complex_pairs == 0) {
    q.solve_4r(roots[0], roots[1], roots[2], roots[3]);
    n = 4;
  } else if (q.n_complex_pairs == 1) {
    q.solve_2r_2cc(roots[0], roots[1]);
    n = 2;
  }
  int k = 0;
  for (int i = 0; i < n; ++i) {
    // Written as a negation so that a NaN root is skipped too.
    if (!(roots[i] > 0)) continue;
    // Stops the test before solutions[k] is read past the reported count.
    ASSERT_LT(k, d.n_solutions);
    // Exact equality demands the same roots in the same order: a root of 9 must appear as a first
    // leg of 3.
    EXPECT_EQ(d.solutions[k].legs[0], std::sqrt(roots[i])) << "root " << i;
    ++k;
  }
  EXPECT_EQ(k, d.n_solutions);
}

}  // namespace
