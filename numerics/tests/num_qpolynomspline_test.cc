/*
 * Checks a segment of up to cubic degree whose parameter t is first mapped to s by a weight. The
 * fields cond0 and cond1 choose the end conditions, berechne_koeffizienten writes koeff, and
 * evaluation reads koeff for the chosen conditions. Changed fields therefore have no effect on the
 * coefficients until that method runs again.
 */
#include "numerics/num_qpolynomspline.h"

#include <gtest/gtest.h>

namespace num_qpolynomspline_test {

constexpr double kTight = 1e-15;

struct conditions {
  // 0 sets nothing at that end, 1 the value, 2 the value and the slope.
  int cond0, cond1;
  double f0, df0, f1, df1, weight;
};

num::qpolynomspline<> make(const conditions& c) {
  num::qpolynomspline<> p;
  p.cond0 = c.cond0;
  p.cond1 = c.cond1;
  p.f0 = c.f0;
  p.df0 = c.df0;
  p.f1 = c.f1;
  p.df1 = c.df1;
  p.weight = c.weight;
  // Must come last, since it reads the fields set above.
  p.berechne_koeffizienten();
  return p;
}

TEST(QPolynomSpline, Values) {
  // Values given for an unused condition are ignored. With only f1 = 5 and df1 = 2 the segment is
  // 3 + 2s, and weight 2 moves t = 0.5 to s = 2/3, giving 13/3. With two plain values the weight
  // plays no part.
  const struct {
    const char* name;
    conditions c;
    double t, want;
  } cases[] = {
      {"two values", {1, 1, 2, 0, 4, 0, 1}, 0.5, 3},
      {"two values ignore the weight", {1, 1, 2, 0, 4, 0, 5}, 0.5, 3},
      {"straight line", {2, 2, 0, 1, 1, 1, 1}, 0.3, 0.3},
      {"value, value and slope", {1, 2, 0, 0, 1, 0, 1}, 0.5, 0.75},
      {"value and slope at 1", {0, 2, 0, 0, 5, 2, 1}, 0.25, 3 + 2 * 0.25},
      {"nothing", {0, 0, 7, 7, 7, 7, 1}, 0.4, 0},
      {"weighted: s(0.5) = 2/3", {0, 2, 0, 0, 5, 2, 2}, 0.5, 3 + 2 * (2.0 / 3)},
      {"value at 0 only", {1, 0, 4, 0, 9, 0, 3}, 0.7, 4},
      {"value at 1 only", {0, 1, 4, 0, 9, 0, 3}, 0.7, 9},
      {"slope at 0", {2, 0, 1, 2, 0, 0, 1}, 0.5, 2},
      {"two values, slope at 0", {2, 1, 0, 1, 2, 0, 1}, 0.5, 0.5 + 0.25},
      {"extrapolated", {1, 2, 0, 0, 1, 0, 1}, 2, 2 * 2 - 4},
  };
  for (const auto& c : cases) EXPECT_NEAR(make(c.c)(c.t), c.want, kTight) << c.name;
}

TEST(QPolynomSpline, EndConditionsAndCoefficients) {
  // Cubic with all four conditions: p and p' meet the ends for any weight in s.
  for (double w : {1.0, 2.0, 0.5}) {
    const num::qpolynomspline<> p = make({2, 2, 1.5, -0.7, 3.25, 0.4, w});
    EXPECT_NEAR(p(0), 1.5, kTight) << w;
    EXPECT_NEAR(p(1), 3.25, kTight) << w;
    // The coefficients are powers of s, so the slopes are taken in s: a1 at 0 and a1 + 2 a2 + 3 a3
    // at 1.
    const double a1 = p.koeff[1], a2 = p.koeff[2], a3 = p.koeff[3];
    EXPECT_NEAR(a1, -0.7, kTight) << w;
    EXPECT_NEAR(a1 + 2 * a2 + 3 * a3, 0.4, kTight) << w;
  }
  // Both slopes equal the rise of 1 between the ends, so the quadratic and cubic terms cancel
  // exactly.
  const num::qpolynomspline<> line = make({2, 2, 0, 1, 1, 1, 1});
  for (int i = 0; i < 4; ++i) EXPECT_EQ(line.koeff[i], i == 1 ? 1 : 0) << i;
  // From p(0) = 0, p(1) = 1 and p'(1) = 0 follows 2s - s^2.
  const num::qpolynomspline<> q = make({1, 2, 0, 0, 1, 0, 1});
  EXPECT_EQ(q.koeff[0], 0);
  EXPECT_EQ(q.koeff[1], 2);
  EXPECT_EQ(q.koeff[2], -1);
}

TEST(QPolynomSpline, FreshAndStale) {
  num::qpolynomspline<> p;
  EXPECT_EQ(p.weight, 1.0);
  EXPECT_EQ(p(0.5), 0.0);
  p.cond0 = p.cond1 = 1;
  p.f0 = 1;
  p.f1 = 3;
  EXPECT_EQ(p(0.5), 0.0);  // before berechne_koeffizienten
  p.berechne_koeffizienten();
  EXPECT_EQ(p(0.5), 2.0);
  // A rule writes only its coefficients: a stale a1 stays but is not read with one condition.
  p.cond1 = 0;
  p.berechne_koeffizienten();
  EXPECT_EQ(p.koeff[1], 2.0);
  // Reading the stale slope would give 1 + 2 * 0.5 = 2 instead.
  EXPECT_EQ(p(0.5), 1.0);
  // For any weight, t = 0 and t = 1 map to s = 0 and s = 1.
  for (double w : {0.25, 3.0}) {
    // The curve 2s - s^2 is 0 at s = 0 and 1 at s = 1, so it shows where the ends are mapped.
    num::qpolynomspline<> r = make({1, 2, 0, 0, 1, 0, w});
    EXPECT_EQ(r(0), 0) << w;
    EXPECT_NEAR(r(1), 1, kTight) << w;
  }
}

}  // namespace
