/*
 * Solves the symmetric 3x3 eigenproblem in closed form and builds Newton steps that refuse a
 * Hessian without positive curvature. The matrix is first divided by its trace; the cubic then
 * yields three roots in no fixed order, which are sorted or searched for the smallest.
 * Eigenvectors are taken from the scaled matrix with the scaled roots, and only the returned
 * eigenvalues are multiplied back by the trace, so the two scales must not be mixed.
 */
#include "numerics/umath_psd.h"

#include <cmath>
#include <utility>

#include "numerics/umath_eigen.h"

namespace umath {

// Depressed cubic t^3 + p t + q = 0 with x = t - B/3, solved as x = -2 r cos(phi + 2 pi k / 3)
// - B/3. A positive p (complex roots, impossible for a symmetric matrix) is treated as a
// triple root.
template <typename M, typename V>
bool fnkt_matrix_typ_3_3<M, V>::kubische_gleichung_psd(scalar a, scalar b, scalar c, scalar d,
                                                       scalar& x1, scalar& x2, scalar& x3) {
  using T = scalar;
  const T bb = b / a, cc = c / a, dd = d / a;
  const T p = bb * bb / T(-3) + cc;
  const T q = bb * (T(2) / T(27)) * bb * bb + (cc * bb) / T(-3) + dd;
  const T x = p <= T(0) ? std::fabs(p) / T(3) : T(0);
  T r, u;
  if (q == T(0)) {
    r = std::sqrt(x);
    u = T(0);
  } else {
    const T sign = q > T(0) ? T(1) : q < T(0) ? T(-1) : T(0);  // NaN: 0
    r = sign * std::sqrt(x);
    // r carries the sign of q, so u is not negative and phi stays in [0, pi/6], where the sine
    // below is not negative either. With p = 0 and q non-zero this divides by zero; the clamp
    // turns the infinity into 1, and r = 0 makes all three roots -shift.
    u = q / (T(2) * r * r * r);
    if (u > T(1)) u = T(1);
    if (u < T(-1)) u = T(-1);
  }
  const T phi = std::acos(u) / T(3);
  const T cphi = std::cos(phi);
  const T sphi = std::sqrt(T(1) - cphi * cphi);
  const T k = T(-2) * r, shift = bb / T(3);
  const T h = std::sqrt(T(3)) / T(2);
  // For q > 0 x1 is the smallest root, for q < 0 the largest. Roots 1/6, 1/3, 1/2 give q = 0 and r
  // = 1/sqrt(108), hence x1 = 1/6, x2 = 1/2, x3 = 1/3 in exact arithmetic.
  x1 = k * cphi - shift;
  x2 = k * (-cphi / T(2) - h * sphi) - shift;
  x3 = k * (-cphi / T(2) + h * sphi) - shift;
  return true;
}

// The longest of the three row cross products; ties go to the later candidate.
template <typename M, typename V>
bool fnkt_matrix_typ_3_3<M, V>::eigenvektor(const M& n, V& e) {
  using T = scalar;
  const V r0 = n.row(0), r1 = n.row(1), r2 = n.row(2);
  const V c01 = r0 ^ r1, c12 = r1 ^ r2, c20 = r2 ^ r0;
  const T q01 = c01 * c01, q12 = c12 * c12, q20 = c20 * c20;
  const V& c = (q01 > q12 && q01 > q20) ? c01 : (q12 > q20 ? c12 : c20);
  // A repeated eigenvalue leaves the rows parallel and the cross products zero, so e becomes V{}
  // while the result is still true.
  e = c * c == T(0) ? V{} : unit(c);
  return true;
}

namespace {

// The characteristic roots of n = m / trace(m): -l^3 + tr l^2 + s l + det = 0 with s the
// negated sum of the principal 2x2 minors. Returns false for a trace <= 0.
template <typename F, typename M, typename T>
bool normalised_roots(const M& m, T& t, M& n, T& x1, T& x2, T& x3) {
  t = m(0, 0) + m(1, 1) + m(2, 2);
  if (t <= T(0)) return false;
  n = m / t;
  const T tr = n(0, 0) + n(1, 1) + n(2, 2);
  const T det = (n(0, 0) * n(1, 1) - n(0, 1) * n(1, 0)) * n(2, 2) -
                (n(0, 0) * n(1, 2) - n(1, 0) * n(0, 2)) * n(2, 1) +
                (n(0, 1) * n(1, 2) - n(1, 1) * n(0, 2)) * n(2, 0);
  const M n2 = n * n;
  // trace(n)^2 - trace(n^2) is twice the sum of the minors: diag(1/6, 1/3, 1/2) gives 1 - 14/36 =
  // 22/36, so s = -11/36.
  const T s = T(-0.5) * (tr * tr - (n2(0, 0) + n2(1, 1) + n2(2, 2)));
  F::kubische_gleichung_psd(T(-1), tr, s, det, x1, x2, x3);
  return true;
}

// The roots of normalised_roots in ascending order.
template <typename F, typename M, typename T>
bool sorted_roots(const M& m, T& t, M& n, T (&l)[3]) {
  if (!normalised_roots<F>(m, t, n, l[0], l[1], l[2])) return false;
  static constexpr int steps[3][2] = {{0, 1}, {1, 2}, {0, 1}};
  for (const auto& st : steps)
    if (l[st[0]] > l[st[1]]) std::swap(l[st[0]], l[st[1]]);
  return true;
}

}  // namespace

template <typename M, typename V>
bool fnkt_matrix_typ_3_3<M, V>::eig_values_psd(const M& m, scalar& l1, scalar& l2,
                                               scalar& l3) {
  using T = scalar;
  T t, l[3];
  M n;
  if (!sorted_roots<fnkt_matrix_typ_3_3>(m, t, n, l)) return false;
  l1 = l[0] * t, l2 = l[1] * t, l3 = l[2] * t;
  return true;
}

template <typename M, typename V>
bool fnkt_matrix_typ_3_3<M, V>::eig_psd(const M& m, scalar& l1, scalar& l2, scalar& l3, V& e1,
                                        V& e2, V& e3) {
  using T = scalar;
  T t, l[3];
  M n;
  if (!sorted_roots<fnkt_matrix_typ_3_3>(m, t, n, l)) return false;
  V e[3];
  for (int k = 0; k < 3; ++k) {
    // Each root needs a fresh copy, because the subtraction changes the diagonal.
    M nk = n;
    nk -= l[k];
    eigenvektor(nk, e[k]);
  }
  l1 = l[0] * t, l2 = l[1] * t, l3 = l[2] * t;
  e1 = e[0], e2 = e[1], e3 = e[2];
  return true;
}

template <typename M, typename V>
bool fnkt_matrix_typ_3_3<M, V>::eig_min_psd(const M& m, scalar& l, V& e) {
  using T = scalar;
  T t, x1, x2, x3;
  M n;
  if (!normalised_roots<fnkt_matrix_typ_3_3>(m, t, n, x1, x2, x3)) return false;
  // Two comparisons replace the sort, as only the smallest root is needed.
  const T lo = x1 > x2 ? x2 : x1;
  const T lmin = lo > x3 ? x3 : lo;
  M nk = n;
  nk -= lmin;
  eigenvektor(nk, e);
  l = lmin * t;
  return true;
}

using fnkt = fnkt_matrix_typ_3_3<mat3d, vek3d>;
template bool fnkt::kubische_gleichung_psd(double, double, double, double, double&, double&,
                                           double&);
template bool fnkt::eigenvektor(const mat3d&, vek3d&);
template bool fnkt::eig_psd(const mat3d&, double&, double&, double&, vek3d&, vek3d&, vek3d&);
template bool fnkt::eig_values_psd(const mat3d&, double&, double&, double&);
template bool fnkt::eig_min_psd(const mat3d&, double&, vek3d&);

mat3d d_eig_psd(const mat3d& m, double lambda) {
  mat3d b = m;
  b -= lambda;
  // The cofactor matrix is the transposed adjugate.
  const mat3d c = trans(adjunkt(b));
  // For diag(1, 2, 3) and lambda = 1, b is diag(0, 1, 2) and c is diag(2, 0, 0); dividing by the
  // trace 2 leaves diag(1, 0, 0).
  return c / (c(0, 0) + c(1, 1) + c(2, 2));
}

vek3d newton_psd_rank_1(const vek3d& g, const mat3d& h) {
  double l1, l2, l3;
  vek3d e1, e2, u;
  eigensystem_symm(h, l1, l2, l3, e1, e2, u, 0);
  const double d = u * (h * u);  // from h, not the eigenvalue
  if (d <= 0) throw newton_fail();
  // The length of u cancels between the two factors u and the d they are divided by.
  return -((u * (1 / d)) * (u * g));
}

vek1d newton_psd_rank_1(const vek1d& g, const mat1d& h) {
  if (h(0, 0) <= 0) throw newton_fail();
  return {-g[0] / h(0, 0)};
}

vek3d newton_psd_rank_2(const vek3d& g, const mat3d& h) {
  double l1, l2, l3;
  vek3d e1, e2, e3;
  eigensystem_symm(h, l1, l2, l3, e1, e2, e3, 0);
  // The rows of p span the search plane, so s is h seen in that plane and p * g the matching
  // gradient; trans(p) carries the 2D step back.
  const matrix<double, 2, 3> p = {e2[0], e2[1], e2[2], e3[0], e3[1], e3[2]};
  const mat2d s = (p * h) * trans(p);
  if (s(0, 0) <= 0 || s(0, 0) * s(1, 1) - s(0, 1) * s(1, 0) <= 0) throw newton_fail();
  return -((trans(p) * invert(s)) * (p * g));
}

vek3d newton_psd_rank_3(const vek3d& g, const mat3d& h) {
  const double m1 = h(0, 0);
  const double m2 = h(0, 0) * h(1, 1) - h(0, 1) * h(1, 0);
  const double m3 = m2 * h(2, 2) + (h(1, 0) * h(0, 2) - h(0, 0) * h(1, 2)) * h(2, 1) +
                    (h(0, 1) * h(1, 2) - h(1, 1) * h(0, 2)) * h(2, 0);
  // All three tests are needed: diag(-1, -1, 1) has m2 = 1 and m3 = 1, and only m1 = -1 exposes
  // it.
  if (m1 <= 0 || m2 <= 0 || m3 <= 0) throw newton_fail();
  return -(invert(h) * g);
}

}  // namespace umath
