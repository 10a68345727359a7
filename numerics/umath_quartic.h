// Real roots of the monic quartic x^4 + a x^3 + b x^2 + c x + d = 0 by its resolvent cubic,
// in extended precision (instantiated for long double only, in umath_quartic.cc). The cubic is
// solved in closed trigonometric or hyperbolic form, its roots polished by one guarded Newton
// step each (the real root of the hyperbolic forms excepted), the quartic classified by the
// signs and kinds of those roots, and the real roots assembled from their square roots. Roots
// come unsorted. Sign tests are exact; nothing throws.
#ifndef MRV_NUMERICS_UMATH_QUARTIC_H
#define MRV_NUMERICS_UMATH_QUARTIC_H

#include <complex>
#include <cstdint>

namespace umath {

// sinh h and cosh h for 0 <= h <= 1400 (NaN gives NaN) in long-double arithmetic alone,
// within a few units of the last place: the C library's long-double sinh and cosh run the x87
// f2xm1, whose last bits differ between processor makers.
void sinh_cosh_ld(long double h, long double& sh, long double& ch);

// The monic cubic z^3 + A z^2 + B z + C = 0, depressed to t^3 + p t + q = 0 with z = t - A/3.
template <typename T>
struct kubische_gleichung {
  // 0: three real roots; 1: one real root and a complex-conjugate pair.
  std::uint32_t n_complex_pairs = 0;
  // With three real roots: 1 when two (or all three) coincide.
  std::uint32_t multiple_root_case = 0;
  T A = 0, B = 0, C = 0;
  T p = 0, q = 0;
  // |q/2| / |p/3|^(3/2), the argument of acos, acosh or asinh.
  T S = 0;
  T phi = 0;
  // sign(q) sqrt(|p|/3), the scale of every root formula.
  T K = 0;

  // Stores the coefficients and classifies; computes no roots.
  void init_3r(T a, T b, T c);
  T eval_3r(T x) const { return ((x + A) * x + B) * x + C; }
  T d_eval_3r(T x) const { return (2 * A + 3 * x) * x + B; }
  std::complex<T> eval(std::complex<T> z) const { return z * (z * (z + A) + B) + C; }
  std::complex<T> d_eval(std::complex<T> z) const { return T(3) * z * z + T(2) * A * z + B; }
  // One Newton step, kept only when it lowers |f| strictly; true when kept.
  bool iter_newton(T& x) const;
  bool iter_newton(std::complex<T>& z) const;
};

// The monic quartic, depressed to y^4 + p y^2 + q y + r = 0 with x = y - a/4. Its resolvent
// z^3 + 2p z^2 + (p^2 - 4r) z - q^2 = 0 has as roots the squares of the pairwise sums of the
// depressed roots.
template <typename T>
struct quartische_gleichung {
  // 0: four real roots; 1: two real roots and a complex pair; 2: two complex pairs.
  std::uint32_t n_complex_pairs = 0;
  kubische_gleichung<T> resolvent;
  T a = 0, b = 0, c = 0, d = 0;
  T p = 0, q = 0, r = 0;
  // The real resolvent roots in use.
  T z1 = 0, z2 = 0, z3 = 0;
  // A complex resolvent root, or a negative double root with imaginary part 0.
  std::complex<T> zc;

  // Sets up and classifies the equation and prepares the resolvent roots.
  void init_4r(T a, T b, T c, T d);
  // The four real roots when n_complex_pairs is 0; otherwise false, writing nothing.
  bool solve_4r(T& x1, T& x2, T& x3, T& x4) const;
  // The two real roots when n_complex_pairs is 1; otherwise false, writing nothing.
  bool solve_2r_2cc(T& x1, T& x2) const;

 private:
  void init_biquadratic();
  void init_degenerate_resolvent();
};

}  // namespace umath

#endif
