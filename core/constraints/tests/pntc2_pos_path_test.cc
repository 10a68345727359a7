/*
 * Checks position constraints that measure frame i of a path against reference i along one axis,
 * in a plane or in all three axes. Most tests build a constraint from its kind number with make,
 * load references with fill, then build a path and compare distances, derivatives or fit results
 * with finite differences or hand-worked values. References go in before any measurement, and a
 * path's statistics are refreshed after its last edit wherever the cached centre is under test.
 * Refused input must leave both constraint and path as they were.
 */
#include "core/constraints/pos/pntc2_pos_path_locked.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/constraints/ph_constraint_info.h"
#include "core/constraints/tests/pntc2_fixtures.h"
#include "core/constraints/tests/pntc2_pos_fixtures.h"
#include "numerics/umath_rot.h"

namespace pntc2_pos_path_test {

using pntc2::mat3;
using pntc2::pos_constraint_path_base;
using pntc2::pos_path;
using pntc2::vec3;
using pntc2test::add;
using pntc2test::cd_gradient;
using pntc2test::cd_hessian;
using pntc2test::v3;

// kTight compares two routes to the same number, and kFit bounds what is left after a fit. The
// Hessian tolerance is ten times the gradient one because second differences divide by the step
// squared, which magnifies rounding.
constexpr double kTight = 1e-12;
constexpr double kFit = 1e-6;
constexpr double kGradTol = 1e-6;
constexpr double kHessTol = 1e-5;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The constraint that pcon builds belongs to ci, which is destroyed on return, so the caller gets
// a clone and owns it. The kind picks the concrete class; BuiltByPcon lists the pairs.
std::unique_ptr<pos_constraint_path_base> make(int kind) {
  ph::constraint_info ci;
  ci.pcon(static_cast<ph::pos_constraint_enum>(kind), {0, 0, 1}, {});
  return std::unique_ptr<pos_constraint_path_base>(
      dynamic_cast<pos_constraint_path_base*>(ci.pos_constraint->clone()));
}

// The order matters: insert_position throws out_of_range for an index at or beyond the frame
// count, so the count is set first. The flags come last because update_is_constant derives them
// from the complete set of references.
void fill(pos_constraint_path_base& c, const std::vector<vec3>& refs) {
  c.set_num_frames(static_cast<int>(refs.size()));
  for (std::size_t i = 0; i < refs.size(); ++i) c.insert_position(static_cast<int>(i), refs[i]);
  c.update_is_constant();
}

// Five references off the origin, and a path of them with a weight-0 frame, a disabled frame,
// and two entries beyond the constraint's frames that must never count.
const std::vector<vec3> kRefs = {{1, 2, 0.5}, {-2, 1.5, 1}, {0.5, -1, 2}, {3, 0.2, -1}, {0, 4, 3}};

// Against the five references, indices 0 to 2 count with weights 1, 0.5 and 2, index 3 has weight
// 0, index 4 is disabled, and 5 and 6 have no reference. The entries that must not count lie far
// out or carry real weight, so including one by mistake would show in the results.
pos_path long_path() {
  pos_path p;
  add(p, {1.3, 2.1, 0.2}, 1);
  add(p, {-2.5, 1.1, 1.4}, 0.5);
  add(p, {0.9, -1.2, 2.6}, 2);
  add(p, {100, 100, 100}, 0);
  add(p, {-100, 50, 9}, 1, false);
  add(p, {7, 7, 7}, 3);
  add(p, {-7, 1, 2}, 1);
  return p;
}

// Works on a copy and rewrites pos_trf only, so weights, enabled flags and pos_orig stay the same
// and a difference in dist comes from the motion alone.
pos_path moved(const pos_path& p, const std::function<vec3(const vec3&)>& f) {
  pos_path q = p;
  for (pntc2::pos_path_entry& e : q.entries) e.pos_trf = f(e.pos_trf);
  return q;
}

// A NaN component fails here too, since EXPECT_NEAR is false for NaN. Failures are reported at
// this line, so the what text has to identify the caller.
void expect_vec(const vec3& got, const vec3& want, double tol, const std::string& what) {
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], want[i], tol) << what << " [" << i << "]";
}

// ---- derivatives ------------------------------------------------------------------------------

// Every derivative against central differences of dist under scale, rotation and translation
// about an off-centre pivot; the merged and cached forms against the plain ones.
TEST(PathLockedDerivatives, AgainstCentralDifferences) {
  // A pivot away from the origin exposes a derivative that forgets to subtract it; at the origin
  // such a slip would go unseen.
  const vec3 pivot{0.7, -1.3, 2.2};
  for (int kind : {12, 13, 14, 15, 16, 17, 18}) {
    const std::string name = "kind " + std::to_string(kind);
    auto c = make(kind);
    fill(*c, kRefs);
    const pos_path path = long_path();
    const auto f = [&](const pos_path& q) { return c->dist(q); };
    const auto sc = [&](const std::vector<double>& x) {
      // The variable is the change in scale, so x = 0 leaves the path alone and the differences
      // are taken around a factor of 1.
      return f(moved(path, [&](const vec3& p) { return pivot + (p - pivot) * (1 + x[0]); }));
    };
    const auto rot = [&](const std::vector<double>& x) {
      // x is a rotation vector, with its direction as the axis and its length as the angle in
      // radians. Zero gives the identity, the point at which dw and ddw are defined.
      const mat3 r = umath::so3_map_so3alg(v3(x));
      return f(moved(path, [&](const vec3& p) { return pivot + r * (p - pivot); }));
    };
    const auto tr = [&](const std::vector<double>& x) {
      return f(moved(path, [&](const vec3& p) { return p + v3(x); }));
    };
    EXPECT_NEAR(c->ds_dev_p2c(path, pivot), cd_gradient(sc, 1)[0], kGradTol) << name;
    EXPECT_NEAR(c->dds_dev_p2c(path, pivot), cd_hessian(sc, 1)[0], kHessTol) << name;
    auto* plain = dynamic_cast<pos_constraint_path_base*>(c->clone());
    std::unique_ptr<pos_constraint_path_base> own(plain);
    // Setting ignore_pod makes this clone the uncached reference for dx_dev_p2c. The flag is
    // reached through the concrete types, hence three casts, of which one matches for a given
    // kind. The constraint c keeps its default, so both forms can be compared below.
    if (auto* a = dynamic_cast<pntc2::pos_constraint_path_locked<1>*>(plain)) a->ignore_pod = true;
    if (auto* a = dynamic_cast<pntc2::pos_constraint_path_locked<2>*>(plain)) a->ignore_pod = true;
    if (auto* a = dynamic_cast<pntc2::pos_constraint_path_3_locked*>(plain)) a->ignore_pod = true;
    const vec3 dw = c->dw_dev_p2c(path, pivot), dx = plain->dx_dev_p2c(path);
    const mat3 ddw = c->ddw_dev_p2c(path, pivot), ddx = c->ddx_dev_p2c(path);
    const std::vector<double> gw = cd_gradient(rot, 3), hw = cd_hessian(rot, 3);
    const std::vector<double> gx = cd_gradient(tr, 3), hx = cd_hessian(tr, 3);
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(dw[i], gw[i], kGradTol) << name << " dw " << i;
      EXPECT_NEAR(dx[i], gx[i], kGradTol) << name << " dx " << i;
    }
    for (int i = 0; i < 9; ++i) {
      EXPECT_NEAR(ddw.m[i], hw[i], kHessTol) << name << " ddw " << i;
      EXPECT_NEAR(ddx.m[i], hx[i], kHessTol) << name << " ddx " << i;
    }

    // A path of exactly the constraint's frames with up-to-date statistics: the merged loop
    // and the cached centre give the plain forms.
    pos_path exact = long_path();
    // Dropping the two surplus entries must come before update_statistics, so that the statistics
    // describe just the five entries that have references.
    exact.entries.resize(kRefs.size());
    exact.update_statistics();
    const auto merged = c->dw_ddw_dev_p2c(exact, pivot);
    expect_vec(merged.first, c->dw_dev_p2c(exact, pivot), kTight, name + " merged dw");
    const mat3 sep = c->ddw_dev_p2c(exact, pivot);
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(merged.second.m[i], sep.m[i], kTight) << name;
    expect_vec(c->dx_dev_p2c(exact), plain->dx_dev_p2c(exact), kTight, name + " cached dx");

    // A NaN weight on a counted frame: everything NaN.
    pos_path bad = path;
    // A filter such as weight > 0 is false for NaN and would silently drop the frame. The test
    // demands that the NaN reaches the results instead.
    bad.entries[0].weight = kNaN;
    EXPECT_TRUE(std::isnan(c->dist(bad))) << name;
    EXPECT_TRUE(std::isnan(c->ds_dev_p2c(bad, pivot))) << name;
    EXPECT_TRUE(std::isnan(c->dw_dev_p2c(bad, pivot)[0])) << name;
    EXPECT_TRUE(std::isnan(c->ddw_dev_p2c(bad, pivot).m[0])) << name;
    EXPECT_TRUE(std::isnan(plain->dx_dev_p2c(bad)[2])) << name;

    // One entry short of the constraint's frames.
    pos_path shorter = path;
    // Surplus entries are ignored by dist, but a missing one is an error: four entries against
    // five references throw.
    shorter.entries.resize(kRefs.size() - 1);
    EXPECT_THROW(c->dist(shorter), std::out_of_range) << name;
    EXPECT_THROW(c->dw_dev_p2c(shorter, pivot), std::out_of_range) << name;
  }
}

// ---- values of the single frame ---------------------------------------------------------------

TEST(PathLockedValues, OneFrame) {
  // With the reference at the origin the deviation is the locked part of p. One direction z keeps
  // only 2, giving 2² = 4 and gradient 2 * 2 = 4 along z; the plane normal to z keeps (3, 4),
  // giving 9 + 16 = 25 and gradient (6, 8, 0). The weight 0.5 cancels because dist is a weighted
  // mean: 0.5 * 25 / 0.5 = 25.
  const struct {
    const char* name;
    int kind;
    vec3 p;
    double dist;
    vec3 dx;
  } rows[] = {
      {"three axes", 18, {3, 4, 0}, 25, {6, 8, 0}},
      {"one direction z", 15, {3, 4, 2}, 4, {0, 0, 4}},
      {"plane normal to z", 14, {3, 4, 2}, 25, {6, 8, 0}},
  };
  for (const auto& r : rows) {
    auto c = make(r.kind);
    fill(*c, {{0, 0, 0}});
    pos_path p;
    add(p, r.p, 0.5);
    p.update_statistics();
    EXPECT_DOUBLE_EQ(c->dist(p), r.dist) << r.name;
    EXPECT_DOUBLE_EQ(c->dist(p, 0), r.dist) << r.name;
    expect_vec(c->dx_dev_p2c(p), r.dx, kTight, r.name);
    // Scaling about the origin by 1 + s gives dist * (1 + s)², whose second derivative is 2 *
    // dist. The expression reduces to p · ddx · p, which is 50, 8 and 50 for the three rows.
    EXPECT_DOUBLE_EQ(c->dds_dev_p2c(p, {}), 2 * (r.p * (c->ddx_dev_p2c(p) * r.p)) / 2) << r.name;
  }
  auto c = make(18);
  fill(*c, {{0, 0, 0}});
  pos_path p;
  add(p, {3, 4, 0}, 0.5);
  EXPECT_EQ(c->ddx_dev_p2c(p), mat3::identity() * 2.0);
  EXPECT_DOUBLE_EQ(c->dds_dev_p2c(p, {}), 50);

  // No counted frame: +inf, derivatives 0.
  pos_path none;
  // The entry exists, so the frame count is satisfied and nothing throws; only the total weight is
  // zero. The infinite distance keeps this case apart from a perfect fit, which would give 0.
  add(none, {1, 2, 3}, 0);
  EXPECT_EQ(c->dist(none), kInf);
  EXPECT_EQ(c->dw_dev_p2c(none, {}), vec3());
  EXPECT_EQ(c->ds_dev_p2c(none, {}), 0);
}

// The flags of the three-axis reference and what they free.
TEST(PathLockedValues, ThreeAxisReferenceShapes) {
  using dep = pntc2::symm::pa_dependency_enum;
  // dev_tss depends on the shape of the references. Equal ones give the squared distance to the
  // point: (4, 6, 3) - (1, 2, 3) = (3, 4, 0), so 25. Collinear ones give the squared distance to
  // the line: (5, 3, 4) from the x axis is 9 + 16 = 25. References that span a plane expect the
  // constant 1, which is not a distance.
  const struct {
    const char* name;
    std::vector<vec3> refs;
    bool constant, linear;
    vec3 x;
    double dev_tss;
    std::vector<dep> pa;
  } rows[] = {
      {"equal", {{1, 2, 3}, {1, 2, 3}}, true, false, {4, 6, 3}, 25,
       {dep::point_central, dep::point_radial}},
      {"on a line", {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, false, true, {5, 3, 4}, 25,
       {dep::line_axial}},
      {"in a plane", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, false, false, {5, 3, 4}, 1.0,
       {dep::empty}},
  };
  for (const auto& r : rows) {
    pntc2::pos_constraint_path_3_locked c;
    fill(c, r.refs);
    EXPECT_EQ(c.is_constant, r.constant) << r.name;
    EXPECT_EQ(c.is_linear, r.linear) << r.name;
    EXPECT_EQ(c.is_scale_fixing(), !r.constant) << r.name;
    EXPECT_NEAR(c.dev_tss(r.x), r.dev_tss, kTight) << r.name;
    const auto pa = c.get_pa_space();
    ASSERT_EQ(pa.components.size(), r.pa.size()) << r.name;
    for (std::size_t i = 0; i < r.pa.size(); ++i)
      EXPECT_EQ(pa.components[i].dependency, r.pa[i]) << r.name << " " << i;
    if (r.constant) {
      EXPECT_EQ(c.get_p_space().dim, 0) << r.name;
      EXPECT_EQ(c.get_p_space().position, r.refs[0]) << r.name;
    }
    if (r.linear) {
      // A line has no preferred sense, so either sign of the direction is accepted.
      EXPECT_NEAR(std::fabs(c.linear_direction[0]), 1, kTight) << r.name;
    }
  }
}

TEST(PathLockedValues, ProjectionsAndVisualAxes) {
  pntc2::pos_constraint_path_2_locked yz({1, 0, 0});
  fill(yz, {{1, 2, 3}});
  // The point keeps its component along the direction, x = 5, and takes y and z from the reference
  // (1, 2, 3). The matching projector is the identity minus the outer product of the direction
  // with itself.
  EXPECT_EQ(yz.proj({5, 6, 7}, 0), (vec3{5, 2, 3}));
  EXPECT_EQ(yz.dev_projector, (mat3{0, 0, 0, 0, 1, 0, 0, 0, 1}));

  pos_path p;
  add(p, {1, 0, 0});
  add(p, {-1, 0, 0});
  // Each expected triple is right-handed, u × v = w. The one-direction class puts w opposite to
  // its direction and the plane class puts u along it. The first row passes a direction of length
  // 2 and still expects unit axes.
  const struct {
    const char* name;
    std::unique_ptr<pos_constraint_path_base> c;
    vec3 u, v, w;
  } rows[] = {
      {"one direction z", std::make_unique<pntc2::pos_constraint_path_1_locked>(vec3{0, 0, 2}),
       {-1, 0, 0}, {0, 1, 0}, {0, 0, -1}},
      {"one direction x", std::make_unique<pntc2::pos_constraint_path_1_locked>(vec3{1, 0, 0}),
       {0, 1, 0}, {0, 0, -1}, {-1, 0, 0}},
      {"plane z", std::make_unique<pntc2::pos_constraint_path_2_locked>(vec3{0, 0, 1}),
       {0, 0, 1}, {-1, 0, 0}, {0, -1, 0}},
      {"plane x", std::make_unique<pntc2::pos_constraint_path_2_locked>(vec3{1, 0, 0}),
       {1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
  };
  for (const auto& r : rows) {
    r.c->prepare_visual(p);
    expect_vec(r.c->u_orig, r.u, kTight, std::string(r.name) + " u");
    expect_vec(r.c->v_orig, r.v, kTight, std::string(r.name) + " v");
    expect_vec(r.c->w_orig, r.w, kTight, std::string(r.name) + " w");
    EXPECT_DOUBLE_EQ(r.c->radius_orig, 1) << r.name;
    EXPECT_EQ(r.c->u, r.c->u_orig) << r.name;
  }
  pntc2::pos_constraint_path_2_locked oblique({0.48, 0.6, 0.64});
  oblique.prepare_visual(p);
  // The direction has unit length, and 0.7696 = 0.6² + 0.64² = 1 - 0.48². The expected v_orig is
  // therefore about 0.877 long, not 1.
  EXPECT_NEAR(umath::norm2(oblique.v_orig), std::sqrt(0.7696), kTight);
}

// The display follows the motions: scale about x0, a quarter turn, reset, a reflection.
TEST(PathLockedBase, DisplayFollowsMotions) {
  pntc2::pos_constraint_path_1_locked c({0, 0, 1});
  fill(c, {{1, 1, 1}, {1, 1, 1}});
  pos_path p;
  add(p, {2, 0, 0});
  add(p, {4, 0, 0});
  c.prepare_visual(p);
  const vec3 u0 = c.u_orig, c0 = c.center_orig;
  const double r0 = c.radius_orig;
  c.scale(2);
  EXPECT_DOUBLE_EQ(c.radius, 2 * r0);
  expect_vec(c.u, u0, kTight, "scale keeps axes");
  // Scaling by 2 about x0 gives x0 + 2 * (c0 - x0), which is 2 * c0 - x0.
  expect_vec(c.center, c0 * 2.0 - c.x0, kTight, "scale about x0");
  c.reset();
  const mat3 quarter = umath::so3_map_so3alg(vec3{0, 0, M_PI / 2});
  c.rotate(quarter);
  expect_vec(c.u, quarter * u0, kTight, "rotated axis");
  EXPECT_NEAR(c.radius, r0, kTight);
  c.reset();
  // These comparisons are exact: reset has to restore the stored originals, as undoing the
  // rotation numerically could leave rounding errors.
  EXPECT_EQ(c.u, c.u_orig);
  EXPECT_EQ(c.center, c.center_orig);
  EXPECT_EQ(c.radius, c.radius_orig);
  // The matrix flips z and has determinant -1. The radius carries that sign, so its size stays r0
  // while its value turns negative.
  c.transform({mat3{1, 0, 0, 0, 1, 0, 0, 0, -1}, vec3()});
  EXPECT_DOUBLE_EQ(c.radius, -r0);
  EXPECT_TRUE(c.is_translate_single_step());
}

// ---- the fit ----------------------------------------------------------------------------------

// Twelve references spread in space and a path that is their image under a similarity.
std::vector<vec3> spread_refs() {
  std::vector<vec3> r;
  for (int i = 0; i < 12; ++i)
    r.push_back({std::cos(0.7 * i) * 3 + 0.1 * i, std::sin(1.1 * i) * 2, 0.5 * i - std::cos(i)});
  return r;
}

TEST(PathLockedFit, ExactSimilarityAndOutlier) {
  const mat3 rot = umath::so3_map_so3alg(vec3{0.2, -0.1, 0.3});
  for (int kind : {12, 14, 18}) {
    const std::string name = "kind " + std::to_string(kind);
    auto c = make(kind);
    const std::vector<vec3> refs = spread_refs();
    fill(*c, refs);
    pos_path p;
    // The path is the references shrunk to 0.8, rotated and shifted, so a perfect fit exists and
    // has to enlarge by 1 / 0.8 = 1.25.
    for (const vec3& r : refs) add(p, rot * r * 0.8 + vec3{1, -2, 0.5});
    const int before = p.change_count;
    ASSERT_TRUE(c->opt(p)) << name;
    // One successful fit raises change_count by one per entry, here 12, not by one per call.
    EXPECT_EQ(p.change_count - before, static_cast<int>(p.entries.size())) << name;
    EXPECT_LT(c->dist_avg_wgh_sq, kFit) << name;
    for (const auto& e : p.entries) EXPECT_EQ(e.weight, 1) << name;
    // Only the three-axis kind pins each point to its reference. The other two leave components
    // free, so a zero distance does not mean that the positions coincide.
    if (kind == 18)
      for (std::size_t i = 0; i < refs.size(); ++i)
        expect_vec(p.entries[i].pos_trf, refs[i], kFit, name + " on its reference");
    // A second fit composes onto the path's transform.
    const pntc2::trf3 first = p.trf_path;
    c->opt(p);
    // trf_opt holds the latest fit alone, while trf_path accumulates. The new fit multiplies from
    // the left because it acts on positions that the first one has already moved.
    const pntc2::trf3 both = c->trf_opt * first;
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(p.trf_path.m.m[i], both.m.m[i], kTight) << name;
    EXPECT_FALSE(c->has_scale_by_opt) << name;
  }
  // A far outlier of ten ends at weight 0.
  auto c = make(18);
  std::vector<vec3> refs = spread_refs();
  refs.resize(10);
  fill(*c, refs);
  pos_path p;
  for (const vec3& r : refs) add(p, r);
  // Both positions are set so that original and transformed agree under the path's still unchanged
  // transform. The offset is 900 + 400 + 100 = 1400 squared; before fitting, the mean over ten
  // frames is 140, a ratio of 10, well past the ratio of 5 that WeightsByDeviationRatio expects to
  // get weight 0.
  p.entries[4].pos_orig = p.entries[4].pos_trf = refs[4] + vec3{30, -20, 10};
  c->opt(p);
  for (std::size_t i = 0; i < refs.size(); ++i)
    EXPECT_EQ(p.entries[i].weight, i == 4 ? 0.0 : 1.0) << "frame " << i;
}

// The re-weighting after a fit: deviations 3, 4 and 5 times their mean of 1.
struct exposed : pntc2::pos_constraint_path_3_locked {
  using pos_constraint_path_base::finish_fit;
};

TEST(PathLockedFit, WeightsByDeviationRatio) {
  // All references are at the origin, so the squared offsets are the deviations: 3 + 4 + 5 over 12
  // frames has mean 1. Ratios up to 3 keep weight 1, 4 gives exp(-1) and 5 gives 0. The nine
  // undisturbed frames are needed to bring the mean down to 1. Changed weights make the path's
  // statistics stale, hence up_to_date is false.
  exposed c;
  std::vector<vec3> refs(12);
  fill(c, refs);
  pos_path p;
  const vec3 offsets[] = {{1, 1, 1}, {2, 0, 0}, {1, 2, 0}};  // squared 3, 4, 5
  for (int i = 0; i < 12; ++i) add(p, i < 3 ? offsets[i] : vec3());
  c.finish_fit(p);
  EXPECT_DOUBLE_EQ(p.entries[0].weight, 1);
  EXPECT_DOUBLE_EQ(p.entries[1].weight, std::exp(-1.0));
  EXPECT_DOUBLE_EQ(p.entries[2].weight, 0);
  EXPECT_DOUBLE_EQ(p.entries[3].weight, 1);
  EXPECT_FALSE(p.up_to_date);
}

// ---- bad input --------------------------------------------------------------------------------

TEST(PathLockedInput, RefusedBeforeAnyChange) {
  for (int kind : {12, 14, 18}) {
    const std::string name = "kind " + std::to_string(kind);
    auto c = make(kind);
    fill(*c, kRefs);
    EXPECT_THROW(c->set_num_frames(-1), std::invalid_argument) << name;
    EXPECT_EQ(c->num_frames(), 5) << name;
    // Caught by hand because the message matters as well: it has to name the offending frame.
    try {
      c->insert_position(2, {0, kNaN, 0});
      ADD_FAILURE() << name << ": NaN accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find("frame 2"), std::string::npos) << name << e.what();
    }
    EXPECT_THROW(c->insert_position(1, {kInf, 0, 0}), std::invalid_argument) << name;
    EXPECT_EQ(c->get_position(2), kRefs[2]) << name;
    EXPECT_THROW(c->insert_position(5, {}), std::out_of_range) << name;
    EXPECT_THROW(c->get_position(-1), std::out_of_range) << name;
    EXPECT_THROW(c->proj({}, 5), std::out_of_range) << name;
    vec3 step;
    if (kind != 18) {
      EXPECT_THROW(c->iter_newton({}, mat3::identity(), {}, step, 5), std::out_of_range);
    }

    // An enabled entry beyond the frames: nothing moves.
    pos_path p = long_path();
    const pos_path before = p;
    const pntc2::trf3 trf_opt = c->trf_opt;
    // Unlike dist, which skips entries beyond the references, opt refuses them when they are
    // enabled, as 5 and 6 are here. The checks that follow show that it throws before touching
    // transforms, counts or weights.
    EXPECT_THROW(c->opt(p), std::out_of_range) << name;
    EXPECT_EQ(p.trf_path.m, before.trf_path.m) << name;
    EXPECT_EQ(p.change_count, before.change_count) << name;
    for (std::size_t i = 0; i < p.entries.size(); ++i)
      EXPECT_EQ(p.entries[i].weight, before.entries[i].weight) << name;
    EXPECT_EQ(c->trf_opt.m, trf_opt.m) << name;
    // Index 4 is within range but its entry is disabled, so the per-frame distance reports an
    // undefined object, not an out-of-range index.
    EXPECT_THROW(c->dist(p, 4), pntc2::error::undefined_object) << name;
  }
  pntc2::pos_constraint_path_3_locked empty;
  empty.x0 = {1, 2, 3};
  // With no references the constraint counts as constant but not linear, and x0 keeps the value
  // assigned above.
  empty.update_is_constant();
  EXPECT_TRUE(empty.is_constant);
  EXPECT_FALSE(empty.is_linear);
  EXPECT_EQ(empty.x0, (vec3{1, 2, 3}));
}

// Two paths with equal change counts and other weights get their own reference centres.
TEST(PathLockedCache, CentreKeyedByPath) {
  for (int kind : {12, 18}) {
    auto c = make(kind);
    fill(*c, kRefs);
    pos_path a = long_path(), b = long_path();
    a.entries.resize(5);
    b.entries.resize(5);
    // The weight moves the weighted centre of the references: its x is (1 - 1 + 1) / 3.5 = 0.29
    // for path a and (5 - 1 + 1) / 7.5 = 0.67 for b. The field is written directly and leaves
    // change_count equal, so a cache keyed by that count alone would hand b the centre of a.
    b.entries[0].weight = 5;
    a.update_statistics();
    b.update_statistics();
    ASSERT_EQ(a.change_count, b.change_count);
    auto* plain = dynamic_cast<pos_constraint_path_base*>(c->clone());
    std::unique_ptr<pos_constraint_path_base> own(plain);
    if (auto* x = dynamic_cast<pntc2::pos_constraint_path_locked<1>*>(plain)) x->ignore_pod = true;
    if (auto* x = dynamic_cast<pntc2::pos_constraint_path_3_locked*>(plain)) x->ignore_pod = true;
    // The result is dropped on purpose: this call fills the cache with a's centre before b asks
    // for its own.
    c->dx_dev_p2c(a);
    expect_vec(c->dx_dev_p2c(b), plain->dx_dev_p2c(b), kTight, "second path");
    const pos_path copy = b;
    expect_vec(c->dx_dev_p2c(copy), plain->dx_dev_p2c(b), kTight, "copy");
  }
}

// ---- tables and kinds -------------------------------------------------------------------------

TEST(PathLockedTables, FreshConstraint) {
  const struct {
    int kind;
    const char* caption;
    const char* direction_row;  // null: none
  } rows[] = {
      {15, "pos_constraint_path_1_locked", "normal"},
      {14, "pos_constraint_path_2_locked", "direction"},
      {18, "pos_constraint_path_3_locked", nullptr},
  };
  for (const auto& r : rows) {
    auto c = make(r.kind);
    std::ostringstream os;
    c->out_tab(os);
    const std::string s = os.str();
    for (const char* want : {r.caption, "established", "false", "inf", "has_scale_by_opt", "var",
                             "x0", "num_frames"})
      EXPECT_NE(s.find(want), std::string::npos) << r.caption << ": " << want << "\n" << s;
    // The text also occurs inside has_scale_by_opt, so equal first and last positions mean that
    // this is its only row and no separate scale_by_opt row was printed.
    EXPECT_EQ(s.find("scale_by_opt"), s.rfind("scale_by_opt")) << r.caption << ": one row\n" << s;
    if (r.direction_row != nullptr) {
      EXPECT_NE(s.find(r.direction_row), std::string::npos) << r.caption << "\n" << s;
      EXPECT_NE(s.find("{0 0 1}"), std::string::npos) << r.caption << "\n" << s;
    }
    EXPECT_TRUE(c->table_entries().body().rows.empty()) << r.caption;
    // Clones share the handles.
    std::unique_ptr<pos_constraint_path_base> copy(
        dynamic_cast<pos_constraint_path_base*>(c->clone()));
    EXPECT_EQ(&copy->table_entries().body(), &c->table_entries().body()) << r.caption;
    EXPECT_EQ(&copy->table_samples().body(), &c->table_samples().body()) << r.caption;
  }
}

TEST(PathLockedKinds, BuiltByPcon) {
  const struct {
    int kind;
    const char* cls;
    vec3 direction;
  } rows[] = {
      {12, "pos_constraint_path_1_locked", {1, 0, 0}},
      {13, "pos_constraint_path_1_locked", {0, 1, 0}},
      {14, "pos_constraint_path_2_locked", {0, 0, 1}},
      {15, "pos_constraint_path_1_locked", {0, 0, 1}},
      {16, "pos_constraint_path_2_locked", {0, 1, 0}},
      {17, "pos_constraint_path_2_locked", {1, 0, 0}},
      {18, "pos_constraint_path_3_locked", {}},
  };
  for (const auto& r : rows) {
    // The direction passed is y for every row, yet kind 12 must end up with x and kind 14 with z:
    // for these kinds the axis follows from the kind, not from the argument. Kinds 12, 13 and 15
    // lock one axis, 14, 16 and 17 a plane, and 18 all three.
    ph::constraint_info ci;
    ci.pcon(static_cast<ph::pos_constraint_enum>(r.kind), {0, 1, 0}, {});
    EXPECT_EQ(ci.pos_kind, r.kind);
    EXPECT_STREQ(ci.pos_constraint->classname(), r.cls) << r.kind;
    const auto* c = ci.pos_constraint.get();
    if (const auto* a = dynamic_cast<const pntc2::pos_constraint_path_locked<1>*>(c)) {
      EXPECT_EQ(a->direction, r.direction) << r.kind;
    }
    if (const auto* a = dynamic_cast<const pntc2::pos_constraint_path_locked<2>*>(c)) {
      EXPECT_EQ(a->direction, r.direction) << r.kind;
    }
    const auto& path = dynamic_cast<const pos_constraint_path_base&>(*c);
    // A newly built constraint has no frames and reports is_constant as false. The flag turns true
    // for an empty three-axis constraint only once update_is_constant has run, as
    // RefusedBeforeAnyChange shows.
    EXPECT_EQ(path.num_frames(), 0) << r.kind;
    EXPECT_FALSE(path.is_constant) << r.kind;
    EXPECT_TRUE(path.is_rotate_fixing()) << r.kind;
  }
}

}  // namespace
