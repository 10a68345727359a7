/*
 * Checks polynomial segments on [0, 1] that are fixed by k0 conditions at 0 and k1 at 1.
 * Conditions go into the public fields, berechne_koeffizienten turns them into coefficients, and
 * the call operator evaluates the first k0 + k1 of them. A separate derivative helper checks the
 * coefficients without using the class's own evaluation.
 */
#include "numerics/num_polynomspline.h"

#include <gtest/gtest.h>

#include "numerics/tests/numerics_test_util.h"
#include "numerics/umath.h"

namespace num_polynomspline_test {

using umath::vek3d;

// The m-th derivative of p at t from its first n coefficients.
template <typename T>
T derivative(const kiv::static_array<T, 8>& c, int n, int m, double t) {
  T s{};
  // Terms below j = m vanish in the m-th derivative, and skipping them avoids negative powers.
  for (int j = m; j < n; ++j) {
    double f = 1;
    // Builds j (j - 1) ... (j - m + 1); for j = 3 and m = 2 that is 3 * 2 = 6, the factor in
    // (t^3)'' = 6t.
    for (int i = 0; i < m; ++i) f *= j - i;
    s = s + c[j] * (f * std::pow(t, j - m));
  }
  return s;
}

TEST(Polynomspline, SimpleSegments) {
  num::polynomspline<double> p;
  for (double t : {-1.0, 0.0, 0.3, 2.0}) EXPECT_EQ(p(t), 0);  // no conditions
  p.k0 = p.k1 = 1;
  p.f0 = 2;
  p.f1 = 4;
  p.berechne_koeffizienten();
  EXPECT_EQ(p(0.5), 3);
  EXPECT_EQ(p(2), 6);  // extrapolated
  p.k0 = p.k1 = 2;
  p.f0 = p.df0 = p.df1 = 0;
  p.f1 = 1;
  p.berechne_koeffizienten();
  EXPECT_DOUBLE_EQ(p(0.5), 0.5);  // 3 t^2 - 2 t^3
  EXPECT_DOUBLE_EQ(p(0.25), 3 * 0.0625 - 2 * 0.015625);
}

// Every routine selected by (k0, k1) meets its conditions, for scalars and for vectors.
TEST(Polynomspline, EveryRoutineMeetsItsConditions) {
  numtest::source src(61);
  for (int k0 = 0; k0 <= 4; ++k0) {
    for (int k1 = 0; k1 <= 4; ++k1) {
      SCOPED_TRACE(testing::Message() << "k0 " << k0 << " k1 " << k1);
      num::polynomspline<vek3d> p;
      // Indexed by derivative order, so the loops can fill and check the named fields.
      vek3d* at0[4] = {&p.f0, &p.df0, &p.ddf0, &p.dddf0};
      vek3d* at1[4] = {&p.f1, &p.df1, &p.ddf1, &p.dddf1};
      for (int m = 0; m < 4; ++m) {
        *at0[m] = src.vek<3>();
        *at1[m] = src.vek<3>();
      }
      p.k0 = k0;
      p.k1 = k1;
      p.berechne_koeffizienten();
      // One coefficient per condition, hence degree n - 1 and at most the eight that c holds.
      const int n = k0 + k1;
      for (int m = 0; m < k0; ++m)
        EXPECT_TRUE(numtest::near(derivative(p.c, n, m, 0.0), *at0[m], 1e-12)) << m;
      // At 1 all remaining terms add up, while at 0 a single one is left, so the tolerance is
      // wider here.
      for (int m = 0; m < k1; ++m)
        EXPECT_TRUE(numtest::near(derivative(p.c, n, m, 1.0), *at1[m], 1e-11)) << m;
      EXPECT_TRUE(numtest::near(p(0.7), derivative(p.c, n, 0, 0.7), 1e-12));

      num::polynomspline<double> q;
      q.f0 = 0.5, q.df0 = -1, q.ddf0 = 2, q.dddf0 = 3;
      q.f1 = 1.5, q.df1 = 0.25, q.ddf1 = -2, q.dddf1 = 1;
      q.k0 = k0;
      q.k1 = k1;
      q.berechne_koeffizienten();
      const double c0[4] = {0.5, -1, 2, 3}, c1[4] = {1.5, 0.25, -2, 1};
      for (int m = 0; m < k0; ++m) EXPECT_NEAR(derivative(q.c, n, m, 0.0), c0[m], 1e-12);
      for (int m = 0; m < k1; ++m) EXPECT_NEAR(derivative(q.c, n, m, 1.0), c1[m], 1e-11);
    }
  }
}

TEST(Polynomspline, LowerCountsUseTheLeadingCoefficients) {
  num::polynomspline<double> p;
  p.f0 = 1, p.df0 = 2, p.f1 = 3, p.df1 = 4, p.ddf1 = 5, p.dddf1 = 6;
  p.k0 = 2;
  p.k1 = 4;
  p.berechne_koeffizienten();
  // Six conditions filled c up to index 5. The next call has only four, so whatever stands from
  // c[4] on must be neither changed nor read.
  double high[4];
  for (int j = 0; j < 4; ++j) high[j] = p.c[4 + j];
  p.k1 = 2;
  p.berechne_koeffizienten();
  for (int j = 0; j < 4; ++j) EXPECT_EQ(p.c[4 + j], high[j]);  // left in place
  // Evaluated as the cubic Hermite segment: c2 = 3 f1 - 3 f0 - 2 df0 - df1, c3 = ...
  EXPECT_DOUBLE_EQ(p.c[2], 3 * 3 - 3 * 1 - 2 * 2 - 4);
  // c2 = 9 - 3 - 4 - 4 = -2 and c3 = 2 - 6 + 2 + 4 = 2, so p(1) = 1 + 2 - 2 + 2 = 3.
  EXPECT_DOUBLE_EQ(p.c[3], 2 * 1 - 2 * 3 + 2 + 4);
  EXPECT_DOUBLE_EQ(p(1), 3);

  const double before = p.c[0];
  // The changed f0 makes a computation visible: c[0] would become 100.
  p.k0 = 5;  // outside 0..4: nothing is computed
  p.f0 = 100;
  p.berechne_koeffizienten();
  EXPECT_EQ(p.c[0], before);
}

TEST(Polynomspline, Horner) {
  const num::horner<double, double, kiv::static_array<double, 8>> h;
  kiv::static_array<double, 8> c;
  c[0] = 1, c[1] = -2, c[2] = 3, c[7] = 1;
  // Calls go through the base class, so the optional count must work there too.
  const num::polynomauswertung<double, double, kiv::static_array<double, 8>>& e = h;
  EXPECT_EQ(e(c, 2.0, 3), 1 - 4 + 12);
  EXPECT_EQ(e(c, 2.0), 1 - 4 + 12 + 128);  // all eight
  EXPECT_EQ(e(c, 2.0, 0), 0);
}

}  // namespace
