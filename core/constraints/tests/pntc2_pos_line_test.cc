/*
 * Checks the three line constraints for paths of weighted positions: free, parallel to a plane,
 * and lying in a fixed plane. Expected values come from hand-worked numbers, from an eigenvalue
 * solve of the path's own statistics, from long double trigonometry, and from a scan over other
 * lines in the same plane. The optimisation tests follow one reweighting pass at a time: frames
 * far off the line lose weight, but only if enough total weight remains. Alignment moves the line
 * onto the path while opt moves the path onto the line, and the tests keep these two directions
 * apart.
 */
#include "core/constraints/pos/pntc2_pos_line.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/constraints/pos/pntc2_pos_plane.h"
#include "core/constraints/tests/pntc2_pos_fixtures.h"
#include "numerics/umath_eigen.h"
#include "numerics/umath_rot.h"

namespace pntc2_pos_line_test {

using pntc2::mat3;
using pntc2::vec3;
using pntc2test::add;
using pntc2test::uneven_path;

// kTight is for short calculations, kFit for results that pass through an eigenvalue solve or an
// iteration.
constexpr double kTight = 1e-12;
constexpr double kFit = 1e-9;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

double dist3(const vec3& a, const vec3& b) { return umath::norm2(a - b); }

// The cross product of two unit vectors has the sine of their angle as its length, so opposite
// directions count as parallel. That is needed because an eigenvector's sign is arbitrary.
bool parallel(const vec3& a, const vec3& b) {
  return umath::norm2(umath::unit(a) ^ umath::unit(b)) < kFit;
}

// e[2] belongs to the largest eigenvalue, the direction in which the weighted positions spread
// most. This gives the tests a best line that does not depend on the classes under test.
vec3 main_axis(const pntc2::pos_path& p) {
  mat3 s;
  vec3 c;
  double w, l[3];
  vec3 e[3];
  p.get_statistics(s, c, w);
  umath::eigensystem_symm(s, l[0], l[1], l[2], e[0], e[1], e[2], 0);
  return e[2];
}

// The mean is the weighted one from the path's statistics, the same quantity the free line has to
// pass through.
vec3 centroid(const pntc2::pos_path& p) {
  mat3 s;
  vec3 c;
  double w;
  p.get_statistics(s, c, w);
  return c;
}

// The default normal has length 2 on purpose, so that a place that forgets to normalise shows up.
// Strings other than "free" and "aligned" give the fixed line through (1, 2, 3).
std::unique_ptr<pntc2::pos_constraint_line_base> make(const std::string& kind,
                                                      const vec3& n = {0, 0, 2}) {
  if (kind == "free") return std::make_unique<pntc2::pos_constraint_line_free>();
  if (kind == "aligned") return std::make_unique<pntc2::pos_constraint_line_aligned_by_plane>(n);
  return std::make_unique<pntc2::pos_constraint_line_fixed_by_plane>(n, vec3{1, 2, 3});
}

// ---- classes ----------------------------------------------------------------------------------

TEST(LineConstraints, NamesFlagsSpacesAndInitialGeometry) {
  struct row {
    const char* kind;
    const char* name;
    bool rotate_fixing, translate_fixing;
    int p_dim, t_dim;
    pntc2::symm::pa_dependency_enum pa;
    vec3 direction_orig, direction, x0;
  };
  using pntc2::symm::pa_dependency_enum;
  // The normal (0, 0, 2) yields the in-plane direction (-2, 0, 0), which is stored with its
  // length. Only the derived direction is made unit, so the two columns differ for the bound
  // lines.
  const std::vector<row> rows = {
      {"free", "pos_constraint_line_free", false, false, 3, 3, pa_dependency_enum::total,
       {1, 0, 0}, {1, 0, 0}, {}},
      {"aligned", "pos_constraint_line_aligned_by_plane", true, false, 3, 3,
       pa_dependency_enum::plane_para, {-2, 0, 0}, {-1, 0, 0}, {}},
      {"fixed", "pos_constraint_line_fixed_by_plane", true, true, 2, 2,
       pa_dependency_enum::plane_para, {-2, 0, 0}, {-1, 0, 0}, {1, 2, 3}},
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
    ASSERT_EQ(pa.components.size(), 1u) << r.name;
    EXPECT_EQ(pa.components[0].dependency, r.pa) << r.name;
    EXPECT_EQ(c->direction_orig(), r.direction_orig) << r.name;
    EXPECT_EQ(c->u_orig, r.direction_orig) << r.name;
    EXPECT_EQ(c->direction, r.direction) << r.name;
    // The projector is the product of the unit direction with itself; built from the stored
    // direction of length 2 it would be four times too large.
    EXPECT_EQ(c->proj_para, umath::tensq(r.direction)) << r.name;
    EXPECT_EQ(c->x0, r.x0) << r.name;
    EXPECT_EQ(c->ext_u, 1.0) << r.name;
    EXPECT_EQ(c->ext_u_orig, 1.0) << r.name;
    EXPECT_EQ(c->num_iterations, 20) << r.name;
    const std::unique_ptr<pntc2::pos_constraint_base> copy(c->clone());
    EXPECT_STREQ(copy->classname(), r.name);
    EXPECT_EQ(copy->x0, r.x0) << r.name;
  }
  EXPECT_THROW(pntc2::pos_constraint_line_fixed_by_plane(vec3(), vec3()), umath::divnull);
  // The setter has to refuse a null direction just as the constructor above refuses a null normal,
  // since neither can be made unit.
  pntc2::pos_constraint_line_free c;
  EXPECT_THROW(c.direction_orig(vec3()), umath::divnull);
}

// ---- projection, distances, single-step values --------------------------------------------------

TEST(LineConstraints, ProjectionDistancesAndSingleStepForm) {
  pntc2::pos_constraint_line_fixed_by_plane c({0, 0, 2}, {1, 2, 3});  // along x through x0
  // The line runs along x, so the projection keeps x = 5 and takes y and z from x0.
  EXPECT_EQ(c.proj({5, 6, 9}, 0), (vec3{5, 2, 3}));
  EXPECT_EQ(c.proj(c.x0, 0), c.x0);
  EXPECT_EQ(c.proj({-4, 2, 3}, 0), (vec3{-4, 2, 3})) << "a point on the line";
  // For a line that may slide in its plane only the height counts: 2^2 = 4, and the in-plane
  // offset (7, 5, 0) adds nothing.
  EXPECT_DOUBLE_EQ(c.dev_tss(c.x0 + vec3{0, 0, 2}), 4) << "height above the plane";
  EXPECT_DOUBLE_EQ(c.dev_tss(c.x0 + vec3{7, 5, 0}), 0);
  // The deviation (z - 3)^2 is quadratic, so its slope at the origin, 2 * (0 - 3) = -6, and its
  // curvature 2 describe it fully. One step of 6 / 2 = 3 then reaches the plane, which is what the
  // single-step form relies on.
  EXPECT_EQ(c.dx_dev_0_tss(), (vec3{0, 0, -6}));
  EXPECT_EQ(c.ddx_dev_0_tss(), (mat3{0, 0, 0, 0, 0, 0, 0, 0, 2}));
  pntc2::pos_path p;
  add(p, {0, 2, 6}, 0);  // weight 0: counted by the frame distance, not the path's
  add(p, {0, 4, 3}, 1);
  // Frame 0 is 3 above the line, giving 9 whatever its weight. The path's distance sees only frame
  // 1, which is 2 off in y, giving 4.
  EXPECT_DOUBLE_EQ(c.dist(p, 0), 9) << "the frame's weight is not used";
  EXPECT_DOUBLE_EQ(c.dist(p), 4);
  // Index 2 is checked twice: first it lies past the end, then, once a disabled frame has been
  // added there, it exists but has no distance.
  EXPECT_THROW(c.dist(p, 2), std::out_of_range);
  add(p, {0, 0, 0}, 1, false);
  EXPECT_THROW(c.dist(p, 2), pntc2::error::undefined_object);
  // This takes away the last weight of an enabled frame. The path's distance then becomes
  // infinity, so a path without weight can't pass for a good fit.
  p.entries[1].weight = 0;
  EXPECT_EQ(c.dist(p), kInf);
}

// The axis angle of the in-plane fits against atan2 of the C library in long double, whose
// sine and cosine the fits took before: every quadrant of (s11 - s00, 2 s01), the axes, the
// signed zeros as atan2 takes them, and moments near the ends of the double range.
TEST(LineConstraints, MomentAxisAngleIsHalfTheAtan2OfTheMoments) {
  // The fields are the second moments of the positions in two in-plane axes. The expected axis
  // angle is half of atan2(2 s01, s11 - s00); for s00 = 4, s01 = 0, s11 = 1 that is half of pi, so
  // the sine is 1 and the cosine 0. With -0 for s01 the angle is -pi / 2 and the sine -1. Squaring
  // the large and tiny moments would overflow or vanish in a double, so a direct root of squares
  // would fail on them.
  const struct {
    const char* name;
    double s00, s01, s11;
  } cases[] = {
      {"first quadrant", 1, 0.7, 3},
      {"fourth quadrant", 1, -0.7, 3},
      {"second quadrant", 3, 0.7, 1},
      {"third quadrant", 3, -0.7, 1},
      {"equal diagonal", 2, 0.5, 2},
      {"equal diagonal, negative", 2, -0.5, 2},
      {"diagonal, s11 larger", 1, 0, 4},
      {"diagonal, s00 larger", 4, 0, 1},
      {"diagonal, -0 s01", 4, -0.0, 1},
      {"zero", 0, 0, 0},
      {"zero, -0 s01", 0, -0.0, 0},
      {"zero, -0 s11", 0, 0, -0.0},
      {"zero, -0 s01 and s11", 0, -0.0, -0.0},
      {"nearly diagonal", 1, 1e-9, 1 + 1e-12},
      {"large", 1e300, 3e299, 2e300},
      {"tiny", 3e-300, -1e-300, 1e-300},
  };
  for (const auto& c : cases) {
    // 9 can't be a sine or cosine, so an output that is never written is caught.
    double sn = 9, cs = 9;
    pntc2::moment_axis_angle(c.s00, c.s01, c.s11, sn, cs);
    const long double th =
        0.5L * std::atan2(2.0L * c.s01, static_cast<long double>(c.s11) - c.s00);
    // The tolerance is about two steps of double precision at 1, so the function has to be
    // accurate nearly to the last bit.
    EXPECT_NEAR(sn, static_cast<double>(std::sin(th)), 4e-16) << c.name;
    EXPECT_NEAR(cs, static_cast<double>(std::cos(th)), 4e-16) << c.name;
    // A near comparison takes -0 and 0 as equal, so the sign bit is checked on its own.
    EXPECT_EQ(std::signbit(sn), std::signbit(std::sin(th))) << c.name;
    // Half of an atan2 result lies between -pi / 2 and pi / 2, where the cosine is not negative.
    // This fixes which of the two opposite axis directions is returned.
    EXPECT_GE(cs, 0) << c.name;
  }
}

// ---- derivatives --------------------------------------------------------------------------------

TEST(LineConstraints, DerivativesMatchCentralDifferences) {
  // The normal is left at its own length here, so the lines have to normalise it themselves. The
  // spread measure is handed the unit vector, as its value has to match theirs.
  const vec3 n{0.3, 1, 0.2};
  pntc2::pos_constraint_line_aligned_by_plane aligned(n);
  pntc2::pos_constraint_line_fixed_by_plane fixed(n, {0.5, -1, 2});
  pntc2::pos_constraint_line_free free;
  // The fixed line differentiates the distance from its plane, the aligned line the spread
  // along the normal, the free line nothing.
  const pntc2::spread_measure spread{umath::unit(n)};
  const pntc2::pos_constraint_plane_fixed plane_of_fixed(n, fixed.x0);
  struct row {
    const char* name;
    const pntc2::pos_constraint_base* c;
    std::function<double(const pntc2::pos_path&)> f;
  };
  const std::vector<row> rows = {
      {"fixed", &fixed, [&](const pntc2::pos_path& q) { return plane_of_fixed.dist(q); }},
      {"aligned", &aligned, [&](const pntc2::pos_path& q) { return spread.value(q); }},
      {"free", &free, [](const pntc2::pos_path&) { return 0.0; }},
  };
  // Each kind is checked about two pivots, because errors in the pivot terms can cancel at a
  // single one. The flag is false for the aligned line, whose scale derivatives have to be 0.
  for (const row& r : rows)
    for (const vec3& pivot : {vec3{2, -3, 1.5}, vec3{-7, 4, 0.5}})
      pntc2test::expect_path_derivatives(*r.c, r.f, uneven_path(), pivot, r.name,
                                         r.c != &aligned);
}

TEST(LineConstraints, NaNWeightGivesNaNDerivatives) {
  pntc2::pos_constraint_line_fixed_by_plane fixed({0, 1, 0}, {});
  pntc2::pos_constraint_line_aligned_by_plane aligned({0, 1, 0});
  pntc2::pos_path p = uneven_path();
  // A NaN weight must show up in the result. A test for usable weight written as a plain
  // comparison could take NaN for "no weight" and answer 0, hiding the broken input from the
  // optimiser.
  p.entries[0].weight = kNaN;
  EXPECT_TRUE(std::isnan(fixed.ds_dev_p2c(p, {})));
  // The components are chosen for the normal (0, 1, 0): a shift along y changes the distance from
  // the plane, and a turn about x changes the spread along y.
  EXPECT_TRUE(std::isnan(fixed.dx_dev_p2c(p)[1]));
  EXPECT_TRUE(std::isnan(aligned.dw_dev_p2c(p, {})[0]));
}

// ---- steps --------------------------------------------------------------------------------------

TEST(LineConstraints, NewtonSteps) {
  const mat3 h2 = mat3::identity() * 2.0;
  const vec3 g{2, 4, 6};
  const mat3 flat{1, 0, 0, 0, 1, 0, 0, 0, 0};  // zero curvature along z
  const mat3 edge{0, 0, 0, 0, 1, 0, 0, 0, 1};  // zero curvature along x
  pntc2::pos_constraint_line_free free;        // along x
  pntc2::pos_constraint_line_aligned_by_plane aligned({0, 0, 1});
  pntc2::pos_constraint_line_fixed_by_plane fixed({0, 0, 1}, {1, 1, 1});
  using step_fn = std::function<bool(const mat3&, const vec3&, vec3&)>;
  struct row {
    const char* name;
    step_fn step;
    mat3 h;
    bool ok;
    vec3 d;
  };
  const vec3 keep{9, 9, 9};
  // Each kind solves only in its own subspace. The free line's rotation has curvatures 3, 2 and 1
  // and gives (-2/3, -4/2, 0): the component of the smallest curvature is dropped, not the one
  // about the line's x axis. The line in the plane z = 1 loses its z step. A row is refused when
  // the curvature is zero inside the subspace in use, even if it is positive elsewhere, as with
  // edge for the fixed line.
  const std::vector<row> rows = {
      {"along the line", [&](auto& h, auto& g, auto& d) { return free.iter_newton({}, h, g, d, 0); },
       h2, true, {-1, 0, 0}},
      {"along the line, flat", [&](auto& h, auto& g, auto& d) { return free.iter_newton({}, h, g, d, 0); },
       edge, false, keep},
      {"free w: rank 2", [&](auto& h, auto& g, auto& d) { return free.iter_newton_w_mannigfaltigkeit(h, g, d); },
       {3, 0, 0, 0, 2, 0, 0, 0, 1}, true, {-2.0 / 3, -2, 0}},
      {"free x: rank 3", [&](auto& h, auto& g, auto& d) { return free.iter_newton_x_mannigfaltigkeit(h, g, d); },
       h2, true, {-1, -2, -3}},
      {"free x: not definite", [&](auto& h, auto& g, auto& d) { return free.iter_newton_x_mannigfaltigkeit(h, g, d); },
       flat, false, keep},
      {"aligned w: about the normal", [&](auto& h, auto& g, auto& d) { return aligned.iter_newton_w_mannigfaltigkeit(h, g, d); },
       h2, true, {0, 0, -3}},
      {"aligned w: singular", [&](auto& h, auto& g, auto& d) { return aligned.iter_newton_w_mannigfaltigkeit(h, g, d); },
       flat, false, keep},
      {"fixed w: singular", [&](auto& h, auto& g, auto& d) { return fixed.iter_newton_w_mannigfaltigkeit(h, g, d); },
       flat, false, keep},
      {"fixed x: in the plane", [&](auto& h, auto& g, auto& d) { return fixed.iter_newton_x_mannigfaltigkeit(h, g, d); },
       h2, true, {-1, -2, 0}},
      {"fixed x: singular in the plane", [&](auto& h, auto& g, auto& d) { return fixed.iter_newton_x_mannigfaltigkeit(h, g, d); },
       edge, false, keep},
  };
  for (const row& r : rows) {
    vec3 d = keep;
    // The step starts from the marker value, so for refused rows the next check shows that the
    // output was not touched.
    EXPECT_EQ(r.step(r.h, g, d), r.ok) << r.name;
    EXPECT_LT(dist3(d, r.d), kTight) << r.name << " " << d;
  }
  struct scale_row {
    double h, g;
    bool ok;
    double step;
  };
  // No slope and no curvature is a success with step 0; curvature -1 is refused and leaves 7;
  // otherwise the step is -g / h = -0.5.
  for (const scale_row& r : std::vector<scale_row>{{0, 0, true, 0}, {-1, 1, false, 7}, {2, 1, true, -0.5}}) {
    double s = 7;
    EXPECT_EQ(fixed.iter_newton_l_mannigfaltigkeit(r.h, r.g, s), r.ok) << r.h;
    EXPECT_EQ(s, r.step) << r.h;
  }
}

// ---- fits ---------------------------------------------------------------------------------------

// 24 frames about the origin: 18 along the x axis and three pairs off it at the distances
// whose squares are 3, 4 and 5 (or 2, 4 and 6), so the mean squared distance is 1 and the
// pairs lie at those ratios of it.
pntc2::pos_path outlier_path(int disabled, std::vector<double> ratios = {2, 4, 6}) {
  // The order of adding matters: entries 0 to 17 are on the axis, 18 to 23 are the pairs, and
  // disabled frames follow. The tests below index the pairs by position. Each frame has its mirror
  // image, so the centroid stays at the origin and the best line stays on x.
  pntc2::pos_path p;
  for (double x : {10.0, 20.0, 5.0, 7.0, 13.0, 3.0, 17.0, 8.0, 11.0}) {
    add(p, {x, 0, 0});
    add(p, {-x, 0, 0});
  }
  // Both sets of ratios sum to 12, so the pairs contribute 2 * 12 = 24 over 24 frames of weight 1
  // and the mean is 1. Other ratios need the same sum for their values to remain ratios to the
  // mean.
  for (double d : ratios) {
    add(p, {0, std::sqrt(d), 0});
    add(p, {0, -std::sqrt(d), 0});
  }
  for (int i = 0; i < disabled; ++i) add(p, {}, 1, false);
  return p;
}

TEST(LineConstraints, OptWeighsFramesByTheirRatioToTheMeanSquaredDistance) {
  struct row {
    const char* name;
    int disabled;  // never-enabled frames count in N with weight 0
    std::vector<double> ratios, pair_weights;
  };
  // Ratios up to 3 keep weight 1, 4 gives exp(-1), and 5 and above give 0. In the first row the
  // weights sum to F = 18 + 2 * (1 + 0.368) = 20.7, above 0.75 * 24 = 18, so the pass is accepted.
  // Eight disabled frames raise N to 32 and the bound to 24, so the same F is rejected and all
  // weights stay at 1.
  const std::vector<row> rows = {
      {"pass accepted", 0, {2, 4, 6}, {1, std::exp(-1.0), 0}},
      {"at the ratios 3, 4 and 5", 0, {3, 4, 5}, {1, std::exp(-1.0), 0}},
      {"F not above 0.75 N keeps the weights", 8, {2, 4, 6}, {1, 1, 1}},
  };
  for (const row& r : rows) {
    pntc2::pos_constraint_line_free c;
    // A single pass is needed: a second would measure the ratios against the mean of the new
    // weights, and the expected values would no longer hold.
    c.num_iterations = 1;
    pntc2::pos_path p = outlier_path(r.disabled, r.ratios);
    const int count = p.change_count;
    ASSERT_TRUE(c.opt(p)) << r.name;
    for (int k = 0; k < 3; ++k) {
      EXPECT_NEAR(p.entries[18 + 2 * k].weight, r.pair_weights[k], kFit) << r.name << " " << k;
      EXPECT_NEAR(p.entries[19 + 2 * k].weight, r.pair_weights[k], kFit) << r.name << " " << k;
    }
    const bool accepted = r.disabled == 0;
    // An accepted pass raises the change counter once for every entry, the unchanged ones
    // included; a rejected pass must not touch it, so that nothing is taken for modified.
    EXPECT_EQ(p.change_count - count, accepted ? int(p.entries.size()) : 0) << r.name;
  }
}

// Three frames of weight 0.5 on the line keep the profile sum F at 3: with one frame that was
// never enabled F = 0.75 N exactly and the weights stay; with two frames more they become 1.
TEST(LineConstraints, OptKeepsTheWeightsAtFExactlyThreeQuartersOfN) {
  struct row {
    const char* name;
    int enabled;
    double weight;
  };
  // The bound is strict: N = 4 gives 3 > 3, which fails. With five frames on the line N = 6 and F
  // = 5 > 4.5, so the pass goes through.
  for (const row& r : std::vector<row>{{"F = 0.75 N", 3, 0.5}, {"F above 0.75 N", 5, 1}}) {
    pntc2::pos_path p;
    // The zigzag of 0.1 keeps the mean squared distance above zero, so the ratios are defined, and
    // it is small enough for every frame to have profile 1.
    for (int i = 0; i < r.enabled; ++i) add(p, {double(i), 0.1 * (i % 2), 0}, 0.5);
    add(p, {}, 0.5, false);
    pntc2::pos_constraint_line_free c;
    c.num_iterations = 1;
    ASSERT_TRUE(c.opt(p)) << r.name;
    // The accepted weight is the profile value itself, 1, and not its product with the old 0.5.
    for (int i = 0; i < r.enabled; ++i) EXPECT_EQ(p.entries[i].weight, r.weight) << r.name << i;
  }
}

TEST(LineConstraints, OptMovesThePathOntoTheLine) {
  for (const char* kind : {"free", "aligned", "fixed"})
    for (int iterations : {0, 20}) {
      const auto c = make(kind, {1, 1, 0});
      c->num_iterations = iterations;
      pntc2::pos_path p = uneven_path();
      // These are the weights of the uneven path in order, ending with the disabled frame, which
      // must also keep its weight.
      const std::vector<double> before = {1, 0.5, 2, 1.5, 0, 1};
      ASSERT_TRUE(c->opt(p)) << kind << iterations;
      // Statistics of the moved path are used, so this holds for whatever weights the iterations
      // ended with: the line stays and the path comes to it.
      EXPECT_LT(dist3(centroid(p), c->x0), kFit) << kind << iterations;
      EXPECT_TRUE(parallel(main_axis(p), c->direction)) << kind << iterations;
      // The stored mean squared distance has to belong to the final positions and weights, not to
      // those before the last pass.
      EXPECT_NEAR(c->dist_avg_wgh_sq, c->dist(p), kTight) << kind << iterations;
      if (iterations != 0) continue;
      for (std::size_t i = 0; i < before.size(); ++i)
        EXPECT_EQ(p.entries[i].weight, before[i]) << "no reweighting " << i;
    }
}

TEST(LineConstraints, AlignToEstablishPutsTheLineOnThePath) {
  const pntc2::pos_path p = uneven_path();
  const vec3 m = centroid(p);
  for (const char* kind : {"free", "aligned", "fixed"}) {
    // A normal of length 5: the plane-bound lines still turn by a proper rotation.
    const auto c = make(kind, {3, 0, 4});
    const vec3 x0 = c->x0;
    // Taken before the alignment, since the call after it would see a line that already fits.
    const double anticipated = c->dist_anticipated(p);
    testing::internal::CaptureStderr();
    c->align_to_establish(p);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << kind;
    const std::string k = kind;
    // The fixed line keeps x0 and takes the path's main axis: the path may still slide within
    // the plane. Its anticipated distance is that of the best line through x0.
    if (k != "fixed") {
      EXPECT_NEAR(c->dist(p), anticipated, kFit) << kind;
    }
    // Determinant 1 means a rotation without scaling or reflection. A turn built from the normal
    // of length 5 without normalising it would break this.
    EXPECT_NEAR(umath::det(c->trf.m), 1, kFit) << kind;
    if (k == "free") {
      EXPECT_LT(dist3(c->x0, m), kFit);
      EXPECT_TRUE(parallel(c->direction, main_axis(p)));
      // The free line is bound to no plane, so the checks against the normal (3, 0, 4) do not
      // apply to it.
      continue;
    }
    EXPECT_NEAR(c->direction * vec3({3, 0, 4}), 0, kFit) << kind << ": stays in the plane";
    EXPECT_LT(dist3(c->x0, k == "fixed" ? x0 : m), kFit) << kind;
    // No line in the plane fits better: the anticipated distance is the minimum over angles.
    const vec3 e1 = umath::unit(vec3{0, 1, 0}), e2 = umath::unit(vec3{4, 0, -3});
    for (double a = 0; a < M_PI; a += 0.1) {
      pntc2::pos_constraint_line_fixed_by_plane probe({3, 0, 4}, c->x0);
      probe.direction_orig(e1 * std::cos(a) + e2 * std::sin(a));
      // kFit is added on the probe's side because a probe that nearly meets the best angle may
      // fall below the minimum by rounding alone.
      EXPECT_GE(probe.dist(p) + kFit, anticipated) << kind << " " << a;
    }
  }
  // A path on a straight line: the free line lies on it exactly.
  pntc2::pos_path line;
  for (double t : {-2.0, 0.5, 1.0, 4.0}) add(line, vec3{1, 2, 3} + vec3{1, -1, 2} * t);
  pntc2::pos_constraint_line_free free;
  EXPECT_NEAR(free.dist_anticipated(line), 0, kFit);
  free.align_to_establish(line);
  EXPECT_NEAR(free.dist(line), 0, kFit);
}

// ---- motions ------------------------------------------------------------------------------------

TEST(LineConstraints, MotionsWarnOutsideTheFreeSpacesAndApply) {
  const mat3 about_x = umath::so3_map_aaa(0.5, vec3{1, 0, 0});
  const mat3 about_z = umath::so3_map_aaa(0.5, vec3{0, 0, 1});
  const mat3 half_turn = umath::so3_map_aaa(M_PI, vec3{1, 0, 0});
  std::ostringstream refused;
  refused << "pos_constraint_line_fixed_by_plane::rotate by "
          << pntc2::symm::rotation_axis_sine(about_x) << ": not allowed\n";
  struct row {
    const char* kind;
    std::function<void(pntc2::pos_constraint_line_base&)> motion;
    std::string line;
  };
  // The normal is z for these lines. Turns about z keep the plane, and the half turn about x only
  // flips its normal, so all of them are silent. The turn by 0.5 about x and the shift along z
  // leave the plane and are reported.
  const std::vector<row> rows = {
      {"free", [&](auto& c) { c.rotate(about_x); }, ""},
      {"free", [](auto& c) { c.translate({1, 2, 3}); }, ""},
      {"aligned", [&](auto& c) { c.rotate(about_z); }, ""},
      {"aligned", [](auto& c) { c.translate({1, 2, 3}); }, ""},
      {"fixed", [&](auto& c) { c.rotate(about_z); }, ""},
      {"fixed", [&](auto& c) { c.rotate(half_turn); }, ""},
      {"fixed", [&](auto& c) { c.rotate(about_x); }, refused.str()},
      {"fixed", [](auto& c) { c.translate({1, 2, 0}); }, ""},
      {"fixed", [](auto& c) { c.translate({0, 0, 2}); },
       "pos_constraint_line_fixed_by_plane::translate by {0 0 2}: not allowed\n"},
      {"fixed", [](auto& c) { c.scale(1); }, ""},
  };
  for (const row& r : rows) {
    const auto c = make(r.kind);
    // The starting values are copied before the motion, so the checks after reset also cover the
    // motions that were reported and still applied.
    const vec3 x0 = c->x0, d = c->direction;
    testing::internal::CaptureStderr();
    r.motion(*c);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), r.line) << r.kind;
    c->reset();
    EXPECT_EQ(c->x0, x0) << r.kind;
    EXPECT_EQ(c->direction, d) << r.kind;
  }
}

TEST(LineConstraints, MotionsCarryTheGeometryAndResetRestoresIt) {
  pntc2::pos_constraint_line_free c;
  c.x0_orig = c.x0 = {1, 2, 3};
  c.ext_u_orig = 3;
  // The fields were written directly, so the current values have to be derived again from the
  // original ones; without this call ext_u would still be based on the old extent when the line is
  // scaled.
  c.apply_srt();
  c.scale(2);
  // Scaling has x0 as its fixed point and leaves the direction unit; only the extent grows, from 3
  // to 6.
  EXPECT_EQ(c.x0, (vec3{1, 2, 3}));
  EXPECT_EQ(c.direction, (vec3{1, 0, 0}));
  EXPECT_DOUBLE_EQ(c.ext_u, 6);
  // A quarter turn about z takes x to y. x0 must stay, which shows that the rotation is about x0
  // and not about the origin.
  const mat3 r = umath::so3_map_aaa(M_PI / 2, vec3{0, 0, 1});
  c.rotate(r);
  EXPECT_LT(dist3(c.x0, {1, 2, 3}), kTight);
  EXPECT_LT(dist3(c.direction, {0, 1, 0}), kTight);
  EXPECT_LT(dist3(c.u, {0, 1, 0}), kTight);
  c.translate({0, 5, 0});
  EXPECT_LT(dist3(c.x0, {1, 7, 3}), kTight);
  // After three motions in a row, reset has to return to the original fields in one call, whatever
  // was accumulated.
  c.reset();
  EXPECT_EQ(c.x0, c.x0_orig);
  EXPECT_EQ(c.direction, (vec3{1, 0, 0}));
  EXPECT_EQ(c.u, c.u_orig);
  EXPECT_EQ(c.ext_u, c.ext_u_orig);
}

TEST(LineConstraints, PrepareVisualAndTable) {
  pntc2::pos_constraint_line_aligned_by_plane c({0, 1, 0});
  pntc2::pos_path p;
  add(p, {2, 0, 0});
  add(p, {-2, 0, 0});
  add(p, {0, 0, 1});
  add(p, {0, 0, -1});
  c.prepare_visual(p);
  // The squares along x sum to 4 + 4 over four frames, so the variance is 2 and the half length is
  // twice its root, about 2.83. The z pair adds nothing, because the line runs along x.
  EXPECT_NEAR(c.ext_u_orig, 2 * std::sqrt(2.0), kTight) << "variance 2 along x";
  EXPECT_NEAR(c.ext_u, 2 * std::sqrt(2.0), kTight);
  std::ostringstream os;
  c.out_tab(os);
  const std::string t = os.str();
  // "{-1 0 0}" is the direction derived from the normal "{0 1 0}", so the search also shows that
  // both vectors are printed. Only the presence of the words is checked, not their order.
  for (const char* key : {"pos_constraint_line_aligned_by_plane", "normal", "{0 1 0}", "{-1 0 0}",
                          "direction", "ext_u", "transformed", "inf", "false"})
    EXPECT_NE(t.find(key), std::string::npos) << key << "\n" << t;
}

// ---- paths without a usable frame ---------------------------------------------------------------

TEST(LineConstraints, PathsWithoutAUsableFrame) {
  // One frame is enabled without weight and the other has weight but is disabled, so each way of
  // being unusable occurs once.
  pntc2::pos_path none;
  add(none, {1, 2, 3}, 0);
  add(none, {4, 5, 6}, 1, false);
  for (const char* kind : {"free", "aligned", "fixed"}) {
    const auto c = make(kind);
    const vec3 x0 = c->x0, d = c->direction;
    // The anticipated distance is 0 here although the distance itself would be infinite without
    // weight, because a sum over several constraints has to stay finite.
    EXPECT_EQ(c->dist_anticipated(none), 0) << kind << ": always finite";
    EXPECT_EQ(c->ds_dev_p2c(none, {}), 0) << kind << ": the optimiser sums it";
    EXPECT_EQ(c->dds_dev_p2c(none, {}), 0) << kind;
    EXPECT_EQ(c->dw_dev_p2c(none, {}), vec3()) << kind;
    EXPECT_EQ(c->ddw_dev_p2c(none, {}), mat3()) << kind;
    EXPECT_EQ(c->dx_dev_p2c(none), vec3()) << kind;
    c->align_to_establish(none);
    c->prepare_visual(none);
    EXPECT_EQ(c->x0, x0) << kind << ": left as it was";
    EXPECT_EQ(c->direction, d) << kind;
    EXPECT_EQ(c->ext_u, 1.0) << kind;
    // opt alone reports such a path by an exception. It works on a copy, and the last checks show
    // that the copy was not altered before the throw.
    pntc2::pos_path q = none;
    EXPECT_THROW(c->opt(q), pntc2::error::no_usable_frame) << kind;
    EXPECT_EQ(q.entries[0].pos_trf, (vec3{1, 2, 3})) << kind << ": nothing changed";
    EXPECT_EQ(q.entries[0].weight, 0) << kind;
  }
}

}  // namespace
