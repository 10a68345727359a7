#include "numerics/umath_rot.h"

#include <cmath>

namespace umath {

// Rows of m = N - I, N the transposed column-normalised r, are orthogonal to the axis; the
// longest of their cross products gives the axis best conditioned whatever the angle. The
// angle is read as atan2 of the skew and trace parts of N restricted to the plane normal to
// the axis, atan2(2 sin t, 2 cos t), which stays accurate near 0 and near pi.
template <typename M, typename V>
V fnkt_matrix_typ_3_3<M, V>::inv_exp_so3(const M& r) {
  using T = scalar;
  const V c0 = unit(V{r(0, 0), r(1, 0), r(2, 0)});
  const V c1 = unit(V{r(0, 1), r(1, 1), r(2, 1)});
  const V c2 = unit(V{r(0, 2), r(1, 2), r(2, 2)});
  const M n = {c0[0], c0[1], c0[2], c1[0], c1[1], c1[2], c2[0], c2[1], c2[2]};
  M m = n;
  m -= T(1);
  const V r0 = m.row(0), r1 = m.row(1), r2 = m.row(2);
  const V x[3] = {r1 ^ r2, r2 ^ r0, r0 ^ r1};
  const T q[3] = {x[0] * x[0], x[1] * x[1], x[2] * x[2]};
  int k;
  if (q[2] > q[1])
    k = q[2] > q[0] ? 2 : 0;
  else
    k = q[1] > q[0] ? 1 : 0;
  if (q[k] == T(0)) return V{};
  const V a = x[k] / std::sqrt(q[k]);
  // Entries of (I - a a^T) n: n(i, j) - a_i (a^T n)_j.
  const V s = {a[0] * n(0, 0) + a[1] * n(1, 0) + a[2] * n(2, 0),
               a[0] * n(0, 1) + a[1] * n(1, 1) + a[2] * n(2, 1),
               a[0] * n(0, 2) + a[1] * n(1, 2) + a[2] * n(2, 2)};
  auto qe = [&](int i, int j) { return n(i, j) - a[i] * s[j]; };
  const T y = a[0] * (qe(1, 2) - qe(2, 1)) + a[1] * (qe(2, 0) - qe(0, 2)) +
              a[2] * (qe(0, 1) - qe(1, 0));
  const T angle = std::atan2(y, qe(0, 0) + qe(1, 1) + qe(2, 2));
  return a * angle;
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
