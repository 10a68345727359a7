// kiv::set_vector: a vector of (defined flag, element) pairs together with the set of its
// defined indices. Rule kept by the users: index i is in `defined` exactly when entries[i].first
// is set; iteration over the defined entries follows `defined` and never tests the flags.
#ifndef MRV_UTIL_KIV_SET_VECTOR_H
#define MRV_UTIL_KIV_SET_VECTOR_H

#include <utility>
#include <vector>

#include "util/kiv_set_interval.h"

namespace kiv {

template <typename T>
class set_vector {
 public:
  using entry_type = std::pair<bool, T>;
  using index_set = set_interval<unsigned long>;

  // Position in the defined entries; dereferencing gives the index and its entry.
  template <typename Vec, typename SetIt>
  class defd_iterator {
   public:
    defd_iterator(Vec* v, SetIt it) : v_(v), it_(it) {}
    auto operator*() const {
      return std::pair<unsigned long, decltype((*v_)[0])>(*it_, (*v_)[*it_]);
    }
    defd_iterator& operator++() {
      ++it_;
      return *this;
    }
    bool operator==(const defd_iterator& o) const { return it_ == o.it_; }
    unsigned long index() const { return *it_; }

   private:
    Vec* v_;
    SetIt it_;
  };
  using const_defd_iterator =
      defd_iterator<const std::vector<entry_type>, index_set::const_iterator>;
  using mutable_defd_iterator = defd_iterator<std::vector<entry_type>, index_set::iterator>;

  // Sets the number of entries to n; added entries are defined copies of e, removed ones are
  // destroyed, and `defined` follows.
  void resize(unsigned long n, const T& e) {
    const unsigned long m = entries.size();
    if (m == 0) {
      defined.clear();
      defined.insert_interval(0, n);
    } else if (m < n) {
      defined.insert_interval(m, n);
    } else if (m > n) {
      defined.erase_interval(n, m);
    }
    if (n < m) {
      entries.erase(entries.begin() + static_cast<long>(n), entries.end());
    } else {
      entries.insert(entries.end(), n - m, entry_type(true, e));
    }
  }
  // No entries, nothing defined.
  void clear() {
    entries.clear();
    defined.clear();
  }
  // Marks every entry undefined.
  void undefine_all() {
    for (auto& e : entries) e.first = false;
    defined.clear();
  }
  // Sets the defined flag of entry i (REQUIRES: i < size()) and `defined` with it.
  void set_defd(unsigned long i, bool d) {
    entries.at(i).first = d;
    if (d) {
      defined.insert(i);
    } else {
      defined.erase(i);
    }
  }

  unsigned long size() const { return entries.size(); }
  const_defd_iterator begin_defd() const { return {&entries, defined.begin()}; }
  const_defd_iterator end_defd() const { return {&entries, defined.end()}; }
  mutable_defd_iterator begin_defd() { return {&entries, defined.begin()}; }
  mutable_defd_iterator end_defd() { return {&entries, defined.end()}; }

  std::vector<entry_type> entries;
  index_set defined;
};

}  // namespace kiv

#endif
