#include "numerics/umath_rot.h"

#include <cmath>

#include "numerics/umath_simd.h"

namespace umath {

namespace {

using detail::v2d;

// Rows of m = N - I, N the transposed column-normalised r, are orthogonal to the axis; the
// longest of their cross products gives the axis best conditioned whatever the angle. The
// angle is read as atan2 of the skew and trace parts of N restricted to the plane normal to
// the axis, atan2(2 sin t, 2 cos t), which stays accurate near 0 and near pi.
//
// Worked on pairs of columns: with D = N^T (r with every column divided by its norm) and
// E = D - I, the cross products x_k of the rows of m have the components x_k[i] = y_i[k] of
// the cross products y_i = e_(i+1) ^ e_(i+2) of the rows of E, so the three squared norms come
// out lane-wise. Every value is formed with the operations, and in the order, of unit, of the
// cross and dot products and of the sums written out in scalars.
vek3d inv_exp_so3_kernel(const mat3d& r) {
  const double* v = r.m;
  // Column norms: columns 0 and 1 in the lanes (from the first two elements of each row),
  // column 2 alone.
  const v2d h0 = detail::load2(v), h1 = detail::load2(v + 3), h2 = detail::load2(v + 6);
  const v2d n01 = detail::sqrt2((h0 * h0 + h1 * h1) + h2 * h2);
  const double n2 = std::sqrt((v[2] * v[2] + v[5] * v[5]) + v[8] * v[8]);
  if (n01[0] == 0 || n01[1] == 0 || n2 == 0) throw_divnull("unit");
  // Rows of D and of E = D - I, each as its first two elements and its third.
  const v2d d0 = h0 / n01, d1 = h1 / n01, d2 = h2 / n01;
  const v2d d0212 = v2d{v[2], v[5]} / n2;
  const double d02 = d0212[0], d12 = d0212[1], d22 = v[8] / n2;
  const v2d e0 = d0 - v2d{1, 0}, e1 = d1 - v2d{0, 1}, e2 = d2;
  const double e02 = d02, e12 = d12, e22 = d22 - 1;
  // y_i = a ^ b with a = e_(i+1), b = e_(i+2): lanes k = 0, 1 are a[k+1] b[k+2] - a[k+2] b[k+1]
  // from the pairs p(e) = (e[1], e[2]) and q(e) = (e[2], e[0]); k = 2 is a0 b1 - a1 b0.
  const v2d p0 = {e0[1], e02}, q0 = {e02, e0[0]};
  const v2d p1 = {e1[1], e12}, q1 = {e12, e1[0]};
  const v2d p2 = {e2[1], e22}, q2 = {e22, e2[0]};
  const v2d y0 = p1 * q2 - q1 * p2, y1 = p2 * q0 - q2 * p0, y2 = p0 * q1 - q0 * p1;
  const double y02 = e1[0] * e2[1] - e1[1] * e2[0];
  const double y12 = e2[0] * e0[1] - e2[1] * e0[0];
  const double y22 = e0[0] * e1[1] - e0[1] * e1[0];
  const v2d q01 = (y0 * y0 + y1 * y1) + y2 * y2;
  const double q[3] = {q01[0], q01[1], (y02 * y02 + y12 * y12) + y22 * y22};
  // Index 2 if q2 > q1 and q2 > q0, 1 if not q2 > q1 but q1 > q0, else 0; formed without
  // branches, since on varied input the choice is unpredictable.
  const bool g21 = q[2] > q[1];
  const int k = 2 * int(g21 & (q[2] > q[0])) + int(!g21 & (q[1] > q[0]));
  if (q[k] == 0) return vek3d{};
  const double x[3][3] = {{y0[0], y1[0], y2[0]}, {y0[1], y1[1], y2[1]}, {y02, y12, y22}};
  // All three roots, so that none waits for the choice.
  const v2d len01 = detail::sqrt2(q01);
  const double lens[3] = {len01[0], len01[1], std::sqrt(q[2])};
  const double len = lens[k];
  const vek3d a = {x[k][0] / len, x[k][1] / len, x[k][2] / len};
  // n(i, j) = d(j, i); s_j = (a^T n)_j = a . (row j of D).
  const double d[3][3] = {{d0[0], d0[1], d02}, {d1[0], d1[1], d12}, {d2[0], d2[1], d22}};
  const double s[3] = {a[0] * d[0][0] + a[1] * d[0][1] + a[2] * d[0][2],
                       a[0] * d[1][0] + a[1] * d[1][1] + a[2] * d[1][2],
                       a[0] * d[2][0] + a[1] * d[2][1] + a[2] * d[2][2]};
  // Entries of (I - a a^T) n: n(i, j) - a_i s_j.
  auto qe = [&](int i, int j) { return d[j][i] - a[i] * s[j]; };
  const double y = a[0] * (qe(1, 2) - qe(2, 1)) + a[1] * (qe(2, 0) - qe(0, 2)) +
                   a[2] * (qe(0, 1) - qe(1, 0));
  const double angle = std::atan2(y, qe(0, 0) + qe(1, 1) + qe(2, 2));
  return a * angle;
}

}  // namespace

// Instantiated for mat3d and vek3d only (umath_fnkt.h).
template <typename M, typename V>
V fnkt_matrix_typ_3_3<M, V>::inv_exp_so3(const M& r) {
  return inv_exp_so3_kernel(r);
}

template <typename M, typename V>
V fnkt_matrix_typ_3_3<M, V>::d_exp_so3(const V& w, const M& g) {
  using T = scalar;
  const V gs = {g(1, 2) - g(2, 1), g(2, 0) - g(0, 2), g(0, 1) - g(1, 0)};
  const T t = std::sqrt(w * w);
  if (t == T(0)) return -gs;
  const V u = w / t;
  const T s = std::sin(t), c = std::cos(t);
  const T k = u * (g * u);
  const T tr = g(0, 0) + g(1, 1) + g(2, 2);
  const M sym = g + trans(g);
  const T ug = u * gs;
  return (sym * u - u * (T(2) * k)) * ((T(1) - c) / t) - (gs - u * ug) * (s / t) +
         u * (s * k - s * tr - c * ug);
}

template vek3d fnkt_matrix_typ_3_3<mat3d, vek3d>::inv_exp_so3(const mat3d&);
template vek3d fnkt_matrix_typ_3_3<mat3d, vek3d>::d_exp_so3(const vek3d&, const mat3d&);

}  // namespace umath
