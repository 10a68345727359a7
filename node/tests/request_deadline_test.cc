// The request deadline on a real TCP connection over loopback, in this process: a request that
// keeps arriving faster than the stall rule asks is read on inside the node's network, and
// cut at the end of the first period from outside it; a reply to a reader that reads nothing
// ends with the connection from outside, and waits inside. The parent's cut to make room ends
// a request still being read at once, and leaves one that is whole or being answered alone.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "node/connection.h"

namespace request_deadline_test {

constexpr int kPeriod = 2;  // seconds; the node's own is request_deadline_seconds

// A connected pair over 127.0.0.1: the client's end and the accepted one; `small` gives the
// client a small receive buffer and segments of a real network's size, so that a reply fills
// the sockets soon and a reader's progress shows segment by segment.
bool tcp_pair(int& client, int& accepted, bool small = false) {
  const int l = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  client = accepted = -1;
  if (l < 0 || ::bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(l, 1) != 0 ||
      ::getsockname(l, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    if (l >= 0) ::close(l);
    return false;
  }
  client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (small && client >= 0) {
    const int buffer = 16 * 1024, segment = 1400;
    ::setsockopt(client, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    ::setsockopt(client, IPPROTO_TCP, TCP_MAXSEG, &segment, sizeof segment);
  }
  if (client >= 0 && ::connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0)
    accepted = ::accept4(l, nullptr, nullptr, SOCK_CLOEXEC);
  ::close(l);
  return accepted >= 0;
}

// A request sent at five times the stall rule's rate, in pieces every 100 ms, for two periods:
// inside the node's network it is read on to its end; from outside it is cut when the first
// period ends, however much it brought.
TEST(RequestDeadline, FromOutsideTheRequestIsWholeWithinOnePeriod) {
  const struct {
    const char* name;
    bool outside;
    bool cut;
  } rows[] = {{"inside the node's network", false, false}, {"from outside", true, true}};
  constexpr std::size_t kPiece = 5 * qbn::request_deadline_bytes / (10 * kPeriod);
  constexpr int kPieces = 20 * kPeriod;  // 100 ms apart
  for (const auto& r : rows) {
    int client = -1, fd = -1;
    ASSERT_TRUE(tcp_pair(client, fd)) << r.name;
    std::atomic<bool> stop{false};
    std::thread sender([&] {
      const std::string piece(kPiece, 'p');
      for (int i = 0; i < kPieces && !stop; ++i) {
        if (::send(client, piece.data(), piece.size(), MSG_NOSIGNAL) < 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      ::shutdown(client, SHUT_WR);
    });
    qbn::request_from_outside(r.outside);
    const auto start = std::chrono::steady_clock::now();
    qbn::arm_request_deadline(fd, kPeriod);
    std::size_t got = 0;
    char buf[65536];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) got += static_cast<std::size_t>(n);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const bool cut = qbn::request_deadline_passed();
    qbn::end_request_deadline();
    qbn::request_from_outside(false);
    stop = true;
    sender.join();
    ::close(client);
    ::close(fd);
    EXPECT_EQ(cut, r.cut) << r.name << ": " << got << " bytes in " << seconds << " s";
    if (r.cut) {
      EXPECT_GE(seconds, kPeriod - 0.2) << r.name;
      EXPECT_LT(seconds, 2 * kPeriod) << r.name << ": cut after the first period";
      EXPECT_LT(got, kPiece * kPieces) << r.name;
    } else {
      EXPECT_EQ(got, kPiece * kPieces) << r.name;
    }
  }
}

// The request read (the deadline disarmed), a reply of many megabytes goes to a client that
// reads nothing: from outside the node's network the write stops when the connection ends,
// outside_connection_periods after the arming, and fails after it; inside it waits on (here
// until its send limit, a little later). Each row runs in a process of its own (the deadline's
// timer and handlers are the process's), both at once.
TEST(RequestDeadline, FromOutsideTheReplyEndsWithTheConnection) {
  constexpr int kShortPeriod = 1;
  constexpr double kEnd = kShortPeriod * qbn::outside_connection_periods;
  const struct {
    const char* name;
    bool outside;
    double stops_after;  // seconds from the arming
    bool fails_then;
  } rows[] = {{"from outside", true, kEnd, true},
              {"inside the node's network", false, kEnd + 2, false}};
  struct measured {
    double seconds = -1;  // from the arming until the write stopped
    bool fails = false;   // a write after it fails, the connection ended
  };
  std::vector<int> reports;
  std::vector<pid_t> rows_run;
  for (const auto& r : rows) {
    int report[2];
    ASSERT_EQ(::pipe(report), 0) << r.name;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0) << r.name;
    if (child == 0) {
      measured m;
      int client = -1, fd = -1;
      if (tcp_pair(client, fd)) {
        const timeval limit{static_cast<time_t>(kEnd + 2), 0};
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        qbn::request_from_outside(r.outside);
        const auto start = std::chrono::steady_clock::now();
        qbn::arm_request_deadline(fd, kShortPeriod);
        qbn::disarm_request_deadline();
        const std::string piece(1 << 20, 'r');
        for (int i = 0; i < 256; ++i)
          if (::send(fd, piece.data(), piece.size(), MSG_NOSIGNAL) !=
              static_cast<ssize_t>(piece.size()))
            break;
        m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        m.fails = ::send(fd, "r", 1, MSG_NOSIGNAL | MSG_DONTWAIT) < 0 && errno == EPIPE;
        qbn::end_request_deadline();
      }
      (void)!::write(report[1], &m, sizeof m);
      ::_exit(0);
    }
    ::close(report[1]);
    reports.push_back(report[0]);
    rows_run.push_back(child);
  }
  for (std::size_t i = 0; i < rows_run.size(); ++i) {
    const auto& r = rows[i];
    measured m;
    EXPECT_EQ(::read(reports[i], &m, sizeof m), static_cast<ssize_t>(sizeof m)) << r.name;
    ::close(reports[i]);
    ::waitpid(rows_run[i], nullptr, 0);
    EXPECT_GE(m.seconds, r.stops_after - 0.5) << r.name;
    EXPECT_LT(m.seconds, r.stops_after + 1.5) << r.name;
    EXPECT_EQ(m.fails, r.fails_then) << r.name;
  }
}

// Writes to `fd` without blocking until the sockets between it and its reader are full.
void fill_sockets(int fd) {
  const std::string piece(65536, 'r');
  for (int i = 0; i < 4096; ++i)
    if (::send(fd, piece.data(), piece.size(), MSG_NOSIGNAL | MSG_DONTWAIT) <= 0) return;
}

// The parent's side of a cut to make room: the state exchanged from reading or whole, then
// SIGURG (here the test's own process stands for the child). A request still being read ends
// at once (the read sees the end), also when the cut came before the deadline was armed; one
// that is whole, with no reply waiting, hands the state back and goes on, and so does one whose
// answer has begun before it said its request whole. A reply cut after its request was said
// whole ends, whether its reader took nothing of it or took it slowly (the parent judged its
// rate, node/outside_places.h): its writes fail, and the connection is reset when it is
// closed. Inside the node's network no state is shared and a signal ends nothing.
TEST(RequestDeadline, TheCutToMakeRoomEndsARequestBeingReadOrAReplyUntaken) {
  enum class when { before_arming, reading, whole, answering, untaken, taken_slowly };
  const struct {
    const char* name;
    when at;
    bool outside;
    bool cut;
    int state_after;
  } rows[] = {
      {"cut before the deadline is armed", when::before_arming, true, true, qbn::request_cut},
      {"a request being read", when::reading, true, true, qbn::request_cut},
      {"a request read whole", when::whole, true, false, qbn::request_is_whole},
      {"an answer begun", when::answering, true, false, qbn::request_is_whole},
      {"a reply untaken for a second", when::untaken, true, true, qbn::request_cut},
      {"a reply taken slowly, judged too slow", when::taken_slowly, true, true,
       qbn::request_cut},
      {"inside the network, a reply untaken", when::untaken, false, false,
       qbn::request_is_whole},
  };
  static qbn::outside_slot slot;
  for (const auto& r : rows) {
    const bool reply = r.at == when::untaken || r.at == when::taken_slowly;
    int client = -1, fd = -1;
    ASSERT_TRUE(tcp_pair(client, fd, reply)) << r.name;
    slot.state.store(qbn::request_reading);
    const auto parent_cuts = [&] {
      int seen = slot.state.load();
      if ((seen == qbn::request_reading || seen == qbn::request_is_whole) &&
          slot.state.compare_exchange_strong(seen, qbn::request_cut))
        ::kill(::getpid(), SIGURG);
    };
    qbn::request_from_outside(r.outside);
    qbn::watch_outside_request(r.outside ? &slot : nullptr);
    if (r.at == when::before_arming) parent_cuts();
    qbn::arm_request_deadline(fd, kPeriod * 5);
    if (r.at == when::whole) qbn::request_whole();
    if (r.at == when::answering) {
      ASSERT_EQ(::write(fd, "a", 1), 1) << r.name;
    }
    std::atomic<bool> reading{false};
    std::thread reader;
    if (reply) {
      qbn::disarm_request_deadline();
      if (!r.outside) slot.state.store(qbn::request_is_whole);  // the test's, never shared
      fill_sockets(fd);
      if (r.at == when::taken_slowly) {
        reading = true;
        reader = std::thread([&] {  // about 30 kB a second
          char b[1500];
          while (reading) {
            (void)!::recv(client, b, sizeof b, MSG_DONTWAIT);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
          }
        });
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(qbn::outside_room_after_ms + 500));
    }
    if (r.at != when::before_arming) {
      if (r.outside) parent_cuts();
      else ::kill(::getpid(), SIGURG);
    }
    if (reply) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      const bool write_fails =
          ::send(fd, "r", 1, MSG_NOSIGNAL | MSG_DONTWAIT) < 0 && errno == EPIPE;
      EXPECT_EQ(write_fails, r.cut) << r.name;
      reading = false;
      if (reader.joinable()) reader.join();
    } else {
      pollfd p{fd, POLLIN, 0};
      const bool ended = ::poll(&p, 1, 500) == 1 && ::recv(fd, &p, 1, MSG_DONTWAIT) == 0;
      EXPECT_EQ(ended, r.cut) << r.name;
    }
    EXPECT_EQ(qbn::request_cut_for_room(), r.cut) << r.name;
    EXPECT_EQ(slot.state.load(), r.state_after) << r.name;
    qbn::end_request_deadline();
    qbn::watch_outside_request(nullptr);
    qbn::request_from_outside(false);
    ::close(fd);
    if (r.at == when::untaken) {
      // Closed, a reply ended resets the connection; any other is ended in order.
      pollfd p{client, POLLIN, 0};
      ::poll(&p, 1, 2000);
      int error = 0;
      socklen_t len = sizeof error;
      ::getsockopt(client, SOL_SOCKET, SO_ERROR, &error, &len);
      EXPECT_EQ(error == ECONNRESET, r.cut) << r.name;
    }
    ::close(client);
  }
}

}  // namespace request_deadline_test
