// The host-database file, performance reports and version texts.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "protocol/info_lists.h"
#include "protocol/texts.h"

namespace host_db_text_test {

// The fields stand in the order of the eight columns of a line in the file, so an initializer
// reads like the line it produces.
struct entry {
  const char* host;
  int port;
  unsigned int id_host;
  const char* sys;
  short priv, comm;
  unsigned int version;
  float performance;
};

// Entries pass through insert, so the table puts them in key order whatever order the list has.
// The table lives on the heap because of its size.
std::unique_ptr<qbn::host_database> table_of(std::initializer_list<entry> entries) {
  auto db = std::make_unique<qbn::host_database>();
  for (const entry& e : entries) {
    qbn::key_hdb_type k;
    qbn::copy_text_field(k.host, sizeof k.host, e.host);
    k.port = e.port;
    qbn::value_hdb_type v;
    v.id_host = e.id_host;
    qbn::copy_text_field(v.sys_hostname, sizeof v.sys_hostname, e.sys);
    v.num_threads_priv = e.priv;
    v.num_threads_comm = e.comm;
    v.version = e.version;
    v.performance = e.performance;
    db->insert(k, v);
  }
  return db;
}

std::string text_of(const qbn::host_database& db) {
  std::ostringstream os;
  qbn::host_database_to_text(db, os);
  return os.str();
}

// Starting from a table that holds an entry makes each use check the emptying too: for an empty
// text the count must fall from 1 to 0.
std::unique_ptr<qbn::host_database> read_text(const std::string& text) {
  auto db = table_of({{"stale", 1, 1, "s", 0, 0, 0, 0}});  // reading empties the table first
  std::istringstream in(text);
  qbn::host_database_from_text(*db, in);
  return db;
}

TEST(HostDatabaseFile, LineOfOneHostAndBack) {
  auto db = table_of({{"host1", 57431, 0xc0a80105u, "host1", 0, 8, qbn::node_version, 1.5f}});
  const std::string text = text_of(*db);
  // The address and the version are written in hexadecimal without a prefix, the port and thread
  // counts in decimal; 0x010F0000 therefore appears as 10f0000.
  EXPECT_EQ(text, "host1 57431 c0a80105 host1 0 8 10f0000 1.5\n");
  auto back = read_text(text);
  ASSERT_EQ(back->count, 1);
  // memcmp covers the whole slot, including the bytes behind the ends of the names, so both ways
  // of filling a slot must leave its unused bytes alike.
  EXPECT_EQ(std::memcmp(&back->places[0], &db->places[0], sizeof db->places[0]), 0);
  EXPECT_EQ(text_of(*table_of({})), "");
  EXPECT_EQ(read_text("")->count, 0);
  EXPECT_EQ(read_text(" \n\n")->count, 0);
}

// Address and port identify a host here, so a second name for the same pair replaces the first. A
// thread count wraps to 16 bits, 70000 - 65536 = 4464, while a bad number or a wrong number of
// fields costs the whole line and leaves its neighbours alone.
TEST(HostDatabaseFile, ReadingCases) {
  const std::string long_name(70, 'h');
  struct {
    const char* what;
    std::string text;
    int count;
    const char* first_host;  // the first entry's host afterwards
    short first_comm;
  } cases[] = {
      {"same address and port under two names: the later stays",
       "alpha 5 a 1 0 1 0 1\nbeta 5 a 1 0 2 0 1\n", 1, "beta", 2},
      {"same address, other port: both stay", "alpha 5 a 1 0 1 0 1\nbeta 6 a 1 0 2 0 1\n", 2,
       "alpha", 1},
      {"a name of 70 characters keeps 63", long_name + " 5 a s 0 3 0 1\n", 1,
       nullptr, 3},
      {"a thread count of 70000 keeps its low 16 bits", "a 5 a s 0 70000 0 1", 1, "a", 4464},
      {"a malformed line is passed over, the lines around it stay",
       "a 5 a s 0 1 0 1\nb 6 zz s 0 1 0 1\nc 7 c s 0 1 0 1\n", 2, "a", 1},
      {"a figure that is no number is passed over", "a 5 a s 0 1 0 nan\nc 7 c s 0 1 0 1\n", 1,
       "c", 1},
      {"a line with more than eight fields is passed over", "a 5 a s 0 1 0 1 x\nc 7 c s 0 1 0 1\n",
       1, "c", 1},
      {"a line cut off is not stored", "a 5 a s 0 1 0 1\nb 6 b s 0 1", 1, "a", 1},
  };
  for (const auto& c : cases) {
    auto db = read_text(c.text);
    ASSERT_EQ(db->count, c.count) << c.what;
    const std::string first = db->places[0].key.host;
    // A null first_host stands for the shortened long name, its first 63 characters.
    EXPECT_EQ(first, c.first_host ? std::string(c.first_host) : long_name.substr(0, 63))
        << c.what;
    EXPECT_EQ(db->places[0].value.num_threads_comm, c.first_comm) << c.what;
  }
}

// The table holds 512 entries. Reading starts at h1000 and counts down, so the last name to fit is
// h489 (1000 - 511), and h488 down to h401 find no room. Each line gets its own address, since
// equal addresses on port 1 would replace one another instead of filling the table.
TEST(HostDatabaseFile, AFullTableDropsLaterNewKeys) {
  std::string text;
  for (int i = 0; i < 600; ++i)  // names in falling order: the kept ones are the first read
    text += 'h' + std::to_string(1000 - i) + " 1 " + std::to_string(i + 1) + " s 0 0 0 1\n";
  auto db = read_text(text);
  ASSERT_EQ(db->count, 512);
  EXPECT_STREQ(db->places[0].key.host, "h1000");  // byte order: "h1000" before "h489"
  EXPECT_STREQ(db->places[511].key.host, "h999");
  // Strictly rising keys prove both the sorting and the absence of duplicates.
  for (int i = 1; i < db->count; ++i) EXPECT_TRUE(db->places[i - 1].key < db->places[i].key);
  qbn::key_hdb_type last_kept, first_dropped;
  qbn::copy_text_field(last_kept.host, sizeof last_kept.host, "h489");
  qbn::copy_text_field(first_dropped.host, sizeof first_dropped.host, "h488");
  last_kept.port = first_dropped.port = 1;
  EXPECT_NE(db->lookup(last_kept), nullptr);
  EXPECT_EQ(db->lookup(first_dropped), nullptr);
}

// Fields are split at blanks, so "a b" would give a line of nine fields and an empty system name
// one of seven. Neither could be read back, so the writer omits such entries.
TEST(HostDatabaseFile, NamesThatCannotBeReadBackAreLeftOut) {
  auto db = table_of({{"a b", 1, 1, "s", 0, 0, 0, 1},
                      {"b", 2, 2, "", 0, 0, 0, 1},
                      {"c", 3, 3, "s", 0, 0, 0, 1}});
  const std::string text = text_of(*db);
  EXPECT_EQ(text, "c 3 3 s 0 0 0 1\n");
  EXPECT_EQ(read_text(text)->count, 1);
}

// What the reader passes over it names; the lines before and after it are kept.
TEST(HostDatabaseFile, UnreadableLinesAreNamed) {
  auto db = table_of({});
  std::istringstream in("a 5 a s 0 1 0 1\nb 6 b s 0 1 0 inf\n\nc 7 c s 0 1 0 1\nd 8\n");
  std::vector<std::string> unreadable;
  qbn::host_database_from_text(*db, in, &unreadable);
  EXPECT_EQ(db->count, 2);
  // The blank line is skipped without being reported. The others are returned as they stood,
  // without their line ends: one for its infinite figure, one for having two fields.
  EXPECT_EQ(unreadable, (std::vector<std::string>{"b 6 b s 0 1 0 inf", "d 8"}));
}

// Every line written reads back: a figure that is not finite is written as unknown (0).
TEST(HostDatabaseFile, FiguresThatAreNotFiniteAreWrittenAsUnknown) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  auto db = table_of({{"a", 1, 1, "s", 0, 0, 0, nan},
                      {"b", 2, 2, "s", 0, 0, 0, inf},
                      {"c", 3, 3, "s", 0, 0, 0, -inf},
                      {"d", 4, 4, "s", 0, 0, 0, 3e38f}});
  // 3e38 lies just below the largest float, so it must survive as a number while NaN and both
  // infinities become 0.
  const std::string text = text_of(*db);
  EXPECT_EQ(text, "a 1 1 s 0 0 0 0\nb 2 2 s 0 0 0 0\nc 3 3 s 0 0 0 0\nd 4 4 s 0 0 0 3e+38\n");
  auto back = read_text(text);
  ASSERT_EQ(back->count, 4);
  EXPECT_FLOAT_EQ(back->places[3].value.performance, 3e38f);
}

// A reported figure moves a known one by a tenth of the difference: 2.0 with a report of 4.0 gives
// 0.9 * 2.0 + 0.1 * 4.0 = 2.2. A stored 0 means unknown and takes the report unchanged. Host and
// port must both match, and a report adds no new entries.
TEST(PerformanceReport, FoldsIntoTheTable) {
  auto db = table_of({{"known", 1, 1, "s", 0, 0, 0, 2.0f},
                      {"unknown", 1, 2, "s", 0, 0, 0, 0.0f},
                      {"untold", 1, 3, "s", 0, 0, 0, 3.0f}});
  qbn::hdb_performance_report r;
  r.insert({"known", 1, 4.0f});
  r.insert({"unknown", 1, 4.0f});
  r.insert({"absent", 1, 9.0f});
  r.insert({"untold", 2, 9.0f});  // other port
  qbn::apply_performance_report(*db, r);
  EXPECT_FLOAT_EQ(db->places[0].value.performance, 2.2f);
  EXPECT_FLOAT_EQ(db->places[1].value.performance, 4.0f);
  EXPECT_FLOAT_EQ(db->places[2].value.performance, 3.0f);
  EXPECT_EQ(db->count, 3);

  qbn::fill_performance_report(*db, r);
  // The report still held four entries, among them "absent", so a size of 3 shows that filling
  // replaces the old content.
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r.begin()->host, "known");
  EXPECT_FLOAT_EQ(r.begin()->performance, 2.2f);
}

// The top byte and the next one give the first two numbers and the low 16 bits the third:
// 0x01020304 is 1, 2 and 0x0304 = 772.
TEST(Texts, Versions) {
  EXPECT_EQ(qbn::text_version(qbn::node_version), "1.15.0");
  EXPECT_EQ(qbn::text_version(0xffffffffu), "255.255.65535");
  EXPECT_EQ(qbn::text_version(0x01020304u), "1.2.772");
}

}  // namespace
