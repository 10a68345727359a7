#include "numerics/umath_eigen.h"

#include <cmath>
#include <utility>

#include "numerics/umath_rot.h"
#include "numerics/umath_simd.h"

namespace umath {

namespace {

using detail::v2d;

// The pivot candidates, the strictly upper entries in row-major order: their positions in the
// storage, their rows and their columns.
constexpr int pos3[3] = {1, 2, 5}, row3[3] = {0, 0, 1}, col3[3] = {1, 2, 2};
constexpr int pos4[6] = {1, 2, 3, 6, 7, 11}, row4[6] = {0, 0, 0, 1, 1, 2},
              col4[6] = {1, 2, 3, 2, 3, 3};

// Index of the pivot among the candidates. A later candidate replaces the best so far only
// when strictly greater, so a NaN is never taken after the first and a NaN first is never left.
template <int K>
int find_pivot(const double* a, const int (&pos)[K]) {
  int p = 0;
  double best = std::fabs(a[pos[0]]);
  for (int k = 1; k < K; ++k) {
    const double v = std::fabs(a[pos[k]]);
    if (v > best) {
      best = v;
      p = k;
    }
  }
  return p;
}

// Half of the classical Jacobi angle: quaternions rotate by twice their half angle.
void half_angle(double aij, double aii, double ajj, double& c, double& s) {
  const double h = std::atan2(2 * aij, aii - ajj) * 0.25;
  c = std::cos(h);
  s = std::sin(h);
}

// The rotation quaternion of a 3x3 pivot (0,1), (0,2) or (1,2) (index p).
inline quaternion<double> pivot_rotation(int p, double c, double s) {
  if (p == 0) return {c, {0, 0, -s}};
  if (p == 1) return {c, {0, s, 0}};
  return {c, {-s, 0, 0}};
}

// The left and right factors of a 4x4 rotation for the pivot (0,1), (0,2), (0,3), (1,2),
// (1,3) or (2,3) (index p).
inline void pivot_rotations(int p, double c, double s, quaternion<double>& rl,
                            quaternion<double>& rr) {
  switch (p) {
    case 0: rl = {c, {-s, 0, 0}}, rr = {c, {-s, 0, 0}}; break;
    case 1: rl = {c, {0, -s, 0}}, rr = {c, {0, -s, 0}}; break;
    case 2: rl = {c, {0, 0, -s}}, rr = {c, {0, 0, -s}}; break;
    case 3: rl = {c, {0, 0, -s}}, rr = {c, {0, 0, s}}; break;
    case 4: rl = {c, {0, s, 0}}, rr = {c, {0, -s, 0}}; break;
    default: rl = {c, {-s, 0, 0}}, rr = {c, {s, 0, 0}}; break;
  }
}

template <int N>
double frobenius_sq(const matrix<double, N, N>& m) {
  double s = 0;
  for (double x : m.m) s += x * x;
  return s;
}

template <int N>
double offdiag_sq(const matrix<double, N, N>& a) {
  double s = 0;
  for (int i = 0; i < N - 1; ++i)
    for (int j = i + 1; j < N; ++j) s += a(i, j) * a(i, j);
  return s;
}

// One rotation of the 3x3 solver on the public interface: q = r ^ q, a = R m R^T in full.
void rotate3(quaternion<double>& q, mat3d& a, const mat3d& m) {
  const int p = find_pivot(a.m, pos3);
  const int i = row3[p], j = col3[p];
  double c, s;
  half_angle(a(i, j), a(i, i), a(j, j), c, s);
  q = pivot_rotation(p, c, s) ^ q;
  // q drifts from unit length; so3_hom_hnonzero divides by |q|^2, so R stays a rotation.
  const mat3d rm = so3_hom_hnonzero(q);
  a = rm * m * trans(rm);
}

// The solver's own loop forms R = so3_hom_hnonzero(q), and the diagonal and strictly upper
// triangle of (R m) R^T (all that it reads), on pairs of doubles, with the operations and the
// order of operations of the scalar forms of rotate3, so with their results bit for bit.
struct rot3 {
  v2d r0, r1, r2;  // (R(i,0), R(i,1)) of row i
  v2d c2;          // (R(0,2), R(1,2))
  double r22;
};

inline rot3 rot3_of(const quaternion<double>& q) {
  const double w = q.w, x = q.v[0], y = q.v[1], z = q.v[2];
  // m_hom_con3(q) / (q.w * q.w + q.v * q.v).
  const double vv = x * x + y * y + z * z;
  const double d = w * w - vv;
  const v2d n2 = {w * w + vv, w * w + vv};
  rot3 r;
  r.r0 = v2d{d + 2 * x * x, 2 * (x * y - w * z)} / n2;
  r.r1 = v2d{2 * (x * y + w * z), d + 2 * y * y} / n2;
  r.r2 = v2d{2 * (x * z - w * y), 2 * (y * z + w * x)} / n2;
  r.c2 = v2d{2 * (x * z + w * y), 2 * (y * z - w * x)} / n2;
  r.r22 = (d + 2 * z * z) / n2[0];
  return r;
}

// The diagonal and strictly upper triangle of (r m) r^T into a.
inline void congruence_upper(const rot3& r, const mat3d& m, mat3d& a) {
  const v2d m0 = detail::load2(m.m), m1 = detail::load2(m.m + 3), m2 = detail::load2(m.m + 6);
  const double m02 = m.m[2], m12 = m.m[5], m22 = m.m[8];
  auto bc = [](double x) { return v2d{x, x}; };
  // t = r m: rows (t(i,0), t(i,1)), and the third column (t(0,2), t(1,2)), t(2,2).
  const v2d rc0 = UMATH_SHUF(r.r0, r.r1, 0, 2), rc1 = UMATH_SHUF(r.r0, r.r1, 1, 3);
  const v2d t0 = (bc(r.r0[0]) * m0 + bc(r.r0[1]) * m1) + bc(r.c2[0]) * m2;
  const v2d t1 = (bc(r.r1[0]) * m0 + bc(r.r1[1]) * m1) + bc(r.c2[1]) * m2;
  const v2d t2 = (bc(r.r2[0]) * m0 + bc(r.r2[1]) * m1) + bc(r.r22) * m2;
  const v2d tc2 = (rc0 * bc(m02) + rc1 * bc(m12)) + r.c2 * bc(m22);
  const double t22 = (r.r2[0] * m02 + r.r2[1] * m12) + r.r22 * m22;
  // a(i,j) = (t(i,0) r(j,0) + t(i,1) r(j,1)) + t(i,2) r(j,2).
  const v2d a0 = (bc(t0[0]) * rc0 + bc(t0[1]) * rc1) + bc(tc2[0]) * r.c2;
  const v2d a1 = (bc(t1[0]) * v2d{r.r1[0], r.r2[0]} + bc(t1[1]) * v2d{r.r1[1], r.r2[1]}) +
                 bc(tc2[1]) * v2d{r.c2[1], r.r22};
  a.m[0] = a0[0];
  a.m[1] = a0[1];
  a.m[2] = (t0[0] * r.r2[0] + t0[1] * r.r2[1]) + tc2[0] * r.r22;
  a.m[4] = a1[0];
  a.m[5] = a1[1];
  a.m[8] = (t2[0] * r.r2[0] + t2[1] * r.r2[1]) + t22 * r.r22;
}

// One rotation of the 4x4 solver on the public interface, in full.
void rotate4(quaternion<double>& ql, quaternion<double>& qr, mat4d& a, const mat4d& m) {
  const int p = find_pivot(a.m, pos4);
  const int i = row4[p], j = col4[p];
  if (i == j) throw bad_index_combination();
  double c, s;
  half_angle(a(i, j), a(i, i), a(j, j), c, s);
  quaternion<double> rl, rr;
  pivot_rotations(p, c, s, rl, rr);
  ql = unit(rl ^ ql);
  qr = unit(qr ^ rr);
  const mat4d rm = con4(ql, qr);
  a = (rm * m) * trans(rm);
}

// unit(a) and unit(b), the two roots in one pair.
inline void unit_both(quaternion<double>& a, quaternion<double>& b) {
  const v2d n2 = {a.w * a.w + a.v * a.v, b.w * b.w + b.v * b.v};
  const v2d n = detail::sqrt2(n2);
  if (n[0] == 0 || n[1] == 0) throw_divnull("unit(const quaternion<TYP>&)");
  const detail::v2d_pair x = detail::load4(a), y = detail::load4(b);
  const v2d na = {n[0], n[0]}, nb = {n[1], n[1]};
  detail::store4(a, detail::v2d_pair{x.lo / na, x.hi / na});
  detail::store4(b, detail::v2d_pair{y.lo / nb, y.hi / nb});
}

// The entries of m as pairs (m(k,j), m(k,j)), formed once per solve.
struct broadcast4 {
  v2d b[16];
  explicit broadcast4(const mat4d& m) {
    for (int k = 0; k < 16; ++k) b[k] = v2d{m.m[k], m.m[k]};
  }
};

// The diagonal and strictly upper triangle of (r m) r^T into a (with a(1,0) and a(3,2), which
// the pairs give for free). Worked on column pairs (x(0,k), x(1,k)) and (x(2,k), x(3,k)) of
// r and of t = r m, so that every entry keeps the order of the row-by-column products.
inline void congruence_upper(const mat4d& r, const broadcast4& mb, mat4d& a) {
  v2d c01[4], c23[4];
  for (int k = 0; k < 4; ++k) {
    c01[k] = v2d{r.m[k], r.m[4 + k]};
    c23[k] = v2d{r.m[8 + k], r.m[12 + k]};
  }
  // t(i,j) = sum over k of r(i,k) m(k,j).
  v2d t01[4], t23[4];
  for (int j = 0; j < 4; ++j) {
    const v2d* m = mb.b + j;
    t01[j] = ((c01[0] * m[0] + c01[1] * m[4]) + c01[2] * m[8]) + c01[3] * m[12];
    t23[j] = ((c23[0] * m[0] + c23[1] * m[4]) + c23[2] * m[8]) + c23[3] * m[12];
  }
  // a(i,j) = sum over k of t(i,k) r(j,k): lane products of a column pair of t with a column
  // pair of r, straight or swapped.
  auto dot = [](const v2d* t, const v2d* c, bool swap) {
    v2d s = t[0] * (swap ? UMATH_SHUF(c[0], c[0], 1, 0) : c[0]);
    for (int k = 1; k < 4; ++k) s += t[k] * (swap ? UMATH_SHUF(c[k], c[k], 1, 0) : c[k]);
    return s;
  };
  const v2d d01 = dot(t01, c01, false), o01 = dot(t01, c01, true);  // a00 a11, a01 a10
  const v2d d23 = dot(t23, c23, false), o23 = dot(t23, c23, true);  // a22 a33, a23 a32
  const v2d x02 = dot(t01, c23, false), x03 = dot(t01, c23, true);  // a02 a13, a03 a12
  double* o = a.m;
  o[0] = d01[0], o[5] = d01[1], o[1] = o01[0], o[4] = o01[1];
  o[10] = d23[0], o[15] = d23[1], o[11] = o23[0], o[14] = o23[1];
  o[2] = x02[0], o[7] = x02[1], o[3] = x03[0], o[6] = x03[1];
}

// Sorts ascending by the compare-exchange steps given (1-based pairs), moving the vectors with
// their values and swapping only when the first is strictly greater (a NaN never swaps).
// Returns the number of swaps.
template <typename V, int K>
int sort_network(double* l, V* e, const int (&steps)[K][2]) {
  int swaps = 0;
  for (const auto& st : steps) {
    const int a = st[0] - 1, b = st[1] - 1;
    if (l[a] > l[b]) {
      std::swap(l[a], l[b]);
      std::swap(e[a], e[b]);
      ++swaps;
    }
  }
  return swaps;
}

}  // namespace

void find_largest_offdiag_entry_symm(const mat3d& a, int& i, int& j) {
  const int p = find_pivot(a.m, pos3);
  i = row3[p];
  j = col3[p];
}
void find_largest_offdiag_entry_symm(const mat4d& a, int& i, int& j) {
  const int p = find_pivot(a.m, pos4);
  i = row4[p];
  j = col4[p];
}

void iterate_jacobi(quaternion<double>& q, mat3d& a, const mat3d& m) { rotate3(q, a, m); }

void iterate_jacobi(quaternion<double>& ql, quaternion<double>& qr, mat4d& a, const mat4d& m) {
  rotate4(ql, qr, a, m);
}

void eigensystem_symm(const mat3d& m, double& l1, double& l2, double& l3, vek3d& e1, vek3d& e2,
                      vek3d& e3, int) {
  const double eps = 1e-31 * frobenius_sq(m);
  mat3d a = m;
  quaternion<double> q{1, {}};
  // The rotation matrix of the final q is the one of the last rotation.
  rot3 r;
  for (int n = 0; n < 10; ++n) {
    const int p = find_pivot(a.m, pos3);
    const int i = row3[p], j = col3[p];
    double c, s;
    half_angle(a(i, j), a(i, i), a(j, j), c, s);
    q = pivot_rotation(p, c, s) ^ q;
    r = rot3_of(q);
    congruence_upper(r, m, a);
    if (eps > offdiag_sq(a)) break;
  }
  double l[3] = {a(0, 0), a(1, 1), a(2, 2)};
  vek3d e[3] = {{r.r0[0], r.r0[1], r.c2[0]}, {r.r1[0], r.r1[1], r.c2[1]},
                {r.r2[0], r.r2[1], r.r22}};
  static constexpr int steps[3][2] = {{1, 2}, {2, 3}, {1, 2}};
  if (sort_network(l, e, steps) % 2 == 1) e[2] = -e[2];
  l1 = l[0], l2 = l[1], l3 = l[2];
  e1 = e[0], e2 = e[1], e3 = e[2];
}

// Flattened: the quaternion and matrix kernels of the loop are inlined whatever their size.
[[gnu::flatten]] void eigensystem_symm(const mat4d& m, double& l1, double& l2, double& l3,
                                       double& l4, vek4d& e1, vek4d& e2, vek4d& e3, vek4d& e4,
                                       int) {
  const double eps = 1e-31 * frobenius_sq(m);
  mat4d a = m;
  quaternion<double> ql{1, {}}, qr{1, {}};
  const broadcast4 mb(m);
  for (int n = 0; n < 23; ++n) {
    const int p = find_pivot(a.m, pos4);
    const int i = row4[p], j = col4[p];
    double c, s;
    half_angle(a(i, j), a(i, i), a(j, j), c, s);
    quaternion<double> rl, rr;
    pivot_rotations(p, c, s, rl, rr);
    ql = rl ^ ql;
    qr = qr ^ rr;
    unit_both(ql, qr);
    congruence_upper(con4(ql, qr), mb, a);
    if (eps > offdiag_sq(a)) break;
  }
  // Freshly normalised copies: normalising twice may move the last bit.
  const mat4d r = con4(unit(ql), unit(qr));
  double l[4] = {a(0, 0), a(1, 1), a(2, 2), a(3, 3)};
  vek4d e[4] = {r.row(0), r.row(1), r.row(2), r.row(3)};
  static constexpr int steps[5][2] = {{1, 2}, {3, 4}, {1, 3}, {2, 4}, {2, 3}};
  if (sort_network(l, e, steps) % 2 == 1) e[3] = -e[3];
  l1 = l[0], l2 = l[1], l3 = l[2], l4 = l[3];
  e1 = e[0], e2 = e[1], e3 = e[2], e4 = e[3];
}

}  // namespace umath
