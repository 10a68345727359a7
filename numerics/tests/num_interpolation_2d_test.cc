/*
 * Checks interpolation of scattered samples and a table of 2D Chebyshev products. The
 * interpolation weights samples by inverse squared distance, and compile is called between
 * inserting and evaluating several samples. The basis maps each coordinate through an arctangent
 * to u before applying the polynomials.
 */
#include "numerics/num_interpolation_2d.h"

#include <gtest/gtest.h>

#include <cmath>

namespace num_interpolation_2d_test {

constexpr double kTight = 1e-15;

TEST(ScatteredData, Evaluate) {
  num::interpolation_2d_scattered_data<> s;
  EXPECT_TRUE(std::isnan(s.evaluate(0.5, 0.5)));
  EXPECT_EQ(s.insert(0, 0, 1), 0);
  EXPECT_EQ(s.evaluate(0.3, 7), 1);  // one sample: its value everywhere
  EXPECT_EQ(s.insert(1, 0, 3), 1);
  s.compile();
  // At (2, 0) the squared distances are 4 and 1, so the result is (1/4 + 3) / (5/4) = 2.6. On a
  // sample the weight is 1e12 instead of infinite, which leaves a tiny share to the other sample.
  const struct {
    const char* name;
    double x, y, want;
  } cases[] = {
      {"halfway", 0.5, 0, 2},
      {"at a sample", 0, 0, (1e12 * 1 + 1 * 3) / (1e12 + 1)},
      {"off the line", 0.5, 0.5, 2},
      {"beyond", 2, 0, (1 * 1.0 / 4 + 3 * 1.0) / (1.0 / 4 + 1)},
  };
  for (const auto& c : cases) EXPECT_NEAR(s.evaluate(c.x, c.y), c.want, kTight) << c.name;
  EXPECT_TRUE(std::isnan(s.evaluate(NAN, 0)));

  s.clear();
  EXPECT_TRUE(std::isnan(s.evaluate(0, 0)));
  // Numbering starts again at 0 after clear.
  EXPECT_EQ(s.insert(5, 5, 5), 0);
  EXPECT_EQ(s.insert(6, 6, 6), 1);
  EXPECT_EQ(s.insert(7, 7, 7), 2);
}

TEST(ChebyshevAtan, BasisValues) {
  // u = 2 atan(2x - 1) / pi, so x = 0, 0.5 and 1 give u = -0.5, 0 and 0.5. Thus f20 at 0.5 is
  // T_2(0) = -1. The NaN row shows that f00 ignores its coordinates.
  const num::function_set_chebyshev_atan_unit_2d f;
  const struct {
    const char* name;
    int i, j;
    double x, y, want;
  } cases[] = {
      {"f00", 0, 0, NAN, NAN, 1},       {"f10 at 1", 1, 0, 1, 0, 0.5},
      {"f20 at 0.5", 2, 0, 0.5, 0, -1}, {"f33 at 1,1", 3, 3, 1, 1, 1},
      {"f01 at 0", 0, 1, 0.2, 0, -0.5}, {"f12", 1, 2, 1, 0.5, 0.5 * -1},
  };
  for (const auto& c : cases) {
    const double x[2] = {c.x, c.y};
    // The x index runs fastest in the table, with four entries per y index.
    EXPECT_NEAR(f.table[c.i + 4 * c.j](x), c.want, kTight) << c.name;
  }
  // Inside the unit square the basis follows the closed forms of T_i(u).
  const double x[2] = {0.3, 0.8};
  const double ux = 2 * std::atan(2 * 0.3 - 1) / M_PI, uy = 2 * std::atan(2 * 0.8 - 1) / M_PI;
  // T_i(u) = cos(i acos(u)) holds for |u| <= 1, which the arctangent guarantees.
  EXPECT_NEAR(f.table[2 + 4 * 3](x), std::cos(2 * std::acos(ux)) * std::cos(3 * std::acos(uy)),
              kTight);
  const auto f10 = &num::function_set_chebyshev_atan_unit_2d::function<1, 0>;
  EXPECT_EQ(f.table[1 + 4 * 0], f10);
}

TEST(ChebyshevAtan, ValidIndices) {
  const num::function_set_chebyshev_atan_unit_2d f;
  // Both indices must lie in 0..3; the pair and funcset_index overloads must agree.
  const struct {
    int i, j;
    bool want;
  } cases[] = {{0, 0, true}, {3, 3, true}, {4, 0, false}, {0, -1, false}, {0, 4, false}};
  for (const auto& c : cases) {
    EXPECT_EQ(f.valid(c.i, c.j), c.want) << c.i << "," << c.j;
    EXPECT_EQ(f.valid(num::funcset_index<2>{{c.i, c.j}}), c.want) << c.i << "," << c.j;
  }
  EXPECT_EQ(f.def_min_nominal(1), 0.0);
  EXPECT_EQ(f.def_max_nominal(0), 1.0);
}

}  // namespace
