/*
 * Exercises the quotient space, which maps a key to a class of members with a common point set,
 * and the bit filter extracted from it. extract lays every class out as a row of bits over one
 * range lo to hi; applying a set or adding single points then counts, row by row, how many of the
 * class's points are covered. The tests build small spaces with classes and check range, counts
 * and printed tables.
 */
#include "core/pginfo/ph_quotspace.h"

#include <gtest/gtest.h>

#include <sstream>

namespace ph_quotspace_test {

kiv::set_interval<int> set_of(std::initializer_list<int> v) {
  kiv::set_interval<int> s;
  for (int x : v) s.insert(x);
  return s;
}

ph::quotspace<unsigned long, int> classes(
    std::initializer_list<std::pair<unsigned long, kiv::set_interval<int>>> c) {
  ph::quotspace<unsigned long, int> q;
  for (const auto& [k, p] : c) {
    q[k].points = p;
    q[k].members.insert(static_cast<int>(k));
  }
  return q;
}

TEST(Bitfilter, ClassesWithoutPointsGiveAOneElementRange) {
  // Neither input has a smallest or largest point, so the range falls back to 0 to 0, which is
  // still one bit wide.
  for (const auto& q : {classes({}), classes({{7, set_of({})}})}) {
    ph::incremental_bitfilter b;
    ph::extract(b, q);
    EXPECT_EQ(b.lo, 0);
    EXPECT_EQ(b.hi, 0);
    EXPECT_EQ(b.mask.size(), 1u);
    for (const auto& [k, s] : b.samples) EXPECT_EQ(s.bits.size(), 1u);
  }
}

TEST(Bitfilter, FilteredCountsStayWithinTheRows) {
  struct Row {
    const char* name;
    kiv::set_interval<int> applied;
    int n1, n2;  // filtered counts of classes 1 and 2
  };
  // The points span 3 to 9. Applying {4, 5, 6} leaves 4 and 5 in class 1 and 5 and 6 in class 2,
  // hence 2 and 2; points outside the span must not touch any row.
  const auto q = classes({{1, set_of({3, 4, 5})}, {2, set_of({5, 6, 9})}});
  const Row rows[] = {
      {"empty set", set_of({}), 0, 0},
      {"inside", set_of({4, 5, 6}), 2, 2},
      {"outside the range", set_of({0, 1, 2, 10, 11}), 0, 0},
      {"everything", set_of({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}), 3, 3},
  };
  for (const Row& r : rows) {
    ph::incremental_bitfilter b;
    ph::extract(b, q);
    EXPECT_EQ(b.lo, 3) << r.name;
    EXPECT_EQ(b.hi, 9) << r.name;
    b.apply_filter(r.applied);
    EXPECT_EQ(b.get_num_bits(1), r.n1) << r.name;
    EXPECT_EQ(b.get_num_bits(2), r.n2) << r.name;
    for (const auto& [k, s] : b.samples) {
      EXPECT_EQ(s.n_bits, 3) << r.name;
      EXPECT_LE(s.n_filtered, s.n_bits) << r.name;
    }
  }
}

TEST(Bitfilter, AddingOnePointMatchesApplyingTheSet) {
  const auto q = classes({{1, set_of({3, 4, 5})}, {2, set_of({5, 6, 9})}});
  ph::incremental_bitfilter inc, ref;
  ph::extract(inc, q);
  ph::extract(ref, q);
  inc.apply_filter(set_of({4}));
  // The second 5 must not count again, and 12 and -1 lie outside 3 to 9, so the result has to
  // equal {4, 5, 9}.
  for (int p : {5, 5, 9, 12, -1}) inc.add_point(p);
  ref.apply_filter(set_of({4, 5, 9}));
  EXPECT_EQ(inc.mask, ref.mask);
  for (const auto& [k, s] : ref.samples) {
    EXPECT_EQ(inc.samples[k].filtered, s.filtered) << "class " << k;
    EXPECT_EQ(inc.samples[k].n_filtered, s.n_filtered) << "class " << k;
  }
}

TEST(Bitfilter, MissingKeyIsReportedAndCountsZero) {
  ph::incremental_bitfilter b;
  ph::extract(b, classes({{1, set_of({3})}}));
  testing::internal::CaptureStderr();
  EXPECT_EQ(b.get_num_bits(99), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "incremental_bitfilter: get_num_bits: illegal access, internal error.\n");
}

TEST(Bitfilter, ExtractDiscardsOldRows) {
  ph::incremental_bitfilter b;
  ph::extract(b, classes({{1, set_of({3})}, {2, set_of({8})}}));
  ph::extract(b, classes({{5, set_of({1, 2})}}));
  // ASSERT rather than EXPECT, because the next line dereferences begin().
  ASSERT_EQ(b.samples.size(), 1u);
  EXPECT_EQ(b.samples.begin()->first, 5u);
  EXPECT_EQ(b.lo, 1);
  EXPECT_EQ(b.hi, 2);
}

TEST(Quotspace, TablesNameTheirContents) {
  const auto q = classes({{0x1f, set_of({3, 4, 5, 9})}});
  std::ostringstream os;
  q.out_tab(os);
  EXPECT_NE(os.str().find("quotspace, 1 entries"), std::string::npos) << os.str();
  EXPECT_NE(os.str().find("[3,5] [9,9]"), std::string::npos) << os.str();
  EXPECT_NE(os.str().find("1f"), std::string::npos) << os.str();
  ph::incremental_bitfilter b;
  ph::extract(b, q);
  b.apply_filter(set_of({4}));
  std::ostringstream ot;
  b.out_tab(ot);
  // The places stand for 3 to 9: points 3, 4, 5 and 9 give |||...|, and the filtered point 4 marks
  // place 4 - 3 = 1, the second one.
  EXPECT_NE(ot.str().find("|||...|"), std::string::npos) << ot.str();
  EXPECT_NE(ot.str().find(".*....."), std::string::npos) << ot.str();
}

}  // namespace
