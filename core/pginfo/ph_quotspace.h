// Frame classes and their bit filter. ph::quotspace<K, M> maps a class key to its
// ph::equiclass<M>: the members (frame references or frame indices) and the point indices
// that characterise the class, set from its first member. ph::incremental_bitfilter holds one
// bit row per class over the common point range [lo, hi] and counts, per class, the points
// that lie in the last applied set (n_filtered <= n_bits always: indices outside the range
// never count). Both are plain values; copying copies every class and row.
#ifndef MRV_CORE_PGINFO_PH_QUOTSPACE_H
#define MRV_CORE_PGINFO_PH_QUOTSPACE_H

#include <climits>
#include <cstdint>
#include <iosfwd>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/objects/ph_frame_key.h"
#include "util/kiv_set_interval.h"

namespace ph {

template <typename M>
struct equiclass {
  std::set<M> members;
  kiv::set_interval<int> points;
};

template <typename K, typename M>
class quotspace : public std::map<K, equiclass<M>> {
 public:
  // "quotspace, <n> entries": key (hex), member count, point intervals, members.
  std::ostream& out_tab(std::ostream& os) const;
};

struct ibf_sample {
  kiv::set_interval<int> indices;  // only while extract runs
  std::vector<bool> bits;
  std::vector<bool> filtered;
  int n_bits = 0;
  int n_filtered = 0;
};

class incremental_bitfilter {
 public:
  // Sets the mask to s (indices outside [lo, hi] ignored) and recounts every row.
  void apply_filter(const kiv::set_interval<int>& s);
  // Adds point i to the mask and to every row's filtered bits and count; an index outside
  // [lo, hi] changes nothing.
  void add_point(int i);
  // n_filtered of the row with this key; a message (kiv::report) and 0 without one.
  int get_num_bits(std::uint64_t key) const;
  // "incremental bitfilter": the mask, then per row its bits and its filtered bits.
  std::ostream& out_tab(std::ostream& os) const;

  std::vector<bool> mask;
  std::map<std::uint64_t, ibf_sample> samples;
  int lo = INT_MAX;
  int hi = INT_MIN;
};

// Rebuilds the filter from the classes of q: one row per class, the range from the smallest
// and largest point of all classes (0 and 0 without points), an empty mask.
template <typename K, typename M>
void extract(incremental_bitfilter& b, const quotspace<K, M>& q) {
  b.mask.assign(1, false);
  b.samples.clear();
  b.lo = INT_MAX;
  b.hi = INT_MIN;
  for (const auto& [key, c] : q) {
    ibf_sample& s = b.samples[key];
    for (const int p : c.points) s.indices.insert(p);
    if (!c.points.empty()) {
      b.lo = std::min(b.lo, *c.points.begin());
      b.hi = std::max(b.hi, c.points.intervals().rbegin()->second - 1);
    }
  }
  if (b.lo == INT_MAX && b.hi == INT_MIN) b.lo = b.hi = 0;
  const std::size_t n = static_cast<std::size_t>(b.hi - b.lo + 1);
  for (auto& [key, s] : b.samples) {
    s.bits.assign(n, false);
    s.filtered.assign(n, false);
    s.n_bits = 0;
    for (const int p : s.indices) {
      s.bits[static_cast<std::size_t>(p - b.lo)] = true;
      ++s.n_bits;
    }
    s.indices.clear();
  }
  b.mask.assign(n, false);
}

// A key in hexadecimal, as the tables write it.
std::string hex_text(std::uint64_t key);

// The member text of the class table.
void out_member(std::ostream& os, const sb_ref& r);
void out_member(std::ostream& os, int frame);
void out_points(std::ostream& os, const kiv::set_interval<int>& points);

}  // namespace ph

#endif
