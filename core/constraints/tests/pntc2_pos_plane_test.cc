/*
 * Checks the free, aligned and fixed plane constraints on position paths, from frame statistics up
 * to complete fits. Many tests take a constraint by name from a small factory and run the three
 * kinds through one table of expected values. References come from hand-computed numbers, the
 * path's own covariance or central differences. Each constraint keeps its geometry twice, as given
 * and as moved, and reset must lead from the second back to the first. Warnings go to stderr, so
 * tests that expect or exclude them capture that stream around the call.
 */
#include "core/constraints/pos/pntc2_pos_plane.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/constraints/pntc2_point_constraints.h"
#include "core/constraints/tests/pntc2_fixtures.h"
#include "core/constraints/tests/pntc2_pos_fixtures.h"
#include "numerics/umath_eigen.h"
#include "numerics/umath_rot.h"

namespace pntc2_pos_plane_test {

using pntc2::mat3;
using pntc2::vec3;
using pntc2test::add;
using pntc2test::uneven_path;

// The tighter bound mostly serves values reached by direct arithmetic, the looser one those that
// pass through an eigenvector solution or a fit.
constexpr double kTight = 1e-12;
constexpr double kFit = 1e-9;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

double dist3(const vec3& a, const vec3& b) { return umath::norm2(a - b); }

// A plane fitted to a path has its normal where the frames spread least. The helper takes the
// first eigenvector of the weighted covariance, so it relies on eigensystem_symm putting the
// smallest eigenvalue first. An eigenvector's sign is arbitrary, which is why callers compare the
// result through parallel.
vec3 fitted_normal(const pntc2::pos_path& p) {
  mat3 s;
  vec3 c;
  double w, l[3];
  vec3 e[3];
  p.get_statistics(s, c, w);
  umath::eigensystem_symm(s, l[0], l[1], l[2], e[0], e[1], e[2], 0);
  return e[0];
}

// The cross product of two unit vectors is as long as the sine of their angle, so vectors pointing
// in opposite directions pass too.
bool parallel(const vec3& a, const vec3& b) {
  return umath::norm2(umath::unit(a) ^ umath::unit(b)) < kFit;
}

// ---- statistics -------------------------------------------------------------------------------

TEST(PosPathStatistics, WeightedCentroidAndCovarianceOfTheUsableFrames) {
  struct row {
    const char* name;
    pntc2::pos_path path;
    vec3 centroid;
    mat3 scatter;
    double weight_sum;
  };
  // Just the first frame counts: the second has weight 0 and the third is disabled, so neither may
  // pull the centroid away from (1, 2, 3). One counted frame has no spread, hence the zero
  // covariance, and the weight sum is 2, not 3.
  pntc2::pos_path one;
  add(one, {1, 2, 3}, 2);
  add(one, {9, 9, 9}, 0);
  add(one, {7, 7, 7}, 1, false);
  pntc2::pos_path two;
  add(two, {0, 0, 0}, 1);
  add(two, {2, 0, 0}, 3);
  const std::vector<row> rows = {
      {"one usable frame", one, {1, 2, 3}, mat3(), 2},
      // Centroid (1.5, 0, 0); covariance (1 * 1.5^2 + 3 * 0.5^2) / 4 along x.
      {"weighted pair", two, {1.5, 0, 0}, {0.75, 0, 0, 0, 0, 0, 0, 0, 0}, 4},
  };
  for (const row& r : rows) {
    mat3 s;
    vec3 c;
    double w;
    r.path.get_statistics(s, c, w);
    EXPECT_LT(dist3(c, r.centroid), kTight) << r.name;
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(s.m[i], r.scatter.m[i], kTight) << r.name << " " << i;
    // Exact comparison holds because sums of small whole numbers carry no rounding in double.
    EXPECT_EQ(w, r.weight_sum) << r.name;
  }
}

// ---- classes ----------------------------------------------------------------------------------

std::unique_ptr<pntc2::pos_constraint_plane_base> make(const std::string& kind) {
  // A kind other than "free" or "aligned" yields the fixed plane, so a mistyped name is not
  // reported. The normal has length 2, which separates normal_orig, (0, 0, 2), from the unit
  // vector kept in normal, (0, 0, 1).
  if (kind == "free") return std::make_unique<pntc2::pos_constraint_plane_free>();
  if (kind == "aligned") return std::make_unique<pntc2::pos_constraint_plane_aligned>(vec3{0, 0, 2});
  return std::make_unique<pntc2::pos_constraint_plane_fixed>(vec3{0, 0, 2}, vec3{1, 2, 3});
}

TEST(PlaneConstraints, NamesFlagsSpacesAndInitialGeometry) {
  struct row {
    const char* kind;
    const char* name;
    bool rotate_fixing, translate_fixing;
    int p_dim, t_dim;
    pntc2::symm::pa_dependency_enum pa;
    vec3 normal_orig, normal, x0;
  };
  using pntc2::symm::pa_dependency_enum;
  // The aligned plane restricts rotation but may still be moved anywhere, so its spaces keep 3
  // dimensions. The fixed plane restricts both, and its p and t spaces drop to the 2 dimensions
  // within the plane.
  const std::vector<row> rows = {
      {"free", "pos_constraint_plane_free", false, false, 3, 3, pa_dependency_enum::total,
       {0, 1, 0}, {0, 1, 0}, {}},
      {"aligned", "pos_constraint_plane_aligned", true, false, 3, 3,
       pa_dependency_enum::plane_para, {0, 0, 2}, {0, 0, 1}, {}},
      {"fixed", "pos_constraint_plane_fixed", true, true, 2, 2, pa_dependency_enum::plane_para,
       {0, 0, 2}, {0, 0, 1}, {1, 2, 3}},
  };
  for (const row& r : rows) {
    const auto c = make(r.kind);
    EXPECT_STREQ(c->classname(), r.name);
    EXPECT_FALSE(c->is_scale_fixing()) << r.name;
    EXPECT_FALSE(c->is_scale_decoupled()) << r.name;
    EXPECT_EQ(c->is_rotate_fixing(), r.rotate_fixing) << r.name;
    EXPECT_EQ(c->is_translate_fixing(), r.translate_fixing) << r.name;
    EXPECT_TRUE(c->is_translate_single_step()) << r.name;
    EXPECT_EQ(c->get_p_space().dim, r.p_dim) << r.name;
    EXPECT_EQ(c->get_p_space().dependency, pntc2::symm::p_dependency_enum::radial) << r.name;
    EXPECT_EQ(c->get_t_space().dim, r.t_dim) << r.name;
    const pntc2::symm::pa_space pa = c->get_pa_space();
    // The assertion ends the test here if the list is empty, before components[0] is read.
    ASSERT_EQ(pa.components.size(), 1u) << r.name;
    EXPECT_EQ(pa.components[0].dependency, r.pa) << r.name;
    EXPECT_EQ(c->normal_orig(), r.normal_orig) << r.name;
    EXPECT_EQ(c->normal, r.normal) << r.name;
    EXPECT_EQ(c->x0, r.x0) << r.name;
    EXPECT_EQ(c->num_iterations, 20) << r.name;
    // The unique_ptr owns the clone. Reading it through the base class shows that the copy kept
    // its dynamic class and its own x0.
    const std::unique_ptr<pntc2::pos_constraint_base> copy(c->clone());
    EXPECT_STREQ(copy->classname(), r.name);
    EXPECT_EQ(copy->x0, r.x0) << r.name;
  }
}

TEST(PlaneConstraints, SetterKeepsTheNormalAsGivenAndRefusesZero) {
  pntc2::pos_constraint_plane_free c;
  // The setter stores the vector as given and derives two values from it: the unit normal n and
  // normal_tensq, the product n n^T. For (0, 0, 5) n is (0, 0, 1), so the last matrix entry is 1
  // and the others are 0.
  c.normal_orig(vec3{0, 0, 5});
  EXPECT_EQ(c.normal_orig(), (vec3{0, 0, 5}));
  EXPECT_EQ(c.normal, (vec3{0, 0, 1}));
  EXPECT_EQ(c.normal_tensq, (mat3{0, 0, 0, 0, 0, 0, 0, 0, 1}));
  // A zero vector has no direction to normalise, so both the setter and the constructor must
  // throw.
  EXPECT_THROW(c.normal_orig(vec3()), umath::divnull);
  EXPECT_THROW(pntc2::pos_constraint_plane_fixed(vec3(), vec3()), umath::divnull);
}

TEST(PlaneConstraints, PerpendicularRule) {
  // The result is orthogonal but not normalised: for (1, 2, 3) the product with (0, -3, 2) is 0 -
  // 6 + 6 = 0, while its length is sqrt(13). The comparison is exact, so the sign and the choice
  // of axis are part of the contract.
  const std::vector<std::pair<vec3, vec3>> rows = {
      {{0, 1, 0}, {-1, 0, 0}}, {{0, 0, 1}, {-1, 0, 0}}, {{1, 0, 0}, {0, 1, 0}}, {{1, 2, 3}, {0, -3, 2}}};
  for (const auto& [v, p] : rows) EXPECT_EQ(pntc2::perpendicular(v), p) << v;
}

// ---- projection, distances, single-step values --------------------------------------------------

TEST(PlaneConstraints, ProjectionDistancesAndSingleStepForm) {
  // The plane is z = 3. Projection replaces z and keeps x and y, and dev_tss is the squared height
  // above the plane, so two units along the normal give 4.
  pntc2::pos_constraint_plane_fixed c({0, 0, 2}, {1, 2, 3});
  EXPECT_EQ(c.proj({5, 6, 9}, 0), (vec3{5, 6, 3}));
  EXPECT_EQ(c.proj(c.x0, 0), c.x0);
  EXPECT_DOUBLE_EQ(c.dev_tss(c.x0), 0);
  EXPECT_DOUBLE_EQ(c.dev_tss(c.x0 + c.normal * 2.0), 4);
  // This is the gradient of the squared height at the origin: 2 n (n * (0 - x0)) = 2 * (-3) along
  // z, that is -6.
  EXPECT_EQ(c.dx_dev_0_tss(), (vec3{0, 0, -6}));
  pntc2::pos_path p;
  add(p, {0, 0, 5}, 0);  // weight 0: counted by the frame distance, not the path's
  add(p, {0, 0, 4}, 1);
  EXPECT_DOUBLE_EQ(c.dist(p, 0), 4) << "the frame's weight is not used";
  // The frame at z = 4 alone carries weight, so the mean is (4 - 3)^2 = 1. Counting the frame at z
  // = 5 equally would give (4 + 1) / 2 = 2.5.
  EXPECT_DOUBLE_EQ(c.dist(p), 1);
  // Index 2 lies past the two entries here. Once a disabled third frame exists the same index is
  // valid, and the error changes to undefined_object.
  EXPECT_THROW(c.dist(p, 2), std::out_of_range);
  add(p, {0, 0, 0}, 1, false);
  EXPECT_THROW(c.dist(p, 2), pntc2::error::undefined_object);
  // With the last weight gone there is nothing to average, and the path distance becomes infinite
  // instead of 0 / 0.
  p.entries[1].weight = 0;
  EXPECT_EQ(c.dist(p), kInf);
}

// ---- derivatives --------------------------------------------------------------------------------

// The measure each class differentiates: the fixed plane's mean squared distance, the aligned
// plane's spread along its normal.
double measure(const pntc2::pos_constraint_base& c, const pntc2::pos_path& p) {
  // The comparison is on the exact dynamic type, so a class derived from the fixed plane would
  // take the other branch. dist measures from the plane where it lies now, dist_anticipated from
  // where align_to_establish would put it.
  return typeid(c) == typeid(pntc2::pos_constraint_plane_fixed) ? c.dist(p) : c.dist_anticipated(p);
}

TEST(PlaneConstraints, DerivativesMatchCentralDifferences) {
  pntc2::pos_constraint_plane_aligned aligned({0.3, 1, 0.2});
  pntc2::pos_constraint_plane_fixed fixed({0.3, 1, 0.2}, {0.5, -1, 2});
  pntc2::pos_constraint_plane_free free;
  const std::vector<std::pair<const char*, const pntc2::pos_constraint_base*>> classes = {
      {"aligned", &aligned}, {"fixed", &fixed}, {"free", &free}};
  const pntc2::pos_path path = uneven_path();
  const vec3 pivot{2, -3, 1.5};
  for (const auto& [name, c] : classes) {
    // The free plane must report zero derivatives, so its reference is a constant 0 and not a
    // distance.
    const bool zero = c == &free;
    // C++17 does not let a lambda capture a structured binding directly, so the pointer is copied
    // by an init-capture.
    auto f = [&, c = c](const pntc2::pos_path& q) { return zero ? 0.0 : measure(*c, q); };
    // The aligned plane differentiates its spread by rotation only; it has no scale derivatives.
    pntc2test::expect_path_derivatives(*c, f, path, pivot, name, c != &aligned);
  }
}

TEST(PlaneConstraints, NaNWeightGivesNaNDerivatives) {
  pntc2::pos_constraint_plane_fixed c({0, 1, 0}, {});
  pntc2::pos_path p = uneven_path();
  // A NaN weight must reach the result. A check for missing weight written as "not greater than 0"
  // would be true for NaN and return 0, hiding the bad input. Component 1 is the one along this
  // plane's normal.
  p.entries[0].weight = kNaN;
  EXPECT_TRUE(std::isnan(c.ds_dev_p2c(p, {})));
  EXPECT_TRUE(std::isnan(c.dx_dev_p2c(p)[1]));
}

// ---- steps --------------------------------------------------------------------------------------

TEST(PlaneConstraints, ManifoldSteps) {
  struct row {
    double h, g;
    bool ok;
    double step;
  };
  // The scale step is -g / h: with h = 2 and g = 1 it is -0.5. Zero curvature is accepted only
  // with zero gradient, where the step is 0; negative curvature, or a gradient without curvature,
  // is refused.
  const std::vector<row> scale_rows = {{0, 0, true, 0}, {-1, 1, false, 7}, {2, 1, true, -0.5},
                                       {0, 1, false, 7}};
  for (const char* kind : {"free", "aligned", "fixed"}) {
    const auto c = make(kind);
    for (const row& r : scale_rows) {
      // The 7 marks the output as untouched, since a refused step must leave it alone.
      double s = 7;
      EXPECT_EQ(c->iter_newton_l_mannigfaltigkeit(r.h, r.g, s), r.ok) << kind << " " << r.h;
      EXPECT_EQ(s, r.step) << kind << " " << r.h;
    }
  }
  // The unrestricted step would be -g / 2 = (-1, -2, -3). The fixed plane translates only within z
  // = const and drops the last part, the aligned plane rotates only about its normal and keeps
  // just that part, and the free plane takes the whole step.
  const mat3 h2 = mat3::identity() * 2.0;
  const vec3 g{2, 4, 6};
  pntc2::pos_constraint_plane_fixed fixed({0, 0, 1}, {1, 1, 1});
  pntc2::pos_constraint_plane_aligned aligned({0, 0, 1});
  pntc2::pos_constraint_plane_free free;
  vec3 d;
  ASSERT_TRUE(fixed.iter_newton_x_mannigfaltigkeit(h2, g, d));
  EXPECT_LT(dist3(d, {-1, -2, 0}), kTight) << "the normal part of g is ignored";
  ASSERT_TRUE(fixed.iter_newton(vec3(), h2, g, d, 0));
  EXPECT_LT(dist3(d, {-1, -2, 0}), kTight);
  ASSERT_TRUE(aligned.iter_newton_w_mannigfaltigkeit(h2, g, d));
  EXPECT_LT(dist3(d, {0, 0, -3}), kTight);
  ASSERT_TRUE(free.iter_newton_x_mannigfaltigkeit(h2, g, d));
  EXPECT_LT(dist3(d, {-1, -2, -3}), kTight);
  // Five refused steps follow without d being set again, so the one comparison at the end covers
  // them all.
  const vec3 keep{9, 9, 9};
  const mat3 flat{1, 0, 0, 0, 1, 0, 0, 0, 0};  // n^T H n = 0
  d = keep;
  EXPECT_FALSE(fixed.iter_newton_w_mannigfaltigkeit(flat, g, d));
  EXPECT_FALSE(aligned.iter_newton_w_mannigfaltigkeit(flat, g, d));
  EXPECT_FALSE(free.iter_newton_w_mannigfaltigkeit(flat, g, d)) << "not positive definite";
  const mat3 edge{0, 0, 0, 0, 1, 0, 0, 0, 1};  // singular within the plane z = const
  EXPECT_FALSE(fixed.iter_newton_x_mannigfaltigkeit(edge, g, d));
  EXPECT_FALSE(fixed.iter_newton(vec3(), edge, g, d, 0));
  EXPECT_EQ(d, keep);
}

// ---- fits ---------------------------------------------------------------------------------------

// 24 frames about the origin: 18 spread in the plane y = 0 and three pairs at the heights
// whose squares are 2, 4 and 6, so the mean squared distance is 1 and the pairs lie at the
// ratios 2, 4 and 6 of it.
pntc2::pos_path outlier_path(int disabled) {
  // Adding each point with its mirror image keeps the centroid at the origin. The variances are
  // 64.5 along x and about 60.4 along z against 1 along y, without xz covariance, so the fitted
  // normal is the y axis and the heights are the distances from the plane.
  pntc2::pos_path p;
  const std::vector<vec3> flat = {{10, 0, 0}, {0, 0, 10}, {10, 0, 10}, {10, 0, -10}, {20, 0, 0},
                                  {0, 0, 20}, {5, 0, 0},  {0, 0, 5},   {7, 0, 0}};
  for (const vec3& x : flat) {
    add(p, x);
    add(p, -x);
  }
  for (double d : {2.0, 4.0, 6.0}) {
    add(p, {0, std::sqrt(d), 0});
    add(p, {0, -std::sqrt(d), 0});
  }
  // Disabled frames go last, so the pairs stay at the indices 18 to 23.
  for (int i = 0; i < disabled; ++i) add(p, {}, 1, false);
  return p;
}

TEST(PlaneConstraints, OptWeighsFramesByTheirRatioToTheMeanSquaredDistance) {
  struct row {
    const char* name;
    int disabled;  // never-enabled frames count in N with weight 0
    std::vector<double> pair_weights;
  };
  // The new weights sum to 18 + 2 + 2 / e, about 20.7. That is above 0.75 * 24 = 18, but below
  // 0.75 * 32 = 24 once eight disabled frames are added, so the same distances are reweighted in
  // one case and left alone in the other.
  const std::vector<row> rows = {
      {"pass accepted", 0, {1, std::exp(-1.0), 0}},
      {"F not above 0.75 N keeps the weights", 8, {1, 1, 1}},
  };
  for (const row& r : rows) {
    pntc2::pos_constraint_plane_free c;
    c.num_iterations = 1;
    pntc2::pos_path p = outlier_path(r.disabled);
    const int count = p.change_count;
    ASSERT_TRUE(c.opt(p)) << r.name;
    // Entries 18 + 2k and 19 + 2k are the two frames of pair k, at equal heights on either side of
    // the plane, so their weights must agree.
    for (int k = 0; k < 3; ++k) {
      EXPECT_NEAR(p.entries[18 + 2 * k].weight, r.pair_weights[k], kFit) << r.name << " " << k;
      EXPECT_NEAR(p.entries[19 + 2 * k].weight, r.pair_weights[k], kFit) << r.name << " " << k;
    }
    EXPECT_EQ(p.entries[0].weight, 1) << r.name;
    const bool accepted = r.disabled == 0;
    // An accepted pass raises change_count by one for each entry, including those whose weight
    // stays 1. A refused pass must not raise it.
    EXPECT_EQ(p.change_count - count, accepted ? int(p.entries.size()) : 0) << r.name;
  }
}

TEST(PlaneConstraints, OptMovesThePathIntoThePlane) {
  for (int iterations : {0, 20}) {
    pntc2::pos_constraint_plane_fixed c({1, 1, 0}, {3, -2, 1});
    c.num_iterations = iterations;
    pntc2::pos_path p = uneven_path();
    // These repeat the weights that uneven_path gives its frames and have to change together with
    // it.
    const std::vector<double> before = {1, 0.5, 2, 1.5, 0, 1};
    ASSERT_TRUE(c.opt(p)) << iterations;
    mat3 s;
    vec3 m;
    double w;
    p.get_statistics(s, m, w);
    // The centroid must land on x0 itself, which asks for more than lying somewhere in the plane.
    EXPECT_LT(dist3(m, c.x0), kFit) << iterations;
    EXPECT_TRUE(parallel(fitted_normal(p), c.normal)) << iterations;
    // The stored distance must describe the path as opt leaves it, with its final weights and
    // positions.
    EXPECT_NEAR(c.dist_avg_wgh_sq, c.dist(p), kTight) << iterations;
    if (iterations == 0) {
      for (std::size_t i = 0; i < before.size(); ++i)
        EXPECT_EQ(p.entries[i].weight, before[i]) << "no reweighting " << i;
    }
  }
}

TEST(PlaneConstraints, AlignToEstablishPutsThePlaneOnThePath) {
  const pntc2::pos_path p = uneven_path();
  mat3 s;
  vec3 m;
  double w;
  p.get_statistics(s, m, w);
  for (const char* kind : {"free", "aligned", "fixed"}) {
    const auto c = make(kind);
    // The normal and the anticipated distance are read first because the alignment below changes
    // the plane.
    const vec3 n = c->normal;
    const double anticipated = c->dist_anticipated(p);
    testing::internal::CaptureStderr();
    c->align_to_establish(p);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << kind;
    EXPECT_NEAR(c->dist(p), anticipated, kFit) << kind;
    if (std::string(kind) == "free") {
      EXPECT_LT(dist3(c->x0, m), kFit);
      EXPECT_TRUE(parallel(c->normal, fitted_normal(p)));
    } else {
      // Both planes keep their normal. The aligned one moves along it until it holds the centroid,
      // so the offset is 0; the fixed one keeps its height, so the offset stays that of (1, 2, 3).
      EXPECT_LT(dist3(c->normal, n), kTight) << kind;
      EXPECT_NEAR((c->x0 - m) * n, std::string(kind) == "fixed" ? (vec3{1, 2, 3} - m) * n : 0,
                  kFit)
          << kind;
      // Multiplying by normal_ortho leaves the part within the plane. It must vanish, which puts
      // x0 at the foot of the centroid even where the plane cannot reach the centroid itself.
      EXPECT_LT(umath::norm2(c->normal_ortho * (c->x0 - m)), kFit) << kind;
    }
  }
}

// ---- motions ------------------------------------------------------------------------------------

TEST(PlaneConstraints, MotionsWarnOutsideTheFreeSpacesAndApply) {
  // With the normal along z, a turn about x tilts the plane and a turn about z maps it onto
  // itself.
  const mat3 about_x = umath::so3_map_aaa(0.5, vec3{1, 0, 0});
  const mat3 about_z = umath::so3_map_aaa(0.5, vec3{0, 0, 1});
  struct row {
    const char* kind;
    std::function<void(pntc2::pos_constraint_plane_base&)> motion;
    std::string line;
  };
  const std::vector<row> rows = {
      {"free", [&](auto& c) { c.rotate(about_x); }, ""},
      {"free", [](auto& c) { c.translate({1, 2, 3}); }, ""},
      {"aligned", [&](auto& c) { c.rotate(about_z); }, ""},
      {"aligned", [](auto& c) { c.scale(2); }, ""},
      {"aligned", [&](auto& c) { c.rotate(about_x); },
       "pos_constraint_plane_aligned::rotate by {0 0 0}: not allowed\n"},
      {"fixed", [](auto& c) { c.translate({1, 2, 0}); }, ""},
      {"fixed", [](auto& c) { c.translate({0, 0, 2}); },
       "pos_constraint_plane_fixed::translate by {0 0 2}: not allowed\n"},
      {"fixed", [](auto& c) { c.scale(1); }, ""},
  };
  for (const row& r : rows) {
    const auto c = make(r.kind);
    const vec3 x0 = c->x0;
    testing::internal::CaptureStderr();
    r.motion(*c);
    std::string line = testing::internal::GetCapturedStderr();
    // The zeros in that table row are never compared: the expected line is rebuilt from the
    // rotation, so its digits follow the stream's own formatting.
    if (r.line.find("rotate") != std::string::npos) {
      // The axial vector is written as the stream writes it.
      std::ostringstream os;
      os << "pos_constraint_plane_aligned::rotate by " << pntc2::symm::rotation_axis_sine(about_x)
         << ": not allowed\n";
      EXPECT_EQ(line, os.str()) << r.kind;
    } else {
      EXPECT_EQ(line, r.line) << r.kind;
    }
    c->reset();
    EXPECT_EQ(c->x0, x0) << r.kind;
  }
}

TEST(PlaneConstraints, MotionsCarryTheGeometryAndResetRestoresIt) {
  pntc2::pos_constraint_plane_fixed c({0, 0, 2}, {1, 2, 3});
  c.v_orig = {1, 0, 0};
  c.w_orig = {0, 1, 0};
  // v and w are filled from v_orig and w_orig only when the transformation is applied again, so
  // this call must follow the two assignments.
  c.apply_srt();
  c.scale(2);
  // Scaling acts about x0, which stays put. The normal remains a unit vector while v doubles.
  EXPECT_EQ(c.x0, (vec3{1, 2, 3}));
  EXPECT_LT(dist3(c.normal, {0, 0, 1}), kTight);
  EXPECT_LT(dist3(c.v, {2, 0, 0}), kTight);
  const mat3 r = umath::so3_map_aaa(M_PI / 2, vec3{1, 0, 0});
  // The fixed plane allows neither this turn nor the shift along its new normal (0, -1, 0). Both
  // warn, yet both are carried out, so the output is captured and dropped.
  testing::internal::CaptureStderr();
  c.rotate(r);
  EXPECT_LT(dist3(c.x0, {1, 2, 3}), kTight);
  EXPECT_LT(dist3(c.normal, {0, -1, 0}), kTight);
  c.translate({0, 5, 0});
  testing::internal::GetCapturedStderr();
  EXPECT_LT(dist3(c.x0, {1, 7, 3}), kTight);
  c.reset();
  EXPECT_EQ(c.x0, c.x0_orig);
  EXPECT_EQ(c.normal, (vec3{0, 0, 1}));
  EXPECT_EQ(c.v, c.v_orig);
  EXPECT_EQ(c.w, c.w_orig);
}

TEST(PlaneConstraints, PrepareVisualAndTable) {
  pntc2::pos_constraint_plane_fixed c({0, 0, 1}, {});
  pntc2::pos_path p;
  add(p, {2, 0, 0});
  add(p, {-2, 0, 0});
  add(p, {0, 1, 0});
  add(p, {0, -1, 0});
  // Each half-axis is two standard deviations long, v for the smaller spread and w for the larger.
  // Along x the variance is (4 + 4) / 4 = 2.
  c.prepare_visual(p);
  // Variances 2 along x and 0.5 along y: half-axes 2 sqrt(0.5) and 2 sqrt(2).
  EXPECT_NEAR(umath::norm2(c.v), 2 * std::sqrt(0.5), kTight);
  EXPECT_NEAR(umath::norm2(c.w), 2 * std::sqrt(2.0), kTight);
  std::ostringstream os;
  pntc2::pos_constraint_plane_free().out_tab(os);
  const std::string t = os.str();
  EXPECT_NE(t.find("pos_constraint_plane_free"), std::string::npos);
  EXPECT_NE(t.find("false"), std::string::npos);
  EXPECT_NE(t.find("inf"), std::string::npos);
  EXPECT_NE(t.find("transformed"), std::string::npos);
}

// ---- paths without a usable frame -----------------------------------------------------------------

TEST(PlaneConstraints, PathsWithoutAUsableFrame) {
  // One frame has no weight and the other is disabled, which covers both ways a frame can fail to
  // count.
  pntc2::pos_path none;
  add(none, {1, 2, 3}, 0);
  add(none, {4, 5, 6}, 1, false);
  for (const char* kind : {"free", "aligned", "fixed"}) {
    const auto c = make(kind);
    const vec3 x0 = c->x0, n = c->normal;
    EXPECT_EQ(c->dist_anticipated(none), 0) << kind << ": always finite";
    EXPECT_EQ(c->ds_dev_p2c(none, {}), 0) << kind << ": the optimiser sums it";
    EXPECT_EQ(c->dds_dev_p2c(none, {}), 0) << kind;
    EXPECT_EQ(c->dw_dev_p2c(none, {}), vec3()) << kind;
    EXPECT_EQ(c->dx_dev_p2c(none), vec3()) << kind;
    c->align_to_establish(none);
    EXPECT_EQ(c->x0, x0) << kind << ": left as it was";
    EXPECT_EQ(c->normal, n) << kind;
    // opt works on a copy, so the next kind starts from the same path. The exception must come
    // before a position or weight is written.
    pntc2::pos_path q = none;
    EXPECT_THROW(c->opt(q), pntc2::error::no_usable_frame) << kind;
    EXPECT_EQ(q.entries[0].pos_trf, (vec3{1, 2, 3})) << kind << ": nothing changed";
    EXPECT_EQ(q.entries[0].weight, 0) << kind;
  }
}

}  // namespace
