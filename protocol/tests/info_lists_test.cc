/*
 * Checks the wire form of the information lists and shared tables by writing an object to bytes,
 * reading the bytes back, and feeding hand-made byte strings to the readers. The input goes to the
 * readers through a file descriptor, and the result of the read is the answer being tested. Counts
 * are four bytes, low byte first, and many checks turn on counts that are negative, too large or
 * at the limit. Several tests reuse one target object, so what an earlier read left in it matters
 * to later expectations.
 */
#include "protocol/info_lists.h"

#include <gtest/gtest.h>

#include "protocol/tests/test_bytes.h"

namespace info_lists_test {

using namespace qbn_test;

template <typename T>
std::string bytes(const T& v) {
  return bytes_of([&](int fd) { return qbn::write_obj(fd, v); });
}

TEST(InfoLists, UserHostListBytesAndMerge) {
  qbn::user_host_list l;
  // The key goes out as two four-byte numbers and the value as two two-byte numbers, so with the
  // count one entry takes 4 + 8 + 4 = 16 bytes.
  l[{1, 2}] = {3, 4};
  EXPECT_EQ(to_hex(bytes(l)), "01 00 00 00 01 00 00 00 02 00 00 00 03 00 04 00");

  qbn::user_host_list two;
  two[{1, 2}] = {5, 6};
  two[{9, 9}] = {1, 1};
  qbn::user_host_list held;
  held[{1, 2}] = {0, 0};
  held[{2, 0}] = {0, 0};
  held[{3, 0}] = {0, 0};
  held[{4, 0}] = {0, 0};
  // Reading merges into the map instead of replacing it: held has four keys, {1, 2} is overwritten
  // and {9, 9} is new, which makes five.
  EXPECT_TRUE(read_from(bytes(two), [&](int fd) { return qbn::read_obj(fd, held); }));
  EXPECT_EQ(held.size(), 5u);
  EXPECT_EQ(held[(qbn::key_uhdb_type{1, 2})].num_threads_priv_reserved, 5);
  // A count beyond the capacity of the shared table is refused.
  EXPECT_FALSE(read_from(hx("01 00 02 00"), [&](int fd) { return qbn::read_obj(fd, held); }));
  // A count of -1 is taken as nothing to read and succeeds here, unlike the headered lists further
  // down, where the same four bytes fail.
  EXPECT_TRUE(read_from(hx("FF FF FF FF"), [&](int fd) { return qbn::read_obj(fd, held); }));
}

TEST(InfoLists, SkillListBytesAndResize) {
  qbn::skill_info_list l;
  l.host = "alpha";
  l.port = 57431;
  EXPECT_EQ(to_hex(bytes(l)),
            to_hex(hx("05 00 00 00 'alpha' 57 E0 00 00 00 00 00 00 00 00 00 00")));
  l.insert("a", qbn::linkage_builtin, "-", "-");
  l.insert("b", qbn::linkage_plugin, "/p", "libqbn_plugin_b.so");
  qbn::skill_info_list back;
  // These four old records must be gone after the read: this list is replaced, not merged, and
  // ends with the two records sent.
  for (int i = 0; i < 4; ++i) back.insert("x", qbn::linkage_static, "", "");
  EXPECT_TRUE(read_from(bytes(l), [&](int fd) { return qbn::read_obj(fd, back); }));
  ASSERT_EQ(back.records.size(), 2u);
  EXPECT_EQ(back.records[1].at<0>(), "b");
  EXPECT_EQ(back.records[1].at<1>(), 0);
  EXPECT_EQ(back.records[1].at<3>(), "libqbn_plugin_b.so");
}

TEST(InfoLists, RoundTripsOfTheHeaderedLists) {
  auto db = std::make_unique<qbn::host_database>();
  qbn::key_hdb_type k;
  qbn::copy_text_field(k.host, sizeof k.host, "host1");
  k.port = 57431;
  qbn::value_hdb_type v;
  v.id_host = 0x7F000001u;
  qbn::copy_text_field(v.sys_hostname, sizeof v.sys_hostname, "sys1");
  v.num_threads_comm = 8;
  v.version = qbn::node_version;
  v.performance = 1.5f;
  db->insert(k, v);
  qbn::hdb_host_info_list hosts(*db);
  hosts.status = "ok";
  ASSERT_EQ(hosts.records.size(), 1u);
  EXPECT_EQ(hosts.records[0].at<0>(), "host1");
  EXPECT_EQ(hosts.records[0].at<3>(), "sys1");
  qbn::hdb_host_info_list hosts_back;
  EXPECT_TRUE(read_from(bytes(hosts), [&](int fd) { return qbn::read_obj(fd, hosts_back); }));
  EXPECT_EQ(hosts_back.status, "ok");
  ASSERT_EQ(hosts_back.records.size(), 1u);
  EXPECT_TRUE(hosts_back.records[0] == hosts.records[0]);

  qbn::process_info_list procs;
  procs.host = "h";
  procs.sys_hostname = "s";
  procs.status = "ok";
  // p refers into procs.records and is compared again after the reads, so nothing more may be
  // added to that list before then.
  auto& p = procs.records.emplace_back();
  p.at<0>() = 100;
  p.at<1>() = 1;
  p.at<2>() = 2;
  p.at<3>() = "0.0";
  p.at<4>() = "0:00.01";
  p.at<5>() = "mrv4qbnd";
  std::string wire = bytes(procs);
  qbn::process_info_list procs_back;
  EXPECT_TRUE(read_from(wire, [&](int fd) { return qbn::read_obj(fd, procs_back); }));
  ASSERT_EQ(procs_back.records.size(), 1u);
  EXPECT_TRUE(procs_back.records[0] == p);
  EXPECT_FALSE(read_from(wire.substr(0, wire.size() - 1),
                         [&](int fd) { return qbn::read_obj(fd, procs_back); }));

  qbn::plain_host_list known;
  known.push_back(0x7F000001u);
  known.push_back(0x7F000002u);
  EXPECT_EQ(to_hex(bytes(known)), "02 00 00 00 01 00 00 7F 02 00 00 7F");
  qbn::plain_host_list known_back;
  EXPECT_TRUE(read_from(bytes(known), [&](int fd) { return qbn::read_obj(fd, known_back); }));
  EXPECT_EQ(known_back, known);
}

// The bytes 00 00 80 40 are the float 4.0 and 00 00 00 40 is 2.0. Performance is not part of the
// key, so the second record counts as a duplicate although its value differs, and the report
// written back has a count of 1, not 2.
TEST(InfoLists, PerformanceReportKeepsTheFirstOfTwoEqualKeys) {
  std::string wire =
      hx("02 00 00 00 01 00 00 00 'a' 05 00 00 00 00 00 80 40"
         " 01 00 00 00 'a' 05 00 00 00 00 00 00 40");
  qbn::hdb_performance_report r;
  EXPECT_TRUE(read_from(wire, [&](int fd) { return qbn::read_obj(fd, r); }));
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r.begin()->performance, 4.0f);
  EXPECT_EQ(to_hex(bytes(r)), to_hex(hx("01 00 00 00 01 00 00 00 'a' 05 00 00 00 00 00 80 40")));
}

TEST(InfoLists, NegativeOrHugeCountsFail) {
  const std::string header = hx("00 00 00 00 00 00 00 00 00 00 00 00");  // host, port, status
  for (const char* count : {"FF FF FF FF", "00 00 00 40"}) {
    qbn::hdb_host_info_list hosts;
    qbn::ld_model_info_list models;
    qbn::plain_host_list known;
    std::string c = hx(count);
    EXPECT_FALSE(read_from(header + c, [&](int fd) { return qbn::read_obj(fd, hosts); }));
    EXPECT_FALSE(read_from(header + c, [&](int fd) { return qbn::read_obj(fd, models); }));
    EXPECT_FALSE(read_from(c, [&](int fd) { return qbn::read_obj(fd, known); }));
  }
}

TEST(InfoLists, TableImagesAreCheckedOnReading) {
  auto udb = std::make_unique<qbn::user_database>();
  udb->insert({255}, {});
  std::memset(udb->places[0].value.name, 'n', 32);  // no ending zero
  std::string image = bytes(*udb);
  // 4 bytes of count and 256 places of 76 bytes: 4 + 19456 = 19460. The whole table is sent,
  // however few places are in use.
  EXPECT_EQ(image.size(), 19460u);
  auto back = std::make_unique<qbn::user_database>();
  EXPECT_TRUE(read_from(image, [&](int fd) { return qbn::read_obj(fd, *back); }));
  // The reader puts a zero in the last byte of the 32-byte name, so 31 of the 32 letters remain.
  EXPECT_EQ(std::strlen(back->places[0].value.name), 31u);

  struct {
    const char* what;
    std::string count;
    std::size_t size;
  } cases[] = {{"user table of 257", hx("01 01 00 00"), sizeof(qbn::user_database)},
               {"user table of -1", hx("FF FF FF FF"), sizeof(qbn::user_database)},
               {"host table of 513", hx("01 02 00 00"), sizeof(qbn::host_database)},
               {"process list of 1024", hx("00 04 00 00"), sizeof(qbn::process_list)}};
  for (const auto& c : cases) {
    // The image has its full length, so the refusal comes from the count and not from a short
    // read.
    std::string img = c.count + std::string(c.size - 4, '\0');
    auto hdb = std::make_unique<qbn::host_database>();
    auto pl = std::make_unique<qbn::process_list>();
    // The size also selects the reader, so a new case needs a table whose size differs from the
    // others.
    bool ok = c.size == sizeof(qbn::user_database)
                  ? read_from(img, [&](int fd) { return qbn::read_obj(fd, *back); })
              : c.size == sizeof(qbn::host_database)
                  ? read_from(img, [&](int fd) { return qbn::read_obj(fd, *hdb); })
                  : read_from(img, [&](int fd) { return qbn::read_obj(fd, *pl); });
    EXPECT_FALSE(ok) << c.what;
    // A refused count must not stay behind in the table.
    EXPECT_EQ(back->count_valid() && hdb->count_valid() && pl->count_valid(), true) << c.what;
  }
}

TEST(InfoLists, ResourcesRoundTrip) {
  qbn::resources r;
  r.num_threads_comm_in_use = 2;
  r.comm_users[0] = 5;
  r.comm_users[1] = 6;
  // The test sets no count for this array, yet its entry 1 must come across too.
  r.priv_users[1] = 77;
  qbn::resources back;
  back.comm_users[2] = 9;  // entries beyond the counts are not touched
  EXPECT_TRUE(read_from(bytes(r), [&](int fd) { return qbn::read_obj(fd, back); }));
  EXPECT_EQ(back.num_threads_comm_in_use, 2);
  EXPECT_EQ(back.comm_users[1], 6u);
  EXPECT_EQ(back.comm_users[2], 9u);
  EXPECT_EQ(back.priv_users[1], 77u);
}

TEST(InfoLists, ListsLongerThanTheirTablesAreRefused) {
  const std::string header = hx("00 00 00 00 00 00 00 00 00 00 00 00");  // host, port, status
  qbn::hdb_host_info_list hosts;
  qbn::process_info_list procs;
  EXPECT_FALSE(read_from(header + hx("01 02 00 00"), [&](int fd) { return qbn::read_obj(fd, hosts); }));
  EXPECT_TRUE(hosts.records.empty());
  // The process list also has a system host name, so four more zero bytes come before its count of
  // 0x400 = 1024.
  EXPECT_FALSE(read_from(header + hx("00 00 00 00 00 04 00 00"),
                         [&](int fd) { return qbn::read_obj(fd, procs); }));
  EXPECT_TRUE(procs.records.empty());
  // At the limit the count is taken: the one record sent is read, then the others are missing.
  qbn::hdb_host_info_list one;
  one.records.emplace_back().at<0>() = "h";
  std::string at_limit = bytes(one);
  // The count sits at offset 12 because host and status of one are empty; 00 02 00 00 is 512. With
  // a non-empty text the patch would hit other bytes.
  at_limit.replace(header.size(), 4, hx("00 02 00 00"));
  EXPECT_FALSE(read_from(at_limit, [&](int fd) { return qbn::read_obj(fd, hosts); }));
  ASSERT_EQ(hosts.records.size(), 1u);
  EXPECT_TRUE(hosts.records[0] == one.records[0]);
}

TEST(InfoLists, CountedFormsOfUserTableAndProcessList) {
  auto udb = std::make_unique<qbn::user_database>();
  qbn::value_udb_type v;
  qbn::copy_text_field(v.name, sizeof v.name, "u");
  udb->insert({7}, v);
  const auto counted = [](const auto& t) {
    return bytes_of([&](int fd) {
      qbn::wire_out out(fd);
      // The flush runs only after a successful write, and its result counts too, so bytes that
      // could not be delivered make the whole call fail.
      return qbn::write_counted(out, t) && out.flush();
    });
  };
  const auto read_counted = [](const std::string& b, auto& t) {
    return read_from(b, [&](int fd) {
      qbn::wire_in in(fd);
      return qbn::read_counted(in, t);
    });
  };
  const std::string wire = counted(*udb);
  // Only places in use are sent in this form: one entry of 76 bytes after the count, against 19460
  // bytes for the full image.
  EXPECT_EQ(wire.size(), 4u + 76u);
  auto back = std::make_unique<qbn::user_database>();
  EXPECT_TRUE(read_counted(wire, *back));
  ASSERT_EQ(back->count, 1);
  EXPECT_STREQ(back->places[0].value.name, "u");
  EXPECT_EQ(counted(*std::make_unique<qbn::user_database>()), hx("00 00 00 00"));
  // A run of user entries is one block of their images.
  EXPECT_EQ(bytes_of([&](int fd) { return qbn::write_obj(fd, udb->places, 1); }),
            wire.substr(4));

  auto pl = std::make_unique<qbn::process_list>();
  pl->insert(5, {2});
  auto pl_back = std::make_unique<qbn::process_list>();
  EXPECT_TRUE(read_counted(counted(*pl), *pl_back));
  EXPECT_EQ(pl_back->count, 1);
  EXPECT_EQ(pl_back->places[0].value.state, 2);
  for (const char* count : {"01 01 00 00", "FF FF FF FF"}) {
    EXPECT_FALSE(read_counted(hx(count), *back)) << count;
    EXPECT_EQ(back->count, 1) << "a refused count changes nothing";
  }
  EXPECT_FALSE(read_counted(hx("00 04 00 00"), *pl_back));
}

}  // namespace
