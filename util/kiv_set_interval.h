// kiv::set_interval: a set of integers stored as sorted half-open intervals [start, end).
// Rule kept by every operation: intervals neither overlap nor touch, so each maximal run of
// consecutive values is exactly one interval, and size() is the sum of (end - start).
// The largest value of T is never held, as its interval's end would not be representable:
// inserting it changes nothing and reports it as not inserted.
// Instantiated for int, unsigned int and uint64_t in kiv_set_interval.cc.
#ifndef MRV_UTIL_KIV_SET_INTERVAL_H
#define MRV_UTIL_KIV_SET_INTERVAL_H

#include <cstdint>
#include <iosfwd>
#include <map>
#include <iterator>
#include <utility>

namespace kiv {

template <typename T>
class set_interval;

// Position in a set: the interval and the current value; the end position is the map's end
// with value 0. Const and mutable forms differ only in the map iterator they hold.
template <typename T, typename MapIt, typename Set>
class set_interval_iterator_base {
 public:
  set_interval_iterator_base() = default;
  set_interval_iterator_base(Set* s, MapIt it, T v) : set_(s), it_(it), value_(v) {}

  T operator*() const { return value_; }
  set_interval_iterator_base& operator++() {
    ++value_;
    if (value_ == it_->second) {
      ++it_;
      value_ = it_ == set_->intervals().end() ? T(0) : it_->first;
    }
    return *this;
  }
  set_interval_iterator_base operator++(int) {
    auto old = *this;
    ++*this;
    return old;
  }
  bool operator==(const set_interval_iterator_base& o) const {
    return it_ == o.it_ && value_ == o.value_;
  }

  MapIt interval() const { return it_; }
  T value() const { return value_; }

 private:
  Set* set_ = nullptr;
  MapIt it_{};
  T value_ = 0;
};

template <typename T>
using set_interval_iterator =
    set_interval_iterator_base<T, typename std::map<T, T>::iterator, set_interval<T>>;
template <typename T>
using set_interval_const_iterator =
    set_interval_iterator_base<T, typename std::map<T, T>::const_iterator, const set_interval<T>>;

template <typename T>
class set_interval {
 public:
  using map_type = std::map<T, T>;  // start -> one past the last value
  using iterator = set_interval_iterator<T>;
  using const_iterator = set_interval_const_iterator<T>;

  // Adds x; returns its position and whether it was new (end() and false for the largest T).
  std::pair<iterator, bool> insert(T x);
  // Adds x next to a position that is likely to hold or precede it; returns x's position.
  // REQUIRES: hint is a current position of this set or end().
  iterator insert(iterator hint, T x);
  // Adds every v with a <= v < b; nothing when a >= b.
  void insert_interval(T a, T b);

  // Removes the value at i (nothing for end()). REQUIRES: i is a current position.
  void erase(iterator i);
  // Removes x; returns 1 if it was in the set, 0 otherwise.
  std::size_t erase(T x);

  // Removes every v with n <= v <= m and keeps the count.
  void erase_interval(T n, T m);
  // Removes the values from position a up to but excluding b and keeps the count.
  // REQUIRES: a and b are current positions of this set, a not after b.
  void erase(iterator a, iterator b);

  template <typename It, typename Self>
  static It find_template(Self& self, T x);
  // Position of the smallest value not below x, or the end.
  template <typename It, typename Self>
  static It lower_bound_template(Self& self, T x);
  // Position of the smallest value above x, or the end.
  template <typename It, typename Self>
  static It upper_bound_template(Self& self, T x);
  // Number of values from position a up to but excluding b. REQUIRES: a not after b.
  std::uint64_t size_subset(const_iterator a, const_iterator b) const;
  iterator find(T x) { return find_template<iterator>(*this, x); }
  const_iterator find(T x) const { return find_template<const_iterator>(*this, x); }
  bool contains(T x) const { return find(x) != end(); }

  iterator begin();
  iterator end() { return iterator(this, intervals_.end(), T(0)); }
  const_iterator begin() const;
  const_iterator end() const { return const_iterator(this, intervals_.end(), T(0)); }

  std::uint64_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  void clear() {
    intervals_.clear();
    size_ = 0;
  }
  const map_type& intervals() const { return intervals_; }
  map_type& intervals() { return intervals_; }

  bool operator==(const set_interval& o) const { return intervals_ == o.intervals_; }

 private:
  map_type intervals_;
  std::uint64_t size_ = 0;
};

template <typename T>
template <typename It, typename Self>
It set_interval<T>::find_template(Self& self, T x) {
  auto& m = self.intervals_;
  if (m.empty()) return It(&self, m.end(), T(0));
  auto next = m.upper_bound(x);
  if (next == m.begin()) return It(&self, m.end(), T(0));
  auto prev = std::prev(next);
  if (x < prev->second) return It(&self, prev, x);
  return It(&self, m.end(), T(0));
}

template <typename T>
template <typename It, typename Self>
It set_interval<T>::lower_bound_template(Self& self, T x) {
  auto& m = self.intervals_;
  auto next = m.upper_bound(x);
  if (next != m.begin()) {
    auto prev = std::prev(next);
    if (x < prev->second) return It(&self, prev, x);
  }
  return next == m.end() ? It(&self, m.end(), T(0)) : It(&self, next, next->first);
}

template <typename T>
template <typename It, typename Self>
It set_interval<T>::upper_bound_template(Self& self, T x) {
  auto& m = self.intervals_;
  auto next = m.upper_bound(x);
  if (next != m.begin()) {
    auto prev = std::prev(next);
    // x < second first, so that x + 1 cannot overflow.
    if (x < prev->second && x + 1 < prev->second) return It(&self, prev, x + 1);
  }
  return next == m.end() ? It(&self, m.end(), T(0)) : It(&self, next, next->first);
}

// Number of values in both sets (counted as a signed 32-bit int, as the callers expect).
template <typename T>
std::uint64_t size_intersection(const set_interval<T>& a, const set_interval<T>& b);
// Whether a and b share at least n values; for n <= 0, whether they share any.
template <typename T>
bool size_intersection_at_least(const set_interval<T>& a, const set_interval<T>& b, int n);

// "[first,last] " for every interval in order; an empty set writes nothing.
std::ostream& operator<<(std::ostream& os, const set_interval<int>& s);

extern template class set_interval<int>;
extern template class set_interval<unsigned int>;
extern template class set_interval<std::uint64_t>;
extern template std::uint64_t size_intersection(const set_interval<int>&, const set_interval<int>&);
extern template std::uint64_t size_intersection(const set_interval<std::uint64_t>&,
                                                const set_interval<std::uint64_t>&);
extern template bool size_intersection_at_least(const set_interval<int>&,
                                                const set_interval<int>&, int);
extern template bool size_intersection_at_least(const set_interval<std::uint64_t>&,
                                                const set_interval<std::uint64_t>&, int);

// Clears out and fills it with the gaps of s: [b, c) for every two consecutive intervals
// [a, b) and [c, d) of s, that is the values between s's smallest and largest not in s.
template <typename T>
void inner_complement(const set_interval<T>& s, set_interval<T>& out) {
  out.clear();
  const auto& iv = s.intervals();
  for (auto it = iv.begin(); it != iv.end(); ++it) {
    auto next = std::next(it);
    if (next == iv.end()) break;
    out.insert_interval(it->second, next->first);
  }
}

}  // namespace kiv

#endif
