/*
 * Checks the three circle constraints for paths of weighted positions: free, aligned to a normal,
 * and held in a plane. Geometry is compared with hand-worked numbers, path derivatives with
 * central differences of a separate plane or spread measure, and the distance anticipated before
 * an alignment with the distance measured after it. A small factory builds the circle for a kind
 * string, so one table of rows can run the same checks on each kind. Cases that expect silence or
 * a warning capture stderr around the motion, and the last two tests separate paths without a
 * usable frame, which are ignored, from degenerate fits, which throw.
 */
#include "core/constraints/pos/pntc2_pos_circle.h"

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
#include "numerics/umath_error.h"
#include "numerics/umath_rot.h"

namespace pntc2_pos_circle_test {

using pntc2::mat3;
using pntc2::vec3;
using pntc2test::add;
using pntc2test::uneven_path;

// kTight is for values that follow from a few arithmetic steps; kFit leaves room for the rounding
// that gathers in eigenvalue solves, fits and alignments.
constexpr double kTight = 1e-12;
constexpr double kFit = 1e-9;

double dist3(const vec3& a, const vec3& b) { return umath::norm2(a - b); }

// Every string other than "free" and "aligned" yields the fixed circle, so a misspelt kind is not
// reported. The free circle drops n, and the plane of the fixed one passes through (1, 2, 3).
std::unique_ptr<pntc2::pos_constraint_circle_base> make(const std::string& kind,
                                                        const vec3& n = {0, 1, 0}) {
  if (kind == "free") return std::make_unique<pntc2::pos_constraint_circle_free>();
  if (kind == "aligned") return std::make_unique<pntc2::pos_constraint_circle_aligned>(n);
  return std::make_unique<pntc2::pos_constraint_circle_fixed_by_plane>(n, vec3{1, 2, 3});
}

// Positions on the circle of radius r about c in the plane normal to y, lifted by h.
pntc2::pos_path ring(const vec3& c, double r, double h = 0, int n = 8) {
  // The weights grow from 1 in steps of 0.1, so the weighted mean of the positions is not c. A
  // circle fit that merely took the centroid as its centre would miss the expected values. The
  // start angle 0.3 keeps positions off the coordinate axes.
  pntc2::pos_path p;
  for (int i = 0; i < n; ++i) {
    const double a = 0.3 + 2 * M_PI * i / n;
    add(p, c + vec3{r * std::cos(a), h, r * std::sin(a)}, 1 + 0.1 * i);
  }
  return p;
}

// ---- classes ----------------------------------------------------------------------------------

TEST(CircleConstraints, NamesFlagsSpacesAndInitialGeometry) {
  struct row {
    const char* kind;
    const char* name;
    bool rotate_fixing, translate_fixing;
    int p_dim, t_dim;
    pntc2::symm::pa_dependency_enum pa;
    vec3 normal, x0;
  };
  using pntc2::symm::pa_dependency_enum;
  // The rows are built with the normal (0, 0, 5). The bound kinds must therefore show (0, 0, 1),
  // while the free circle, which is given no normal, keeps (0, 1, 0).
  const std::vector<row> rows = {
      {"free", "pos_constraint_circle_free", false, false, 3, 3, pa_dependency_enum::total,
       {0, 1, 0}, {}},
      {"aligned", "pos_constraint_circle_aligned", true, false, 3, 3,
       pa_dependency_enum::plane_para, {0, 0, 1}, {}},
      {"fixed", "pos_constraint_circle_fixed_by_plane", true, true, 2, 2,
       pa_dependency_enum::plane_para, {0, 0, 1}, {1, 2, 3}},
  };
  for (const row& r : rows) {
    const auto c = make(r.kind, {0, 0, 5});
    EXPECT_STREQ(c->classname(), r.name);
    EXPECT_FALSE(c->is_scale_fixing()) << r.name;
    EXPECT_FALSE(c->is_scale_decoupled()) << r.name;
    EXPECT_EQ(c->is_rotate_fixing(), r.rotate_fixing) << r.name;
    EXPECT_EQ(c->is_translate_fixing(), r.translate_fixing) << r.name;
    EXPECT_FALSE(c->is_translate_single_step()) << r.name;
    EXPECT_EQ(c->get_p_space().dim, r.p_dim) << r.name;
    EXPECT_EQ(c->get_p_space().dependency, pntc2::symm::p_dependency_enum::radial) << r.name;
    EXPECT_EQ(c->get_t_space().dim, r.t_dim) << r.name;
    // The assertion on the size has to come first and be fatal, since the next check indexes
    // component 0.
    const pntc2::symm::pa_space pa = c->get_pa_space();
    ASSERT_EQ(pa.components.size(), 1u) << r.name;
    EXPECT_EQ(pa.components[0].dependency, r.pa) << r.name;
    EXPECT_EQ(c->normal_orig(), r.normal) << r.name << ": stored unit";
    EXPECT_EQ(c->normal, r.normal) << r.name;
    EXPECT_EQ(c->x0, r.x0) << r.name;
    EXPECT_EQ(c->radius, 1) << r.name;
    EXPECT_EQ(c->num_iterations, 20) << r.name;
    EXPECT_EQ(c->ext_phi_a, 0) << r.name;
    EXPECT_EQ(c->ext_phi_b, 0) << r.name;
    EXPECT_EQ(c->dev_tss({4, 5, 6}), 0) << r.name;
    EXPECT_EQ(c->dx_dev_0_tss(), vec3()) << r.name;
    // The caller owns what clone returns. Comparing the printed tables covers every value the
    // table shows without naming the fields one by one.
    const std::unique_ptr<pntc2::pos_constraint_base> copy(c->clone());
    std::ostringstream a, b;
    c->out_tab(a);
    copy->out_tab(b);
    EXPECT_EQ(a.str(), b.str()) << r.name;
  }
  // Braces are needed here: written with parentheses, the statement would parse as the declaration
  // of a function called vec3, and no constructor would run.
  EXPECT_THROW(pntc2::pos_constraint_circle_aligned{vec3()}, umath::divnull);
}

// ---- projection, distances, fits ----------------------------------------------------------------

TEST(CircleConstraints, FreshCircleProjectionAndDistances) {
  pntc2::pos_constraint_circle_free c;
  EXPECT_EQ(c.normal_tensq, (mat3{0, 0, 0, 0, 1, 0, 0, 0, 0}));
  EXPECT_EQ(c.normal_ortho, (mat3{1, 0, 0, 0, 0, 0, 0, 0, 1}));
  // The height 5 along the normal is dropped and the rest, (2, 0, 0), is brought to radius 1. A
  // position on the axis leaves nothing in the plane to normalise, hence the exception on the next
  // line.
  EXPECT_LT(dist3(c.proj({2, 5, 0}, 0), {1, 0, 0}), kTight);
  EXPECT_THROW(c.proj({0, 3, 0}, 0), umath::divnull) << "on the axis";
  pntc2::pos_path p;
  add(p, {0, 0, 1}, 0);    // on the circle, weight 0: counted by the frame distance only
  add(p, {3, 0, 0}, 1);    // 2 outside
  add(p, {0, 2, 0}, 1);    // on the axis at height 2: r^2 + h^2 from every circle point
  add(p, {9, 9, 9}, 1, false);
  // Frame 1 is 3 - 1 = 2 outside, so 2^2 = 4. Frame 2 has 1^2 + 2^2 = 5, so its distance exists
  // although its projection would throw. The path gives the weighted mean (4 + 5) / 2 = 4.5,
  // without the weight 0 and disabled frames.
  EXPECT_DOUBLE_EQ(c.dist(p, 1), 4);
  EXPECT_DOUBLE_EQ(c.dist(p, 2), 5);
  EXPECT_DOUBLE_EQ(c.dist(p), 4.5);
  EXPECT_NEAR(c.dist(p, 0), 0, kTight);
  // Index 3 exists but is disabled, index 4 is past the end; the two mistakes are told apart by
  // the exception type.
  EXPECT_THROW(c.dist(p, 3), pntc2::error::undefined_object);
  EXPECT_THROW(c.dist(p, 4), std::out_of_range);
  EXPECT_TRUE(std::isnan(c.dist(pntc2::pos_path()))) << "no weight: 0 / 0";
  // The setter keeps a unit normal and leaves the radius to the next apply_srt.
  c.scale(2);
  // The radius was doubled by the scaling just before. It must still read 2 after the normal
  // changes, which shows that the setter does not recompute it.
  c.normal_orig(vec3{0, 0, 5});
  EXPECT_EQ(c.normal_orig(), (vec3{0, 0, 1}));
  EXPECT_DOUBLE_EQ(c.radius, 2);
  EXPECT_THROW(c.normal_orig(vec3()), umath::divnull);
}

TEST(CircleConstraints, FitsOfPlaneAndCircle) {
  pntc2::pos_constraint_circle_free c;
  pntc2::pos_path p;
  for (const vec3& x : {vec3{1, 0, 0}, vec3{0, 0, 1}, vec3{-1, 0, 0}, vec3{0, 0, -1}}) add(p, x);
  struct row {
    vec3 ref, centre;
  };
  // The centre comes from the path within the plane, but its height along the normal comes from
  // ref: (3, 2, 7) contributes only y = 2, giving (0, 2, 0). The radius is measured within the
  // plane too and stays 1 however far ref lies from the path.
  for (const row& r : std::vector<row>{{{0, 5, 0}, {0, 5, 0}}, {{3, 2, 7}, {0, 2, 0}}}) {
    vec3 centre;
    double radius;
    c.fit_circle(p, r.ref, {0, 1, 0}, centre, radius);
    EXPECT_LT(dist3(centre, r.centre), kTight) << r.ref;
    EXPECT_NEAR(radius, 1, kTight) << r.ref;
  }
  pntc2::pos_path one;
  add(one, {1, 2, 3});
  vec3 centre;
  double radius;
  // One position leaves the circle's equations without a unique solution, and the fit reports this
  // as a division by zero instead of returning some radius.
  EXPECT_THROW(c.fit_circle(one, {}, {0, 1, 0}, centre, radius), umath::divnull);
  pntc2::pos_path flat;
  for (const vec3& x : {vec3{1, 3, 0}, vec3{-4, 3, 2}, vec3{0, 3, -5}, vec3{2, 3, 2}}) add(flat, x);
  vec3 m, n;
  c.fit_plane(flat, m, n);
  // A plane has two unit normals and the eigenvector may be either, so only the size of its y
  // component is compared. The centre is the plain mean here: x = (1 - 4 + 0 + 2) / 4 = -0.25, and
  // z likewise.
  EXPECT_NEAR(std::fabs(n[1]), 1, kTight);
  EXPECT_LT(dist3(m, {-0.25, 3, -0.25}), kTight);
  EXPECT_LT(dist3(c.weighted_centre(flat), m), kTight);
}

// ---- derivatives --------------------------------------------------------------------------------

TEST(CircleConstraints, DerivativesMatchCentralDifferences) {
  // The normal is made unit once, because the circles, the plane and the spread measure all have
  // to use the same one for their values to agree.
  const vec3 n = umath::unit(vec3{0.3, 1, 0.2});
  pntc2::pos_constraint_circle_aligned aligned(n);
  pntc2::pos_constraint_circle_fixed_by_plane fixed(n, {0.5, -1, 2});
  pntc2::pos_constraint_circle_free free;
  // The circle in a fixed plane differentiates the distance from its plane, the aligned
  // circle the spread along its normal, the free circle nothing.
  const pntc2::pos_constraint_plane_fixed plane(n, fixed.x0);
  const pntc2::spread_measure spread{n};
  struct row {
    const char* name;
    const pntc2::pos_constraint_base* c;
    std::function<double(const pntc2::pos_path&)> f;
  };
  const std::vector<row> rows = {
      {"fixed", &fixed, [&](const pntc2::pos_path& q) { return plane.dist(q); }},
      {"aligned", &aligned, [&](const pntc2::pos_path& q) { return spread.value(q); }},
      {"free", &free, [](const pntc2::pos_path&) { return 0.0; }},
  };
  // Scale and rotation derivatives depend on the pivot, so two are tried to catch a formula that
  // holds for one point only. The last argument is false for the aligned circle, which must answer
  // 0 to the scale derivatives.
  for (const row& r : rows)
    for (const vec3& pivot : {vec3{2, -3, 1.5}, vec3{-7, 4, 0.5}})
      pntc2test::expect_path_derivatives(*r.c, r.f, uneven_path(), pivot, r.name,
                                         r.c != &aligned);
}

TEST(CircleConstraints, LiftedCircleInAFixedPlane) {
  pntc2::pos_constraint_circle_fixed_by_plane c({0, 1, 0}, {0, 150, 0});
  for (double h : {0.0, 0.5, -2.0}) {
    // The lifted ring still projects onto an exact circle in the plane, so only the lift is left
    // as an error. For h = -2 the gradient is (0, -4, 0) and the distance 4. The unequal weights
    // cancel because both are weighted means.
    const pntc2::pos_path p = ring({3, 150, -1}, 4, h);
    EXPECT_LT(dist3(c.dx_dev_p2c(p), vec3{0, 2 * h, 0}), kFit) << h;
    EXPECT_NEAR(c.dist_anticipated(p), h * h, kFit) << h << ": the lift counts in full";
  }
}

// ---- steps --------------------------------------------------------------------------------------

TEST(CircleConstraints, NewtonSteps) {
  const vec3 g{1, 2, 3};
  const mat3 id = mat3::identity();
  pntc2::pos_constraint_circle_fixed_by_plane fixed({0, 1, 0}, {});
  pntc2::pos_constraint_circle_aligned aligned({0, 1, 0});
  pntc2::pos_constraint_circle_free free;
  using step_fn = std::function<bool(const mat3&, vec3&)>;
  // A marker value for the output vector: a refused step must return false and leave it as it was.
  const vec3 keep{9, 9, 9};
  struct row {
    const char* name;
    step_fn step;
    mat3 h;
    bool ok;
    vec3 d;
  };
  // With H the identity the full step is -g = (-1, -2, -3), and each kind keeps the part it is
  // free to take: the plane of the fixed circle drops y, a turn about the normal keeps y alone. On
  // the circle the tangent t = (0, 0, -1) gives t * g = -3 and t * H * t = 1, so the step is 3 t =
  // (0, 0, -3). On the axis there is no tangent, and the step is refused.
  const std::vector<row> rows = {
      {"fixed x: in the plane", [&](auto& h, auto& d) { return fixed.iter_newton_x_mannigfaltigkeit(h, g, d); },
       id, true, {-1, 0, -3}},
      {"fixed x: H = 0", [&](auto& h, auto& d) { return fixed.iter_newton_x_mannigfaltigkeit(h, g, d); },
       mat3(), false, keep},
      {"fixed w: about the normal", [&](auto& h, auto& d) { return fixed.iter_newton_w_mannigfaltigkeit(h, g, d); },
       id, true, {0, -2, 0}},
      {"aligned w: H = 0", [&](auto& h, auto& d) { return aligned.iter_newton_w_mannigfaltigkeit(h, g, d); },
       mat3(), false, keep},
      {"aligned x: rank 3", [&](auto& h, auto& d) { return aligned.iter_newton_x_mannigfaltigkeit(h, g, d); },
       id, true, {-1, -2, -3}},
      {"free w: rank 3", [&](auto& h, auto& d) { return free.iter_newton_w_mannigfaltigkeit(h, g, d); },
       id, true, {-1, -2, -3}},
      // Along the tangent (0, 0, -1) at (1, 0, 0) of the fresh unit circle.
      {"along the circle", [&](auto& h, auto& d) { return free.iter_newton({1, 0, 0}, h, g, d, 0); },
       id, true, {0, 0, -3}},
      {"along the circle, on the axis", [&](auto& h, auto& d) { return free.iter_newton({0, 4, 0}, h, g, d, 0); },
       id, false, keep},
  };
  for (const row& r : rows) {
    vec3 d = keep;
    EXPECT_EQ(r.step(r.h, d), r.ok) << r.name;
    EXPECT_LT(dist3(d, r.d), kTight) << r.name << " " << d;
  }
  struct scale_row {
    double h, g;
    bool ok;
    double step;
  };
  // Zero slope with zero curvature counts as solved with step 0. Negative curvature would lead to
  // a maximum and is refused, leaving 7 in place. Otherwise the step is -g / h = -1 / 2.
  for (const char* kind : {"free", "aligned", "fixed"})
    for (const scale_row& r :
         std::vector<scale_row>{{0, 0, true, 0}, {-1, 1, false, 7}, {2, 1, true, -0.5}}) {
      double s = 7;
      EXPECT_EQ(make(kind)->iter_newton_l_mannigfaltigkeit(r.h, r.g, s), r.ok) << kind << r.h;
      EXPECT_EQ(s, r.step) << kind << r.h;
    }
}

// ---- alignment ----------------------------------------------------------------------------------

TEST(CircleConstraints, AlignToEstablishPutsTheCircleOnThePath) {
  // The free circle on four positions of the circle of radius 2 about (1, 2, 0).
  pntc2::pos_path four;
  for (const vec3& x : {vec3{3, 2, 0}, vec3{1, 2, 2}, vec3{-1, 2, 0}, vec3{1, 2, -2}}) add(four, x);
  pntc2::pos_constraint_circle_free free;
  EXPECT_NEAR(free.dist_anticipated(four), 0, kFit);
  // Alignment moves the circle by its own motions, which print a line when they leave the allowed
  // space. Empty stderr shows that none of them did.
  testing::internal::CaptureStderr();
  free.align_to_establish(four);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_LT(dist3(free.x0, {1, 2, 0}), kFit);
  EXPECT_NEAR(free.radius, 2, kFit);
  EXPECT_NEAR(std::fabs(free.normal[1]), 1, kFit);
  EXPECT_NEAR(free.dist(four), 0, kFit);
  // A tilted ring: every kind's anticipated distance is the distance after its alignment.
  pntc2::pos_path tilted;
  const mat3 tilt = umath::so3_map_aaa(0.4, vec3{1, 0, 1});
  // The shift along x grows with the weight, from 0.1 to 0.18, so the positions no longer lie on
  // an exact circle and the compared distances are not simply 0. Binding the loop to a member of
  // the returned path keeps that temporary alive until the loop ends.
  for (const pntc2::pos_path_entry& e : ring({2, -1, 3}, 5, 0, 9).entries)
    add(tilted, tilt * e.pos_trf + vec3{0.1 * e.weight, 0, 0}, e.weight);
  for (const char* kind : {"free", "aligned", "fixed"}) {
    const auto c = make(kind, tilt * vec3{0, 1, 0});
    const vec3 n = c->normal;
    // This has to be read before the alignment, as it is a prediction made from the circle's
    // present state.
    const double anticipated = c->dist_anticipated(tilted);
    testing::internal::CaptureStderr();
    c->align_to_establish(tilted);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << kind;
    EXPECT_NEAR(c->dist(tilted), anticipated, kFit) << kind;
    // A rotation times a scale s has determinant s^3. The circle starts with radius 1, so s is its
    // radius now; a reflection would make the determinant negative and shear would break the
    // equality.
    EXPECT_NEAR(umath::det(c->trf.m), std::pow(c->radius, 3), kFit) << kind << ": a similarity";
    if (std::string(kind) != "free") {
      EXPECT_LT(dist3(c->normal, n), kTight) << kind;
    }
    if (std::string(kind) == "fixed") {
      // The product of two vectors is the scalar product, so this is the signed height of the
      // centre above the plane through (1, 2, 3).
      EXPECT_NEAR((c->x0 - vec3{1, 2, 3}) * n, 0, kFit) << "the centre stays in the plane";
    }
  }
}

// ---- motions ------------------------------------------------------------------------------------

TEST(CircleConstraints, MotionsWarnOutsideTheFreeSpacesAndApply) {
  const mat3 about_x = umath::so3_map_aaa(0.5, vec3{1, 0, 0});
  const mat3 about_y = umath::so3_map_aaa(0.5, vec3{0, 1, 0});
  // The expected warning is streamed from the same sine function, so the number is formatted alike
  // on both sides.
  std::ostringstream refused;
  refused << "pos_constraint_circle_fixed_by_plane::rotate by "
          << pntc2::symm::rotation_axis_sine(about_x) << ": not allowed\n";
  struct row {
    const char* kind;
    std::function<void(pntc2::pos_constraint_circle_base&)> motion;
    std::string line;
  };
  // All circles here have the normal (0, 1, 0). A turn by 0.5 about x tilts the fixed plane and is
  // reported, but a half turn about x maps the normal to its opposite, which is the same plane,
  // and passes silently. Scaling is silent too, since it leaves the centre in place.
  const std::vector<row> rows = {
      {"free", [&](auto& c) { c.rotate(about_x); }, ""},
      {"free", [](auto& c) { c.translate({1, 2, 3}); }, ""},
      {"aligned", [&](auto& c) { c.rotate(about_y); }, ""},
      {"aligned", [](auto& c) { c.scale(3); }, ""},
      {"fixed", [&](auto& c) { c.rotate(about_x); }, refused.str()},
      {"fixed", [&](auto& c) { c.rotate(umath::so3_map_aaa(M_PI, vec3{1, 0, 0})); }, ""},
      {"fixed", [](auto& c) { c.translate({1, 0, 2}); }, ""},
      {"fixed", [](auto& c) { c.translate({0, 2, 0}); },
       "pos_constraint_circle_fixed_by_plane::translate by {0 2 0}: not allowed\n"},
      {"fixed", [](auto& c) { c.scale(2); }, ""},
  };
  for (const row& r : rows) {
    const auto c = make(r.kind);
    testing::internal::CaptureStderr();
    r.motion(*c);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), r.line) << r.kind;
    // Reset must undo each motion, the reported ones included, because a warning does not stop the
    // motion from being applied.
    c->reset();
    EXPECT_EQ(c->x0, c->x0_orig) << r.kind;
    EXPECT_EQ(c->radius, c->radius_orig) << r.kind;
    EXPECT_EQ(c->normal, c->normal_orig()) << r.kind;
  }
  pntc2::pos_constraint_circle_fixed_by_plane c({0, 1, 0}, {1, 2, 3});
  c.scale(2);
  EXPECT_EQ(c.x0, (vec3{1, 2, 3}));
  EXPECT_DOUBLE_EQ(c.radius, 2);
  // The capture only keeps the expected warning out of the test output; its text was checked in
  // the table above.
  testing::internal::CaptureStderr();
  c.translate({0, 2, 0});
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(c.x0, (vec3{1, 4, 3})) << "moved by the whole vector";
}

TEST(CircleConstraints, PrepareVisualOptAndTable) {
  struct row {
    vec3 normal, u_orig, v_orig;
  };
  // Both expected u_orig have the form (-n[1], n[0], 0), which is at right angles to n. For the
  // second normal its length is sqrt(8/9), about 0.94, so a normalising version would fail. An
  // empty v_orig means that the row does not check it.
  const std::vector<row> rows = {
      {{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}},
      {{2.0 / 3, 2.0 / 3, 1.0 / 3}, {-2.0 / 3, 2.0 / 3, 0}, {}},
  };
  const pntc2::pos_path p = uneven_path();
  for (const row& r : rows) {
    pntc2::pos_constraint_circle_aligned c(r.normal);
    c.prepare_visual(p);
    EXPECT_LT(dist3(c.u_orig, r.u_orig), kTight) << r.normal << ": left unnormalised";
    if (r.v_orig != vec3()) {
      EXPECT_LT(dist3(c.v_orig, r.v_orig), kTight) << r.normal;
    }
    EXPECT_EQ(c.ext_phi_a, -M_PI);
    EXPECT_EQ(c.ext_phi_b, M_PI);
    EXPECT_LT(dist3(c.x0_cm, c.weighted_centre(p)), kTight);
  }
  pntc2::pos_constraint_circle_free c;
  pntc2::pos_path q = uneven_path();
  const pntc2::pos_path before = q;
  // The path is passed for modification, so a copy is kept to show that opt reports success while
  // leaving positions and weights alone.
  EXPECT_TRUE(c.opt(q));
  for (std::size_t i = 0; i < q.entries.size(); ++i) {
    EXPECT_EQ(q.entries[i].pos_trf, before.entries[i].pos_trf) << i;
    EXPECT_EQ(q.entries[i].weight, before.entries[i].weight) << i;
  }
  std::ostringstream os;
  c.out_tab(os);
  // Looking for words instead of comparing the whole text leaves the layout of the table free to
  // change.
  for (const char* key : {"pos_constraint_circle_free", "radius", "normal", "x0_cm", "ext_phi_a",
                          "ext_phi_b", "transformed", "inf"})
    EXPECT_NE(os.str().find(key), std::string::npos) << key << "\n" << os.str();
}

// ---- paths the fit cannot use -------------------------------------------------------------------

TEST(CircleConstraints, PathsWithoutAUsableFrame) {
  pntc2::pos_path none;
  add(none, {1, 2, 3}, 0);
  add(none, {4, 5, 6}, 1, false);
  for (const char* kind : {"free", "aligned", "fixed"}) {
    const auto c = make(kind);
    const vec3 x0 = c->x0;
    EXPECT_EQ(c->dist_anticipated(none), 0) << kind << ": always finite";
    EXPECT_EQ(c->ds_dev_p2c(none, {}), 0) << kind << ": the optimiser sums it";
    EXPECT_EQ(c->dds_dev_p2c(none, {}), 0) << kind;
    EXPECT_EQ(c->dw_dev_p2c(none, {}), vec3()) << kind;
    EXPECT_EQ(c->dx_dev_p2c(none), vec3()) << kind;
    // No exception is expected here: a path with nothing to fit is skipped, unlike the paths of
    // the next test, which have usable frames but determine no circle.
    c->align_to_establish(none);
    c->prepare_visual(none);
    EXPECT_EQ(c->x0, x0) << kind << ": left as it was";
    EXPECT_EQ(c->radius, 1) << kind;
  }
}

TEST(CircleConstraints, DegenerateFits) {
  // Positions on a line across the normal (0, 1, 0), some lifted off the plane y = 0.
  pntc2::pos_path line;
  // Seen along the normal these positions lie on the x axis, so no finite circle in the plane fits
  // them best. Their heights differ, which makes the plane part of the distance nonzero.
  add(line, {-2, 0.5, 0});
  add(line, {0, -0.5, 0});
  add(line, {1, 0.5, 0}, 2);
  add(line, {3, 0, 0});
  pntc2::pos_path one;
  add(one, {4, 1, -2});
  pntc2::pos_path straight;  // collinear in space: no plane, no circle
  for (double t : {-1.0, 0.0, 2.0, 5.0}) add(straight, vec3{1, 2, 0} * t);
  const pntc2::spread_measure spread{{0, 1, 0}};
  pntc2::pos_constraint_plane_fixed plane({0, 1, 0}, {1, 2, 3});
  mat3 s;
  vec3 m;
  double w, l[3];
  vec3 e[3];
  straight.get_statistics(s, m, w);
  // The smallest eigenvalue l[0] is the spread across the best plane. It is 0 for a straight path,
  // but rounding can push it just below, so the table clamps it.
  umath::eigensystem_symm(s, l[0], l[1], l[2], e[0], e[1], e[2], 0);
  struct row {
    const char* kind;
    const pntc2::pos_path* path;
    double anticipated;  // the plane part alone
  };
  // For the single position, the free and aligned circles can move their plane onto it and
  // anticipate 0. The fixed plane stays at y = 2 while the position has y = 1, so its row expects
  // (1 - 2)^2 = 1.
  const std::vector<row> rows = {
      {"free", &straight, l[0] < 0 ? 0 : l[0]},
      {"free", &one, 0},
      {"aligned", &line, spread.value(line)},
      {"fixed", &line, plane.dist(line)},
      {"aligned", &one, 0},
      {"fixed", &one, 1},
  };
  for (const row& r : rows) {
    const auto c = make(r.kind);
    EXPECT_NEAR(c->dist_anticipated(*r.path), r.anticipated, kFit) << r.kind;
    std::ostringstream before, after;
    c->out_tab(before);
    // A try block is used instead of EXPECT_THROW because the message is read as well: it has to
    // name the class that failed.
    try {
      c->align_to_establish(*r.path);
      ADD_FAILURE() << r.kind << ": no exception";
    } catch (const pntc2::error::degenerate_fit& x) {
      EXPECT_NE(std::string(x.what()).find(c->classname()), std::string::npos) << x.what();
    }
    c->out_tab(after);
    // Equal tables before and after show that the fit fails before the circle is touched, so a
    // caller can catch the exception and go on with the old geometry.
    EXPECT_EQ(after.str(), before.str()) << r.kind << ": unchanged";
  }
}

}  // namespace
