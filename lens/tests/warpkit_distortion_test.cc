/*
 * Checks the distortion function templates directly, without the plug-in layer above them. The
 * radial, decentered, anamorphic and classic families are wrapped as family objects, so that the
 * identity and Jacobian tests can run one loop over them. The remaining tests use the concrete
 * types for worked values, index errors, the inverse, derivatives by coefficient and printed
 * output. For the anamorphic types update_polynomial must follow set_coeff, because evaluation
 * uses the polynomial derived from the raw coefficients.
 */
#include "lens/warpkit_distortion.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace warpkit_distortion_test {

using warpkit::mat2d;
using warpkit::vec2d;
// Here 4 counts the coefficients, with indices 0 to 3.
typedef warpkit::generic_radial_distortion<vec2d, mat2d, 4> radial;
typedef warpkit::radial_decentered_distortion<vec2d, mat2d> decentered;
// Here the number is the degree: degree 4 has 10 coefficients and degree 6 has 18.
typedef warpkit::generic_anamorphic_distortion<vec2d, mat2d, 4> anamorphic4;
typedef warpkit::generic_anamorphic_distortion<vec2d, mat2d, 6> anamorphic6;
typedef warpkit::classic_mir_mixed_distortion<vec2d, mat2d> classic;

// One family behind a uniform face: evaluation, closed-form Jacobian, coefficient count and a
// way to fill it with random coefficients of a given size.
struct family {
  const char* name;
  std::function<vec2d(vec2d)> f;
  std::function<mat2d(vec2d)> jacobi;
  std::function<void(std::mt19937&, double)> randomise;
};

// `squeeze`: coefficient 1 is a squeeze about 1 (the classic family).
template <class F>
family make_family(const char* name, F& fn, bool squeeze = false) {
  // The lambdas hold fn by reference. It must outlive the family, and f and jacobi see the
  // coefficients that randomise sets.
  return {name, [&fn](vec2d p) { return fn(p); }, [&fn](vec2d p) { return fn.jacobi(p); },
          [&fn, squeeze](std::mt19937& rng, double size) {
            std::uniform_real_distribution<double> u(-size, size);
            for (int i = 0; i < F::num_coeffs; ++i) fn.set_coeff(i, u(rng));
            // With size 0.3 the squeeze falls between 0.7 and 1.3. The classic family divides by
            // it, so a draw around 0 would not do.
            if (squeeze) fn.set_coeff(1, 1.0 + u(rng));
            // Only families with a derived polynomial have this method; for the others the
            // requires test is false and the call is not compiled. Without it the new coefficients
            // would have no effect on the anamorphic results.
            if constexpr (requires { fn.update_polynomial(); }) fn.update_polynomial();
          }};
}

// Owns the functions that the families from list() refer to, so it must live as long as they are
// used.
struct all_families {
  radial r;
  decentered d;
  anamorphic4 a4;
  anamorphic6 a6;
  classic c;
  std::vector<family> list() {
    return {make_family("radial", r), make_family("decentered", d),
            make_family("anamorphic 4", a4), make_family("anamorphic 6", a6),
            make_family("classic", c, true)};
  }
};

TEST(WarpkitDistortion, ZeroCoefficientsAreTheIdentity) {
  all_families fam;
  for (const family& f : fam.list()) {
    SCOPED_TRACE(f.name);
    for (const vec2d p : {vec2d(0.3, -0.7), vec2d(-1.2, 0.4)}) {
      const vec2d q = f.f(p);
      EXPECT_DOUBLE_EQ(q.x, p.x);
      EXPECT_DOUBLE_EQ(q.y, p.y);
      const mat2d j = f.jacobi(p);
      EXPECT_DOUBLE_EQ(j.m00, 1);
      EXPECT_DOUBLE_EQ(j.m01, 0);
      EXPECT_DOUBLE_EQ(j.m10, 0);
      EXPECT_DOUBLE_EQ(j.m11, 1);
    }
  }
}

// The closed-form Jacobians drive every Newton inversion: check them against central
// differences with random coefficients.
TEST(WarpkitDistortion, ClosedFormJacobiansMatchDifferences) {
  all_families fam;
  std::mt19937 rng(17);
  // Truncation is of the order of h^2 = 1e-12 and rounding of 1e-16 / h = 1e-10, both well inside
  // the tolerance of 1e-7.
  const double h = 1e-6;
  for (const family& f : fam.list()) {
    SCOPED_TRACE(f.name);
    f.randomise(rng, 0.3);
    for (const vec2d p : {vec2d(0.31, -0.67), vec2d(-0.9, 0.45), vec2d(0.05, 0.8)}) {
      const mat2d j = f.jacobi(p);
      // dx is the derivative of both outputs by x, which is the first column of the matrix: m00
      // and m10.
      const vec2d dx = (1 / (2 * h)) * (f.f(vec2d(p.x + h, p.y)) - f.f(vec2d(p.x - h, p.y)));
      const vec2d dy = (1 / (2 * h)) * (f.f(vec2d(p.x, p.y + h)) - f.f(vec2d(p.x, p.y - h)));
      EXPECT_NEAR(j.m00, dx.x, 1e-7);
      EXPECT_NEAR(j.m10, dx.y, 1e-7);
      EXPECT_NEAR(j.m01, dy.x, 1e-7);
      EXPECT_NEAR(j.m11, dy.y, 1e-7);
    }
  }
}

TEST(WarpkitDistortion, WorkedValues) {
  // Radial: f(p) = p (1 + c2 r2 + c4 r2^2 + c6 r2^3 + c8 r2^4) at r2 = 0.25.
  radial r;
  const double c[4] = {0.1, -0.2, 0.3, 0.4};
  for (int i = 0; i < 4; ++i) r.set_coeff(i, c[i]);
  // The sum is 1.01875, so x becomes 0.305625.
  const double fr = 1 + 0.1 * 0.25 - 0.2 * 0.0625 + 0.3 * 0.015625 + 0.4 * 0.00390625;
  EXPECT_DOUBLE_EQ(r(vec2d(0.3, 0.4)).x, 0.3 * fr);

  // Decentered: only u1 = 0.1 at (0.2, 0.1): fx = x + (2x^2 + r2) u1, fy = y + 2xy u1.
  decentered d;
  d.set_coeff(1, 0.1);
  const vec2d q = d(vec2d(0.2, 0.1));
  // r2 is 0.05 and 2x^2 is 0.08, which gives x = 0.213 and y = 0.104.
  EXPECT_DOUBLE_EQ(q.x, 0.2 + (0.08 + 0.05) * 0.1);
  EXPECT_DOUBLE_EQ(q.y, 0.1 + 0.04 * 0.1);

  // Classic: distortion 0.1, squeeze 2, curvature x 0.2: fx = x (1 + 0.05 x^2 + 0.15 y^2),
  // fy = y (1 + 0.1 x^2 + 0.1 y^2).
  classic k;
  // The squeeze divides the terms of x: 0.1 / 2 = 0.05 for x^2 and (0.1 + 0.2) / 2 = 0.15 for y^2.
  k.set_coeff(0, 0.1);
  k.set_coeff(1, 2.0);
  k.set_coeff(2, 0.2);
  const vec2d s = k(vec2d(0.5, 0.4));
  EXPECT_DOUBLE_EQ(s.x, 0.5 * (1 + 0.05 * 0.25 + 0.15 * 0.16));
  EXPECT_DOUBLE_EQ(s.y, 0.4 * (1 + 0.1 * 0.25 + 0.1 * 0.16));
}

TEST(WarpkitDistortion, HarmonicCoefficients) {
  const double u = 0.4, v = 0.3, c = 0.1;
  // Cx22 = c adds c u^3 - c u v^2 to x.
  anamorphic6 a;
  a.set_coeff(2, c);
  EXPECT_DOUBLE_EQ(a(vec2d(u, v)).x, u);  // not before the polynomial is updated
  a.update_polynomial();
  EXPECT_NEAR(a(vec2d(u, v)).x, u + c * u * u * u - c * u * v * v, 1e-15);
  EXPECT_DOUBLE_EQ(a(vec2d(u, v)).y, v);
  // Cy02 = Cy22 = c adds only 2c u^2 v to y.
  anamorphic6 b;
  b.set_coeff(1, c);
  b.set_coeff(3, c);
  b.update_polynomial();
  EXPECT_NEAR(b(vec2d(u, v)).y, v + 2 * c * u * u * v, 1e-15);
  // Index 3 is the second raw y coefficient (Cy22), not an x one.
  anamorphic6 e;
  // Raw coefficients alternate between x and y, so even indices belong to x and odd ones to y.
  e.set_coeff(3, 0.25);
  EXPECT_EQ(e.get_coeff(3), 0.25);
  EXPECT_EQ(e.get_coeff(6), 0);
  e.update_polynomial();
  // Cy22 multiplies u^2 - v^2, so it enters the first two polynomial entries with opposite signs.
  EXPECT_EQ(e.poly_y()[0], 0.25);
  EXPECT_EQ(e.poly_y()[1], -0.25);
  EXPECT_EQ(e.poly_x()[0], 0);
  // Degree 6 rule: Cx66 = 1 gives a5..a8 = 1, -15, 15, -1.
  anamorphic6 g;
  // Index 16 is Cx66. The polynomial entries 0 and 1 belong to degree 2, 2 to 4 to degree 4, and 5
  // to 8 to degree 6.
  g.set_coeff(16, 1.0);
  g.update_polynomial();
  EXPECT_EQ(g.poly_x()[5], 1);
  EXPECT_EQ(g.poly_x()[6], -15);
  EXPECT_EQ(g.poly_x()[7], 15);
  EXPECT_EQ(g.poly_x()[8], -1);
}

TEST(WarpkitDistortion, IndexErrors) {
  radial r;
  decentered d;
  anamorphic4 a4;
  anamorphic6 a6;
  classic c;
  // The indices lie just outside the valid range, above it or at -1, and the text must name both
  // the index and the range.
  const struct {
    const char* what;
    std::function<void()> call;
    const char* out;
  } cases[] = {
      {"radial get 4", [&] { r.get_coeff(4); }, "4, range [0,3]"},
      {"decentered set -1", [&] { d.set_coeff(-1, 0); }, "-1, range [0,5]"},
      {"anamorphic 4 set 10", [&] { a4.set_coeff(10, 0); }, "10, range [0,9]"},
      {"anamorphic 6 get 18", [&] { a6.get_coeff(18); }, "18, range [0,17]"},
      {"classic set 5", [&] { c.set_coeff(5, 0); }, "5, range [0,4]"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    try {
      k.call();
      // Reached only if the call did not throw; otherwise such a case would pass unnoticed.
      ADD_FAILURE() << "no exception";
    } catch (const warpkit::error_index_out_of_range& e) {
      std::ostringstream os;
      e.out(os);
      EXPECT_EQ(os.str(), k.out);
    }
  }
}

TEST(WarpkitDistortion, FixedPointInverse) {
  radial id;
  const vec2d q(0.3, 0.2);
  const vec2d p = id.map_inverse(q);
  EXPECT_EQ(p.x, q.x);
  EXPECT_EQ(p.y, q.y);
  EXPECT_EQ(id.get_iteration_counter(), 1);  // the first measured step has length 0

  decentered d;
  d.set_coeff(0, 0.05);
  d.set_coeff(2, 0.02);
  const vec2d t(0.4, -0.3);
  const vec2d s = d.map_inverse(t);
  // Maps the found point forward again, as there is no closed form of the inverse to compare with.
  EXPECT_NEAR(d(s).x, t.x, 1e-6);
  EXPECT_NEAR(d(s).y, t.y, 1e-6);
  EXPECT_GT(d.get_iteration_counter(), 1);
  EXPECT_GE(d.get_largest_counter(), d.get_iteration_counter());
  EXPECT_LT(d.get_last_error(), 1e-6);
}

TEST(WarpkitDistortion, DerivativesByCoefficient) {
  const vec2d p(0.5, 0.25);
  const double r2 = 0.3125;
  radial r;
  double out[10] = {};
  // Writes an x and y pair for each coefficient, so 2 coefficients fill out[0] to out[3] and leave
  // out[4] at 0.
  r.derive(out, 2, p);
  EXPECT_DOUBLE_EQ(out[0], 0.5 * r2);
  EXPECT_DOUBLE_EQ(out[3], 0.25 * r2 * r2);
  EXPECT_EQ(out[4], 0);
  testing::internal::CaptureStderr();
  // Asking for 5 of 4 coefficients prints the message but still fills the four valid pairs; the
  // fifth pair stays untouched.
  r.derive(out, 5, p);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "example_radial_distortion: n_parameters out of range\n");
  EXPECT_DOUBLE_EQ(out[7], 0.25 * r2 * r2 * r2 * r2);
  EXPECT_EQ(out[8], 0);

  decentered d;
  // Room for the 7 pairs asked for, although only 6 coefficients exist; o[12] shows that the
  // seventh is not written.
  double o[14] = {};
  testing::internal::CaptureStderr();
  d.derive(o, 7, p);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "radial_decentered_distortion: n_parameters out of range\n");
  EXPECT_DOUBLE_EQ(o[2], 2 * 0.25 + r2);   // u1, x
  EXPECT_DOUBLE_EQ(o[5], 2 * 0.0625 + r2); // v1, y
  EXPECT_DOUBLE_EQ(o[9], 2 * 0.5 * 0.25 * r2);  // u3, y
  EXPECT_EQ(o[12], 0);
}

TEST(WarpkitDistortion, CoefficientOutput) {
  std::ostringstream os;
  os.precision(9);
  decentered d;
  // Index 3 is c4 and index 4 is u3, but the output prints u3 first, so the print order is not the
  // index order.
  d.set_coeff(3, 0.125);
  d.set_coeff(4, 1.0 / 3);
  d.out(os);
  EXPECT_EQ(os.str(), "c2: 0\nu1: 0\nv1: 0\nu3: 0.33333\nc4: 0.125\nv3: 0\n");
  // out() prints with five digits and must put the caller's precision back.
  EXPECT_EQ(os.precision(), 9);

  std::ostringstream ok;
  classic c;
  c.set_coeff(0, -0.25);
  c.out(ok);
  // The labels are right-aligned and the values have five fixed decimals. The squeeze was not set,
  // so it shows its default of 1.
  EXPECT_EQ(ok.str(),
            "        Distortion:   -0.25000\nAnamorphic Squeeze:    1.00000\n"
            "       Curvature X:    0.00000\n       Curvature Y:    0.00000\n"
            "Quartic Distortion:    0.00000\n");
}

}  // namespace
