// Rotation maps between rotation vectors, axis and angle, rotation matrices, quaternions,
// minimal rotations and Euler angles. Conventions (with those of umath.h):
//  - Right-handed rotations in radians. R(t, u) = u u^T + cos t (I - u u^T) + sin t [u]x is the
//    rotation by t about the unit axis u, with [u]x y = u ^ y.
//  - A rotation vector w stands for R(|w|, w / |w|), the zero vector for the identity.
//  - A quaternion q = (w, v) stands for y -> q y q*; for a unit q = (cos t/2, sin t/2 u) this is
//    R(t, u), and q and -q are the same rotation. M(q) = (w^2 - |v|^2) I + 2 v v^T + 2 w [v]x,
//    which is |q|^2 R(t, u) for a quaternion of any norm.
//  - Euler angles (p1, p2, p3) about the coordinate axes (i, j, k) mean
//    q = q_i(p1) ^ q_j(p2) ^ q_k(p3), that is R = R_i(p1) R_j(p2) R_k(p3).
// inv_exp_so3 and d_exp_so3 are members of umath::fnkt_matrix_typ_3_3 (umath_fnkt.h).
#ifndef MRV_NUMERICS_UMATH_ROT_H
#define MRV_NUMERICS_UMATH_ROT_H

#include <cmath>

#include "numerics/umath.h"
#include "numerics/umath_fnkt.h"

namespace umath {

namespace detail {

// R(t, u) for a unit axis u.
template <typename T>
matrix<T, 3, 3> rot_unit_axis(T t, const vektor<T, 3>& u) {
  const T c = std::cos(t), s = std::sin(t), k = T(1) - c;
  const T x = u[0], y = u[1], z = u[2];
  return {c + k * x * x,     k * x * y - s * z, k * x * z + s * y,
          k * x * y + s * z, c + k * y * y,     k * y * z - s * x,
          k * x * z - s * y, k * y * z + s * x, c + k * z * z};
}

// Sign of the permutation (i, j, k) of (0, 1, 2); 0 when two indices are equal.
constexpr int levi_civita(int i, int j, int k) {
  if (i == j || j == k || i == k) return 0;
  return (j - i + 3) % 3 == 1 ? 1 : -1;
}

}  // namespace detail

// ---- Rotation vector and axis-angle to matrix and quaternion ------------------------------

// R(|w|, w / |w|); the identity when |w|^2 is exactly 0.
template <typename T>
matrix<T, 3, 3> so3_map_so3alg(const vektor<T, 3>& w) {
  const T n2 = w * w;
  if (n2 == T(0)) return matrix<T, 3, 3>::identity();
  const T t = std::sqrt(n2);
  return detail::rot_unit_axis(t, w / t);
}

// R(t, a / |a|); the identity when |a|^2 is exactly 0, whatever t.
template <typename T>
matrix<T, 3, 3> so3_map_aaa(std::type_identity_t<T> t, const vektor<T, 3>& a) {
  const T n2 = a * a;
  if (n2 == T(0)) return matrix<T, 3, 3>::identity();
  return detail::rot_unit_axis(T(t), a / std::sqrt(n2));
}

// Unit quaternion of the rotation vector w, scalar part never negative; (1, 0, 0, 0) for the
// zero vector. The half angle is taken from cos and sin of t/2 directly: a half angle formed
// from 1 - cos t keeps no digit of a rotation below about 1e-8. Beyond t = pi the quaternion
// (cos t/2, sin t/2 u) has a negative scalar part and is negated as a whole, which is the same
// rotation; folding only the scalar part would give the inverse rotation.
template <typename T>
quaternion<T> h_exp_so3(const vektor<T, 3>& w) {
  const T t = std::sqrt(w * w);
  if (t == T(0)) return {T(1), {}};
  T c = std::cos(t / 2), s = std::sin(t / 2) / t;
  if (c < T(0)) {
    c = -c;
    s = -s;
  }
  return {c, w * s};
}

// ---- Quaternion to rotation vector and matrix ---------------------------------------------

// Rotation vector 2 atan(|v| / w) v / |v| of a quaternion with non-zero scalar part (plain
// arctangent: for w < 0 the vector of -q, the same rotation, norm below pi). Zero when v is
// zero; divnull "so3alg_map_hnonzero" when w is exactly 0 (tested first).
template <typename T>
vektor<T, 3> so3alg_map_hnonzero(const quaternion<T>& q) {
  if (q.w == T(0)) throw_divnull("so3alg_map_hnonzero");
  const T n = std::sqrt(q.v * q.v);
  if (n == T(0)) return {};
  return q.v * (T(2) * std::atan(n / q.w) / n);
}

// M(q) without normalisation.
template <typename T>
matrix<T, 3, 3> m_hom_con3(const quaternion<T>& q) {
  const T w = q.w, x = q.v[0], y = q.v[1], z = q.v[2];
  const T d = w * w - (x * x + y * y + z * z);
  return {d + 2 * x * x,       2 * (x * y - w * z), 2 * (x * z + w * y),
          2 * (x * y + w * z), d + 2 * y * y,       2 * (y * z - w * x),
          2 * (x * z - w * y), 2 * (y * z + w * x), d + 2 * z * z};
}

// M(q) / |q|^2. REQUIRES: q is not zero (not tested).
template <typename T>
matrix<T, 3, 3> so3_hom_hnonzero(const quaternion<T>& q) {
  return m_hom_con3(q) / (q.w * q.w + q.v * q.v);
}

// The rotation matrix of q / |q|; divnull "hom_so3(const quaternion<TYP>&)" for |q|^2 = 0.
template <typename T>
matrix<T, 3, 3> m_hom_so3(const quaternion<T>& q) {
  const T n2 = q.w * q.w + q.v * q.v;
  if (n2 == T(0)) throw_divnull("hom_so3(const quaternion<TYP>&)");
  return m_hom_con3(q) / n2;
}

// Matrix of p -> p ^ q on quaternions read as 4-vectors (w, x, y, z).
template <typename T>
matrix<T, 4, 4> con4_r(const quaternion<T>& q) {
  const T w = q.w, x = q.v[0], y = q.v[1], z = q.v[2];
  return {w, -x, -y, -z, x, w, z, -y, y, -z, w, x, z, y, -x, w};
}

// Matrix of p -> a ^ p ^ b: L(a) R(b). Every entry of the product is a signed sum of four of
// the sixteen products a_m b_n, so those are formed once; each sum keeps the order and signs of
// the row-by-column product of L(a) = [[w, -x, -y, -z], [x, w, -z, y], [y, z, w, -x],
// [z, -y, x, w]] and R(b), and so its rounding.
template <typename T>
matrix<T, 4, 4> con4(const quaternion<T>& a, const quaternion<T>& b) {
  const T w = a.w, x = a.v[0], y = a.v[1], z = a.v[2];
  const T bw = b.w, bx = b.v[0], by = b.v[1], bz = b.v[2];
  const T pww = w * bw, pwx = w * bx, pwy = w * by, pwz = w * bz;
  const T pxw = x * bw, pxx = x * bx, pxy = x * by, pxz = x * bz;
  const T pyw = y * bw, pyx = y * bx, pyy = y * by, pyz = y * bz;
  const T pzw = z * bw, pzx = z * bx, pzy = z * by, pzz = z * bz;
  return {pww - pxx - pyy - pzz,  -pwx - pxw + pyz - pzy,  -pwy - pxz - pyw + pzx,
          -pwz + pxy - pyx - pzw, pxw + pwx - pzy + pyz,   -pxx + pww + pzz + pyy,
          -pxy + pwz - pzw - pyx, -pxz - pwy - pzx + pyw,  pyw + pzx + pwy - pxz,
          -pyx + pzw - pwz - pxy, -pyy + pzz + pww + pxx,  -pyz - pzy + pwx - pxw,
          pzw - pyx + pxy + pwz,  -pzx - pyw - pxz + pwy,  -pzy - pyz + pxw - pwx,
          -pzz + pyy + pxx + pww};
}

// Matrix of p -> p ^ unit(q); divnull "unit(const quaternion<TYP>&)" for the zero quaternion.
template <typename T>
matrix<T, 4, 4> so4_hom_r_hnonzero(const quaternion<T>& q) {
  return con4_r(unit(q));
}

// The vector part of h (0, a) h*, with the conjugate h*, not the inverse: for a unit h the
// rotation of a; any other h scales the result by |h|^2 (h scaled by 2 gives 4 times the
// rotated vector). Written out in scalars as the two Hamilton products.
template <typename T>
vektor<T, 3> apply_rot(const quaternion<T>& h, const vektor<T, 3>& a) {
  const T w = h.w, x = h.v[0], y = h.v[1], z = h.v[2];
  const T tw = -(x * a[0] + y * a[1] + z * a[2]);
  const T tx = w * a[0] + (y * a[2] - z * a[1]);
  const T ty = w * a[1] + (z * a[0] - x * a[2]);
  const T tz = w * a[2] + (x * a[1] - y * a[0]);
  // (tw, t) ^ (w, -x, -y, -z), vector part.
  return {tw * -x + tx * w + (ty * -z - tz * -y), tw * -y + ty * w + (tz * -x - tx * -z),
          tw * -z + tz * w + (tx * -y - ty * -x)};
}

// ---- Matrix to quaternion -----------------------------------------------------------------

// h_exp_so3(inv_exp_so3(r)).
template <typename T>
quaternion<T> hunit_map_so3(const matrix<T, 3, 3>& r) {
  return h_exp_so3(fnkt_matrix_typ_3_3<matrix<T, 3, 3>, vektor<T, 3>>::inv_exp_so3(r));
}

// Unit quaternion of the rotation matrix r. A half turn (trace at most -1) is read from the
// longest row of r + I, which is 2 u u^T there (divnull "unit" for a zero row).
template <typename T>
quaternion<T> h_hom_so3(const matrix<T, 3, 3>& r) {
  const T tr = r.m[0] + r.m[4] + r.m[8];
  if (!(tr <= T(-1))) return hunit_map_so3(r);
  matrix<T, 3, 3> p = r;
  p -= T(-1);
  const vektor<T, 3> r0 = p.row(0), r1 = p.row(1), r2 = p.row(2);
  const T n0 = norm2(r0), n1 = norm2(r1), n2 = norm2(r2);
  const vektor<T, 3>& a = n0 > n1 ? r0 : r1;
  const T na = n0 > n1 ? n0 : n1;
  return {T(0), unit(na > n2 ? a : r2)};
}

// ---- Directions and Euler angles ----------------------------------------------------------

// The rotation turning a / |a| onto b / |b| about their common normal c:
// d I + [c]x + c c^T / (1 + d) with d the cosine. The identity for equal directions; illop
// "ee_so3" (empty text) for opposite ones; divnull "unit" for a zero argument.
template <typename T>
matrix<T, 3, 3> ee_so3(const vektor<T, 3>& a, const vektor<T, 3>& b) {
  const vektor<T, 3> ua = unit(a), ub = unit(b);
  const vektor<T, 3> c = ua ^ ub;
  const T d = ua * ub;
  if (d + T(1) != T(0)) {
    if (c * c != T(0)) {
      const T k = T(1) / (T(1) + d);
      const T x = c[0], y = c[1], z = c[2];
      return {d + k * x * x, k * x * y - z,     k * x * z + y,
              k * x * y + z, d + k * y * y,     k * y * z - x,
              k * x * z - y, k * y * z + x,     d + k * z * z};
    }
    if (!(d < T(0))) return matrix<T, 3, 3>::identity();
  }
  throw illop("ee_so3");
}

// The rotation by t = atan2(|c|, u . v) about c = u ^ v, with u and v the unit directions of
// a and b (divnull "unit" for a zero argument): P + cos t (I - P) + sin t [n]x, n = c / |c|,
// P = n n^T (Rodrigues' formula). The identity when |c|^2 is exactly 0, which covers equal
// directions and also exactly opposite ones (no axis to turn about is defined there);
// directions that differ in the last bit give a rotation by a tiny angle instead, since the
// test has no tolerance.
template <typename T>
matrix<T, 3, 3> so3_map_ee(const vektor<T, 3>& a, const vektor<T, 3>& b) {
  const vektor<T, 3> u = unit(a), v = unit(b);
  const vektor<T, 3> c = u ^ v;
  const T s = c * c, d = u * v;
  if (s == T(0)) return matrix<T, 3, 3>::identity();
  // With r = |c|, h = |(r, d)|: cos t = d / h, sin t = r / h, and n = c / r, so the sum is
  // cos t I + (1 - cos t) / r^2 c c^T + [c]x / h, formed without trigonometric calls. The
  // factor (1 - cos t) / r^2 loses relative digits for small t, but multiplies c c^T of size
  // r^2, so the absolute error stays at rounding level.
  const T h = std::sqrt(s + d * d);
  const T ct = d / h, kc = (T(1) - ct) / s, ks = T(1) / h;
  const T x = c[0], y = c[1], z = c[2];
  return {ct + kc * x * x,     kc * x * y - ks * z, kc * x * z + ks * y,
          kc * x * y + ks * z, ct + kc * y * y,     kc * y * z - ks * x,
          kc * x * z - ks * y, kc * y * z + ks * x, ct + kc * z * z};
}

// Euler angles (p1, p2, p3) with q = q_i(p1) ^ q_j(p2) ^ q_k(p3) for distinct axes i, j, k of
// 0..2; p1, p3 in (-pi, pi], p2 in [-pi/2, pi/2]. q need not be unit. REQUIRES: q non-zero.
template <typename T>
vektor<T, 3> euler3_map_hnonzero(const quaternion<T>& q, int i, int j, int k) {
  const T w = q.w, a = q.v[i], b = q.v[j], c = q.v[k];
  const T e = T(detail::levi_civita(i, j, k));
  const T p1 = std::atan2(2 * (w * a - b * c * e), w * w + c * c - a * a - b * b);
  T s = 2 * (w * b + a * c * e) / (w * w + a * a + b * b + c * c);
  if (s > T(1)) s = T(1);  // rounding may leave the sine just outside [-1, 1]; NaN stays
  if (s < T(-1)) s = T(-1);
  const T p3 = std::atan2(2 * (w * c - a * b * e), w * w + a * a - b * b - c * c);
  return {p1, std::asin(s), p3};
}

}  // namespace umath

#endif
