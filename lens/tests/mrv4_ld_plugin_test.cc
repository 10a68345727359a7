/*
 * Checks what the plug-in base class does by itself, through a fake model whose forward function
 * can be replaced. Without a replacement the fake maps points to themselves, and it records each
 * evaluated point in calls, so the tests can compare the sampling order as well as the results.
 * The cases cover the type names, the typed parameter defaults, the difference-based Jacobian and
 * twist, and the bounding box walk. Several tests preset their outputs with odd values, so that an
 * output left unwritten, or written against the rules, shows up.
 */
#include "lens/mrv4_ld_plugin.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "lens/tests/fake_model.h"

namespace mrv4_ld_plugin_test {

using point = std::pair<double, double>;
// An empty box has its lower bounds at inf and its upper bounds at -inf, so that a first sample
// would replace both.
constexpr double inf = std::numeric_limits<double>::infinity();

// The type codes run from 0 to 5 in the order of these tables, and a code on either side of that
// range gives a null pointer instead of a text.
TEST(LdPlugin, TypeTextsAndWords) {
  const char* texts[] = {"STRING", "DOUBLE", "INT", "FILE", "TOGGLE", "ADJUSTABLE_DOUBLE"};
  const char* words[] = {"string", "double", "int", "file", "toggle", "adjustable double"};
  for (int t = 0; t < 6; ++t) {
    EXPECT_STREQ(mrv4_ldp_ptype_text(t), texts[t]);
    EXPECT_STREQ(mrv4_ldp_ptype_word(t), words[t]);
  }
  EXPECT_EQ(mrv4_ldp_ptype_text(6), nullptr);
  EXPECT_EQ(mrv4_ldp_ptype_word(-1), nullptr);
}

TEST(LdPlugin, NoParameterDerivativesAndArrayUntouched) {
  fake_model m("m");
  // The sevens make a write visible: a refused derivative call must leave the caller's array as it
  // was.
  double d[4] = {7, 7, 7, 7};
  EXPECT_FALSE(m.providesParameterDerivatives());
  EXPECT_FALSE(m.calcParameterDerivatives(0.1, 0.2, 2, d));
  for (double v : d) EXPECT_EQ(v, 7);
}

TEST(LdPlugin, DistortWithStartIgnoresTheStart) {
  fake_model m("m");
  double x = 0, y = 0;
  // The start (99, -5) is far from the answer, so a result that depended on it would miss (0.3,
  // 0.4).
  EXPECT_TRUE(m.distort(0.3, 0.4, 99.0, -5.0, x, y));
  EXPECT_EQ(x, 0.3);
  EXPECT_EQ(y, 0.4);
}

// The typed defaults the base gives: one line on the error stream, false, a neutral output.
TEST(LdPlugin, UnimplementedTypedOperations) {
  fake_model m("m");
  struct typed_case {
    std::function<bool()> call;
    std::string line;
  };
  char text[mrv4_ldp_text_size] = "junk";
  int i = 5;
  bool b = true;
  // The calls capture text, i and b by reference, so the checks after the loop see what the three
  // getters wrote over the junk values.
  const std::vector<typed_case> cases = {
      {[&] { return m.setParameterValue("p", true); },
       "setParameterValue(p,bool 1): unimplemented method.\n"},
      {[&] { return m.setParameterValue("p", 42); },
       "setParameterValue(p,int 42): unimplemented method.\n"},
      {[&] { return m.setParameterValue("p", "v"); },
       "setParameterValue(p,const char* v): unimplemented method.\n"},
      {[&] { return m.getParameterDefaultValue("p", b); },
       "getParameterDefaultValue(p,bool&): unimplemented method.\n"},
      {[&] { return m.getParameterDefaultValue("p", i); },
       "getParameterDefaultValue(p,int&): unimplemented method.\n"},
      {[&] { return m.getParameterDefaultValue("p", text); },
       "getParameterDefaultValue(p,char*): unimplemented method.\n"},
  };
  for (const typed_case& c : cases) {
    testing::internal::CaptureStderr();
    EXPECT_FALSE(c.call());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line);
  }
  EXPECT_STREQ(text, "");
  EXPECT_EQ(i, 0);
  EXPECT_FALSE(b);
}

TEST(LdPlugin, DefaultJacobianAndTwistOfTheIdentity) {
  fake_model m("m");
  double m00, m01, m10, m11, t0, t1;
  EXPECT_TRUE(m.getJacobianMatrix(0.3, 0.6, m00, m01, m10, m11));
  EXPECT_NEAR(m00, 1, 1e-9);
  EXPECT_NEAR(m01, 0, 1e-9);
  EXPECT_NEAR(m10, 0, 1e-9);
  EXPECT_NEAR(m11, 1, 1e-9);
  EXPECT_TRUE(m.getTwistVector(0.3, 0.6, t0, t1));
  // The twist is a mixed second difference, which divides rounding errors by the square of the
  // step, so its tolerance is much wider than the Jacobian's.
  EXPECT_NEAR(t0, 0, 1e-4);
  EXPECT_NEAR(t1, 0, 1e-4);
}

TEST(LdPlugin, DefaultJacobianAndTwistOfAQuadraticMap) {
  // x1 = x0^2 y0, y1 = x0 + 3 y0: dx1/dx0 = 2 x0 y0, dx1/dy0 = x0^2, d2x1/dx0dy0 = 2 x0.
  fake_model m("m");
  m.forward = [](double x, double y, double& u, double& v) {
    u = x * x * y;
    v = x + 3 * y;
    return true;
  };
  double m00, m01, m10, m11, t0, t1;
  EXPECT_TRUE(m.getJacobianMatrix(0.5, 0.25, m00, m01, m10, m11));
  EXPECT_NEAR(m00, 0.25, 1e-7);
  EXPECT_NEAR(m01, 0.25, 1e-7);
  EXPECT_NEAR(m10, 1, 1e-7);
  EXPECT_NEAR(m11, 3, 1e-7);
  EXPECT_TRUE(m.getTwistVector(0.5, 0.25, t0, t1));
  EXPECT_NEAR(t0, 1.0, 1e-5);
  EXPECT_NEAR(t1, 0.0, 1e-5);
  // The step is 1e-4. The Jacobian samples x on both sides, then y on both sides; the twist then
  // takes the four diagonal neighbours. The centre itself is not evaluated.
  const std::vector<point> order = {
      {0.4999, 0.25}, {0.5001, 0.25}, {0.5, 0.2499}, {0.5, 0.2501},  // Jacobian
      {0.4999, 0.2499}, {0.5001, 0.2499}, {0.4999, 0.2501}, {0.5001, 0.2501}};  // twist
  ASSERT_EQ(m.calls.size(), order.size());
  for (std::size_t k = 0; k < order.size(); ++k) {
    // A computed 0.5 - 1e-4 may differ from the literal 0.4999 in the last bit, so the points are
    // not compared for equality.
    EXPECT_NEAR(m.calls[k].first, order[k].first, 1e-15) << k;
    EXPECT_NEAR(m.calls[k].second, order[k].second, 1e-15) << k;
  }
}

// A refused evaluation makes the result false; the entries it feeds are NaN, never what the
// outputs happened to hold, and the others are still right.
TEST(LdPlugin, DefaultJacobianWithARefusedEvaluation) {
  fake_model m("m");
  m.forward = [](double x, double y, double& u, double& v) {
    // At x = 0.5 this refuses just the samples at 0.5001. The x differences lose one side, while
    // the y differences, taken at x = 0.5, stay whole.
    if (x > 0.5) return false;
    u = x;
    v = y;
    return true;
  };
  double m00 = 3, m01 = 3, m10 = 3, m11 = 3;
  EXPECT_FALSE(m.getJacobianMatrix(0.5, 0.5, m00, m01, m10, m11));
  EXPECT_TRUE(std::isnan(m00));
  EXPECT_TRUE(std::isnan(m10));
  EXPECT_NEAR(m01, 0, 1e-9);
  EXPECT_NEAR(m11, 1, 1e-9);
  double t0 = 3, t1 = 3;
  // Two of the four diagonal samples lie at x = 0.5001, so the twist has no complete difference to
  // work with.
  EXPECT_FALSE(m.getTwistVector(0.5, 0.5, t0, t1));
  EXPECT_TRUE(std::isnan(t0));
}

// Pins the points the walk visits. Opposite edges are walked half open: with two steps along x the
// lower edge takes 0.1 and 0.5, the upper one 0.5 and 0.9. With one step on both axes the four
// edges therefore give the four corners, each once.
TEST(LdPlugin, DefaultBoundingBoxWalk) {
  struct box_case {
    const char* what;
    int nx, ny;
    std::vector<point> mapped;
    double xa, ya, xb, yb;
  };
  const std::vector<box_case> cases = {
      {"no samples: the box stays empty", 0, 0, {}, inf, inf, -inf, -inf},
      {"one sample per edge: the four corners", 1, 1,
       {{0.1, 0.2}, {0.9, 0.8}, {0.1, 0.8}, {0.9, 0.2}}, 0.1, 0.2, 0.9, 0.8},
      {"two along x, none along y", 2, 0,
       {{0.1, 0.2}, {0.5, 0.8}, {0.5, 0.2}, {0.9, 0.8}}, 0.1, 0.2, 0.9, 0.8},
  };
  for (const box_case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh model per case starts with an empty call record, which the comparison with mapped
    // needs.
    fake_model m("m");
    double xa, ya, xb, yb;
    m.getBoundingBoxUndistort(0.1, 0.2, 0.9, 0.8, xa, ya, xb, yb, c.nx, c.ny);
    EXPECT_EQ(m.calls, c.mapped);
    EXPECT_DOUBLE_EQ(xa, c.xa);
    EXPECT_DOUBLE_EQ(ya, c.ya);
    EXPECT_DOUBLE_EQ(xb, c.xb);
    EXPECT_DOUBLE_EQ(yb, c.yb);
  }
}

TEST(LdPlugin, DefaultBoundingBoxSkipsRefusedSamples) {
  // Refuses the corner (1, 1), leaving its outputs untouched.
  fake_model m("m");
  m.forward = [](double x, double y, double& u, double& v) {
    if (x == 1 && y == 1) return false;
    u = x;
    v = y;
    return true;
  };
  double xa, ya, xb, yb;
  m.getBoundingBoxUndistort(0, 0, 1, 1, xa, ya, xb, yb, 1, 1);
  EXPECT_EQ(xa, 0);
  EXPECT_EQ(ya, 0);
  EXPECT_EQ(xb, 1);  // from (1, 0)
  EXPECT_EQ(yb, 1);  // from (0, 1)
  // An evaluation that answers true but yields NaN must not enter the box either, so it stays
  // empty.
  m.forward = [](double, double, double& u, double& v) {
    u = v = std::numeric_limits<double>::quiet_NaN();
    return true;
  };
  m.getBoundingBoxUndistort(0, 0, 1, 1, xa, ya, xb, yb, 1, 1);
  EXPECT_EQ(xa, inf);
  EXPECT_EQ(yb, -inf);
}

}  // namespace
