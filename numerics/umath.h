// umath: the fixed-size linear algebra under the calculation core. Conventions, once for every
// umath header:
//  - vektor<T, N>: N (1 to 4) values of T stored contiguously, nothing else (no size field).
//  - matrix<T, R, C>: row-major, element (r, c) at position r * C + c; matrices act on column
//    vectors, M v.
//  - quaternion<T>: the scalar part w first, then the vector part (x, y, z); operator^ is the
//    Hamilton product with i j = k. A unit quaternion q stands for the rotation y -> q y q*.
//  - igl<T, 3>: an affine map x -> m x + t; the 3x3 linear part m (row-major, any scale included)
//    is stored before the translation t.
//  - Every zero test before a division is an exact comparison with 0: only an exactly singular
//    matrix or an exactly zero norm is refused (umath::divnull, umath_error.h); nearly singular
//    operands are processed. No type allocates; every operation is straight-line arithmetic.
#ifndef MRV_NUMERICS_UMATH_H
#define MRV_NUMERICS_UMATH_H

#include <cmath>
#include <iosfwd>
#include <type_traits>

#include "numerics/umath_error.h"

namespace umath {

struct vtype_general_tag {};
struct mtype_general_tag {};

// ---- Types -------------------------------------------------------------------------------

template <typename T, int N, typename Tag = vtype_general_tag>
struct vektor {
  static_assert(N >= 1 && N <= 4, "vektor has 1 to 4 elements");
  using value_type = T;
  static constexpr int n_elements = N;

  T v[N] = {};

  constexpr T& operator[](int i) { return v[i]; }
  constexpr const T& operator[](int i) const { return v[i]; }
  constexpr T* data() { return v; }
  constexpr const T* data() const { return v; }
  static constexpr int size() { return N; }
  bool operator==(const vektor&) const = default;
};

template <typename T, int R, int C, typename Tag = mtype_general_tag>
struct matrix {
  static_assert(R >= 1 && R <= 4 && C >= 1 && C <= 4, "matrix has 1 to 4 rows and columns");
  using value_type = T;
  static constexpr int n_elements = R * C;
  static constexpr int rows = R;
  static constexpr int cols = C;

  T m[R * C] = {};

  constexpr T& operator()(int r, int c) { return m[r * C + c]; }
  constexpr const T& operator()(int r, int c) const { return m[r * C + c]; }
  constexpr T* data() { return m; }
  constexpr const T* data() const { return m; }
  bool operator==(const matrix&) const = default;

  // Row r as a vektor.
  constexpr vektor<T, C> row(int r) const {
    vektor<T, C> x;
    for (int c = 0; c < C; ++c) x[c] = m[r * C + c];
    return x;
  }
  static constexpr matrix identity()
    requires(R == C)
  {
    matrix x;
    for (int i = 0; i < R; ++i) x.m[i * C + i] = T(1);
    return x;
  }
};

template <typename T>
struct quaternion {
  using value_type = T;
  T w = 0;
  vektor<T, 3> v;

  bool operator==(const quaternion&) const = default;
};

template <typename T, int D>
struct igl;

// x -> m x + t.
template <typename T>
struct igl<T, 3> {
  matrix<T, 3, 3> m;
  vektor<T, 3> t;

  static constexpr igl identity() { return {matrix<T, 3, 3>::identity(), vektor<T, 3>()}; }
};

using vek1d = vektor<double, 1>;
using vek2d = vektor<double, 2>;
using vek3d = vektor<double, 3>;
using vek4d = vektor<double, 4>;
using mat1d = matrix<double, 1, 1>;
using mat2d = matrix<double, 2, 2>;
using mat3d = matrix<double, 3, 3>;
using mat4d = matrix<double, 4, 4>;

// Vectors and matrices: the element-wise operations below serve both.
template <typename X>
concept flat_array = requires { X::n_elements; typename X::value_type; };

// Quaternion and 4-vector hold the same four values in the same order.
template <typename T>
constexpr vektor<T, 4> to_vektor(const quaternion<T>& q) {
  return {q.w, q.v[0], q.v[1], q.v[2]};
}
template <typename T>
constexpr quaternion<T> to_quaternion(const vektor<T, 4>& x) {
  return {x[0], {x[1], x[2], x[3]}};
}

// ---- Element-wise arithmetic (vektor and matrix) ------------------------------------------

template <flat_array X>
constexpr X operator+(const X& a) {
  return a;
}
template <flat_array X>
constexpr X operator-(const X& a) {
  X r;
  for (int i = 0; i < X::n_elements; ++i) r.data()[i] = -a.data()[i];
  return r;
}
template <flat_array X>
constexpr X& operator+=(X& a, const X& b) {
  for (int i = 0; i < X::n_elements; ++i) a.data()[i] += b.data()[i];
  return a;
}
template <flat_array X>
constexpr X& operator-=(X& a, const X& b) {
  for (int i = 0; i < X::n_elements; ++i) a.data()[i] -= b.data()[i];
  return a;
}
template <flat_array X>
constexpr X& operator*=(X& a, typename X::value_type s) {
  for (int i = 0; i < X::n_elements; ++i) a.data()[i] *= s;
  return a;
}
template <flat_array X>
constexpr X& operator/=(X& a, typename X::value_type s) {
  for (int i = 0; i < X::n_elements; ++i) a.data()[i] /= s;
  return a;
}
template <flat_array X>
constexpr X operator+(X a, const X& b) {
  return a += b;
}
template <flat_array X>
constexpr X operator-(X a, const X& b) {
  return a -= b;
}
template <flat_array X>
constexpr X operator*(X a, typename X::value_type s) {
  return a *= s;
}
template <flat_array X>
constexpr X operator*(typename X::value_type s, X a) {
  return a *= s;
}
template <flat_array X>
constexpr X operator/(X a, typename X::value_type s) {
  return a /= s;
}

// M -= s subtracts s from the diagonal only: M - s I.
template <typename T, int N, typename Tag>
constexpr matrix<T, N, N, Tag>& operator-=(matrix<T, N, N, Tag>& a, std::type_identity_t<T> s) {
  for (int i = 0; i < N; ++i) a.m[i * N + i] -= s;
  return a;
}

// ---- Quaternion arithmetic ----------------------------------------------------------------

template <typename T>
constexpr quaternion<T> operator-(const quaternion<T>& a) {
  return {-a.w, -a.v};
}
template <typename T>
constexpr quaternion<T> operator+(const quaternion<T>& a, const quaternion<T>& b) {
  return {a.w + b.w, a.v + b.v};
}
template <typename T>
constexpr quaternion<T> operator-(const quaternion<T>& a, const quaternion<T>& b) {
  return {a.w - b.w, a.v - b.v};
}
template <typename T>
constexpr quaternion<T> operator*(const quaternion<T>& a, std::type_identity_t<T> s) {
  return {a.w * s, a.v * s};
}
template <typename T>
constexpr quaternion<T> operator*(std::type_identity_t<T> s, const quaternion<T>& a) {
  return {a.w * s, a.v * s};
}
template <typename T>
constexpr quaternion<T> operator/(const quaternion<T>& a, std::type_identity_t<T> s) {
  return {a.w / s, a.v / s};
}

// Hamilton product. Kept in scalars: its sums are shorter dependency chains than those of a
// form on pairs of lanes, which keeps the same grouping only through extra shuffles and sign
// flips; products that wait for the one before (accumulated rotations) run faster this way.
template <typename T>
constexpr quaternion<T> operator^(const quaternion<T>& a, const quaternion<T>& b) {
  const T a0 = a.w, a1 = a.v[0], a2 = a.v[1], a3 = a.v[2];
  const T b0 = b.w, b1 = b.v[0], b2 = b.v[1], b3 = b.v[2];
  return {a0 * b0 - (a1 * b1 + a2 * b2 + a3 * b3),
          {a0 * b1 + a1 * b0 + (a2 * b3 - a3 * b2), a0 * b2 + a2 * b0 + (a3 * b1 - a1 * b3),
           a0 * b3 + a3 * b0 + (a1 * b2 - a2 * b1)}};
}

// ---- Products, norms, transposes ----------------------------------------------------------

// Dot product.
template <typename T, int N, typename Tag>
constexpr T operator*(const vektor<T, N, Tag>& a, const vektor<T, N, Tag>& b) {
  T s = a[0] * b[0];
  for (int i = 1; i < N; ++i) s += a[i] * b[i];
  return s;
}

// Cross product.
template <typename T, typename Tag>
constexpr vektor<T, 3, Tag> operator^(const vektor<T, 3, Tag>& a, const vektor<T, 3, Tag>& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

template <typename T, int R, int K, int C, typename Tag>
constexpr matrix<T, R, C, Tag> operator*(const matrix<T, R, K, Tag>& a,
                                         const matrix<T, K, C, Tag>& b) {
  matrix<T, R, C, Tag> r;
#pragma GCC unroll 4
  for (int i = 0; i < R; ++i) {
#pragma GCC unroll 4
    for (int j = 0; j < C; ++j) {
      T s = a.m[i * K] * b.m[j];
#pragma GCC unroll 4
      for (int k = 1; k < K; ++k) s += a.m[i * K + k] * b.m[k * C + j];
      r.m[i * C + j] = s;
    }
  }
  return r;
}

template <typename T, int R, int K, typename Tag, typename VTag>
constexpr vektor<T, R, VTag> operator*(const matrix<T, R, K, Tag>& a,
                                       const vektor<T, K, VTag>& x) {
  vektor<T, R, VTag> r;
#pragma GCC unroll 4
  for (int i = 0; i < R; ++i) {
    T s = a.m[i * K] * x[0];
#pragma GCC unroll 4
    for (int k = 1; k < K; ++k) s += a.m[i * K + k] * x[k];
    r[i] = s;
  }
  return r;
}

template <typename T, int R, int C, typename Tag>
constexpr matrix<T, C, R, Tag> trans(const matrix<T, R, C, Tag>& a) {
  matrix<T, C, R, Tag> r;
  for (int i = 0; i < R; ++i)
    for (int j = 0; j < C; ++j) r.m[j * R + i] = a.m[i * C + j];
  return r;
}

// Squared Euclidean norm.
template <typename T, int N, typename Tag>
constexpr T skalquad(const vektor<T, N, Tag>& a) {
  return a * a;
}
// Squared norm w^2 + |v|^2 of a quaternion.
template <typename T>
constexpr T skalquad(const quaternion<T>& q) {
  return q.w * q.w + (q.v[0] * q.v[0] + q.v[1] * q.v[1] + q.v[2] * q.v[2]);
}
// Euclidean norm.
template <typename T, int N, typename Tag>
T norm2(const vektor<T, N, Tag>& a) {
  return std::sqrt(a * a);
}

// ---- Normalisation ------------------------------------------------------------------------

// The vector divided by its norm; throws divnull "unit" for an exactly zero norm.
template <typename T, int N, typename Tag>
vektor<T, N, Tag> unit(const vektor<T, N, Tag>& a) {
  const T n = std::sqrt(a * a);
  if (n == T(0)) throw_divnull("unit");
  vektor<T, N, Tag> r;
  for (int i = 0; i < N; ++i) r[i] = a[i] / n;
  return r;
}

// Extended precision: the sum of squares in extended precision, its square root in double
// precision, the zero test and the divisions in extended precision again.
template <typename Tag>
vektor<long double, 3, Tag> unit(const vektor<long double, 3, Tag>& a) {
  const long double s = a[0] * a[0] + a[1] * a[1] + a[2] * a[2];
  const long double n = std::sqrt(static_cast<double>(s));
  if (n == 0.0L) throw_divnull("unit");
  return {a[0] / n, a[1] / n, a[2] / n};
}

template <typename T>
quaternion<T> unit(const quaternion<T>& q) {
  const T n = std::sqrt(q.w * q.w + q.v * q.v);
  if (n == T(0)) throw_divnull("unit(const quaternion<TYP>&)");
  return {q.w / n, {q.v[0] / n, q.v[1] / n, q.v[2] / n}};
}

// ---- Determinants, adjugates, inverses ----------------------------------------------------

template <typename T, typename Tag>
constexpr T det(const matrix<T, 2, 2, Tag>& a) {
  return a.m[0] * a.m[3] - a.m[1] * a.m[2];
}
// Expanded along the third row with the 2x2 minors of the first two rows.
template <typename T, typename Tag>
constexpr T det(const matrix<T, 3, 3, Tag>& a) {
  const T* m = a.m;
  return (m[0] * m[4] - m[1] * m[3]) * m[8] - (m[0] * m[5] - m[3] * m[2]) * m[7] +
         (m[1] * m[5] - m[4] * m[2]) * m[6];
}

// Classical adjugate (transposed cofactors): M adjunkt(M) = det(M) I.
template <typename T, typename Tag>
constexpr matrix<T, 3, 3, Tag> adjunkt(const matrix<T, 3, 3, Tag>& a) {
  const T* m = a.m;
  return {m[4] * m[8] - m[5] * m[7], m[2] * m[7] - m[1] * m[8], m[1] * m[5] - m[2] * m[4],
          m[5] * m[6] - m[3] * m[8], m[0] * m[8] - m[2] * m[6], m[2] * m[3] - m[0] * m[5],
          m[3] * m[7] - m[4] * m[6], m[1] * m[6] - m[0] * m[7], m[0] * m[4] - m[1] * m[3]};
}

// 4x4 adjugate from the 2x2 minors s of the upper two rows and c of the lower two rows,
// without division.
template <typename T, typename Tag>
constexpr matrix<T, 4, 4, Tag> adjunkt(const matrix<T, 4, 4, Tag>& a) {
  const T* m = a.m;
  const T s0 = m[0] * m[5] - m[4] * m[1], s1 = m[0] * m[6] - m[4] * m[2];
  const T s2 = m[0] * m[7] - m[4] * m[3], s3 = m[1] * m[6] - m[5] * m[2];
  const T s4 = m[1] * m[7] - m[5] * m[3], s5 = m[2] * m[7] - m[6] * m[3];
  const T c5 = m[10] * m[15] - m[14] * m[11], c4 = m[9] * m[15] - m[13] * m[11];
  const T c3 = m[9] * m[14] - m[13] * m[10], c2 = m[8] * m[15] - m[12] * m[11];
  const T c1 = m[8] * m[14] - m[12] * m[10], c0 = m[8] * m[13] - m[12] * m[9];
  return {m[5] * c5 - m[6] * c4 + m[7] * c3,    -m[1] * c5 + m[2] * c4 - m[3] * c3,
          m[13] * s5 - m[14] * s4 + m[15] * s3, -m[9] * s5 + m[10] * s4 - m[11] * s3,
          -m[4] * c5 + m[6] * c2 - m[7] * c1,   m[0] * c5 - m[2] * c2 + m[3] * c1,
          -m[12] * s5 + m[14] * s2 - m[15] * s1, m[8] * s5 - m[10] * s2 + m[11] * s1,
          m[4] * c4 - m[5] * c2 + m[7] * c0,    -m[0] * c4 + m[1] * c2 - m[3] * c0,
          m[12] * s4 - m[13] * s2 + m[15] * s0, -m[8] * s4 + m[9] * s2 - m[11] * s0,
          -m[4] * c3 + m[5] * c1 - m[6] * c0,   m[0] * c3 - m[1] * c1 + m[2] * c0,
          -m[12] * s3 + m[13] * s1 - m[14] * s0, m[8] * s3 - m[9] * s1 + m[10] * s0};
}

template <typename T, typename Tag>
matrix<T, 1, 1, Tag> invert(const matrix<T, 1, 1, Tag>& a) {
  if (a.m[0] == T(0)) throw_divnull("invert(const mat1d&)");
  return {T(1) / a.m[0]};
}
template <typename T, typename Tag>
matrix<T, 2, 2, Tag> invert(const matrix<T, 2, 2, Tag>& a) {
  const T d = a.m[0] * a.m[3] - a.m[1] * a.m[2];
  if (d == T(0)) throw_divnull("invert(const mat2d&)");
  return {a.m[3] / d, -a.m[1] / d, -a.m[2] / d, a.m[0] / d};
}
// The determinant is the first column of the matrix against the first row of the adjugate.
template <typename T, typename Tag>
matrix<T, 3, 3, Tag> invert(const matrix<T, 3, 3, Tag>& a) {
  matrix<T, 3, 3, Tag> b = adjunkt(a);
  const T d = a.m[0] * b.m[0] + a.m[3] * b.m[1] + a.m[6] * b.m[2];
  if (d == T(0)) throw_divnull("invert(const mat3d&)");
  return b /= d;
}
template <typename T, typename Tag>
matrix<T, 4, 4, Tag> invert(const matrix<T, 4, 4, Tag>& a) {
  matrix<T, 4, 4, Tag> b = adjunkt(a);
  const T d = a.m[0] * b.m[0] + a.m[4] * b.m[1] + a.m[8] * b.m[2] + a.m[12] * b.m[3];
  if (d == T(0)) throw_divnull("invert(const mat4d&)");
  return b /= d;
}
// Conjugate over the squared norm.
template <typename T>
quaternion<T> invert(const quaternion<T>& q) {
  const T n2 = q.w * q.w + q.v * q.v;
  if (n2 == T(0)) throw_divnull("invert(const quaternion<TYP>&)");
  return {q.w / n2, {-q.v[0] / n2, -q.v[1] / n2, -q.v[2] / n2}};
}

// ---- Affine transforms --------------------------------------------------------------------

// Composition: (a * b) x = a (b x).
template <typename T>
constexpr igl<T, 3> operator*(const igl<T, 3>& a, const igl<T, 3>& b) {
  return {a.m * b.m, a.m * b.t + a.t};
}
template <typename T, typename Tag>
constexpr vektor<T, 3, Tag> operator*(const igl<T, 3>& a, const vektor<T, 3, Tag>& x) {
  return a.m * x + a.t;
}
template <typename T>
igl<T, 3> invert(const igl<T, 3>& a) {
  const matrix<T, 3, 3> mi = invert(a.m);
  return {mi, -(mi * a.t)};
}

// ---- Tensor products and projectors -------------------------------------------------------

// a b^T.
template <typename T, int N, typename Tag>
constexpr matrix<T, N, N> ten(const vektor<T, N, Tag>& a, const vektor<T, N, Tag>& b) {
  matrix<T, N, N> r;
  for (int i = 0; i < N; ++i)
    for (int j = 0; j < N; ++j) r.m[i * N + j] = a[i] * b[j];
  return r;
}
// v v^T.
template <typename T, int N, typename Tag>
constexpr matrix<T, N, N> tensq(const vektor<T, N, Tag>& v) {
  return ten(v, v);
}
template <typename T, int N, typename Tag>
constexpr matrix<T, N, N> tenquad(const vektor<T, N, Tag>& v) {
  return ten(v, v);
}
// a b^T + b a^T.
template <typename T, int N, typename Tag>
constexpr matrix<T, N, N> tensymm(const vektor<T, N, Tag>& a, const vektor<T, N, Tag>& b) {
  return ten(a, b) + ten(b, a);
}
// Projector onto the direction of v; throws as unit does.
template <typename T, typename Tag>
matrix<T, 3, 3> para(const vektor<T, 3, Tag>& v) {
  return tensq(unit(v));
}
// Projector onto the plane normal to v; throws as unit does.
template <typename T, typename Tag>
matrix<T, 3, 3> ortho(const vektor<T, 3, Tag>& v) {
  return matrix<T, 3, 3>::identity() - tensq(unit(v));
}

template <typename T, int D>
struct projector;

// v, its unit direction u, |v|^2 and |v|, for splitting vectors along and across v.
template <typename T>
struct projector<T, 3> {
  vektor<T, 3> v;
  vektor<T, 3> u;
  T norm_sq;
  T norm;

  // Throws divnull "projector(const vec&)" when |v|^2 is exactly 0.
  explicit projector(const vektor<T, 3>& x) : v(x), norm_sq(x * x) {
    if (norm_sq == T(0)) throw_divnull("projector(const vec&)");
    norm = std::sqrt(norm_sq);
    u = v / norm;
  }
  // I - u u^T.
  matrix<T, 3, 3> ortho() const { return matrix<T, 3, 3>::identity() - tensq(u); }
};

// Three-dimensional wedge product: the cross product a ^ b.
template <typename T, typename Tag>
constexpr vektor<T, 3, Tag> wdg(const vektor<T, 3, Tag>& a, const vektor<T, 3, Tag>& b) {
  return a ^ b;
}

// Four-dimensional cross product: r . d = det[d; a; b; c] for every d. Formed as the
// antisymmetric matrix of the bivector b ^ c applied to a.
template <typename T, typename Tag>
constexpr vektor<T, 4, Tag> wdg(const vektor<T, 4, Tag>& a, const vektor<T, 4, Tag>& b,
                                const vektor<T, 4, Tag>& c) {
  const T w01 = b[2] * c[3] - b[3] * c[2], w02 = b[3] * c[1] - b[1] * c[3];
  const T w03 = b[1] * c[2] - b[2] * c[1], w12 = b[0] * c[3] - b[3] * c[0];
  const T w13 = b[2] * c[0] - b[0] * c[2], w23 = b[0] * c[1] - b[1] * c[0];
  return {w01 * a[1] + w02 * a[2] + w03 * a[3], -w01 * a[0] + w12 * a[2] + w13 * a[3],
          -w02 * a[0] - w12 * a[1] + w23 * a[3], -w03 * a[0] - w13 * a[1] - w23 * a[2]};
}

// ---- Stream output ------------------------------------------------------------------------
// Braces with single blanks, numbers in the stream's current format: {1 2 3}, {{1 2} {3 4}},
// {1 {0 0 0}}. Instantiated for double in umath.cc.

template <typename T, int N, typename Tag>
std::ostream& operator<<(std::ostream& os, const vektor<T, N, Tag>& x);
template <typename T, int R, int C, typename Tag>
std::ostream& operator<<(std::ostream& os, const matrix<T, R, C, Tag>& a);
template <typename T>
std::ostream& operator<<(std::ostream& os, const quaternion<T>& q);

}  // namespace umath

#endif
