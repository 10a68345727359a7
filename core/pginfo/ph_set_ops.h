// Set operations on index sets: the intersection of two std::set<int> or two
// kiv::set_interval<int>, as a new set of the same type.
#ifndef MRV_CORE_PGINFO_PH_SET_OPS_H
#define MRV_CORE_PGINFO_PH_SET_OPS_H

#include <algorithm>
#include <iterator>
#include <set>
#include <utility>
#include <vector>

#include "util/kiv_set_interval.h"

namespace ph {

inline std::set<int> make_intersection(const std::set<int>& a, const std::set<int>& b) {
  std::set<int> r;
  std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::inserter(r, r.end()));
  return r;
}

// Calls f(lo, hi) for every run [lo, hi) of the values common to two ascending lists of
// runs that neither overlap nor touch (the intervals of kiv::set_interval, or a flat copy of
// them), in ascending order. Two such common runs never touch either.
template <typename RunsA, typename RunsB, typename F>
void for_each_common_run_of(const RunsA& ra, const RunsB& rb, F f) {
  if (ra.empty() || rb.empty()) return;
  // Lists apart from each other, as most frame classes of short tracks are, end here.
  if (ra.rbegin()->second <= rb.begin()->first || rb.rbegin()->second <= ra.begin()->first)
    return;
  auto i = ra.begin(), j = rb.begin();
  while (i != ra.end() && j != rb.end()) {
    const int lo = std::max(i->first, j->first), hi = std::min(i->second, j->second);
    if (lo < hi) f(lo, hi);
    if (i->second < j->second)
      ++i;
    else
      ++j;
  }
}

template <typename F>
void for_each_common_run(const kiv::set_interval<int>& a, const kiv::set_interval<int>& b,
                         F f) {
  for_each_common_run_of(a.intervals(), b.intervals(), f);
}

inline kiv::set_interval<int> make_intersection(const kiv::set_interval<int>& a,
                                                const kiv::set_interval<int>& b) {
  kiv::set_interval<int> r;
  for_each_common_run(a, b, [&](int lo, int hi) { r.insert_interval(lo, hi); });
  return r;
}

}  // namespace ph

#endif
