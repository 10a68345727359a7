// Relink, collect and the scanner's passes in this process: a node over memory tables, fake
// peers on 127.0.0.x that share one port, and the scanner's pause shortened. Nothing here
// sends beyond 127.0.0.0/8; names that are looked up cannot be DNS names (over 255 bytes).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "membership/collect.h"
#include "membership/process_control.h"
#include "membership/scanner.h"
#include "membership/tests/svar_fixture.h"
#include "membership/tests/test_hosts_exchange.h"
#include "node/config.h"
#include "node/tests/node_process.h"
#include "protocol/catalogue.h"
#include "protocol/property_access.h"

namespace reorganise_test {

namespace fs = std::filesystem;
namespace p = qbn::prop;
namespace msg = qbn::msg;

// Drives relinking, collecting and scanning as plain function calls on the fixture's node state
// `s_`, and checks replies, log lines and the state left behind. The peers are threads of the test
// that listen on other loopback addresses at the node's own port, so a request reaches a peer by
// address alone. Each fixture level runs the setup below it first and then adds its own: a private
// home directory, and for the scanner a ping port and a scanner object. Addresses are kept as
// numbers in host byte order and turned round only for the socket calls.
constexpr std::uint32_t loopback_id(int last) { return 0x7f000000u | static_cast<unsigned>(last); }
constexpr double kPeerSeconds = 20;  // bound on a fake peer's life

// Fixes the two arguments before `enforce` at 0 and 1, so a case varies just the old chief, the
// new chief and the enforcement.
std::string rlnk_bytes(const std::string& old_host, int old_port, const std::string& new_host,
                       int new_port, int enforce) {
  return membership_test::after_magic(
      membership_test::rlnk_request(old_host, old_port, new_host, new_port, 0, 1, enforce));
}

// Keeps each test's changes to the global `node_config` out of the next test, and gives the node a
// home directory of its own below `dir_`.
class Reorganise : public membership_test::svar_test {
 protected:
  void SetUp() override {
    // The base setup has to come first, since the lines below build on `dir_` and `s_`.
    svar_test::SetUp();
    saved_ = qbn::node_config;
    qbn::node_config.home_dir = (dir_ / "home").string();
    // `create_directory` makes one level only, so `dir_` must exist by now.
    fs::create_directory(qbn::node_config.home_dir);
    std::snprintf(s_.host, sizeof s_.host, "127.0.0.1");
    // The same address as the text in `s_.host`; change both together.
    s_.own_ip = loopback_id(1);
  }
  void TearDown() override {
    qbn::node_config = saved_;
    svar_test::TearDown();
  }
  void set_chief(const char* host, int port) {
    std::snprintf(s_.vars->chief_host, sizeof s_.vars->chief_host, "%s", host);
    s_.vars->chief_port = port;
  }
  std::string chief() const { return s_.vars->chief_host; }
  // Replaces the whole file. The stream is a temporary that closes at the end of the statement, so
  // the lines can be read as soon as this returns. An address is eight hex digits on a line of its
  // own: `7f000005` is 127.0.0.5.
  void write_known(const std::string& lines) {
    std::ofstream(fs::path(qbn::node_config.home_dir) / "known_hosts.0") << lines;
  }
  qbn::config saved_;
};

short ret_of(const std::string& reply) {
  qbn::s2c_svar_rval r;
  // Set beforehand, so that 1 is what comes back if `parse` leaves the field alone.
  field<p::ret>(r) = 1;
  membership_test::parse(reply, r);
  return field<p::ret>(r);
}

TEST_F(Reorganise, RelinkTestsTheOldChiefUnlessEnforced) {
  // Serves as the new chief's port in every case, and so as the expected `chief_port` wherever the
  // relink is carried out.
  const int nobody = node_test::free_port();
  const std::string long_host(300, 'a');
  struct relink_case {
    const char* name;
    std::string old_host;
    int old_port;
    std::string new_host;
    int enforce;
    short ret;
    std::string chief_after;
  };
  // Without enforcement the old chief must match the current one, "Chief" at port 7, in exact
  // spelling and in port. The enforced cases name "x" at port 1, which matches neither, and still
  // change the chief.
  const relink_case cases[] = {
      {"old chief differs in letter case", "chief", 7, "127.0.0.1", 0,
       qbn::ret_inconsistent_command, "Chief"},
      {"old chief differs in port", "Chief", 8, "127.0.0.1", 0, qbn::ret_inconsistent_command,
       "Chief"},
      // Nothing listens at the new chief: the check-in fails, the new chief stays.
      {"enforced, failed check-in", "x", 1, "127.0.0.1", 1, qbn::ret_unspecified, "127.0.0.1"},
      {"300 characters kept as 255", "x", 1, long_host, 1, qbn::ret_unspecified,
       long_host.substr(0, 255)},
  };
  for (const auto& c : cases) {
    // Set again for each case, because an enforced relink leaves another chief behind.
    set_chief("Chief", 7);
    s_.port = 4000;
    EXPECT_EQ(ret_of(svar(rlnk_bytes(c.old_host, c.old_port, c.new_host, nobody, c.enforce))),
              c.ret)
        << c.name << "\n" << texts(new_lines());
    EXPECT_EQ(chief(), c.chief_after) << c.name;
    // A refused relink leaves port 7. The enforced ones return an error too, yet the new port
    // stays.
    EXPECT_EQ(s_.vars->chief_port, c.ret == qbn::ret_inconsistent_command ? 7 : nobody) << c.name;
  }
}

TEST_F(Reorganise, LegacyFileNamesTheLogLevel) {
  // Levels 0 and 7 are the two ends of the named range; 8 and -1 lie just outside it and share one
  // substitute name.
  const struct {
    int level;
    const char* line;
  } cases[] = {{7, "loglevel LOG_DEBUG\n"}, {0, "loglevel LOG_EMERG\n"},
               {8, "loglevel LOG_NO_CLUE\n"}, {-1, "loglevel LOG_NO_CLUE\n"}};
  set_chief("c", 5);
  s_.res->num_threads_comm = 3;
  s_.res->num_threads_priv = 1;
  for (const auto& c : cases) {
    s_.vars->loglevel = c.level;
    EXPECT_EQ(qbn::legacy_text(s_),
              std::string(c.line) + "num_threads_comm 3\nnum_threads_priv 1\nchief_host c\n"
                                    "chief_port 5\n")
        << c.level;
  }
}

TEST_F(Reorganise, SettingsFileReplacesALinkNotItsTarget) {
  const fs::path target = dir_ / "target", file = dir_ / "mrv4qbn.legacy";
  std::ofstream(target) << "keep";
  fs::create_symlink(target, file);
  std::string err;
  // Writing through the link would change `target`. The checks below need the link itself gone,
  // the new text under its name and the target's "keep" untouched.
  ASSERT_TRUE(qbn::replace_private_file(file.string(), "loglevel LOG_ERR\n", err)) << err;
  EXPECT_FALSE(fs::is_symlink(file));
  EXPECT_EQ(node_test::slurp(file), "loglevel LOG_ERR\n");
  EXPECT_EQ(node_test::slurp(target), "keep");
  struct stat st{};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The mask drops the file type bits, leaving the permissions: read and write for the owner
  // alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Fake nodes on 127.0.0.x, one port: each answers GKNH with its list and RLNC with 0, and
// every request is recorded as "address submagic".
class fake_peers {
 public:
  // Every key of `lists` gets a listener, even with an empty list, so a request that should not be
  // sent is recorded as well. An address that cannot be bound clears `ok_` and the others still
  // listen; a test has to check `ok()` before it relies on the peers.
  fake_peers(int port, const std::map<int, std::vector<std::uint32_t>>& lists) : lists_(lists) {
    for (const auto& [last, list] : lists) {
      const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(static_cast<std::uint16_t>(port));
      a.sin_addr.s_addr = htonl(loopback_id(last));
      const int on = 1;
      setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
      if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 16) != 0) {
        ::close(fd);
        ok_ = false;
        continue;
      }
      listeners_.push_back({fd, last});
    }
    // Started last: `serve` reads `listeners_` without a lock, so the list must be complete and
    // stay unchanged while the thread runs.
    thread_ = std::thread([this] { serve(); });
  }
  ~fake_peers() {
    // The thread sees the flag after its current poll, of 50 ms at most, and any answer in
    // progress. The listeners are closed after the join, so none disappears while it is polled.
    stop_ = true;
    thread_.join();
    for (const auto& l : listeners_) ::close(l.first);
  }
  bool ok() const { return ok_; }
  // Returns a copy taken under the lock, as the serving thread may still be appending.
  std::vector<std::string> requests() {
    std::lock_guard<std::mutex> g(m_);
    return requests_;
  }

 private:
  // One thread serves all the addresses, one connection at a time. `fds` is built in the order of
  // `listeners_`, so index i means the same listener in both.
  void serve() {
    const auto until = std::chrono::steady_clock::now() +
                       std::chrono::duration<double>(kPeerSeconds);
    while (!stop_ && std::chrono::steady_clock::now() < until) {
      std::vector<pollfd> fds;
      for (const auto& l : listeners_) fds.push_back({l.first, POLLIN, 0});
      if (::poll(fds.data(), fds.size(), 50) <= 0) continue;
      for (std::size_t i = 0; i < fds.size(); ++i)
        if (fds[i].revents & POLLIN) answer(listeners_[i].first, listeners_[i].second);
    }
  }
  void answer(int listener, int last) {
    const int fd = ::accept(listener, nullptr, nullptr);
    if (fd < 0) return;
    // A client that connects and sends nothing would otherwise hold up the only serving thread for
    // good.
    timeval t{3, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
    char head[8];
    if (::recv(fd, head, 8, MSG_WAITALL) == 8) {
      // The first four bytes are skipped; the next four name the request.
      const std::string word(head + 4, 4);
      {
        // Recorded before the reply is written, so a caller that has its reply will find its
        // request in the list.
        std::lock_guard<std::mutex> g(m_);
        requests_.push_back(std::to_string(last) + " " + word);
      }
      if (word == "GKNH") {
        qbn::s2c_c_gvar<msg::gknh_rep> reply;
        for (const std::uint32_t id : lists_[last]) field<p::known_hosts>(reply).push_back(id);
        reply.write(fd);
      } else if (word == "RLNC") {
        qbn::c2s_svar<msg::rlnc_req> r(qbn::cmd::RLNC);
        qbn::s2c_svar_rval reply;
        // The body has to be read before replying: closing a socket with unread data can reset the
        // connection and lose the reply.
        field<p::ret>(reply) = r.read(fd) ? qbn::ret_ok : qbn::ret_unspecified;
        reply.write(fd);
      }
    }
    ::close(fd);
  }

  std::map<int, std::vector<std::uint32_t>> lists_;
  // Pairs of listening socket and last address byte.
  std::vector<std::pair<int, int>> listeners_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex m_;
  std::vector<std::string> requests_;
  bool ok_ = true;
};

TEST_F(Reorganise, CollectWithoutKnownHosts) {
  s_.vars->is_chief = 1;
  s_.port = node_test::free_port();
  std::string status;
  // Starts at -1, so the 0 expected below must have been set by `collect`.
  int count = -1;
  EXPECT_TRUE(qbn::collect(s_, status, count));
  EXPECT_EQ(status, "ok");
  EXPECT_EQ(count, 0);
  EXPECT_EQ(texts(new_lines()),
            "collect: scanning 0 hosts for known host lists|"
            "collect: 0 hosts scanned successfully, 0 hosts found|"
            "collect: sending RLNC to 0 hosts|collect: RLNC successfully sent to 0 hosts|");
}

TEST_F(Reorganise, CollectAsksWhoAnsweredOrWasListed) {
  // This node 1, known hosts 2 (answers), 3 (silent) and 5 (answers); 2 lists 4, 3 and 1, and
  // 5 lists 4 and 2: RLNC goes to 2, 4 and 5, once each; 1 and 3 are never asked.
  s_.port = node_test::free_port();
  s_.vars->is_chief = 1;
  set_chief("127.0.0.1", s_.port);
  // A row in the host database, there only to show at the end that collecting on a chief leaves it
  // in place.
  qbn::key_hdb_type k{};
  std::snprintf(k.host, sizeof k.host, "127.0.0.9");
  k.port = 1;
  s_.hdb->insert(k, qbn::value_hdb_type{});
  write_known("7f000001\n7f000002\n7f000003\n7f000005\n");
  // Peer 1 sits on the node's own address and would record a request the node sent to itself.
  // Address 3 has no listener, which makes it the silent one. Peer 4 would answer GKNH, so the
  // absence of "4 GKNH" shows that listed hosts are not asked for lists in turn.
  fake_peers peers(s_.port, {{1, {}},
                             {2, {loopback_id(4), loopback_id(3), loopback_id(1)}},
                             {4, {}},
                             {5, {loopback_id(4), loopback_id(2)}}});
  ASSERT_TRUE(peers.ok()) << "a port of 127.0.0.1 taken on another loopback address";
  std::string status;
  int count = -1;
  EXPECT_TRUE(qbn::collect(s_, status, count));
  EXPECT_EQ(status, "ok");
  EXPECT_EQ(count, 3);
  std::vector<std::string> got = peers.requests();
  // Sorted because the order in which the peers were reached is not part of the check.
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"2 GKNH", "2 RLNC", "4 RLNC", "5 GKNH", "5 RLNC"}));
  EXPECT_EQ(s_.hdb->count, 1) << "a chief empties nothing";
  EXPECT_EQ(chief(), "127.0.0.1");
}

TEST_F(Reorganise, ChiefCandidates) {
  struct candidate_case {
    const char* name;
    qbn::chief_references refs;
    std::string chosen;
  };
  const candidate_case cases[] = {
      {"none", {}, ""},
      {"most named", {{"a", 3}, {"b", 2}}, "a"},
      {"equal: the greater name", {{"b", 2}, {"a", 2}}, "b"},
      {"own name does not count", {{"127.0.0.1", 5}, {"a", 1}}, "a"},
      {"only the own name", {{"127.0.0.1", 5}}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(qbn::choose_candidate(c.refs, "127.0.0.1"), c.chosen) << c.name;

  qbn::chief_references refs;
  qbn::node_property_list list;
  qbn::field<p::chief_host>(list) = "x";
  qbn::field<p::chief_port>(list) = 8;
  // The last argument is the port a reference must carry: the list says 8, so this call with 7
  // adds nothing and the two calls with 8 bring "x" to 2.
  qbn::count_chief_reference(refs, list, 7);
  EXPECT_TRUE(refs.empty()) << "another chief port is ignored";
  qbn::count_chief_reference(refs, list, 8);
  qbn::count_chief_reference(refs, list, 8);
  EXPECT_EQ(refs["x"], 2);
}

TEST_F(Reorganise, HostAddressesOfASubnet) {
  const struct {
    std::uint32_t a;
    int prefix;
    bool host;
  } cases[] = {{0x7f000000u, 24, false}, {0x7f0000ffu, 24, false}, {0x7f000001u, 24, true},
               {0x7f000000u, 0, true},   {0x7f000003u, 30, false}, {0x7f000002u, 30, true}};
  for (const auto& c : cases)
    EXPECT_EQ(qbn::is_host_address(c.a, c.prefix), c.host) << std::hex << c.a << "/" << c.prefix;
}

class ScannerPasses : public Reorganise {
 protected:
  void SetUp() override {
    Reorganise::SetUp();
    s_.port = node_test::free_port();  // nothing listens: requests to the own node fail
    // The scan runs in the test process itself, so that process is entered as the current scanner.
    s_.vars->scanner_pid = static_cast<std::int32_t>(::getpid());
    ping_port_ = node_test::free_port();
    lns_.init(loopback_id(1), ping_port_, qbn::node_config.home_dir);
  }
  int ping_port_ = 0;
  qbn::local_network_scanner lns_;
};

TEST_F(ScannerPasses, OwnSlash24WithoutKnownHosts) {
  lns_.subnet_address[0] = 0x7f000000u;
  lns_.subnet_prefix[0] = 24;
  // The address and prefix of the subnet are set before this call, which builds the generators for
  // them.
  lns_.start_subnet_generators(loopback_id(1), nullptr, nullptr);
  int pauses = 0;
  // This callback stands in for the sleep: it checks the 15 seconds asked for and returns at once,
  // so eight pauses cost no waiting. Eight is the number of gaps between the nine passes of the
  // /24.
  qbn::scan_subnets(s_, lns_, ping_port_, {[&](int seconds) {
                      EXPECT_EQ(seconds, 15);
                      ++pauses;
                    }});
  const std::string all = texts(new_lines());
  std::size_t passes = 0;
  for (std::size_t at = all.find(", pass "); at != std::string::npos; at = all.find(", pass ", at + 1))
    ++passes;
  EXPECT_EQ(passes, 11u) << "9 of the own /24, one each of the two unset subnets";
  EXPECT_EQ(pauses, 8);
  EXPECT_EQ(all.find("127.0.0.0,"), std::string::npos) << "the network address is not pinged";
  EXPECT_EQ(all.find("127.0.0.255"), std::string::npos) << "nor the broadcast address";
  EXPECT_EQ(all.find("127.0.0.1,"), std::string::npos) << "nor the own address";
}

// Listeners on 127.0.0.x that answer a ping with `answer` (empty: close at once).
class ping_answers {
 public:
  // Each address gets a thread that serves a single connection and ends. An address that cannot be
  // bound is skipped, which shows only in `size()`.
  ping_answers(int port, const std::map<int, std::string>& answers) {
    for (const auto& [last, answer] : answers) {
      const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(static_cast<std::uint16_t>(port));
      a.sin_addr.s_addr = htonl(loopback_id(last));
      if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 4) != 0) {
        ::close(fd);
        continue;
      }
      fds_.push_back(fd);
      // `fd` and `answer` are captured by value, since the thread outlives this turn of the loop.
      threads_.emplace_back([fd, answer] {
        const int c = ::accept(fd, nullptr, nullptr);
        if (c < 0) return;
        char ping[8];
        timeval t{3, 0};
        setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
        if (!answer.empty() && ::recv(c, ping, 8, MSG_WAITALL) == 8)
          (void)!::write(c, answer.data(), answer.size());
        ::close(c);
      });
    }
  }
  ~ping_answers() {
    // A thread whose address was never pinged still waits in `accept`. Shutting the listener down
    // wakes it, where closing alone might not, and the join can then finish.
    for (const int fd : fds_) ::shutdown(fd, SHUT_RDWR);
    for (auto& t : threads_) t.join();
    for (const int fd : fds_) ::close(fd);
  }
  std::size_t size() const { return fds_.size(); }

 private:
  std::vector<int> fds_;
  std::vector<std::thread> threads_;
};

TEST_F(ScannerPasses, OnlyTheWholePongCounts) {
  // One right answer and three wrong ones: the ping's own word sent back, a close without a byte,
  // and the first half of the right word.
  ping_answers answers(ping_port_, {{2, "SVARPONG"}, {3, "SVARPING"}, {4, ""}, {5, "SVAR"}});
  ASSERT_EQ(answers.size(), 4u);
  lns_.subnet_address[0] = 0x7f000000u;
  lns_.subnet_prefix[0] = 29;
  lns_.start_subnet_generators(loopback_id(1), nullptr, nullptr);
  EXPECT_FALSE(lns_.run(0, 32)) << "the /29 runs dry";
  std::vector<std::string> found;
  for (const auto& e : lns_.probe_list) found.push_back(e.host);
  EXPECT_EQ(found, std::vector<std::string>{"127.0.0.2"});
}

TEST_F(ScannerPasses, NoUsablePrefixWalksKnownHostsOnly) {
  write_known("7f000005\n");
  for (const int prefix : {0, 4}) {
    qbn::local_network_scanner lns;
    lns.init(loopback_id(1), ping_port_, qbn::node_config.home_dir);
    lns.subnet_address[0] = prefix == 0 ? loopback_id(1) : 0x70000000u;
    lns.subnet_prefix[0] = prefix;
    lns.start_subnet_generators(loopback_id(1), nullptr, nullptr);
    std::vector<std::uint32_t> walked;
    // A generator returns 0 when it has no more addresses. The limit of 100 ends the loop even if
    // one goes on to walk a whole subnet.
    for (int i = 0; i < 100; ++i) {
      const std::uint32_t a = lns.generators[0]->gen();
      if (a == 0) break;
      walked.push_back(a);
    }
    EXPECT_LE(walked.size(), 1u) << prefix;
    for (const std::uint32_t a : walked) EXPECT_EQ(a, loopback_id(5)) << prefix;
    EXPECT_NE(texts(new_lines()).find("has no usable prefix"), std::string::npos) << prefix;
  }
}

}  // namespace
