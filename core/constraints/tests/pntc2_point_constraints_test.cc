/*
 * Checks the plane, line, ball and distance constraints, and the point set they are evaluated on,
 * against numerical derivatives and hand-computed values. Small factories build a constraint,
 * initialise it and attach point indices, then hand it back through the base class, so the tests
 * mostly exercise the common interface. Deviations and their derivatives need only a point set.
 * Permission to move, validity, projection and Newton steps also depend on a mapper, which the
 * fixture owns and seeds with point 0 at the origin before each of its tests. Refused motions are
 * observed through the text written to stderr.
 */
#include "core/constraints/pntc2_point_constraints.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "core/constraints/tests/pntc2_fixtures.h"
#include "numerics/umath_rot.h"

namespace pntc2_point_constraints_test {

using pntc2::mat3;
using pntc2::vec3;
using pntc2test::table_mapper;

// Absolute bound for results that two exact routes should share, so that only rounding separates
// them.
constexpr double kTight = 1e-12;
constexpr double kGradTol = 1e-6;  // central differences of first derivatives, relative
constexpr double kHessTol = 1e-5;  // of second derivatives, relative
constexpr double kInf = std::numeric_limits<double>::infinity();

::testing::AssertionResult close(const std::vector<double>& a, const std::vector<double>& b,
                                 double tol) {
  // Starting from 1 makes the tolerance relative for large references and absolute for small ones:
  // with b = {200, 0} both entries may be off by 200 * tol, while with b = {0} the bound is tol
  // itself, not zero.
  double scale = 1;
  for (double x : b) scale = std::max(scale, std::fabs(x));
  // The comparison is negated so that a NaN on either side fails. The loop runs over a, so b must
  // have at least as many entries.
  for (std::size_t i = 0; i < a.size(); ++i)
    if (!(std::fabs(a[i] - b[i]) <= tol * scale))
      return ::testing::AssertionFailure()
             << "entry " << i << ": " << a[i] << " vs central difference " << b[i];
  return ::testing::AssertionSuccess();
}
std::vector<double> flat(const vec3& v) { return {v[0], v[1], v[2]}; }
std::vector<double> flat(const mat3& m) { return std::vector<double>(m.m, m.m + 9); }

// init differs in its parameters from one constraint type to the next, so it is called on the
// concrete type before the pointer is returned as a base pointer. A zero normal makes init throw,
// and the exception passes through this factory.
std::unique_ptr<pntc2::constraint_base> plane(vec3 p, vec3 n, int i) {
  auto c = std::make_unique<pntc2::constraint_plane_fixed>();
  c->init(p, n);
  c->indices.push_back(i);
  return c;
}
std::unique_ptr<pntc2::constraint_base> line(vec3 p, vec3 d, int i) {
  auto c = std::make_unique<pntc2::constraint_line_fixed>();
  c->init(p, d);
  c->indices.push_back(i);
  return c;
}
std::unique_ptr<pntc2::constraint_base> ball(vec3 p, double r, int i) {
  auto c = std::make_unique<pntc2::constraint_ball>();
  c->init(p, r);
  c->indices.push_back(i);
  return c;
}
// The two indices name the ends of the measured segment. They may be equal, which the motion table
// uses to get by with a single known point.
std::unique_ptr<pntc2::constraint_base> distance(double d, int a, int b) {
  auto c = std::make_unique<pntc2::constraint_distance>();
  c->init(d);
  c->indices = {a, b};
  return c;
}

// A point's index is its position in the list, so the indices given to the factories refer to this
// order.
pntc2::point_set points(const std::vector<vec3>& p) {
  pntc2::point_set ps;
  for (int i = 0; i < static_cast<int>(p.size()); ++i) ps.insert(i, p[i]);
  return ps;
}

// Compares each analytic derivative with differences of dev taken over a small motion of the
// points. The motion parameters are chosen so that zero means no motion: factor 1 + x for scaling,
// a rotation vector for turning, a shift for translating.
TEST(PointConstraints, EveryDerivativeMatchesCentralDifferencesOfDev) {
  const pntc2::point_set ps = points({{0.3, -1.2, 2.5}, {1.7, 0.4, -0.9}});
  const vec3 c{0.5, 0.2, -0.4};
  struct Row {
    const char* name;
    std::unique_ptr<pntc2::constraint_base> k;
  };
  // The rows own their constraints through unique_ptr and cannot be copied, so they are pushed one
  // at a time instead of coming from an initializer list.
  std::vector<Row> rows;
  rows.push_back({"plane", plane({0.1, 0.2, 0.3}, {0.3, -0.5, 1}, 0)});
  rows.push_back({"line", line({0.1, 0.2, 0.3}, {1, 0.4, -0.2}, 0)});
  // The point lies about 2.29 from the centre, beyond the radius 1.1. Inside the ball the
  // deviation is flat zero and the comparison would show nothing.
  rows.push_back({"ball, point outside", ball({0.2, -0.3, 0.4}, 1.1, 0)});
  rows.push_back({"distance", distance(1.5, 0, 1)});
  for (const Row& r : rows) {
    const pntc2::constraint_base& k = *r.k;
    auto scaled = [&](const std::vector<double>& x) {
      // Works on a copy, because the motions accumulate in a point set and each evaluation has to
      // start from the unmoved points.
      pntc2::point_set m = ps;
      m.scale(c, 1 + x[0]);
      return k.dev(m);
    };
    auto rotated = [&](const std::vector<double>& x) {
      pntc2::point_set m = ps;
      m.rotate(umath::so3_map_so3alg(pntc2test::v3(x)), c);
      return k.dev(m);
    };
    auto translated = [&](const std::vector<double>& x) {
      pntc2::point_set m = ps;
      m.translate(pntc2test::v3(x));
      return k.dev(m);
    };
    const auto [ds, dds] = k.ds_dds_dev_p2c(ps, c);
    EXPECT_TRUE(close({ds}, pntc2test::cd_gradient(scaled, 1), kGradTol)) << r.name;
    EXPECT_TRUE(close({dds}, pntc2test::cd_hessian(scaled, 1), kHessTol)) << r.name;
    const auto [dw, ddw] = k.dw_ddw_dev_p2c(ps, c);
    EXPECT_TRUE(close(flat(dw), pntc2test::cd_gradient(rotated, 3), kGradTol)) << r.name;
    EXPECT_TRUE(close(flat(ddw), pntc2test::cd_hessian(rotated, 3), kHessTol)) << r.name;
    const auto [dx, ddx] = k.dx_ddx_dev_p2c(ps);
    EXPECT_TRUE(close(flat(dx), pntc2test::cd_gradient(translated, 3), kGradTol)) << r.name;
    EXPECT_TRUE(close(flat(ddx), pntc2test::cd_hessian(translated, 3), kHessTol)) << r.name;
    // The single forms agree with the paired ones.
    EXPECT_NEAR(k.ds_dev_p2c(ps, c), ds, kTight) << r.name;
    EXPECT_NEAR(k.dds_dev_p2c(ps, c), dds, kTight) << r.name;
    EXPECT_TRUE(close(flat(k.dw_dev_p2c(ps, c)), flat(dw), kTight)) << r.name;
    EXPECT_TRUE(close(flat(k.ddw_dev_p2c(ps, c)), flat(ddw), kTight)) << r.name;
    // Along one axis: the derivatives by the angle.
    const vec3 a{0, 0.6, 0.8};
    // The axis has unit length (0.36 + 0.64 = 1), so the derivatives by the angle are the
    // gradient's component along a and the quadratic form of the Hessian in a.
    const auto [da, dda] = k.dw_ddw_dev_p2c(ps, c, a);
    EXPECT_NEAR(da, a * dw, kTight) << r.name;
    EXPECT_NEAR(dda, a * (ddw * a), kTight) << r.name;
    // The single-position form of a one-point constraint agrees with dev at its point.
    if (k.indices.size() == 1) {
      // Every one-point row above is built on index 0, so this is the constrained point.
      const vec3 p = ps.pos(0);
      EXPECT_NEAR(k.dev_tss(p), k.dev(ps), kTight) << r.name;
    }
  }
}

TEST(PointConstraints, ValuesOfTheEdgeCases) {
  // The normal of length 5 is reduced to (0, 0, 1), which leaves a quadric with a single 1 at zz.
  // The point (4, -2, 3) is 3 above the plane: deviation 9, gradient 2 * 3 along z. Scaling about
  // (7, 7, 0), a pivot on the plane, gives 9 s^2, with slope 18 at s = 1.
  auto pl = plane({1, 1, 0}, {0, 0, 5}, 0);
  const auto& plane_k = static_cast<const pntc2::constraint_plane_fixed&>(*pl);
  EXPECT_EQ(plane_k.norm, (vec3{0, 0, 1}));
  EXPECT_EQ(plane_k.quadric, (mat3{0, 0, 0, 0, 0, 0, 0, 0, 1}));
  const pntc2::point_set above = points({{4, -2, 3}});
  EXPECT_DOUBLE_EQ(pl->dev(above), 9);
  EXPECT_EQ(pl->dx_dev_p2c(above), (vec3{0, 0, 6}));
  EXPECT_EQ(pl->ddx_dev_p2c(above), plane_k.quadric * 2.0);
  EXPECT_DOUBLE_EQ(pl->ds_dev_p2c(above, {7, 7, 0}), 2 * 9);
  // With the pivot at the point itself there is no lever arm: scaling and turning leave the point
  // in place, so these derivatives vanish although the deviation is 9.
  EXPECT_DOUBLE_EQ(pl->ds_dev_p2c(above, {4, -2, 3}), 0);
  EXPECT_EQ(pl->dw_dev_p2c(above, {4, -2, 3}), vec3());
  EXPECT_EQ(pl->ddw_dev_p2c(above, {4, -2, 3}), mat3());

  // The squared distance to the x axis ignores x, so the second derivative is twice the projector
  // across the line, with 2 at yy and zz and 0 at xx.
  auto ln = line({}, {1, 0, 0}, 0);
  EXPECT_DOUBLE_EQ(ln->dev(points({{4, 3, 0}})), 9);
  EXPECT_EQ(ln->dx_dev_0_tss(), vec3());
  EXPECT_EQ(ln->ddx_dev_0_tss(), (mat3{0, 0, 0, 0, 2, 0, 0, 0, 2}));

  auto d = distance(2, 0, 1);
  pntc2::point_set two = points({{0, 0, 0}, {3, 0, 0}});
  // The points are 3 apart and the target is 2, so the deviation under scaling is (3s - 2)^2. At s
  // = 1 that gives 1, slope 2 * 3 * 1 = 6 and curvature 2 * 9 = 18. The pivot drops out because
  // scaling changes the separation equally about any centre.
  EXPECT_DOUBLE_EQ(d->dev(two), 1);
  EXPECT_DOUBLE_EQ(d->ds_dev_p2c(two, {5, 5, 5}), 6);
  EXPECT_DOUBLE_EQ(d->dds_dev_p2c(two, {5, 5, 5}), 18);
  EXPECT_EQ(d->dev(two, 0), kInf);
  // Both ends receive the full deviation of the pair, not half each.
  d->set_dev(two);
  EXPECT_EQ(two.dev(0), 1);
  EXPECT_EQ(two.dev(1), 1);
  auto lonely = distance(2, 0, 0);
  // With one index left there is no pair to measure, and info has to report an error in place of
  // the distance.
  lonely->indices.pop_back();
  EXPECT_NE(lonely->info(two).find("dist: 2, now |pb - pa|: error"), std::string::npos)
      << lonely->info(two);

  // The ball's deviation is the squared distance from the centre minus the squared radius, not the
  // squared gap to the surface: at (2, 0, 0) it is 4 - 1 = 3, where the gap would give 1. Hence
  // the gradient is 2x and the Hessian twice the identity.
  auto b = ball({}, 1, 0);
  const pntc2::point_set outside = points({{2, 0, 0}});
  EXPECT_DOUBLE_EQ(b->dev(outside), 3);
  EXPECT_EQ(b->dx_dev_p2c(outside), (vec3{4, 0, 0}));
  EXPECT_EQ(b->ddx_dev_p2c(outside), mat3::identity() * 2.0);
  // The first point lies exactly on the sphere and counts as inside. There the deviation and the
  // derivatives checked below are exactly zero.
  for (const vec3& p : {vec3{1, 0, 0}, vec3{0.2, 0.1, 0}}) {
    const pntc2::point_set in = points({p});
    EXPECT_EQ(b->dev(in), 0);
    EXPECT_EQ(b->ds_dev_p2c(in, {3, 0, 0}), 0);
    EXPECT_EQ(b->dx_dev_p2c(in), vec3());
    EXPECT_EQ(b->ddw_dev_p2c(in, {3, 0, 0}), mat3());
  }
  // The origin is inside this ball, yet the result is -2 times the centre: this form gives the
  // gradient of the plain quadratic at the origin, without the cut-off to zero inside.
  auto b2 = ball({1, 2, 3}, 10, 0);
  EXPECT_EQ(b2->dx_dev_0_tss(), (vec3{-2, -4, -6}));
}

// Each count adds one to the bin chosen by the direction of the normal, and multiplicity reads
// that bin back, so two calls give 2 in both places. A plane must leave the line bins untouched.
TEST(PointConstraints, HistogramClasses) {
  struct Row {
    vec3 n;
    int cls;
  };
  for (const Row& r : std::vector<Row>{{{0, 0, -1}, 4}, {{1, 1, 0}, 3}, {{1, 0, 1}, 5},
                                      {{-1, 0, 0}, 0}}) {
    pntc2::histogram h;
    auto k = plane({}, r.n, 0);
    k->count(h);
    k->count(h);
    EXPECT_EQ(h.planes[r.cls], 2) << r.n;
    EXPECT_EQ(k->multiplicity(h), 2) << r.n;
    EXPECT_TRUE(h.lines.empty()) << r.n;
  }
}

// An established constraint on a known point, its refusal lines captured.
struct Moves : ::testing::Test {
  void SetUp() override { mapper.add(0, {0, 0, 0}); }
  // Supplies both parts of being established: the flag and a mapper that knows the constraint's
  // point. The flag alone is not enough, since is_established() stays false without a mapper. The
  // capture is closed before returning, as gtest allows only one stderr capture at a time.
  std::string established(pntc2::constraint_base& k,
                          const std::function<void(pntc2::constraint_base&)>& move) {
    k.mapper = &mapper;
    k.is_established(true);
    testing::internal::CaptureStderr();
    move(k);
    return testing::internal::GetCapturedStderr();
  }
  table_mapper mapper;
};

TEST_F(Moves, RefusalLinesAndFreeMotions) {
  const mat3 quarter_z = umath::so3_map_so3alg(vec3{0, 0, M_PI / 2});
  // The refusal text expected for this turn prints the axis as {-1 0 0}, the opposite sign of the
  // rotation vector given here.
  const mat3 quarter_x = umath::so3_map_so3alg(vec3{M_PI / 2, 0, 0});
  const mat3 half_x = umath::so3_map_so3alg(vec3{M_PI, 0, 0});
  struct Row {
    const char* name;
    // A factory rather than a constraint, because every row is run on two fresh ones.
    std::function<std::unique_ptr<pntc2::constraint_base>()> make;
    std::function<void(pntc2::constraint_base&)> move;
    std::string line;  // empty: accepted silently
  };
  // The plane is z = 1, the line runs along x at y = 0, z = 1, and the ball is centred at (1, 0,
  // 0). Both ends of the distance are point 0, the only one the mapper holds in this test.
  auto pl = [] { return plane({0, 0, 1}, {0, 0, 1}, 0); };
  auto ln = [] { return line({0, 0, 1}, {1, 0, 0}, 0); };
  auto bl = [] { return ball({1, 0, 0}, 1, 0); };
  auto ds = [] { return distance(1, 0, 0); };
  // Pivots decide several rows. Scaling by 2 about z = 2 would carry the plane z = 1 to 2 + 2 * (1
  // - 2) = 0 and is refused, while a pivot at z = 1 leaves it in place. A factor of 1 + 1e-13
  // passes as no scaling, but a shift of 1e-11 already counts as moving the ball.
  const std::vector<Row> rows = {
      {"scale by 1 + 1e-13 anywhere", pl, [](auto& k) { k.scale(1 + 1e-13, {5, 5, 5}); }, ""},
      {"scale 2 about a pivot on the plane", pl, [](auto& k) { k.scale(2, {3, 4, 1}); }, ""},
      {"scale 2 about a pivot off the plane", pl, [](auto& k) { k.scale(2, {3, 4, 2}); },
       "scale not allowed for constraint_plane_fixed, scale 2.\n"},
      {"half turn", pl, [&](auto& k) { k.rotate(half_x, {9, 9, 9}); }, ""},
      {"turn about the normal", pl, [&](auto& k) { k.rotate(quarter_z, {9, 9, 9}); }, ""},
      {"turn about an axis in the plane", pl, [&](auto& k) { k.rotate(quarter_x, {0, 0, 1}); },
       "rotate not allowed for constraint_plane_fixed: axis {-1 0 0}, pivot {0 0 1}.\n"},
      {"translate along the plane", pl, [](auto& k) { k.translate({1, 2, 0}); }, ""},
      {"translate across the plane", pl, [](auto& k) { k.translate({0, 0, 1}); },
       "translate not allowed for constraint_plane_fixed.\n"},
      {"transform: scale about the origin off the plane", pl,
       [](auto& k) { k.transform({mat3::identity() * 2.0, {}}); },
       "transform not allowed for constraint_plane_fixed.\n"},
      {"transform: a translation along the plane", pl,
       [](auto& k) { k.transform({mat3::identity(), {1, 0, 0}}); }, ""},
      {"line: turn about itself", ln, [&](auto& k) {
         // The pivot (5, 0, 1) lies on the line, so the line turns about itself and stays put.
         k.rotate(umath::so3_map_so3alg(vec3{0.3, 0, 0}), {5, 0, 1});
       }, ""},
      {"line: turn about a parallel axis", ln, [&](auto& k) {
         // The axis is parallel but one unit above the line, so the line would swing around it.
         k.rotate(umath::so3_map_so3alg(vec3{0.3, 0, 0}), {5, 0, 2});
       }, "rotate not allowed for constraint_line_fixed.\n"},
      {"ball: scale about its centre", bl, [](auto& k) { k.scale(3, {1, 0, 0}); }, ""},
      {"ball: turn about its centre", bl, [&](auto& k) { k.rotate(quarter_z, {1, 0, 0}); },
       "rotate around {1 0 0} not allowed for constraint_ball.\n"},
      {"ball: translate", bl, [](auto& k) { k.translate({0, 1e-11, 0}); },
       "translate not allowed for constraint_ball.\n"},
      {"distance: scale 2", ds, [](auto& k) { k.scale(2, {}); },
       "scale not allowed for constraint_distance, scale 2.\n"},
      {"distance: turn and translate", ds, [&](auto& k) {
         // All three motions keep lengths, and one silent capture covers them together.
         k.rotate(quarter_x, {1, 2, 3});
         k.translate({4, 5, 6});
         k.transform({quarter_x, {1, 0, 0}});
       }, ""},
      {"distance: transform with scale 2", ds,
       [](auto& k) { k.transform({mat3::identity() * 2.0, {1, 2, 3}}); },
       "transform not allowed for constraint_distance: scale 2, rot {0 0 0}, trans {1 2 3}.\n"},
  };
  for (const Row& r : rows) {
    auto k = r.make();
    EXPECT_EQ(established(*k, r.move), r.line) << r.name;
    // A second constraint without the flag or the mapper set by established(). The same motion
    // must then print nothing, including in the rows that are refused above.
    auto loose = r.make();
    testing::internal::CaptureStderr();
    r.move(*loose);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << r.name << " (not established)";
  }
}

TEST_F(Moves, ValidityEstablishmentAndClone) {
  auto k = plane({}, {0, 0, 1}, 0);
  // The flag is set before there is a mapper and is remembered: is_established() reads false while
  // the constraint is invalid and becomes true once the mapper is assigned, without setting the
  // flag again.
  k->is_established(true);
  EXPECT_FALSE(k->is_valid()) << "no mapper";
  EXPECT_FALSE(k->is_established());
  k->mapper = &mapper;
  EXPECT_TRUE(k->is_established());
  // Moved away from 1 so that the clone's weight shows it is reset, not copied. The clone keeps
  // the indices and the established flag but has no mapper, so it needs one before it counts as
  // established.
  k->weight = 3;
  std::unique_ptr<pntc2::constraint_base> c(k->clone());
  EXPECT_EQ(c->weight, 1.0);
  EXPECT_EQ(c->mapper, nullptr);
  EXPECT_TRUE(c->established);
  EXPECT_EQ(c->indices, k->indices);
  c->mapper = &mapper;
  EXPECT_TRUE(c->is_established());
  auto empty = plane({}, {0, 0, 1}, 0);
  // A constraint without indices is valid as long as it has a mapper.
  empty->indices.clear();
  empty->mapper = &mapper;
  EXPECT_TRUE(empty->is_valid());
  k->indices.push_back(7);
  EXPECT_FALSE(k->is_valid()) << "unknown point";
  // Removes the unknown index again, so that the next failure can come only from the point no
  // longer being finite.
  k->indices.pop_back();
  mapper.points[0].finite = false;
  EXPECT_FALSE(k->is_valid()) << "point at infinity";
  testing::internal::CaptureStdout();
  EXPECT_TRUE(k->validate());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "constraint::validate was invoked.\n");
  // A zero vector cannot be normalised, so the throw comes from init inside the factory.
  EXPECT_THROW(plane({}, {}, 0), umath::divnull);
}

TEST_F(Moves, ProjectionsAndNewtonSteps) {
  // The point (1, 2, 5) with its rays drawing it towards (1, 2, 5) itself.
  mapper.add(1, {1, 2, 5}, mat3::identity(), {1, 2, 5});
  // Point 2 is drawn two units along x, a direction that lies in the plane z = 1.
  mapper.add(2, {1, 2, 4}, mat3::identity(), {3, 2, 4});
  mapper.add(3, {4, 0, 0}, mat3::identity(), {5, 0, 0});
  auto pl = plane({0, 0, 1}, {0, 0, 1}, 1);
  auto ln = line({0, 0, 1}, {1, 0, 0}, 1);
  pl->mapper = ln->mapper = &mapper;
  // With the identity as metric, projecting is the ordinary nearest point: (1, 2, 5) drops to z =
  // 1 on the plane and to y = 0, z = 1 on the line.
  EXPECT_LT(umath::norm2(pl->project(1, mat3::identity()) - vec3{1, 2, 1}), kTight);
  EXPECT_LT(umath::norm2(ln->project(1, mat3::identity()) - vec3{1, 0, 1}), kTight);
  // A metric that is zero in the plane's directions leaves the point where it is.
  EXPECT_EQ(pl->project(1, mat3{0, 0, 0, 0, 0, 0, 0, 0, 1}), (vec3{1, 2, 5}));
  EXPECT_LT(umath::norm2(pl->iter_newton(1) - vec3{1, 2, 5}), kTight) << "zero gradient";
  // The step (2, 0, 0) runs along the plane and is taken in full, while the height stays 4. A
  // Newton step for a plane therefore does not itself bring the point onto it; project does.
  EXPECT_LT(umath::norm2(pl->iter_newton(2) - vec3{3, 2, 4}), kTight);

  auto b = ball({0, 0, 0}, 2, 3);
  b->mapper = &mapper;
  // Only the distance from the centre is checked, not where on the sphere the step ends. Here
  // norm2 is the length, not its square.
  EXPECT_LT(std::fabs(umath::norm2(b->iter_newton(3)) - 2), kTight) << "ends on the sphere";
  mapper.add(4, {0.5, 0, 0});
  EXPECT_EQ(b->project(4, mat3()), (vec3{0.5, 0, 0})) << "inside: unchanged";

  auto d = distance(2, 0, 3);
  // Point 1 is neither end of this constraint, which is a bad index even though the mapper knows
  // it. Below, point 0 is a proper end but its partner 9 is unknown, which is reported as missing
  // point data instead.
  d->mapper = &mapper;
  EXPECT_THROW(d->iter_newton(1), pntc2::error::bad_index);
  EXPECT_THROW(d->project(1, mat3::identity()), pntc2::error::bad_index);
  auto unknown = distance(2, 0, 9);
  unknown->mapper = &mapper;
  EXPECT_THROW(unknown->iter_newton(0), pntc2::error::insufficient_point_data);
  // Metric weakest along x: the line through (4, 0, 0) along x meets the sphere of radius 2
  // around the origin at (2, 0, 0) and (-2, 0, 0); the nearer one is taken.
  const mat3 weak_x{0.1, 0, 0, 0, 1, 0, 0, 0, 2};
  EXPECT_LT(umath::norm2(d->project(3, weak_x) - vec3{2, 0, 0}), kTight);
  // Weakest along z: the line misses; the sphere point towards the part of D across z.
  mapper.add(5, {0, 3, 0});
  auto d2 = distance(1, 0, 5);
  d2->mapper = &mapper;
  const mat3 weak_y{1, 0, 0, 0, 0.1, 0, 0, 0, 2};
  EXPECT_LT(umath::norm2(d2->project(5, weak_y) - vec3{0, 1, 0}), kTight);
  // The line through (3, 3, 0) along z stays about 4.24 from the origin and misses the unit
  // sphere. The result is the unit vector towards (3, 3, 0), about (0.707, 0.707, 0).
  mapper.add(6, {3, 3, 0});
  auto d3 = distance(1, 0, 6);
  d3->mapper = &mapper;
  const mat3 weak_z{2, 0, 0, 0, 1, 0, 0, 0, 0.1};
  EXPECT_LT(umath::norm2(d3->project(6, weak_z) - umath::unit(vec3{3, 3, 0})), kTight);
}

TEST(PointSet, LookupGrowthTransformsAndMissingIndices) {
  pntc2::point_set ps;
  ps.insert(0, {1, 0, 0});
  // The lookup grows to the inserted index plus 16: 0 gives 16 and 40 gives 56.
  EXPECT_EQ(ps.lookup.size(), 16u);
  ps.insert(40, {0, 1, 0});
  EXPECT_EQ(ps.lookup.size(), 56u);
  // Setting a deviation for an absent index creates the entry, with its position at zero.
  ps.dev(7, 2.5);
  EXPECT_TRUE(ps.exists(7));
  EXPECT_EQ(ps.pos(7), vec3());
  // Three ways of being absent: a slot inside the lookup without an entry, a negative index, and
  // an index past the end of the lookup.
  EXPECT_THROW(ps.pos(8), pntc2::error::bad_index);
  EXPECT_THROW(ps.dev(-1), pntc2::error::bad_index);
  EXPECT_THROW(ps.pos(1000), pntc2::error::bad_index);

  const mat3 r = umath::so3_map_so3alg(vec3{0.1, 0.2, 0.3});
  const mat3 r2 = umath::so3_map_so3alg(vec3{-0.3, 0.1, 0.2});
  ps.set_rotation(r);
  ps.set_scale(2);
  EXPECT_TRUE(umath::norm2(ps.transform.m.row(0) - (r * 2.0).row(0)) < kTight);
  // Replaces the rotation instead of composing with r, and keeps the factor 2 set before.
  ps.set_rotation(r2);
  for (int i = 0; i < 3; ++i)
    EXPECT_LT(umath::norm2(ps.transform.m.row(i) - (r2 * 2.0).row(i)), kTight);
  ps.set_translation({1, 2, 3});
  ps.set_scale(3);
  EXPECT_EQ(ps.transform.t, (vec3{1, 2, 3})) << "set_scale keeps the translation";
  ps.set_scale_about({}, 1);
  EXPECT_EQ(ps.transform.t, vec3()) << "set_scale_about drops it";
  // Unlike the setters, these three compose with the current transform in call order. The point
  // set takes the pivot before the factor in scale, the reverse of the constraints' scale.
  ps.translate({1, 0, 0});
  ps.rotate(r, {0, 1, 0});
  ps.scale({0, 0, 1}, 2);
  const vec3 p = ps.pos(0);
  // The same chain written from the inside out: rotate by r2, shift by x, turn by r about (0, 1,
  // 0), then double the distance from (0, 0, 1).
  const vec3 expect = vec3{0, 0, 1} + ((r * (r2 * vec3{1, 0, 0} + vec3{1, 0, 0} - vec3{0, 1, 0}) +
                                        vec3{0, 1, 0}) - vec3{0, 0, 1}) * 2.0;
  EXPECT_LT(umath::norm2(p - expect), kTight);
  // A copy reads its own entries.
  pntc2::point_set copy = ps;
  // Overwrites point 0 in the original only. If the copy shared its entries, its position would
  // change as well.
  ps.insert(0, {9, 9, 9});
  EXPECT_LT(umath::norm2(copy.pos(0) - expect), kTight);
}

}  // namespace
