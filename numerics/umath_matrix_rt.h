// umath::matrix_rt: a matrix of run-time size, stored as a list of umath::vektor_rt rows; its
// column count is the length of its first row (0 without rows), and every row is taken to be
// that long. Element (r, c) is element c of row r. With it the Cholesky solver of symmetric
// positive definite systems A x = b: A = G G^T with G lower triangular (the Cholesky-Banachiewicz
// order, row by row; Golub and Van Loan, Matrix Computations, 4.2), then a forward substitution
// G y = b and a back substitution G^T x = y. Only the diagonal and the lower triangle of A are
// read. The factor, its transpose and the intermediate vector are allocated per call: the
// systems solved here are small (one unknown per basis function of a fitted surface).
#ifndef MRV_NUMERICS_UMATH_MATRIX_RT_H
#define MRV_NUMERICS_UMATH_MATRIX_RT_H

#include <cmath>
#include <initializer_list>
#include <vector>

#include "numerics/umath_error.h"
#include "numerics/umath_vektor_rt.h"

namespace umath {

template <typename T>
class matrix_rt {
 public:
  using value_type = T;
  using row_type = vektor_rt<T>;

  matrix_rt() = default;
  // rows x cols zeros.
  matrix_rt(int rows, int cols) : rows_(rows > 0 ? rows : 0, row_type(cols)) {}
  // Row by row: {{a00, a01}, {a10, a11}}.
  matrix_rt(std::initializer_list<std::initializer_list<T>> rows) {
    for (const auto& r : rows) rows_.emplace_back(r);
  }

  int rows() const { return static_cast<int>(rows_.size()); }
  int cols() const { return rows_.empty() ? 0 : rows_[0].size(); }
  row_type& operator[](int r) { return rows_[r]; }
  const row_type& operator[](int r) const { return rows_[r]; }
  T& operator()(int r, int c) { return rows_[r][c]; }
  const T& operator()(int r, int c) const { return rows_[r][c]; }

 private:
  std::vector<row_type> rows_;
};

// ---- Declarations -------------------------------------------------------------------------

// The transpose: cols(a) rows of rows(a) elements; no rows for a matrix without rows.
template <typename T>
matrix_rt<T> trans(const matrix_rt<T>& a);

// Lower triangular G with G G^T = A, of A's shape. sqrtneg "cholesky" at the first pivot that
// is not positive (A not positive definite); a NaN pivot passes and spreads. A without columns
// gives G of its shape with nothing computed; fewer rows than columns: incompatible "cholesky".
template <typename T>
matrix_rt<T> decompose_cholesky_gg(const matrix_rt<T>& a);
// Rows 0 to k of G in place, the rows before k first. REQUIRES: G sized as A and zero.
template <typename T>
void decompose_cholesky_gg_sub(matrix_rt<T>& g, const matrix_rt<T>& a, int k);

// x with L x = b for lower triangular L; divnull "solve_lower_triangle" at an exactly zero
// diagonal element. REQUIRES of the in-place form: x and b hold rows(L) elements (incompatible
// "solve_lower_triangle" otherwise).
template <typename T>
void solve_lower_triangle(vektor_rt<T>& x, const matrix_rt<T>& l, const vektor_rt<T>& b);
template <typename T>
vektor_rt<T> solve_lower_triangle(const matrix_rt<T>& l, const vektor_rt<T>& b);

// x with U x = b for upper triangular U; divnull "solve_upper_triangle" as above.
template <typename T>
void solve_upper_triangle(vektor_rt<T>& x, const matrix_rt<T>& u, const vektor_rt<T>& b);
template <typename T>
vektor_rt<T> solve_upper_triangle(const matrix_rt<T>& u, const vektor_rt<T>& b);

// x with A x = b for symmetric positive definite A (its lower triangle); throws as
// decompose_cholesky_gg. An A without rows or columns gives the empty vector.
template <typename T>
vektor_rt<T> solve_cholesky(const matrix_rt<T>& a, const vektor_rt<T>& b);

// ---- Implementation -----------------------------------------------------------------------

template <typename T>
matrix_rt<T> trans(const matrix_rt<T>& a) {
  const int m = a.rows(), n = a.cols();
  matrix_rt<T> r(n, m);
  for (int i = 0; i < m; ++i)
    for (int j = 0; j < n; ++j) r(j, i) = a(i, j);
  return r;
}

template <typename T>
void decompose_cholesky_gg_sub(matrix_rt<T>& g, const matrix_rt<T>& a, int k) {
  if (k >= 1) decompose_cholesky_gg_sub(g, a, k - 1);
  T* gk = g[k].data();
  const T* ak = a[k].data();
  for (int j = 0; j < k; ++j) {
    const T* gj = g[j].data();
    T s = T(0);
    for (int m = 0; m < j; ++m) s += gk[m] * gj[m];
    gk[j] = (ak[j] - s) / gj[j];
  }
  T s = T(0);
  for (int m = 0; m < k; ++m) s += gk[m] * gk[m];
  const T d = ak[k] - s;
  // A zero pivot is refused with the negative ones: the factor would divide by it in the rows
  // below. NaN fails the test d <= 0 and is passed on.
  if (d <= T(0)) throw sqrtneg("cholesky");
  gk[k] = std::sqrt(d);
}

template <typename T>
matrix_rt<T> decompose_cholesky_gg(const matrix_rt<T>& a) {
  const int n = a.cols();
  if (a.rows() < n) throw incompatible("cholesky");  // the row steps would run past the rows
  matrix_rt<T> g(a.rows(), n);
  if (n > 0) decompose_cholesky_gg_sub(g, a, n - 1);
  return g;
}

namespace detail {
template <typename T>
void check_triangle_sizes(const vektor_rt<T>& x, const matrix_rt<T>& m, const vektor_rt<T>& b,
                          const char* function) {
  if (x.size() < m.rows() || b.size() < m.rows()) throw incompatible(function);
}
}  // namespace detail

template <typename T>
void solve_lower_triangle(vektor_rt<T>& x, const matrix_rt<T>& l, const vektor_rt<T>& b) {
  detail::check_triangle_sizes(x, l, b, "solve_lower_triangle");
  T* xp = x.data();
  for (int i = 0; i < l.rows(); ++i) {
    const T* li = l[i].data();
    T s = T(0);
    for (int j = 0; j < i; ++j) s += xp[j] * li[j];
    xp[i] = b[i] - s;
    if (li[i] == T(0)) throw_divnull("solve_lower_triangle");
    xp[i] = xp[i] / li[i];
  }
}

template <typename T>
vektor_rt<T> solve_lower_triangle(const matrix_rt<T>& l, const vektor_rt<T>& b) {
  vektor_rt<T> x(l.cols());
  solve_lower_triangle(x, l, b);
  return x;
}

template <typename T>
void solve_upper_triangle(vektor_rt<T>& x, const matrix_rt<T>& u, const vektor_rt<T>& b) {
  detail::check_triangle_sizes(x, u, b, "solve_upper_triangle");
  for (int i = u.rows() - 1; i >= 0; --i) {
    T s = T(0);
    for (int j = i + 1; j < u.cols(); ++j) s += x[j] * u(i, j);
    x[i] = b[i] - s;
    if (u(i, i) == T(0)) throw_divnull("solve_upper_triangle");
    x[i] = x[i] / u(i, i);
  }
}

template <typename T>
vektor_rt<T> solve_upper_triangle(const matrix_rt<T>& u, const vektor_rt<T>& b) {
  vektor_rt<T> x(u.cols());
  solve_upper_triangle(x, u, b);
  return x;
}

namespace detail {
// solve_upper_triangle(trans(g), y) with g read transposed in place: the same sums in the
// same order, without building the transpose. No zero test: the diagonal of a Cholesky factor
// is a positive root or NaN.
template <typename T>
vektor_rt<T> solve_transposed_lower(const matrix_rt<T>& g, const vektor_rt<T>& y) {
  const int n = g.cols();
  vektor_rt<T> x(n);
  T* xp = x.data();
  for (int i = n - 1; i >= 0; --i) {
    T s = T(0);
    for (int j = i + 1; j < g.rows(); ++j) s += xp[j] * g[j].data()[i];
    xp[i] = (y[i] - s) / g[i].data()[i];
  }
  return x;
}
}  // namespace detail

template <typename T>
vektor_rt<T> solve_cholesky(const matrix_rt<T>& a, const vektor_rt<T>& b) {
  if (a.rows() == 0 || a.cols() == 0) return vektor_rt<T>();
  const matrix_rt<T> g = decompose_cholesky_gg(a);
  const vektor_rt<T> y = solve_lower_triangle(g, b);
  return detail::solve_transposed_lower(g, y);
}

}  // namespace umath

#endif
