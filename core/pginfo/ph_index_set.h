// Index sets of the points of a point group or of the rays of a bundle, into any set of int
// with clear() and insert(int): kiv::set_interval<int> or std::set<int>. Each clears its output
// first and inserts in ascending index.
#ifndef MRV_CORE_PGINFO_PH_INDEX_SET_H
#define MRV_CORE_PGINFO_PH_INDEX_SET_H

#include "core/objects/ph_pgruppe.h"
#include "core/objects/ph_sbuendel.h"

namespace ph {

// Every point of pg.
template <typename Set>
void index_set(const ph_pgruppe& pg, Set& out) {
  out.clear();
  for (const auto& [i, p] : pg.points) out.insert(i);
}

// The points of pg whose weight is not zero.
template <typename Set>
void index_set_wght_nonzero(const ph_pgruppe& pg, Set& out) {
  out.clear();
  for (const auto& [i, p] : pg.points)
    if (p.w != 0) out.insert(i);
}

// The rays of sb whose static weight is not zero.
template <typename Set>
void index_set_wght_nonzero(const ph_sbuendel& sb, Set& out) {
  out.clear();
  for (const auto& [i, r] : sb.rays)
    if (r.w_stat() != 0) out.insert(i);
}

}  // namespace ph

#endif
