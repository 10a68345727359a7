/*
 * Builds evenly spread index tuples by a depth-first search over five slots per tuple, cutting a
 * branch once some subset size is used too unevenly. init chooses list length and tolerances,
 * setup clears all state, place fills the slots while it keeps the use counts, and generate
 * finally adds the check points. get_with_info runs this sequence on a cache miss and stores the
 * list. The lock is not held during the search, so two threads may compute the same n; the search
 * is deterministic, so both get equal lists.
 */
#include "core/adjust/ph_quintupel.h"

#include <algorithm>

#include "sth/sth_mutex.h"

namespace {

// n over k; 0 for k > n.
long binomial(int n, int k) {
  if (k < 0 || k > n) return 0;
  long r = 1;
  // The division is exact at each step, because r then holds n-k+i over i. For 5 over 2, r goes 1,
  // 4, 10.
  for (int i = 1; i <= k; ++i) r = r * (n - k + i) / i;
  return r;
}

// The mutex guards lists: both the lookup and the store hold it.
struct quintupel_cache {
  sth::mutex<true> mutex;
  std::map<int, std::vector<ph_quintupel>> lists;
};

// Built before main, destroyed at exit.
quintupel_cache g_cache;

struct table_row {
  int n_max;  // the row holds for n up to this
  int num, pair, triple, quadruple;
};
// Tuple count and tolerances by point count; single points and quintuples have tolerance 1.
constexpr table_row kTable[] = {
    {6, 6, 2, 3, 2},    {7, 7, 2, 3, 2},    {8, 7, 3, 3, 2},   {12, 9, 3, 2, 1},
    {13, 10, 2, 2, 2},  {15, 10, 2, 1, 1},  {23, 12, 2, 2, 1}, {25, 12, 1, 2, 1},
    {38, 16, 1, 1, 1},  {0x7fffffff, 32, 1, 1, 1},
};

// The rows ascend in n_max, so the first match is the right one: n = 10 takes the row for 12, with
// 9 tuples and tolerances 3, 2 and 1. A new row must keep this order.
const table_row& row_of(int n) {
  for (const table_row& r : kTable)
    if (n <= r.n_max) return r;
  return kTable[std::size(kTable) - 1];
}

}  // namespace

int ph_quintupel_generator::num_quintupel(int n) { return row_of(n).num; }

void ph_quintupel_generator::init(int n) {
  const table_row& r = row_of(n);
  setup(n, r.num, 1, r.pair, r.triple, r.quadruple);
}

void ph_quintupel_generator::setup(int n, int num, int single, int pair, int triple,
                                   int quadruple) {
  c1_.clear();
  c2_.clear();
  c3_.clear();
  c4_.clear();
  c5_.clear();
  checks_.clear();
  n_ = n;
  num_ = num;
  tol_single_ = single;
  tol_pair_ = pair;
  tol_triple_ = triple;
  tol_quadruple_ = quadruple;
  list_.assign(static_cast<std::size_t>(std::max(num, 0)), ph_quintupel{});
}

// A subset never used counts 0: with fewer entries than subsets the smallest count is 0.
template <int K>
int ph_quintupel_generator::spread(const std::map<kombi_tupel<K>, int>& c) const {
  if (c.empty()) return 0;
  int hi = c.begin()->second, lo = hi;
  for (const auto& e : c) {
    hi = std::max(hi, e.second);
    lo = std::min(lo, e.second);
  }
  // The map holds only keys that were touched, so its size tells whether a subset is still
  // missing. For n = 6 there are 15 pairs; with 10 keys present the minimum is 0, whatever the
  // stored counts say.
  if (static_cast<long>(c.size()) < binomial(n_, K)) lo = 0;
  return hi - lo;
}

int ph_quintupel_generator::spread_of(int k) const {
  switch (k) {
    case 1: return spread(c1_);
    case 2: return spread(c2_);
    case 3: return spread(c3_);
    case 4: return spread(c4_);
    default: return spread(c5_);
  }
}

int ph_quintupel_generator::tolerance_of(int k) const {
  switch (k) {
    case 1: return tol_single_;
    case 2: return tol_pair_;
    case 3: return tol_triple_;
    case 4: return tol_quadruple_;
    default: return 1;
  }
}

// The digits come from the search's counters, which may include uses from abandoned branches, so
// they need not match a recount over the finished list.
std::string ph_quintupel_generator::span_text() const {
  std::string s;
  for (int k = 1; k <= 5; ++k) s += std::to_string(spread_of(k));
  return s;
}

// Only subsets that contain the new value are counted, since those among earlier positions were
// counted when their last member was placed. For K = 3 and p = 3 the position pairs 01, 02 and 12
// give three keys.
template <int K>
void ph_quintupel_generator::add_uses(std::map<kombi_tupel<K>, int>& c, const ph_quintupel& t,
                                      int p, int value, std::vector<kombi_tupel<K>>& added) {
  // Choose K-1 of the earlier positions 0..p-1 in lexicographic order of positions.
  int pick[5] = {0, 1, 2, 3, 4};
  const int m = K - 1;
  if (m > p) return;
  for (;;) {
    kombi_tupel<K> key;
    for (int j = 0; j < m; ++j) key[j] = t.i[pick[j]];
    key[m] = value;
    // Sorting makes the key independent of placement order, so 4,1 and 1,4 share one counter.
    std::sort(key.e, key.e + K);
    ++c[key];
    added.push_back(key);
    // Advances to the next combination: the rightmost pick not yet at its highest position moves
    // up and those after it follow directly. With p = 4 and m = 2, picks 0,3 become 1,2. For K = 1
    // there is nothing to pick, j starts at -1 and the loop ends after one key.
    int j = m - 1;
    while (j >= 0 && pick[j] == p - m + j) --j;
    if (j < 0) break;
    ++pick[j];
    for (int l = j + 1; l < m; ++l) pick[l] = pick[l - 1] + 1;
  }
}

// Slots number the whole list in sequence, so slot 7 is position 2 of tuple 1. Reaching 5 * num_
// means every tuple is full; the value passed there is ignored. The recursion goes one level
// deeper per slot.
bool ph_quintupel_generator::place(int slot, int value) {
  if (slot == 5 * num_) return true;
  const int t = slot / 5, p = slot % 5;
  ph_quintupel& q = list_[static_cast<std::size_t>(t)];
  q.i[p] = value;
  std::vector<kombi_tupel<1>> a1;
  std::vector<kombi_tupel<2>> a2;
  std::vector<kombi_tupel<3>> a3;
  std::vector<kombi_tupel<4>> a4;
  std::vector<kombi_tupel<5>> a5;
  auto take_back = [&] {
    for (const auto& k : a1) --c1_[k];
    for (const auto& k : a2) --c2_[k];
    for (const auto& k : a3) --c3_[k];
    for (const auto& k : a4) --c4_[k];
    for (const auto& k : a5) --c5_[k];
  };
  for (int k = 1; k <= std::min(p + 1, 5); ++k) {
    switch (k) {
      case 1: add_uses(c1_, q, p, value, a1); break;
      case 2: add_uses(c2_, q, p, value, a2); break;
      case 3: add_uses(c3_, q, p, value, a3); break;
      case 4: add_uses(c4_, q, p, value, a4); break;
      default: add_uses(c5_, q, p, value, a5); break;
    }
    // Testing after each level rejects a value before the larger subsets are counted. take_back
    // then undoes exactly what this call added, as the key lists of the levels not reached are
    // still empty.
    if (spread_of(k) > tolerance_of(k)) {
      take_back();
      q.i[p] = -1;
      return false;
    }
  }
  // A failed subtree keeps its counts: they steer the rest of the search.
  for (int w = 0; w < n_; ++w)
    if (place(slot + 1, w)) return true;
  return false;
}

bool ph_quintupel_generator::generate() {
  if (n_ < 1) return false;
  bool placed = false;
  for (int v = 0; v < n_ && !placed; ++v) placed = place(0, v);
  if (!placed) return false;
  for (ph_quintupel& q : list_) {
    auto in_tuple = [&q](int x) { return std::find(q.i, q.i + 5, x) != q.i + 5; };
    int pick = -1;
    // Prefers the highest index outside the tuple that has not yet been a check point; the second
    // pass allows reuse. For n = 6 the tuple 0 1 2 3 4 gets 5. With n = 5 a tuple of five distinct
    // indices leaves no candidate, and the slot stays -1.
    for (int x = n_ - 1; x >= 0 && pick < 0; --x)
      if (!checks_.count(x) && !in_tuple(x)) pick = x;
    for (int x = n_ - 1; x >= 0 && pick < 0; --x)
      if (!in_tuple(x)) pick = x;
    if (pick >= 0) checks_.insert(pick);
    q.i[5] = pick;
  }
  return true;
}

bool ph_quintupel_generator::get_with_info(int n, std::vector<ph_quintupel>& list,
                                           std::string& text, double& ratio) {
  bool hit = false;
  {
    sth::scoped_lock l(g_cache.mutex);
    const auto it = g_cache.lists.find(n);
    hit = it != g_cache.lists.end();
    if (hit) list = it->second;
  }
  if (hit) {
    text = "<nil>";
    ratio = 0;
    return true;
  }
  // No point count below 1 has tuples (and 5 num / n would divide by zero).
  if (n < 1) {
    text.clear();
    ratio = 0;
    return false;
  }
  ph_quintupel_generator g;
  g.init(n);
  const bool ok = g.generate();
  text = g.span_text();
  ratio = 5.0 * g.num_ / n;
  // The search succeeds for n = 1 with a list of one repeated index: fewer than five points
  // fix no relative orientation, so those counts have no list.
  if (!ok || n < 5) return false;
  // The caller's list is replaced only from here on, after success, so a failed search leaves it
  // as it was.
  list.clear();
  list.insert(list.end(), g.list_.begin(), g.list_.end());
  sth::scoped_lock l(g_cache.mutex);
  g_cache.lists[n] = list;
  return true;
}

bool ph_quintupel_generator::get(int n, std::vector<ph_quintupel>& list) {
  std::string text;
  double ratio = 0;
  return get_with_info(n, list, text, ratio);
}
