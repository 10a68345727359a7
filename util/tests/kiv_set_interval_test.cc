/*
 * Checks a set of integers held as merged runs, through inserts, erases, searches, bounds,
 * intersections and gaps. Table rows build a set value by value, then compare its printed form and
 * its size, so a wrong run and a wrong count both show. Two notations meet here: the printed form
 * includes both ends, while the pairs from intervals() exclude the second, so 5, 6, 7 print as
 * [5,7] and are held as {5, 8}. The last test replays random steps on several sets against
 * std::set.
 */
#include "util/kiv_set_interval.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <sstream>
#include <vector>

namespace kiv_set_interval_test {

using iset = kiv::set_interval<int>;

std::string str(const iset& s) {
  std::ostringstream os;
  os << s;
  return os.str();
}

iset of(std::initializer_list<int> values) {
  iset s;
  for (int v : values) s.insert(v);
  return s;
}

struct insert_case {
  std::vector<int> values;
  std::string printed;
  std::uint64_t size;
};

TEST(SetInterval, InsertMergesRuns) {
  const insert_case cases[] = {
      {{}, "", 0},
      {{5, 7, 6}, "[5,7] ", 3},
      {{1, 2, 3, 7}, "[1,3] [7,7] ", 4},
      {{3, 1, 2}, "[1,3] ", 3},          // joins through the middle
      {{10, 8, 9, 12, 11}, "[8,12] ", 5},
      {{4, 4, 4}, "[4,4] ", 1},
      {{-3, -1, 0, -2}, "[-3,0] ", 4},
      {{0, 2, 4}, "[0,0] [2,2] [4,4] ", 3},
  };
  for (const auto& c : cases) {
    iset s;
    for (int v : c.values) s.insert(v);
    EXPECT_EQ(str(s), c.printed);
    EXPECT_EQ(s.size(), c.size);
  }
}

TEST(SetInterval, InsertReportsWhetherNew) {
  iset s = of({1, 2});
  auto [pos, fresh] = s.insert(2);
  EXPECT_FALSE(fresh);
  EXPECT_EQ(*pos, 2);
  EXPECT_EQ(s.size(), 2u);
  auto r = s.insert(3);
  EXPECT_TRUE(r.second);
  EXPECT_EQ(*r.first, 3);
  EXPECT_EQ(str(s), "[1,3] ");
}

TEST(SetInterval, InsertInterval) {
  iset s = of({2, 3});
  // The second bound is excluded: 0 to 6 adds 0 through 5 and swallows the 2 and 3 already there,
  // so the size is 6, not 8.
  s.insert_interval(0, 6);
  EXPECT_EQ(str(s), "[0,5] ");
  EXPECT_EQ(s.size(), 6u);
  // Equal bounds and reversed bounds both describe an empty range and must leave the set as it
  // was.
  s.insert_interval(9, 9);
  s.insert_interval(9, 3);
  EXPECT_EQ(s.size(), 6u);
  s.insert_interval(7, 10);
  EXPECT_EQ(str(s), "[0,5] [7,9] ");
  s.insert_interval(6, 7);  // closes the gap
  EXPECT_EQ(str(s), "[0,9] ");
  EXPECT_EQ(s.intervals().size(), 1u);
}

TEST(SetInterval, EraseCases) {
  struct erase_case {
    int value;
    std::string printed;
    std::size_t removed;
  };
  const erase_case cases[] = {
      {1, "[0,0] [2,2] ", 1},  // middle
      {0, "[1,2] ", 1},        // first
      {2, "[0,1] ", 1},        // last
      {7, "[0,2] ", 0},        // absent
  };
  for (const auto& c : cases) {
    iset s = of({0, 1, 2});
    EXPECT_EQ(s.erase(c.value), c.removed);
    EXPECT_EQ(str(s), c.printed);
    EXPECT_EQ(s.size(), 3 - c.removed);
  }
  iset single = of({4});
  EXPECT_EQ(single.erase(4), 1u);
  EXPECT_TRUE(single.empty());
  EXPECT_TRUE(single.intervals().empty());
  single.erase(single.end());
  EXPECT_TRUE(single.empty());
}

TEST(SetInterval, FindAndIterate) {
  iset s = of({1, 2, 3, 7});
  EXPECT_TRUE(s.find(2) != s.end());
  // With 1 to 3 held as {1, 4}, 4 is the run's excluded end, so an off-by-one in the search would
  // find it; 0 and 8 lie outside the outer runs.
  EXPECT_TRUE(s.find(4) == s.end());
  EXPECT_TRUE(s.find(0) == s.end());
  EXPECT_TRUE(s.find(8) == s.end());
  std::vector<int> seen;
  for (int v : s) seen.push_back(v);
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 3, 7}));
  const iset& cs = s;
  EXPECT_EQ(*cs.find(7), 7);
  const iset empty;
  EXPECT_TRUE(empty.begin() == empty.end());
}

TEST(SetInterval, EraseAtIteratorKeepsInvariant) {
  iset s;
  s.insert_interval(0, 10);
  // Each position is looked up anew, since the erase before it changed the runs. Removing 5 splits
  // 0 to 9, then 0 and 9 shorten the outer ends: 4 + 3 values remain.
  s.erase(s.find(5));
  s.erase(s.find(0));
  s.erase(s.find(9));
  EXPECT_EQ(str(s), "[1,4] [6,8] ");
  EXPECT_EQ(s.size(), 7u);
}

TEST(SetInterval, Intersections) {
  iset a;
  a.insert_interval(0, 10);
  iset b;
  b.insert_interval(2, 4);
  b.insert_interval(8, 12);
  // The sets hold 0 to 9 and 2, 3, 8 to 11; they share 2, 3, 8 and 9, and swapping the arguments
  // must not change the count.
  EXPECT_EQ(kiv::size_intersection(a, b), 4u);
  EXPECT_EQ(kiv::size_intersection(b, a), 4u);
  EXPECT_EQ(kiv::size_intersection(a, iset()), 0u);
  EXPECT_TRUE(kiv::size_intersection_at_least(a, b, 2));
  EXPECT_TRUE(kiv::size_intersection_at_least(a, b, 4));
  EXPECT_FALSE(kiv::size_intersection_at_least(a, b, 5));
  EXPECT_TRUE(kiv::size_intersection_at_least(a, b, 0));
  // A bound of 0 or less is not met trivially: the sets must still share at least one value, so
  // disjoint or empty sets give false.
  EXPECT_FALSE(kiv::size_intersection_at_least(a, of({20}), 0));
  EXPECT_FALSE(kiv::size_intersection_at_least(iset(), b, -1));
}

TEST(SetInterval, Uint64Instance) {
  kiv::set_interval<std::uint64_t> s;
  s.insert(1ull << 40);
  s.insert((1ull << 40) + 1);
  EXPECT_EQ(s.intervals().size(), 1u);
  EXPECT_EQ(s.size(), 2u);
}

TEST(SetInterval, UnsignedInstance) {
  using uset = kiv::set_interval<unsigned int>;
  // A run stores the value after its last one, and top has no successor in this type: top + 1
  // wraps to 0. So the set refuses top, and the largest value it can hold is top - 1, stored as
  // {top - 1, top}.
  constexpr unsigned int top = 0xFFFFFFFFu;
  struct unsigned_case {
    const char* name;
    std::vector<unsigned int> values;
    std::vector<std::pair<unsigned int, unsigned int>> intervals;
    std::uint64_t size;
  };
  const unsigned_case cases[] = {
      {"a run in any order", {5, 7, 6, 6}, {{5, 8}}, 3},
      {"below the largest", {top - 1, top - 2}, {{top - 2, top}}, 2},
      {"the largest is refused", {top, top}, {}, 0},
      {"the largest beside zero", {0, top}, {{0, 1}}, 1},
      {"the largest after its neighbour", {top - 1, top}, {{top - 1, top}}, 1},
  };
  for (const auto& c : cases) {
    uset s;
    for (unsigned int v : c.values) s.insert(v);
    const std::vector<std::pair<unsigned int, unsigned int>> got(s.intervals().begin(),
                                                                 s.intervals().end());
    EXPECT_EQ(got, c.intervals) << c.name;
    EXPECT_EQ(s.size(), c.size) << c.name;
  }
  uset s;
  s.insert(3);
  EXPECT_FALSE(s.insert(3).second);
  // Through a hint, a refused value is reported by the end position, as there is no element to
  // point at.
  EXPECT_TRUE(s.insert(s.end(), top) == s.end());
  EXPECT_EQ(s.size(), 1u);
}

}  // namespace

namespace kiv_set_interval_test {

// Unlike insert_interval, erase_interval takes both bounds as included: 3 to 4 on 1 through 6
// leaves 1, 2, 5, 6.
struct erase_interval_case {
  const char* name;
  std::vector<int> values;
  int n, m;
  std::string printed;
  std::uint64_t size;
};

TEST(SetInterval, EraseIntervalShortensSplitsAndDrops) {
  const erase_interval_case cases[] = {
      {"empty set", {}, 0, 5, "", 0},
      {"inside one run splits it", {1, 2, 3, 4, 5, 6}, 3, 4, "[1,2] [5,6] ", 4},
      {"tail of a run", {1, 2, 3, 4}, 3, 9, "[1,2] ", 2},
      {"head of a run", {4, 5, 6, 7}, 0, 5, "[6,7] ", 2},
      {"whole runs between", {0, 2, 3, 5, 8, 9}, 1, 6, "[0,0] [8,9] ", 3},
      {"reaches into two runs", {0, 1, 2, 5, 6, 7}, 2, 5, "[0,1] [6,7] ", 4},
      {"nothing in range", {0, 9}, 2, 5, "[0,0] [9,9] ", 2},
      {"m itself removed", {3, 4, 5}, 5, 5, "[3,4] ", 2},
      {"reversed range removes nothing", {3, 4, 5}, 5, 3, "[3,5] ", 3},
  };
  for (const auto& c : cases) {
    iset s = of({});
    for (int v : c.values) s.insert(v);
    s.erase_interval(c.n, c.m);
    EXPECT_EQ(str(s), c.printed) << c.name;
    EXPECT_EQ(s.size(), c.size) << c.name;
  }
}

TEST(SetInterval, BoundsAndSubsetSizes) {
  const iset s = of({2, 3, 4, 8, 9});
  struct bound_case {
    int x;
    int lower, upper;  // -1 for the end position
  };
  // The runs are 2 to 4 and 8 to 9. For 4 the upper bound jumps the gap to 8; for 5, inside the
  // gap, both bounds are 8.
  const bound_case cases[] = {{0, 2, 2}, {2, 2, 3}, {4, 4, 8}, {5, 8, 8}, {9, 9, -1}, {10, -1, -1}};
  for (const auto& c : cases) {
    auto lo = iset::lower_bound_template<iset::const_iterator>(s, c.x);
    auto up = iset::upper_bound_template<iset::const_iterator>(s, c.x);
    EXPECT_EQ(lo == s.end() ? -1 : *lo, c.lower) << "lower of " << c.x;
    EXPECT_EQ(up == s.end() ? -1 : *up, c.upper) << "upper of " << c.x;
  }
  EXPECT_EQ(s.size_subset(s.begin(), s.end()), 5u);
  EXPECT_EQ(s.size_subset(s.find(3), s.find(9)), 3u);
  EXPECT_EQ(s.size_subset(s.find(8), s.find(8)), 0u);
  kiv::set_interval<std::uint64_t> u;
  u.insert_interval(0, 4);
  u.erase_interval(2, ~std::uint64_t(0));  // the top value cannot overflow the bound
  EXPECT_EQ(u.size(), 2u);
}

TEST(SetInterval, InnerComplementHoldsTheGaps) {
  const struct {
    const char* name;
    iset in;
    iset want;
  } cases[] = {
      {"two gaps", of({1, 2, 5, 6, 9}), of({3, 4, 7, 8})},
      {"one interval", of({3, 4, 5}), iset{}},
      {"empty", iset{}, iset{}},
  };
  for (const auto& c : cases) {
    // Starts with a stray 42 to show that inner_complement replaces the old content of out. Values
    // before the first run and after the last do not count as gaps.
    iset out = of({42});
    kiv::inner_complement(c.in, out);
    EXPECT_EQ(str(out), str(c.want)) << c.name;
  }
}

// Frames leave and rejoin runs in several sets in turn, so that nodes freed by one set's
// joins are taken by another's splits: every set must still hold exactly what a plain set
// holds.
TEST(SetInterval, SplitsAndJoinsAcrossSetsMatchAPlainSet) {
  constexpr int kSets = 3, kRange = 24, kSteps = 4000;
  iset sets[kSets];
  std::set<int> want[kSets];
  // The fixed seed draws the same steps each time, so the step number in a failure can be
  // reproduced.
  std::mt19937 rng(7);
  for (int step = 0; step < kSteps; ++step) {
    const int k = static_cast<int>(rng() % kSets);
    const int v = static_cast<int>(rng() % kRange);
    const int how = static_cast<int>(rng() % 3);
    if (how == 0) {
      EXPECT_EQ(sets[k].insert(v).second, want[k].insert(v).second) << step;
    } else if (how == 1) {
      EXPECT_EQ(sets[k].erase(v), want[k].erase(v)) << step;
    } else {
      // Through a hint: the interval that holds or ends just before v, as callers pass it.
      auto hint = sets[k].find(v - 1);
      // The hint is the end position when v - 1 is absent, as it must be for v = 0; the insert
      // must still return v's position, also when v was already held.
      EXPECT_EQ(*sets[k].insert(hint, v), v) << step;
      want[k].insert(v);
    }
    std::vector<int> held;
    for (int x : sets[k]) held.push_back(x);
    EXPECT_EQ(held, std::vector<int>(want[k].begin(), want[k].end())) << step;
    EXPECT_EQ(sets[k].size(), want[k].size()) << step;
    // Runs neither overlap nor touch.
    const auto& iv = sets[k].intervals();
    for (auto it = iv.begin(); it != iv.end(); ++it) {
      ASSERT_LT(it->first, it->second) << step;
      if (std::next(it) != iv.end()) {
        // Strictly less, as an end equal to the next start, such as {1, 3} and {3, 5}, would be
        // one run stored as two.
        ASSERT_LT(it->second, std::next(it)->first) << step;
      }
    }
  }
}

}  // namespace
