// num::dbg: plain recorders in which the core collects sampled values for debugging. Nothing
// prints them; the flag and the three integers are kept at their defaults (true, 20, 1, 0).
#ifndef MRV_NUMERICS_NUM_DBG_H
#define MRV_NUMERICS_NUM_DBG_H

#include <string>
#include <utility>
#include <vector>

namespace num::dbg {

// One recorded sample: the argument (domain) and its value (target).
template <typename X, typename Y>
struct domain_target_pair {
  X domain;
  Y target;
};

// A list of (X, Y) samples under a title and two axis labels.
template <typename X, typename Y>
struct table_of_values {
  bool flag = true;
  int i0 = 20;
  int i1 = 1;
  int i2 = 0;
  std::string title = "table_of_values";
  std::string domain_label = "DBG_DOMAIN";
  std::string target_label = "DBG_TARGET";
  std::vector<domain_target_pair<X, Y>> values;

  void append(const X& x, const Y& y) { values.push_back({x, y}); }
};

// A list of entries E, each with its own lists of A values and of B values.
template <typename E, typename A, typename B>
struct table_of_dynamic_values_2 {
  bool flag = true;
  int i0 = 20;
  int i1 = 1;
  int i2 = 0;
  std::string title = "table_of_dynamic_values";
  std::string domain_label = "DBG_DOMAIN";
  std::string target_label = "DBG_TARGET";
  std::vector<E> entries;
  std::vector<std::vector<A>> values_a;
  std::vector<std::vector<B>> values_b;

  // Appends an entry with empty value lists; returns its index.
  int append_entry(const E& e) {
    entries.push_back(e);
    values_a.emplace_back();
    values_b.emplace_back();
    return static_cast<int>(entries.size()) - 1;
  }
  // REQUIRES: i is the index of an appended entry.
  void append_a(int i, const A& a) { values_a[i].push_back(a); }
  void append_b(int i, const B& b) { values_b[i].push_back(b); }
};

}  // namespace num::dbg

#endif
