/*
 * Defines the stream output templates that umath.h only declares and instantiates them for a fixed
 * list of types, so users of the header need no <ostream> unless they print. Matrices and
 * quaternions print through the vektor operator, one call per row or vector part. A new element
 * type or tag must be added to the list or its output will not link.
 */
#include "numerics/umath.h"

#include <ostream>

namespace umath {

// The storage that other libraries copy element by element: values only, in order.
static_assert(sizeof(vek3d) == 3 * sizeof(double));
static_assert(sizeof(mat3d) == 9 * sizeof(double));
static_assert(sizeof(quaternion<double>) == 4 * sizeof(double));
// Nine values of m and three of t, with no padding between them.
static_assert(sizeof(igl<double, 3>) == 12 * sizeof(double));

template <typename T, int N, typename Tag>
std::ostream& operator<<(std::ostream& os, const vektor<T, N, Tag>& x) {
  // The first element stands outside the loop so that blanks only separate; it exists because N is
  // at least 1.
  os << '{' << x[0];
  for (int i = 1; i < N; ++i) os << ' ' << x[i];
  return os << '}';
}

template <typename T, int R, int C, typename Tag>
std::ostream& operator<<(std::ostream& os, const matrix<T, R, C, Tag>& a) {
  os << '{';
  for (int r = 0; r < R; ++r) {
    if (r > 0) os << ' ';
    // row() returns a vektor with the default tag whatever the matrix's own tag.
    os << a.row(r);
  }
  return os << '}';
}

template <typename T>
std::ostream& operator<<(std::ostream& os, const quaternion<T>& q) {
  return os << '{' << q.w << ' ' << q.v << '}';
}

template std::ostream& operator<<(std::ostream&, const vektor<double, 1>&);
template std::ostream& operator<<(std::ostream&, const vektor<double, 2>&);
template std::ostream& operator<<(std::ostream&, const vektor<double, 3>&);
template std::ostream& operator<<(std::ostream&, const vektor<double, 4>&);
template std::ostream& operator<<(std::ostream&, const vektor<long double, 3>&);
template std::ostream& operator<<(std::ostream&, const quaternion<double>&);

// Every matrix shape of doubles, 1x1 to 4x4.
#define UMATH_MATRIX_OUTPUT(R, C) \
  template std::ostream& operator<<(std::ostream&, const matrix<double, R, C>&);
#define UMATH_MATRIX_OUTPUT_ROW(R)                    \
  UMATH_MATRIX_OUTPUT(R, 1) UMATH_MATRIX_OUTPUT(R, 2) \
  UMATH_MATRIX_OUTPUT(R, 3) UMATH_MATRIX_OUTPUT(R, 4)
UMATH_MATRIX_OUTPUT_ROW(1)
UMATH_MATRIX_OUTPUT_ROW(2)
UMATH_MATRIX_OUTPUT_ROW(3)
UMATH_MATRIX_OUTPUT_ROW(4)
#undef UMATH_MATRIX_OUTPUT_ROW
#undef UMATH_MATRIX_OUTPUT

}  // namespace umath
