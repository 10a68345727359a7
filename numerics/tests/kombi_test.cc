#include "numerics/kombi.h"

#include <gtest/gtest.h>

#include <sstream>
#include <thread>
#include <vector>

#include "numerics/num_random.h"

namespace kombi_test {

using t1 = kombi_tupel<1>;
using t2 = kombi_tupel<2>;
using t3 = kombi_tupel<3>;
using set3 = kombi_tupelmenge<t3>;

std::vector<t3> items(const set3& s) { return {s.begin(), s.end()}; }

TEST(Random, Drand48Sequence) {
  // The drand48 rule from state 0: 0xB, then 0xB * 0x5DEECE66D + 0xB.
  num::random g;
  EXPECT_EQ(g(), 11.0 / 281474976710656.0);
  EXPECT_EQ(g.state, 11u);
  g();
  EXPECT_EQ(g.state, (11 * 0x5DEECE66DULL + 11) & num::random::mask);
  g.seed(1103);
  EXPECT_EQ(g.state, 0x44F330EULL);
  num::rand_int_func r(g);
  for (int i = 0; i < 100; ++i) {
    const long k = r(7);
    EXPECT_GE(k, 0);
    EXPECT_LT(k, 7);
  }
  // Each thread's generator starts at state 0, whatever another thread did with its own.
  num::thread_random().state = 12345;
  std::uint64_t other = 1;
  std::thread([&] { other = num::thread_random().state; }).join();
  EXPECT_EQ(other, 0u);
  EXPECT_EQ(num::thread_random().state, 12345u);
}

TEST(Random, Shuffle) {
  // The draws decide every exchange: entries i and floor(u (i + 1)).
  num::random g(42), h(42);
  std::vector<int> v = {0, 1, 2, 3, 4, 5};
  num::random_shuffle(v.begin(), v.end(), num::rand_int_func(g));
  std::vector<int> want = {0, 1, 2, 3, 4, 5};
  for (int i = 1; i < 6; ++i) std::swap(want[i], want[static_cast<int>(h() * (i + 1))]);
  EXPECT_EQ(v, want);
}

TEST(Kombi, Builders) {
  set3 s;
  kombi_omnitupel<t3>().build({4, 1, 7, 3}, s);
  EXPECT_EQ(items(s), (std::vector<t3>{{1, 7, 3}, {4, 1, 3}, {4, 1, 7}, {4, 7, 3}}));

  set3 d;
  kombi_distributor<t3>().build({4, 1, 7, 3}, d);
  EXPECT_EQ(items(d), (std::vector<t3>{{1, 3, 4}, {1, 4, 7}}));
  set3 single;
  kombi_distributor<t3>().build({5}, single);
  EXPECT_EQ(items(single), (std::vector<t3>{{5, 5, 5}}));
  // Limited passes count their tuples.
  const struct {
    int limit;
    size_t made;
  } limits[] = {{0, 0}, {1, 1}, {2, 2}, {5, 3}};
  for (const auto& c : limits) {
    set3 l;
    kombi_distributor<t3>().build({1, 2, 3, 4, 5, 6, 7, 8, 9}, l, c.limit);
    EXPECT_EQ(l.size(), c.made) << "limit " << c.limit;
  }

  set3 p;
  kombi_distributor2<t1, t2, t3>().build({9}, {5, 1, 7}, p, 50);
  EXPECT_EQ(items(p), (std::vector<t3>{{1, 5, 9}}));
  kombi_distributor2<t1, t2, t3>{0}.build({9}, {5, 1, 7}, p, 50);  // only mode 1 acts
  EXPECT_EQ(p.size(), 1u);

  // Mode 0 removes what a build produces; other modes leave the set alone.
  kombi_omnitupel<t3>{0}.build({4, 1, 3}, s);
  EXPECT_EQ(items(s), (std::vector<t3>{{1, 7, 3}, {4, 1, 7}, {4, 7, 3}}));
  kombi_omnitupel<t3>{2}.build({9, 8, 7}, s);
  EXPECT_EQ(s.size(), 3u);

  kombi_tupelmenge<t1> ones;
  kombi_tupelmenge<t2> twos;
  kombi_omnitupel<t1>().build({6, 0}, ones);
  kombi_omnitupel<t2>().build({3, 1}, twos);
  set3 c;
  kombi_omnitupel2<t1, t2, t3>().build(ones, twos, c);
  EXPECT_EQ(items(c), (std::vector<t3>{{0, 1, 3}, {1, 3, 6}}));
}

TEST(Kombi, Select) {
  const auto fifty = [](std::int32_t) { return 50; };
  const struct {
    const char* name;
    kombi_indexmenge primary, secondary;
    std::vector<t3> want;
  } cases[] = {
      {"both empty", {}, {}, {}},
      {"three primaries", {9, 2, 5}, {}, {{9, 2, 5}}},
      {"two and two", {7, 3}, {1, 8}, {{1, 3, 7}, {3, 7, 8}}},
  };
  for (const auto& c : cases) {
    kombi_selection s{c.primary, c.secondary, fifty, {}};
    kombi_select_3(s);
    EXPECT_EQ(items(s.tuples), c.want) << c.name;
  }

  // Every pair of primaries with every secondary (45), then every primary triple (20): fewer
  // than wanted, so all of them.
  kombi_selection few{{0, 1, 2, 3, 4, 5}, {10, 11, 12}, [](std::int32_t) { return 70; }, {}};
  kombi_select_3(few);
  EXPECT_EQ(few.tuples.size(), 65u);

  // Random branches: enough distinct triples, repeatable from a reseeded generator, drawn from
  // the lists' own indices, one secondary index per triple where the secondaries are many.
  const struct {
    const char* name;
    int a, b;
  } drawn[] = {{"primaries dominate", 30, 2}, {"many secondaries", 12, 12}, {"mixed", 8, 5}};
  for (const auto& c : drawn) {
    kombi_selection s, again;
    for (int i = 0; i < c.a; ++i) s.primary.push_back(i);
    for (int i = 0; i < c.b; ++i) s.secondary.push_back(100 + i);
    s.wanted = again.wanted = [](std::int32_t n) { return n <= 8 ? 50 : 70; };
    again.primary = s.primary;
    again.secondary = s.secondary;
    num::thread_random().seed(1103);
    kombi_select_3(s);
    num::thread_random().seed(1103);
    kombi_select_3(again);
    EXPECT_GE(s.tuples.size(), 70u) << c.name;
    EXPECT_EQ(items(s.tuples), items(again.tuples)) << c.name;
    for (const t3& t : s.tuples) {
      EXPECT_TRUE(t[0] < t[1] && t[1] < t[2]) << c.name;
      EXPECT_LT(t[2], 100 + c.b) << c.name;
    }
  }
}

TEST(Kombi, LargeListsAreDrawnNotEnumerated) {
  // a = 1000, b = 3000: the clamped count of one-secondary triples sends the call to the
  // paired passes, each triple one secondary and two primaries.
  kombi_selection s;
  for (int i = 0; i < 1000; ++i) s.primary.push_back(i);
  for (int i = 0; i < 3000; ++i) s.secondary.push_back(10000 + i);
  s.wanted = [](std::int32_t) { return 70; };
  num::thread_random().seed(1103);
  kombi_select_3(s);
  EXPECT_GE(s.tuples.size(), 70u);
  EXPECT_LT(s.tuples.size(), 140u);
  for (const t3& t : s.tuples) {
    EXPECT_LT(t[1], 1000);
    EXPECT_GE(t[2], 10000);
  }
  // a = 1001 alone: more than 2 b, and the clamped triple count sends it to distributor passes.
  kombi_selection big;
  for (int i = 0; i < 1001; ++i) big.primary.push_back(i);
  big.wanted = [](std::int32_t) { return 70; };
  kombi_select_3(big);
  EXPECT_GE(big.tuples.size(), 70u);
}

TEST(Kombi, Output) {
  kombi_selection s;
  s.tuples.insert(t3{1, 2, 4});
  s.tuples.insert(t3{1, 2, 3});
  std::ostringstream os;
  os << s;
  EXPECT_EQ(os.str(), "{1,2,3} {1,2,4} ");
}

}  // namespace
