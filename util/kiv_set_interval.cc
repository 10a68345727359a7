// Insertion, removal and intersection counts of kiv::set_interval, and the two instances the
// program uses (int frame and point indices, uint64_t keys).
#include "util/kiv_set_interval.h"
#include "util/kiv_report.h"

#include <iostream>
#include <limits>
#include <vector>

namespace kiv {

namespace {

// A run that splits needs a map node and a run that joins frees one; a frame unlinked and
// linked again splits the runs of all the points it sees, then joins them again. Each thread
// keeps the nodes freed by joins, up to kSpareNodes per value type, for the splits that
// follow, so that the pair allocates nothing.
constexpr std::size_t kSpareNodes = 4096;

template <typename T>
std::vector<typename std::map<T, T>::node_type>& spare_nodes() {
  thread_local std::vector<typename std::map<T, T>::node_type> spare;
  return spare;
}

// Removes it from m and keeps its node as a spare.
template <typename T>
void drop_interval(std::map<T, T>& m, typename std::map<T, T>::iterator it) {
  auto& spare = spare_nodes<T>();
  if (spare.size() < kSpareNodes) {
    spare.push_back(m.extract(it));
  } else {
    m.erase(it);
  }
}

// Inserts [a, b) before hint (the interval that follows it, or the end), into a spare node
// where there is one.
template <typename T>
typename std::map<T, T>::iterator add_interval(std::map<T, T>& m,
                                               typename std::map<T, T>::iterator hint, T a,
                                               T b) {
  auto& spare = spare_nodes<T>();
  if (spare.empty()) return m.emplace_hint(hint, a, b);
  auto node = std::move(spare.back());
  spare.pop_back();
  node.key() = a;
  node.mapped() = b;
  return m.insert(hint, std::move(node));
}

// Gives it the start a; REQUIRES: the order of the starts stays as it is.
template <typename T>
typename std::map<T, T>::iterator move_start(std::map<T, T>& m,
                                             typename std::map<T, T>::iterator it, T a) {
  const auto hint = std::next(it);
  auto node = m.extract(it);
  node.key() = a;
  return m.insert(hint, std::move(node));
}

}  // namespace

template <typename T>
std::pair<typename set_interval<T>::iterator, bool> set_interval<T>::insert(T x) {
  if (x == std::numeric_limits<T>::max()) return {end(), false};
  auto& m = intervals_;
  if (m.empty()) {
    auto it = add_interval(m, m.end(), x, x + 1);
    ++size_;
    return {iterator(this, it, x), true};
  }
  auto next = m.upper_bound(x);  // first interval starting above x
  if (next != m.begin()) {
    auto prev = std::prev(next);
    if (x < prev->second) return {iterator(this, prev, x), false};
    if (x == prev->second) {
      if (next != m.end() && x + 1 == next->first) {
        prev->second = next->second;  // x joins the two runs
        drop_interval(m, next);
      } else {
        prev->second = x + 1;
      }
      ++size_;
      return {iterator(this, prev, x), true};
    }
  }
  if (next != m.end() && x + 1 == next->first) {
    auto it = move_start(m, next, x);
    ++size_;
    return {iterator(this, it, x), true};
  }
  auto it = add_interval(m, next, x, x + 1);
  ++size_;
  return {iterator(this, it, x), true};
}

template <typename T>
typename set_interval<T>::iterator set_interval<T>::insert(iterator hint, T x) {
  if (x == std::numeric_limits<T>::max()) return end();
  auto it = hint.interval();
  if (it == intervals_.end()) return insert(x).first;
  if (it->first <= x && x < it->second) return iterator(this, it, x);
  if (x == it->second) {
    it->second = x + 1;
    auto next = std::next(it);
    if (next != intervals_.end() && next->first == x + 1) {
      it->second = next->second;
      drop_interval(intervals_, next);
    }
    ++size_;
    return iterator(this, it, x);
  }
  return insert(x).first;
}

template <typename T>
void set_interval<T>::insert_interval(T a, T b) {
  iterator hint = end();
  for (T v = a; v < b; ++v) hint = insert(hint, v);
}

template <typename T>
void set_interval<T>::erase(iterator i) {
  auto it = i.interval();
  if (it == intervals_.end()) return;
  const T s = it->first, e = it->second, v = i.value();
  --size_;
  if (v + 1 == e && v > s) {
    it->second = v;
  } else if (v + 1 == e && v == s) {
    drop_interval(intervals_, it);
  } else if (s < v && v + 1 < e) {
    it->second = v;
    add_interval(intervals_, std::next(it), v + 1, e);
  } else if (v == s && v + 1 < e) {
    move_start(intervals_, it, v + 1);
  } else {
    kiv::report_line(LOG_ERR) << "set_interval<T>::erase(iterator i): reached unreachable code";
    intervals_.erase(it);
  }
}

template <typename T>
std::size_t set_interval<T>::erase(T x) {
  iterator i = find(x);
  if (i == end()) return 0;
  erase(i);
  return 1;
}

template <typename T>
std::uint64_t set_interval<T>::size_subset(const_iterator a, const_iterator b) const {
  std::uint64_t n = 0;
  for (auto it = a.interval(); it != intervals_.end(); ++it) {
    const T from = it == a.interval() ? a.value() : it->first;
    const T to = it == b.interval() ? b.value() : it->second;
    n += static_cast<std::uint64_t>(to - from);
    if (it == b.interval()) break;
  }
  return n;
}

template <typename T>
void set_interval<T>::erase(iterator a, iterator b) {
  auto first = a.interval();
  auto last = b.interval();
  if (first == intervals_.end() || (first == last && a.value() == b.value())) return;
  size_ -= size_subset(const_iterator(this, first, a.value()),
                       const_iterator(this, last, b.value()));
  if (first == last) {  // inside one interval: split it
    const T end = first->second;
    if (a.value() > first->first) {
      first->second = a.value();
    } else {
      intervals_.erase(first);
    }
    intervals_.emplace(b.value(), end);
    return;
  }
  auto it = first;
  if (a.value() > first->first) {
    first->second = a.value();
    ++it;
  }
  intervals_.erase(it, last);
  if (last != intervals_.end() && b.value() > last->first) {
    const T end = last->second;
    intervals_.erase(last);
    intervals_.emplace(b.value(), end);
  }
}

template <typename T>
void set_interval<T>::erase_interval(T n, T m) {
  if (m < n) return;
  erase(lower_bound_template<iterator>(*this, n), upper_bound_template<iterator>(*this, m));
}

template <typename T>
typename set_interval<T>::iterator set_interval<T>::begin() {
  if (intervals_.empty()) return end();
  return iterator(this, intervals_.begin(), intervals_.begin()->first);
}

template <typename T>
typename set_interval<T>::const_iterator set_interval<T>::begin() const {
  if (intervals_.empty()) return end();
  return const_iterator(this, intervals_.begin(), intervals_.begin()->first);
}

namespace {

// Walks both interval lists; calls add(overlap) for every positive overlap and stops early
// when add returns true. Returns whether it stopped early.
template <typename T, typename Add>
bool walk_overlaps(const set_interval<T>& a, const set_interval<T>& b, Add add) {
  const auto& ma = a.intervals();
  const auto& mb = b.intervals();
  if (ma.empty() || mb.empty()) return false;
  auto ia = ma.begin();
  auto ib = mb.begin();
  while (ia != ma.end() && ib != mb.end()) {
    T lo = std::max(ia->first, ib->first);
    T hi = std::min(ia->second, ib->second);
    if (lo < hi && add(static_cast<int>(hi - lo))) return true;
    if (ib->second <= ia->second)
      ++ib;
    else
      ++ia;
  }
  return false;
}

}  // namespace

template <typename T>
std::uint64_t size_intersection(const set_interval<T>& a, const set_interval<T>& b) {
  std::int32_t count = 0;
  walk_overlaps(a, b, [&](int d) {
    count += d;
    return false;
  });
  return static_cast<std::uint64_t>(count);
}

template <typename T>
bool size_intersection_at_least(const set_interval<T>& a, const set_interval<T>& b, int n) {
  int count = 0;
  return walk_overlaps(a, b, [&](int d) {
    count += d;
    return count >= n;
  });
}

std::ostream& operator<<(std::ostream& os, const set_interval<int>& s) {
  for (const auto& [start, end] : s.intervals()) os << "[" << start << "," << end - 1 << "] ";
  return os;
}

template class set_interval<int>;
template class set_interval<unsigned int>;
template class set_interval<std::uint64_t>;
template std::uint64_t size_intersection(const set_interval<int>&, const set_interval<int>&);
template std::uint64_t size_intersection(const set_interval<std::uint64_t>&,
                                         const set_interval<std::uint64_t>&);
template bool size_intersection_at_least(const set_interval<int>&, const set_interval<int>&, int);
template bool size_intersection_at_least(const set_interval<std::uint64_t>&,
                                         const set_interval<std::uint64_t>&, int);

}  // namespace kiv
