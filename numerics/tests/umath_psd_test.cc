/*
 * Checks closed-form eigenvalues and eigenvectors of positive semidefinite 3x3 matrices against
 * hand-computed cases, a Jacobi solver and finite differences. The full solver is paired with the
 * smallest-only and the values-only one on the same inputs, so drift between them shows up here.
 * The last test covers the Newton steps and the matrices they refuse.
 */
#include "numerics/umath_psd.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "numerics/tests/numerics_test_util.h"
#include "numerics/umath_eigen.h"

namespace umath_psd_test {

using umath::mat3d;
using umath::vek3d;
using fnkt = umath::fnkt_matrix_typ_3_3<>;

// The product a a^T is symmetric, and x^T a a^T x = |a^T x|^2 is never negative, so no eigenvalue
// falls below zero except by rounding.
mat3d random_psd(numtest::source& src) {
  const mat3d a = src.mat<3, 3>();
  return a * umath::trans(a);
}

TEST(Psd, CubicRootOrder) {
  double x1, x2, x3;
  // The polynomial is (x - 1)(x - 2)(x - 3). Its roots come back as smallest, largest, middle, so
  // a caller wanting ascending order must swap the last two.
  EXPECT_TRUE(fnkt::kubische_gleichung_psd(1, -6, 11, -6, x1, x2, x3));
  EXPECT_NEAR(x1, 1, 1e-14);
  EXPECT_NEAR(x2, 3, 1e-14);
  EXPECT_NEAR(x3, 2, 1e-14);
}

TEST(Psd, NonPositiveTraceWritesNothing) {
  // The traces are 0 and 1 - 2 + 0.5 = -0.5, and both must be refused.
  for (const mat3d& m : {mat3d{}, mat3d{1, 0, 0, 0, -2, 0, 0, 0, 0.5}}) {
    double l1 = 7, l2 = 7, l3 = 7, l = 7;
    vek3d e1{7, 7, 7}, e2 = e1, e3 = e1, e = e1;
    EXPECT_FALSE(fnkt::eig_psd(m, l1, l2, l3, e1, e2, e3));
    EXPECT_FALSE(fnkt::eig_min_psd(m, l, e));
    EXPECT_FALSE(fnkt::eig_values_psd(m, l1, l2, l3));
    EXPECT_EQ(l1 + l2 + l3 + l, 28);
    EXPECT_EQ(e1, (vek3d{7, 7, 7}));
    EXPECT_EQ(e, (vek3d{7, 7, 7}));
  }
}

TEST(Psd, DiagonalAndIdentity) {
  double l1, l2, l3;
  vek3d e1, e2, e3;
  ASSERT_TRUE(fnkt::eig_psd(mat3d{1, 0, 0, 0, 2, 0, 0, 0, 3}, l1, l2, l3, e1, e2, e3));
  EXPECT_NEAR(l1, 1, 1e-14);
  EXPECT_NEAR(l2, 2, 1e-14);
  EXPECT_NEAR(l3, 3, 1e-14);
  EXPECT_TRUE(numtest::near(e1, vek3d{1, 0, 0}, 1e-12));
  EXPECT_TRUE(numtest::near(e2, vek3d{0, -1, 0}, 1e-12));  // a left-handed set
  EXPECT_TRUE(numtest::near(e3, vek3d{0, 0, 1}, 1e-12));
  // A triple eigenvalue still returns true, yet the three vectors add up to exactly zero, which
  // orthonormal ones cannot do. A true result therefore does not promise a usable basis.
  ASSERT_TRUE(fnkt::eig_psd(mat3d::identity(), l1, l2, l3, e1, e2, e3));
  EXPECT_NEAR(l1, 1, 1e-14);
  EXPECT_NEAR(l3, 1, 1e-14);
  EXPECT_EQ(e1 + e2 + e3, vek3d{});
}

TEST(Psd, AgreesWithTheJacobiSolver) {
  numtest::source src(31);
  for (int n = 0; n < 30; ++n) {
    const mat3d m = random_psd(src);
    double l[3], j[3], lmin;
    vek3d e[3], f[3], emin;
    ASSERT_TRUE(fnkt::eig_psd(m, l[0], l[1], l[2], e[0], e[1], e[2]));
    umath::eigensystem_symm(m, j[0], j[1], j[2], f[0], f[1], f[2], 0);
    for (int k = 0; k < 3; ++k) {
      EXPECT_NEAR(l[k], j[k], 1e-9);
      EXPECT_TRUE(numtest::near(m * e[k], e[k] * l[k], 1e-7));
      EXPECT_NEAR(umath::skalquad(e[k]), 1, 1e-14);
    }
    ASSERT_TRUE(fnkt::eig_min_psd(m, lmin, emin));
    EXPECT_NEAR(lmin, j[0], 1e-9);
    // An eigenvector is fixed only up to sign, hence the absolute value.
    EXPECT_NEAR(std::fabs(emin * f[0]), 1, 1e-6);
  }
}

TEST(Psd, EigenvaluesAloneAreTheSameBits) {
  // The point records decide on these values: they must not differ in the last bit from the
  // full decomposition's, whatever the matrix (rank 1 and 2 included).
  numtest::source src(47);
  // Rank 1 with a double zero eigenvalue, a trace of 3e-300 whose square underflows to zero, and a
  // rank 2 matrix with eigenvalues 0, 1 and 3.
  std::vector<mat3d> ms = {mat3d{1, 0, 0, 0, 0, 0, 0, 0, 0}, mat3d::identity() * 1e-300,
                           mat3d{2, 1, 0, 1, 2, 0, 0, 0, 0}};
  for (int n = 0; n < 30; ++n) ms.push_back(random_psd(src));
  for (const mat3d& m : ms) {
    double l[3], v[3];
    vek3d e[3];
    ASSERT_TRUE(fnkt::eig_psd(m, l[0], l[1], l[2], e[0], e[1], e[2]));
    ASSERT_TRUE(fnkt::eig_values_psd(m, v[0], v[1], v[2]));
    // Comparing bytes also tells 0.0 from -0.0, which == treats as equal.
    for (int k = 0; k < 3; ++k) EXPECT_EQ(std::memcmp(&l[k], &v[k], sizeof(double)), 0) << m;
  }
}

TEST(Psd, EigenvalueDerivativeAgainstCentralDifferences) {
  numtest::source src(41);
  for (int n = 0; n < 5; ++n) {
    // The shift lifts the eigenvalues to about 0.1 or more, so a change of 1e-6 in one entry
    // cannot make the matrix indefinite.
    const mat3d m = random_psd(src) + mat3d::identity() * 0.1;
    double l;
    vek3d e;
    ASSERT_TRUE(fnkt::eig_min_psd(m, l, e));
    const mat3d d = umath::d_eig_psd(m, l);
    EXPECT_TRUE(numtest::near(d, umath::tensq(e), 1e-7));
    // One entry moves at a time, so mp and mm are slightly unsymmetric off the diagonal. The
    // quotients match e e^T only if both triangles weigh equally in the eigenvalue; reading one
    // alone would double its derivative and leave zero in the other.
    for (int i = 0; i < 9; ++i) {
      const double h = 1e-6;
      mat3d mp = m, mm = m;
      mp.m[i] += h;
      mm.m[i] -= h;
      double lp, lm;
      vek3d ep, em;
      ASSERT_TRUE(fnkt::eig_min_psd(mp, lp, ep));
      ASSERT_TRUE(fnkt::eig_min_psd(mm, lm, em));
      EXPECT_NEAR(d.m[i], (lp - lm) / (2 * h), 1e-6) << "entry " << i;
    }
  }
}

TEST(Psd, NewtonSteps) {
  const vek3d g{1, 1, 1};
  const mat3d h{1, 0, 0, 0, 2, 0, 0, 0, 4};
  // Rank r uses the r largest eigenvalues, each adding -(e * g / lambda) e. With 4, 2 and 1 the
  // steps gain -1/4, then -1/2, then -1.
  EXPECT_TRUE(numtest::near(umath::newton_psd_rank_1(g, h), vek3d{0, 0, -0.25}, 1e-15));
  EXPECT_TRUE(numtest::near(umath::newton_psd_rank_2(g, h), vek3d{0, -0.5, -0.25}, 1e-15));
  EXPECT_TRUE(numtest::near(umath::newton_psd_rank_3(g, h), vek3d{-1, -0.5, -0.25}, 1e-15));
  EXPECT_EQ(umath::newton_psd_rank_3(vek3d{1, -2, 3}, mat3d::identity()), (vek3d{-1, 2, -3}));
  EXPECT_EQ(umath::newton_psd_rank_1(umath::vek1d{3}, umath::mat1d{2})[0], -1.5);

  // A positive definite h with g in the span of the directions used: all three agree.
  numtest::source src(51);
  const mat3d pd = random_psd(src) + mat3d::identity();
  const vek3d g2 = src.vek<3>();
  EXPECT_TRUE(numtest::near(umath::newton_psd_rank_3(g2, pd), -(umath::invert(pd) * g2), 1e-14));

  // A step is refused unless the eigenvalues it uses are all positive. Rank 2 with diag(1, 0, 0)
  // fails because the second largest is 0.
  const struct {
    int rank;
    mat3d h;
  } refused[] = {
      {3, {1, 0, 0, 0, 1, 0, 0, 0, 0}}, {3, {-1, 0, 0, 0, 1, 0, 0, 0, 1}},
      {1, mat3d::identity() * -1.0},    {1, mat3d{}},
      {2, {1, 0, 0, 0, -1, 0, 0, 0, -2}}, {2, {1, 0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const auto& c : refused) {
    using step = umath::vek3d (*)(const umath::vek3d&, const umath::mat3d&);
    const step steps[3] = {umath::newton_psd_rank_1, umath::newton_psd_rank_2,
                           umath::newton_psd_rank_3};
    EXPECT_THROW(steps[c.rank - 1](g, c.h), umath::newton_fail) << "rank " << c.rank;
  }
  EXPECT_THROW(umath::newton_psd_rank_1(umath::vek1d{1}, umath::mat1d{0}), umath::newton_fail);
}

}  // namespace
