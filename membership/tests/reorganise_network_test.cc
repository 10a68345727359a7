// A network changing shape: a chief and two members, each on a test host of its own (network
// namespaces on one bridge, 198.18.0.0/24, one port for all), and the test on a fourth host
// that none of them knows, stepping onto a node's host where a command must come from there.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "membership/tests/test_hosts_exchange.h"
#include "node/tests/node_process.h"
#include "node/tests/test_network.h"
#include "protocol/catalogue.h"
#include "protocol/info_lists.h"
#include "protocol/property_access.h"
#include "protocol/sockapi.h"

namespace reorganise_network_test {

namespace fs = std::filesystem;
namespace p = qbn::prop;
using node_test::test_network;

constexpr double kWait = 60;      // seconds for a node to reach a state
constexpr double kReplyWait = 8;  // seconds for one reply (a relink runs several exchanges)
constexpr double kScannerWait = 45;  // a replaced scanner ends after its pause and sweeps
constexpr int chief = 0, first = 1, second = 2, stranger = 3;

using membership_test::values;

template <typename Request, typename Reply>
bool exchange(int host, int port, const Request& request, Reply* reply) {
  return membership_test::exchange_with_host(host, port, kReplyWait, request, reply);
}

template <typename Reply>
bool query(int host, int port, Reply& reply) {
  return membership_test::query_host(host, port, kReplyWait, reply);
}

// ret of a request, 1 when no reply came.
template <typename Request>
short ret_of(int host, int port, const Request& request) {
  qbn::s2c_svar_rval reply;
  field<p::ret>(reply) = 1;
  if (!exchange(host, port, request, &reply)) return 1;
  return field<p::ret>(reply);
}

qbn::c2s_svar_rlnk rlnk(const std::string& old_host, int old_port, const std::string& new_host,
                        int new_port, int enforce) {
  return membership_test::rlnk_request(old_host, old_port, new_host, new_port, 1, 1, enforce);
}

struct chief_view {
  std::string chief_host;
  short is_chief = -1;
};
chief_view view_of(int host, int port) {
  values<p::chief_host, p::chief_port, p::is_chief> v;
  chief_view out;
  if (query(host, port, v)) out = {field<p::chief_host>(v), field<p::is_chief>(v)};
  return out;
}

// Waits, bounded, until host names `chief_host` and is chief or not as asked.
bool settles(int host, int port, int chief_host, short is_chief) {
  for (int i = 0; i < static_cast<int>(kWait * 10); ++i) {
    const chief_view v = view_of(host, port);
    if (v.chief_host == test_network::address(chief_host) && v.is_chief == is_chief) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

std::vector<std::int32_t> scanners(int host, int port) {
  values<p::process_list> procs;
  std::vector<std::int32_t> pids;
  if (query(host, port, procs))
    for (const auto& e : field<p::process_list>(procs))
      if (e.value.state == qbn::ps_scanner) pids.push_back(e.key);
  return pids;
}

class NetworkShape : public testing::Test {
 protected:
  void SetUp() override {
    NODE_TEST_NEEDS_TEST_NETWORK();
    net_ = std::make_unique<test_network>(4);
    ASSERT_TRUE(net_->ok()) << net_->error();
    port_ = node_test::free_port();
    on_stranger_ = std::make_unique<node_test::on_test_host>(*net_, stranger);
    ASSERT_TRUE(on_stranger_->ok());
  }

  // The chief and the two members, each checked in.
  void start_network() {
    start(nodes_[chief], chief, {});
    ASSERT_TRUE(nodes_[chief]->wait_for(nodes_[chief]->log(), "udp-server ready for action",
                                        kWait))
        << nodes_[chief]->log_text();
    for (int h : {first, second}) {
      start(nodes_[h], h, {});
      ASSERT_TRUE(nodes_[h]->wait_for(nodes_[h]->log(), "check_in: success", kWait))
          << nodes_[h]->log_text();
    }
  }

  void start(std::unique_ptr<node_test::node_process>& n, int host,
             const std::vector<std::string>& more, const char* mode = "explicit",
             int chief_host = chief) {
    n = std::make_unique<node_test::node_process>(
        "reorganise_network_test", fs::read_symlink("/proc/self/exe").parent_path());
    n->set_port(port_);
    n->set_launcher(net_->launcher(host));
    const std::string port = std::to_string(port_);
    std::vector<std::string> args = {"-process_mode", "foreground", "-host",
                                     test_network::address(host), "-network_mode", mode,
                                     "-port", port, "-chief_host",
                                     test_network::address(chief_host), "-chief_port", port,
                                     "-tmp_dir", n->dir().string() + "/", "-logfile",
                                     n->log().string(), "-subnet_a", "198.18.0.0/24"};
    args.insert(args.end(), more.begin(), more.end());
    n->start(args);
  }

  // The network first, so that it goes last: every process left on its hosts goes with it.
  std::unique_ptr<test_network> net_;
  std::unique_ptr<node_test::node_process> nodes_[3];
  std::unique_ptr<node_test::on_test_host> on_stranger_;
  int port_ = 0;

  void TearDown() override {
    on_stranger_.reset();
    for (auto& n : nodes_) n.reset();
    net_.reset();
  }
};

TEST_F(NetworkShape, ControlCommandsOnlyFromTheNetwork) {
  start_network();
  const std::string c = test_network::address(chief);
  // From the stranger: refused, nothing changes.
  EXPECT_EQ(ret_of(first, port_, rlnk(c, port_, test_network::address(stranger), port_, 1)),
            qbn::ret_unspecified);
  EXPECT_TRUE(nodes_[first]->wait_for(nodes_[first]->log(),
                                      "RLNK: refused, sender 198.18.0.4 is not a trusted host.",
                                      kWait));
  EXPECT_EQ(view_of(first, port_).chief_host, c);
  // From the chief's host and from the node's own host: carried out.
  for (int from : {chief, first}) {
    node_test::on_test_host there(*net_, from);
    ASSERT_TRUE(there.ok());
    EXPECT_EQ(ret_of(first, port_, rlnk(c, port_, c, port_, 0)), qbn::ret_ok) << from;
  }
  EXPECT_TRUE(settles(first, port_, chief, 0));
}

TEST_F(NetworkShape, ResignationInFavourOfAMember) {
  start_network();
  {
    node_test::on_test_host there(*net_, chief);
    qbn::c2s_svar<qbn::msg::rsgn_req> r(qbn::cmd::RSGN);
    field<p::chief_host_new>(r) = test_network::address(first);
    field<p::chief_port_new>(r) = port_;
    field<p::relink_reason>(r) = 1;
    EXPECT_EQ(ret_of(chief, port_, r), qbn::ret_ok) << nodes_[chief]->log_text();
  }
  EXPECT_TRUE(settles(first, port_, first, 1)) << nodes_[first]->log_text();
  EXPECT_TRUE(settles(second, port_, first, 0)) << nodes_[second]->log_text();
  EXPECT_TRUE(settles(chief, port_, first, 0)) << "the old chief is a member";
}

TEST_F(NetworkShape, TerminationOfChiefAndMember) {
  start_network();
  {
    node_test::on_test_host there(*net_, second);
    EXPECT_EQ(ret_of(second, port_, qbn::c2s_svar<qbn::msg::none>(qbn::cmd::TRMN)), qbn::ret_ok);
  }
  EXPECT_EQ(nodes_[second]->wait_exit(kWait), 0) << "a member checks out and stops";
  EXPECT_TRUE(nodes_[second]->wait_for(nodes_[second]->log(), "check_out: done.", kWait));
  {
    node_test::on_test_host there(*net_, chief);
    EXPECT_EQ(ret_of(chief, port_, qbn::c2s_svar<qbn::msg::none>(qbn::cmd::TRMN)), qbn::ret_ok)
        << nodes_[chief]->log_text();
  }
  EXPECT_EQ(nodes_[chief]->wait_exit(kWait), 0);
  EXPECT_TRUE(nodes_[chief]->wait_for(nodes_[chief]->log(), "TRMN: send_rlnk_network successful",
                                      kWait));
  // The first host of the host database after the chief itself takes over.
  EXPECT_TRUE(settles(first, port_, first, 1)) << nodes_[first]->log_text();
}

TEST_F(NetworkShape, RelinkToCollector) {
  start(nodes_[chief], chief, {});
  ASSERT_TRUE(nodes_[chief]->wait_for(nodes_[chief]->log(), "udp-server ready for action", kWait));
  // A chief of its own network, which does not know the chief of host 0.
  start(nodes_[second], second, {}, "explicit", second);
  ASSERT_TRUE(nodes_[second]->wait_for(nodes_[second]->log(), "udp-server ready for action",
                                       kWait));
  qbn::c2s_svar<qbn::msg::rlnc_req> r(qbn::cmd::RLNC);
  field<p::chief_host>(r) = test_network::address(chief);
  field<p::chief_port>(r) = port_;
  EXPECT_EQ(ret_of(second, port_, r), qbn::ret_unspecified) << "from a stranger";
  EXPECT_EQ(view_of(second, port_).is_chief, 1);
  {
    node_test::on_test_host there(*net_, second);
    EXPECT_EQ(ret_of(second, port_, r), qbn::ret_ok) << nodes_[second]->log_text();
  }
  EXPECT_TRUE(settles(second, port_, chief, 0));
}

TEST_F(NetworkShape, AutomaticNodeJoinsTheNetworkItsKnownHostsName) {
  start_network();
  nodes_[second].reset();  // host 2 is free again
  start(nodes_[second], second, {"-known_hosts", "198.18.0.1,198.18.0.2"}, "automatic", second);
  EXPECT_TRUE(settles(second, port_, chief, 0)) << nodes_[second]->log_text();
  EXPECT_TRUE(nodes_[second]->wait_for(nodes_[second]->log(), "chief 198.18.0.1, connections: 2",
                                       kWait));
}

TEST_F(NetworkShape, ScanRequests) {
  start_network();
  {
    node_test::on_test_host there(*net_, first);
    const qbn::c2s_svar<qbn::msg::none> lscn(qbn::cmd::LSCN);
    qbn::s2c_svar_rval reply;
    EXPECT_FALSE(exchange(first, port_, lscn, &reply)) << "explicit mode: no reply";
  }
  EXPECT_TRUE(nodes_[first]->wait_for(nodes_[first]->log(),
                                      "LSCN: network mode is not 'automatic'.", kWait));
  EXPECT_TRUE(scanners(first, port_).empty());

  // A lone chief in automatic mode on its own /24 with no other node: its scanner walks for
  // minutes.
  for (auto& n : nodes_) n.reset();
  start(nodes_[second], second, {}, "automatic", second);
  std::vector<std::int32_t> before;
  for (int i = 0; i < 100 && (before = scanners(second, port_)).empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_EQ(before.size(), 1u) << nodes_[second]->log_text();
  {
    node_test::on_test_host there(*net_, second);
    EXPECT_EQ(ret_of(second, port_, qbn::c2s_svar<qbn::msg::none>(qbn::cmd::LSCN)), qbn::ret_ok);
  }
  // The old scanner ends at its next check; the new one goes on.
  std::vector<std::int32_t> now;
  for (int i = 0; i < static_cast<int>(kScannerWait * 5); ++i) {
    now = scanners(second, port_);
    if (now.size() == 1 && now[0] != before[0]) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  ASSERT_EQ(now.size(), 1u) << nodes_[second]->log_text();
  EXPECT_NE(now[0], before[0]);
  EXPECT_TRUE(nodes_[second]->wait_for(nodes_[second]->log(),
                                       "scanner process not valid anymore", kWait));
}

}  // namespace
