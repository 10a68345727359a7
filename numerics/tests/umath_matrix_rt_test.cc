/*
 * Checks transposition and the Cholesky solver for matrices sized at run time. Solving goes in
 * steps: factor A into G G^T with G lower triangular, solve G y = b, then G^T x = y. The tests
 * check whole solutions, then the factor and the intermediate vector, and finally the inputs that
 * are refused or pass through.
 */
#include "numerics/umath_matrix_rt.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "numerics/tests/numerics_test_util.h"

namespace umath_matrix_rt_test {

using mrt = umath::matrix_rt<double>;
using vrt = umath::vektor_rt<double>;

constexpr double kTight = 1e-15;
constexpr double kLoose = 1e-12;

TEST(MatrixRt, Transpose) {
  const mrt a{{1, 2, 3}, {4, 5, 6}};
  const mrt t = umath::trans(a);
  ASSERT_EQ(t.rows(), 3);
  ASSERT_EQ(t.cols(), 2);
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 3; ++c) EXPECT_EQ(t(c, r), a(r, c));
  EXPECT_EQ(umath::trans(mrt()).rows(), 0);
}

TEST(Cholesky, Solves) {
  const struct {
    const char* name;
    mrt a;
    vrt b;
    vrt x;
  } cases[] = {
      {"2x2", {{4, 2}, {2, 3}}, {2, 1}, {0.5, 0}},
      {"1x1", {{9}}, {3}, {1.0 / 3}},
      // Only the lower triangle is read: the 99 is never seen.
      {"upper ignored", {{4, 99}, {2, 3}}, {2, 1}, {0.5, 0}},
      {"3x3", {{4, 12, -16}, {12, 37, -43}, {-16, -43, 98}}, {-16, -43, 98}, {0, 0, 1}},
  };
  for (const auto& c : cases) {
    const vrt x = umath::solve_cholesky(c.a, c.b);
    // Stops here on a wrong size, since the loop below indexes both vectors with one bound.
    ASSERT_EQ(x.size(), c.x.size()) << c.name;
    for (int i = 0; i < x.size(); ++i) EXPECT_NEAR(x[i], c.x[i], kLoose) << c.name << " " << i;
  }
}

// By hand: sqrt(4) = 2, then 2 / 2 = 1, then sqrt(3 - 1 * 1) = sqrt(2).
TEST(Cholesky, FactorAndIntermediate) {
  const mrt a{{4, 2}, {2, 3}};
  const mrt g = umath::decompose_cholesky_gg(a);
  EXPECT_EQ(g(0, 0), 2);
  EXPECT_EQ(g(0, 1), 0);
  EXPECT_EQ(g(1, 0), 1);
  EXPECT_NEAR(g(1, 1), std::sqrt(2.0), kTight);
  // Forward substitution: 2 / 2 = 1, then (1 - 1 * 1) / sqrt(2) = 0.
  const vrt y = umath::solve_lower_triangle(g, vrt{2, 1});
  EXPECT_EQ(y, (vrt{1, 0}));

  // G G^T = A on a larger positive definite matrix.
  numtest::source src(7);
  const int n = 16;
  mrt m(n, n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) m(i, j) = src.uniform();
  mrt spd(n, n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      // M M^T alone has no negative eigenvalue; adding n on the diagonal keeps them all well above
      // zero, so no pivot fails.
      double s = i == j ? n : 0;
      for (int k = 0; k < n; ++k) s += m(i, k) * m(j, k);
      spd(i, j) = s;
    }
  const mrt f = umath::decompose_cholesky_gg(spd);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      double s = 0;
      for (int k = 0; k < n; ++k) s += f(i, k) * f(j, k);
      EXPECT_NEAR(s, spd(i, j), kLoose) << i << "," << j;
      if (j > i) {
        EXPECT_EQ(f(i, j), 0) << i << "," << j;
      }
    }
}

// The indefinite matrix fails at its second pivot, 1 - 2 * 2 = -3. A pivot of exactly zero is
// refused with the same text, since the solver would divide by it.
TEST(Cholesky, Refusals) {
  const struct {
    const char* name;
    mrt a;
    std::string what;
  } cases[] = {
      {"indefinite", {{1, 2}, {2, 1}}, "umath::cholesky: error: Sqrt of negative argument."},
      {"zero pivot", {{0}}, "umath::cholesky: error: Sqrt of negative argument."},
      {"more columns than rows", {{1, 0}}, "umath::cholesky: error: Incompatible objects."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(numtest::what_of([&] { umath::solve_cholesky(c.a, vrt{1, 1}); }), c.what) << c.name;
  }
  EXPECT_THROW(umath::decompose_cholesky_gg(mrt{{1, 2}, {2, 1}}), umath::sqrtneg);
  EXPECT_EQ(numtest::what_of([] {
              umath::solve_lower_triangle(mrt{{1, 0}, {2, 0}}, vrt{1, 1});
            }),
            "umath::solve_lower_triangle: error: Division by zero.");
  EXPECT_EQ(numtest::what_of([] {
              // Back substitution starts at the last row, where the diagonal is 1, and meets the
              // zero in row 0.
              umath::solve_upper_triangle(mrt{{0, 1}, {0, 1}}, vrt{1, 1});
            }),
            "umath::solve_upper_triangle: error: Division by zero.");
  EXPECT_EQ(numtest::what_of([] {
              umath::solve_lower_triangle(mrt{{1, 0}, {2, 1}}, vrt{1});
            }),
            "umath::solve_lower_triangle: error: Incompatible objects.");
}

TEST(Cholesky, EmptyAndNaN) {
  EXPECT_EQ(umath::solve_cholesky(mrt(), vrt()).size(), 0);
  // The solution has one entry per column, so no columns give an empty result even with two
  // right-hand values.
  EXPECT_EQ(umath::solve_cholesky(mrt(2, 0), vrt{1, 2}).size(), 0);
  // A NaN pivot is not refused as zero or negative; it runs through to the solution.
  const vrt x = umath::solve_cholesky(mrt{{NAN}}, vrt{1});
  EXPECT_TRUE(std::isnan(x[0]));
}

}  // namespace
