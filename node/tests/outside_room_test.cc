// Strangers who fill the connection bounds with requests that never become whole cannot turn
// another outsider away: a node on a test host of its own, four stranger addresses on another
// host each keeping twelve connections open (about five new ones a second in all) that send
// nothing, or one byte a second, or that they renew themselves faster than the node would end
// them, and a browser at a fifth address asking for the first page once a second. The browser
// is answered, the node's children stay within the bounds (and the few beyond them), and the
// node's own network is served meanwhile; the rule's ends are tested on held connections.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "node/connection.h"
#include "node/tests/node_process.h"
#include "node/tests/test_network.h"

namespace outside_room_test {

namespace fs = std::filesystem;
using node_test::test_network;
using clock_type = std::chrono::steady_clock;

constexpr double kWait = 20;  // seconds for a node to reach a state
constexpr int node = 0, inside = 1, outside = 2;
constexpr int kFloodAddresses =
    qbn::outside_connections_in_all / qbn::outside_connections_per_address;
constexpr int kAsks = 27, kAnsweredAtLeast = 26;

std::string stranger(int i) { return "198.18.0." + std::to_string(100 + i); }

// A connection from `source` (an address of the calling thread's test host) to the node;
// -1 if none.
int connect_from(const std::string& source, int port) {
  return node_test::connect_from(source, test_network::address(node), port, 3);
}

// Sends `request` from `source` and reads the answer until the node closes, for at most
// `seconds`.
std::string ask(const std::string& source, int port, const std::string& request, double seconds) {
  const int fd = connect_from(source, port);
  if (fd < 0) return "";
  std::string reply;
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
      static_cast<ssize_t>(request.size())) {
    const auto end =
        clock_type::now() + std::chrono::milliseconds(static_cast<int>(seconds * 1000));
    char buf[65536];
    while (clock_type::now() < end) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      reply.append(buf, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  return reply;
}

// The number of children of process `pid`.
int children_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) +
                   "/children");
  int n = 0;
  for (std::string child; in >> child;) ++n;
  return n;
}

// One stranger address keeping twelve connections open until `stop`, each sending one byte a
// second of a request head that never ends when `trickle`, nothing otherwise. A connection
// that ends is closed and replaced at once. Each lives `lifetime` (0: until the node cuts it at
// its request deadline); the first twelve, opened at once, are ended here one after the other
// within that time, so that the connections' ages spread evenly: about five new ones a second
// from four addresses with the node's cut, as from strangers who keep their places filled.
void flood(const test_network& net, const std::string& source, int port, bool trickle,
           std::chrono::milliseconds lifetime, const std::atomic<bool>& stop) {
  node_test::on_test_host on(net, outside);
  if (!on.ok()) return;
  struct held {
    int fd;
    std::size_t sent;
    clock_type::time_point end;  // when this side ends it
  };
  std::vector<held> open;
  const std::string head = "GET / HTTP/1.1\r\nHost: node\r\nX-Slow: ";
  const auto start = clock_type::now();
  const bool cut_here = lifetime.count() > 0;
  const clock_type::duration deadline = std::chrono::seconds(qbn::request_deadline_seconds);
  const clock_type::duration life = cut_here ? lifetime : std::chrono::hours(1);
  const clock_type::duration spread = cut_here ? lifetime : deadline;
  for (int k = 1; k <= qbn::outside_connections_per_address; ++k)
    if (const int fd = connect_from(source, port); fd >= 0)
      open.push_back({fd, 0, start + spread * k / qbn::outside_connections_per_address});
  auto next_byte = start, next_connect = start;
  while (!stop) {
    const auto now = clock_type::now();
    if (static_cast<int>(open.size()) < qbn::outside_connections_per_address &&
        now >= next_connect) {
      next_connect = now + std::chrono::milliseconds(10);  // a refused one is tried again soon
      if (const int fd = connect_from(source, port); fd >= 0) open.push_back({fd, 0, now + life});
    }
    const bool byte_due = trickle && now >= next_byte;
    if (byte_due) next_byte += std::chrono::seconds(1);
    std::vector<pollfd> polled;
    for (const held& h : open) polled.push_back({h.fd, POLLIN, 0});
    ::poll(polled.data(), polled.size(), 10);
    std::size_t i = 0;
    for (auto it = open.begin(); it != open.end(); ++i) {
      char c;
      bool ended = it->end <= now || ((polled[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0 &&
                                      ::recv(it->fd, &c, 1, MSG_DONTWAIT) <= 0);
      if (!ended && byte_due)
        ended = ::send(it->fd, &head[it->sent++ % head.size()], 1,
                       MSG_NOSIGNAL | MSG_DONTWAIT) < 0;
      if (ended) {
        ::close(it->fd);
        it = open.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (const held& h : open) ::close(h.fd);
}

// The strangers' connections: silent or sending a byte a second, and ended by the node at the
// request deadline or by the strangers themselves after `lifetime`.
struct flood_kind {
  bool trickle;
  std::chrono::milliseconds lifetime;
};

// A node on its own test host, its network 198.18.0.0/30: the strangers' addresses (on the
// outside host) and the browser's are outside it.
class OutsideRoom : public testing::Test {
 protected:
  void SetUp() override {
    NODE_TEST_NEEDS_TEST_NETWORK();
    net_ = std::make_unique<test_network>(3);
    ASSERT_TRUE(net_->ok()) << net_->error();
    ASSERT_EQ(net_->run(outside, "PATH=/usr/sbin:/sbin:$PATH; for i in $(seq 100 " +
                                     std::to_string(100 + kFloodAddresses) +
                                     "); do ip addr add 198.18.0.$i/32 dev eth0 || exit 1; done"),
              0);
    port_ = node_test::free_port();
    n_ = std::make_unique<node_test::node_process>(
        "outside_room_test", fs::read_symlink("/proc/self/exe").parent_path());
    n_->set_port(port_);
    n_->set_launcher(net_->launcher(node));
    const std::string p = std::to_string(port_), me = test_network::address(node);
    n_->start({"-process_mode", "foreground", "-host", me, "-network_mode", "explicit", "-port",
               p, "-chief_host", me, "-chief_port", p, "-tmp_dir", n_->dir().string() + "/",
               "-logfile", n_->log().string(), "-subnet_a", "198.18.0.0/30"});
    ASSERT_TRUE(n_->wait_for(n_->log(), "udp-server ready for action", kWait)) << n_->log_text();
  }
  void TearDown() override {
    n_.reset();
    net_.reset();
  }

  void browser_beside(const flood_kind& f, bool makes_room);

  std::unique_ptr<test_network> net_;  // first, so that it goes last
  std::unique_ptr<node_test::node_process> n_;
  int port_ = 0;
};

// Four strangers flood as `f` says while a browser at a fifth address asks for the first page
// once a second: it is answered (at least 26 of 27 times), the node's children stay within the
// bounds and the few beyond them, and the node's own network is served meanwhile. With
// `makes_room` the parent says that it ended a connection for the browser.
void OutsideRoom::browser_beside(const flood_kind& f, bool makes_room) {
  const std::string p = std::to_string(port_), me = test_network::address(node);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const int own_children = children_of(n_->pid());
  const std::string browser = stranger(kFloodAddresses);
  const std::string page = "GET / HTTP/1.1\r\nHost: " + me + ":" + p + "\r\n\r\n";
  std::atomic<bool> stop{false};
  std::vector<std::thread> flooders;
  for (int a = 0; a < kFloodAddresses; ++a)
    flooders.emplace_back(flood, std::cref(*net_), stranger(a), port_, f.trickle, f.lifetime,
                          std::cref(stop));
  // Past the grace of a request the oldest are due to make room.
  std::this_thread::sleep_for(std::chrono::seconds(qbn::outside_request_grace_seconds + 1));
  int answered = 0, most_children = 0;
  std::string inside_pong;
  {
    node_test::on_test_host on(*net_, outside);
    ASSERT_TRUE(on.ok());
    for (int k = 0; k < kAsks; ++k) {
      const auto next = clock_type::now() + std::chrono::seconds(1);
      // A browser waits a few seconds for a page; on a busy machine the node takes its time.
      answered += ask(browser, port_, page, 2.5).rfind("HTTP/1.1 200 OK", 0) == 0;
      most_children = std::max(most_children, children_of(n_->pid()) - own_children);
      std::this_thread::sleep_until(next);
    }
  }
  {
    node_test::on_test_host on(*net_, inside);
    ASSERT_TRUE(on.ok());
    inside_pong = ask(test_network::address(inside), port_, "SVARPING", 5).substr(0, 8);
  }
  stop = true;
  for (auto& t : flooders) t.join();
  EXPECT_GE(answered, kAnsweredAtLeast) << n_->log_text();
  // The bound of all and the few beyond it; the node's own children may add one or two.
  EXPECT_LE(most_children, qbn::outside_connections_in_all + qbn::outside_connections_extra + 2);
  EXPECT_GE(most_children, qbn::outside_connections_in_all - kFloodAddresses)
      << "the strangers held the places";
  EXPECT_EQ(inside_pong, "SVARPONG") << "the node's network is served";
  const std::string line = " to make room for " + browser +
                           ": senders outside the node's network hold 48 connections, ";
  EXPECT_EQ(n_->log_text().find(line) != std::string::npos, makes_room) << n_->log_text();
}

TEST_F(OutsideRoom, ABrowserIsServedBesideSilentStrangers) {
  browser_beside({false, {}}, true);
}

TEST_F(OutsideRoom, ABrowserIsServedBesideStrangersSendingAByteASecond) {
  browser_beside({true, {}}, true);
}

// Strangers who end each connection themselves before the grace of its request leave none to
// end; the browser waits for one of the places they free.
TEST_F(OutsideRoom, ABrowserIsServedBesideStrangersRenewingTheirConnections) {
  browser_beside({false, std::chrono::milliseconds(qbn::outside_request_grace_seconds * 500)},
                 false);
}

// The ends of the rule, on silent connections held by the test: with 48 held, past the grace
// of their requests, an address holding one fewer than the most (11 beside 12) is closed at
// once, while one holding two fewer or more is served, and the connection ended for it is
// the oldest of the addresses holding the most.
TEST_F(OutsideRoom, RoomIsMadeOnlyForAnAddressHoldingTwoFewer) {
  node_test::on_test_host on(*net_, outside);
  ASSERT_TRUE(on.ok());
  const int full = qbn::outside_connections_per_address;
  const int holds[] = {full, full, full, full - 1, 1};  // 48 in all
  std::vector<int> held;
  std::vector<int> owner;
  for (int a = 0; a < 5; ++a)
    for (int k = 0; k < holds[a]; ++k) {
      held.push_back(connect_from(stranger(a), port_));
      owner.push_back(a);
      ASSERT_GE(held.back(), 0) << stranger(a);
    }
  std::this_thread::sleep_for(std::chrono::seconds(qbn::outside_request_grace_seconds) +
                              std::chrono::milliseconds(500));
  // Whether `fd` ends (or is reset) within `ms`.
  const auto ends_within = [](int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    char c;
    return ::poll(&p, 1, ms) == 1 && ::recv(fd, &c, 1, MSG_DONTWAIT) <= 0;
  };
  const struct {
    const char* name;
    int from;
    bool served;
  } newcomers[] = {{"one fewer than the most", 3, false}, {"eleven fewer", 4, true}};
  for (const auto& c : newcomers) {
    const int fd = connect_from(stranger(c.from), port_);
    ASSERT_GE(fd, 0) << c.name;
    EXPECT_EQ(!ends_within(fd, 1000), c.served) << c.name << "\n" << n_->log_text();
    held.push_back(fd);
    owner.push_back(c.from);
  }
  std::vector<std::size_t> ended;
  for (std::size_t i = 0; i + 2 < held.size(); ++i)
    if (ends_within(held[i], 0)) ended.push_back(i);
  EXPECT_EQ(ended, std::vector<std::size_t>{0}) << "the first connection of " << stranger(0);
  for (int fd : held) ::close(fd);
  EXPECT_NE(n_->log_text().find("connection from " + stranger(0) + " ended to make room for " +
                                stranger(4) + ": senders outside the node's network hold 48 "
                                "connections, 12 of them from " + stranger(0)),
            std::string::npos)
      << n_->log_text();
}

}  // namespace outside_room_test
