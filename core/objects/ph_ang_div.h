// The angular divergence of two ray bundles: how far two frames are from differing by a pure
// turn of the camera, from the rays alone. A turn about the camera keeps the angle between
// any two rays; for sampled pairs of weighted common rays the change of the cosine of that
// angle is collected, the largest half dropped as outliers, and the rest summed. The sampler
// is a drand48 generator (num::random) private to the call and seeded as srand48(1103) each
// time, so equal inputs give equal scores in any thread and the thread's generator is left
// alone.
#ifndef MRV_CORE_OBJECTS_PH_ANG_DIV_H
#define MRV_CORE_OBJECTS_PH_ANG_DIV_H

#include <iosfwd>
#include <vector>

#include "core/objects/ph_sbuendel.h"

namespace ph {

// One sampled pair: indices, directions in the first (a) and second (b) bundle, and
// div = |a1.a2 - b1.b2|. Entries compare by div.
struct ad2_entry {
  int i1 = 0;
  int i2 = 0;
  vec3 a1, a2, b1, b2;
  double div = 0;

  bool operator<(const ad2_entry& o) const { return div < o.div; }
  bool operator>(const ad2_entry& o) const { return div > o.div; }
};

// The working record of one evaluation.
struct ang_div_info {
  const ph_sbuendel* a = nullptr;
  const ph_sbuendel* b = nullptr;
  std::vector<int> indices;  // the weighted common rays, ascending
  std::vector<ad2_entry> entries;
  int n_max = 100;
  int n_out = 0;
  double sum = 0;
  double mean = 0;
  int n = 0;

  // Samples min(n, n_max) pairs and drops the fraction f of them (at least min(m, 7) kept)
  // with the largest div; sum and mean of the rest. REQUIRES: a fresh record with a, b set.
  void calc(double f);
  // The record as a report table: caption "ang.div., n_out: ", then i1_s, i2_s, div per entry.
  std::ostream& out_tab(std::ostream& os) const;
};

// sum * log2(n / 6 + 1) of a record over at most 100 pairs with f = 0.5.
double ang_div_score(const ph_sbuendel& a, const ph_sbuendel& b);

}  // namespace ph

#endif
