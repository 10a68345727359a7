#include "numerics/umath_quartic.h"

#include <cmath>
#include <limits>

namespace umath {

namespace {

template <typename T>
constexpr T two_pi_3 = T(2.0943951023931954923084289221863353L);
template <typename T>
constexpr T four_pi_3 = T(4.1887902047863909846168578443726705L);
template <typename T>
constexpr T sqrt_3 = T(1.7320508075688772935274463415058724L);

// e^x for 0 <= x <= 1400 by x = k ln 2 + r, |r| <= ln 2 / 2, and the Taylor polynomial of
// e^r to degree 17 (truncation below 1e-24). ln 2 is split (Cody and Waite) so that k ln2_hi
// is exact (53 bits times k < 2^11 fit the 64 of long double) and so is x - k ln2_hi (the two
// lie within a factor of two of each other).
long double exp_ld(long double x) {
  constexpr long double ln2_hi = 0x1.62e42fefa39efp-1L;
  constexpr long double ln2_lo = 0xd5e4f1d9cc01f97bp-119L;
  const int k = static_cast<int>(x / ln2_hi + 0.5L);
  const long double r = (x - k * ln2_hi) - k * ln2_lo;
  long double p = 1;
  for (int n = 17; n >= 1; --n) p = 1 + p * r / n;
  return std::ldexp(p, k);
}

// acos s for 0 <= s < 1 as 2a, sin a = t = sqrt((1 - s) / 2), 0 < a <= pi/4: 1 - s is exact
// for s >= 1/2, so t keeps its relative accuracy towards the double root (s -> 1). The
// double-precision asin of t starts one Newton step on sin a = t in long double, sin a by its
// odd Taylor series to a^23 (truncation below 1e-27 of sin a) and cos a = sqrt(1 - sin^2 a);
// from a start within 1e-16 of a the step ends within a few units in the last place of long
// double.
long double acos_ld(long double s) {
  const long double t = std::sqrt((1 - s) / 2);
  const long double a = std::asin(static_cast<double>(t));
  const long double a2 = a * a;
  long double sn = 1;
  for (int n = 23; n >= 3; n -= 2) sn = 1 - sn * a2 / (n * (n - 1));
  sn *= a;
  return 2 * (a - (sn - t) / std::sqrt(1 - sn * sn));
}

}  // namespace

// Below 1 the odd Taylor series of sinh to h^23 (truncation below 1e-25 of sinh h), where
// (e^h - e^-h) / 2 would cancel; above, e^-h is at most 0.37 e^h and the difference keeps its
// precision.
void sinh_cosh_ld(long double h, long double& sh, long double& ch) {
  if (std::isnan(h)) {
    sh = ch = h;
    return;
  }
  const long double e = exp_ld(h), ei = 1 / e;
  ch = (e + ei) / 2;
  if (h < 1) {
    const long double h2 = h * h;
    long double s = 1;
    for (int n = 23; n >= 3; n -= 2) s = 1 + s * h2 / (n * (n - 1));
    sh = h * s;
  } else {
    sh = (e - ei) / 2;
  }
}

// S = |q/2| / |p/3|^(3/2) selects the closed form: acos for three distinct real roots (S < 1),
// acosh (S > 1, p < 0) or asinh (p >= 0) for one real root and a complex pair; S = 1 is a
// double root. The C library's long-double acos runs the x87 fpatan, whose last bits differ
// between processor makers, and every host of a job answers it alike: the hyperbolic angles
// are taken in double precision, the trigonometric one in long-double arithmetic alone
// (acos_ld), as accurate as the three real roots need where their Newton steps cannot polish
// them (near the double root, a step from a start closer than the polynomial's rounding lets it
// tell is refused). For p = 0 exactly the ratio has no value: t^3 + q = 0 has one real root
// and a pair (S = inf; the quartic takes them as cube roots), or a triple root when q = 0 too
// (S = 0, K = 0: the double-root formulas give it).
template <typename T>
void kubische_gleichung<T>::init_3r(T a, T b, T c) {
  A = a;
  B = b;
  C = c;
  const T t = 3 * B - A * A;
  const T n = 2 * A * A * A - 9 * A * B + 27 * C;
  p = t / 3;
  q = n / 27;
  K = (q < 0 ? T(-1) : T(1)) * std::sqrt(std::fabs(t) / 9);
  if (t == 0) {
    phi = 0;
    if (n == 0) {
      S = 0;
      n_complex_pairs = 0;
      multiple_root_case = 1;
    } else {
      S = std::numeric_limits<T>::infinity();
      n_complex_pairs = 1;
      multiple_root_case = 0;
    }
    return;
  }
  S = std::sqrt(std::fabs(n * n / (4 * t * t * t)));
  if (!(p < 0)) {
    phi = T(std::asinh(static_cast<double>(S)));
    n_complex_pairs = 1;
    multiple_root_case = 0;
  } else if (S < 1) {
    phi = T(acos_ld(S));
    n_complex_pairs = 0;
    multiple_root_case = 0;
  } else if (S > 1) {
    phi = T(std::acosh(static_cast<double>(S)));
    n_complex_pairs = phi != 0 ? 1 : 0;
    multiple_root_case = phi != 0 ? 0 : 1;
  } else {
    phi = 0;
    n_complex_pairs = 0;
    multiple_root_case = 1;
  }
}

template <typename T>
bool kubische_gleichung<T>::iter_newton(T& x) const {
  const T f = eval_3r(x);
  const T xn = x - f / d_eval_3r(x);
  if (!(std::fabs(eval_3r(xn)) < std::fabs(f))) return false;
  x = xn;
  return true;
}

template <typename T>
bool kubische_gleichung<T>::iter_newton(std::complex<T>& z) const {
  const std::complex<T> f = eval(z);
  const std::complex<T> zn = z - f / d_eval(z);
  if (!(std::abs(eval(zn)) < std::abs(f))) return false;
  z = zn;
  return true;
}

template <typename T>
void quartische_gleichung<T>::init_4r(T a_, T b_, T c_, T d_) {
  a = a_;
  b = b_;
  c = c_;
  d = d_;
  p = T(-0.375) * a * a + b;
  q = T(0.125) * a * a * a - T(0.5) * a * b + c;
  r = T(-0.01171875) * a * a * a * a + T(0.0625) * a * a * b - T(0.25) * a * c + d;
  kubische_gleichung<T>& k = resolvent;
  k.init_3r(2 * p, p * p - 4 * r, -q * q);
  if (q == 0) return init_biquadratic();
  // S is infinite for a resolvent with p = 0 (and q not 0), or beyond the double range of
  // asinh and acosh: the closed forms would give 0 * inf or inf - inf. Its roots are the cube
  // roots of -q instead.
  if (std::isinf(static_cast<double>(k.S))) return init_degenerate_resolvent();

  const T a3 = k.A / 3;
  const T h = k.phi / 3;
  if (k.n_complex_pairs == 0 && k.multiple_root_case == 0) {
    z1 = -2 * k.K * std::cos(h) - a3;
    z2 = -2 * k.K * std::cos(h + two_pi_3<T>) - a3;
    z3 = -2 * k.K * std::cos(h + four_pi_3<T>) - a3;
    k.iter_newton(z1);
    k.iter_newton(z2);
    k.iter_newton(z3);
    n_complex_pairs = z1 >= 0 && z2 >= 0 && z3 >= 0 ? 0 : 2;
  } else if (k.n_complex_pairs == 0) {
    z1 = -2 * k.K - a3;
    z2 = -2 * k.K * std::cos(two_pi_3<T>) - a3;
    k.iter_newton(z1);
    k.iter_newton(z2);
    z3 = z2;
    if (z1 >= 0 && z2 >= 0) {
      n_complex_pairs = 0;
    } else {
      // The negative double root stands for a pair whose square roots are imaginary.
      n_complex_pairs = 1;
      zc = std::complex<T>(z2, 0);
    }
  } else {
    // The real root goes out unpolished, as accurate as the double-precision angle.
    T sh, ch;
    sinh_cosh_ld(h, sh, ch);
    if (!(k.p < 0)) {
      z1 = -2 * k.K * sh - a3;
      zc = std::complex<T>(k.K * sh - a3, sqrt_3<T> * k.K * ch);
    } else {
      z1 = -2 * k.K * ch - a3;
      zc = std::complex<T>(k.K * ch - a3, sqrt_3<T> * k.K * sh);
    }
    k.iter_newton(zc);
    n_complex_pairs = 1;
  }
}

// q = 0: y^4 + p y^2 + r = 0, whose resolvent z (z^2 + 2p z + p^2 - 4r) has the root 0
// exactly. The exact zero keeps the classification off the sign test of a polished root that
// rounding may leave just below 0 (which would report no real root at all).
template <typename T>
void quartische_gleichung<T>::init_biquadratic() {
  if (r < 0) {
    z1 = z2 = z3 = 0;
    zc = std::complex<T>(-p, 2 * std::sqrt(-r));
    n_complex_pairs = 1;
    return;
  }
  const T sr = std::sqrt(r);
  z1 = -p + 2 * sr;
  z2 = -p - 2 * sr;
  z3 = 0;
  if (z2 >= 0) {
    n_complex_pairs = 0;
  } else if (r == 0) {
    // y^2 (y^2 + p), p > 0: the double root y = 0 and an imaginary pair.
    z1 = 0;
    zc = std::complex<T>(-p, 0);
    n_complex_pairs = 1;
  } else {
    n_complex_pairs = 2;
  }
}

// The resolvent's depressed cubic t^3 + p t + q = 0 is dominated by q (p = 0, or |q| beyond
// any |p|^(3/2) that double precision can compare): the real root cbrt(-q) and the pair
// cbrt(-q) (-1/2 +- i sqrt(3)/2), polished by one Newton step each.
template <typename T>
void quartische_gleichung<T>::init_degenerate_resolvent() {
  const kubische_gleichung<T>& k = resolvent;
  const T a3 = k.A / 3;
  const T t0 = std::cbrt(-k.q);
  z1 = t0 - a3;
  k.iter_newton(z1);
  zc = std::complex<T>(-t0 / 2 - a3, sqrt_3<T> / 2 * std::fabs(t0));
  k.iter_newton(zc);
  n_complex_pairs = 1;
}

template <typename T>
bool quartische_gleichung<T>::solve_4r(T& x1, T& x2, T& x3, T& x4) const {
  if (n_complex_pairs != 0) return false;
  T w1 = std::sqrt(z1);
  const T w2 = std::sqrt(z2), w3 = std::sqrt(z3);
  if (q < 0) w1 = -w1;  // w1 w2 w3 takes the sign of q
  const T s = a / 4;
  x1 = (w1 + w2 - w3) / 2 - s;
  x2 = (w1 - w2 + w3) / 2 - s;
  x3 = (-w1 + w2 + w3) / 2 - s;
  x4 = (-w1 - w2 - w3) / 2 - s;
  return true;
}

template <typename T>
bool quartische_gleichung<T>::solve_2r_2cc(T& x1, T& x2) const {
  if (n_complex_pairs != 1) return false;
  // z1 >= 0 in exact arithmetic (z1 |zc|^2 = q^2); a rounding residue below 0 is taken as 0
  // rather than giving not-a-number roots.
  T w1 = std::sqrt(z1 < 0 ? T(0) : z1);
  const int sign_q = q > 0 ? 1 : q < 0 ? -1 : 0;
  const int sign_w = w1 > 0 ? 1 : 0;
  if (sign_q != sign_w) w1 = -w1;
  const T u = std::sqrt(zc).real();
  const T s = a / 4;
  x1 = u - w1 / 2 - s;
  x2 = -u - w1 / 2 - s;
  return true;
}

template struct kubische_gleichung<long double>;
template struct quartische_gleichung<long double>;

}  // namespace umath
