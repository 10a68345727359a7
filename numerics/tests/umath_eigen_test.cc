#include "numerics/umath_eigen.h"

#include <gtest/gtest.h>

#include "numerics/tests/numerics_test_util.h"
#include "numerics/umath_rot.h"

namespace {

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
