#include "numerics/umath_eigen.h"

#include <gtest/gtest.h>

#include <utility>

#include "numerics/tests/numerics_test_util.h"
#include "numerics/umath_rot.h"

namespace umath_eigen_test {

using umath::mat3d;
using umath::mat4d;
using umath::vek3d;
using umath::vek4d;

struct eigen3 {
  double l[3];
  vek3d e[3];
};
eigen3 solve(const mat3d& m) {
  eigen3 r;
  umath::eigensystem_symm(m, r.l[0], r.l[1], r.l[2], r.e[0], r.e[1], r.e[2], 0);
  return r;
}
struct eigen4 {
  double l[4];
  vek4d e[4];
};
eigen4 solve(const mat4d& m) {
  eigen4 r;
  umath::eigensystem_symm(m, r.l[0], r.l[1], r.l[2], r.l[3], r.e[0], r.e[1], r.e[2], r.e[3], 0);
  return r;
}

// The solvers by their steps: the public single rotations until the stop test, then the
// rotation's rows as eigenvectors, sorted by the compare-exchange steps (1-based pairs), the
// last vector negated after an odd number of swaps.
template <int N, typename R, typename V>
void sort_and_orient(R& r, const int (&steps)[N == 3 ? 3 : 5][2], V* e) {
  int swaps = 0;
  for (const auto& st : steps) {
    if (r.l[st[0] - 1] > r.l[st[1] - 1]) {
      std::swap(r.l[st[0] - 1], r.l[st[1] - 1]);
      std::swap(e[st[0] - 1], e[st[1] - 1]);
      ++swaps;
    }
  }
  if (swaps % 2 == 1) e[N - 1] = -e[N - 1];
}
template <int N>
double stop_bound(const umath::matrix<double, N, N>& m) {
  double s = 0;
  for (double x : m.m) s += x * x;
  return 1e-31 * s;
}
template <int N>
double off_diagonal(const umath::matrix<double, N, N>& a) {
  double s = 0;
  for (int i = 0; i < N; ++i)
    for (int j = i + 1; j < N; ++j) s += a(i, j) * a(i, j);
  return s;
}
eigen3 solve_by_steps(const mat3d& m) {
  mat3d a = m;
  umath::quaternion<double> q{1, {}};
  for (int n = 0; n < 10; ++n) {
    umath::iterate_jacobi(q, a, m);
    if (stop_bound(m) > off_diagonal(a)) break;
  }
  const mat3d r = umath::so3_hom_hnonzero(q);
  eigen3 out{{a(0, 0), a(1, 1), a(2, 2)}, {r.row(0), r.row(1), r.row(2)}};
  static constexpr int steps[3][2] = {{1, 2}, {2, 3}, {1, 2}};
  sort_and_orient<3>(out, steps, out.e);
  return out;
}
eigen4 solve_by_steps(const mat4d& m) {
  mat4d a = m;
  umath::quaternion<double> ql{1, {}}, qr{1, {}};
  for (int n = 0; n < 23; ++n) {
    umath::iterate_jacobi(ql, qr, a, m);
    if (stop_bound(m) > off_diagonal(a)) break;
  }
  const mat4d r = umath::con4(umath::unit(ql), umath::unit(qr));
  eigen4 out{{a(0, 0), a(1, 1), a(2, 2), a(3, 3)}, {r.row(0), r.row(1), r.row(2), r.row(3)}};
  static constexpr int steps[5][2] = {{1, 2}, {3, 4}, {1, 3}, {2, 4}, {2, 3}};
  sort_and_orient<4>(out, steps, out.e);
  return out;
}

// The solvers run their own loop on pairs of doubles and read only the upper triangle of the
// working matrix; their results are those of the steps bit for bit, on symmetric and
// unsymmetric inputs (the lower triangle enters through R M R^T), zeros of both signs, tiny
// and huge scales and non-finite entries.
TEST(EigensystemSymm, SolversRoundAsTheirSteps) {
  const double special[] = {0.0, -0.0, 1.0, -1.0, 2.0, 1e-310, INFINITY, NAN};
  numtest::source src(22);
  for (int n = 0; n < 1200; ++n) {
    mat3d m3;
    mat4d m4;
    switch (n % 4) {
      case 0: m3 = src.symm<3>(), m4 = src.symm<4>(); break;
      case 1: m3 = src.mat<3, 3>(), m4 = src.mat<4, 4>(); break;
      case 2: m3 = src.symm<3>() * 1e-200, m4 = src.symm<4>() * 1e200; break;
      default:
        for (double& x : m3.m) x = src.pick(special);
        for (double& x : m4.m) x = src.pick(special);
    }
    const eigen3 a = solve(m3), b = solve_by_steps(m3);
    const eigen4 c = solve(m4), d = solve_by_steps(m4);
    for (int k = 0; k < 3; ++k) {
      EXPECT_TRUE(numtest::same_bits(umath::vek1d{a.l[k]}, umath::vek1d{b.l[k]})) << m3;
      EXPECT_TRUE(numtest::same_bits(a.e[k], b.e[k])) << m3;
    }
    for (int k = 0; k < 4; ++k) {
      EXPECT_TRUE(numtest::same_bits(umath::vek1d{c.l[k]}, umath::vek1d{d.l[k]})) << m4;
      EXPECT_TRUE(numtest::same_bits(c.e[k], d.e[k])) << m4;
    }
  }
}

TEST(EigensystemSymm, DiagonalInputs) {
  // One rotation of angle 0, three swaps: the last vector is negated.
  const eigen3 a = solve(mat3d{3, 0, 0, 0, 2, 0, 0, 0, 1});
  EXPECT_EQ(a.l[0], 1);
  EXPECT_EQ(a.l[1], 2);
  EXPECT_EQ(a.l[2], 3);
  EXPECT_EQ(a.e[0], (vek3d{0, 0, 1}));
  EXPECT_EQ(a.e[1], (vek3d{0, 1, 0}));
  EXPECT_EQ(a.e[2], (vek3d{-1, 0, 0}));
  // atan2(+0, -1) = pi: a quarter turn exchanging the first two entries, then one swap.
  const eigen3 b = solve(mat3d{1, 0, 0, 0, 2, 0, 0, 0, 3});
  EXPECT_NEAR(b.l[0], 1, 1e-15);
  EXPECT_NEAR(b.l[1], 2, 1e-15);
  EXPECT_NEAR(b.l[2], 3, 1e-15);
  EXPECT_TRUE(numtest::near(b.e[0], vek3d{-1, 0, 0}, 1e-15));
  EXPECT_TRUE(numtest::near(b.e[1], vek3d{0, 1, 0}, 1e-15));
  EXPECT_TRUE(numtest::near(b.e[2], vek3d{0, 0, -1}, 1e-15));
}

TEST(EigensystemSymm, ZeroMatrices) {
  const eigen3 a = solve(mat3d{});
  const eigen4 b = solve(mat4d{});
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(a.l[k], 0);
    EXPECT_EQ(a.e[k], mat3d::identity().row(k));
  }
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(b.l[k], 0);
    EXPECT_EQ(b.e[k], mat4d::identity().row(k));
  }
}

TEST(EigensystemSymm, PivotIsTheFirstOfEqualMagnitudes) {
  const struct {
    mat3d m;
    int i, j;
  } cases3[] = {{{0, 1, -1, 1, 0, 1, -1, 1, 0}, 0, 1},
                {{0, 1, -2, 1, 0, 2, -2, 2, 0}, 0, 2},
                {{0, 1, 1, 1, 0, 3, 1, 3, 0}, 1, 2}};
  for (const auto& c : cases3) {
    int i = -1, j = -1;
    umath::find_largest_offdiag_entry_symm(c.m, i, j);
    EXPECT_EQ(i, c.i);
    EXPECT_EQ(j, c.j);
  }
  mat4d m4;
  for (double& x : m4.m) x = -2;
  int i = -1, j = -1;
  umath::find_largest_offdiag_entry_symm(m4, i, j);
  EXPECT_EQ(i, 0);
  EXPECT_EQ(j, 1);
  m4(2, 3) = 5;
  umath::find_largest_offdiag_entry_symm(m4, i, j);
  EXPECT_EQ(i, 2);
  EXPECT_EQ(j, 3);
}

TEST(EigensystemSymm, RandomSymmetricMatrices) {
  numtest::source src(21);
  for (int n = 0; n < 50; ++n) {
    const mat3d m = src.symm<3>();
    const eigen3 r = solve(m);
    EXPECT_LE(r.l[0], r.l[1]);
    EXPECT_LE(r.l[1], r.l[2]);
    for (int k = 0; k < 3; ++k) {
      EXPECT_NEAR(umath::skalquad(r.e[k]), 1, 1e-14);
      EXPECT_TRUE(numtest::near(m * r.e[k], r.e[k] * r.l[k], 1e-9));
    }
    EXPECT_TRUE(numtest::near(r.e[0] ^ r.e[1], r.e[2], 1e-14));  // right-handed

    const mat4d m4 = src.symm<4>();
    const eigen4 r4 = solve(m4);
    mat4d rows;
    for (int k = 0; k < 4; ++k) {
      if (k < 3) {
        EXPECT_LE(r4.l[k], r4.l[k + 1]);
      }
      EXPECT_TRUE(numtest::near(m4 * r4.e[k], r4.e[k] * r4.l[k], 1e-8));
      for (int c = 0; c < 4; ++c) rows(k, c) = r4.e[k][c];
    }
    EXPECT_TRUE(numtest::near(rows * umath::trans(rows), mat4d::identity(), 1e-13));
    EXPECT_NEAR((rows * umath::adjunkt(rows))(0, 0), 1, 1e-13);  // determinant +1
  }
}

TEST(EigensystemSymm, RotationFitMatrix) {
  // Symmetric with trace zero, largest eigenvalue 3 with the eigenvector q.
  const umath::vek4d q = umath::unit(umath::vek4d{0.2, -0.5, 0.7, 0.1});
  const mat4d m = umath::tensq(q) * 4.0 - mat4d::identity();
  const eigen4 r = solve(m);
  EXPECT_NEAR(r.l[3], 3, 1e-12);
  EXPECT_NEAR(std::fabs(r.e[3] * q), 1, 1e-12);
}

}  // namespace
