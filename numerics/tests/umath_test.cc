#include "numerics/umath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <sstream>
#include <string>

#include "numerics/tests/numerics_test_util.h"

namespace umath_test {

using umath::mat2d;
using umath::mat3d;
using umath::mat4d;
using umath::vek3d;
using umath::vek4d;
using Q = umath::quaternion<double>;

// Works only for types whose operator<< is instantiated in umath.cc; another type compiles here
// but does not link, because umath.h merely declares the templates.
template <typename X>
std::string text(const X& x) {
  std::ostringstream os;
  os << x;
  return os.str();
}

TEST(Umath, HamiltonProduct) {
  const Q one{1, {0, 0, 0}}, i{0, {1, 0, 0}}, j{0, {0, 1, 0}}, k{0, {0, 0, 1}};
  const Q q{0.5, {-1, 2, 3}};
  struct {
    Q a, b, product;
  } cases[] = {
      {one, q, q}, {q, one, q},      {i, j, k},        {j, k, i},
      {k, i, j},   {j, i, -k},       {i, i, -one},     {k, k, -one},
  };
  // Equality is exact but treats -0 as 0, which the table relies on: j ^ i has the scalar part 0,
  // while -k has -0.
  for (const auto& c : cases) EXPECT_EQ(c.a ^ c.b, c.product);
}

TEST(Umath, ArithmeticAndProducts) {
  const vek3d a{1, 2, 3}, b{-2, 0.5, 4};
  EXPECT_EQ(a * b, -2 + 1 + 12);
  // The cross product is (6.5, -10, 4.5). The extra parentheses keep the preprocessor from
  // splitting the braced list at its commas.
  EXPECT_EQ(a ^ b, (vek3d{2 * 4 - 3 * 0.5, 3 * -2 - 1 * 4, 1 * 0.5 - 2 * -2}));
  EXPECT_EQ(umath::skalquad(a), 14);
  EXPECT_EQ(2.0 * a - a, a);

  mat3d ones;
  for (double& x : ones.m) x = 1;
  ones -= 2;  // the diagonal only
  EXPECT_EQ(ones, (mat3d{-1, 1, 1, 1, -1, 1, 1, 1, -1}));

  const umath::matrix<double, 2, 3> p{1, 2, 3, 4, 5, 6};
  // Products of the rows: 1 + 4 + 9 = 14, 4 + 10 + 18 = 32 and 16 + 25 + 36 = 77.
  EXPECT_EQ(p * umath::trans(p), (mat2d{14, 32, 32, 77}));
  EXPECT_EQ(p * (vek3d{1, 0, -1}), (umath::vek2d{-2, -2}));
  EXPECT_EQ(umath::tensymm(a, b), (umath::ten(a, b) + umath::trans(umath::ten(a, b))));
}

TEST(Umath, InverseRefusesOnlyExactZero) {
  EXPECT_EQ(numtest::what_of([] { umath::invert(mat2d{1, 2, 2, 4}); }),
            "umath::invert(const mat2d&): error: Division by zero.");
  EXPECT_EQ(numtest::what_of([] { umath::invert(umath::mat1d{0}); }),
            "umath::invert(const mat1d&): error: Division by zero.");
  // The second row is twice the first. Down the first column the determinant is 1 * -2 + 2 * 1 + 0
  // = 0, exact in small integers, so the comparison with 0 holds.
  EXPECT_EQ(numtest::what_of([] { umath::invert(mat3d{1, 2, 3, 2, 4, 6, 0, 1, 1}); }),
            "umath::invert(const mat3d&): error: Division by zero.");
  EXPECT_EQ(numtest::what_of([] { umath::invert(mat4d{}); }),
            "umath::invert(const mat4d&): error: Division by zero.");
  EXPECT_EQ(numtest::what_of([] { umath::invert(Q{}); }),
            "umath::invert(const quaternion<TYP>&): error: Division by zero.");
  // Determinant 1e-300: inverted without complaint.
  const mat2d tiny = umath::invert(mat2d{1e-150, 0, 0, 1e-150});
  EXPECT_EQ(tiny(0, 0), 1e150);
}

TEST(Umath, InversesAndAdjugates) {
  numtest::source src;
  for (int n = 0; n < 20; ++n) {
    const auto m2 = src.mat<2, 2>();
    const auto m3 = src.mat<3, 3>();
    const auto m4 = src.mat<4, 4>();
    EXPECT_TRUE(numtest::near(m2 * umath::invert(m2), mat2d::identity(), 1e-9));
    EXPECT_TRUE(numtest::near(m3 * umath::invert(m3), mat3d::identity(), 1e-9));
    EXPECT_TRUE(numtest::near(m4 * umath::invert(m4), mat4d::identity(), 1e-9));
    // This identity involves no division, so it is held to a tighter bound than the inverses,
    // whose error grows as a matrix nears singularity.
    EXPECT_TRUE(numtest::near(m3 * umath::adjunkt(m3), mat3d::identity() * umath::det(m3),
                              1e-12));
    const mat4d adj = umath::adjunkt(m4);
    // umath.h has no 4x4 det; entry (0, 0) of M adj(M) is the expansion along the first row.
    const double det4 = (m4 * adj)(0, 0);
    EXPECT_TRUE(numtest::near(m4 * adj, mat4d::identity() * det4, 1e-12));
    const Q q{src.uniform(), src.vek<3>()};
    EXPECT_TRUE(numtest::near(q ^ umath::invert(q), Q{1, {0, 0, 0}}, 1e-12));
  }
  // Fixes the scale and sign of the 4x4 adjugate. The loop takes its determinant from the adjugate
  // itself, so a wrong common factor would cancel there.
  EXPECT_EQ(umath::adjunkt(mat4d::identity()), mat4d::identity());
}

TEST(Umath, Normalisation) {
  const std::string refused = "umath::unit: error: Division by zero.";
  EXPECT_EQ(numtest::what_of([] { umath::unit(vek3d{}); }), refused);
  EXPECT_EQ(numtest::what_of([] { umath::unit(vek4d{}); }), refused);
  // Long double has its own overload of unit, which must refuse with the same text.
  EXPECT_EQ(numtest::what_of([] { umath::unit(umath::vektor<long double, 3>{}); }), refused);
  EXPECT_EQ(numtest::what_of([] { umath::unit(Q{}); }),
            "umath::unit(const quaternion<TYP>&): error: Division by zero.");
  // The norm is exactly 5, and 3 / 5 rounds to the same double as the literal 0.6.
  EXPECT_EQ(umath::unit(vek3d{0, 3, 4}), (vek3d{0, 0.6, 0.8}));
  const auto ul = umath::unit(umath::vektor<long double, 3>{2, 0, 0});
  EXPECT_EQ(ul[0], 1.0L);
  EXPECT_TRUE(numtest::near(umath::unit(Q{1, {1, 1, 1}}), Q{0.5, {0.5, 0.5, 0.5}}, 1e-16));
}

TEST(Umath, Projectors) {
  const vek3d v{1, 2, 2};
  const umath::projector<double, 3> p(v);
  EXPECT_EQ(p.v, v);
  EXPECT_EQ(p.norm_sq, 9);
  EXPECT_EQ(p.norm, 3);
  EXPECT_TRUE(numtest::near(p.u, vek3d{1 / 3.0, 2 / 3.0, 2 / 3.0}, 1e-16));
  // The member uses the stored direction u, the free function normalises v again; both must agree.
  EXPECT_TRUE(numtest::near(p.ortho(), umath::ortho(v), 1e-16));
  EXPECT_TRUE(numtest::near(umath::para(v) + umath::ortho(v), mat3d::identity(), 1e-15));
  EXPECT_TRUE(numtest::near(umath::ortho(v) * v, vek3d{}, 1e-15));
  EXPECT_EQ(numtest::what_of([] { umath::projector<double, 3>(vek3d{}); }),
            "umath::projector(const vec&): error: Division by zero.");
  // para has no zero test of its own, so the message names unit, whereas projector tests the
  // squared norm itself.
  EXPECT_EQ(numtest::what_of([] { umath::para(vek3d{}); }),
            "umath::unit: error: Division by zero.");
}

TEST(Umath, FourDimensionalCrossProduct) {
  const vek4d e0{1, 0, 0, 0}, e1{0, 1, 0, 0}, e2{0, 0, 1, 0}, e3{0, 0, 0, 1};
  EXPECT_EQ(umath::wdg(e1, e2, e3), e0);
  // Swapping two operands flips the sign, as swapping two rows does in a determinant.
  EXPECT_EQ(umath::wdg(e2, e1, e3), -e0);
  EXPECT_EQ(umath::wdg(e1, e3, e2), -e0);
  numtest::source src;
  for (int n = 0; n < 10; ++n) {
    const vek4d a = src.vek<4>(), b = src.vek<4>(), c = src.vek<4>(), d = src.vek<4>();
    const vek4d r = umath::wdg(a, b, c);
    // r . d = det[d; a; b; c]
    const mat4d rows{d[0], d[1], d[2], d[3], a[0], a[1], a[2], a[3],
                     b[0], b[1], b[2], b[3], c[0], c[1], c[2], c[3]};
    // The first row of rows is d, so entry (0, 0) of the product with the adjugate is the
    // determinant that defines r . d.
    EXPECT_NEAR(r * d, (rows * umath::adjunkt(rows))(0, 0), 1e-12);
    // With d = a or d = b the determinant has two equal rows and vanishes, so r is perpendicular
    // to both.
    EXPECT_NEAR(r * a, 0, 1e-15);
    EXPECT_NEAR(r * b, 0, 1e-15);
  }
  // Linearly dependent operands give the zero vector and no error, since wdg does not divide.
  EXPECT_EQ(umath::wdg(e1, e2, e1 + e2), vek4d{});
}

TEST(Umath, AffineTransforms) {
  numtest::source src(7);
  using igl = umath::igl<double, 3>;
  const igl t{src.mat<3, 3>(), src.vek<3>()};
  const igl u{src.mat<3, 3>(), src.vek<3>()};
  const vek3d x = src.vek<3>();
  EXPECT_TRUE(numtest::near((t * u) * x, t * (u * x), 1e-14));
  // The inverse is x -> m^-1 x - m^-1 t, so the composed translation is m (-m^-1 t) + t = 0.
  const igl id = t * umath::invert(t);
  EXPECT_TRUE(numtest::near(id.m, mat3d::identity(), 1e-12));
  EXPECT_TRUE(numtest::near(id.t, vek3d{}, 1e-12));
  // The affine inverse delegates to the 3x3 one, so the message names mat3d; the translation plays
  // no part in the refusal.
  EXPECT_EQ(numtest::what_of([] { umath::invert(igl{mat3d{}, vek3d{1, 2, 3}}); }),
            "umath::invert(const mat3d&): error: Division by zero.");
}

TEST(Umath, StreamOutput) {
  EXPECT_EQ(text(vek3d{1, 2, 3}), "{1 2 3}");
  EXPECT_EQ(text(mat4d::identity()), "{{1 0 0 0} {0 1 0 0} {0 0 1 0} {0 0 0 1}}");
  EXPECT_EQ(text(umath::matrix<double, 2, 3>{1, 2, 3, 4, 5, 6}), "{{1 2 3} {4 5 6}}");
  // A single row keeps both pairs of braces, which tells it from a vektor.
  EXPECT_EQ(text(umath::matrix<double, 1, 3>{1, 2, 3}), "{{1 2 3}}");
  EXPECT_EQ(text(Q{1, {0, 0, 0}}), "{1 {0 0 0}}");
  std::ostringstream os;
  os.precision(3);
  os << umath::vek2d{1.23456, -0.5};
  EXPECT_EQ(os.str(), "{1.23 -0.5}");  // the stream's own number format
}

}  // namespace
