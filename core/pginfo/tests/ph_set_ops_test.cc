/*
 * Checks the run-by-run intersection of two integer interval sets against a table of expected
 * runs. Each case is tried with its arguments in both orders, since the result must not depend on
 * which set comes first.
 */
#include "core/pginfo/ph_set_ops.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace ph_set_ops_test {

using iset = kiv::set_interval<int>;
using runs = std::vector<std::pair<int, int>>;

iset of_runs(const runs& r) {
  iset s;
  for (const auto& [a, b] : r) s.insert_interval(a, b);
  return s;
}

TEST(SetOps, CommonRunsAndIntersection) {
  const struct {
    const char* name;
    runs a, b, common;
  } cases[] = {
      {"disjoint", {{0, 3}}, {{5, 8}}, {}},
      {"touching runs share nothing", {{0, 3}}, {{3, 6}}, {}},
      {"one inside the other", {{0, 10}}, {{2, 4}, {6, 7}}, {{2, 4}, {6, 7}}},
      {"staggered", {{0, 4}, {6, 10}}, {{2, 8}}, {{2, 4}, {6, 8}}},
      {"equal ends", {{1, 5}, {7, 9}}, {{1, 5}, {8, 9}}, {{1, 5}, {8, 9}}},
      {"one empty", {}, {{0, 4}}, {}},
  };
  for (const auto& c : cases) {
    for (const bool swapped : {false, true}) {
      const iset a = of_runs(swapped ? c.b : c.a), b = of_runs(swapped ? c.a : c.b);
      runs seen;
      ph::for_each_common_run(a, b, [&](int lo, int hi) { seen.emplace_back(lo, hi); });
      EXPECT_EQ(seen, c.common) << c.name << (swapped ? " (swapped)" : "");
      const iset r = ph::make_intersection(a, b);
      EXPECT_TRUE(r == of_runs(c.common)) << c.name;
      std::uint64_t n = 0;
      // Runs are half open, so a length is hi - lo: {2, 4} and {6, 8} of the staggered case hold 2
      // + 2 = 4 elements.
      for (const auto& [lo, hi] : c.common) n += static_cast<std::uint64_t>(hi - lo);
      EXPECT_EQ(r.size(), n) << c.name;
    }
  }
}

}  // namespace
