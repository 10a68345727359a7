// The lens-parameter curve: evaluation at the ends, between and on keys, the weighting of the
// segments by their handle lengths (values against the closed form, end slopes against finite
// differences), cropping, resampling and its refusals, and the table.
#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "schema/curve.h"

namespace curve_test {

using mrv4xml::curve;
using mrv4xml::cv_mode_enum;
using mrv4xml::cv_node;

constexpr double kTight = 1e-12;
constexpr double kLoose = 1e-5;

cv_node node(double f, double tl0, double tl1, double tr0, double tr1, cv_mode_enum mode) {
  cv_node c;
  c.f = f;
  c.tl[0] = tl0;
  c.tl[1] = tl1;
  c.tr[0] = tr0;
  c.tr[1] = tr1;
  c.mode = mode;
  return c;
}

cv_node flat(double f, cv_mode_enum mode = cv_mode_enum::SMOOTH) {
  return node(f, -1, 0, 1, 0, mode);
}

TEST(CurveEvaluate, ValuesAtEndsKeysAndBetween) {
  curve empty;
  empty.f_default = 3.25;

  curve one;
  one.vertices[5] = flat(2);

  curve line;
  line.vertices[0] = flat(0, cv_mode_enum::LINEAR);
  line.vertices[10] = flat(10, cv_mode_enum::LINEAR);

  curve hermite;  // flat SMOOTH ends: the midpoint is the mean
  hermite.vertices[0] = flat(1);
  hermite.vertices[4] = flat(5);

  curve three;
  three.vertices[0] = flat(1);
  three.vertices[1] = node(7, -0.5, 2, 0.25, -1, cv_mode_enum::BROKEN);
  three.vertices[3] = flat(-2);

  struct row {
    const char* name;
    const curve* c;
    double x;
    double expected;
  };
  const row rows[] = {
      {"empty below", &empty, -100, 3.25},
      {"empty above", &empty, 1e9, 3.25},
      {"one before", &one, 4, 2},
      {"one on", &one, 5, 2},
      {"one after", &one, 6, 2},
      {"linear inside", &line, 2.5, 2.5},
      {"linear on last", &line, 10, 10},
      {"linear beyond", &line, 12, 10},
      {"linear before", &line, -1, 0},
      {"flat hermite midpoint", &hermite, 2, 3},
      {"on inner key", &three, 1, 7},
      {"on first key", &three, 0, 1},
      {"on last key", &three, 3, -2},
  };
  for (const row& r : rows) EXPECT_NEAR(r.c->evaluate(r.x), r.expected, kTight) << r.name;
}

// The handles' horizontal lengths 1 and 30 weight the segment by w = sqrt(30): the value is the
// cubic Hermite form in u = w t / ((w - 1) t + 1), with the slopes passed as D0 / w and D1 w.
TEST(CurveEvaluate, HandleRatioOfThirtyWeightsBySqrtThirtyAndKeepsTheEndSlopes) {
  const double x0 = 2, x1 = 12, h = x1 - x0;
  const double f0 = 1, f1 = 4;
  const double slope0 = 0.75, slope1 = -0.5;
  curve c;
  c.vertices[x0] = node(f0, -1, -1, 1, slope0, cv_mode_enum::SMOOTH);
  c.vertices[x1] = node(f1, -30, -30 * slope1, 2, 0, cv_mode_enum::BROKEN);

  const double w = std::sqrt(30.0);
  const double df0 = slope0 * h / w, df1 = slope1 * h * w;
  for (double t : {0.1, 0.25, 0.5, 0.9}) {
    const double u = w * t / ((w - 1) * t + 1);
    const double expected = f0 + df0 * u + (3 * f1 - 3 * f0 - 2 * df0 - df1) * u * u +
                            (2 * f0 - 2 * f1 + df0 + df1) * u * u * u;
    EXPECT_NEAR(c.evaluate(x0 + t * h), expected, kTight) << "t " << t;
  }

  const double e = 1e-7;
  EXPECT_NEAR((c.evaluate(x0 + e) - c.evaluate(x0)) / e, slope0, kLoose) << "left end slope";
  EXPECT_NEAR((c.evaluate(x1 - e) - c.evaluate(x1 - 2 * e)) / e, slope1, kLoose)
      << "right end slope";
}

TEST(CurveEvaluate, OneLinearEndGivesTheQuadraticSegment) {
  // Value and slope at the left, value at the right (w = 1): f0 + df0 t + (f1 - f0 - df0) t^2.
  curve c;
  c.vertices[0] = node(1, -1, 0, 1, 2, cv_mode_enum::SMOOTH);
  c.vertices[1] = node(3, -1, 5, 1, 0, cv_mode_enum::LINEAR);
  for (double t : {0.2, 0.5, 0.8})
    EXPECT_NEAR(c.evaluate(t), 1 + 2 * t + (3 - 1 - 2) * t * t, kTight) << "t " << t;
}

// Kept as documented: a vertical handle at a non-LINEAR end gives no finite value.
TEST(CurveEvaluate, HandleWithoutHorizontalExtentGivesNonFiniteValues) {
  curve c;
  c.vertices[0] = node(0, -1, 0, 0, 1, cv_mode_enum::SMOOTH);
  c.vertices[1] = flat(1);
  EXPECT_FALSE(std::isfinite(c.evaluate(0.5)));

  curve both;  // both facing handles vertical, but both ends LINEAR: w unused
  both.vertices[0] = node(0, 0, 1, 0, 1, cv_mode_enum::LINEAR);
  both.vertices[1] = node(1, 0, 1, 0, 1, cv_mode_enum::LINEAR);
  EXPECT_NEAR(both.evaluate(0.5), 0.5, kTight);
}

std::vector<double> keys(const curve& c) {
  std::vector<double> k;
  for (const auto& [x, n] : c.vertices) k.push_back(x);
  return k;
}

TEST(CurveCrop, KeepsTheKeysWithinTheBoundsInclusive) {
  curve c;
  for (double x : {1, 2, 3, 4, 5}) c.vertices[x] = flat(x);
  c.crop(2, 4);
  EXPECT_EQ(keys(c), (std::vector<double>{2, 3, 4}));
}

TEST(CurveSmooth, OneVertexSourceGivesTwoLinearVertices) {
  curve source;
  source.vertices[0.5] = node(7, -2, 1, 3, 4, cv_mode_enum::SMOOTH);
  curve target;
  target.f_default = -1;
  target.vertices[9] = flat(9);
  target.smooth(source, 1, 1.0);

  ASSERT_EQ(keys(target), (std::vector<double>{0, 1}));
  EXPECT_EQ(target.f_default, -1);
  for (const auto& [x, n] : target.vertices) {
    SCOPED_TRACE(x);
    EXPECT_EQ(n.f, 7);
    EXPECT_EQ(n.mode, cv_mode_enum::LINEAR);
    EXPECT_EQ(n.tl[0], -1);
    EXPECT_EQ(n.tl[1], 0);
    EXPECT_EQ(n.tr[0], 1);
    EXPECT_EQ(n.tr[1], 0);
    EXPECT_FALSE(n.fixed);
    EXPECT_FALSE(n.selected);
  }
}

TEST(CurveSmooth, MovingAverageOfALine) {
  // A line stays a line under a centred mean; the ends of the range see the flat extensions.
  curve source;
  source.vertices[0] = flat(0, cv_mode_enum::LINEAR);
  source.vertices[4] = flat(8, cv_mode_enum::LINEAR);
  curve target;
  target.smooth(source, 1, 1.0);
  // Samples at -1 .. 5: 0 0 2 4 6 8 8; centres at 0 .. 4.
  ASSERT_EQ(keys(target), (std::vector<double>{0, 1, 2, 3, 4}));
  const double expected[] = {2.0 / 3, 2, 4, 6, 8 - 2.0 / 3};
  int i = 0;
  for (const auto& [x, n] : target.vertices) EXPECT_NEAR(n.f, expected[i++], kTight) << x;
}

TEST(CurveSmooth, RefusalsLeaveTheTargetAsItWas) {
  curve normal;
  normal.vertices[0] = flat(1);
  normal.vertices[3] = flat(2);
  curve far;  // spacing of doubles there is 16: a unit step cannot move the abscissa
  far.vertices[1e17] = flat(1);
  curve empty;

  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct row {
    const char* name;
    const curve* source;
    int n;
    double h;
    bool throws;
  };
  const row rows[] = {
      {"negative half-width", &normal, -1, 1.0, true},
      {"zero step", &normal, 1, 0.0, true},
      {"negative step", &normal, 1, -0.5, true},
      {"NaN step", &normal, 1, nan, true},
      {"infinite step", &normal, 1, inf, true},
      {"step too small to advance", &far, 0, 1.0, true},
      {"half-width overflowing the range", &normal, 2, 1e308, true},
      {"empty source", &empty, 1, 1.0, false},
  };
  for (const row& r : rows) {
    curve target;
    target.vertices[4] = node(5, -1, 2, 3, 4, cv_mode_enum::BROKEN);
    target.vertices[6] = flat(6);
    if (r.throws)
      EXPECT_THROW(target.smooth(*r.source, r.n, r.h), std::invalid_argument) << r.name;
    else
      target.smooth(*r.source, r.n, r.h);
    ASSERT_EQ(keys(target), (std::vector<double>{4, 6})) << r.name;
    const cv_node& n = target.vertices[4];
    EXPECT_EQ(n.f, 5) << r.name;
    EXPECT_EQ(n.tr[0], 3) << r.name;
    EXPECT_EQ(n.mode, cv_mode_enum::BROKEN) << r.name;
  }
}

TEST(CurveOut, WritesCaptionHeaderAndOneRowPerVertex) {
  curve c;
  c.vertices[1] = flat(2, cv_mode_enum::LINEAR);
  c.vertices[3] = flat(4, cv_mode_enum::BROKEN);
  std::ostringstream os;
  c.out(os);
  const std::string s = os.str();
  for (const char* text : {"mrv4xml::curve", "tl[0]", "tr[1]", "mode", "linear", "broken"})
    EXPECT_NE(s.find(text), std::string::npos) << text << "\n" << s;
  EXPECT_EQ(s.find("smooth"), std::string::npos) << s;
  EXPECT_EQ(s.front(), '+') << s;

  std::ostringstream empty_table;
  curve().out(empty_table);
  EXPECT_NE(empty_table.str().find("mrv4xml::curve"), std::string::npos);
}

}  // namespace
