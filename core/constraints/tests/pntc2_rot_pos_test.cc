/*
 * Pins down the numerical behaviour of rotation and position paths and of the constraints placed
 * on them, with emphasis on degenerate input such as zero quaternions, zero weights, NaN and
 * singular matrices. In the path tests, original values pass through a transform into transformed
 * ones, and disabled entries are left out. The constraint tests check Newton steps, rigid motions
 * and derivatives against closed forms or numerical differentiation. Hard failures are expected as
 * exceptions, while disallowed motions and stale statistics are expected as exact text on stderr.
 * Each test builds its own objects, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "core/constraints/pos/pntc2_pos.h"
#include "core/constraints/rot/pntc2_rot.h"
#include "core/constraints/tests/fake_constraints.h"
#include "core/constraints/tests/pntc2_fixtures.h"
#include "numerics/umath_rot.h"

namespace pntc2_rot_pos_test {

using pntc2::mat3;
using pntc2::mat4;
using pntc2::quat;
using pntc2::vec3;
using pntc2::vec4;

// Used where a closed form is known and only rounding error remains. The two looser bounds below
// are for comparisons with numerical derivatives.
constexpr double kTight = 1e-12;
constexpr double kGradTol = 1e-6;
constexpr double kHessTol = 1e-5;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A NaN in either argument makes the comparison false, so a spoiled result fails the test.
bool near(const vec4& a, const vec4& b) { return umath::norm2(a - b) < kTight; }

// ---- rotation path ----------------------------------------------------------------------------

TEST(RotPath, ApplyTrfCopiesForTheIdentityAndKeepsDisabledFrames) {
  pntc2::rot_path p;
  // Entry 1 is never enabled here, so the test relies on entries starting out disabled.
  p.entries.resize(2);
  p.entries[0].rotq_orig = {2, {0, 0, 0}};
  p.entries[0].enabled = true;
  p.entries[1].rotq_trf = {0, {1, 0, 0}};
  p.apply_trf();
  // The norm of 2 survives because an identity transform bypasses normalisation. With the
  // half-radian turn below, the same entry comes out with squared norm 1.
  EXPECT_EQ(p.entries[0].rotq_trf, (quat{2, {0, 0, 0}})) << "copied bit for bit";
  p.trf = umath::h_exp_so3(vec3{0, 0, 0.5});
  p.apply_trf();
  EXPECT_NEAR(umath::skalquad(p.entries[0].rotq_trf), 1, kTight);
  EXPECT_EQ(p.entries[1].rotq_trf, (quat{0, {1, 0, 0}})) << "disabled";
  EXPECT_THROW(p.entries[1].rotq(), pntc2::error::undefined_object);
  // A zero quaternion has no direction to normalise, so applying it must throw instead of filling
  // the entries with NaN.
  p.trf = {0, {0, 0, 0}};
  EXPECT_THROW(p.apply_trf(), umath::divnull);
}

TEST(RotPath, PolarVectorOfAPanningCamera) {
  pntc2::rot_path none;
  // With no entries there is no axis to estimate, and the x axis is the fixed fallback.
  EXPECT_EQ(none.get_polar_vector(), (vec3{1, 0, 0}));
  pntc2::rot_path p;
  for (double a : {-0.4, 0.1, 0.5}) {
    pntc2::rot_path_entry e;
    // Both fields are set by hand because apply_trf is not called. The axis is computed from
    // rotq_trf: changing that field alone flips the result further down.
    e.rotq_orig = e.rotq_trf = umath::h_exp_so3(vec3{0, a, 0});
    e.enabled = true;
    p.entries.push_back(e);
  }
  EXPECT_LT(umath::norm2(p.get_polar_vector() - vec3{0, 1, 0}), 1e-9);
  // Turned half about their own x axes, the cameras' y axes point down: so does the axis.
  for (auto& e : p.entries) e.rotq_trf = e.rotq_trf ^ umath::h_exp_so3(vec3{M_PI, 0, 0});
  EXPECT_LT(umath::norm2(p.get_polar_vector() - vec3{0, -1, 0}), 1e-9);
  // A weight that is not a number counts, and spoils the sums.
  p.entries[1].weight = kNaN;
  EXPECT_TRUE(std::isnan(umath::norm2(p.get_polar_vector())));
}

// ---- identity rotation constraint -------------------------------------------------------------

TEST(RotConstraintId, ProjectorAndAnswers) {
  const pntc2::rot_constraint_id id;
  // This is I - q q^T / |q|^2 for q along the real axis: the real direction is removed and the
  // three imaginary ones stay. Lengths 2 and 1 must give the same matrix, which shows the division
  // by the squared norm and explains the throw for a zero quaternion.
  const mat4 expect{0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  const mat4 p2 = id.projector({2, {0, 0, 0}}, 3), p1 = id.projector({1, {0, 0, 0}}, 0);
  for (int i = 0; i < 16; ++i) {
    EXPECT_NEAR(p2.m[i], expect.m[i], kTight) << i;
    EXPECT_NEAR(p1.m[i], expect.m[i], kTight) << i;
  }
  EXPECT_THROW(id.projector({0, {0, 0, 0}}, 0), umath::divnull);
  // The input comes back unnormalised, although its squared norm is 5.
  EXPECT_EQ(id.proj({2, {1, 0, 0}}, 5), (quat{2, {1, 0, 0}}));
  EXPECT_EQ(id.dist(pntc2::rot_path()), 0);
  EXPECT_TRUE(id.is_established());
  EXPECT_FALSE(id.is_rotate_fixing());
  const auto [d, dd] = id.dw_ddw_dev_p2c(pntc2::rot_path(), vec3{1, 2, 3});
  EXPECT_EQ(d, 0);
  EXPECT_EQ(dd, 0);
  ASSERT_EQ(id.get_pa_space().components.size(), 1u);
  EXPECT_EQ(id.get_pa_space().components[0].dependency, pntc2::symm::pa_dependency_enum::total);
  std::ostringstream os;
  id.out_tab(os);
  EXPECT_NE(os.str().find("rot_constraint_id"), std::string::npos) << os.str();
}

TEST(RotConstraintId, NewtonStepOnTheTangentSpace) {
  const pntc2::rot_constraint_id id;
  const quat q = umath::h_exp_so3(vec3{0.3, -0.2, 0.5});
  const vec4 qv = umath::to_vektor(q);
  const vec4 g{0.4, -1, 0.5, 2};
  // Since q has unit length, this removes the part of the gradient along q, a direction that
  // changes only the norm and not the rotation.
  const mat4 proj = mat4::identity() - umath::tensq(qv);
  // A sentinel that no row would compute, so a refused step can be seen to leave the output alone.
  const vec4 kept{7, 7, 7, 7};
  struct Row {
    const char* name;
    mat4 h;
    vec4 g;
    bool ok;
    vec4 dq;  // the step, or the untouched value when refused
  };
  // A zero Hessian is refused when there is a gradient to follow but accepted with a zero step
  // when the gradient vanishes too, as the point is then already stationary. A negative Hessian is
  // refused because its Newton step would lead towards a maximum.
  const std::vector<Row> rows = {
      {"unit Hessian", mat4::identity(), g, true, -(proj * g)},
      {"zero Hessian", mat4(), g, false, kept},
      {"negative Hessian", mat4::identity() * -1.0, g, false, kept},
      {"zero gradient", mat4(), vec4(), true, vec4()},
  };
  for (const Row& r : rows) {
    vec4 dq = kept;
    EXPECT_EQ(id.iter_newton(q, r.h, r.g, dq, 0), r.ok) << r.name;
    EXPECT_TRUE(near(dq, r.dq)) << r.name << ": " << dq;
  }
}

// ---- position path ----------------------------------------------------------------------------

TEST(PosPath, StatisticsAndTransform) {
  pntc2::pos_path p;
  p.entries.resize(3);
  p.entries[0] = {{1, 0, 0}, {}, 1, true};
  p.entries[1] = {{3, 0, 0}, {}, 3, true};
  // Disabled, so its weight of 1 must not reach the sum: the total is 1 + 3 = 4, and the centre is
  // (1*1 + 3*3) / 4 = 2.5.
  p.entries[2] = {{9, 9, 9}, {5, 5, 5}, 1, false};
  testing::internal::CaptureStderr();
  EXPECT_EQ(p.center(), vec3());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "pntc2::pos_path::center: not up to date!\n");
  p.update_statistics();
  EXPECT_EQ(p.sum_of_weights(), 4);
  EXPECT_EQ(p.center(), (vec3{2.5, 0, 0}));
  // 0.1 + 0.2 is not exactly 0.3 in binary, so any extra arithmetic on the way could show up in
  // the exact comparison.
  p.entries[0].pos_orig = {0.1 + 0.2, 0, 0};
  p.apply_trf();
  EXPECT_EQ(p.entries[0].pos_trf, p.entries[0].pos_orig) << "identity: exact copy";
  p.trf_path = {mat3::identity() * 2.0, {0, 1, 0}};
  p.apply_trf();
  EXPECT_EQ(p.entries[1].pos(), (vec3{6, 1, 0}));
  EXPECT_EQ(p.entries[2].pos_trf, (vec3{5, 5, 5}));
  EXPECT_THROW(p.entries[2].pos(), pntc2::error::undefined_object);
  // The stored centre is mapped, not recomputed: 2 * 2.5 = 5 in x, plus the shift of 1 in y. Entry
  // 0 has moved since update_statistics, and a fresh average would give x = 4.65.
  EXPECT_EQ(p.center(), (vec3{5, 1, 0}));
  for (auto& e : p.entries) e.weight = 0;
  p.update_statistics();
  EXPECT_EQ(p.sum_of_weights(), 0);
  // A zero total weight gives a zero centre, not the NaN of 0 / 0.
  EXPECT_EQ(p.center_orig, vec3());
  p.entries[0].weight = kNaN;
  p.update_statistics();
  EXPECT_TRUE(std::isnan(p.sum_of_weights()));
}

// ---- identity position constraint -------------------------------------------------------------

TEST(PosConstraintId, NewtonStepAndMotions) {
  pntc2::pos_constraint_id id;
  vec3 step{7, 7, 7};
  EXPECT_TRUE(id.iter_newton({}, mat3::identity() * 2.0, {2, 4, 6}, step, 0));
  // The step is -H^-1 g, here -(2, 4, 6) / 2.
  EXPECT_EQ(step, (vec3{-1, -2, -3}));
  step = {7, 7, 7};
  EXPECT_FALSE(id.iter_newton({}, mat3(), {2, 4, 6}, step, 0));
  EXPECT_EQ(step, (vec3{7, 7, 7}));
  EXPECT_EQ(id.dist(pntc2::pos_path()), 0);

  testing::internal::CaptureStderr();
  id.translate({1, 2, 3});
  id.rotate(umath::so3_map_so3alg(vec3{0.1, 0.2, 0.3}));
  id.scale(2);
  id.transform({umath::so3_map_so3alg(vec3{0, 0, M_PI / 2}), {1, 0, 0}});
  // This constraint permits every motion, so none of the four calls may print a warning.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  pntc2::pos_constraint_id fresh;
  fresh.translate({1, 2, 3});
  EXPECT_EQ(fresh.x0, (vec3{1, 2, 3}));
  id.x0_orig = {0.3, 0.1, 0.2};
  id.reset();
  EXPECT_EQ(id.trf.m, mat3::identity());
  EXPECT_EQ(id.trf.t, vec3());
  EXPECT_EQ(id.x0, id.x0_orig);
  // The caller owns the clone, hence the unique_ptr.
  std::unique_ptr<pntc2::pos_constraint_base> c(id.clone());
  EXPECT_STREQ(c->classname(), "pos_constraint_id");
  EXPECT_EQ(c->x0_orig, id.x0_orig);
}

TEST(PosConstraintBase, ChecksWarnAndStillMove) {
  pntc2test::fake_pos_constraint k;  // no free motion at all
  const mat3 quarter = umath::so3_map_so3alg(vec3{0, 0, M_PI / 2});
  struct Row {
    const char* name;
    std::function<void()> act;
    std::string line;
  };
  // The first two rows bracket the tolerance around a factor of 1. The second still prints "1"
  // because the stream rounds the number. In the last row the pivot is the fixed point of x -> 2x
  // + (1, 0, 0), namely (-1, 0, 0).
  const std::vector<Row> rows = {
      {"scale by 1 + 1e-13", [&] { k.check_scale(1 + 1e-13); }, ""},
      {"scale by 1 + 1e-11", [&] { k.check_scale(1 + 1e-11); },
       "fake_pos_constraint::scale by 1: not allowed\n"},
      {"translate", [&] { k.check_translate({0, 0, 1}); },
       "fake_pos_constraint::translate by {0 0 1}: not allowed\n"},
      {"half turn", [&] { k.probe_rotate(umath::so3_map_so3alg(vec3{M_PI, 0, 0})); }, ""},
      {"quarter turn", [&] { k.probe_rotate(quarter); },
       "fake_pos_constraint::rotate by {0 0 -1}: not allowed\n"},
      {"pure translation", [&] { k.probe_transform({mat3::identity(), {0, 2, 0}}); },
       "fake_pos_constraint::transform by {0 2 0}: not allowed\n"},
      {"exact quarter turn: I - A singular", [&] {
         // The entries are typed as exact 0 and 1, so I - A has a third row of exact zeros and no
         // unique pivot can be solved for. No warning is expected in that case.
         k.probe_transform({mat3{0, -1, 0, 1, 0, 0, 0, 0, 1}, {1, 0, 0}});
       }, ""},
      {"scale about a pivot", [&] { k.probe_transform({mat3::identity() * 2.0, {1, 0, 0}}); },
       "fake_pos_constraint::scale by 2 around pivot: not allowed\n"},
  };
  for (const Row& r : rows) {
    testing::internal::CaptureStderr();
    r.act();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), r.line) << r.name;
  }
  // The unchecked base motion rotates about x0.
  k.x0_orig = k.x0 = {1, 2, 3};
  // The qualified call bypasses any override in the derived class. A pivot at x0 leaves x0 in
  // place, whereas a turn about the origin would carry (1, 2, 3) elsewhere.
  k.pos_constraint_base::rotate(quarter);
  EXPECT_LT(umath::norm2(k.x0 - vec3{1, 2, 3}), kTight);
}

TEST(PosConstraintBase, DerivativesOfARotationAboutX0) {
  pntc2::pos_constraint_id k;
  k.x0 = {0.2, -0.1, 0.4};
  const vec3 p{1.1, 0.3, -0.7}, target{0.5, 0.9, 0.1};
  // Symmetric, so the gradient of f is 2 m (y - target) and its Hessian 2 m, exactly what is
  // passed to dw_ddw below.
  const mat3 m{2, 0.3, 0.1, 0.3, 1, -0.2, 0.1, -0.2, 1.5};
  auto f = [&](const vec3& y) { return (y - target) * (m * (y - target)); };
  vec3 dw;
  mat3 ddw;
  k.dw_ddw(dw, ddw, p, m * (p - target) * 2.0, m * 2.0);
  // Maps a rotation vector w to f at the point p turned about x0. Its derivatives at w = 0 are
  // what dw_ddw must deliver from the position derivatives at p.
  auto rotated = [&](const std::vector<double>& w) {
    return f(k.x0 + umath::so3_map_so3alg(pntc2test::v3(w)) * (p - k.x0));
  };
  const std::vector<double> g = pntc2test::cd_gradient(rotated, 3);
  const std::vector<double> h = pntc2test::cd_hessian(rotated, 3);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(dw[i], g[i], kGradTol * 10) << i;
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(ddw.m[i], h[i], kHessTol * 10) << i;
  // Slot 20 along (0, 0, 2): twice and four times the z components.
  struct quad : pntc2::pos_constraint_id {
    vec3 dw_dev_p2c(const pntc2::pos_path&, const vec3&) const override { return {1, 2, 3}; }
    mat3 ddw_dev_p2c(const pntc2::pos_path&, const vec3&) const override {
      return {1, 2, 3, 4, 5, 6, 7, 8, 9};
    }
  } q;
  // The direction is not normalised: 3 * 2 = 6 and 2 * 9 * 2 = 36, where a unit vector would give
  // 3 and 9.
  const auto [a, b] = q.dw_ddw_dev_p2c(pntc2::pos_path(), {}, {0, 0, 2});
  EXPECT_EQ(a, 6);
  EXPECT_EQ(b, 36);
}

}  // namespace
