// Selector paths: parsing, errors, the stream output and split_indices.
#include "xmlmodel/selector.h"

#include <gtest/gtest.h>

#include <climits>
#include <sstream>

#include "xmlmodel/error.h"

namespace selector_test {

using kivxml::segment;

// The defaults stand for the fields a segment leaves unset: index -1, empty strings and a zero id.
// A row names just what its kind fills in, and the test still compares all five fields.
struct expected_segment {
  expected_segment(int k, int i = -1, std::string n = "", std::string q = "", std::uintptr_t id = 0)
      : kind(k), index(i), name(std::move(n)), quoted(std::move(q)), object_id(id) {}
  // As the rows show, 0 is a name, 1 an index, 2 a quoted string and 3 an object id.
  int kind;
  int index;
  std::string name;
  std::string quoted;
  std::uintptr_t object_id;
};

struct parse_case {
  std::string text;
  std::vector<expected_segment> segments;
};

TEST(SelectorTest, ParsesSegments) {
  // Some rows pin lenient results: "12abc" is one name segment that also keeps index 12, in "a b"
  // the later word replaces the earlier, a missing end quote is accepted, and an index too large
  // for int is cut to INT_MAX.
  const parse_case cases[] = {
      {"", {}},
      {"cameras", {{0, -1, "cameras"}}},
      {"cameras.3.frames", {{0, -1, "cameras"}, {1, 3}, {0, -1, "frames"}}},
      {"cameras . 3", {{0, -1, "cameras"}, {1, 3}}},
      {"\tcameras\n.\r3 ", {{0, -1, "cameras"}, {1, 3}}},
      {"@0x1a2b", {{3, -1, "", "", 0x1a2b}}},
      {"@1a2b", {{3, -1, "", "", 0x1a2b}}},
      {"@ 1A2B", {{3, -1, "", "", 0x1a2b}}},
      {"\"left cam\"", {{2, -1, "", "left cam"}}},
      {"\"left cam", {{2, -1, "", "left cam"}}},
      {"pgroups.\"a.b\".points", {{0, -1, "pgroups"}, {2, -1, "", "a.b"}, {0, -1, "points"}}},
      {"12abc", {{0, 12, "abc"}}},
      {"a b", {{0, -1, "b"}}},
      {"_x9.y_", {{0, -1, "_x9"}, {0, -1, "y_"}}},
      {"a..b", {{0, -1, "a"}, {0, -1, ""}, {0, -1, "b"}}},
      {"99999999999", {{1, INT_MAX}}},
      {"@", {{3}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto got = kivxml::parse_selector(c.text);
    // Must end the test on a mismatch, because the loop indexes both lists by the size of one.
    ASSERT_EQ(got.size(), c.segments.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].kind, c.segments[i].kind) << i;
      EXPECT_EQ(got[i].index, c.segments[i].index) << i;
      EXPECT_EQ(got[i].name, c.segments[i].name) << i;
      EXPECT_EQ(got[i].quoted, c.segments[i].quoted) << i;
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(got[i].object_id), c.segments[i].object_id) << i;
    }
  }
}

TEST(SelectorTest, RefusesWhatCannotStartAToken) {
  // The last two ids are 2 to the power 64, one more than 64 bits can hold, with and without the
  // prefix. The oversized index is refused here because a segment follows it, though alone it is
  // accepted above.
  const char* const cases[] = {"#x", "a[1]", "-3", "a.$", "99999999999.a", "@zz", "@.a", "a .,",
                               "@0x10000000000000000", "@10000000000000000.a"};
  for (const char* c : cases) {
    SCOPED_TRACE(c);
    try {
      kivxml::parse_selector(c);
      ADD_FAILURE() << "parsed";
    } catch (const kivxml::error::expected_character& e) {
      EXPECT_STREQ(e.what(),
                   "expected character: [0-9] or [a-zA-Z_], something that looks like a segment.");
    }
  }
}

TEST(SelectorTest, StreamOutputJoinsTheSegments) {
  std::ostringstream os;
  os << kivxml::parse_selector("cameras.3.\"left cam\".@0x1f");
  // The output is for reading, not for parsing again: the quotes are gone, and left cam without
  // them would come back as the name cam.
  EXPECT_EQ(os.str(), "cameras . 3 . left cam . 0x1f");
  kivxml::segment_list odd(1);
  // A segment of an unknown kind prints nothing and raises no error.
  odd[0].kind = 7;
  std::ostringstream none;
  none << odd;
  EXPECT_EQ(none.str(), "");
}

// result is the length of the name before the indices, 3 for "abc[12][3]", or -1 for a malformed
// text. count may exceed 2, as for "a[1][2][3]", but just the first two indices are handed out.
struct split_case {
  std::string name;
  int result, count, first, second;
};

TEST(SelectorTest, SplitIndices) {
  const split_case cases[] = {
      {"abc[12][3]", 3, 2, 12, 3}, {"abc", 3, 0, -1, -1},     {"abc[7]", 3, 1, 7, -1},
      {"a[1][2][3]", 1, 3, 1, 2},  {"abc[]", -1, 0, -1, -1},  {"abc]", -1, 0, -1, -1},
      {"[4]", 0, 1, 4, -1},        {"12]", -1, 0, -1, -1},    {"", 0, 0, -1, -1},
      {"a[1]b", 5, 0, -1, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // 99 is no expected result, so a value that the function failed to set would show; the -1 of a
    // missing index has to be written by it.
    int count = 99, first = 99, second = 99;
    EXPECT_EQ(kivxml::split_indices(c.name, count, first, second), c.result);
    // After a failure the three outputs have no defined content here and are not compared.
    if (c.result >= 0) {
      EXPECT_EQ(count, c.count);
      EXPECT_EQ(first, c.first);
      EXPECT_EQ(second, c.second);
    }
  }
}

}  // namespace
