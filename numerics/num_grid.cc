/*
 * Classifies the samples of a function and, separately, turns residuals into weights. Samples are
 * sized and set first, then done() derives the index lists and extremes in one scan; later changes
 * to the samples show there only after another done(). The weight function divides a residual by
 * its scale and maps the ratio to a value that falls from 1 to 0.
 */
#include "numerics/num_grid.h"

#include <cmath>
#include <limits>

#include "util/kiv_range_check.h"

namespace num {

template <typename X, typename Y>
void grid_analysis_1d<X, Y>::resize(int n) {
  // A negative n empties the samples.
  samples.resize(n > 0 ? n : 0, std::pair<X, Y>(X(0), Y(0)));
}

template <typename X, typename Y>
void grid_analysis_1d<X, Y>::set(int i, const X& x, const Y& f) {
  if (i < 0 || i >= static_cast<int>(samples.size()))
    kiv::throw_range_check();
  samples[i] = {x, f};
}

template <typename X, typename Y>
const std::pair<X, Y>& grid_analysis_1d<X, Y>::at(int i) const {
  if (i < 0 || i >= static_cast<int>(samples.size()))
    kiv::throw_range_check();
  return samples[i];
}

template <typename X, typename Y>
void grid_analysis_1d<X, Y>::clear() {
  // The list holds pointers because an initializer list of vectors would clear copies.
  for (std::vector<int>* l : {&strict_minima, &strict_maxima, &minima, &maxima, &crossings,
                              &rising_crossings, &falling_crossings, &zeros})
    l->clear();
}

template <typename X, typename Y>
void grid_analysis_1d<X, Y>::done() {
  clear();
  // clear() leaves these four alone, so without the reset an empty series would keep old indices.
  i_min = i_max = i_lowest_minimum = i_highest_maximum = -1;
  const int n = static_cast<int>(samples.size());
  constexpr Y inf = std::numeric_limits<Y>::infinity();
  Y lowest = inf, highest = -inf, lowest_min = inf, highest_max = -inf;
  for (int i = 0; i < n; ++i) {
    const Y v = samples[i].second;
    // NaN fails this test and the next, so a series of NaN alone leaves both indices at -1.
    if (v < lowest) {
      lowest = v;
      i_min = i;
    }
    if (v > highest) {
      highest = v;
      i_max = i;
    }
    if (v == Y(0)) zeros.push_back(i);
    if (i < n - 1) {
      const Y next = samples[i + 1].second;
      // Zero counts as non-negative: -1, 0, -1 rises at index 0 and falls at index 2. The values
      // 1, -1, 1 put index 1 into crossings twice.
      if (v < Y(0) && Y(0) <= next) {
        crossings.push_back(i);
        rising_crossings.push_back(i);
      }
      if (v >= Y(0) && Y(0) > next) {
        crossings.push_back(i + 1);
        falling_crossings.push_back(i + 1);
      }
    }
    if (i >= 1 && i <= n - 2) {
      const Y l = samples[i - 1].second, r = samples[i + 1].second;
      if (v < l && v < r) strict_minima.push_back(i);
      if (l < v && r < v) strict_maxima.push_back(i);
      if (v <= l && v <= r) {
        minima.push_back(i);
        if (v <= lowest_min) {
          lowest_min = v;
          i_lowest_minimum = i;
        }
      }
      // Unlike the test for minima, the negated form also accepts a NaN sample or neighbour.
      if (!(v < l) && !(v < r)) {
        maxima.push_back(i);
        if (v >= highest_max) {
          highest_max = v;
          i_highest_maximum = i;
        }
      }
    }
  }
}

template <typename X, typename Y>
int grid_analysis_1d<X, Y>::get_closest_local_minimum(const X& x) const {
  int best = -1;
  X best_d = X(0);
  for (int m : minima) {
    const X d = std::fabs(samples[m].first - x);
    // The strict test keeps the earlier entry: minima at 1 and 3 with x = 2 give the one at 1.
    if (best < 0 || d < best_d) {
      best = m;
      best_d = d;
    }
  }
  return best;
}

// The member templates are defined in this source file, so another type pair needs its own
// instantiation here.
template class grid_analysis_1d<double, double>;

outlier_profile_base_func::~outlier_profile_base_func() = default;

std::unique_ptr<outlier_profile_base_func> outlier_profile_2_func::clone() const {
  // The copy carries the accumulated sums and count along with the parameters.
  return std::make_unique<outlier_profile_2_func>(*this);
}

double outlier_profile_2_func::dev_rel(double x) const {
  // A NaN mean fails the comparison too and selects min_scale.
  return x / (mean_weighted > min_scale ? mean_weighted : min_scale);
}

double outlier_profile_2_func::operator()(double x) const {
  const double r = dev_rel(x);
  if (r < a) return 1;
  // With a = 1, b = 3, c = 2, a ratio of 2 gives exp(-1), about 0.37; just below b the weight is
  // near exp(-c), then drops to 0.
  if (r < b) return std::exp(-c * (r - a) / (b - a));
  return 0;  // r >= b, or r is NaN
}

}  // namespace num
