// The values GVAR and QVAR answer, read from a server whose tables lie in ordinary memory.
#include "node/value_queries.h"

#include <gtest/gtest.h>
#include <sys/time.h>

#include <fstream>
#include <vector>

#include "node/config.h"
#include "node/tests/memory_server.h"
#include "protocol/tests/test_bytes.h"

namespace value_queries_test {

using qbn_test::bytes_of;
using qbn_test::hx;
using qbn_test::to_hex;

// Calls the handlers directly, without a connection for the request, and compares the bytes that
// the reply writes. node_config is global, so it is saved before each test and put back
// afterwards.
class ValueQueries : public node_test::memory_server_test {
 protected:
  ValueQueries() : memory_server_test("value_queries_test") {}
  void SetUp() override {
    memory_server_test::SetUp();
    saved_ = qbn::node_config;
    qbn::node_config.tmp_dir = "/t/";
    qbn::node_config.home_dir = (dir_ / "home").string();
  }
  void TearDown() override { qbn::node_config = saved_; }

  // Returns the reply as hex pairs with a blank between them, so n bytes give 3n - 1 characters;
  // the size checks below count on that.
  std::string gvar(unsigned int query, std::vector<int> ids) {
    qbn::s2c_s_gvar reply;
    handle_gvar(s_, reply, qbn::gvar_request{query, std::move(ids)});
    return to_hex(bytes_of([&](int fd) { return reply.write(fd); }));
  }
  // The subrequest's own query number is fixed at 1 because handle_qvar looks only at its ids.
  std::string qvar(int query, std::uint32_t user, std::vector<int> ids) {
    qbn::s2c_s_gvar reply;
    handle_qvar(s_, reply, qbn::gvar_request{1, std::move(ids)}, qbn::qvar_request{query, user});
    return to_hex(bytes_of([&](int fd) { return reply.write(fd); }));
  }
  void add_user(std::uint32_t id, std::uint32_t reserved) {
    qbn::value_udb_type v;
    v.num_threads_reserved = reserved;
    s_.udb->insert({id}, v);
  }

  qbn::config saved_;
};

TEST_F(ValueQueries, ChiefValuesFirstAndOnlyWithBitZero) {
  qbn::copy_text_field(s_.vars->chief_host, sizeof s_.vars->chief_host, "chief");
  s_.vars->chief_port = 99;
  // Any nonzero flag has to go out as 1, which a stored 1 would not show.
  s_.vars->is_chief = 5;
  // is_chief, chief_host and chief_port in request order, then tmp_dir.
  EXPECT_EQ(gvar(1, {5900, 4000, 100, 200}),
            to_hex(hx("01 00 05 00 00 00 'chief' 63 00 00 00 03 00 00 00 '/t/'")));
  // With bit 0 clear the first walk is left out, and the second does not know the chief ids, so
  // only tmp_dir remains.
  EXPECT_EQ(gvar(0, {5900, 4000, 100, 200}), to_hex(hx("03 00 00 00 '/t/'")));
  EXPECT_EQ(gvar(1, {}), "");
}

TEST_F(ValueQueries, SettingsAndTheirOrigins) {
  qbn::node_config.origins[qbn::item_chief_host] = qbn::origin_cmdline;
  qbn::node_config.origins[qbn::item_tmp_dir] = qbn::origin_legacy;
  qbn::node_config.fileserver_base = "fs";
  EXPECT_EQ(gvar(1, {700, 2800, 3410, 6300}),
            to_hex(hx("05 00 06 00 02 00 00 00 'fs' 00 00 0F 01")));
}

TEST_F(ValueQueries, TablesUnderTheirLocks) {
  add_user(1, 30000);
  // 70000 is 0x11170; the low 16 bits are 0x1170, sent as 70 11.
  add_user(2, 40000);  // the sum 70000 keeps its low 16 bits
  // Inserted with the higher key first; the reply has to list key 1 before key 2.
  s_.uhdb->insert({2, 9}, {1, 2});
  s_.uhdb->insert({1, 9}, {3, 4});
  s_.res->num_cores = 8;
  EXPECT_EQ(gvar(1, {4750}), "70 11");
  EXPECT_EQ(gvar(1, {6250}),
            to_hex(hx("02 00 00 00 01 00 00 00 09 00 00 00 03 00 04 00"
                      " 02 00 00 00 09 00 00 00 01 00 02 00")));
  EXPECT_EQ(gvar(1, {6200}).size(), sizeof(qbn::user_database) * 3 - 1);
  const std::string res = gvar(1, {5525});
  // num_cores starts at byte 24, after six four-byte counts, and each byte takes three characters
  // in the text.
  EXPECT_EQ(res.size(), 52u * 3 - 1);
  // num_cores stands after the two counts and the four privileged counts.
  EXPECT_EQ(res.substr(24 * 3, 12), "08 00 00 00 ");
}

TEST_F(ValueQueries, KnownHostsOfTheThreeFiles) {
  // Files that do not exist give an empty list, not a missing answer.
  EXPECT_EQ(gvar(1, {4100}), "00 00 00 00");
  // The ids are sorted within this file, and 7f000001 appears again from the other file:
  // duplicates across files stay.
  std::ofstream(dir_ / "home" / "known_hosts.0") << "7f000002\n7f000001\n";
  std::ofstream(dir_ / "home" / "known_hosts.2") << "7f000001 0\n";
  EXPECT_EQ(gvar(1, {4100}), to_hex(hx("03 00 00 00 01 00 00 7F 02 00 00 7F 01 00 00 7F")));
}

TEST_F(ValueQueries, ListsOfTheNode) {
  s_.skills.reset_to_builtin();
  EXPECT_EQ(gvar(1, {5577}),
            to_hex(hx("00 00 00 00 00 00 00 00 00 00 00 00 01 00 00 00"
                      " 08 00 00 00 'ph4_core' 02 00 01 00 00 00 '-' 01 00 00 00 '-'")));
  EXPECT_EQ(gvar(1, {4210}), to_hex(std::string(16, '\0'))) << "no lens model registered";
  timeval now;
  gettimeofday(&now, nullptr);
  // A start 100 seconds back leaves room for clock rounding below and for a slow run above. The
  // value varies, so it is read from the reply's vector and not compared as bytes.
  s_.start_time = static_cast<double>(now.tv_sec) - 100;
  qbn::s2c_s_gvar reply;
  handle_gvar(s_, reply, qbn::gvar_request{1, {6100}});
  const auto& uptime = reply.vectors.at<qbn::tid_double>();
  ASSERT_EQ(uptime.size(), 1u);
  EXPECT_GE(uptime[0], 99.0);
  EXPECT_LT(uptime[0], 1000.0);
}

// 4750 gets no answer from QVAR, a repeated 5960 is answered each time, a user without an entry
// has 0 threads, and a query other than 1 leaves the reply empty.
TEST_F(ValueQueries, QvarReadsTheAskingUsersThreads) {
  add_user(7, 3);
  EXPECT_EQ(qvar(1, 7, {5960, 4750, 5960}), "03 00 00 00 03 00 00 00");
  EXPECT_EQ(qvar(1, 8, {5960}), "00 00 00 00");
  EXPECT_EQ(qvar(2, 7, {5960}), "");
}

}  // namespace
