// ADDS, REMS, the check-out update of the known hosts and the updater hand-over on a node whose
// tables lie in ordinary memory; requests and replies pass through a socket pair.
#include "membership/check_in.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "membership/known_hosts.h"
#include "membership/tests/adds_request.h"
#include "membership/updater.h"
#include "node/config.h"
#include "node/tests/memory_server.h"
#include "protocol/catalogue.h"
#include "protocol/info_lists.h"
#include "protocol/property_access.h"

namespace check_in_test {

namespace p = qbn::prop;
namespace fs = std::filesystem;

class CheckIn : public node_test::memory_server_test {
 protected:
  CheckIn() : memory_server_test("check_in_test") {}
  void SetUp() override {
    memory_server_test::SetUp();
    // node_config is one global for the whole test program. It is kept here before the home
    // directory is redirected and put back in TearDown; otherwise later tests would use this
    // test's directory.
    saved_ = qbn::node_config;
    qbn::node_config.home_dir = (dir_ / "home").string();
    fs::create_directory(qbn::node_config.home_dir);
    std::snprintf(s_.host, sizeof s_.host, "chief");
    s_.port = 4000;
    s_.vars->is_chief = 1;
    s_.vars->subnet_a = {0xc0a80100u, 24};
  }
  void TearDown() override { qbn::node_config = saved_; }

  // Writes the request's values into one end, serves the other, and reads the reply.
  template <typename Request, typename Reply>
  bool serve(void (*handler)(ph::padj::server&, int), const Request& request, Reply& reply) {
    // One thread plays both sides: fds[0] is the client and fds[1] the node. Request and reply
    // must therefore each fit into the socket buffer, because nobody reads while the other side is
    // writing.
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return false;
    qbn::s2c_c_gvar<typename Request::props> values;
    static_cast<typename Request::object_type&>(values) = request;
    // Closing the sending half right after this write lets a handler that asks for more than was
    // sent meet the end of the stream instead of blocking the test.
    bool ok = values.write(fds[0]);
    ::shutdown(fds[0], SHUT_WR);
    handler(s_, fds[1]);
    ::close(fds[1]);
    // The node's end is closed by now, so a handler that answered nothing makes this read fail
    // rather than wait.
    ok = ok && reply.read(fds[0]);
    ::close(fds[0]);
    return ok;
  }

  qbn::c2s_svar<qbn::msg::adds_req> adds(const std::string& host, int port, std::uint32_t id) {
    return membership_test::adds_request("u", host, port, id, qbn::node_version);
  }

  short adds_ret(const std::string& host, int port, std::uint32_t id) {
    qbn::s2c_c_gvar<qbn::msg::adds_rep> reply;
    // Preset so that a reply that could not be read is not taken for ret_ok.
    field<p::ret>(reply) = qbn::ret_unspecified;
    EXPECT_TRUE(serve(qbn::serve_adds, adds(host, port, id), reply)) << host;
    return field<p::ret>(reply);
  }

  std::string known_hosts_0() const {
    return node_test::slurp(fs::path(qbn::node_config.home_dir) / "known_hosts.0");
  }

  qbn::config saved_;
};

TEST_F(CheckIn, AddsEntries) {
  struct entry_case {
    const char* name;
    std::string host;
    int port;
    std::uint32_t id;
    int count;  // entries afterwards
  };
  const std::string seventy(70, 'h');
  // The rows build on each other, since the tables are not reset between them. The third row sends
  // the id and port of the second under a new name: "c" replaces "b" and the count stays 2. The
  // second row shares only the address with the first, and the different port makes it an entry of
  // its own.
  const entry_case cases[] = {
      {"first", "a", 1, 0xc0a80102u, 1},
      {"same address, other port", "b", 2, 0xc0a80102u, 2},
      {"renamed: same address and port", "c", 2, 0xc0a80102u, 2},
      {"long name", seventy, 3, 0xc0a80103u, 3},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(adds_ret(c.host, c.port, c.id), qbn::ret_ok) << c.name;
    EXPECT_EQ(s_.hdb->count, c.count) << c.name;
  }
  qbn::key_hdb_type b{}, cut{};
  std::snprintf(b.host, sizeof b.host, "b");
  b.port = 2;
  EXPECT_EQ(s_.hdb->lookup(b), nullptr) << "the renamed host's old name is gone";
  std::snprintf(cut.host, sizeof cut.host, "%s", seventy.substr(0, 63).c_str());
  cut.port = 3;
  EXPECT_NE(s_.hdb->lookup(cut), nullptr) << "a long name keeps 63 characters";
  EXPECT_EQ(s_.vars->host_count, 3);
  // The request helper is given no thread count, so each host brings the same share: 6 over 3
  // hosts is 2 each. Counting the renamed host under both names would give 8.
  EXPECT_EQ(s_.vars->num_threads_comm_total, 6);
  EXPECT_EQ(known_hosts_0(), "c0a80102\nc0a80102\nc0a80102\nc0a80103\n");
}

TEST_F(CheckIn, AddsToAFullHostDatabaseIsRefused) {
  // The table is filled directly and not through ADDS, so nothing has been written to
  // known_hosts.0 yet. The empty file at the end then shows that the refused host was not recorded
  // there either.
  for (int i = 0; i < qbn::host_database::capacity; ++i) {
    qbn::key_hdb_type k{};
    std::snprintf(k.host, sizeof k.host, "h%03d", i);
    s_.hdb->insert(k, qbn::value_hdb_type{});
  }
  const std::int32_t news = s_.vars->news_transmission;
  EXPECT_EQ(adds_ret("new", 5, 0xc0a80105u), qbn::ret_no_resources);
  EXPECT_EQ(s_.hdb->count, qbn::host_database::capacity);
  EXPECT_EQ(s_.vars->news_transmission, news) << "no news of a node that did not enter";
  EXPECT_EQ(known_hosts_0(), "");
}

TEST_F(CheckIn, AddsAtANonChief) {
  s_.vars->is_chief = 0;
  EXPECT_EQ(adds_ret("other", 5, 0xc0a80105u), qbn::ret_not_chief);
  EXPECT_EQ(s_.hdb->count, 0);
}

TEST_F(CheckIn, RemsRemovesTheHostAndItsUserEntries) {
  ASSERT_EQ(adds_ret("a", 1, 0xc0a80102u), qbn::ret_ok);
  ASSERT_EQ(adds_ret("b", 1, 0xc0a80103u), qbn::ret_ok);
  // The keys are pairs of user id and host id. Host "a" owns two of the four entries, "b" owns
  // one, and one belongs to host id 0.
  s_.uhdb->insert({1, 0xc0a80102u}, {1, 1});
  s_.uhdb->insert({1, 0xc0a80103u}, {2, 2});
  s_.uhdb->insert({2, 0xc0a80102u}, {3, 3});
  s_.uhdb->insert({2, 0}, {4, 4});
  struct rems_case {
    const char* name;
    std::string host;
    std::vector<std::string> listed;
    int user_entries;
  };
  // Removing "a" takes its two entries and leaves 2. The name "zz" is in no entry and resolves to
  // host id 0, so the entry {2, 0} goes as well and 1 is left. The structure counter rises by one
  // in both rows.
  const rems_case cases[] = {
      {"a member", "a", {"b"}, 2},
      {"unknown: entries of host id 0 go", "zz", {"b"}, 1},
  };
  for (const auto& c : cases) {
    qbn::c2s_svar<qbn::msg::rems_req> r(qbn::cmd::REMS);
    field<p::host>(r) = c.host;
    field<p::port>(r) = 1;
    qbn::s2c_c_gvar<qbn::msg::rems_rep> reply;
    const std::int32_t structure = s_.vars->structure_changes;
    ASSERT_TRUE(serve(qbn::serve_rems, r, reply)) << c.name;
    std::vector<std::string> listed;
    for (const auto& e : field<p::hdb_host_info_list>(reply).records)
      listed.push_back(field<p::host>(e));
    EXPECT_EQ(listed, c.listed) << c.name;
    EXPECT_EQ(s_.uhdb->count, c.user_entries) << c.name;
    EXPECT_EQ(s_.vars->host_count, 1) << c.name;
    EXPECT_EQ(s_.vars->structure_changes, structure + 1) << c.name;
  }
  EXPECT_NE(s_.uhdb->lookup({1, 0xc0a80103u}), nullptr) << "other hosts' entries stay";
}

TEST_F(CheckIn, CheckOutUpdateKeepsTheOwnNetwork) {
  s_.own_ip = 0xc0a8010au;
  s_.vars->subnet_b = {0, 24};
  std::ofstream(fs::path(qbn::node_config.home_dir) / "known_hosts.1") << "5\n";
  qbn::hdb_host_info_list l;
  for (std::uint32_t id : {0xc0a80114u, 0xc0a80705u, 0u}) {
    l.records.emplace_back();
    field<p::id_host>(l.records.back()) = id;
  }
  qbn::check_out_update_known_hosts(s_, l);
  EXPECT_EQ(known_hosts_0(), "c0a80114\n");
  EXPECT_EQ(node_test::slurp(fs::path(qbn::node_config.home_dir) / "known_hosts.1"), "5\n")
      << "a subnet of address 0 is left alone";
}

TEST_F(CheckIn, GknhListsEachFileInTurn) {
  const fs::path home = qbn::node_config.home_dir;
  std::ofstream(home / "known_hosts.0") << "c0a80102\nc0a80101\n";
  std::ofstream(home / "known_hosts.2") << "c0a80101\n0\n";
  qbn::s2c_c_gvar<qbn::msg::gknh_rep> reply;
  ASSERT_TRUE(serve(qbn::serve_gknh, qbn::c2s_svar<qbn::msg::none>(qbn::cmd::GKNH), reply));
  // Within a file the ids come back in ascending order and the 0 is left out. The missing
  // known_hosts.1 is passed over, and an id found in two files is listed twice.
  EXPECT_EQ(field<p::known_hosts>(reply),
            (qbn::plain_host_list{{0xc0a80101u, 0xc0a80102u, 0xc0a80101u}}));
}

TEST_F(CheckIn, StartUpPassSeedsEachSubnetsFile) {
  qbn::node_config.subnet_a = {0xc0a80100u, 24};
  qbn::node_config.subnet_b = {0x0a000000u, 8};
  qbn::node_config.subnet_c = {};
  qbn::node_config.known_hosts = "192.168.1.7,,10.1.2.3,192.168.2.9";
  const fs::path home = qbn::node_config.home_dir;
  std::ofstream(home / "known_hosts.0") << "c0a80105\n";
  qbn::seed_known_hosts(s_);
  EXPECT_EQ(node_test::slurp(home / "known_hosts.0"), "c0a80105\nc0a80107\n");
  EXPECT_EQ(node_test::slurp(home / "known_hosts.1"), "a010203\n");
  EXPECT_EQ(node_test::slurp(home / "known_hosts.2"), "") << "an unset subnet takes no host";
}

TEST_F(CheckIn, UpdaterValidity) {
  struct validity_case {
    const char* name;
    std::int32_t parent, updater;
    bool valid;
  };
  // The test process plays the updater. It is valid only while its parent is the node's pid and
  // updater_pid is its own, so each failing row breaks just one of the two conditions.
  const validity_case cases[] = {
      {"current updater", static_cast<std::int32_t>(getppid()),
       static_cast<std::int32_t>(getpid()), true},
      {"another updater took over", static_cast<std::int32_t>(getppid()), 1, false},
      {"no updater any more", static_cast<std::int32_t>(getppid()), 0, false},
      {"the node's parent has gone", static_cast<std::int32_t>(getppid()) + 1,
       static_cast<std::int32_t>(getpid()), false},
  };
  for (const auto& c : cases) {
    s_.pid = c.parent;
    s_.vars->updater_pid = c.updater;
    EXPECT_EQ(qbn::updater_is_valid(s_), c.valid) << c.name;
  }
}

TEST_F(CheckIn, CheckInWhereNothingListens) {
  // Starts at 0, so that ret_unspecified afterwards can only have been set by check_in.
  short ret = 0;
  // A port of the kernel's choice, closed again: nothing listens there.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  s_.vars->is_chief = 1;
  EXPECT_FALSE(qbn::check_in(s_, ret, "127.0.0.1", ntohs(a.sin_port), qbn::relink_client));
  EXPECT_EQ(ret, qbn::ret_unspecified);
  EXPECT_EQ(s_.vars->is_chief, 1) << "a failed check-in changes nothing";
}

TEST_F(CheckIn, UpdaterHandOverSignalsOnlyTheListedUpdater) {
  struct handover_case {
    const char* name;
    bool listed;
    bool ends;
  };
  const handover_case cases[] = {
      {"a stale pid", false, false},
      {"the updater", true, true},
  };
  for (const auto& c : cases) {
    const pid_t child = fork();
    if (child == 0) {
      // The child does nothing but sleep, so that within the test only a signal ends it. The bound
      // of 600 rounds lets it end by itself if the test dies first.
      for (int i = 0; i < 600; ++i) ::sleep(1);
      ::_exit(0);
    }
    s_.vars->updater_pid = child;
    s_.procs->clear();
    // The pid alone is not enough for a signal: the number may by now belong to some other
    // process. Only the row with an updater entry in the process table may lose its child.
    if (c.listed) s_.procs->insert(child, qbn::process_entry{qbn::ps_updater_udp});
    qbn::end_previous_updater(s_);
    EXPECT_EQ(s_.vars->updater_pid, -1) << c.name;
    int status = 0;
    // WNOHANG does not wait, so the hand-over must return only after the listed updater has ended.
    // It must not have collected the child either, or waitpid would give -1 here.
    EXPECT_EQ(::waitpid(child, &status, WNOHANG) == child, c.ends) << c.name;
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
  }
}

}  // namespace
