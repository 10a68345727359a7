/*
 * Checks the analysis of sampled functions and a weight function for outliers. A grid is sized,
 * filled through set and evaluated by done, which produces the index lists and extrema that the
 * tests read. The weight function scales a residual by mean_weighted before comparing it with its
 * limits.
 */
#include "numerics/num_grid.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <vector>

namespace num_grid_test {

using grid = num::grid_analysis_1d<double, double>;

grid analysed(const std::vector<double>& values) {
  grid g;
  g.resize(static_cast<int>(values.size()));
  // The index also serves as the position, so positions and indices agree in the expectations.
  for (int i = 0; i < static_cast<int>(values.size()); ++i) g.set(i, i, values[i]);
  g.done();
  return g;
}

TEST(GridAnalysis, Classification) {
  using V = std::vector<int>;
  // Ties differ by field: for 3, 1, 2, 1, 3 i_min is the first lowest sample, 1, but
  // i_lowest_minimum the last, 3. End samples are not local extrema, so i_max is 0 while the
  // highest maximum is 2. With no usable sample the indices are -1.
  const struct {
    std::vector<double> values;
    int i_min, i_max, i_lowest_minimum, i_highest_maximum;
    // In the third row a crossing is listed at its negative sample: 2 to -3 falls and -3 to 0
    // rises, both at index 2, which therefore appears twice in crossings.
    V strict_minima, strict_maxima, minima, maxima, crossings, rising, falling, zeros;
  } cases[] = {
      {{3, 1, 2, 1, 3}, 1, 0, 3, 2, {1, 3}, {2}, {1, 3}, {2}, {}, {}, {}, {}},
      {{1, 1, 1}, 0, 0, 1, 1, {}, {}, {1}, {1}, {}, {}, {}, {}},
      {{-1, 2, -3, 0}, 2, 1, 2, 1, {2}, {1}, {2}, {1}, {0, 2, 2}, {0, 2}, {2}, {3}},
      {{}, -1, -1, -1, -1, {}, {}, {}, {}, {}, {}, {}, {}},
      {{NAN, NAN}, -1, -1, -1, -1, {}, {}, {}, {}, {}, {}, {}, {}},
  };
  for (const auto& c : cases) {
    const grid g = analysed(c.values);
    SCOPED_TRACE(testing::Message() << c.values.size() << " samples");
    EXPECT_EQ(g.i_min, c.i_min);
    EXPECT_EQ(g.i_max, c.i_max);
    EXPECT_EQ(g.i_lowest_minimum, c.i_lowest_minimum);
    EXPECT_EQ(g.i_highest_maximum, c.i_highest_maximum);
    EXPECT_EQ(g.strict_minima, c.strict_minima);
    EXPECT_EQ(g.strict_maxima, c.strict_maxima);
    EXPECT_EQ(g.minima, c.minima);
    EXPECT_EQ(g.maxima, c.maxima);
    EXPECT_EQ(g.crossings, c.crossings);
    EXPECT_EQ(g.rising_crossings, c.rising);
    EXPECT_EQ(g.falling_crossings, c.falling);
    EXPECT_EQ(g.zeros, c.zeros);
  }
}

TEST(GridAnalysis, ClosestLocalMinimumAndRange) {
  grid g = analysed({3, 1, 2, 1, 3});
  // Minima lie at 1 and 3; 2.5 is 1.5 from the first and 0.5 from the second.
  EXPECT_EQ(g.get_closest_local_minimum(2.5), 3);
  EXPECT_EQ(g.get_closest_local_minimum(2.0), 1);  // a tie: the earlier entry
  try {
    g.set(5, 0, 0);
    ADD_FAILURE() << "set outside the samples";
  } catch (const std::out_of_range& e) {
    EXPECT_STREQ(e.what(), "vector::_M_range_check");
  }
  EXPECT_THROW(g.set(-1, 0, 0), std::out_of_range);
  g.clear();
  EXPECT_TRUE(g.minima.empty());
  EXPECT_EQ(g.i_lowest_minimum, 3);  // the indices stay
  EXPECT_EQ(g.samples.size(), 5u);
}

TEST(OutlierProfile, Weights) {
  num::outlier_profile_2_func p(3.0, 5.0, 2.0, 1e-12);
  // With the scale 2 set below, the limits 3 and 5 become residuals 6 and 10. Up to and including
  // 6 the weight is 1, from 10 on it is 0, and between them 8 gives exp(-(8/2 - 3)) = exp(-1).
  p.mean_weighted = 2;
  const struct {
    double residual, weight;
  } cases[] = {{5.9, 1}, {6, 1}, {8, std::exp(-1.0)}, {9.9, std::exp(-1.95)}, {10, 0}, {NAN, 0}};
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(p(c.residual), c.weight) << c.residual;

  // A scale at or below the minimum is replaced by it.
  num::outlier_profile_2_func z(3.0, 5.0, 2.0, 1e-12);
  EXPECT_DOUBLE_EQ(z.dev_rel(1e-12), 1);
  z.mean_weighted = -4;
  EXPECT_DOUBLE_EQ(z.dev_rel(2e-12), 2);

  // The clone must carry mean_weighted along, or 8 would be scaled differently.
  const auto copy = p.clone();
  EXPECT_DOUBLE_EQ((*copy)(8), std::exp(-1.0));
  EXPECT_EQ(copy->mean_weighted, 2);
}

}  // namespace
