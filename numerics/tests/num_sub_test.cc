// Subspaces of R^3 and R^4: Newton steps, projections, the spheres' frames and the debug table.
#include "numerics/num_sub.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "numerics/tests/numerics_test_util.h"

namespace num_sub_test {

using T = num::types_umath<double>;
using umath::mat3d;
using umath::mat4d;
using umath::vek3d;
using umath::vek4d;

// near compares element by element with an absolute tolerance, so these bounds do not scale with
// the size of the values. kLoose covers, among others, the frame products and the Newton steps on
// random operands.
constexpr double kTight = 1e-14;
constexpr double kLoose = 1e-12;

// The projector identities every set-up subspace keeps.
template <typename S>
::testing::AssertionResult frame_ok(const S& s) {
  using MT = typename S::mapped;
  // The rows of base are M vectors of the subspace and the rows of cobase N - M vectors of its
  // normal space, so each product of one with its own transpose compares with an identity of that
  // size.
  constexpr int N = MT::space_dim, M = MT::sub_dim;
  const auto id = umath::matrix<double, N, N>::identity();
  if (auto r = numtest::near(s.proj + s.coproj, id, kLoose); !r) return r << " (proj + coproj)";
  if (auto r = numtest::near(s.proj * s.proj, s.proj, kLoose); !r) return r << " (proj idem)";
  if (auto r = numtest::near(s.base * umath::trans(s.base),
                             umath::matrix<double, M, M>::identity(), kLoose);
      !r)
    return r << " (base orthonormal)";
  if (auto r = numtest::near(s.cobase * umath::trans(s.cobase),
                             umath::matrix<double, N - M, N - M>::identity(), kLoose);
      !r)
    return r << " (cobase orthonormal)";
  if (auto r = numtest::near(s.base * umath::trans(s.cobase), umath::matrix<double, M, N - M>(),
                             kLoose);
      !r)
    return r << " (base against cobase)";
  return ::testing::AssertionSuccess();
}

// The cell texts of every row of a table, masters only.
std::vector<std::vector<std::string>> rows_of(tb::table& t) {
  std::vector<std::vector<std::string>> out;
  for (const auto& r : t.body().rows) {
    out.emplace_back();
    // Cells that are not masters add no text, so the title row, one cell across the table, comes
    // out as a single string while the other rows give two.
    for (const auto& c : r->cells)
      if (c->is_master()) out.back().push_back(c->text.str());
  }
  return out;
}

TEST(NumSub, PlaneOfR3StepsAndProjects) {
  num::sub::subspace_3d_affine<T, 2> plane;
  plane.base = {1, 0, 0, 0, 1, 0};
  plane.cobase = {0, 0, 1};
  plane.proj = umath::trans(plane.base) * plane.base;
  plane.coproj = umath::trans(plane.cobase) * plane.cobase;
  plane.position = {0, 0, 5};
  const vek3d g{1, -2, 3};
  // With an identity Hessian the step is the negated gradient projected on the space searched: (1,
  // -2, 3) gives (-1, 2, 0) in the plane and (0, 0, -3) along its normal.
  EXPECT_TRUE(numtest::near(plane.iter_newton(g, mat3d::identity()), vek3d{-1, 2, 0}, kTight));
  EXPECT_TRUE(numtest::near(plane.coiter_newton(g, mat3d::identity()), vek3d{0, 0, -3}, kTight));
  // The in-plane part comes from the point and the normal part from position, hence z = 5 instead
  // of 3.
  EXPECT_TRUE(numtest::near(plane.project_mf_point({1, 2, 3}), vek3d{1, 2, 5}, kTight));
  EXPECT_STREQ(plane.classname(), "subspace_affine_base");
  EXPECT_DOUBLE_EQ(plane.map_dotsq({3, 4, 12}), 25);
  EXPECT_DOUBLE_EQ(plane.map_dotsq({0, 0, 7}), 0);
}

TEST(NumSub, NewtonStepMinimisesTheQuadraticWithinTheSubspace) {
  numtest::source src;
  num::sub::subspace_4d_sphere<T, 3> s;
  s.setup(src.vek<4>());
  const auto a = src.mat<4, 4>();
  // a * trans(a) has no negative eigenvalue, so adding the identity keeps those of h at 1 or above
  // up to rounding, and the reduced Hessians can be inverted whatever a is drawn.
  const mat4d h = a * umath::trans(a) + mat4d::identity();
  const vek4d g = src.vek<4>();
  // At the minimum of g.x + x^T H x / 2 over the subspace the projected gradient vanishes.
  const vek4d x = s.iter_newton(g, h);
  EXPECT_TRUE(numtest::near(s.base * (g + h * x), umath::vektor<double, 3>(), kLoose));
  // The vanishing projected gradient alone would also hold for some points off the subspace, so
  // this checks that the step has no normal component.
  EXPECT_TRUE(numtest::near(s.coproj * x, vek4d(), kLoose));
  const vek4d y = s.coiter_newton(g, h);
  EXPECT_TRUE(numtest::near(s.cobase * (g + h * y), umath::vektor<double, 1>(), kLoose));
}

TEST(NumSub, SingularReducedHessianThrowsDivnull) {
  struct singular_case {
    std::string name;
    std::string what;
    std::function<void()> step;
  };
  // A step inverts the Hessian reduced to the space it searches, so these objects reach the sizes
  // 1, 2 and 3: a line of R^4 gives 1 x 1 along itself and 3 x 3 across. The zero Hessian reduces
  // to a zero matrix in each case.
  num::sub::subspace_4d_linear<T, 1> line;
  line.init_by_base({1, 0, 0, 0});
  num::sub::subspace_4d_linear<T, 2> plane;
  plane.init_by_full_base(mat4d::identity());
  num::sub::subspace_3d_linear<T, 1> line3;
  line3.base = {0, 0, 1};
  line3.cobase = {1, 0, 0, 0, 1, 0};
  const mat4d zero4;
  const singular_case cases[] = {
      {"line of R^4", "umath::invert(const mat1d&): error: Division by zero.",
       [&] { line.iter_newton({1, 1, 1, 1}, zero4); }},
      {"normal space of a line of R^4", "umath::invert(const mat3d&): error: Division by zero.",
       [&] { line.coiter_newton({1, 1, 1, 1}, zero4); }},
      {"plane of R^4", "umath::invert(const mat2d&): error: Division by zero.",
       [&] { plane.iter_newton({1, 1, 1, 1}, zero4); }},
      {"normal plane of a line of R^3", "umath::invert(const mat2d&): error: Division by zero.",
       [&] { line3.coiter_newton({1, 1, 1}, mat3d()); }},
  };
  // what_of returns "nothing thrown" if a step succeeds, so an absent exception also shows as a
  // mismatch.
  for (const auto& c : cases) EXPECT_EQ(numtest::what_of(c.step), c.what) << c.name;
}

TEST(NumSub, LinearBasesFromGivenRows) {
  num::sub::subspace_4d_linear<T, 2> plane;
  plane.init_by_full_base(mat4d::identity());
  EXPECT_EQ(plane.proj, (mat4d{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(plane.coproj, (mat4d{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}));
  EXPECT_STREQ(plane.classname(), "subspace_linear_base");

  numtest::source src;
  num::sub::subspace_4d_linear<T, 1> line;
  const vek4d b = src.vek<4>();
  line.init_by_base(b);
  EXPECT_TRUE(frame_ok(line));
  EXPECT_TRUE(numtest::near(line.base.row(0), umath::unit(b), kTight));
  // A zero vector has no direction to normalise; the copy shows that the failed call leaves the
  // earlier projector in place.
  const auto before = line.proj;
  EXPECT_EQ(numtest::what_of([&] { line.init_by_base(vek4d()); }),
            "umath::unit: error: Division by zero.");
  EXPECT_EQ(line.proj, before);
}

TEST(NumSub, SphereOfR4SetsItsFrameAtThePoint) {
  num::sub::subspace_sphere<num::sub::mapped_types<T, 4, 3>> s;
  s.setup({2, 0, 0, 0});
  EXPECT_EQ(s.position, (vek4d{1, 0, 0, 0}));
  EXPECT_EQ(s.base, (umath::matrix<double, 3, 4>{0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}));
  EXPECT_EQ(s.cobase, (umath::matrix<double, 1, 4>{1, 0, 0, 0}));
  EXPECT_TRUE(numtest::near(s.project_mf_point({0, 3, 4, 0}), vek4d{0, 0.6, 0.8, 0}, kTight));
  EXPECT_STREQ(s.classname(), "subspace_manifold_base");

  numtest::source src;
  for (int n = 0; n < 20; ++n) {
    const vek4d p = src.vek<4>();
    // The radius is set before setup, because setup scales the position by it; it runs from 0.5 to
    // 19.5.
    s.radius = 0.5 + n;
    s.setup(p);
    EXPECT_TRUE(frame_ok(s)) << "point " << n;
    EXPECT_TRUE(numtest::near(s.base * umath::unit(p), umath::vektor<double, 3>(), kTight))
        << "point " << n;
    EXPECT_TRUE(numtest::near(s.position, s.radius * umath::unit(p), kLoose)) << "point " << n;
  }
  const auto before = s.base;
  EXPECT_EQ(numtest::what_of([&] { s.setup(vek4d()); }), "umath::unit: error: Division by zero.");
  EXPECT_EQ(s.base, before);
  EXPECT_EQ(numtest::what_of([&] { s.project_mf_point(vek4d()); }),
            "umath::unit: error: Division by zero.");
}

TEST(NumSub, CircleOfR3ProjectsAndSetsTheTangent) {
  num::sub::subspace_3d_sphere<T, 1> c;
  EXPECT_EQ(c.position, (vek3d{1, 0, 0}));
  EXPECT_TRUE(frame_ok(c));
  c.normal = {0, 0, 1};
  // normal and plane_proj are assigned separately, so the caller has to keep them in step. The
  // length 5 drops out of the projector, which removes just the z component.
  c.plane_proj = umath::projector<double, 3>({0, 0, 5}).ortho();
  EXPECT_EQ(c.plane_proj, (mat3d{1, 0, 0, 0, 1, 0, 0, 0, 0}));
  c.radius = 2;
  // The point first loses its normal part, leaving (3, 4, 0) of length 5, and is then scaled by 2
  // / 5 to (1.2, 1.6, 0).
  EXPECT_TRUE(numtest::near(c.project_mf_point({3, 4, 7}), vek3d{1.2, 1.6, 0}, kTight));
  c.setup({3, 4, 7});
  EXPECT_TRUE(numtest::near(c.position, vek3d{1.2, 1.6, 0}, kTight));
  // The tangent is the normalised normal x point: (0, 0, 1) x (3, 4, 0) = (-4, 3, 0), divided by
  // 5.
  EXPECT_TRUE(numtest::near(c.base.row(0), vek3d{-0.8, 0.6, 0}, kTight));
  EXPECT_TRUE(frame_ok(c));
  EXPECT_STREQ(c.classname(), "subspace_manifold_base");

  // A point on the axis projects to zero in the circle's plane, so it has no tangent; the throw
  // must leave the frame as it was.
  const auto before = c.base;
  EXPECT_EQ(numtest::what_of([&] { c.setup({0, 0, 3}); }),
            "umath::unit: error: Division by zero.");
  EXPECT_EQ(c.base, before);
}

TEST(NumSub, CircleCobaseZeroesTheSmallestComponent) {
  struct cobase_case {
    std::string name;
    vek3d normal, point, first_cobase;
  };
  // The tangent is unit(normal x point); each row gives the tangent named.
  const cobase_case cases[] = {
      {"tangent (0.6, 0.8, 0)", {0, 0, 1}, {0.8, -0.6, 0}, {-0.8, 0.6, 0}},
      {"tangent (0, 0.6, 0.8)", {1, 0, 0}, {0, 0.8, -0.6}, {0, -0.8, 0.6}},
      {"tangent (0.8, 0, 0.6)", {0, 1, 0}, {-0.6, 0, 0.8}, {-0.6, 0, 0.8}},
  };
  for (const auto& k : cases) {
    num::sub::subspace_3d_sphere<T, 1> c;
    c.normal = k.normal;
    c.plane_proj = umath::ortho(k.normal);
    c.setup(k.point);
    // The first cobase row swaps the tangent's two larger components and negates one, as in (0.6,
    // 0.8, 0) to (-0.8, 0.6, 0), which makes it perpendicular. The second row is covered by
    // frame_ok alone.
    EXPECT_TRUE(numtest::near(c.cobase.row(0), k.first_cobase, kTight)) << k.name;
    EXPECT_TRUE(frame_ok(c)) << k.name;
  }
  // Equal magnitudes: the third component is zeroed.
  num::sub::subspace_3d_sphere<T, 1> c;
  const double r = 1 / std::sqrt(3.0);
  c.normal = umath::unit(vek3d{1, -2, 1});
  c.plane_proj = umath::ortho(c.normal);
  c.setup({1, 0, -1});  // tangent unit((1,-2,1) x (1,0,-1)) = (1, 1, 1) / sqrt 3
  EXPECT_TRUE(numtest::near(c.base.row(0), vek3d{r, r, r}, kTight));
  EXPECT_TRUE(numtest::near(c.cobase.row(0), umath::unit(vek3d{-1, 1, 0}), kTight));
}

TEST(NumSub, DebugTableShowsTheFrameAndItsChecks) {
  num::sub::subspace_4d_affine<T, 1> line;
  // The given vector has length 2 and is normalised, so the base row prints as 1.
  line.init_by_base({0, 2, 0, 0});
  line.position = {1, 2, 3, 4};
  tb::table t;
  line.get_tab(t);
  const std::vector<std::vector<std::string>> want = {
      {"subspace_affine_base <4,1>"},
      {"proj", "{{0 0 0 0} {0 1 0 0} {0 0 0 0} {0 0 0 0}}"},
      {"coproj", "{{1 0 0 0} {0 0 0 0} {0 0 1 0} {0 0 0 1}}"},
      {"base", "{{0 1 0 0}}"},
      {"cobase", "{{-1 0 -0 0} {-0 0 0 -1} {-0 -0 1 0}}"},
      {"idem(proj)", "1 <-> 1"},
      {"idem(coproj)", "3 <-> 3"},
      {"norm(base)", "1"},
      {"norm(cobase)", "1,1,1"},
      {"position", "{1 2 3 4}"},
  };
  // The comparison is on text, so the sign of a zero in the cobase row counts: "-0" and "0"
  // differ.
  EXPECT_EQ(rows_of(t), want);
  // Rules: below "cobase" and below "norm(cobase)".
  EXPECT_TRUE(t.body().rows[4]->separator_flag);
  EXPECT_TRUE(t.body().rows[8]->separator_flag);
  EXPECT_FALSE(t.body().rows[9]->separator_flag);
  std::ostringstream os;
  os << t;
  // Two lines of 60 characters with their newlines make 122; the title's 26 characters sit between
  // 16 blanks on each side.
  EXPECT_EQ(os.str().substr(0, 122),
            "+----------------------------------------------------------+\n"
            "|                subspace_affine_base <4,1>                |\n")
      << os.str();

  num::sub::subspace_4d_linear<T, 1> bare;
  bare.init_by_base({1, 0, 0, 0});
  tb::table u;
  bare.get_tab(u);
  // A linear subspace shows no position row, hence nine rows instead of ten.
  EXPECT_EQ(rows_of(u).size(), 9u);
  EXPECT_EQ(rows_of(u)[0][0], "subspace_linear_base <4,1>");
}

}  // namespace
