// Candidate tuples of point indices for the robust means: every combination when the list is
// short, else shuffled passes cut into consecutive tuples until enough distinct ones exist.
// The shuffles draw from the calling thread's num::random and accumulate from pass to pass.
#ifndef MRV_CORE_ADJUST_PH_TUPLES_H
#define MRV_CORE_ADJUST_PH_TUPLES_H

#include <algorithm>
#include <vector>

#include "numerics/kombi.h"
#include "numerics/num_random.h"

namespace ph {

// Every N-combination of `list` when it has fewer than `all_below` entries, else passes until
// at least `target` distinct tuples are present; in set order, each tuple ascending.
template <int N>
std::vector<kombi_tupel<N>> sample_tuples(const std::vector<int>& list, int all_below,
                                          int target) {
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

}  // namespace ph

#endif
