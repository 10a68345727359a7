// Pieces shared by the robust fits. Candidate tuples of point indices: every combination when
// the list is short, else shuffled passes cut into consecutive tuples until enough distinct
// ones exist; the shuffles draw from the calling thread's num::random and accumulate from
// pass to pass. Gaussian robust weights exp(-r / 2q) from residuals r, scaled by the residual
// q at the two-thirds rank (the smallest positive one when that is 0).
#ifndef MRV_CORE_ADJUST_PH_ROBUST_H
#define MRV_CORE_ADJUST_PH_ROBUST_H

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "numerics/kombi.h"
#include "numerics/num_random.h"

namespace ph {

// Every N-combination of `list` when it has fewer than `all_below` entries, else passes until
// at least `target` distinct tuples are present; in set order, each tuple ascending.
template <int N>
std::vector<kombi_tupel<N>> sample_tuples(const std::vector<int>& list, int all_below, int target) {
  kombi_indexmenge l(list.begin(), list.end());
  kombi_tupelmenge<kombi_tupel<N>> set;
  if (static_cast<int>(l.size()) < all_below) {
    kombi_omnitupel<kombi_tupel<N>>().build(l, set);
  } else {
    num::rand_int_func r(num::thread_random());
    while (static_cast<int>(set.size()) < target) {
      num::random_shuffle(l.begin(), l.end(), r);
      kombi_distributor<kombi_tupel<N>>().build(l, set);
    }
  }
  std::vector<kombi_tupel<N>> out(set.begin(), set.end());
  for (auto& t : out) std::sort(t.e, t.e + N);
  return out;
}

// Fills w (emptied first) with exp(-r / 2q) per (index, residual) entry; false, leaving w
// alone, without a positive residual.
template <class Map>
bool gaussian_weights(const std::vector<std::pair<int, double>>& residuals, Map& w) {
  if (residuals.empty()) return false;
  std::vector<double> sorted;
  sorted.reserve(residuals.size());
  for (const auto& e : residuals) sorted.push_back(e.second);
  std::stable_sort(sorted.begin(), sorted.end());
  double q = sorted[2 * sorted.size() / 3];
  if (q == 0) {
    for (double v : sorted)
      if (v > 0) {
        q = v;
        break;
      }
    if (q == 0) return false;
  }
  w.clear();
  for (const auto& [i, r] : residuals) w[i] = std::exp(-r / (2 * q));
  return true;
}

}  // namespace ph

#endif
