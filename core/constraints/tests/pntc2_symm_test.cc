/*
 * Checks the point, line, plane and whole-space subspaces, the spaces of free translations, scale
 * pivots and rotations built on them, the German report tables, and the eigenvalue subspace for
 * Newton steps. Several tests run a table of rows and print the row's name on a failure; binary
 * operations are repeated with swapped arguments where the result must not change. Two types share
 * a name: plain subspace is the symm one with position and direction, pntc2::subspace the one with
 * a basis taken from a matrix.
 */
#include "core/constraints/pntc2_symm.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

namespace pntc2_symm_test {

using pntc2::mat3;
using pntc2::vec3;
using namespace pntc2::symm;
using D = pa_dependency_enum;

constexpr double kTight = 1e-12;

// Directions and normals are passed on at the length given, so the rows can mix lengths such as 2
// and 3; an empty {} stands for the origin.
subspace pt(vec3 p) { return subspace::point(p); }
subspace ln(vec3 p, vec3 d) { return subspace::line(p, d); }
subspace pl(vec3 p, vec3 n) { return subspace::plane(p, n); }

bool near(const vec3& a, const vec3& b) { return umath::norm2(a - b) < kTight; }

TEST(Subspace, DimensionConstructorTakesOnlyEmptyAndWhole) {
  // Dimensions 0, 1 and 2 need a position, and 1 and 2 a direction as well, so a bare integer
  // cannot describe them.
  for (int d : {0, 1, 2, 4, -2}) EXPECT_THROW(subspace{d}, error::invalid_dimension) << d;
  for (int d : {-1, 3}) {
    const subspace s(d);
    EXPECT_EQ(s.dim, d);
    EXPECT_EQ(s.position, vec3());
    EXPECT_EQ(s.direction, vec3());
  }
}

// The codes, as the rows fix them: 1 contained or equal, 2 apart with a point or an empty subspace
// involved, 3 parallel and apart, 4 meeting obliquely, 5 meeting at a right angle, 6 skew
// obliquely, 7 skew at a right angle. The code must not depend on the argument order.
TEST(Subspace, RelationCodes) {
  struct Row {
    const char* name;
    subspace a, b;
    int code;
  };
  // For a line and a plane the angle is measured to the plane, not to its normal: direction (0, 0,
  // 3) against normal (0, 0, 1) is the right angle, 5, and direction (1, 0, 0) is parallel, 3, or
  // 1 inside the plane.
  const std::vector<Row> rows = {
      {"empty and anything", subspace(-1), pt({1, 2, 3}), 2},
      {"point in the whole space", pt({1, 2, 3}), subspace(3), 1},
      {"point on plane", pt({5, 7, 1}), pl({0, 0, 1}, {0, 0, 2}), 1},
      {"plane and point on it", pl({0, 0, 1}, {0, 0, 2}), pt({5, 7, 1}), 1},
      {"point off plane", pt({0, 0, 2}), pl({0, 0, 1}, {0, 0, 1}), 2},
      {"point on line", pt({3, 0, 0}), ln({1, 0, 0}, {1, 0, 0}), 1},
      {"equal lines", ln({0, 1, 0}, {1, 0, 0}), ln({5, 1, 0}, {-2, 0, 0}), 1},
      {"parallel lines", ln({0, 1, 0}, {1, 0, 0}), ln({0, 0, 0}, {1, 0, 0}), 3},
      {"lines crossing at a right angle", ln({0, 0, 0}, {1, 0, 0}), ln({0, 0, 0}, {0, 1, 0}), 5},
      {"lines crossing obliquely", ln({0, 0, 0}, {1, 0, 0}), ln({0, 0, 0}, {1, 1, 0}), 4},
      {"skew lines at a right angle", ln({0, 0, 0}, {1, 0, 0}), ln({0, 0, 1}, {0, 1, 0}), 7},
      {"skew lines obliquely", ln({0, 0, 0}, {1, 0, 0}), ln({0, 0, 1}, {1, 1, 0}), 6},
      {"line in plane", ln({0, 0, 1}, {1, 0, 0}), pl({0, 0, 1}, {0, 0, 1}), 1},
      {"line parallel to plane", ln({0, 0, 2}, {1, 0, 0}), pl({0, 0, 1}, {0, 0, 1}), 3},
      {"line along the normal", ln({0, 0, 2}, {0, 0, 3}), pl({0, 0, 1}, {0, 0, 1}), 5},
      {"line through plane obliquely", ln({0, 0, 2}, {1, 0, 1}), pl({0, 0, 1}, {0, 0, 1}), 4},
      {"equal planes", pl({0, 0, 1}, {0, 0, 1}), pl({3, 4, 1}, {0, 0, -1}), 1},
      {"planes 1 apart", pl({0, 0, 1}, {0, 0, 1}), pl({0, 0, 2}, {0, 0, 1}), 3},
      {"orthogonal planes", pl({0, 0, 1}, {0, 0, 1}), pl({0, 0, 0}, {1, 0, 0}), 5},
      {"oblique planes", pl({0, 0, 1}, {0, 0, 1}), pl({0, 0, 0}, {1, 0, 1}), 4},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(relation(r.a, r.b, kRelationTolerance), r.code) << r.name;
    EXPECT_EQ(relation(r.b, r.a, kRelationTolerance), r.code) << r.name << " (swapped)";
  }
}

TEST(Subspace, BadDimensionsThrow) {
  subspace bad;
  // The constructor refuses 4, so the field is written directly. With the same bad dimension on
  // both sides, equal ends in error::unreachable instead of error::invalid_dimension.
  bad.dim = 4;
  EXPECT_THROW(relation(bad, pt({}), kRelationTolerance), error::invalid_dimension);
  EXPECT_THROW(intersection(pt({}), bad), error::invalid_dimension);
  EXPECT_THROW(equal(bad, bad, kRelationTolerance), error::unreachable);
}

TEST(Subspace, Intersections) {
  struct Row {
    const char* name;
    subspace a, b;
    int dim;
    vec3 position, direction;
  };
  // In the first row the planes are z = 1 and x = 2, so the common points are (2, y, 1) and the
  // nearest to the origin is (2, 0, 1). The direction is the cross product of the normals, (0, 6,
  // 0), not normalised. An empty result, dimension -1, must have zero position and direction.
  const std::vector<Row> rows = {
      {"orthogonal planes: the line nearest the origin", pl({0, 0, 1}, {0, 0, 2}),
       pl({2, 5, 0}, {3, 0, 0}), 1, {2, 0, 1}, vec3{0, 0, 2} ^ vec3{3, 0, 0}},
      {"crossing lines meet in their point", ln({1, 0, 0}, {1, 0, 0}), ln({2, -1, 0}, {0, 2, 0}),
       0, {2, 0, 0}, {}},
      {"line through a plane", ln({1, 1, 5}, {0, 0, 1}), pl({0, 0, 2}, {0, 0, 1}), 0, {1, 1, 2},
       {}},
      {"point on a line", pt({3, 0, 0}), ln({0, 0, 0}, {1, 0, 0}), 0, {3, 0, 0}, {}},
      {"point off a line", pt({3, 1, 0}), ln({0, 0, 0}, {1, 0, 0}), -1, {}, {}},
      {"skew lines", ln({0, 0, 0}, {1, 0, 0}), ln({0, 0, 1}, {0, 1, 0}), -1, {}, {}},
      {"parallel planes", pl({0, 0, 1}, {0, 0, 1}), pl({0, 0, 2}, {0, 0, 1}), -1, {}, {}},
      {"plane and the whole space", pl({0, 0, 1}, {0, 0, 1}), subspace(3), 2, {0, 0, 1},
       {0, 0, 1}},
  };
  // Arguments of equal dimension keep their order, so only the others are tried swapped.
  for (const Row& r : rows)
    for (bool swap : {false, true}) {
      // Swapping two planes would flip the sign of their cross product and so the direction of the
      // common line.
      if (swap && r.a.dim == r.b.dim) continue;
      const subspace c = swap ? intersection(r.b, r.a) : intersection(r.a, r.b);
      EXPECT_EQ(c.dim, r.dim) << r.name << (swap ? " (swapped)" : "");
      EXPECT_TRUE(near(c.position, r.position)) << r.name << ": " << c.position;
      EXPECT_TRUE(near(c.direction, r.direction)) << r.name << ": " << c.direction;
    }
}

TEST(Translations, IntersectionAndProjection) {
  const t_space xy(pl({}, {0, 0, 1})), xz(pl({}, {0, 1, 0}));
  const t_space c = trans::intersection(xy, xz);
  EXPECT_EQ(c.dim, 1);
  // The axis may come out pointing either way; copysign turns it towards positive x before the
  // comparison.
  EXPECT_TRUE(near(umath::unit(c.direction) * std::copysign(1.0, c.direction[0]), {1, 0, 0}));
  // Two different lines through the origin leave only the zero translation: nothing is free.
  EXPECT_EQ(trans::intersection(t_space(ln({}, {1, 0, 0})), t_space(ln({}, {0, 1, 0}))).dim, -1);
  // A space of translation vectors has to contain the origin, which the plane z = 1 does not.
  EXPECT_THROW(trans::intersection(t_space(pl({0, 0, 1}, {0, 0, 1})), t_space(3)),
               error::invalid_position);
  struct Row {
    const char* name;
    t_space t;
    vec3 expected;
  };
  // Projection keeps the part of v inside the space: (0, 0, 3) along the z axis, and (1, 2, 0) in
  // the plane, where the part along the normal is removed. The length 2 of direction and normal
  // must not scale the result.
  const vec3 v{1, 2, 3};
  const std::vector<Row> rows = {{"line", t_space(ln({}, {0, 0, 2})), {0, 0, 3}},
                                 {"plane", t_space(pl({}, {0, 0, 2})), {1, 2, 0}},
                                 {"space", t_space(3), v},
                                 {"empty", t_space(-1), {}}};
  for (const Row& r : rows) EXPECT_TRUE(near(r.t.project(v), r.expected)) << r.name;
  EXPECT_THROW(t_space(pt({})).project(v), error::invalid_dimension);
}

TEST(ScalePivots, Intersections) {
  const p_space whole(subspace(3), p_dependency_enum::radial);
  const p_space a(pt({1, 0, 0}), p_dependency_enum::radial), b(pt({2, 0, 0}), p_dependency_enum::radial);
  EXPECT_EQ(scale::intersection(whole, a).dim, 0);
  // Two different pivots leave no common one, and the result must say so in both fields, dimension
  // -1 and dependency empty.
  EXPECT_EQ(scale::intersection(a, b).dim, -1);
  EXPECT_EQ(scale::intersection(a, b).dependency, p_dependency_enum::empty);
  EXPECT_EQ(scale::intersection(p_space(), whole).dependency, p_dependency_enum::empty);
  p_space bad(subspace(3), static_cast<p_dependency_enum>(7));
  EXPECT_THROW(scale::intersection(bad, bad), error::invalid_dependency);
}

pa_component comp(const subspace& s, D d) { return pa_component(s, d); }

TEST(Rotations, ComponentIntersections) {
  struct Row {
    const char* name;
    pa_component a, b;
    D dep;
    int dim;
    vec3 position, direction;
  };
  // With plane_para only the normal counts, not where the plane lies: the centre (0, 0, 0) and the
  // plane at z = 5 give the axis through the origin along (0, 0, 1). Two centres leave the line
  // from the first to the second, here from (1, 0, 0) along (1, 2, 0) - (1, 0, 0) = (0, 2, 0).
  const std::vector<Row> rows = {
      {"centre point and plane_para: the axis along the normal",
       comp(pt({}), D::point_central), comp(pl({0, 0, 5}, {0, 0, 1}), D::plane_para),
       D::line_axial, 1, {}, {0, 0, 1}},
      {"two centre points: the line through both", comp(pt({1, 0, 0}), D::point_central),
       comp(pt({1, 2, 0}), D::point_central), D::line_axial, 1, {1, 0, 0}, {0, 2, 0}},
      {"point on an axis line", comp(pt({0, 0, 3}), D::point_central),
       comp(ln({}, {0, 0, 1}), D::line_axial), D::line_axial, 1, {}, {0, 0, 1}},
      {"point off an axis line", comp(pt({1, 0, 3}), D::point_central),
       comp(ln({}, {0, 0, 1}), D::line_axial), D::empty, -1, {}, {}},
      {"axis along the plane's normal", comp(ln({1, 1, 0}, {0, 0, 1}), D::line_axial),
       comp(pl({}, {0, 0, 1}), D::plane_para), D::line_axial, 1, {1, 1, 0}, {0, 0, 1}},
      {"axis in the plane", comp(ln({}, {1, 0, 0}), D::line_axial),
       comp(pl({}, {0, 0, 1}), D::plane_para), D::empty, -1, {}, {}},
      {"parallel plane_para", comp(pl({}, {0, 0, 1}), D::plane_para),
       comp(pl({0, 0, 4}, {0, 0, 1}), D::plane_para), D::plane_para, 2, {}, {0, 0, 1}},
      {"crossing plane_para", comp(pl({}, {0, 0, 1}), D::plane_para),
       comp(pl({}, {1, 0, 0}), D::plane_para), D::empty, -1, {}, {}},
      {"anything and total", comp(pt({1, 2, 3}), D::point_radial), comp(subspace(3), D::total),
       D::point_radial, 0, {1, 2, 3}, {}},
      {"empty and disc", comp(subspace(-1), D::empty), comp(pt({}), D::disc), D::empty, -1, {},
       {}},
  };
  for (const Row& r : rows)
    for (bool swap : {false, true}) {
      // Two centre points swapped would give the same line, but with the other starting point and
      // the opposite direction.
      if (swap && r.a.dependency == r.b.dependency) continue;
      const pa_component c = swap ? rot::intersection(r.b, r.a) : rot::intersection(r.a, r.b);
      const std::string name = std::string(r.name) + (swap ? " (swapped)" : "");
      EXPECT_EQ(c.dependency, r.dep) << name;
      EXPECT_EQ(c.dim, r.dim) << name;
      EXPECT_TRUE(near(c.position, r.position)) << name << ": " << c.position;
      EXPECT_TRUE(near(c.direction, r.direction)) << name << ": " << c.direction;
    }
  // These dependencies are refused even against total, while an empty component, as in the last
  // row above, gives empty before disc is refused.
  for (D d : {D::disc, D::line_radial, D::plane_ortho})
    for (const pa_component& other : {comp(subspace(3), D::total), comp(pt({}), D::point_central)})
      EXPECT_THROW(rot::intersection(comp(pt({}), d), other), error::invalid_dependency)
          << dependency_name(d);
}

TEST(Rotations, SpacesStayReduced) {
  pa_space pa;
  pa.insert_reduce(comp(pt({0, 0, 2}), D::point_central));
  pa.insert_reduce(comp(ln({}, {0, 0, 1}), D::line_axial));
  ASSERT_EQ(pa.components.size(), 1u);
  EXPECT_EQ(pa.components[0].dependency, D::line_axial);
  // The point lies on the axis, so inserting it again after the axis must not bring it back.
  pa.insert_reduce(comp(pt({0, 0, 2}), D::point_central));
  ASSERT_EQ(pa.components.size(), 1u);
  EXPECT_EQ(pa.components[0].dependency, D::line_axial);

  const pa_space none = rot::make_pa_space_empty();
  ASSERT_EQ(none.components.size(), 1u);
  EXPECT_EQ(none.components[0].dependency, D::empty);
  pa_space plane;
  plane.insert_reduce(comp(pl({}, {0, 0, 1}), D::plane_para));
  // A default pa_space already has a component, which must not remain beside the inserted one.
  ASSERT_EQ(plane.components.size(), 1u);
  EXPECT_EQ(plane.components[0].dependency, D::plane_para);
  const pa_space e = rot::intersection(plane, none);
  ASSERT_EQ(e.components.size(), 1u);
  EXPECT_EQ(e.components[0].dependency, D::empty);

  pa_space centre;
  centre.components[0] = comp(pt({}), D::point_central);
  const pa_space axis = rot::intersection(centre, plane);
  ASSERT_EQ(axis.components.size(), 1u);
  EXPECT_EQ(axis.components[0].dependency, D::line_axial);
  EXPECT_TRUE(near(axis.components[0].direction, {0, 0, 1}));
  EXPECT_TRUE(near(axis.components[0].position, {}));
}

TEST(Tables, TextsAndOrder) {
  std::ostringstream os;
  pa_space pa;
  pa.components[0] = comp(pl({}, {0, 0, 1}), D::plane_para);
  out_tab(os, p_space(subspace(3), p_dependency_enum::radial), pa, t_space(3), "caption");
  const std::string s = os.str();
  EXPECT_NE(s.find("Beliebige Skalierungen"), std::string::npos) << s;
  // The text says that the pivot is arbitrary and the axis vector parallel to the normal, which is
  // how the intersection rows treat plane_para.
  EXPECT_NE(s.find("Der Pivot ist beliebig, der Achsvektor parallel zur Normalen"),
            std::string::npos)
      << s;
  EXPECT_NE(s.find("translation"), std::string::npos) << s;
  pntc2::histogram h;
  h.planes[4] = 1;
  h.lines[3] = 2;
  h.lines[0] = 1;
  testing::internal::CaptureStdout();
  h.out_tab();
  const std::string t = testing::internal::GetCapturedStdout();
  const auto l0 = t.find("line"), p = t.find("plane");
  ASSERT_NE(l0, std::string::npos) << t;
  EXPECT_LT(l0, p) << t;
}

// An eigenvalue is kept or dropped by its ratio to the next larger one. In the second row 1e-11 /
// 5 = 2e-12 is dropped but 1e-12 / 1e-11 = 0.1 is kept, which leaves axes 0 and 2; measured
// against 5, the smallest would go as well.
TEST(StepSubspace, EachEigenvalueJudgedAgainstTheNextLarger) {
  struct Row {
    const char* name;
    vec3 eigenvalues;
    int dim;
    std::vector<int> axes;  // the basis rows, as coordinate axes
  };
  const std::vector<Row> rows = {{"0, 2, 4", {0, 2, 4}, 2, {1, 2}},
                                 {"1e-12, 1e-11, 5", {1e-12, 1e-11, 5}, 2, {0, 2}},
                                 {"all positive", {1, 2, 3}, 3, {0, 1, 2}},
                                 {"zero", {0, 0, 0}, 0, {}}};
  for (const Row& r : rows) {
    mat3 h;
    // Only the diagonal is written: the test relies on a default mat3 being zero, which makes the
    // coordinate axes the eigenvectors.
    for (int i = 0; i < 3; ++i) h(i, i) = r.eigenvalues[i];
    const pntc2::subspace s(h);
    ASSERT_EQ(s.dim, r.dim) << r.name;
    // An eigenvector's sign is arbitrary, hence the fabs below.
    for (int k = 0; k < s.dim && k < static_cast<int>(r.axes.size()); ++k)
      EXPECT_NEAR(std::fabs(s.basis[k][r.axes[k]]), 1.0, kTight) << r.name << " row " << k;
  }
}

TEST(StepSubspace, NewtonStepWithinTheSubspace) {
  const vec3 g{1, 2, 3};
  mat3 h;
  h(0, 0) = 0;
  h(1, 1) = 2;
  h(2, 2) = 4;
  // Each kept axis contributes -g / h: axis 0 is dropped and gives 0, the others -2 / 2 = -1 and
  // -3 / 4 = -0.75.
  EXPECT_TRUE(near(pntc2::subspace(h).apply_newton(g, h), {0, -1, -0.75}));
  EXPECT_EQ(pntc2::subspace(mat3()).apply_newton(g, mat3()), vec3());
  const mat3 full{2, 0, 0, 0, 2, 0, 0, 0, 2};
  EXPECT_TRUE(near(pntc2::subspace(full).apply_newton(g, full), {-0.5, -1, -1.5}));
  // A single significant direction n gives a step along n.
  const vec3 n = umath::unit(vec3{1, 1, 0});
  const mat3 one = umath::tensq(n) * 3.0;
  const vec3 step = pntc2::subspace(one).apply_newton(g, one);
  EXPECT_LT(umath::norm2(step ^ n), kTight);
  // The curvature along n is 3 and g * n is 3 / sqrt(2), so the step's length along n is about
  // -0.707.
  EXPECT_NEAR(step * n, -(g * n) / 3, kTight);
  // Filled by hand, because the constructor keeps no direction of a zero matrix; with one kept
  // direction the step has to divide by zero curvature, which throws.
  pntc2::subspace singular;
  singular.dim = 1;
  singular.basis[0] = {1, 0, 0};
  EXPECT_THROW(singular.apply_newton(g, mat3()), umath::divnull);
}

}  // namespace
