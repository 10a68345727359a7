/*
 * Checks the generator that picks groups of five point indices out of n, each with a sixth index
 * as check point. Small cases are compared as text through text_of, larger ones by rules that a
 * list must keep. Lists are obtained from a generator object with init and generate, or from the
 * static lookups, which cache a list once it has been found.
 */
#include "core/adjust/ph_quintupel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>

namespace ph_quintupel_test {

std::string text_of(const std::vector<ph_quintupel>& l) {
  std::ostringstream os;
  for (std::size_t t = 0; t < l.size(); ++t) {
    if (t) os << "; ";
    const ph_quintupel& q = l[t];
    os << q.i[0] << ' ' << q.i[1] << ' ' << q.i[2] << ' ' << q.i[3] << ' ' << q.i[4] << '|'
       << q.i[5];
  }
  return os.str();
}

TEST(Quintupel, SixPointsGiveTheRotatedTuples) {
  ph_quintupel_generator g;
  g.init(6);
  ASSERT_TRUE(g.generate());
  // Each tuple is the previous one rotated right by one place, so each of the six points is the
  // check point exactly once.
  EXPECT_EQ(text_of(g.tuples()),
            "0 1 2 3 4|5; 5 0 1 2 3|4; 4 5 0 1 2|3; 3 4 5 0 1|2; 2 3 4 5 0|1; 1 2 3 4 5|0");
  EXPECT_EQ(g.span_text(), "00000");
}

TEST(Quintupel, FivePointsHaveNoCheckPoint) {
  std::vector<ph_quintupel> l;
  ASSERT_TRUE(ph_quintupel_generator::get(5, l));
  ASSERT_EQ(l.size(), 6u);
  // All five points are used up, so the check index is -1 and the six tuples are equal.
  for (const ph_quintupel& q : l) EXPECT_EQ(text_of({q}), "0 1 2 3 4|-1");
}

TEST(Quintupel, FewerThanFivePointsHaveNoList) {
  for (int n : {-1, 0, 1, 2, 3, 4}) {
    std::vector<ph_quintupel> l(2);
    // A marker value: a failed lookup must leave the caller's list untouched, both in size and in
    // content.
    l[0].i[0] = 42;
    EXPECT_FALSE(ph_quintupel_generator::get(n, l)) << "n = " << n;
    ASSERT_EQ(l.size(), 2u) << "n = " << n;
    EXPECT_EQ(l[0].i[0], 42) << "n = " << n;
    // Not cached: the next lookup searches again, with the same answer.
    EXPECT_FALSE(ph_quintupel_generator::get(n, l)) << "n = " << n;
  }
}

TEST(Quintupel, ListsHaveTheirLengthAndValidCheckPoints) {
  struct Row {
    int n;
    int num;
  };
  // The length grows in steps, not with each n: 7 and 8 share 7 tuples, while 38 to 39 jumps from
  // 16 to 32.
  for (const Row& r : {Row{7, 7}, Row{8, 7}, Row{9, 9}, Row{13, 10}, Row{16, 12}, Row{26, 16},
                       Row{38, 16}, Row{39, 32}}) {
    std::vector<ph_quintupel> l;
    ASSERT_TRUE(ph_quintupel_generator::get(r.n, l)) << "n = " << r.n;
    ASSERT_EQ(static_cast<int>(l.size()), r.num) << "n = " << r.n;
    EXPECT_EQ(ph_quintupel_generator::num_quintupel(r.n), r.num) << "n = " << r.n;
    EXPECT_EQ(text_of({l[0]}).substr(0, 9), "0 1 2 3 4") << "n = " << r.n;
    for (const ph_quintupel& q : l) {
      std::vector<int> five(q.i, q.i + 5);
      // Sorting puts duplicates side by side, gives the smallest and largest index at the ends,
      // and is required by the binary search below.
      std::sort(five.begin(), five.end());
      EXPECT_EQ(std::adjacent_find(five.begin(), five.end()), five.end())
          << "n = " << r.n << ": " << text_of({q});
      EXPECT_GE(five.front(), 0) << "n = " << r.n;
      EXPECT_LT(five.back(), r.n) << "n = " << r.n;
      // With more than five points a check point must exist, so -1 is not accepted here.
      EXPECT_GE(q.i[5], 0) << "n = " << r.n;
      EXPECT_FALSE(std::binary_search(five.begin(), five.end(), q.i[5]))
          << "n = " << r.n << ": " << text_of({q});
    }
  }
}

TEST(Quintupel, SecondLookupComesFromTheCache) {
  std::vector<ph_quintupel> a, b;
  std::string text;
  double ratio = -1;
  // The first lookup must really search, so n = 11 must not be used by another test that shares
  // the cache.
  ASSERT_TRUE(ph_quintupel_generator::get_with_info(11, a, text, ratio));
  EXPECT_NE(text, "<nil>");
  // Nine tuples fill 45 places with 11 points, so a point is used about 4.09 times on average.
  EXPECT_DOUBLE_EQ(ratio, 5.0 * 9 / 11);
  ASSERT_TRUE(ph_quintupel_generator::get_with_info(11, b, text, ratio));
  // A cached answer carries no search report: the text is the marker and the ratio is reset to 0.
  EXPECT_EQ(text, "<nil>");
  EXPECT_EQ(ratio, 0);
  EXPECT_EQ(a, b);
}

}  // namespace
