/*
 * Checks the free point and the point bound to a plane as constraints on position paths. Both pull
 * the weighted centroid of a path onto x0, but the bound point also owns a plane: alignment slides
 * x0 only within it, and leaving it by translation draws a warning. Distances of frames are taken
 * to the point, whereas the derivatives and dev_tss of the bound point are taken to its plane, so
 * the tests keep two measures apart. Fits change the path and its weights, alignments change the
 * constraint, and reset undoes motions.
 */
#include "core/constraints/pos/pntc2_pos_point.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/constraints/tests/pntc2_fixtures.h"
#include "core/constraints/tests/pntc2_pos_fixtures.h"
#include "numerics/umath_rot.h"

namespace pntc2_pos_point_test {

using pntc2::mat3;
using pntc2::vec3;
using pntc2test::add;
using pntc2test::cd_gradient;
using pntc2test::cd_hessian;
using pntc2test::uneven_path;
using pntc2test::v3;

// The first two bounds serve direct arithmetic and fits. The other two are wider because they
// compare with finite differences, and a second difference loses more digits than a first.
constexpr double kTight = 1e-12;
constexpr double kFit = 1e-9;
constexpr double kGradTol = 1e-6;
constexpr double kHessTol = 1e-5;
constexpr double kInf = std::numeric_limits<double>::infinity();

double dist3(const vec3& a, const vec3& b) { return umath::norm2(a - b); }

// get_statistics always fills three results; the covariance and the weight sum are dropped here.
vec3 weighted_centroid(const pntc2::pos_path& p) {
  mat3 s;
  vec3 c;
  double w;
  p.get_statistics(s, c, w);
  return c;
}

// The normal has length 2, so results that forgot to normalise it would differ. The plane of the
// bound point is z = 3.
std::unique_ptr<pntc2::pos_constraint_point_base> make(bool fixed) {
  if (fixed)
    return std::make_unique<pntc2::pos_constraint_point_fixed_by_plane>(vec3{0, 0, 2},
                                                                         vec3{1, 2, 3});
  return std::make_unique<pntc2::pos_constraint_point_free>();
}

TEST(PointConstraints, NamesFlagsAndSpaces) {
  struct row {
    bool fixed;
    const char* name;
    int p_dim, t_dim;
    pntc2::symm::pa_dependency_enum pa;
    vec3 x0;
  };
  using pntc2::symm::pa_dependency_enum;
  // Neither class reports a fixing flag. The plane shows in the spaces instead: 2 dimensions for
  // the bound point against 3 for the free one.
  const std::vector<row> rows = {
      {false, "pos_constraint_point_free", 3, 3, pa_dependency_enum::total, {}},
      {true, "pos_constraint_point_fixed_by_plane", 2, 2, pa_dependency_enum::plane_para,
       {1, 2, 3}},
  };
  for (const row& r : rows) {
    const auto c = make(r.fixed);
    EXPECT_STREQ(c->classname(), r.name);
    EXPECT_FALSE(c->is_scale_fixing() || c->is_scale_decoupled() || c->is_rotate_fixing() ||
                 c->is_translate_fixing())
        << r.name;
    EXPECT_TRUE(c->is_translate_single_step()) << r.name;
    EXPECT_EQ(c->get_p_space().dim, r.p_dim) << r.name;
    EXPECT_EQ(c->get_t_space().dim, r.t_dim) << r.name;
    ASSERT_EQ(c->get_pa_space().components.size(), 1u) << r.name;
    EXPECT_EQ(c->get_pa_space().components[0].dependency, r.pa) << r.name;
    EXPECT_EQ(c->x0, r.x0) << r.name;
    EXPECT_EQ(c->num_iterations, 20) << r.name;
    // The projection is x0 for whatever position and frame index are passed; no path is involved,
    // so index 3 cannot be out of range.
    EXPECT_EQ(c->proj({7, 8, 9}, 3), r.x0) << r.name;
    const std::unique_ptr<pntc2::pos_constraint_base> copy(c->clone());
    EXPECT_STREQ(copy->classname(), r.name);
  }
}

TEST(PointConstraints, DistancesAndSteps) {
  pntc2::pos_constraint_point_fixed_by_plane c({0, 0, 2}, {1, 2, 3});
  pntc2::pos_path p;
  // Both frames lie at distance 2 from (1, 2, 3), one along z and one along y, so each squared
  // distance is 4. A distance to the plane would give 0 for the second frame, which shows that
  // dist measures to the point.
  add(p, {1, 2, 5}, 0);
  add(p, {1, 4, 3}, 1);
  EXPECT_DOUBLE_EQ(c.dist(p, 0), 4) << "the frame's weight is not used";
  EXPECT_DOUBLE_EQ(c.dist(p), 4);
  EXPECT_THROW(c.dist(p, -1), std::out_of_range);
  add(p, {}, 1, false);
  EXPECT_THROW(c.dist(p, 2), pntc2::error::undefined_object);
  p.entries[1].weight = 0;
  EXPECT_EQ(c.dist(p), kInf);
  // The plane counts here, (5 - 3)^2 = 4; the squared distance to the point would be 16 + 9 + 4 =
  // 29.
  EXPECT_DOUBLE_EQ(c.dev_tss({5, 5, 5}), 4) << "distance 2 from the plane z = 3";
  EXPECT_EQ(c.dx_dev_0_tss(), (vec3{0, 0, -6}));

  // The nines show that an accepted step really writes its zero. A point gains nothing from the
  // general and the scale step, so both report success with no movement, even with a curvature and
  // gradient that would otherwise give -1 / 2.
  vec3 d{9, 9, 9};
  double l = 9;
  EXPECT_TRUE(c.iter_newton(vec3(), mat3::identity(), {1, 1, 1}, d, 0));
  EXPECT_EQ(d, vec3());
  EXPECT_TRUE(c.iter_newton_l_mannigfaltigkeit(2, 1, l));
  EXPECT_EQ(l, 0);
  // The translation step is not confined to the plane: it is the full -g / 2 = (-1, -2, -3).
  ASSERT_TRUE(c.iter_newton_x_mannigfaltigkeit(mat3::identity() * 2.0, {2, 4, 6}, d));
  EXPECT_LT(dist3(d, {-1, -2, -3}), kTight);
  const vec3 keep = d;
  // A zero Hessian cannot be solved, so the call fails and leaves the previous step in place.
  EXPECT_FALSE(c.iter_newton_x_mannigfaltigkeit(mat3(), {2, 4, 6}, d));
  EXPECT_EQ(d, keep);
}

// The plane-fixed point differentiates the weighted mean squared distance from its plane.
TEST(PointConstraints, DerivativesMatchCentralDifferences) {
  const vec3 n{0.3, 1, 0.2}, x0{0.5, -1, 2}, pivot{2, -3, 1.5};
  pntc2::pos_constraint_point_fixed_by_plane fixed(n, x0);
  pntc2::pos_constraint_point_free free;
  const pntc2::pos_path path = uneven_path();
  // The reference must use the unit normal. n has squared length 1.13, and without the division
  // each derivative would be too large by that factor.
  const vec3 u = umath::unit(n);
  // Applies a motion to the counted frames and returns their weighted mean squared height over the
  // plane. The plane itself stays, as the derivatives describe the path moving under a resting
  // constraint.
  const auto measure = [&](const std::function<vec3(const vec3&)>& move) {
    double d = 0, w = 0;
    for (const pntc2::pos_path_entry& e : path.entries) {
      if (!e.enabled || e.weight == 0) continue;
      const double h = u * (move(e.pos_trf) - x0);
      d += e.weight * h * h;
      w += e.weight;
    }
    return d / w;
  };
  // The three motions depend on parameters that are 0 at rest: a scale factor 1 + x, a rotation
  // vector and a shift. Scale and rotation act about the pivot, which is why only their
  // derivatives take it as an argument.
  const auto sc = [&](const std::vector<double>& x) {
    return measure([&](const vec3& p) { return pivot + (p - pivot) * (1 + x[0]); });
  };
  const auto rot = [&](const std::vector<double>& x) {
    const mat3 r = umath::so3_map_so3alg(v3(x));
    return measure([&](const vec3& p) { return pivot + r * (p - pivot); });
  };
  const auto tr = [&](const std::vector<double>& x) {
    return measure([&](const vec3& p) { return p + v3(x); });
  };
  EXPECT_NEAR(fixed.ds_dev_p2c(path, pivot), cd_gradient(sc, 1)[0], kGradTol);
  EXPECT_NEAR(fixed.dds_dev_p2c(path, pivot), cd_hessian(sc, 1)[0], kHessTol);
  const std::vector<double> gw = cd_gradient(rot, 3), hw = cd_hessian(rot, 3);
  const std::vector<double> gx = cd_gradient(tr, 3), hx = cd_hessian(tr, 3);
  const vec3 dw = fixed.dw_dev_p2c(path, pivot), dx = fixed.dx_dev_p2c(path);
  const mat3 ddw = fixed.ddw_dev_p2c(path, pivot), ddx = fixed.ddx_dev_p2c(path);
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(dw[i], gw[i], kGradTol) << "dw " << i;
    EXPECT_NEAR(dx[i], gx[i], kGradTol) << "dx " << i;
  }
  // Both Hessians are compared as nine flat entries, so the off-diagonal terms and their symmetry
  // are covered too.
  for (int i = 0; i < 9; ++i) {
    EXPECT_NEAR(ddw.m[i], hw[i], kHessTol) << "ddw " << i;
    EXPECT_NEAR(ddx.m[i], hx[i], kHessTol) << "ddx " << i;
  }
  EXPECT_EQ(free.ds_dev_p2c(path, pivot), 0);
  EXPECT_EQ(free.dw_dev_p2c(path, pivot), vec3());
  EXPECT_EQ(free.ddx_dev_p2c(path), mat3());
}

// 24 frames about the origin: 18 on it and three pairs along x at the squared distances 2, 4
// and 6, so the mean squared distance is 1.
pntc2::pos_path outlier_path() {
  // The pairs sit symmetrically about the origin, so the centroid is already there and the first
  // pass of opt sees exactly these distances.
  pntc2::pos_path p;
  for (int i = 0; i < 18; ++i) add(p, {});
  for (double d : {2.0, 4.0, 6.0}) {
    add(p, {std::sqrt(d), 0, 0});
    add(p, {-std::sqrt(d), 0, 0});
  }
  return p;
}

TEST(PointConstraints, OptCentresThePathAndWeighsItsFrames) {
  pntc2::pos_constraint_point_free c;
  c.num_iterations = 1;
  pntc2::pos_path p = outlier_path();
  ASSERT_TRUE(c.opt(p));
  // At 2, 4 and 6 times the mean the weights are 1, 1 / e and 0. They come from a single pass;
  // another would start from a smaller mean and judge the frames differently.
  const std::vector<double> pair_weights = {1, std::exp(-1.0), 0};
  for (int k = 0; k < 3; ++k) {
    EXPECT_NEAR(p.entries[18 + 2 * k].weight, pair_weights[k], kFit) << k;
    EXPECT_NEAR(p.entries[19 + 2 * k].weight, pair_weights[k], kFit) << k;
  }
  EXPECT_EQ(p.entries[0].weight, 1);

  // With 0 iterations opt still moves the path but leaves the weights alone; with 20 it may change
  // both. In either case the centroid is taken with the weights the path ends up with.
  for (int iterations : {0, 20}) {
    pntc2::pos_constraint_point_fixed_by_plane f({0, 0, 1}, {1, 2, 3});
    f.num_iterations = iterations;
    pntc2::pos_path q = uneven_path();
    ASSERT_TRUE(f.opt(q)) << iterations;
    EXPECT_LT(dist3(weighted_centroid(q), f.x0), kFit) << iterations;
    EXPECT_EQ(f.x0, (vec3{1, 2, 3})) << iterations << ": the point stays";
    EXPECT_NEAR(f.dist_avg_wgh_sq, f.dist(q), kTight) << iterations;
    if (iterations == 0) {
      EXPECT_EQ(q.entries[1].weight, 0.5) << "no reweighting";
    }
  }
}

TEST(PointConstraints, AlignToEstablish) {
  const pntc2::pos_path p = uneven_path();
  const vec3 m = weighted_centroid(p);
  pntc2::pos_constraint_point_free free;
  // This has to be read before the alignment, which moves x0 to the centroid and thereby makes
  // dist reach the same value.
  const double anticipated = free.dist_anticipated(p);
  free.align_to_establish(p);
  EXPECT_LT(dist3(free.x0, m), kFit);
  EXPECT_NEAR(free.dist(p), anticipated, kFit);
  pntc2::pos_constraint_point_fixed_by_plane fixed({0, 0, 2}, {1, 2, 3});
  testing::internal::CaptureStderr();
  fixed.align_to_establish(p);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // The bound point takes x and y from the centroid and keeps z = 3. The move stays within the
  // plane, so nothing may be written to stderr.
  EXPECT_LT(dist3(fixed.x0, {m[0], m[1], 3}), kFit) << "the plane stays";
}

TEST(PointConstraints, MotionsWarnOutsideTheFreeSpacesAndApply) {
  struct row {
    bool fixed;
    std::function<void(pntc2::pos_constraint_point_base&)> motion;
    std::string line;
    vec3 x0;
  };
  const mat3 about_z = umath::so3_map_aaa(0.5, vec3{0, 0, 1});
  // The last column is x0 after the motion. A motion outside the free space warns but still
  // happens: shifting the bound point by (0, 0, 2) ends at (1, 2, 5). Scaling and turning act
  // about x0 and leave it in place.
  const std::vector<row> rows = {
      {false, [](auto& c) { c.translate({1, 2, 3}); }, "", {1, 2, 3}},
      {false, [](auto& c) { c.scale(3); }, "", {}},
      {true, [](auto& c) { c.scale(3); }, "", {1, 2, 3}},
      {true, [&](auto& c) { c.rotate(about_z); }, "", {1, 2, 3}},
      {true, [](auto& c) { c.translate({1, 1, 0}); }, "", {2, 3, 3}},
      {true, [](auto& c) { c.translate({0, 0, 2}); },
       "pos_constraint_point_fixed_by_plane::translate by {0 0 2}: not allowed\n", {1, 2, 5}},
  };
  for (const row& r : rows) {
    const auto c = make(r.fixed);
    const vec3 x0 = c->x0;
    testing::internal::CaptureStderr();
    r.motion(*c);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), r.line) << r.fixed << " " << r.x0;
    EXPECT_LT(dist3(c->x0, r.x0), kTight) << r.fixed << " " << r.x0;
    // reset must clear the accumulated transformation as well as restore x0.
    c->reset();
    EXPECT_EQ(c->x0, x0);
    EXPECT_EQ(c->trf.m, mat3::identity());
  }
}

TEST(PointConstraints, Tables) {
  std::ostringstream os;
  pntc2::pos_constraint_point_fixed_by_plane({0, 0, 2}, {1, 2, 3}).out_tab(os);
  for (const char* cell : {"pos_constraint_point_fixed_by_plane", "normal", "established",
                           "false", "dist_avg_wgh_sq", "inf", "transformed", "x0"})
    EXPECT_NE(os.str().find(cell), std::string::npos) << cell;
  std::ostringstream free;
  pntc2::pos_constraint_point_free().out_tab(free);
  EXPECT_NE(free.str().find("pos_constraint_point_free"), std::string::npos);
  // The free point has no plane, so its table must not offer a normal.
  EXPECT_EQ(free.str().find("normal"), std::string::npos);
}

TEST(PointConstraints, PathsWithoutAUsableFrame) {
  // Neither frame counts, the first for its weight and the second because it is disabled.
  // Distances and derivatives must then be 0 instead of NaN, and alignment must leave x0 alone.
  pntc2::pos_path none;
  add(none, {1, 2, 3}, 0);
  add(none, {4, 5, 6}, 1, false);
  for (bool fixed : {false, true}) {
    const auto c = make(fixed);
    const vec3 x0 = c->x0;
    EXPECT_EQ(c->dist_anticipated(none), 0) << fixed << ": always finite";
    EXPECT_EQ(c->ds_dev_p2c(none, {}), 0) << fixed << ": the optimiser sums it";
    EXPECT_EQ(c->dds_dev_p2c(none, {}), 0) << fixed;
    EXPECT_EQ(c->dx_dev_p2c(none), vec3()) << fixed;
    c->align_to_establish(none);
    EXPECT_EQ(c->x0, x0) << fixed;
    // The copy keeps the shared path intact for the next class and shows that opt throws before it
    // moves a frame.
    pntc2::pos_path q = none;
    EXPECT_THROW(c->opt(q), pntc2::error::no_usable_frame) << fixed;
    EXPECT_EQ(q.entries[0].pos_trf, (vec3{1, 2, 3})) << fixed;
  }
}

}  // namespace
