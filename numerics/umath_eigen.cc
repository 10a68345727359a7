#include "numerics/umath_eigen.h"

#include <cmath>
#include <utility>

#include "numerics/umath_rot.h"

namespace umath {

namespace {

template <int N>
void find_pivot(const matrix<double, N, N>& a, int& pi, int& pj) {
  pi = 0;
  pj = 1;
  double best = std::fabs(a(0, 1));
  for (int i = 0; i < N - 1; ++i)
    for (int j = i + 1; j < N; ++j) {
      const double v = std::fabs(a(i, j));
      if (v > best) {
        best = v;
        pi = i;
        pj = j;
      }
    }
}

// Half of the classical Jacobi angle: quaternions rotate by twice their half angle.
void half_angle(double aij, double aii, double ajj, double& c, double& s) {
  const double h = std::atan2(2 * aij, aii - ajj) * 0.25;
  c = std::cos(h);
  s = std::sin(h);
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

void find_largest_offdiag_entry_symm(const mat3d& a, int& i, int& j) { find_pivot(a, i, j); }
void find_largest_offdiag_entry_symm(const mat4d& a, int& i, int& j) { find_pivot(a, i, j); }

void iterate_jacobi(quaternion<double>& q, mat3d& a, const mat3d& m) {
  int i, j;
  find_pivot(a, i, j);
  double c, s;
  half_angle(a(i, j), a(i, i), a(j, j), c, s);
  quaternion<double> r;
  if (i == 0 && j == 1)
    r = {c, {0, 0, -s}};
  else if (i == 0)
    r = {c, {0, s, 0}};
  else
    r = {c, {-s, 0, 0}};
  q = r ^ q;
  // q drifts from unit length; so3_hom_hnonzero divides by |q|^2, so R stays a rotation.
  const mat3d rm = so3_hom_hnonzero(q);
  a = rm * m * trans(rm);
}

void iterate_jacobi(quaternion<double>& ql, quaternion<double>& qr, mat4d& a, const mat4d& m) {
  int i, j;
  find_pivot(a, i, j);
  if (i == j) throw bad_index_combination();
  double c, s;
  half_angle(a(i, j), a(i, i), a(j, j), c, s);
  // Left and right factors per pivot (0,1) (0,2) (0,3) (1,2) (1,3) (2,3): the sign and axis of
  // the vector part, left then right.
  static constexpr int table[6][4] = {{-1, 1, -1, 1}, {-1, 2, -1, 2}, {-1, 3, -1, 3},
                                      {-1, 3, 1, 3},  {1, 2, -1, 2},  {-1, 1, 1, 1}};
  const int row = i == 0 ? j - 1 : i == 1 ? j + 1 : 5;
  quaternion<double> rl{c, {}}, rr{c, {}};
  rl.v[table[row][1] - 1] = table[row][0] * s;
  rr.v[table[row][3] - 1] = table[row][2] * s;
  ql = unit(rl ^ ql);
  qr = unit(qr ^ rr);
  const mat4d rm = con4(ql, qr);
  a = (rm * m) * trans(rm);
}

void eigensystem_symm(const mat3d& m, double& l1, double& l2, double& l3, vek3d& e1, vek3d& e2,
                      vek3d& e3, int) {
  const double eps = 1e-31 * frobenius_sq(m);
  mat3d a = m;
  quaternion<double> q{1, {}};
  for (int n = 0; n < 10; ++n) {
    iterate_jacobi(q, a, m);
    if (eps > offdiag_sq(a)) break;
  }
  const mat3d r = so3_hom_hnonzero(q);
  double l[3] = {a(0, 0), a(1, 1), a(2, 2)};
  vek3d e[3] = {r.row(0), r.row(1), r.row(2)};
  static constexpr int steps[3][2] = {{1, 2}, {2, 3}, {1, 2}};
  if (sort_network(l, e, steps) % 2 == 1) e[2] = -e[2];
  l1 = l[0], l2 = l[1], l3 = l[2];
  e1 = e[0], e2 = e[1], e3 = e[2];
}

void eigensystem_symm(const mat4d& m, double& l1, double& l2, double& l3, double& l4,
                      vek4d& e1, vek4d& e2, vek4d& e3, vek4d& e4, int) {
  const double eps = 1e-31 * frobenius_sq(m);
  mat4d a = m;
  quaternion<double> ql{1, {}}, qr{1, {}};
  for (int n = 0; n < 23; ++n) {
    iterate_jacobi(ql, qr, a, m);
    if (eps > offdiag_sq(a)) break;
  }
  const mat4d r = con4(unit(ql), unit(qr));
  double l[4] = {a(0, 0), a(1, 1), a(2, 2), a(3, 3)};
  vek4d e[4] = {r.row(0), r.row(1), r.row(2), r.row(3)};
  static constexpr int steps[5][2] = {{1, 2}, {3, 4}, {1, 3}, {2, 4}, {2, 3}};
  if (sort_network(l, e, steps) % 2 == 1) e[3] = -e[3];
  l1 = l[0], l2 = l[1], l3 = l[2], l4 = l[3];
  e1 = e[0], e2 = e[1], e3 = e[2], e4 = e[3];
}

}  // namespace umath
