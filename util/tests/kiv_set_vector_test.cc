// Set vectors keep their defined set in step with their entries; demappers yield map values.
#include "util/kiv_set_vector.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>

#include "util/kiv_demapper.h"

namespace kiv_set_vector_test {

// Prints the stored intervals directly, second bound excluded, so indices 0 to 4 show as [0,5).
std::string defined(const kiv::set_vector<int>& v) {
  std::ostringstream os;
  for (auto it = v.defined.intervals().begin(); it != v.defined.intervals().end(); ++it)
    os << "[" << it->first << "," << it->second << ")";
  return os.str();
}

TEST(SetVector, ResizeFollowsWithTheDefinedSet) {
  struct step {
    unsigned long n;
    std::string defined;
    std::uint64_t count;
  };
  const struct {
    const char* name;
    std::vector<step> steps;
  } cases[] = {
      {"grow from empty", {{5, "[0,5)", 5}}},
      {"grow then shrink", {{5, "[0,5)", 5}, {3, "[0,3)", 3}}},
      {"empty to zero", {{0, "", 0}}},
      {"grow twice", {{2, "[0,2)", 2}, {4, "[0,4)", 4}}},
  };
  for (const auto& c : cases) {
    kiv::set_vector<int> v;
    for (const auto& s : c.steps) {
      // The steps of a row share one vector, so each resize starts from the last one's result:
      // growing 2 to 4 must extend [0,2) to [0,4), with the new entries defined and set to 7.
      v.resize(s.n, 7);
      EXPECT_EQ(v.size(), s.n) << c.name;
      EXPECT_EQ(defined(v), s.defined) << c.name;
      EXPECT_EQ(v.defined.size(), s.count) << c.name;
      for (const auto& e : v.entries) EXPECT_TRUE(e.first && e.second == 7) << c.name;
    }
  }
}

TEST(SetVector, IterationFollowsTheDefinedSet) {
  kiv::set_vector<int> v;
  v.resize(6, 0);
  v.undefine_all();
  v.set_defd(1, true);
  v.set_defd(4, true);
  v.entries[4].second = 40;
  v.entries[2].first = true;  // a flag alone is not followed
  std::string seen;
  // Each element pairs an index with its entry, itself a flag and a value. Index 2 is skipped
  // because its flag was set without set_defd.
  for (auto it = v.begin_defd(); it != v.end_defd(); ++it)
    seen += std::to_string((*it).first) + "=" + std::to_string((*it).second.second) + " ";
  EXPECT_EQ(seen, "1=0 4=40 ");
  // Shrinking a set whose last entries are undefined keeps the count.
  v.resize(3, 0);
  // Index 4 goes with its entry and index 1 stays.
  EXPECT_EQ(v.defined.size(), 1u);
}

TEST(Demapper, YieldsMappedValuesInKeyOrder) {
  std::map<int, std::string> m{{3, "c"}, {1, "a"}};
  std::string s;
  for (auto it = kiv::make_demapper(m.begin()); it != kiv::make_demapper(m.end()); ++it) {
    // The value is copied into s before the next line changes it, so s lacks the marks, while the
    // change goes through the iterator into the map itself.
    s += *it + std::to_string(it.key());
    *it += "!";
  }
  EXPECT_EQ(s, "a1c3");
  EXPECT_EQ(m[1], "a!");
}

}  // namespace
