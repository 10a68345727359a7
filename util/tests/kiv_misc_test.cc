/*
 * Checks small containers, pointers and helpers one at a time: an indexed map, a reference-counted
 * pointer, three ways of splitting text and a call counter that limits its notifications. Each
 * test builds its own objects, so none depends on the order in which they run. Table-driven tests
 * loop over rows of input and expected output and print the row's name or text on failure. Two
 * small types, counted and recorder, make deletions and notifications visible to the tests that
 * use them.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "util/kiv_flood_call_discard.h"
#include "util/kiv_map_vector.h"
#include "util/kiv_rcnt_ptr.h"
#include "util/kiv_split.h"

namespace kiv_misc_test {

TEST(MapVector, IndexFollowsMapAndCopies) {
  kiv::map_vector<int, std::string> m;
  m[3] = "three";
  EXPECT_EQ(m.index_size(), 19u);  // grows to key + 16
  m[40] = "forty";
  // Key 40 lies outside the 19 slots, so the index grows again, to 40 + 16 = 56.
  EXPECT_EQ(m.index_size(), 56u);
  EXPECT_EQ(*m.find(3), "three");
  // Three kinds of missing key must all give null: a gap inside the index, a key past its end and
  // a negative key.
  EXPECT_EQ(m.find(4), nullptr);
  EXPECT_EQ(m.find(1000), nullptr);
  EXPECT_EQ(m.find(-1), nullptr);

  kiv::map_vector<int, std::string> c(m);
  m[3] = "changed";
  EXPECT_EQ(*c.find(3), "three");  // the copy's index points into its own map
  EXPECT_EQ(*c.find(40), "forty");
  c = m;
  EXPECT_EQ(*c.find(3), "changed");
  // Equal contents are not enough: after assignment too, the copy must point to its own element.
  EXPECT_NE(c.find(3), m.find(3));
}

// Keys entered in any order land where a plain map puts them, each found through the index;
// entering an existing key again changes nothing but its value.
TEST(MapVector, AnyEntryOrderGivesTheMapsOrder) {
  const struct {
    const char* name;
    std::vector<int> keys;
  } cases[] = {
      {"ascending", {0, 1, 2, 5, 9, 40}},
      {"descending", {40, 9, 5, 2, 1, 0}},
      {"mixed", {5, 1, 40, 2, 9, 0}},
      {"ascending then below the last", {2, 9, 40, 5, 0}},
      {"repeats", {3, 3, 7, 3, 7, 8}},
  };
  for (const auto& c : cases) {
    kiv::map_vector<int, int> m;
    std::map<int, int> plain;
    for (std::size_t i = 0; i < c.keys.size(); ++i) {
      // The value is the position in the list, so a repeated key shows which entry won: the
      // "repeats" row ends with 3 at 3, 7 at 4 and 8 at 5.
      m[c.keys[i]] = static_cast<int>(i);
      plain[c.keys[i]] = static_cast<int>(i);
    }
    EXPECT_EQ(m.map(), plain) << c.name;
    for (const auto& [k, v] : plain) {
      ASSERT_NE(m.find(k), nullptr) << c.name << " key " << k;
      // Compares addresses, so an index entry that points to a stale or copied element fails even
      // if its value is equal.
      EXPECT_EQ(m.find(k), &m.map().at(k)) << c.name << " key " << k;
      EXPECT_EQ(*m.find(k), v) << c.name << " key " << k;
    }
  }
}

// Counts destructor runs in an int owned by the test, which must outlive the object.
struct counted : kiv::rcnt_base {
  explicit counted(int* deletions) : deletions(deletions) {}
  ~counted() { ++*deletions; }
  int* deletions;
};

// The compiler cannot see that only the last of the three releases deletes.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuse-after-free"
TEST(RcntPtr, LastReleaseDeletesOnce) {
  int deletions = 0;
  kiv::rcnt_ptr<counted> a(new counted(&deletions));
  kiv::rcnt_ptr<counted> b(a);
  kiv::rcnt_ptr<counted> c;
  c = b;
  // The construction of a, the copy into b and the assignment to c each hold one reference.
  EXPECT_EQ(a->rcnt_count, 3u);
  a.release();
  b.release();
  EXPECT_EQ(deletions, 0);
  EXPECT_FALSE(a);
  c.release();
  EXPECT_EQ(deletions, 1);
  c.release();  // null releases nothing
  EXPECT_EQ(deletions, 1);
}
#pragma GCC diagnostic pop

TEST(RcntPtr, SelfAssignmentAndMove) {
  int deletions = 0;
  kiv::rcnt_ptr<counted> a(new counted(&deletions));
  auto& alias = a;
  // With a count of 1, dropping the old reference before taking the new one would delete the
  // object being assigned.
  a = alias;
  EXPECT_EQ(a->rcnt_count, 1u);
  // A move hands the reference over: the source becomes null and the count stays 1. Assigning an
  // empty pointer then drops that last reference.
  kiv::rcnt_ptr<counted> m(std::move(a));
  EXPECT_FALSE(a);
  EXPECT_EQ(m->rcnt_count, 1u);
  m = kiv::rcnt_ptr<counted>();
  EXPECT_EQ(deletions, 1);
}

// Separators at either end or in a row add no pieces, so a text of separators alone gives an empty
// result.
TEST(SplitNonempty, Table) {
  struct split_case {
    std::string text, sep;
    std::vector<std::string> pieces;
  };
  const split_case cases[] = {
      {":a:", ":", {"a"}},
      {"", ":", {}},
      {"a::b", ":", {"a", "b"}},
      {"/usr/bin:/bin", ":", {"/usr/bin", "/bin"}},
      {"abc", ":", {"abc"}},
      {":::", ":", {}},
      {"x--y--", "--", {"x", "y"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> out;
    kiv::split_nonempty(std::back_inserter(out), c.text, c.sep);
    EXPECT_EQ(out, c.pieces) << "text: " << c.text;
  }
}

// Groups n pieces into a block, joined by the separator; a last block that is short gets one more
// separator, however many pieces it lacks. With n = 5, "a,b,c," has the pieces a, b, c and an
// empty one, which gives "a,b,c,,". An n of 0 works like 1.
TEST(SplitBlocks, Table) {
  struct blocks_case {
    const char* name;
    std::string text;
    int n;
    std::vector<std::string> blocks;
  };
  const blocks_case cases[] = {
      {"pairs, final separator", "a,b,c,", 2, {"a,b", "c,"}},
      {"one block of five", "a,b,c,", 5, {"a,b,c,,"}},
      {"exact fit", "a,b", 2, {"a,b"}},
      {"no separator", "abc", 3, {"abc,"}},
      {"empty text", "", 2, {}},
      {"empty pieces count", ",,", 1, {"", "", ""}},
      {"n below one", "a,b", 0, {"a", "b"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> out;
    kiv::split_blocks(std::back_inserter(out), c.n, c.text, ",");
    EXPECT_EQ(out, c.blocks) << c.name;
  }
}

// A piece converted on the way out, as an output iterator of another element type sees it.
struct tagged_piece {
  tagged_piece(const std::string& s) : text("<" + s + ">") {}  // NOLINT: implicit on purpose
  std::string text;
};

// Unlike split_nonempty, empty pieces are kept, so one separator alone gives two; only an empty
// text gives none. An empty separator leaves the text whole.
TEST(Split, KeepsEveryPiece) {
  struct split_case {
    std::string name, text, sep;
    std::vector<std::string> pieces;
  };
  const split_case cases[] = {
      {"empty text", "", "\n", {}},
      {"no separator", "abc", "\n", {"abc"}},
      {"trailing separator", "a\n", "\n", {"a", ""}},
      {"leading and doubled", "\na\n\nb", "\n", {"", "a", "", "b"}},
      {"separator alone", "\n", "\n", {"", ""}},
      {"long separator", "x--y--", "--", {"x", "y", ""}},
      {"overlapping matches from the left", "a---b", "--", {"a", "-b"}},
      {"empty separator", "ab", "", {"ab"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> out;
    kiv::split(std::back_inserter(out), c.text, c.sep);
    EXPECT_EQ(out, c.pieces) << c.name;
  }
  // The output elements are built from the pieces by conversion, and the empty middle piece must
  // be converted as well, giving "<>".
  std::vector<tagged_piece> conv;
  kiv::split(std::back_inserter(conv), "a,,b", ",");
  ASSERT_EQ(conv.size(), 3u);
  EXPECT_EQ(conv[1].text, "<>");
  EXPECT_EQ(conv[2].text, "<b>");
}

struct recorder : kiv::flood_call_listener {
  void notify(double elapsed, double now) override {
    ++calls;
    last_elapsed = elapsed;
    last_now = now;
  }
  int calls = 0;
  double last_elapsed = 0, last_now = 0;
};

TEST(FloodCallDiscard, CountsCyclesAndThrottles) {
  recorder r;
  kiv::flood_call_discard f(1000, 1.0, &r);
  EXPECT_EQ(f.call(), 1);
  EXPECT_EQ(r.calls, 1);  // the first notification comes at once (last time is 0)
  // The time passed on is large enough for seconds since the Unix epoch, which a time counted from
  // program start would not be.
  EXPECT_GT(r.last_now, 1e9);
  // The count runs up to the cycle length of 1000 and the next call starts again at 1.
  for (int i = 2; i <= 1000; ++i) EXPECT_EQ(f.call(), i);
  EXPECT_EQ(f.call(), 1);  // a new cycle, but less than a second has passed
  EXPECT_EQ(r.calls, 1);

  kiv::flood_call_discard silent(3, 1.0);
  EXPECT_EQ(silent.call(), 1);
  EXPECT_GT(silent.last_notification(), 1e9);  // time recorded without a listener
}

}  // namespace
