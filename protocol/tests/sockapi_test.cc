/*
 * Runs the socket helpers against real loopback sockets, from a single connection through a
 * selector over many hosts to a communicator that drives a ping and its reply through callbacks.
 * Each server answers from its own thread, or accepts and stays silent to provoke a timeout. A
 * refused connect may fail at once or only at the first send, so the tests that use a closed port
 * accept either course and derive their expected counts from the one that happened.
 */
#include "protocol/sockapi.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <set>
#include <sstream>
#include <thread>

namespace sockapi_test {

// A listener on 127.0.0.1 at a port of the system's choice. Serving, it accepts connections
// for a bounded time and answers each 8-byte request with "SVARPONG", or stays silent.
class loopback_server {
 public:
  explicit loopback_server(bool answer = true) : answer_(answer) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 16);
    // The bind left the port at 0, so the system chose one; getsockname reads it back.
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    // Started last, because serve() uses fd_ from the new thread without a lock.
    thread_ = std::thread([this] { serve(); });
  }
  ~loopback_server() {
    // The thread has to end before fd_ is closed, since serve() still polls and accepts on it.
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  int port() const { return port_; }

 private:
  void serve() {
    std::vector<int> clients;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!stop_ && std::chrono::steady_clock::now() < until) {
      pollfd p{fd_, POLLIN, 0};
      // The short wait of 20 ms lets the loop notice stop_ soon when nobody connects.
      if (::poll(&p, 1, 20) == 1) {
        int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0) continue;
        // Kept open until serving ends, even when silent, so that the client runs into its timeout
        // and doesn't read an end of stream.
        clients.push_back(c);
        if (!answer_) continue;
        char req[8];
        std::size_t got = 0;
        // TCP may deliver the 8 bytes in pieces. A piece that takes over 2 seconds, an end of
        // stream or an error gives up on this client, which then gets no reply.
        while (got < 8) {
          pollfd q{c, POLLIN, 0};
          if (::poll(&q, 1, 2000) != 1) break;
          ssize_t r = ::read(c, req + got, 8 - got);
          if (r <= 0) break;
          got += static_cast<std::size_t>(r);
        }
        if (got == 8) (void)!::write(c, "SVARPONG", 8);
      }
    }
    for (int c : clients) ::close(c);
  }

  bool answer_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A loopback port where nothing listens.
int closed_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  // The socket was bound but never listened, and is closed by now, so a connect to this number is
  // refused.
  return ntohs(a.sin_port);
}

TEST(Sockapi, SingleConnectionExchange) {
  loopback_server server;
  sockapi::connection c;
  c.timeout = 2.0;
  ASSERT_EQ(sockapi::connect_to(c, "127.0.0.1", server.port()), 0);
  EXPECT_EQ(c.status, slct_ok);
  ASSERT_GT(sockapi::select_write(c), 0);
  ASSERT_EQ(::write(c.fd, "SVARPING", 8), 8);
  ASSERT_GT(sockapi::select_read(c), 0);
  char reply[8];
  EXPECT_EQ(::read(c.fd, reply, 8), 8);
  EXPECT_EQ(std::string(reply, 8), "SVARPONG");
  ::close(c.fd);
}

TEST(Sockapi, RefusedAndUnresolvable) {
  sockapi::connection c;
  c.timeout = 2.0;
  // A refusal shows at once, or, while the connect is under way, as a write that fails.
  if (sockapi::connect_to(c, "127.0.0.1", closed_port()) == -1) {
    EXPECT_EQ(c.status, slct_connection_refused);
    EXPECT_EQ(c.fd, -1);
  } else {
    // A connect that has failed also counts as writable; the error shows only at the send.
    // MSG_NOSIGNAL keeps a broken connection from raising SIGPIPE, which would end the test
    // program.
    EXPECT_GT(sockapi::select_write(c), 0);
    EXPECT_LT(::send(c.fd, "SVARPING", 8, MSG_NOSIGNAL), 0);
    ::close(c.fd);
  }
  EXPECT_EQ(sockapi::connect_to(c, "", 1), -1);
  EXPECT_EQ(c.status, slct_could_not_resolve_host);
  EXPECT_STREQ(slct_status_text(c.status), "could not resolve host");
  // c.fd may have held the number closed above, so connect_to itself has to set it back to -1.
  EXPECT_EQ(c.fd, -1);
}

TEST(Sockapi, SilentPeerTimesOut) {
  loopback_server server(false);
  sockapi::connection c;
  c.timeout = 0.2;
  ASSERT_EQ(sockapi::connect_to(c, "127.0.0.1", server.port()), 0);
  ASSERT_GT(sockapi::select_write(c), 0);
  EXPECT_EQ(sockapi::select_read(c), 0);
  EXPECT_EQ(c.status, slct_timeout);
  ::close(c.fd);
}

TEST(Sockapi, DescriptorsBeyond1023AreWaitedOn) {
  rlimit lim;
  ::getrlimit(RLIMIT_NOFILE, &lim);
  // dup2 can only use numbers below the soft limit, so the limit is raised where the hard limit
  // allows it.
  if (lim.rlim_cur < 2100 && lim.rlim_max >= 2100) {
    lim.rlim_cur = 2100;
    ::setrlimit(RLIMIT_NOFILE, &lim);
  }
  if (lim.rlim_cur < 2100) GTEST_SKIP() << "descriptor limit too low";
  loopback_server server;
  sockapi::connection c;
  c.timeout = 2.0;
  ASSERT_EQ(sockapi::connect_to(c, "127.0.0.1", server.port()), 0);
  // The copy refers to the same connection, which stays open when the first descriptor is closed.
  // 2048 lies beyond the 1024 descriptors an fd_set holds.
  int high = ::dup2(c.fd, 2048);
  ::close(c.fd);
  c.fd = high;
  ASSERT_GT(sockapi::select_write(c), 0);
  ASSERT_EQ(::write(c.fd, "SVARPING", 8), 8);
  EXPECT_GT(sockapi::select_read(c), 0);
  ::close(c.fd);
}

TEST(Sockapi, SelectorWaitsOnManyHosts) {
  loopback_server a, b;
  sockapi::selector s;
  s.timeout = 2.0;
  for (int port : {a.port(), closed_port(), b.port()}) {
    sockapi::connection_entry e;
    e.host = "127.0.0.1";
    e.port = port;
    s.entries.push_back(e);
  }
  s.entries.push_back(sockapi::connection_entry{"", 1});
  ::testing::internal::CaptureStdout();
  int connected = s.connect_all();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "i: 0\ni: 1\ni: 2\ni: 3\n");
  // The refused entry either failed at once or is still under way.
  bool refused_at_once = s.entries[1].status == slct_connection_refused;
  // A connect still under way counts as connected, hence 3 in that case; the unresolvable host
  // never counts.
  EXPECT_EQ(connected, refused_at_once ? 2 : 3);
  EXPECT_EQ(s.entries[3].status, slct_could_not_resolve_host);
  EXPECT_EQ(s.entries[3].fd, -1);
  sockapi::connection_entry& refused = s.entries[1];
  s.set_write(0);
  int ready = 0;
  // One select may report only some of the hosts, so it is repeated until both servers have been
  // sent a ping, for at most 10 passes.
  for (int pass = 0; pass < 10 && ready < 2; ++pass) {
    int r = s.select();
    if (r <= 0) break;
    for (auto& e : s.entries)
      if (e.fd >= 0 && s.write_set.is_set(e.fd)) {
        bool sent = ::send(e.fd, "SVARPING", 8, MSG_NOSIGNAL) == 8;
        EXPECT_EQ(sent, &e != &refused);
        s.write_set.clear(e.fd);
        // Left in state 0, a host already served would still be there for the set_write(0) after
        // this pass.
        e.state = 1;
        if (sent) ++ready;
      }
    s.set_write(0);
  }
  EXPECT_EQ(ready, 2);
  std::ostringstream tab;
  s.out_tab(tab);
  EXPECT_NE(tab.str().find("sockapi::selector"), std::string::npos);
  s.close_all();
  for (const auto& e : s.entries) EXPECT_EQ(e.fd, -1);
}

// Supplies the communicator's callbacks: each gets the entry and a reference to the bound counter,
// and returns whether its step succeeded. writes counts attempts, including a send that fails,
// while pongs counts only complete and correct replies.
struct ping_client {
  bool write_ping(sockapi::cswsr_host_entry& e, int& writes) {
    ++writes;
    return ::send(e.fd, "SVARPING", 8, MSG_NOSIGNAL) == 8;
  }
  bool read_pong(sockapi::cswsr_host_entry& e, int& pongs) {
    char r[8];
    std::size_t got = 0;
    while (got < 8) {
      ssize_t n = ::read(e.fd, r + got, 8 - got);
      if (n <= 0) return false;
      got += static_cast<std::size_t>(n);
    }
    if (std::string(r, 8) != "SVARPONG") return false;
    ++pongs;
    return true;
  }
};

TEST(Sockapi, CommunicatorRunsOneExchangeOverManyHosts) {
  loopback_server a, b, silent(false);
  sockapi::cswsr_communicator c;
  c.timeout = {0, 300000};
  c.insert("127.0.0.1", a.port());
  c.insert("127.0.0.1", closed_port());
  c.insert("localhost", b.port());
  c.insert("", 1);
  c.insert("127.0.0.1", silent.port());
  ping_client client;
  int writes = 0, pongs = 0;
  // The communicator's pointer owns the callback object, but that object holds plain addresses of
  // client and the counter, so both must outlive run().
  c.write_callback.reset(new sockapi::cswsr_callback_write_bound<ping_client, int>(
      &client, &ping_client::write_ping, &writes));
  c.read_callback.reset(new sockapi::cswsr_callback_read_bound<ping_client, int>(
      &client, &ping_client::read_pong, &pongs));
  c.run();
  // A refusal ends the entry at the connect, or, while the connect is under way, at the write.
  bool refused_at_once = c.entries[1].status == cswsr_connect_failed;
  // Rows follow the order of insertion. The final status tells how far an entry came: the
  // unresolvable host stays at cswsr_start with the reason in conn_status, and the silent one
  // stops at cswsr_write_done because its ping went out and no reply came.
  struct {
    cswsr_status_enum status;
    conn_status_enum conn;
  } want[] = {{cswsr_success, conn_ok},
              {refused_at_once ? cswsr_connect_failed : cswsr_write_failed,
               refused_at_once ? conn_could_not_connect : conn_ok},
              {cswsr_success, conn_ok},
              {cswsr_start, conn_could_not_resolve_host},
              {cswsr_write_done, conn_ok}};
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(c.entries[i].index, i);
    EXPECT_EQ(c.entries[i].status, want[i].status)
        << i << " " << cswsr_status_text(c.entries[i].status);
    EXPECT_EQ(c.entries[i].conn_status, want[i].conn) << i;
  }
  // Both answering hosts and the silent one get a ping; the refused host adds a fourth attempt if
  // its connect was still under way.
  EXPECT_EQ(writes, refused_at_once ? 3 : 4);
  EXPECT_EQ(pongs, 2);
  std::ostringstream tab;
  c.out_tab(tab);
  EXPECT_NE(tab.str().find("could not resolve host"), std::string::npos);
}

TEST(Sockapi, CommunicatorWithoutEntriesOrWriteCallback) {
  sockapi::cswsr_communicator empty;
  empty.run();
  EXPECT_TRUE(empty.entries.empty());

  loopback_server a;
  sockapi::cswsr_communicator c;
  c.timeout = {0, 100000};
  c.insert("127.0.0.1", a.port());
  ping_client client;
  int pongs = 0;
  c.read_callback.reset(new sockapi::cswsr_callback_read_bound<ping_client, int>(
      &client, &ping_client::read_pong, &pongs));
  c.run();
  // Without a write callback the entry stops once it is writable, and the read callback isn't
  // reached although it is set.
  EXPECT_EQ(c.entries[0].status, cswsr_select_w_done);
  EXPECT_EQ(pongs, 0);
}

TEST(Sockapi, StatusTexts) {
  EXPECT_STREQ(slct_status_text(3), "host somehow invalid");
  // Numbers outside an enum give a fixed text, here past the end and below for
  // conn_status_text(-1).
  EXPECT_STREQ(slct_status_text(5), "slct_status_enum implementation error");
  EXPECT_STREQ(cswsr_status_text(-4), "select_r_failed");
  EXPECT_STREQ(cswsr_status_text(7), "cswsr_status_enum implementation error");
  EXPECT_STREQ(conn_status_text(3), "could not connect");
  EXPECT_STREQ(conn_status_text(-1), "conn_status_enum implementation error");
}

TEST(Sockapi, AddressTexts) {
  EXPECT_EQ(sockapi::ip_addr_num_to_str(0), "0.0.0.0");
  EXPECT_EQ(sockapi::ip_addr_num_to_str(0xC0A80101u), "192.168.1.1");
  struct {
    const char* text;
    unsigned int num;
  } cases[] = {
      {"10.0.0.1", (10u << 24) + 1},    {"1.2.3.300", (1u << 24) | (2u << 16) | (3u << 8) | 300u},
      {" 127 .0.0.1", 0x7F000001u},     {"127-0-0-9", 0x7F000009u},
      {"1.2", (1u << 24) | (2u << 16)}, {"x", 0}};
  for (auto c : cases) EXPECT_EQ(sockapi::ip_addr_str_to_num(c.text), c.num) << c.text;
}

}  // namespace
