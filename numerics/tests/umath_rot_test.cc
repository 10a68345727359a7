/*
 * Checks conversions among rotation vectors, matrices, quaternions and Euler angles, mostly by
 * going out through one map and back through another. Because q and -q turn alike, and angles
 * beyond pi come back as shorter turns the other way, the checks compare the rotations themselves
 * wherever the parameters are ambiguous. Two tests instead demand bit-identical results from a
 * routine and a plainly written reference, so even reordering a sum there can fail. Refusals are
 * pinned by their exact message text.
 */
#include "numerics/umath_rot.h"

#include <gtest/gtest.h>

#include <cmath>
#include <exception>
#include <numbers>
#include <string>
#include <utility>

#include "numerics/tests/numerics_test_util.h"

namespace umath_rot_test {

using umath::mat3d;
using umath::vek3d;
using Q = umath::quaternion<double>;
using fnkt = umath::fnkt_matrix_typ_3_3<>;
constexpr double pi = std::numbers::pi;

// Same rotation: q and -q are equal.
::testing::AssertionResult same_rotation(const Q& a, const Q& b, double tol) {
  if (numtest::near(a, b, tol) || numtest::near(a, -b, tol))
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "quaternions differ beyond sign";
}

// Angles near 0, near and at pi, and beyond pi up to beyond 2 pi, about several axes.
const double angles[] = {0,  1e-12, 1e-9, 1e-6, 0.3, 1.5,    pi - 1e-7, pi,
                         pi + 1e-7, 3.5, 5,    2 * pi - 1e-3, 2 * pi + 0.4, 9};
// Each axis has length 1, e.g. 0.48^2 + 0.6^2 + 0.64^2 = 1, so axis * t is a rotation vector of
// angle t.
const vek3d axes[] = {{0, 0, 1}, {1, 0, 0}, {0.48, -0.6, 0.64}, {-0.36, 0.48, -0.8}};

TEST(RotationMaps, EveryMapAgainstItsInverse) {
  const vek3d y{0.3, -1.2, 2.0};
  for (const vek3d& axis : axes) {
    for (double t : angles) {
      SCOPED_TRACE(testing::Message() << "angle " << t << " axis " << axis);
      const vek3d w = axis * t;
      const mat3d r = umath::so3_map_so3alg(w);
      EXPECT_TRUE(numtest::near(r * umath::trans(r), mat3d::identity(), 1e-14));
      // The axis is passed with length 3 to show that only its direction counts; the angle comes
      // from t alone.
      EXPECT_TRUE(numtest::near(umath::so3_map_aaa(t, axis * 3.0), r, 1e-14));

      // Quaternion: unit, scalar part not negative, the same rotation as the matrix.
      const Q h = umath::h_exp_so3(w);
      // At t = 5 the plain half-angle formula gives cos(2.5), about -0.8, so the map has to return
      // the opposite quaternion there to keep this sign rule.
      EXPECT_GE(h.w, 0);
      EXPECT_NEAR(h.w * h.w + h.v * h.v, 1, 1e-15);
      EXPECT_TRUE(numtest::near(umath::m_hom_so3(h), r, 1e-14));
      EXPECT_TRUE(numtest::near(umath::apply_rot(h, y), r * y, 1e-14));

      // Back to a rotation vector of angle at most pi.
      const vek3d w2 = fnkt::inv_exp_so3(r);
      EXPECT_LE(umath::norm2(w2), pi + 1e-15);
      EXPECT_TRUE(numtest::near(umath::so3_map_so3alg(w2), r, 1e-13));
      // Only below pi does the original vector come back. At t = 3.5 the result has length 2 pi -
      // 3.5, about 2.78, along the opposite axis, and at pi either sign of the axis is right. The
      // margin still lets pi - 1e-7 through.
      if (t < pi - 1e-8) {
        EXPECT_TRUE(numtest::near(w2, w, 1e-13));
      }
      // The map divides by the scalar part, so a quaternion whose scalar part is exactly zero has
      // to be kept away from it.
      if (h.w != 0) {
        const vek3d w3 = umath::so3alg_map_hnonzero(h);
        EXPECT_TRUE(numtest::near(umath::so3_map_so3alg(w3), r, 1e-13));
      }
      EXPECT_TRUE(same_rotation(umath::h_hom_so3(r), h, 1e-13));
      EXPECT_TRUE(same_rotation(umath::hunit_map_so3(r), h, 1e-13));
    }
  }
}

TEST(RotationMaps, SmallRotationsKeepTheirDigits) {
  for (double t : {1e-12, 1e-9, 1e-6}) {
    const vek3d w{0, t, 0};
    // The ratio makes this a relative check; an absolute tolerance of 1e-12 would accept a result
    // of zero for the smallest angle.
    EXPECT_NEAR(umath::h_exp_so3(w).v[1] / (t / 2), 1, 1e-12) << t;
    // At 1e-9 and below, 1 - cos t is under half a unit in the last place of 1, so the diagonal
    // holds no trace of the angle. It must be recovered from the off-diagonal entries, which are
    // about t.
    EXPECT_NEAR(fnkt::inv_exp_so3(umath::so3_map_so3alg(w))[1] / t, 1, 1e-6) << t;
  }
}

TEST(RotationMaps, QuarterTurns) {
  const vek3d w{0, 0, pi / 2};
  const mat3d r = umath::so3_map_so3alg(w);
  EXPECT_TRUE(numtest::near(r * vek3d{1, 0, 0}, vek3d{0, 1, 0}, 1e-16));
  EXPECT_TRUE(numtest::near(umath::so3_map_aaa(pi / 2, vek3d{0, 0, 5}), r, 1e-16));
  // A zero axis gives the identity even with a nonzero angle, rather than an exception.
  EXPECT_EQ(umath::so3_map_aaa(1.0, vek3d{}), mat3d::identity());
  EXPECT_EQ(umath::so3_map_so3alg(vek3d{}), mat3d::identity());
  const Q h = umath::h_exp_so3(w);
  EXPECT_TRUE(numtest::near(h, Q{std::cos(pi / 4), {0, 0, std::sin(pi / 4)}}, 1e-16));
  EXPECT_TRUE(numtest::near(umath::m_hom_con3(h), r, 1e-15));
  EXPECT_EQ(umath::h_exp_so3(vek3d{}), (Q{1, {0, 0, 0}}));
}

TEST(RotationMaps, MatrixToRotationVector) {
  EXPECT_EQ(fnkt::inv_exp_so3(mat3d::identity()), vek3d{});
  const vek3d half = fnkt::inv_exp_so3(mat3d{-1, 0, 0, 0, -1, 0, 0, 0, 1});
  // For a half turn both +pi and -pi about z describe the same matrix, so the sign is left open.
  EXPECT_NEAR(std::fabs(half[2]), pi, 1e-15);
  EXPECT_NEAR(half[0], 0, 1e-15);
  EXPECT_NEAR(half[1], 0, 1e-15);
  // Columns are normalised first: a scaled rotation gives the rotation's vector.
  const vek3d w{0.2, -0.4, 0.1};
  EXPECT_TRUE(numtest::near(fnkt::inv_exp_so3(umath::so3_map_so3alg(w) * 2.5), w, 1e-15));
  // The zero third column cannot be normalised, and the exception from unit passes through
  // unchanged.
  EXPECT_EQ(numtest::what_of([] { fnkt::inv_exp_so3(mat3d{1, 0, 0, 0, 1, 0, 0, 0, 0}); }),
            "umath::unit: error: Division by zero.");
  EXPECT_EQ(umath::h_hom_so3(mat3d{-1, 0, 0, 0, -1, 0, 0, 0, 1}), (Q{0, {0, 0, 1}}));
}

TEST(RotationMaps, QuaternionToRotationVector) {
  // This is a unit quaternion with a negative scalar part: 2 acos(-0.5) is 240 degrees, so the
  // expected vector is the 120 degree turn about the opposite axis.
  const Q neg{-0.5, {0.5, 0.5, 0.5}};
  const vek3d w = umath::so3alg_map_hnonzero(neg);
  EXPECT_LT(umath::norm2(w), pi);
  EXPECT_TRUE(numtest::near(umath::so3_map_so3alg(w), umath::m_hom_so3(neg), 1e-15));
  // A half turn is a valid rotation but has scalar part 0, so this map refuses it with the same
  // message as the zero quaternion.
  EXPECT_EQ(numtest::what_of([] { umath::so3alg_map_hnonzero(Q{0, {1, 0, 0}}); }),
            "umath::so3alg_map_hnonzero: error: Division by zero.");
  EXPECT_EQ(numtest::what_of([] { umath::so3alg_map_hnonzero(Q{}); }),
            "umath::so3alg_map_hnonzero: error: Division by zero.");
  EXPECT_EQ(umath::so3alg_map_hnonzero(Q{1, {0, 0, 0}}), vek3d{});
  EXPECT_EQ(numtest::what_of([] { umath::m_hom_so3(Q{}); }),
            "umath::hom_so3(const quaternion<TYP>&): error: Division by zero.");
}

TEST(RotationMaps, QuaternionMatrices) {
  numtest::source src(3);
  for (int n = 0; n < 10; ++n) {
    const Q a{src.uniform(), src.vek<3>()}, b{src.uniform(), src.vek<3>()};
    const Q p{src.uniform(), src.vek<3>()};
    // Matrices compose as their quaternions do, whatever the norm.
    EXPECT_TRUE(numtest::near(umath::m_hom_so3(a ^ b),
                              umath::m_hom_so3(a) * umath::m_hom_so3(b), 1e-14));
    EXPECT_TRUE(numtest::near(umath::so3_hom_hnonzero(a * 3.0), umath::m_hom_so3(a), 1e-14));
    // The 4x4 matrix con4(a, b) carries p to a ^ p ^ b without normalising, so the lengths of a
    // and b scale the result.
    const umath::vek4d left = umath::con4(a, b) * umath::to_vektor(p);
    EXPECT_TRUE(numtest::near(left, umath::to_vektor(a ^ p ^ b), 1e-14));
    // Here the factor 2 must vanish: the quaternion is brought to unit length before its matrix is
    // formed.
    EXPECT_TRUE(numtest::near(umath::so4_hom_r_hnonzero(a * 2.0), umath::con4_r(umath::unit(a)),
                              1e-15));
  }
  EXPECT_EQ(numtest::what_of([] { umath::so4_hom_r_hnonzero(Q{}); }),
            "umath::unit(const quaternion<TYP>&): error: Division by zero.");
}

// con4 forms the sixteen products a_m b_n once; every entry rounds as in the product of the
// left- and right-multiplication matrices.
TEST(RotationMaps, Con4RoundsAsTheMatrixProduct) {
  // Signed zeros, a subnormal, an infinity and a NaN expose a changed order of operations or a
  // dropped zero term that ordinary numbers would hide.
  const double special[] = {0.0, -0.0, 1.0, -2.0, 1e-310, INFINITY, NAN};
  numtest::source src(9);
  for (int n = 0; n < 2000; ++n) {
    auto v = [&] { return n % 2 ? src.uniform() : src.pick(special); };
    const Q a{v(), {v(), v(), v()}}, b{v(), {v(), v(), v()}};
    const double w = a.w, x = a.v[0], y = a.v[1], z = a.v[2];
    // The matrix of left multiplication by a, scalar part first: its first row yields w p0 - x p1
    // - y p2 - z p3, the scalar part of a ^ p.
    const umath::mat4d l = {w, -x, -y, -z, x, w, -z, y, y, z, w, -x, z, -y, x, w};
    EXPECT_TRUE(numtest::same_bits(umath::con4(a, b), l * umath::con4_r(b))) << a << " " << b;
  }
}

// inv_exp_so3 works on pairs of columns; its results are those of its steps written out with
// the plain vector operations, refusals included.
TEST(RotationMaps, InvExpRoundsAsItsSteps) {
  // The reference for inv_exp_so3. The normalised columns of r become the rows of n, so n is the
  // transposed rotation. Its axis satisfies (n - 1) a = 0 and is thus perpendicular to every row
  // of m, which makes the cross product of two rows parallel to it.
  auto steps = [](const mat3d& r) {
    const vek3d c0 = umath::unit(vek3d{r(0, 0), r(1, 0), r(2, 0)});
    const vek3d c1 = umath::unit(vek3d{r(0, 1), r(1, 1), r(2, 1)});
    const vek3d c2 = umath::unit(vek3d{r(0, 2), r(1, 2), r(2, 2)});
    const mat3d n = {c0[0], c0[1], c0[2], c1[0], c1[1], c1[2], c2[0], c2[1], c2[2]};
    mat3d m = n;
    m -= 1.0;
    const vek3d x[3] = {m.row(1) ^ m.row(2), m.row(2) ^ m.row(0), m.row(0) ^ m.row(1)};
    const double q[3] = {x[0] * x[0], x[1] * x[1], x[2] * x[2]};
    // The longest cross product gives the best-conditioned axis. Ties matter for the bits: three
    // equal values pick 0, while {1, 2, 2} picks 1. Comparisons with NaN are false and also affect
    // the choice.
    const int k = q[2] > q[1] ? (q[2] > q[0] ? 2 : 0) : (q[1] > q[0] ? 1 : 0);
    // An exact zero means no axis can be found, as for the identity, and the division below would
    // yield NaN. A turn of 1e-7 still passes, with q[k] about 1e-28.
    if (q[k] == 0) return vek3d{};
    const vek3d a = x[k] / std::sqrt(q[k]);
    const vek3d s = umath::trans(n) * a;  // a^T n
    // Removing the part along the axis leaves the turn within the plane. For a turn by t about z,
    // y becomes 2 sin t and the trace 2 cos t, so the common factor 2 cancels in atan2, which
    // keeps its accuracy near 0 and pi.
    auto qe = [&](int i, int j) { return n(i, j) - a[i] * s[j]; };
    const double y = a[0] * (qe(1, 2) - qe(2, 1)) + a[1] * (qe(2, 0) - qe(0, 2)) +
                     a[2] * (qe(0, 1) - qe(1, 0));
    return a * std::atan2(y, qe(0, 0) + qe(1, 1) + qe(2, 2));
  };
  // The result, or the text of the refusal.
  auto outcome = [](auto f, const mat3d& r) {
    try {
      return std::pair<vek3d, std::string>(f(r), "");
    } catch (const std::exception& e) {
      return std::pair<vek3d, std::string>(vek3d{}, e.what());
    }
  };
  const double special[] = {0.0, -0.0, 1.0, -1.0, 1e-310, INFINITY, NAN};
  numtest::source src(10);
  for (int n = 0; n < 3000; ++n) {
    mat3d r;
    // The four kinds are ordinary and tiny rotations in alternation (n % 8 is 0 or 4 here), scaled
    // turns within 1e-6 of pi, general matrices that are no rotations, and matrices of special
    // values.
    switch (n % 4) {
      case 0: r = umath::so3_map_so3alg(src.vek<3>() * (n % 8 ? 3.0 : 1e-7)); break;
      case 1: r = umath::so3_map_aaa(pi - src.uniform(0, 1e-6), src.vek<3>()) * 2.0; break;
      case 2: r = src.mat<3, 3>(); break;
      default:
        for (double& e : r.m) e = src.pick(special);
    }
    const auto want = outcome(steps, r), got = outcome(fnkt::inv_exp_so3, r);
    EXPECT_EQ(got.second, want.second) << r;
    // Plain equality would fail on matching NaN entries and overlook the sign of a zero.
    EXPECT_TRUE(numtest::same_bits(got.first, want.first)) << r;
  }
}

TEST(RotationMaps, MinimalRotations) {
  EXPECT_TRUE(numtest::near(umath::ee_so3(vek3d{1, 0, 0}, vek3d{0, 2, 0}),
                            umath::so3_map_aaa(pi / 2, vek3d{0, 0, 1}), 1e-15));
  EXPECT_EQ(umath::ee_so3(vek3d{1, 2, 3}, vek3d{2, 4, 6}), mat3d::identity());
  // Opposite vectors leave the axis undetermined. This function throws, while so3_map_ee returns
  // the identity, as checked at the end, so the two are not interchangeable.
  EXPECT_EQ(numtest::what_of([] { umath::ee_so3(vek3d{1, 0, 0}, vek3d{-3, 0, 0}); }),
            "umath::ee_so3: error: ");
  EXPECT_THROW(umath::ee_so3(vek3d{}, vek3d{1, 0, 0}), umath::divnull);
  numtest::source src(5);
  for (int n = 0; n < 10; ++n) {
    const vek3d a = src.vek<3>(), b = src.vek<3>();
    EXPECT_TRUE(numtest::near(umath::ee_so3(a, b) * umath::unit(a), umath::unit(b), 1e-14));
    EXPECT_TRUE(numtest::near(umath::so3_map_ee(a, b), umath::ee_so3(a, b), 1e-14));
  }
  EXPECT_EQ(umath::so3_map_ee(vek3d{1, 0, 0}, vek3d{-1, 0, 0}), mat3d::identity());
}

TEST(RotationMaps, EulerAngles) {
  auto qa = [](int axis, double t) {
    Q q{std::cos(t / 2), {}};
    q.v[axis] = std::sin(t / 2);
    return q;
  };
  const int orders[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
  // The middle angles stay within pi / 2 in size, the nearest being -1.5, and the outer ones
  // within pi. Outside these ranges a second set of angles describes the same rotation and the
  // comparison could fail.
  const vek3d angle_sets[] = {{0.3, -0.2, 1.1}, {-2.9, 1.4, 3.0}, {1.0, -1.5, -0.7}};
  for (const auto& o : orders) {
    for (const vek3d& e : angle_sets) {
      const Q q = qa(o[0], e[0]) ^ qa(o[1], e[1]) ^ qa(o[2], e[2]);
      EXPECT_TRUE(numtest::near(umath::euler3_map_hnonzero(q, o[0], o[1], o[2]), e, 1e-13));
      // Neither the length nor the sign of the quaternion may influence the angles.
      EXPECT_TRUE(
          numtest::near(umath::euler3_map_hnonzero(q * -4.0, o[0], o[1], o[2]), e, 1e-13));
    }
  }
}

TEST(RotationMaps, GradientOfTheExponentialMap) {
  numtest::source src(11);
  // A scalar function of w, the sum of g_ij r_ij, whose gradient d_exp_so3 should return. In this
  // way g carries derivatives by matrix entries back to the rotation vector.
  auto f = [](const vek3d& w, const mat3d& g) {
    const mat3d r = umath::so3_map_so3alg(w);
    double s = 0;
    for (int i = 0; i < 9; ++i) s += g.m[i] * r.m[i];
    return s;
  };
  const vek3d points[] = {src.vek<3>(), src.vek<3>() * 3.0, vek3d{1e-3, 0, 2e-3},
                          vek3d{0, 0, 3.0}};
  for (const vek3d& w : points) {
    const mat3d g = src.mat<3, 3>();
    const vek3d d = fnkt::d_exp_so3(w, g);
    for (int k = 0; k < 3; ++k) {
      // With this step the truncation error is of order 1e-10 and the rounding error about 1e-11,
      // both below the tolerance of 1e-9.
      const double h = 1e-5;
      vek3d wp = w, wm = w;
      wp[k] += h;
      wm[k] -= h;
      EXPECT_NEAR(d[k], (f(wp, g) - f(wm, g)) / (2 * h), 1e-9) << w << " component " << k;
    }
  }
  // Near zero the matrix is the identity plus the cross-product matrix of w, so the first
  // component is g(2, 1) - g(1, 2). Exact equality requires that w = 0 causes no 0 / 0.
  const mat3d g = src.mat<3, 3>();
  EXPECT_EQ(fnkt::d_exp_so3(vek3d{}, g),
            -(vek3d{g(1, 2) - g(2, 1), g(2, 0) - g(0, 2), g(0, 1) - g(1, 0)}));
}

}  // namespace
