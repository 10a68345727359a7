/*
 * Checks the extenders' matrices against values worked out by hand, and that eval followed by
 * eval_inv returns to the starting point. Most comparisons allow 1e-15 for rounding in
 * trigonometry, roots and division; exact equality is used where both sides come from the same
 * arithmetic or a stored parameter.
 */
#include "lens/warpkit_extender.h"

#include <gtest/gtest.h>

#include <cmath>

namespace warpkit_extender_test {

using warpkit::mat2d;
using warpkit::vec2d;

void expect_mat(const mat2d& m, double a, double b, double c, double d) {
  EXPECT_NEAR(m.m00, a, 1e-15);
  EXPECT_NEAR(m.m01, b, 1e-15);
  EXPECT_NEAR(m.m10, c, 1e-15);
  EXPECT_NEAR(m.m11, d, 1e-15);
}

TEST(WarpkitExtender, RotationByNinetyDegrees) {
  warpkit::rotation_extender<vec2d, mat2d> r;
  r.set_phi(90.0 / 180.0 * 3.141592653589793);
  const vec2d q = r.eval(vec2d(1, 0));
  EXPECT_NEAR(q.x, 0, 1e-15);
  EXPECT_NEAR(q.y, 1, 1e-15);
  const vec2d p = r.eval_inv(q);
  EXPECT_NEAR(p.x, 1, 1e-15);
  EXPECT_NEAR(p.y, 0, 1e-15);
  // The start value (5, 5) must not influence the result, hence exact equality with p.
  const vec2d s = r.eval_inv(q, vec2d(5, 5));
  EXPECT_EQ(s.x, p.x);
  EXPECT_EQ(s.y, p.y);
}

TEST(WarpkitExtender, CylindricBending) {
  warpkit::cylindric_extender_2<vec2d, mat2d> c;
  // With b = 0 the stretch is sqrt(1) = 1, so the angle drops out and M is the identity.
  for (double phi : {0.0, 30.0, -90.0}) {
    c.set(phi, 0.0);
    expect_mat(c.get_mat(), 1, 0, 0, 1);
  }
  // sqrt(1 + 0.21) = 1.1 stretches x, and y shrinks by the reciprocal.
  c.set(0.0, 0.21);
  expect_mat(c.get_mat(), 1.1, 0, 0, 1 / 1.1);
  expect_mat(c.get_mat_inv(), 1 / 1.1, 0, 0, 1.1);
  // Along 45 degrees the bending is symmetric and keeps the area.
  c.set_phi(45.0);
  EXPECT_NEAR(det(c.get_mat()), 1, 1e-15);
  EXPECT_NEAR(c.get_mat().m01, c.get_mat().m10, 1e-15);
  EXPECT_NEAR(c.get_mat().m00, c.get_mat().m11, 1e-15);
  EXPECT_EQ(c.get_b(), 0.21);
}

TEST(WarpkitExtender, SqueezesAndLinear) {
  warpkit::squeeze_x_extender<vec2d, mat2d> sx;
  warpkit::squeeze_y_extender<vec2d, mat2d> sy;
  expect_mat(sx.get_mat(), 1, 0, 0, 1);
  sx.set_sq(2.0);
  sy.set_sq(4.0);
  expect_mat(sx.get_mat_inv(), 0.5, 0, 0, 1);
  expect_mat(sy.get_mat_inv(), 1, 0, 0, 0.25);
  warpkit::linear_extender<vec2d, mat2d> l;
  // The product is diag(2, 4): (0.3, -0.2) maps to (0.6, -0.8) and back.
  l.set(sx.get_mat() * sy.get_mat());
  const vec2d p = l.eval_inv(l.eval(vec2d(0.3, -0.2)));
  EXPECT_NEAR(p.x, 0.3, 1e-15);
  EXPECT_NEAR(p.y, -0.2, 1e-15);
  sx.set_sq(0.0);
  EXPECT_FALSE(std::isfinite(sx.get_mat_inv().m00));
}

}  // namespace
