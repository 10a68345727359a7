// The commands of the real program on 127.0.0.1: host information and properties with the
// chief's answer, the loyalty count over a second node, the log tail, and a request that
// stalls past the request deadline.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>

#include "membership/node_properties.h"
#include "membership/tests/svar_fixture.h"
#include "node/local_host.h"
#include "node/tests/node_process.h"
#include "protocol/catalogue.h"
#include "protocol/property_access.h"

namespace node_commands_test {

namespace p = qbn::prop;

std::string uname_text() {
  std::string t;
  qbn::system_uname(t);
  return t;
}
namespace msg = qbn::msg;
using node_test::node_process;

const char* const ready = " parent server: accept...";
constexpr int kReplySeconds = 20;  // bound on waiting for any reply

class NodeCommands : public testing::Test {};

int connect_node(int port) {
  const int fd = node_test::connect_loopback(port);
  timeval t{kReplySeconds, 0};
  if (fd >= 0) setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
  return fd;
}

std::string ask(int port, const std::string& request) {
  const int fd = connect_node(port);
  if (fd < 0) return "no connection";
  (void)!write(fd, request.data(), request.size());
  return membership_test::read_all(fd);  // until the node closes, or the bound passes
}

// The usual arguments at LOG_DEBUG, where the accept loop says it is ready, and `more`.
std::vector<std::string> args_of(const node_process& n, const std::vector<std::string>& more = {}) {
  std::vector<std::string> args = n.safe_args();
  args.insert(args.end(), {"-loglevel", "LOG_DEBUG"});
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

TEST_F(NodeCommands, HostInformationAndProperties) {
  // Its chief is a node that answers but is no chief: the check-in is refused.
  node_process chief("membership_ghin_chief");
  chief.start(args_of(chief));
  ASSERT_TRUE(chief.wait_for(chief.log(), ready)) << chief.err_text();
  node_process n("membership_ghin");
  n.start(args_of(n, {"-chief_port", std::to_string(chief.port())}));
  ASSERT_TRUE(n.wait_for(n.log(), ready)) << n.err_text();

  qbn::s2c_c_gvar<msg::ghin_rep> ghin;
  ASSERT_TRUE(membership_test::parse(ask(n.port(), "SVARGHIN"), ghin));
  EXPECT_EQ(field<p::host>(ghin), "127.0.0.1");
  EXPECT_EQ(field<p::port>(ghin), n.port());
  EXPECT_EQ(field<p::is_chief>(ghin), 0);
  EXPECT_EQ(field<p::chief_port>(ghin), chief.port());
  EXPECT_GT(field<p::num_cores>(ghin), 0);
  EXPECT_GE(field<p::uptime_seconds>(ghin), 0.0);
  EXPECT_EQ(field<p::version>(ghin), qbn::node_version);
  EXPECT_EQ(field<p::sys_hostname>(ghin), qbn::host_name());

  // The chief's CHRL answers "not chief".
  qbn::node_property_list ghpr;
  ASSERT_TRUE(membership_test::parse(ask(n.port(), "SVARGHPR"), ghpr));
  EXPECT_EQ(field<p::chief_status>(ghpr), "not chief");
  EXPECT_EQ(field<p::pid>(ghpr), n.pid());
  EXPECT_EQ(field<p::host>(ghpr), "127.0.0.1");
  EXPECT_EQ(field<p::port>(ghpr), n.port());
  EXPECT_EQ(field<p::logfile>(ghpr), n.log().string());
  EXPECT_EQ(field<p::def_port>(ghpr), 5);  // from the command line
  EXPECT_EQ(field<p::uname>(ghpr), uname_text());
  EXPECT_EQ(field<p::version>(ghpr), qbn::node_version);
  EXPECT_TRUE(chief.wait_for(chief.log(), "responder CHRL\n", 5)) << chief.log_text();
}

TEST_F(NodeCommands, ChiefThatCannotBeReached) {
  node_process n("membership_ghpr");
  n.start(args_of(n, {"-chief_port", std::to_string(node_test::free_port())}));
  ASSERT_TRUE(n.wait_for(n.log(), ready)) << n.err_text();
  qbn::node_property_list ghpr;
  ASSERT_TRUE(membership_test::parse(ask(n.port(), "SVARGHPR"), ghpr));
  // The connect runs without blocking: a refusal shows at once, or as the write that fails.
  const std::string status = field<p::chief_status>(ghpr);
  EXPECT_TRUE(status == "could not connect to host" || status == "could not write to host")
      << status;
}

// A chief named by a name is asked at the address the node resolved for it beside its
// connections: the standing comes from the chief once the name is resolved.
TEST_F(NodeCommands, ChiefNamedByANameAnswersAtItsResolvedAddress) {
  node_process chief("membership_named_chief");
  chief.start(args_of(chief));
  ASSERT_TRUE(chief.wait_for(chief.log(), ready)) << chief.err_text();
  node_process n("membership_named_member");
  n.start(args_of(n, {"-chief_host", "localhost", "-chief_port", std::to_string(chief.port())}));
  ASSERT_TRUE(n.wait_for(n.log(), ready)) << n.err_text();
  std::string status;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(kReplySeconds);
  do {
    qbn::node_property_list ghpr;
    ASSERT_TRUE(membership_test::parse(ask(n.port(), "SVARGHPR"), ghpr));
    status = field<p::chief_status>(ghpr);
    if (status != "could not connect to host") break;  // asked before the name was resolved
    usleep(50 * 1000);
  } while (std::chrono::steady_clock::now() < end);
  EXPECT_EQ(status, "not chief");
  EXPECT_TRUE(chief.wait_for(chief.log(), "responder CHRL\n", 5)) << chief.log_text();
}

TEST_F(NodeCommands, LoyaltyCountsTheNodesNamingThisOne) {
  node_process chief("membership_gloy_a"), member("membership_gloy_b");
  const int silent = node_test::free_port();
  {
    // The chief's host database: the member, and a host where nothing listens.
    const std::string file = (chief.dir() / ("mrv4qbn.u" + std::to_string(getuid()) + ".p" +
                                              std::to_string(chief.port()) + ".hosts.legacy"))
                                 .string();
    std::ofstream(file) << "127.0.0.1 " << member.port() << " 7f000001 m 0 1 10f0000 0\n"
                        << "127.0.0.1 " << silent << " 7f000001 m 0 1 10f0000 0\n";
    chmod(file.c_str(), 0600);
  }
  member.start(args_of(member, {"-chief_host", "127.0.0.1", "-chief_port",
                                std::to_string(chief.port())}));
  chief.start(args_of(chief));
  ASSERT_TRUE(member.wait_for(member.log(), ready)) << member.err_text();
  ASSERT_TRUE(chief.wait_for(chief.log(), ready)) << chief.err_text();

  qbn::s2c_c_gvar<msg::gloy_rep> gloy;
  ASSERT_TRUE(membership_test::parse(ask(chief.port(), "SVARGLOY"), gloy)) << chief.log_text();
  EXPECT_EQ(field<p::num_hosts>(gloy), 1) << chief.log_text();
  // The member names another node: it counts nobody.
  ASSERT_TRUE(membership_test::parse(ask(member.port(), "SVARGLOY"), gloy));
  EXPECT_EQ(field<p::num_hosts>(gloy), 0);
}

TEST_F(NodeCommands, LogTail) {
  node_process n("membership_glog");
  n.start(args_of(n));
  ASSERT_TRUE(n.wait_for(n.log(), ready)) << n.err_text();
  qbn::s2c_c_gvar<msg::glog_rep> glog;
  ASSERT_TRUE(membership_test::parse(ask(n.port(), "SVARGLOG"), glog));
  const std::string& tail = field<p::logfile>(glog);
  EXPECT_NE(tail.find(ready), std::string::npos) << tail;
  EXPECT_NE(tail.find(" responder GLOG\n"), std::string::npos) << tail;
  // The end of the log up to the entry line of this very request.
  ASSERT_GE(tail.size(), std::string(" responder GLOG\n").size());
  EXPECT_EQ(tail.substr(tail.size() - 16), " responder GLOG\n");
  EXPECT_NE(n.log_text().find(tail), std::string::npos);
}

TEST_F(NodeCommands, StalledRequestEndsAtTheDeadline) {
  node_process n("membership_limit");
  n.start(args_of(n));
  ASSERT_TRUE(n.wait_for(n.log(), ready)) << n.err_text();
  const int fd = connect_node(n.port());
  ASSERT_GE(fd, 0);
  const std::string partial("SVARCHRL\x05\x00", 10);
  ASSERT_EQ(write(fd, partial.data(), partial.size()), static_cast<ssize_t>(partial.size()));
  EXPECT_EQ(membership_test::read_all(fd), "");  // closed by the node, no reply
  EXPECT_TRUE(n.wait_for(n.log(), "responder CHRL: read failed.\n", 5)) << n.log_text();
}

}  // namespace
