// Point-group relations: common sets, deviations, and their translation, scale and rotation
// derivatives checked against central differences, finite and at infinity.
#include "core/objects/ph_pg_pg.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "core/objects/tests/core_test_util.h"
#include "core/objects/tests/rel_fixtures.h"

namespace ph_pg_pg_test {

using coretest::kTight;
using coretest::near;
using ph::mat3;
using ph::vec3;
using reltest::agrees;
using reltest::group;
using reltest::kDiffRel;

// A quadratic has no truncation error in its second difference, so the step can be large; a small
// one would only amplify rounding, which grows with 1/h^2.
constexpr double kQuadStep = 1e-2;  // second differences of functions quadratic in the step
constexpr double kFirstOrder = 1e-6;  // a Newton step from a rotation of 1e-4 is right to O(1e-8)

mat3 symmetric_part(const mat3& m) { return (m + umath::trans(m)) * 0.5; }

// The group is taken by value, so the caller's stays unturned and each difference starts from the
// same pose. w is a rotation vector, c the pivot.
ph_pgruppe turned(ph_pgruppe g, const vec3& w, const vec3& c) {
  g.rotieren(umath::so3_map_so3alg(w), c);
  return g;
}

// Finite points 0..4 in both, 5 at infinity in both, 6 finite in a only, 7 of mixed kind.
struct scene : ::testing::Test {
  ph_pgruppe a = group({{0, {1, 2, 3}, 1.5}, {1, {-2, 0.5, 1}, 0.7}, {2, {0.3, -1, 2}},
                        {3, {2, 2, -1}, 2}, {4, {-1, -1, -1}, 0.4}, {5, {0, 0, 1}, 1, true},
                        {6, {9, 9, 9}}, {7, {1, 0, 0}}});
  ph_pgruppe b = group({{0, {1.2, 1.7, 3.1}}, {1, {-2.3, 0.4, 1.6}}, {2, {0.1, -0.8, 2.2}},
                        {3, {2.4, 1.5, -0.7}}, {4, {-0.8, -1.3, -1.2}},
                        {5, {0.1, 0.2, 1}, 1, true}, {7, {1, 0, 0}, 1, true}});
  // A pivot away from the origin, so that a derivative which ignored it would disagree with the
  // differences.
  vec3 c{0.3, -0.2, 0.5};
};

TEST_F(scene, CommonSets) {
  // The stale 99 shows that the set is emptied before it is filled.
  std::set<int> s = {99};
  // The result tells whether the shared indices are of the same kind in both groups. Point 7 makes
  // it false; once 7 is erased it is true, although 6 is still missing from b.
  EXPECT_FALSE(ph::common_pg_pg(s, a, b));
  EXPECT_EQ(s, (std::set<int>{0, 1, 2, 3, 4, 5, 7}));
  EXPECT_FALSE(ph::common_fin_pg_pg(s, a, b));
  EXPECT_EQ(s, (std::set<int>{0, 1, 2, 3, 4}));
  EXPECT_FALSE(ph::common_inf_pg_pg(s, a, b));
  EXPECT_EQ(s, (std::set<int>{5}));
  b.p_erase(7);
  EXPECT_TRUE(ph::common_pg_pg(s, a, b));
  EXPECT_TRUE(ph::common_points_at_least(a, b, 6));
  EXPECT_FALSE(ph::common_points_at_least(a, b, 7));
  // An empty group fails even when the required minimum is 0.
  EXPECT_FALSE(ph::common_points_at_least(a, ph_pgruppe{}, 0));
}

TEST_F(scene, FiniteDerivativesAgreeWithDifferences) {
  auto moved = [&](const vec3& t) {
    ph_pgruppe g = a;
    g.translatieren(t);
    return g;
  };
  auto dev_t = [&](const vec3& t) { return ph::dev_pg_pg(moved(t), b); };
  EXPECT_TRUE(agrees(ph::dx_dev_pg_pg(a, b), reltest::num_grad(dev_t, {}), kDiffRel));
  // The Jacobian of the gradient is the Hessian, so the second derivative is tested against the
  // first, which the check above has compared with the deviation itself.
  EXPECT_TRUE(agrees(ph::ddx_dev_pg_pg(a, b),
                     reltest::num_jac([&](const vec3& t) { return ph::dx_dev_pg_pg(moved(t), b); },
                                      {}),
                     kDiffRel));

  auto dev_s = [&](double s) {
    ph_pgruppe g = a;
    g.skalieren(s, c);
    return ph::dev_pg_pg(g, b);
  };
  const double h = reltest::kDiffStep;
  // Scaling is differentiated at s = 1, the factor that leaves the group where it is.
  EXPECT_NEAR(ph::ds_dev_pg_pg(a, b, c), (dev_s(1 + h) - dev_s(1 - h)) / (2 * h),
              kDiffRel * std::fabs(ph::ds_dev_pg_pg(a, b, c)));
  const double dds_num =
      (dev_s(1 + kQuadStep) - 2 * dev_s(1) + dev_s(1 - kQuadStep)) / (kQuadStep * kQuadStep);
  EXPECT_NEAR(ph::dds_dev_pg_pg(a, b, c), dds_num, kDiffRel * dds_num);

  auto dev_w = [&](const vec3& w) { return ph::dev_pg_pg(turned(a, w, c), b); };
  EXPECT_TRUE(agrees(ph::dw_dev_pg_pg(a, b, c), reltest::num_grad(dev_w, {}), kDiffRel));
  // The kernel's gradient at a turned group is taken for a turn composed after that one; the
  // symmetric part of its Jacobian is the Hessian of dev_w (the rest is antisymmetric).
  const mat3 jac = reltest::num_jac(
      [&](const vec3& w) { return ph::dw_dev_pg_pg(turned(a, w, c), b, c); }, {});
  EXPECT_TRUE(agrees(ph::ddw_dev_pg_pg(a, b, c), symmetric_part(jac), kDiffRel));
}

TEST_F(scene, InfiniteDerivativesAgreeWithDifferences) {
  auto dev_w = [&](const vec3& w) { return ph::dev_cross_pg_pg_inf(turned(a, w, c), b); };
  // The derivatives at infinity belong to the cross product deviation, not to dev_pg_pg_inf. They
  // take no pivot, because a direction turns the same way about any centre.
  EXPECT_TRUE(agrees(ph::dw_dev_pg_pg_inf(a, b), reltest::num_grad(dev_w, {}), kDiffRel));
  const mat3 jac = reltest::num_jac(
      [&](const vec3& w) { return ph::dw_dev_pg_pg_inf(turned(a, w, c), b); }, {});
  EXPECT_TRUE(agrees(ph::ddw_dev_pg_pg_inf(a, b), symmetric_part(jac), kDiffRel));
}

TEST(PhPgPg, IdenticalGroups) {
  const ph_pgruppe a = group({{0, {1, 2, 3}, 2}, {1, {-1, 0, 1}}, {2, {0, 1, 0}, 1, true}});
  const vec3 c{1, 0, 0};
  EXPECT_EQ(ph::dev_pg_pg(a, a), 0);
  EXPECT_EQ(ph::dev_pg_pg_inf(a, a), 0);
  EXPECT_TRUE(near(ph::dx_dev_pg_pg(a, a), vec3{}, 0.0));
  EXPECT_TRUE(near(ph::dw_dev_pg_pg(a, a, c), vec3{}, 0.0));
  // The Hessian is twice the sum of the finite weights: 2 * (2 + 1) = 6. Point 2, at infinity,
  // does not count.
  EXPECT_TRUE(near(ph::ddx_dev_pg_pg(a, a), mat3(mat3::identity() * 6.0), kTight));
  const vec3 r0 = vec3{1, 2, 3} - c, r1 = vec3{-1, 0, 1} - c;
  // With r0 = (0,2,3) and r1 = (-2,0,1) the squares are 13 and 5, giving 2 * (2 * 13 + 5) = 62.
  EXPECT_DOUBLE_EQ(ph::dds_dev_pg_pg(a, a, c), 2 * (2 * (r0 * r0) + r1 * r1));
  // For equal groups the residuals vanish, leaving 2 * w * (r^2 * I - r r^T) per point, hence the
  // factors 4 and 2.
  const mat3 want = (mat3::identity() * (r0 * r0) - umath::tensq(r0)) * 4.0 +
                    (mat3::identity() * (r1 * r1) - umath::tensq(r1)) * 2.0;
  EXPECT_TRUE(near(ph::ddw_dev_pg_pg(a, a, c), want, kTight));
}

TEST(PhPgPg, NewtonStepsRecoverTheMotion) {
  const ph_pgruppe a = group({{0, {1, 2, 3}, 2}, {1, {-1, 0, 1}}, {2, {0, 1, -2}, 0.5},
                              {3, {2, -1, 0}}});
  const vec3 c{0.5, 0.5, 0.5};
  const vec3 t0{0.3, -0.7, 1.1};
  ph_pgruppe b = a;
  b.translatieren(t0);
  const vec3 step_t = umath::invert(ph::ddx_dev_pg_pg(a, b)) * ph::dx_dev_pg_pg(a, b) * -1.0;
  EXPECT_TRUE(near(step_t, t0, kTight));

  const vec3 w0{1e-4, -2e-4, 0.5e-4};
  const ph_pgruppe bw = turned(a, w0, c);
  // The inverse exists because the points do not all lie on one line through c; otherwise a turn
  // about that line would leave the deviation unchanged.
  const vec3 step_w =
      umath::invert(ph::ddw_dev_pg_pg(a, bw, c)) * ph::dw_dev_pg_pg(a, bw, c) * -1.0;
  EXPECT_TRUE(near(step_w, w0, kFirstOrder));
}

TEST(PhPgPg, OppositeDirectionsAtInfinity) {
  const ph_pgruppe a = group({{0, {0, 0, 1}, 2, true}, {1, {1, 0, 0}, 0.5, true}});
  const ph_pgruppe b = group({{0, {0, 0, -1}, 7, true}, {1, {-1, 0, 0}, 7, true}});
  // The cross product of opposite directions is zero, so this deviation cannot tell them from
  // equal ones. dev_pg_pg_inf can: the difference has length 2, and its square 4 is multiplied by
  // the weight.
  EXPECT_NEAR(ph::dev_cross_pg_pg_inf(a, b), 0, kTight);
  EXPECT_TRUE(near(ph::dw_dev_pg_pg_inf(a, b), vec3{}, kTight));
  EXPECT_DOUBLE_EQ(ph::dev_pg_pg_inf(a, b), 4 * 2.5);  // the weights of a
  // Swapping the arguments changes the result, since the weights come from the first group: 7 + 7
  // = 14.
  EXPECT_DOUBLE_EQ(ph::dev_pg_pg_inf(b, a), 4 * 14.0);
}

}  // namespace
