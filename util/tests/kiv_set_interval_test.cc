#include "util/kiv_set_interval.h"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

namespace {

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
  s.insert_interval(0, 6);
  EXPECT_EQ(str(s), "[0,5] ");
  EXPECT_EQ(s.size(), 6u);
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
  EXPECT_EQ(kiv::size_intersection(a, b), 4u);
  EXPECT_EQ(kiv::size_intersection(b, a), 4u);
  EXPECT_EQ(kiv::size_intersection(a, iset()), 0u);
  EXPECT_TRUE(kiv::size_intersection_at_least(a, b, 2));
  EXPECT_TRUE(kiv::size_intersection_at_least(a, b, 4));
  EXPECT_FALSE(kiv::size_intersection_at_least(a, b, 5));
  EXPECT_TRUE(kiv::size_intersection_at_least(a, b, 0));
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
  EXPECT_TRUE(s.insert(s.end(), top) == s.end());
  EXPECT_EQ(s.size(), 1u);
}

}  // namespace
