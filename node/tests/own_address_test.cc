// This machine's addresses as a running node judges its senders by them: an address the
// machine gains is its own within a second, and one it loses stops being its own as soon. A
// node on a test host of its own; a control word (SATT that selects nothing, answered with the
// node's properties) is sent from the address in question.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "node/tests/node_process.h"
#include "node/tests/test_network.h"

namespace own_address_test {

namespace fs = std::filesystem;
using node_test::test_network;

constexpr double kWait = 60;  // seconds for a node to reach a state, or to answer
// The age at which the node reads the interface list it keeps again (a second), with a little
// for the milliseconds of its clock.
constexpr auto kListAge = std::chrono::milliseconds(1100);
constexpr int node = 0, other = 1;
const std::string kAddress = "198.18.0.100";  // inside the node's subnet, no member

// How a SATT from `source` to the node fares: the bytes of its answer (none: refused), or -1
// when no connection could be made.
long satt_from(const std::string& source, int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  inet_pton(AF_INET, source.c_str(), &a.sin_addr);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(test_network::host_id(node));
  to.sin_port = htons(static_cast<std::uint16_t>(port));
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    close(fd);
    return -1;
  }
  const std::string request = "SVARSATT" + std::string(36, '\0');  // selects nothing
  long got = write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size())
                 ? 0
                 : -1;
  char buf[4096];
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(kWait);
  while (got >= 0 && std::chrono::steady_clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    const ssize_t r = read(fd, buf, sizeof buf);
    if (r <= 0) break;
    got += r;
  }
  close(fd);
  return got;
}

// Whether a SATT from `source`, sent once the interface list the node kept before a change of
// the machine's addresses is a second old, is answered (`answered`) or refused: the node
// judges it by the list read anew, however long the machine then takes to serve it.
bool judged_anew(const std::string& source, int port, bool answered) {
  std::this_thread::sleep_for(kListAge);
  const long got = satt_from(source, port);
  return got >= 0 && (got > 0) == answered;
}

TEST(OwnAddresses, GainedAndLostCountAtOnce) {
  NODE_TEST_NEEDS_TEST_NETWORK();
  test_network net(2);
  ASSERT_TRUE(net.ok()) << net.error();
  const std::string ip = "PATH=/usr/sbin:/sbin:$PATH; ip ";
  for (int h : {node, other}) ASSERT_EQ(net.run(h, ip + "link set lo up"), 0);
  const int port = node_test::free_port();
  node_test::node_process n("own_address_test",
                            fs::read_symlink("/proc/self/exe").parent_path());
  n.set_port(port);
  n.set_launcher(net.launcher(node));
  const std::string p = std::to_string(port), me = test_network::address(node);
  n.start({"-process_mode", "foreground", "-host", me, "-network_mode", "explicit", "-port", p,
           "-chief_host", me, "-chief_port", p, "-tmp_dir", n.dir().string() + "/", "-logfile",
           n.log().string(), "-subnet_a", "198.18.0.0/24"});
  ASSERT_TRUE(n.wait_for(n.log(), "udp-server ready for action", kWait)) << n.log_text();

  {
    node_test::on_test_host on(net, node);
    ASSERT_TRUE(on.ok());
    EXPECT_GT(satt_from(me, port), 0) << "the node's own address\n" << n.log_text();
  }
  {
    // Before the machine has it, the address is another host's: a stranger on the subnet.
    ASSERT_EQ(net.run(other, ip + "addr add " + kAddress + "/32 dev lo"), 0);
    node_test::on_test_host on(net, other);
    ASSERT_TRUE(on.ok());
    EXPECT_EQ(satt_from(kAddress, port), 0) << n.log_text();
    ASSERT_EQ(net.run(other, ip + "addr del " + kAddress + "/32 dev lo"), 0);
  }
  {
    ASSERT_EQ(net.run(node, ip + "addr add " + kAddress + "/32 dev lo"), 0);
    node_test::on_test_host on(net, node);
    ASSERT_TRUE(on.ok());
    EXPECT_TRUE(judged_anew(kAddress, port, true)) << "the gained address\n" << n.log_text();
  }
  {
    ASSERT_EQ(net.run(node, ip + "addr del " + kAddress + "/32 dev lo"), 0);
    ASSERT_EQ(net.run(other, ip + "addr add " + kAddress + "/32 dev lo"), 0);
    node_test::on_test_host on(net, other);
    ASSERT_TRUE(on.ok());
    EXPECT_TRUE(judged_anew(kAddress, port, false)) << "the lost address\n" << n.log_text();
  }
  EXPECT_TRUE(n.wait_for(n.log(), "SATT: refused, sender " + kAddress + " is not a trusted host.",
                         kWait))
      << n.log_text();
}

}  // namespace own_address_test
