/*
 * Sorts frames into classes by the points they use and picks among the classes. Each scan reduces
 * a frame, or the same frame of two sequences, to a key and enters it in the quotient space. The
 * pickers only read: one compares the point sets of the classes directly, two work on the filtered
 * counts of the bit rows, and the last function orders classes by size.
 */
#include "core/rootframes/ph_equiclass_scan.h"

#include <set>

#include "core/pginfo/ph_index_set.h"

namespace ph {

namespace {

ph_sbuendel& bundle_at(const ph_kgsequenz& kgs, int i_pg, int frame) {
  return sb_ref{&kgs, i_pg, frame}.sb();
}

template <typename M>
void enter(quotspace<unsigned long, M>& q, std::uint64_t key, const M& member,
           const kiv::set_interval<int>& points) {
  auto it = q.find(key);
  if (it == q.end()) {
    equiclass<M>& c = q[key];
    c.points = points;
    c.members.insert(member);
  } else {
    it->second.members.insert(member);
  }
}

}  // namespace

void scan(frame_classes& q, const sb_ref& f) {
  const std::uint64_t key = f.hash();
  if (q.count(key)) {
    q[key].members.insert(f);
    return;
  }
  kiv::set_interval<int> pts;
  index_set_wght_nonzero(f.sb(), pts);
  enter(q, key, f, pts);
}

void scan(frame_index_classes& q, const ph_kgsequenz& kgs, int i_pg, int frame) {
  const sb_ref r{&kgs, i_pg, frame};
  const std::uint64_t key = r.hash();
  kiv::set_interval<int> pts;
  // Points are collected only for a new key; for a known class, enter ignores the set, so an empty
  // one will do.
  if (!q.count(key)) index_set_wght_nonzero(r.sb(), pts);
  enter(q, key, frame, pts);
}

void scan(frame_index_classes& q, const ph_kgsequenz& kgs, int i_pg) {
  const int n = static_cast<int>(kgs.sbs.at(static_cast<std::size_t>(i_pg)).entries.size());
  for (int f = 0; f < n; ++f) scan(q, kgs, i_pg, f);
}

void scan(frame_index_classes& q, const ph_kgsequenz& first, const ph_kgsequenz& second,
          int i_pg, int frame) {
  const ph_sbuendel& a = bundle_at(first, i_pg, frame);
  const ph_sbuendel& b = bundle_at(second, i_pg, frame);
  kiv::set_interval<int> u, ub;
  index_set_wght_nonzero(a, u);
  index_set_wght_nonzero(b, ub);
  for (const int p : ub) u.insert(p);
  // The key depends on the union alone: {1, 2} in one eye and {2, 3} in the other fall into the
  // same class as {1, 2, 3} and nothing.
  std::uint64_t key = crc64_start;
  for (const int p : u) key = crc64_update_u32(key, static_cast<std::uint32_t>(p));
  enter(q, key, frame, u);
}

void scan(frame_index_classes& q, const ph_kgsequenz& first, const ph_kgsequenz& second,
          int i_pg) {
  const int n = static_cast<int>(first.sbs.at(static_cast<std::size_t>(i_pg)).entries.size());
  for (int f = 0; f < n; ++f) scan(q, first, second, i_pg, f);
}

frame_index_classes::const_iterator find_best_connected_equiclass_at_least(
    const frame_index_classes& q, int n) {
  auto best = q.end();
  long best_score = 0;
  for (auto c = q.begin(); c != q.end(); ++c) {
    long score = 0;
    // The class meets itself here as well, so its own members count when it has at least n points.
    for (const auto& [k, d] : q)
      if (kiv::size_intersection_at_least(c->second.points, d.points, n))
        score += static_cast<long>(d.members.size());
    if (score > best_score) {
      best_score = score;
      best = c;
    }
  }
  return best;
}

std::uint64_t find_best_equiclass(const incremental_bitfilter& b, int& count) {
  double best = -1.0;
  const std::pair<const std::uint64_t, ibf_sample>* pick = nullptr;
  for (const auto& s : b.samples) {
    // The deduction is at most 1/2, so it only decides between equal counts: 3 filtered of 4
    // points score 3 - 1/6 = 2.83, 3 of 8 score 2.9, while 2 filtered points stay below 2. Even an
    // empty row scores -0.5 and beats the start value.
    const double score = s.second.n_filtered - 1.0 / (s.second.n_bits + 2);
    if (score > best) {
      best = score;
      pick = &s;
    }
  }
  if (pick == nullptr) return 0;
  count = pick->second.n_filtered;
  return pick->first;
}

std::uint64_t find_largest_equiclass(const incremental_bitfilter& b, int& count) {
  // Starting at -1 lets a row with no filtered point win, so a filter with rows yields a key that
  // exists in it; callers that erase the returned row rely on this.
  count = -1;
  std::uint64_t key = 0;
  for (const auto& [k, s] : b.samples)
    if (s.n_filtered > count) {
      count = s.n_filtered;
      key = k;
    }
  return key;
}

// A multimap keeps equal keys in order of insertion, so walking q in key order settles the ties.
void order_equiclasses_by_num_points(equiclass_order& order, const frame_classes& q) {
  for (const auto& [k, c] : q) order.emplace(static_cast<int>(c.points.size()), k);
}

}  // namespace ph
