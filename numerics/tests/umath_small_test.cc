// The small fixed-size routines: determinant, wedge and norms, minimal rotations, the rotation
// of a vector by a quaternion, the one-dimensional Newton step and 1x1 inversion.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "numerics/tests/numerics_test_util.h"
#include "numerics/umath.h"
#include "numerics/umath_psd.h"
#include "numerics/umath_rot.h"

namespace umath_small_test {

using umath::mat1d;
using umath::mat3d;
using umath::vek1d;
using umath::vek3d;
using Q = umath::quaternion<double>;

// The tight bound is about 4.5 times the double epsilon and serves single, simple rotations; the
// loose one allows for rounding across several chained operations.
constexpr double kTight = 1e-15;
constexpr double kLoose = 1e-13;
const double pi = std::acos(-1.0);

TEST(SmallTools, DeterminantWedgeNorms) {
  const mat3d a{2, -1, 0.5, 3, 4, -2, 1, 0, 7};
  // Expansion along the last row: 11 * 7 - (-5.5) * 0 + 0 * 1 = 77. These small binary fractions
  // are exact in double, which permits comparing with ==.
  const double want = (2 * 4 - (-1) * 3) * 7 - (2 * -2 - 3 * 0.5) * 0 + (-1 * -2 - 4 * 0.5) * 1;
  EXPECT_EQ(umath::det(a), want);
  EXPECT_EQ(umath::wdg(vek3d{1, 0, 0}, vek3d{0, 1, 0}), (vek3d{0, 0, 1}));
  EXPECT_EQ(umath::norm2(vek3d{2, 3, 6}), 7);
  // The squared length including the scalar part, 1 + 4 + 9 + 16, with no root taken.
  EXPECT_EQ(umath::skalquad(Q{1, {2, 3, 4}}), 30);
  EXPECT_EQ(umath::tensq(umath::vek2d{1, 2}), (umath::mat2d{1, 2, 2, 4}));
  const umath::matrix<double, 3, 2> m32{1, 0, 0, 1, 1, 1};
  const umath::matrix<double, 2, 3> m23{1, 2, 3, 4, 5, 6};
  EXPECT_EQ(m32 * m23, (mat3d{1, 2, 3, 4, 5, 6, 5, 7, 9}));
  std::ostringstream os;
  os << vek1d{3.5};
  EXPECT_EQ(os.str(), "{3.5}");
}

TEST(SmallTools, MinimalRotation) {
  const mat3d r = umath::so3_map_ee(vek3d{1, 0, 0}, vek3d{0, 2, 0});
  EXPECT_TRUE(numtest::near(r * vek3d{1, 0, 0}, vek3d{0, 1, 0}, kTight));
  // Taking x to y alone would admit many rotations. Sending y to -x as well fixes the quarter turn
  // about z, the smallest one.
  EXPECT_TRUE(numtest::near(r * vek3d{0, 1, 0}, vek3d{-1, 0, 0}, kTight));
  const struct {
    const char* name;
    vek3d a, b;
  } identities[] = {{"parallel", {0, 0, 2}, {0, 0, 5}}, {"opposite", {1, 0, 0}, {-1, 0, 0}}};
  // For opposite vectors the identity does not carry a to b, so callers must detect that case
  // themselves.
  for (const auto& c : identities)
    EXPECT_EQ(umath::so3_map_ee(c.a, c.b), mat3d::identity()) << c.name;
  EXPECT_EQ(numtest::what_of([] {
              umath::so3_map_ee(vek3d{}, vek3d{1, 0, 0});
            }),
            "umath::unit: error: Division by zero.");
  EXPECT_THROW(umath::so3_map_ee(vek3d{1, 0, 0}, vek3d{}), umath::divnull);
  numtest::source src(3);
  for (int n = 0; n < 20; ++n) {
    // The different scales give a and b unequal lengths, which must not affect the rotation.
    const vek3d a = src.vek<3>() * 3.0, b = src.vek<3>() * 0.2;
    const mat3d m = umath::so3_map_ee(a, b);
    EXPECT_TRUE(numtest::near(m * umath::unit(a), umath::unit(b), kLoose)) << n;
    EXPECT_TRUE(numtest::near(m * umath::trans(m), mat3d::identity(), kLoose)) << n;
    // Orthogonality alone would also admit a reflection, whose determinant is -1.
    EXPECT_NEAR(umath::det(m), 1, kLoose) << n;
  }
}

TEST(SmallTools, ApplyRot) {
  const vek3d v{0.3, -1.2, 2.0};
  EXPECT_EQ(umath::apply_rot(Q{1, {0, 0, 0}}, v), v);
  EXPECT_EQ(umath::apply_rot(Q{0, {0, 0, 1}}, vek3d{1, 0, 0}), (vek3d{-1, 0, 0}));
  // A turn by 0.7 about the unit axis (0.6, 0, 0.8); the quaternion holds half the angle.
  const Q q{std::cos(0.35), {std::sin(0.35) * 0.6, 0, std::sin(0.35) * 0.8}};
  const vek3d r = umath::apply_rot(q, v);
  EXPECT_TRUE(numtest::near(r, umath::m_hom_so3(q) * v, kLoose));
  // The conjugate, not the inverse: q scaled by 2 scales the result by 4.
  EXPECT_TRUE(numtest::near(umath::apply_rot(q * 2.0, v), r * 4.0, kLoose));
  EXPECT_TRUE(
      numtest::near(umath::apply_rot(Q{std::cos(pi / 4), {0, 0, std::sin(pi / 4)}}, vek3d{1, 0, 0}),
                    vek3d{0, 1, 0}, kTight));
}

TEST(SmallTools, NewtonAndInvert) {
  EXPECT_EQ(umath::newton_psd_rank_1(vek1d{4}, mat1d{2}), vek1d{-2});
  for (double h : {0.0, -1.0})
    EXPECT_THROW(umath::newton_psd_rank_1(vek1d{4}, mat1d{h}), umath::newton_fail) << h;
  // A NaN h is not refused like zero or a negative value: the step itself becomes NaN, so catching
  // newton_fail does not cover this case.
  EXPECT_TRUE(std::isnan(umath::newton_psd_rank_1(vek1d{4}, mat1d{NAN})[0]));
  EXPECT_EQ(umath::invert(mat1d{4}), mat1d{0.25});
  EXPECT_EQ(numtest::what_of([] { umath::invert(mat1d{0}); }),
            "umath::invert(const mat1d&): error: Division by zero.");
  // The exception adds the namespace prefix and the reason itself, so the code that throws passes
  // only the function's name.
  EXPECT_EQ(numtest::what_of([] { throw umath::divnull("f"); }),
            "umath::f: error: Division by zero.");
}

}  // namespace
