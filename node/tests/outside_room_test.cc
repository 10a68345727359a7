// Strangers who fill the outside places with requests that never become whole, or with
// answers they never read or read only slowly, cannot turn another outsider away: a node on a
// test host of its own and strangers at many addresses of another host, each keeping its
// connections open (reopened when the node closes one; the strangers together open at most 20
// new connections a second, or 40), silent, sending a byte a second, or asking for a long
// answer (16 copies of the host database) from a socket whose small receive buffer they never
// read, or read a few kilobytes at a time (4.8 or 8 kB/s). Beside them a browser at another
// address asks for the first page once a second, and a second outsider sends the same request
// in two parts half a second apart: the browser is answered, the second outsider's requests
// are never ended, beside the long answers and the silent strangers renewing fastest further
// outsiders reading the same long answer through default buffers at 50 and 200 kB/s get it
// whole, the node's children from outside stay within the places and the few beyond them, and
// the node's own network is served meanwhile. The rule's ends are tested on held connections.
#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "node/connection.h"
#include "node/outside_places.h"
#include "node/tests/node_process.h"
#include "node/tests/test_network.h"
#include "protocol/properties.h"

namespace outside_room_test {

namespace fs = std::filesystem;
using node_test::test_network;
using clock_type = std::chrono::steady_clock;

constexpr double kWait = 60;  // seconds for a node to reach a state
constexpr int node = 0, inside = 1, outside = 2;
constexpr int kAsks = 27, kAnsweredAtLeast = 26;
// Seconds an asker waits for its connection and for each answer. On a busy machine the node
// may be held up for many seconds, and a sender it turns away or ends is closed at once, so
// the waits are long: they tell a slow answer from none.
constexpr int kConnectWait = 10;
constexpr double kAnswerWait = 30;
constexpr int kMostStrangers = 120;
// The strangers together open a new connection this far apart at the least: 20 a second, or
// 40 where they renew fastest.
constexpr auto kConnectGap = std::chrono::milliseconds(50);
constexpr auto kFastConnectGap = std::chrono::milliseconds(25);
// The second outsider's request arrives in two parts this far apart: whole within a second.
constexpr auto kSplitGap = std::chrono::milliseconds(500);
constexpr int kAllPlaces = qbn::outside_connections_in_all;
constexpr int kMostChildren = qbn::outside_connections_in_all + qbn::outside_connections_extra;

// The addresses of the outside host: the strangers', then the browser's, the second
// outsider's and the readers'. All lie outside the node's network, 198.18.0.0/30.
std::string stranger(int i) { return "198.18.0." + std::to_string(100 + i); }
constexpr int kReaders = 2;
const std::string browser = stranger(kMostStrangers), splitter = stranger(kMostStrangers + 1);
std::string reader(int i) { return stranger(kMostStrangers + 2 + i); }

// The long answer: a GVAR of 16 copies of the host database, 1.2 MB on a fresh node.
constexpr int kCopies = 16;
std::string wire32(std::uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }
std::string long_answer_request(int copies = kCopies) {
  std::string r = "GVAR" + wire32(1) + wire32(static_cast<std::uint32_t>(copies));
  for (int i = 0; i < copies; ++i) r += wire32(qbn::prop::host_database::id);
  return r;
}
// A reader takes this many bytes each 50 ms: 200 kB a second, or 50.
constexpr std::size_t kReaderBytes = 10000, kSlowReaderBytes = 2500;
// A stranger's receive buffer, which it never reads or reads a little at a time.
constexpr int kUnreadBuffer = 2048;

double seconds_since(clock_type::time_point t) {
  return std::chrono::duration<double>(clock_type::now() - t).count();
}

// A connection from `source` (an address of the calling thread's test host) to the node,
// waited for `seconds`; -1 if none.
int connect_from(const std::string& source, int port, int seconds = 3) {
  return node_test::connect_from(source, test_network::address(node), port, seconds);
}

// The same with a receive buffer of `buffer` bytes, set before the connect.
int connect_with_buffer(const std::string& source, int port, int buffer) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
  const timeval limit{3, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);  // bounds the connect too
  sockaddr_in from{}, to{};
  from.sin_family = to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::inet_pton(AF_INET, source.c_str(), &from.sin_addr) == 1 &&
      ::inet_pton(AF_INET, test_network::address(node).c_str(), &to.sin_addr) == 1 &&
      ::bind(fd, reinterpret_cast<const sockaddr*>(&from), sizeof from) == 0 &&
      ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0)
    return fd;
  ::close(fd);
  return -1;
}

// Sends the parts of a request from `source`, `gap` apart, and reads the answer until the
// node closes, for at most `seconds` after the last part.
std::string ask(const std::string& source, int port, const std::vector<std::string>& parts,
                std::chrono::milliseconds gap, double seconds) {
  const int fd = connect_from(source, port, kConnectWait);
  if (fd < 0) return "";
  std::string reply;
  bool sent = true;
  for (std::size_t i = 0; i < parts.size() && sent; ++i) {
    if (i > 0) std::this_thread::sleep_for(gap);
    sent = ::send(fd, parts[i].data(), parts[i].size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(parts[i].size());
  }
  if (sent) {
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

// Whether `fd` ends (or is reset) within `ms`.
bool ends_within(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  char c;
  return ::poll(&p, 1, ms) == 1 && ::recv(fd, &c, 1, MSG_DONTWAIT) <= 0;
}

// The children of the node `pid` that serve a sender outside its network: those holding a
// TCP socket whose peer is on the outside host at a stranger's address (198.18.0.100 and on).
int outside_children(pid_t pid) {
  const std::string proc = "/proc/" + std::to_string(pid);
  std::set<std::string> outside_sockets;
  std::ifstream tcp(proc + "/net/tcp");
  std::string line;
  std::getline(tcp, line);  // the heading
  while (std::getline(tcp, line)) {
    std::istringstream in(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    in >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >>
        inode;
    // The peer as the kernel prints it: the address in memory order, then the port.
    const std::uint32_t peer = static_cast<std::uint32_t>(
        std::stoul(remote.substr(0, remote.find(':')), nullptr, 16));
    if ((ntohl(peer) & 0xff) >= 100 && inode != "0") outside_sockets.insert(inode);
  }
  std::ifstream children(proc + "/task/" + std::to_string(pid) + "/children");
  int n = 0;
  for (std::string child; children >> child;) {
    const std::string fds = "/proc/" + child + "/fd";
    DIR* d = ::opendir(fds.c_str());
    if (d == nullptr) continue;
    bool from_outside = false;
    while (const dirent* e = ::readdir(d)) {
      char target[64];
      const ssize_t len =
          ::readlink((fds + "/" + e->d_name).c_str(), target, sizeof target - 1);
      if (len <= 8) continue;
      const std::string t(target, static_cast<std::size_t>(len));
      if (t.rfind("socket:[", 0) == 0 &&
          outside_sockets.count(t.substr(8, t.size() - 9)) != 0)
        from_outside = true;
    }
    ::closedir(d);
    n += from_outside;
  }
  return n;
}

// What each stranger's connection sends.
enum class sends { nothing, a_byte_a_second, long_answer_unread, long_answer_read_slowly };

// A flood: the connections each stranger address keeps, what they send, how far apart they
// open connections at the least, and for a long answer read slowly how many bytes a stranger
// takes how often; beside them, the bytes each reader of the long answer takes each 50 ms.
struct flood_kind {
  const char* name;
  std::vector<int> wants;
  sends what;
  std::chrono::milliseconds gap = kConnectGap;
  std::size_t read_bytes = 0;
  std::chrono::milliseconds read_every{0};
  std::vector<std::size_t> readers = {};
  // Whether the browser and the split request are judged: strangers that renew their
  // connections as fast as the places turn over hold them, and a newcomer beside them is now
  // and then closed (the README's "Trust model"), so such a row judges its readers alone.
  bool browser_judged = true;
};

// The strangers: address i keeps f.wants[i] connections open until `stop`, each sending as
// f.what says: nothing, one byte a second of a request head that never ends, or the request of
// the long answer, none of which it reads, or of which it takes f.read_bytes each
// f.read_every. A connection that the node ends is closed and opened again; together the
// strangers open one every f.gap at most, the addresses that hold fewer than they want taking
// turns. `opened` counts the connections opened.
void flood(const test_network& net, int port, const flood_kind& f, const std::atomic<bool>& stop,
           std::atomic<int>& opened) {
  const std::vector<int>& wants = f.wants;
  const sends what = f.what;
  node_test::on_test_host on(net, outside);
  if (!on.ok()) return;
  struct held {
    int fd;
    int address;
    std::size_t sent;
    clock_type::time_point next_read;
  };
  std::vector<held> open;
  std::vector<int> holds(wants.size(), 0);
  const std::string head = "GET / HTTP/1.1\r\nHost: node\r\nX-Slow: ", ask = long_answer_request();
  const bool slowly = what == sends::long_answer_read_slowly;
  const bool unread = what == sends::long_answer_unread || slowly;
  std::vector<char> taken(std::max<std::size_t>(f.read_bytes, 1));
  auto next_connect = clock_type::now(), next_byte = clock_type::now();
  std::size_t turn = 0;
  while (!stop) {
    const auto now = clock_type::now();
    if (now >= next_connect) {
      for (std::size_t k = 0; k < wants.size(); ++k) {
        const std::size_t a = (turn + k) % wants.size();
        if (holds[a] >= wants[a]) continue;
        turn = a + 1;
        next_connect = now + f.gap;
        ++opened;
        const std::string from = stranger(static_cast<int>(a));
        const int fd = unread ? connect_with_buffer(from, port, kUnreadBuffer)
                              : connect_from(from, port);
        if (fd >= 0 && (!unread || ::send(fd, ask.data(), ask.size(), MSG_NOSIGNAL) ==
                                       static_cast<ssize_t>(ask.size()))) {
          open.push_back({fd, static_cast<int>(a), 0, now + f.read_every});
          ++holds[a];
        } else if (fd >= 0) {
          ::close(fd);
        }
        break;
      }
    }
    const bool byte_due = what == sends::a_byte_a_second && now >= next_byte;
    if (byte_due) next_byte = now + std::chrono::seconds(1);
    std::vector<pollfd> polled;
    // An unread answer is never read: its end shows as the connection's reset or hang-up.
    for (const held& h : open) polled.push_back({h.fd, static_cast<short>(unread ? 0 : POLLIN), 0});
    ::poll(polled.data(), polled.size(), 10);
    std::size_t i = 0;
    for (auto it = open.begin(); it != open.end(); ++i) {
      char c;
      const short r = polled[i].revents;
      bool ended = unread ? (r & (POLLHUP | POLLERR)) != 0
                          : (r & (POLLIN | POLLHUP | POLLERR)) != 0 &&
                                ::recv(it->fd, &c, 1, MSG_DONTWAIT) <= 0;
      if (!ended && byte_due)
        ended = ::send(it->fd, &head[it->sent++ % head.size()], 1,
                       MSG_NOSIGNAL | MSG_DONTWAIT) < 0;
      if (!ended && slowly && now >= it->next_read) {
        it->next_read += f.read_every;
        const ssize_t n = ::recv(it->fd, taken.data(), f.read_bytes, MSG_DONTWAIT);
        ended = n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
      }
      if (ended) {
        ::close(it->fd);
        --holds[static_cast<std::size_t>(it->address)];
        it = open.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (const held& h : open) ::close(h.fd);
}

// Asks for the long answer from `source` through a socket of default buffers and reads `bytes`
// of it each 50 ms, for at most `seconds`; the bytes read until the node closed.
std::size_t read_long_answer(const std::string& source, int port, std::size_t bytes,
                             double seconds) {
  const int fd = connect_from(source, port, kConnectWait);
  if (fd < 0) return 0;
  const std::string ask = long_answer_request();
  std::size_t got = 0;
  if (::send(fd, ask.data(), ask.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(ask.size())) {
    const auto end =
        clock_type::now() + std::chrono::milliseconds(static_cast<int>(seconds * 1000));
    std::vector<char> buf(bytes);
    for (auto next = clock_type::now(); clock_type::now() < end;) {
      std::this_thread::sleep_until(next);
      next += std::chrono::milliseconds(50);
      const ssize_t n = ::recv(fd, buf.data(), buf.size(), MSG_DONTWAIT);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) break;
      if (n > 0) got += static_cast<std::size_t>(n);
    }
  }
  ::close(fd);
  return got;
}

std::vector<int> each(int addresses, int connections) {
  return std::vector<int>(static_cast<std::size_t>(addresses), connections);
}

// A node on its own test host, its network 198.18.0.0/30: the strangers' addresses (on the
// outside host) and the browser's are outside it.
class OutsideRoom : public testing::Test {
 protected:
  void SetUp() override {
    NODE_TEST_NEEDS_TEST_NETWORK();
    net_ = std::make_unique<test_network>(3);
    ASSERT_TRUE(net_->ok()) << net_->error();
    ASSERT_EQ(net_->run(outside, "PATH=/usr/sbin:/sbin:$PATH; for i in $(seq 100 " +
                                     std::to_string(100 + kMostStrangers + 1 + kReaders) +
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

  void browser_beside(const flood_kind& f);

  // The links of the test hosts carry packets as large as loopback's (MTU 65535), as between
  // programs of one machine: a reader's kernel then opens its window, and acknowledges, in
  // bursts of a packet or more (64 KB), seconds apart for a slow reader. The node's host keeps
  // send buffers of at most 256 KB, so that a long answer waits in its process, not in the
  // kernel. The bridge's namespace is named as the test network names it, its hosts' stem and
  // "br".
  void loopback_sized_links() {
    const std::string first = net_->netns(0);
    const std::string bridge = first.substr(0, first.size() - 1) + "br";
    std::string links = "PATH=/usr/sbin:/sbin:$PATH; ip link set eth0 mtu 65535 && "
                        "sysctl -q -w net.ipv4.tcp_wmem='4096 16384 262144'";
    for (int i = 0; i < net_->hosts(); ++i)
      links += " && ip -n " + bridge + " link set v" + std::to_string(i) + " mtu 65535";
    links += " && ip -n " + bridge + " link set br0 mtu 65535";
    ASSERT_EQ(net_->run(0, links), 0);
    for (int i = 1; i < net_->hosts(); ++i)
      ASSERT_EQ(net_->run(i, "PATH=/usr/sbin:/sbin:$PATH; ip link set eth0 mtu 65535"), 0);
  }

  std::unique_ptr<test_network> net_;  // first, so that it goes last
  std::unique_ptr<node_test::node_process> n_;
  int port_ = 0;
};

// The strangers flood as `f` says from the start, while the browser asks for the first page
// once a second (at least 26 of 27 answered), the second outsider asks for it in two parts (all
// 27 answered: none of its requests is ended) and the inside sender PINGs once a second (every
// PING answered); where the flood names readers, each reads the long answer at its rate
// (200 kB/s, or 50) through default buffers, again and again, and gets it whole every time.
// The node's children from outside are at most the places and the few beyond them, and the
// strangers fill the places.
void OutsideRoom::browser_beside(const flood_kind& f) {
  const std::string p = std::to_string(port_), me = test_network::address(node);
  const std::string head = "GET / HTTP/1.1\r\nHost: " + me + ":" + p + "\r\n";
  ASSERT_LE(f.readers.size(), static_cast<std::size_t>(kReaders));
  std::size_t one_copy = 0;  // of the host database, as a reader would read it
  if (!f.readers.empty()) {
    node_test::on_test_host on(*net_, outside);
    ASSERT_TRUE(on.ok());
    one_copy = ask(reader(0), port_, {long_answer_request(1)}, kSplitGap, kAnswerWait).size();
    ASSERT_GT(one_copy, 0u) << n_->log_text();
  }
  std::atomic<bool> stop{false}, asking{true};
  std::atomic<int> opened{0}, most_children{0};
  std::thread flooder(flood, std::cref(*net_), port_, std::cref(f), std::cref(stop),
                      std::ref(opened));
  std::thread sampler([&] {
    while (!stop) {
      most_children = std::max(most_children.load(), outside_children(n_->pid()));
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  const auto start = clock_type::now();
  // One asker: `parts` of a request from `source` on `host` once a second, at most `times`
  // times and while `go_on`, each answer waited for `seconds`; the answers that begin with
  // `answer` are counted.
  const std::atomic<bool> always{true};
  const auto asker = [&](int host, const std::string& source, std::vector<std::string> parts,
                         const std::string& answer, double seconds, int times,
                         const std::atomic<bool>& go_on, int& asked, int& answered) {
    node_test::on_test_host on(*net_, host);
    if (!on.ok()) return;
    for (asked = 0; asked < times && go_on; ++asked) {
      const auto next = clock_type::now() + std::chrono::seconds(1);
      answered += ask(source, port_, parts, kSplitGap, seconds).rfind(answer, 0) == 0;
      std::this_thread::sleep_until(next);
    }
  };
  int browser_asked = 0, browser_answered = 0, split_asked = 0, split_answered = 0;
  int pings = 0, pongs = 0;
  // A browser waits a while for a page: on a busy machine the node may be held up for
  // seconds, while a connection turned away ends at once.
  std::thread browsing(asker, outside, browser, std::vector<std::string>{head + "\r\n"},
                       "HTTP/1.1 200 OK", kAnswerWait, kAsks, std::cref(always),
                       std::ref(browser_asked), std::ref(browser_answered));
  std::thread splitting(asker, outside, splitter, std::vector<std::string>{head, "\r\n"},
                        "HTTP/1.1 200 OK", kAnswerWait, kAsks, std::cref(always),
                        std::ref(split_asked), std::ref(split_answered));
  std::thread pinging(asker, inside, test_network::address(inside),
                      std::vector<std::string>{"SVARPING"}, "SVARPONG", kAnswerWait, 10 * kAsks,
                      std::cref(asking), std::ref(pings), std::ref(pongs));
  // The bytes of each long answer each reader read.
  std::vector<std::vector<std::size_t>> reads(f.readers.size());
  std::vector<std::thread> reading;
  for (std::size_t i = 0; i < f.readers.size(); ++i)
    reading.emplace_back([&, i] {
      node_test::on_test_host on(*net_, outside);
      if (!on.ok()) return;
      while (asking)
        reads[i].push_back(read_long_answer(reader(static_cast<int>(i)), port_, f.readers[i],
                                            2 * kAnswerWait));
    });
  browsing.join();
  splitting.join();
  asking = false;
  pinging.join();
  for (std::thread& t : reading) t.join();
  const double took = seconds_since(start);
  stop = true;
  flooder.join();
  sampler.join();
  std::cout << f.name << ": the browser answered " << browser_answered << " of "
            << browser_asked << ", the split requests " << split_answered << " of "
            << split_asked << ", PING " << pongs << " of " << pings;
  for (std::size_t i = 0; i < f.readers.size(); ++i)
    std::cout << ", at " << f.readers[i] * 20 / 1000 << " kB/s "
              << std::count(reads[i].begin(), reads[i].end(), kCopies * one_copy) << " of "
              << reads[i].size() << " long answers read whole";
  std::cout << "; " << opened
            << " connections opened in " << took << " s, at most " << most_children
            << " children from outside\n";
  EXPECT_EQ(browser_asked, kAsks) << f.name;
  if (f.browser_judged) {
    EXPECT_GE(browser_answered, kAnsweredAtLeast) << f.name << "\n" << n_->log_text();
    EXPECT_EQ(split_answered, split_asked) << f.name << ": a request whole within a second was "
                                           << "not answered\n" << n_->log_text();
  }
  EXPECT_EQ(pongs, pings) << f.name << ": the node's network is served";
  EXPECT_GT(pings, 0) << f.name;
  EXPECT_LE(most_children, kMostChildren) << f.name;
  for (std::size_t i = 0; i < f.readers.size(); ++i) {
    EXPECT_FALSE(reads[i].empty()) << f.name;
    for (std::size_t got : reads[i])
      EXPECT_EQ(got, kCopies * one_copy)
          << f.name << ": a long answer read at " << f.readers[i] * 20 / 1000
          << " kB/s is cut\n" << n_->log_text();
  }
  EXPECT_GE(most_children, kAllPlaces) << f.name << ": the strangers did not fill the places";
}

TEST_F(OutsideRoom, ABrowserIsServedBesideFourAddressesOfTwelveSilentConnections) {
  browser_beside({"4 x 12 silent", each(4, 12), sends::nothing});
}

TEST_F(OutsideRoom, ABrowserIsServedBesideFourAddressesOfTwelveSendingAByteASecond) {
  browser_beside({"4 x 12 a byte a second", each(4, 12), sends::a_byte_a_second});
}

TEST_F(OutsideRoom, ABrowserIsServedBeside48AddressesOfOneSilentConnection) {
  browser_beside({"48 x 1 silent", each(48, 1), sends::nothing});
}

TEST_F(OutsideRoom, ABrowserIsServedBeside120AddressesOfOneSilentConnection) {
  browser_beside({"120 x 1 silent", each(kMostStrangers, 1), sends::nothing});
}

TEST_F(OutsideRoom, ABrowserIsServedBeside40AddressesOfOneToTwelve) {
  std::vector<int> wants;
  for (int a = 0; a < 40; ++a) wants.push_back(a % qbn::outside_connections_per_address + 1);
  browser_beside({"40 addresses of 1 to 12", wants, sends::nothing});
}

TEST_F(OutsideRoom, ABrowserIsServedBesideFourAddressesOfTwelveUnreadAnswers) {
  browser_beside({"4 x 12 unread answers", each(4, 12), sends::long_answer_unread, kConnectGap,
                  0, {}, {kReaderBytes}});
}

TEST_F(OutsideRoom, ABrowserIsServedBeside48AddressesOfOneUnreadAnswer) {
  browser_beside({"48 x 1 unread answers", each(48, 1), sends::long_answer_unread, kConnectGap,
                  0, {}, {kReaderBytes}});
}

// Strangers that read their long answers a little at a time keep no place: 4,344 bytes every
// 0.9 s (4.8 kB/s), or 2 KB every 0.25 s (8 kB/s), from each of 48 addresses or each of four
// addresses of twelve connections. Readers at 50 and 200 kB/s beside them get their answers
// whole. The links carry loopback's packets, as below.
TEST_F(OutsideRoom, ABrowserIsServedBeside48AddressesOfOneAnswerReadAt5kBs) {
  ASSERT_NO_FATAL_FAILURE(loopback_sized_links());
  browser_beside({"48 x 1 answers read at 4.8 kB/s", each(48, 1),
                  sends::long_answer_read_slowly, kConnectGap, 4344,
                  std::chrono::milliseconds(900), {kSlowReaderBytes, kReaderBytes}});
}

TEST_F(OutsideRoom, ABrowserIsServedBesideFourAddressesOfTwelveAnswersReadAt5kBs) {
  ASSERT_NO_FATAL_FAILURE(loopback_sized_links());
  browser_beside({"4 x 12 answers read at 4.8 kB/s", each(4, 12),
                  sends::long_answer_read_slowly, kConnectGap, 4344,
                  std::chrono::milliseconds(900), {kSlowReaderBytes, kReaderBytes}});
}

TEST_F(OutsideRoom, ABrowserIsServedBesideFourAddressesOfTwelveAnswersReadAt8kBs) {
  ASSERT_NO_FATAL_FAILURE(loopback_sized_links());
  browser_beside({"4 x 12 answers read at 8 kB/s", each(4, 12), sends::long_answer_read_slowly,
                  kConnectGap, 2048, std::chrono::milliseconds(250),
                  {kSlowReaderBytes, kReaderBytes}});
}

// Silent strangers at 120 addresses renewing their connections 40 times a second: the readers
// of the long answer at 50 and 200 kB/s, whose kernels acknowledge nothing for a second and
// more while they drain their receive buffers (the links carry loopback's packets), get it
// whole. At that rate the strangers hold the places as fast as they turn over, so the browser
// beside them is not judged here (it is beside the floods above).
TEST_F(OutsideRoom, LongAnswersReadAt50And200kBsAreWholeBesideStrangersRenewing40ASecond) {
  ASSERT_NO_FATAL_FAILURE(loopback_sized_links());
  browser_beside({"120 x 1 silent, renewing 40 a second", each(kMostStrangers, 1),
                  sends::nothing, kFastConnectGap, 0, {}, {kSlowReaderBytes, kReaderBytes},
                  false});
}

// The rule's ends, on silent connections held by the test: with all 48 places held (1, 12, 12,
// 12 and 11 from five addresses, in that order) and every request past its second, a newcomer
// from an address at its bound is closed at once, and one from the address holding 11 takes
// the place of the request that has gone longest without being whole: the one connection of
// the address holding the fewest. That one has sent a page's head without its end: ended to
// make room, it is closed without an answer.
TEST_F(OutsideRoom, ANewcomerTakesThePlaceOfTheLongestUnwholeRequest) {
  node_test::on_test_host on(*net_, outside);
  ASSERT_TRUE(on.ok());
  const int full = qbn::outside_connections_per_address;
  const int holds[] = {1, full, full, full, full - 1};  // 48 in all
  std::vector<int> held;
  const auto first = clock_type::now();
  for (int a = 0; a < 5; ++a)
    for (int k = 0; k < holds[a]; ++k) {
      held.push_back(connect_from(stranger(a), port_));
      ASSERT_GE(held.back(), 0) << stranger(a);
    }
  const std::string unended = "GET / HTTP/1.1\r\nHost: node\r\n";
  ASSERT_EQ(::send(held[0], unended.data(), unended.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(unended.size()));
  // Every held request has gone longer than a second once its child has been there so long.
  int children = 0;
  for (int tries = 0; tries < 200 && (children = outside_children(n_->pid())) < kAllPlaces;
       ++tries)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_EQ(children, kAllPlaces) << n_->log_text();
  std::this_thread::sleep_for(std::chrono::milliseconds(qbn::outside_room_after_ms + 500));

  const auto ended = [&] {
    std::vector<std::size_t> v;
    for (std::size_t i = 0; i < held.size(); ++i)
      if (ends_within(held[i], 0)) v.push_back(i);
    return v;
  };
  const int at_bound = connect_from(stranger(1), port_);
  ASSERT_GE(at_bound, 0);
  EXPECT_TRUE(ends_within(at_bound, 5000)) << "an address at its bound is closed";
  ::close(at_bound);
  EXPECT_EQ(ended(), std::vector<std::size_t>{}) << "nothing is ended for it";

  EXPECT_EQ(ask(stranger(4), port_, {"SVARPING"}, {}, 5).substr(0, 8), "SVARPONG")
      << "the address holding 11 is served\n" << n_->log_text();
  const std::vector<std::size_t> first_only{0};
  for (int tries = 0; tries < 50 && ended() != first_only; ++tries)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(ended(), first_only) << "the connection of " << stranger(0)
                                 << " is ended, with no answer to its head";
  // A held connection's own deadline cuts it ten seconds after the node took it, no sooner:
  // what ended so far was ended to make room.
  ASSERT_LT(seconds_since(first), qbn::request_deadline_seconds)
      << "the checks took longer than the held requests' deadline";
  for (int fd : held) ::close(fd);
  EXPECT_NE(n_->log_text().find("connection from " + stranger(0) + " ended to make room for " +
                                stranger(4) + ": senders outside the node's network hold 48 "
                                "connections, 1 of them from " + stranger(0) +
                                ", whose request was not whole after "),
            std::string::npos)
      << n_->log_text();
}

}  // namespace outside_room_test
