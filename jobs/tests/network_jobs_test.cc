// The project service's clients on test hosts of their own (network namespaces on one bridge,
// 198.18.0.0/24): a client whose host vanishes without a FIN or a reset, its link taken down,
// is found gone by the keep-alive and its place freed, while a client that is there and idle
// as long keeps its place.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "jobs/service.h"
#include "jobs/tests/sprj_client.h"
#include "membership/tests/test_hosts_exchange.h"
#include "node/locked_tables.h"
#include "node/tests/node_process.h"
#include "node/tests/test_network.h"
#include "protocol/catalogue.h"
#include "protocol/property_access.h"

namespace network_jobs_test {

namespace fs = std::filesystem;
namespace p = qbn::prop;
using node_test::test_network;

constexpr int node_host = 0, vanishing = 1, staying = 2;
constexpr double kWait = 20;      // seconds for the node to start
constexpr double kReplyWait = 5;  // seconds for one reply

// A connection from test host `from` to the node; each wait on it lasts at most kReplyWait.
int connect_from(const test_network& net, int from, int port) {
  const node_test::on_test_host on(net, from);
  if (!on.ok()) return -1;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const timeval limit{static_cast<time_t>(kReplyWait), 0};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(test_network::host_id(node_host));
  to.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The node's clients table, asked from the staying client's host; false when no answer came.
bool clients(const test_network& net, int port, qbn::resources& res) {
  const node_test::on_test_host on(net, staying);
  membership_test::values<p::resources> reply;
  if (!on.ok() || !membership_test::query_host(node_host, port, kReplyWait, reply)) return false;
  res = field<p::resources>(reply);
  return true;
}

TEST(ProjectServiceClients, AVanishedClientFreesItsPlaceAnIdleOneKeepsIt) {
  NODE_TEST_NEEDS_TEST_NETWORK();
  constexpr double kFreedLimit = qbn::client_keepalive_seconds + 30;  // seconds from the link
  test_network net(3);
  ASSERT_TRUE(net.ok()) << net.error();
  const int port = node_test::free_port();
  // Beside the test program: a host's own /tmp would hide a directory below /tmp.
  node_test::node_process n("network_jobs_test",
                            fs::read_symlink("/proc/self/exe").parent_path());
  n.set_port(port);
  n.set_launcher(net.launcher(node_host));
  const std::string address = test_network::address(node_host), port_text = std::to_string(port);
  n.start({"-process_mode", "foreground", "-host", address, "-network_mode", "explicit",
           "-port", port_text, "-chief_host", address, "-chief_port", port_text, "-tmp_dir",
           n.dir().string() + "/", "-logfile", n.log().string(), "-subnet_a", "198.18.0.0/24",
           "-num_threads_comm", "2"});
  ASSERT_TRUE(n.wait_for(n.log(), "udp-server ready for action", kWait)) << n.log_text();

  const struct {
    int host;
    std::uint32_t user;
    const char* name;
  } sessions[] = {{vanishing, 0x71, "gone"}, {staying, 0x72, "idle"}};
  int fds[2];
  for (int i = 0; i < 2; ++i) {
    fds[i] = connect_from(net, sessions[i].host, port);
    ASSERT_GE(fds[i], 0) << sessions[i].name;
    qbn::s2c_c_gvar<qbn::msg::m4xp_rep> caps;
    jobs_test::sprj_reply reply;
    ASSERT_TRUE(jobs_test::open_project_service(fds[i], sessions[i].user, qbn::opt_adaptive, "P",
                                                caps, reply, sessions[i].name, "ws"))
        << sessions[i].name << "\n" << n.log_text();
  }
  qbn::resources res;
  ASSERT_TRUE(clients(net, port, res));
  ASSERT_EQ(res.num_clients, 2);

  // No FIN, no reset: the vanishing host's link goes down under its open connection.
  ASSERT_EQ(net.run(vanishing, "PATH=/usr/sbin:/sbin:$PATH; ip link set eth0 down"), 0);
  const auto down = std::chrono::steady_clock::now();
  double took = -1;
  while (took < 0) {
    const double now = std::chrono::duration<double>(std::chrono::steady_clock::now() - down).count();
    if (now > kFreedLimit) break;
    if (clients(net, port, res) && res.num_clients == 1) took = now;
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  ASSERT_GE(took, 0) << "the vanished client kept its place\n" << n.log_text();
  EXPECT_EQ(res.clients[0], sessions[1].user) << "the idle client lost its place";

  // The idle client is still served: its closing SJOB ends its session and frees its place.
  EXPECT_TRUE(jobs_test::send_sjob(fds[1], true, {}));
  bool freed = false;
  for (int i = 0; i < 100 && !freed; ++i) {
    freed = clients(net, port, res) && res.num_clients == 0;
    if (!freed) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(freed) << n.log_text();
  for (int fd : fds) ::close(fd);
}

}  // namespace network_jobs_test
