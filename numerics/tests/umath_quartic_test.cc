#include "numerics/umath_quartic.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace umath_quartic_test {

using LD = long double;
using quartic = umath::quartische_gleichung<LD>;

// Residuals relative to the sum of the magnitudes of the polynomial's terms: what rounding
// leaves at a root in long double (a few units of LDBL_EPSILON), and what an angle taken in
// double precision leaves before a Newton step (a few units of DBL_EPSILON).
constexpr double kLongDoubleResidual = 16 * LDBL_EPSILON;
constexpr double kDoubleResidual = 16 * DBL_EPSILON;
// sinh and cosh against the C library's long-double ones, each within a few units in the last
// place.
constexpr double kUlps = 4;
// Exact roots against the quartic's, in units in the last place of long double at the roots'
// scale.
constexpr double kRootUlps = 4;

std::vector<LD> real_roots(const quartic& e) {
  LD x[4];
  if (e.solve_4r(x[0], x[1], x[2], x[3])) return {x[0], x[1], x[2], x[3]};
  if (e.solve_2r_2cc(x[0], x[1])) return {x[0], x[1]};
  return {};
}

std::vector<LD> sorted(std::vector<LD> v) {
  std::sort(v.begin(), v.end());
  return v;
}

TEST(Quartic, RootsInTheirOrder) {
  quartic e;
  e.init_4r(-11, 41, -61, 30);  // (x - 1)(x - 2)(x - 3)(x - 5)
  EXPECT_EQ(e.n_complex_pairs, 0u);
  EXPECT_NEAR(double(e.z1), 6.25, 1e-15);
  EXPECT_NEAR(double(e.z2), 0.25, 1e-15);
  EXPECT_NEAR(double(e.z3), 2.25, 1e-15);
  EXPECT_LT(e.q, 0);
  const std::vector<LD> r = real_roots(e);
  ASSERT_EQ(r.size(), 4u);
  const double expected[4] = {1, 2, 5, 3};
  for (int k = 0; k < 4; ++k) EXPECT_NEAR(double(r[k]), expected[k], 1e-15);

  e.init_4r(1, -1, 1, -2);  // (x - 1)(x + 2)(x^2 + 1)
  EXPECT_EQ(e.n_complex_pairs, 1u);
  EXPECT_NEAR(double(e.z1), 0.25, 1e-15);
  EXPECT_NEAR(double(e.zc.real()), 1.25, 1e-15);
  EXPECT_NEAR(double(std::fabs(e.zc.imag())), 3, 1e-15);
  LD x1 = 0, x2 = 0;
  ASSERT_TRUE(e.solve_2r_2cc(x1, x2));
  EXPECT_NEAR(double(x1), 1, 1e-15);
  EXPECT_NEAR(double(x2), -2, 1e-15);

  e.init_4r(0, 0, 0, -1);  // x^4 - 1: resolvent z^3 + 4z
  EXPECT_EQ(e.resolvent.p, 4);
  EXPECT_EQ(e.resolvent.S, 0);
  EXPECT_EQ(e.resolvent.phi, 0);
  EXPECT_NEAR(double(e.resolvent.K), std::sqrt(4.0 / 3), 1e-15);
  EXPECT_EQ(e.n_complex_pairs, 1u);
  ASSERT_TRUE(e.solve_2r_2cc(x1, x2));
  EXPECT_NEAR(double(x1), 1, 1e-15);
  EXPECT_NEAR(double(x2), -1, 1e-15);
}

TEST(Quartic, MismatchedCallsWriteNothing) {
  quartic e;
  e.init_4r(-11, 41, -61, 30);
  LD x1 = 9, x2 = 9;
  EXPECT_FALSE(e.solve_2r_2cc(x1, x2));
  EXPECT_EQ(x1 + x2, 18);
  e.init_4r(2, 3, 4, 5);  // two complex pairs
  EXPECT_EQ(e.n_complex_pairs, 2u);
  LD y[4] = {9, 9, 9, 9};
  EXPECT_FALSE(e.solve_4r(y[0], y[1], y[2], y[3]));
  EXPECT_FALSE(e.solve_2r_2cc(y[0], y[1]));
  EXPECT_EQ(y[0] + y[1] + y[2] + y[3], 36);
}

TEST(Quartic, NewtonStepAtAnExactRootIsRejected) {
  umath::kubische_gleichung<LD> c;
  c.init_3r(-6, 11, -6);  // (z - 1)(z - 2)(z - 3)
  LD x = 1;
  EXPECT_FALSE(c.iter_newton(x));
  EXPECT_EQ(x, 1);
  x = 1.1L;
  EXPECT_TRUE(c.iter_newton(x));
  EXPECT_LT(std::fabs(double(x) - 1), 0.1);
}

// Degenerate resolvents and biquadratics: finite roots with the right classification.
TEST(Quartic, DegenerateCasesGiveFiniteRoots) {
  const struct {
    LD a, b, c, d;
    unsigned pairs;
    std::vector<LD> roots;
  } cases[] = {
      {0, -5, 0, 4, 0, {-2, -1, 1, 2}},              // (x^2 - 1)(x^2 - 4), q = 0
      {0, 5, 0, 4, 2, {}},                           // (x^2 + 1)(x^2 + 4)
      {0, -3, 0, 0, 0, {-std::sqrt(3.0L), 0, 0, std::sqrt(3.0L)}},  // x^2 (x^2 - 3)
      {0, 3, 0, 0, 1, {0, 0}},                       // x^2 (x^2 + 3)
      {0, 0, 0, 0, 0, {0, 0, 0, 0}},                 // x^4
      {-4, 6, -4, 1, 0, {1, 1, 1, 1}},               // (x - 1)^4
      {0, 0, 1, 0, 1, {-1, 0}},                      // x^4 + x: resolvent p = 0
      {0, -6, 8, -3, 0, {-3, 1, 1, 1}},              // (x - 1)^3 (x + 3): resolvent triple root
      {0, 0, -1, 0, 1, {0, 1}},                      // x^4 - x
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << double(c.a) << " " << double(c.b) << " " << double(c.c)
                                    << " " << double(c.d));
    quartic e;
    e.init_4r(c.a, c.b, c.c, c.d);
    EXPECT_EQ(e.n_complex_pairs, c.pairs);
    const std::vector<LD> r = sorted(real_roots(e));
    EXPECT_EQ(r.size(), c.roots.size());
    if (r.size() != c.roots.size()) continue;
    for (std::size_t k = 0; k < r.size(); ++k) {
      EXPECT_TRUE(std::isfinite(r[k]));
      EXPECT_NEAR(double(r[k]), double(c.roots[k]), 1e-6);  // triple roots: cube-root error
    }
  }
}

// Quartics built from known roots: four real ones, or two real ones and a complex pair.
TEST(Quartic, RecoversRootsOfRandomQuartics) {
  std::mt19937 gen(77);
  std::uniform_real_distribution<double> u(-3, 3);
  for (int n = 0; n < 200; ++n) {
    const bool complex_pair = n % 2 == 1;
    std::vector<LD> r = {u(gen), u(gen), u(gen), u(gen)};
    std::sort(r.begin(), r.end());
    bool separated = true;
    for (int k = 0; k < 3; ++k) separated &= r[k + 1] - r[k] > 0.05;
    if (!separated) continue;
    // Monic polynomial with the roots r0, r1 and either r2, r3 or re +- i im.
    LD s, p;
    if (complex_pair) {
      s = 2 * r[2];
      p = r[2] * r[2] + (0.1L + std::fabs(r[3]));
    } else {
      s = r[2] + r[3];
      p = r[2] * r[3];
    }
    const LD s1 = r[0] + r[1], p1 = r[0] * r[1];
    // (x^2 - s1 x + p1)(x^2 - s x + p)
    quartic e;
    e.init_4r(-(s1 + s), p1 + p + s1 * s, -(s1 * p + s * p1), p1 * p);
    ASSERT_EQ(e.n_complex_pairs, complex_pair ? 1u : 0u) << n;
    std::vector<LD> got = sorted(real_roots(e));
    std::vector<LD> want = complex_pair ? std::vector<LD>{r[0], r[1]} : r;
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t k = 0; k < got.size(); ++k)
      EXPECT_NEAR(double(got[k]), double(want[k]), 1e-9) << n;
  }
}

// The cubic's sinh and cosh in long-double arithmetic against the C library's long-double
// ones, over the angles a double argument gives (h = asinh or acosh of it / 3, up to 710 / 3),
// both sides of the switch from the series to the exponentials at 1, and the exact ends.
TEST(Quartic, SinhAndCoshInLongDoubleArithmetic) {
  const auto ulps = [](LD got, LD want) {
    return static_cast<double>(std::fabs(got - want) / (std::fabs(want) * LDBL_EPSILON));
  };
  std::vector<LD> angles = {1e-300L, 1e-10L, 0.5L, std::nextafter(1.0L, 0.0L), 1, 710.0L / 3};
  for (int k = -30; k <= 7; ++k)
    for (int j = 0; j < 8; ++j) angles.push_back(std::ldexp(1 + j / 8.0L, k));
  for (const LD h : angles) {
    LD sh = 0, ch = 0;
    umath::sinh_cosh_ld(h, sh, ch);
    EXPECT_LE(ulps(sh, std::sinh(h)), kUlps) << "sinh " << double(h);
    EXPECT_LE(ulps(ch, std::cosh(h)), kUlps) << "cosh " << double(h);
  }
  LD sh = 1, ch = 0;
  umath::sinh_cosh_ld(0, sh, ch);
  EXPECT_EQ(sh, 0);
  EXPECT_EQ(ch, 1);
  umath::sinh_cosh_ld(std::numeric_limits<LD>::quiet_NaN(), sh, ch);
  EXPECT_TRUE(std::isnan(sh) && std::isnan(ch));
}

// Each closed form of the resolvent cubic, its roots held against the long-double polynomial:
// the three real roots (angle in double precision) and the complex root of the hyperbolic
// forms to long-double rounding, which only their Newton steps reach; the real root of the
// hyperbolic forms to the precision of its double-precision angle.
TEST(Quartic, ResolventRootsHoldAgainstTheLongDoublePolynomial) {
  enum form { trigonometric, hyperbolic_sine, hyperbolic_cosine };
  struct quartic_case {
    const char* name;
    LD r0, r1;  // two real roots
    LD u, v;    // and either two more real roots u, v or the pair u +- i v
    bool pair;
    form resolvent_form;
    double tolerance;  // of the quartic's real roots
  };
  // Two roots 1e-7 apart agree to the square root of the precision.
  const quartic_case cases[] = {
      {"four real roots", -1.3L, 0.4L, 1.7L, 2.9L, false, trigonometric, 1e-13},
      {"four real roots, two close", -1, 0.5L, 0.5000001L, 2, false, trigonometric, 1e-8},
      {"four real roots, near zero", -0.01L, 0.003L, 0.007L, 0.011L, false, trigonometric, 1e-13},
      // The hyperbolic forms at angles h = phi / 3 below 1 (the series of sinh) and above.
      {"a wide pair, h 0.54", -2, 1, 0.5L, 3, true, hyperbolic_sine, 1e-13},
      {"a pair off the real roots, h 1.8", -3, -0.3L, 0.1L, 0.3L, true, hyperbolic_sine, 1e-13},
      {"a pair near the real axis, h 0.04", -2, 1, 0.5L, 0.01L, true, hyperbolic_cosine, 1e-13},
      {"a pair beside close real roots", 1, 1.5L, -0.2L, 0.05L, true, hyperbolic_cosine, 1e-13},
      {"a wide pair, h 2.3", -3, -0.3L, -2.5L, 5, true, hyperbolic_cosine, 1e-13},
  };
  bool seen[3] = {};
  for (const quartic_case& c : cases) {
    SCOPED_TRACE(c.name);
    const LD s = c.pair ? 2 * c.u : c.u + c.v, p = c.pair ? c.u * c.u + c.v * c.v : c.u * c.v;
    const LD s1 = c.r0 + c.r1, p1 = c.r0 * c.r1;
    quartic e;
    e.init_4r(-(s1 + s), p1 + p + s1 * s, -(s1 * p + s * p1), p1 * p);
    const umath::kubische_gleichung<LD>& k = e.resolvent;
    const form f = k.n_complex_pairs == 0 ? trigonometric
                   : k.p < 0              ? hyperbolic_cosine
                                          : hyperbolic_sine;
    ASSERT_EQ(f, c.resolvent_form);
    ASSERT_EQ(k.multiple_root_case, 0u);
    seen[f] = true;
    const auto residual = [&](std::complex<LD> z) {
      const LD m = std::abs(z);
      const LD terms = m * m * m + std::fabs(k.A) * m * m + std::fabs(k.B) * m + std::fabs(k.C);
      return static_cast<double>(std::abs(k.eval(z)) / terms);
    };
    if (f == trigonometric) {
      EXPECT_LE(residual(e.z1), kLongDoubleResidual);
      EXPECT_LE(residual(e.z2), kLongDoubleResidual);
      EXPECT_LE(residual(e.z3), kLongDoubleResidual);
    } else {
      EXPECT_LE(residual(e.z1), kDoubleResidual);
      EXPECT_LE(residual(e.zc), kLongDoubleResidual);
    }
    // The real roots of the quartic from these resolvent roots.
    LD x1 = 0, x2 = 0;
    std::vector<LD> got;
    if (c.pair) {
      ASSERT_TRUE(e.solve_2r_2cc(x1, x2));
      got = sorted({x1, x2});
    } else {
      got = sorted(real_roots(e));
    }
    const std::vector<LD> want = c.pair ? sorted({c.r0, c.r1}) : sorted({c.r0, c.r1, c.u, c.v});
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i)
      EXPECT_NEAR(double(got[i]), double(want[i]), c.tolerance) << i;
  }
  EXPECT_TRUE(seen[trigonometric] && seen[hyperbolic_sine] && seen[hyperbolic_cosine]);
}

// Two real roots close together put the resolvent near its double root (S -> 1), where the
// Newton steps cannot polish the closed form's roots below the polynomial's rounding: the
// roots hold only as far as the trigonometric angle does. Dyadic roots of few bits make every
// coefficient of the quartic and of its resolvent exact in long double, so the exact roots are
// known; each comes within a few units in the last place of long double (an angle taken in
// double precision leaves them hundreds of units away).
TEST(Quartic, RootsNearTheResolventsDoubleRootToLongDoubleAccuracy) {
  struct close_pair {
    LD x1;
    int gap_exponent;  // x2 = x1 + 2^-gap_exponent
    LD x3;             // x0 = -(x1 + x2 + x3): the depressed quartic
  };
  const close_pair cases[] = {
      {-0.421875L, 9, -0.390625L},  // S 0.987
      {-0.328125L, 10, -0.28125L},  // S 0.9986
      {0.09375L, 12, -0.3125L},     // S 0.99976
      {-0.234375L, 14, 0.53125L},   // S 0.9999997
  };
  for (const close_pair& c : cases) {
    const LD x1 = c.x1, x2 = x1 + std::ldexp(1.0L, -c.gap_exponent), x3 = c.x3;
    const LD x0 = -(x1 + x2 + x3);
    SCOPED_TRACE(testing::Message() << double(x1) << " + 2^-" << c.gap_exponent << ", "
                                    << double(x3));
    const LD e2 = x0 * x1 + x0 * x2 + x0 * x3 + x1 * x2 + x1 * x3 + x2 * x3;
    const LD e3 = x0 * x1 * x2 + x0 * x1 * x3 + x0 * x2 * x3 + x1 * x2 * x3;
    const LD e4 = x0 * x1 * x2 * x3;
    quartic e;
    e.init_4r(0, e2, -e3, e4);
    ASSERT_EQ(e.resolvent.n_complex_pairs, 0u);
    ASSERT_EQ(e.resolvent.multiple_root_case, 0u);
    EXPECT_GT(e.resolvent.S, 0.98L);
    const std::vector<LD> got = sorted(real_roots(e));
    const std::vector<LD> want = sorted({x0, x1, x2, x3});
    ASSERT_EQ(got.size(), want.size());
    LD scale = 0;
    for (const LD x : want) scale = std::max(scale, std::fabs(x));
    for (std::size_t i = 0; i < got.size(); ++i)
      EXPECT_LE(static_cast<double>(std::fabs(got[i] - want[i]) / (scale * LDBL_EPSILON)),
                kRootUlps)
          << i;
  }
}

}  // namespace
