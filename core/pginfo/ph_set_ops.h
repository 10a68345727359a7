// Set operations on index sets: the intersection of two std::set<int> or two
// kiv::set_interval<int>, as a new set of the same type.
#ifndef MRV_CORE_PGINFO_PH_SET_OPS_H
#define MRV_CORE_PGINFO_PH_SET_OPS_H

#include <algorithm>
#include <iterator>
#include <set>

#include "util/kiv_set_interval.h"

namespace ph {

inline std::set<int> make_intersection(const std::set<int>& a, const std::set<int>& b) {
  std::set<int> r;
  std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::inserter(r, r.end()));
  return r;
}

// Calls f(lo, hi) for every run [lo, hi) of the values common to a and b, in ascending order.
// Two such runs never touch, as the runs of a and of b do not.
template <typename F>
void for_each_common_run(const kiv::set_interval<int>& a, const kiv::set_interval<int>& b,
                         F f) {
  const auto& ia = a.intervals();
  const auto& ib = b.intervals();
  if (ia.empty() || ib.empty()) return;
  // Sets apart from each other, as most frame classes of short tracks are, end here.
  if (ia.rbegin()->second <= ib.begin()->first || ib.rbegin()->second <= ia.begin()->first)
    return;
  auto i = ia.begin(), j = ib.begin();
  while (i != a.intervals().end() && j != b.intervals().end()) {
    const int lo = std::max(i->first, j->first), hi = std::min(i->second, j->second);
    if (lo < hi) f(lo, hi);
    if (i->second < j->second)
      ++i;
    else
      ++j;
  }
}

inline kiv::set_interval<int> make_intersection(const kiv::set_interval<int>& a,
                                                const kiv::set_interval<int>& b) {
  kiv::set_interval<int> r;
  for_each_common_run(a, b, [&](int lo, int hi) { r.insert_interval(lo, hi); });
  return r;
}

}  // namespace ph

#endif
