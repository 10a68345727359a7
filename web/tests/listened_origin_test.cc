// The node's own pages and targets are the addresses it listens at, for real nodes on test
// hosts of their own: a node on every interface of a host with two addresses takes a page of
// either as its own, from any sender of its network; a loopback Origin counts through a
// host-database entry only by the entry's address; and a node on 127.0.0.1 at the port of a
// node on 127.0.0.2 alone is another node, not a target the latter takes for itself.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "membership/tests/adds_request.h"
#include "membership/tests/test_hosts_exchange.h"
#include "node/tests/node_process.h"
#include "node/tests/test_network.h"
#include "protocol/catalogue.h"
#include "protocol/property_access.h"
#include "web/tests/http_client.h"

namespace listened_origin_test {

namespace fs = std::filesystem;
using node_test::test_network;

constexpr double kWait = 60;       // seconds for a node to reach a state
constexpr double kReplyWait = 10;  // seconds for one HTTP answer
// release.xml's answers: done (of a host not in the database: nothing to do), or refused.
const std::string kOk = "<status>ok</status>", kForbidden = "<status>forbidden</status>\n";

// A node of the test on `address` (its -host and chief) at `port`, in explicit mode on the
// test network's subnet, started by `launcher`; with `hosts` (the lines of a hosts file) its
// names come from those lines, and no name server outside the host is asked.
std::unique_ptr<node_test::node_process> start_node(const std::vector<std::string>& launcher,
                                                    const std::string& address, int port,
                                                    const std::string& hosts = "") {
  auto n = std::make_unique<node_test::node_process>(
      "web_listened_test", fs::read_symlink("/proc/self/exe").parent_path());
  std::vector<std::string> l = launcher;
  if (!hosts.empty()) {
    const fs::path resolv = n->dir() / "resolv.conf", hosts_file = n->dir() / "hosts";
    std::ofstream(resolv) << "nameserver 127.0.0.1\noptions timeout:1 attempts:1\n";
    std::ofstream(hosts_file) << hosts;
    l.back() = "mount --bind " + resolv.string() + " /etc/resolv.conf && mount --bind " +
               hosts_file.string() + " /etc/hosts && " + l.back();
  }
  n->set_port(port);
  n->set_launcher(l);
  const std::string p = std::to_string(port);
  n->start({"-process_mode", "foreground", "-host", address, "-network_mode", "explicit",
            "-port", p, "-chief_host", address, "-chief_port", p, "-tmp_dir",
            n->dir().string() + "/", "-logfile", n->log().string(), "-subnet_a",
            "198.18.0.0/24"});
  return n;
}

// The body of the answer to a GET of `target` sent from `source` to `to`:`port` with `origin`
// (none when empty), on the calling thread's test host.
std::string get_from(const std::string& source, const std::string& to, int port,
                     const std::string& target, const std::string& origin = "") {
  const std::string request = "GET " + target + " HTTP/1.1\r\nHost: " + to + ":" +
                              std::to_string(port) + "\r\n" +
                              (origin.empty() ? "" : "Origin: http://" + origin + "\r\n") + "\r\n";
  return web_test::parse(web_test::talk_over(node_test::connect_from(source, to, port), request,
                                             kReplyWait))
      .body;
}

// The body of the answer to set_attribute.xml for `target` (host and port) at `level`, asked as
// get_from asks. A node answers "timeout" when the target's answer takes more than 2 s, as on a
// busy machine it may: the action is then asked again, for kWait at most.
std::string set_level(const std::string& source, const std::string& to, int port,
                      const std::string& target, int level, const std::string& origin) {
  const std::string query =
      "/set_attribute.xml?" + target + "&loglevel=" + std::to_string(level);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(int(kWait));
  std::string body;
  do body = get_from(source, to, port, query, origin);
  while (body == "<status>timeout</status>\n" && std::chrono::steady_clock::now() < end);
  return body;
}

// The log level a node's properties document shows.
std::string loglevel(const std::string& source, const std::string& to, int port) {
  const std::string doc = get_from(source, to, port, "/properties.xml");
  const std::string head = "<name>loglevel</name>\n\t\t<value>";
  const std::size_t at = doc.find(head);
  if (at == std::string::npos) return "<no loglevel>";
  const std::size_t from = at + head.size();
  return doc.substr(from, doc.find('<', from) - from);
}

// A node on every interface of a test host with two addresses, a member by name and address
// on another host, and two entries that nodes of the node's machine checked in under
// 127.0.0.1: one whose host id is 127.0.0.2, one whose host id is the machine's. Each Origin is
// sent with an action from each sender.
TEST(WebListened, OriginsOfEveryListenedAddress) {
  NODE_TEST_NEEDS_TEST_NETWORK();
  test_network net(2);
  ASSERT_TRUE(net.ok()) << net.error();
  constexpr int node = 0, member = 1;
  const std::string me = test_network::address(node), second = "198.18.0.50";
  ASSERT_EQ(net.run(node, "PATH=/usr/sbin:/sbin:$PATH; ip addr add " + second + "/24 dev eth0"),
            0);
  const int port = node_test::free_port();
  const auto n = start_node(net.launcher(node), me, port,
                            "127.0.0.1 localhost\n" + test_network::address(member) +
                                " member.mrv-test\n");
  ASSERT_TRUE(n->wait_for(n->log(), "udp-server ready for action", kWait)) << n->log_text();

  const int elsewhere = port + 1, of_this_machine = port + 2;
  const struct {
    int from;
    const char* host;
    int port;
    std::uint32_t id;
  } entries[] = {{member, "member.mrv-test", port, test_network::host_id(member)},
                 {node, "127.0.0.1", elsewhere, (127u << 24) | 2},
                 {node, "127.0.0.1", of_this_machine, test_network::host_id(node)}};
  for (const auto& e : entries) {
    node_test::on_test_host on(net, e.from);
    ASSERT_TRUE(on.ok());
    const auto adds =
        membership_test::adds_request("tester", e.host, e.port, e.id, qbn::node_version);
    membership_test::values<qbn::prop::ret> reply;
    ASSERT_TRUE(membership_test::exchange_with_host(node, port, kReplyWait, adds, &reply))
        << e.host;
    ASSERT_EQ(field<qbn::prop::ret>(reply), qbn::ret_ok) << e.host << "\n" << n->log_text();
  }

  const std::string p = std::to_string(port);
  // An action that asks no other node: the answer is the Origin's verdict alone.
  const std::string release = "/release.xml?host=nobody.mrv-test&port=1";
  {
    // The parent resolves the member's name beside the connections: a few turns at most.
    node_test::on_test_host on(net, node);
    ASSERT_TRUE(on.ok());
    std::string body;
    for (const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(int(kWait));
         std::chrono::steady_clock::now() < end;
         std::this_thread::sleep_for(std::chrono::milliseconds(200)))
      if ((body = get_from(me, me, port, release, "member.mrv-test:" + p)) == kOk) break;
    ASSERT_EQ(body, kOk) << "the member's name is resolved\n" << n->log_text();
  }

  const struct {
    const char* name;
    int from;
    std::string source, to;
  } senders[] = {{"a host inside the network", member, test_network::address(member), me},
                 {"the machine's first address", node, me, me},
                 {"the machine's second address", node, second, second},
                 {"loopback", node, "127.0.0.1", "127.0.0.1"}};
  const struct {
    const char* name;
    std::string origin;
    bool here, afar;  // acts from this machine; from another host
  } origins[] = {
      {"the second address", second + ":" + p, true, true},
      {"the first address", me + ":" + p, true, true},
      {"an address of no one", "198.18.0.77:" + p, false, false},
      {"127.0.0.1 at the port", "127.0.0.1:" + p, true, false},
      {"a member by its name", "member.mrv-test:" + p, true, true},
      {"a member by its address", test_network::address(member) + ":" + p, true, true},
      {"a loopback name whose entry is 127.0.0.2", "127.0.0.1:" + std::to_string(elsewhere),
       false, false},
      {"that entry by its address", "127.0.0.2:" + std::to_string(elsewhere), true, false},
      {"localhost for that entry", "localhost:" + std::to_string(elsewhere), false, false},
      {"a node of this machine by its loopback name",
       "127.0.0.1:" + std::to_string(of_this_machine), true, false},
  };
  for (const auto& s : senders) {
    node_test::on_test_host on(net, s.from);
    ASSERT_TRUE(on.ok()) << s.name;
    for (const auto& o : origins) {
      const bool acts = s.from == node ? o.here : o.afar;
      EXPECT_EQ(get_from(s.source, s.to, port, release, o.origin), acts ? kOk : kForbidden)
          << "from " << s.name << ", Origin " << o.name << "\n"
          << n->log_text();
    }
  }
  // The second address is the node itself as an action's target as well.
  node_test::on_test_host on(net, node);
  ASSERT_TRUE(on.ok());
  EXPECT_EQ(set_level(me, me, port, "host=" + second + "&port=" + p, 6, second + ":" + p),
            "<status>ok</status>\n")
      << n->log_text();
  EXPECT_EQ(loglevel(me, me, port), "LOG_INFO");
}

// Two nodes on one test host at one port, one on 127.0.0.1 and one on 127.0.0.2; each asked
// from this machine with its own page as the Origin. An action of the node on 127.0.0.2 for a
// target at 127.0.0.1 reaches no node: the other one is no node it knows.
TEST(WebListened, ALoopbackTargetIsThisNodeWhereItListens) {
  NODE_TEST_NEEDS_TEST_NETWORK();
  test_network net(1);
  ASSERT_TRUE(net.ok()) << net.error();
  const int port = node_test::free_port();
  const std::string p = std::to_string(port);
  const auto on_two = start_node(net.launcher(0), "127.0.0.2", port);
  const auto on_one = start_node(net.launcher(0), "127.0.0.1", port);
  for (const auto* n : {on_two.get(), on_one.get()})
    ASSERT_TRUE(n->wait_for(n->log(), "udp-server ready for action", kWait)) << n->log_text();

  node_test::on_test_host on(net, 0);
  ASSERT_TRUE(on.ok());
  const struct {
    const char* name;
    std::string to, target, origin;
    int level;
    std::string status, level_on_two, level_on_one;  // the answer, then each node's level
  } rows[] = {
      {"the other node's address asked of the node on 127.0.0.2", "127.0.0.2", "127.0.0.1",
       "127.0.0.2", 3, "could not resolve host", "LOG_NOTICE", "LOG_NOTICE"},
      {"its own address", "127.0.0.2", "127.0.0.2", "127.0.0.2", 6, "ok", "LOG_INFO",
       "LOG_NOTICE"},
      {"the other node asked of itself", "127.0.0.1", "127.0.0.1", "127.0.0.1", 4, "ok",
       "LOG_INFO", "LOG_WARNING"},
      {"the other node's page", "127.0.0.2", "127.0.0.2", "127.0.0.1", 7, "forbidden",
       "LOG_INFO", "LOG_WARNING"},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(set_level("127.0.0.1", r.to, port, "host=" + r.target + "&port=" + p, r.level,
                        r.origin + ":" + p),
              "<status>" + r.status + "</status>\n")
        << r.name << "\n"
        << on_two->log_text();
    EXPECT_EQ(loglevel("127.0.0.1", "127.0.0.2", port), r.level_on_two) << r.name;
    EXPECT_EQ(loglevel("127.0.0.1", "127.0.0.1", port), r.level_on_one) << r.name;
  }
}

}  // namespace listened_origin_test
