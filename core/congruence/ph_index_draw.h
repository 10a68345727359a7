// The draw of index tuples shared by the sampling fits. Every index is used once before any is
// used again: a pool is refilled from a shuffled list of the used indices whenever it holds
// fewer than K, so the K indices of one attempt are always distinct. The generator is a
// num::random of the draw's own, started at the same state on every call, so the tuples depend
// only on n and the attempts; the thread's generator is never touched.
#ifndef MRV_CORE_CONGRUENCE_PH_INDEX_DRAW_H
#define MRV_CORE_CONGRUENCE_PH_INDEX_DRAW_H

#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <set>
#include <vector>

#include "numerics/num_random.h"

namespace ph {

inline constexpr std::uint64_t kSampleState = 0x8CE49F330E;
inline constexpr int kMaxRepeats = 10;

// The distinct sorted K-tuples of `attempts` attempts, in lexicographic order; drawing ends
// early at the tenth repeat. `made` receives the number of attempts made.
// REQUIRES: n >= K.
template <int K>
std::set<std::array<int, K>> draw_index_tuples(int n, int attempts, int* made = nullptr) {
  num::random gen(kSampleState);
  num::rand_int_func rnd(gen);
  std::vector<int> used(n);
  for (int i = 0; i < n; ++i) used[i] = i;
  std::deque<int> pool;
  std::set<std::array<int, K>> tuples;
  int repeats = 0, a = 0;
  while (a < attempts && repeats < kMaxRepeats) {
    ++a;
    if (pool.size() < static_cast<std::size_t>(K)) {
      num::random_shuffle(used.begin(), used.end(), rnd);
      pool.insert(pool.end(), used.begin(), used.end());
      used.clear();
    }
    std::array<int, K> t;
    for (int k = 0; k < K; ++k) {
      t[k] = pool.front();
      pool.pop_front();
      used.push_back(t[k]);
    }
    std::sort(t.begin(), t.end());
    if (!tuples.insert(t).second) ++repeats;
  }
  if (made != nullptr) *made = a;
  return tuples;
}

}  // namespace ph

#endif
