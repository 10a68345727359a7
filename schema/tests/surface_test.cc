// The lens-parameter surface: the basis size from the sample count, the constant fit of four
// samples, interpolation through the samples, the lazy recompile after a change, the
// documented failure of samples that cannot separate the basis, and the diagnostic writers.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "numerics/umath_error.h"
#include "schema/surface.h"

namespace surface_test {

using mrv4xml::surface;

constexpr double kTight = 1e-12;
constexpr double kLoose = 1e-9;  // a sample's own value against the others' 1/d^2 weights

struct point {
  double x, y, f;
};

// f over a 5 x 5 grid: smooth enough for the full basis, not in its span.
std::vector<point> grid_5x5() {
  std::vector<point> p;
  for (int j = 0; j < 5; ++j)
    for (int i = 0; i < 5; ++i) {
      const double x = 2.0 + i * 0.5, y = 100.0 + j * 25.0;
      p.push_back({x, y, std::sin(x) + 0.01 * y + 0.001 * x * y});
    }
  return p;
}

surface filled(const std::vector<point>& points) {
  surface s;
  for (const point& p : points) s.insert(p.x, p.y, p.f);
  return s;
}

TEST(SurfaceEvaluate, EmptyAndClearedGiveTheDefault) {
  surface s;
  EXPECT_EQ(s.evaluate(1, 2), 0.0);
  s.f_default = 2.5;
  EXPECT_EQ(s.evaluate(-3, 1e6), 2.5);
  s.insert(1, 2, 3);
  s.insert(4, 5, 6);
  EXPECT_NEAR(s.evaluate(1, 2), 3, kLoose);
  s.clear();
  EXPECT_EQ(s.evaluate(1, 2), 2.5);
  EXPECT_TRUE(s.residuals.samples.empty());
}

TEST(SurfaceEvaluate, BasisSizeFromTheSampleCount) {
  const std::vector<point> grid = grid_5x5();
  struct row {
    const char* name;
    std::size_t n;
    int k;
  };
  const row rows[] = {{"1", 1, 0}, {"3", 3, 0}, {"4", 4, 1},   {"8", 8, 1},  {"9", 9, 2},
                      {"15", 15, 2}, {"16", 16, 3}, {"24", 24, 3}, {"25", 25, 4}};
  for (const row& r : rows) {
    surface s = filled(std::vector<point>(grid.begin(), grid.begin() + r.n));
    s.compile();
    EXPECT_EQ(s.approximation.n_u, r.k) << r.name;
    EXPECT_EQ(s.approximation.n_v, r.k) << r.name;
    // Through every sample, whatever the fit.
    for (std::size_t i = 0; i < r.n; ++i)
      EXPECT_NEAR(s.evaluate(grid[i].x, grid[i].y), grid[i].f, kLoose) << r.name << " " << i;
  }
}

// The fit over the basis table, function by function: the reference of the factored sum.
double fit_by_table(const mrv4xml::tchatan_approximation& a, double u, double v) {
  const double p[2] = {u, v};
  double sum = 0.0;
  for (int j = 0; j < a.n_v; ++j)
    for (int i = 0; i < a.n_u; ++i) sum += a.coefficients(j, i) * a.basis.table[i + 4 * j](p);
  return sum;
}

// The evaluation walks its own copy of the residuals and factors the basis; the interpolation
// and the basis table are the reference.
TEST(SurfaceEvaluate, AgreesWithTheResidualInterpolationPlusTheFit) {
  std::vector<point> points = grid_5x5();
  points.push_back({2.2, 130, 4});
  points.push_back({2.2, 130, -1});  // a repeated position
  surface s = filled(points);
  s.compile();
  for (double x : {1.0, 2.0, 2.2, 2.7, 3.95, 5.5})
    for (double y : {0.0, 100.0, 130.0, 171.0, 200.0, 900.0}) {
      const double u = (x - s.x_min) / (s.x_max - s.x_min);
      const double v = (y - s.y_min) / (s.y_max - s.y_min);
      EXPECT_EQ(s.approximation.evaluate(u, v), fit_by_table(s.approximation, u, v))
          << x << " " << y;
      const double reference = s.residuals.evaluate(u, v) + fit_by_table(s.approximation, u, v);
      EXPECT_EQ(s.evaluate(x, y), reference) << x << " " << y;
    }
}

TEST(SurfaceEvaluate, OneSampleIsConstantOverAUnitBox) {
  surface s;
  s.insert(2, 3, 5);
  for (const point& p : std::vector<point>{{2, 3, 0}, {0, 0, 0}, {2.5, 3.5, 0}, {-7, 40, 0}})
    EXPECT_NEAR(s.evaluate(p.x, p.y), 5, kTight) << p.x << " " << p.y;
  EXPECT_EQ(s.x_min, 2);
  EXPECT_EQ(s.x_max, 3);
  EXPECT_EQ(s.y_min, 3);
  EXPECT_EQ(s.y_max, 4);
  EXPECT_EQ(s.approximation.n_u, 0);
}

TEST(SurfaceEvaluate, FourCornersFitTheirMean) {
  surface s = filled({{0, 0, 1}, {1, 0, 2}, {0, 1, 3}, {1, 1, 4}});
  EXPECT_EQ(s.evaluate(0.5, 0.5), 2.5);
  EXPECT_EQ(s.approximation.n_u, 1);
  ASSERT_EQ(s.approximation.coefficients.rows(), 1);
  EXPECT_DOUBLE_EQ(s.approximation.coefficients(0, 0), 2.5);
  EXPECT_NEAR(s.evaluate(1, 0), 2, kLoose);
}

TEST(SurfaceEvaluate, SamplesAtOnePositionGiveTheMeanOfTheirResiduals) {
  surface s = filled({{0, 0, 1}, {0, 0, 3}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {2, 2, 0}});
  s.compile();
  ASSERT_EQ(s.samples.size(), 6u);
  ASSERT_EQ(s.residuals.samples.size(), 6u);
  const double fit = s.approximation.evaluate(0, 0);
  EXPECT_NEAR(s.evaluate(0, 0), fit + ((1 - fit) + (3 - fit)) / 2, kLoose);
}

TEST(SurfaceEvaluate, InsertAfterEvaluationRecompilesEverything) {
  std::vector<point> grid = grid_5x5();
  surface late = filled(std::vector<point>(grid.begin(), grid.begin() + 10));
  (void)late.evaluate(3, 120);
  for (std::size_t i = 10; i < grid.size(); ++i) late.insert(grid[i].x, grid[i].y, grid[i].f);
  EXPECT_FALSE(late.compiled);
  surface early = filled(grid);
  for (const point& p : std::vector<point>{{2.1, 101, 0}, {3.3, 150, 0}, {9, 400, 0}})
    EXPECT_EQ(late.evaluate(p.x, p.y), early.evaluate(p.x, p.y)) << p.x << " " << p.y;
  EXPECT_EQ(late.x_max, early.x_max);
  EXPECT_EQ(late.approximation.n_u, 4);
}

// Kept as documented: nine samples on one y cannot separate the y-dependent functions; every
// evaluation throws, the surface stays stale with box and k of the failed compile, and the
// old coefficients and residuals stay.
TEST(SurfaceEvaluate, SamplesOnOneLineThrowSqrtnegOnEveryEvaluation) {
  surface s = filled({{0, 0, 1}, {1, 0, 2}, {0, 1, 3}, {1, 1, 4}});
  (void)s.evaluate(0.5, 0.5);
  s.clear();
  for (int i = 0; i < 9; ++i) s.insert(10 + i, 7, i * i);
  for (int attempt = 0; attempt < 2; ++attempt) {
    EXPECT_THROW((void)s.evaluate(12, 7), umath::sqrtneg) << attempt;
    EXPECT_FALSE(s.compiled) << attempt;
  }
  EXPECT_EQ(s.x_min, 10);
  EXPECT_EQ(s.x_max, 18);
  EXPECT_EQ(s.y_max, 8);
  EXPECT_EQ(s.approximation.n_u, 2);
  ASSERT_EQ(s.approximation.coefficients.rows(), 1);
  EXPECT_DOUBLE_EQ(s.approximation.coefficients(0, 0), 2.5);
  EXPECT_TRUE(s.residuals.samples.empty());
}

TEST(SurfaceWriters, ResidualsOnTheGridAndPerSample) {
  surface s = filled({{0, 10, 1}, {2, 10, 2}, {0, 20, 3}, {2, 20, 5}});
  std::ostringstream grid;
  s.write_residual_grid(grid, 2, 3);
  // Rows outer: y 10, 15, 20; residuals at the corners, their mean (0) nowhere in particular.
  std::istringstream lines(grid.str());
  std::vector<std::vector<double>> rows;
  for (double x, y, r; lines >> x >> y >> r;) rows.push_back({x, y, r});
  ASSERT_EQ(rows.size(), 6u) << grid.str();
  const double mean = 11.0 / 4;
  EXPECT_EQ(rows[0][0], 0);
  EXPECT_EQ(rows[1][0], 2);
  EXPECT_EQ(rows[2][1], 15);
  EXPECT_NEAR(rows[0][2], 1 - mean, kLoose);
  EXPECT_NEAR(rows[5][2], 5 - mean, kLoose);

  std::ostringstream per_sample;
  s.write_residual_samples(per_sample);
  EXPECT_EQ(per_sample.str(), "0 0 -1.75\n1 0 -0.75\n0 1 0.25\n1 1 2.25\n");
}

}  // namespace
