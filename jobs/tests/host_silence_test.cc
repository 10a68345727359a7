// The judgement of a client's host from the kernel's view of the connection, looked at once a
// second: a host that answers none of the asks from the first unanswered one on has vanished
// after the silence and one interval more; one that answers the probes of a closed window, is
// not asked, or whose outage is shorter than the silence, is there.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "jobs/service.h"
#include "node/applog.h"
#include "node/tests/test_support.h"

namespace host_silence_test {

struct look {
  std::uint32_t last_ack_ms;
  bool asked;
};

TEST(HostSilence, AHostIsGoneOnlyWhenAskedAndSilentLongEnough) {
  constexpr int kSilence = qbn::client_keepalive_seconds;
  constexpr int kInterval = qbn::client_ask_again_seconds;   // asks of a silent host
  constexpr int kProbe = qbn::client_window_probe_seconds;  // probes of a closed window
  constexpr int kIdle = qbn::client_keepalive_idle_seconds;
  constexpr int kJudged = kSilence + kProbe;  // the last ask's answer is given the longest gap
  constexpr int kLooks = 300;                    // seconds looked at, one look a second
  // An idle host answering each keep-alive probe (kIdle after its last answer, then every
  // kInterval while unanswered) at once, except during an outage from second `from` for
  // `seconds`.
  const auto idle_with_outage = [](int from, int seconds) {
    return [=](int t) {
      const auto lost = [&](int probe) { return probe >= from && probe < from + seconds; };
      int last_ack = 0;  // the second of the last answer
      for (int probe = kIdle; probe <= t; probe = last_ack + kIdle) {
        while (probe <= t && lost(probe)) probe += kInterval;
        if (probe > t) return look{static_cast<std::uint32_t>(t - last_ack) * 1000u, true};
        last_ack = probe;
      }
      return look{static_cast<std::uint32_t>(t - last_ack) * 1000u, false};
    };
  };
  const struct {
    const char* name;
    std::function<look(int t)> at;  // what the kernel says at second t
    int gone_at;                     // the first second judged gone, -1 for never
  } rows[] = {
      {"resending to a host that answers nothing",
       [](int t) { return look{t * 1000u, true}; }, kJudged},
      {"keep-alive probes unanswered from the idle time on",
       [](int t) { return look{t * 1000u, t >= kIdle}; }, kIdle + kJudged},
      {"a closed window whose probes are answered every interval",
       [](int t) { return look{(t % kProbe) * 1000u, true}; }, -1},
      {"an idle host answering every keep-alive probe",
       [](int t) { return look{(t % 40) * 1000u, t % 40 >= 30}; }, -1},
      {"silent but not asked", [](int t) { return look{t * 1000u, false}; }, -1},
      // Silent for long unasked, then asked: the silence counts from the ask.
      {"a probe after two minutes, answered at once",
       [](int t) { return look{(t % 120) * 1000u, t % 120 == 119}; }, -1},
      {"a probe after two minutes, unanswered",
       [](int t) { return look{t * 1000u, t >= 119}; }, 119 + kJudged},
      // Data written after two idle minutes to a host that has gone meanwhile.
      {"results written after an idle time, unacknowledged",
       [](int t) { return look{t * 1000u, t >= 150}; }, 150 + kJudged},
      // An outage that begins a second before the first probe of an idle client.
      {"an idle client's outage of 62 s", idle_with_outage(kIdle - 1, 62), -1},
      {"an idle client's outage of 89 s", idle_with_outage(kIdle - 1, 89), -1},
      {"an idle client's outage of 89 s from its first probe", idle_with_outage(kIdle, 89), -1},
      {"an idle client gone a second before its first probe", idle_with_outage(kIdle - 1, 999),
       kIdle + kJudged},
      // Data in flight to a host whose link is down for a while, resent every interval: the
      // first resend after the link is back is answered.
      {"resending through an outage of 89 s",
       [](int t) {
         const int back = ((89 + kInterval - 1) / kInterval) * kInterval;  // the resend after it
         return look{static_cast<std::uint32_t>(t < back ? t : 0) * 1000u, true};
       },
       -1},
      {"probing a closed window through an outage of 89 s",
       [](int t) {
         const int back = ((89 + kProbe - 1) / kProbe) * kProbe;  // the probe after it
         return look{static_cast<std::uint32_t>(t < back ? t : (t - back) % kProbe) * 1000u,
                     true};
       },
       -1},
  };
  for (const auto& r : rows) {
    qbn::host_silence silence;
    int gone_at = -1;
    for (int t = 0; t < kLooks && gone_at < 0; ++t) {
      const look l = r.at(t);
      if (silence.vanished(l.last_ack_ms, l.asked, std::int64_t{t} * 1000)) gone_at = t;
    }
    EXPECT_EQ(gone_at, r.gone_at) << r.name;
  }
}

int user_timeout(int fd) {
  int ms = -1;
  socklen_t len = sizeof ms;
  getsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &ms, &len);
  return ms;
}

// A connection on loopback: the node's end `node` set up for a long conversation, the
// client's `client` with a small receive buffer. False when it could not be made.
bool loopback_pair(int& node, int& client) {
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int small = 4096;
  setsockopt(client, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  const bool ok = listener >= 0 && client >= 0 &&
                  bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                  listen(listener, 1) == 0 &&
                  getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) == 0 &&
                  connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                  (node = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK)) >= 0;
  if (listener >= 0) close(listener);
  if (ok) qbn::prepare_long_conversation(node);
  return ok;
}

// The kernel's own limit on a host that acknowledges nothing is far beyond the node's rule
// while the node's data flows, and lifted while the client's window is closed, where it would
// end a client that answers every probe however long it pauses.
TEST(HostSilence, TheKernelsLimitIsLiftedWhileTheWindowIsClosed) {
  int node = -1, client = -1;
  ASSERT_TRUE(loopback_pair(node, client));
  EXPECT_EQ(user_timeout(node), qbn::long_conversation_limit_ms);
  EXPECT_GT(qbn::long_conversation_limit_ms, 5 * qbn::client_keepalive_seconds * 1000);
  qbn::host_silence silence;
  // The client reads nothing: its window closes on the node's data, which then waits.
  const std::vector<char> chunk(65536, 'x');
  bool closed = false;
  for (int i = 0; i < 200 && !closed; ++i) {
    while (send(node, chunk.data(), chunk.size(), MSG_NOSIGNAL) > 0) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(silence.vanished(node));
    closed = user_timeout(node) == 0;
  }
  EXPECT_TRUE(closed) << "the limit held against a closed window";
  // The client reads it all: the window opens, and the limit holds again.
  char b[65536];
  bool held = false;
  for (int i = 0; i < 2000 && !held; ++i) {
    int queued = 0;
    ioctl(node, SIOCOUTQ, &queued);
    if (queued > 0) {
      ASSERT_GT(recv(client, b, sizeof b, 0), 0);
    }
    EXPECT_FALSE(silence.vanished(node));
    held = queued == 0 && user_timeout(node) == qbn::long_conversation_limit_ms;
  }
  EXPECT_TRUE(held);
  close(node);
  close(client);
}

// The node's word at its start on what the kernel does not let it bound: one line where the
// kernel refuses TCP_RTO_MAX_MS (told by a stand-in for setsockopt), with the kernel's reason,
// none where it takes it; and this kernel's own answer, as the node finds it.
TEST(HostSilence, AKernelWithoutTheResendBoundIsSaidAtTheStart) {
  constexpr qbn::socket_option_setter refusing = [](int, int level, int name, const void*,
                                                    socklen_t) {
    if (level != IPPROTO_TCP || name != TCP_RTO_MAX_MS) return 0;
    errno = ENOPROTOOPT;
    return -1;
  };
  constexpr qbn::socket_option_setter taking = [](int, int, int, const void*, socklen_t) {
    return 0;
  };
  const int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(probe, 0);
  const int ms = qbn::client_ask_again_seconds * 1000;
  const bool this_kernel_takes_it =
      setsockopt(probe, IPPROTO_TCP, TCP_RTO_MAX_MS, &ms, sizeof ms) == 0;
  close(probe);
  const struct {
    const char* name;
    qbn::socket_option_setter set;
    bool bounded;
  } rows[] = {
      {"a kernel that refuses the option", refusing, false},
      {"a kernel that takes it", taking, true},
      {"this kernel", ::setsockopt, this_kernel_takes_it},
  };
  const std::string said = "the kernel takes no TCP_RTO_MAX_MS";
  const std::string reason = said + " (" + std::strerror(ENOPROTOOPT) + "): ";
  for (const auto& r : rows) {
    const node_test::scratch_dir dir("resend_bound");
    ASSERT_TRUE(qbn::node_log.open("test", (dir / "node.log").c_str())) << r.name;
    EXPECT_EQ(qbn::kernel_bounds_resending(r.set), r.bounded) << r.name;
    qbn::log_unbounded_resending(r.set);
    qbn::node_log.flush();
    const std::string log = node_test::slurp(dir / "node.log");
    qbn::node_log.close();
    int lines = 0;
    for (std::size_t at = log.find(said); at != std::string::npos; at = log.find(said, at + 1))
      ++lines;
    EXPECT_EQ(lines, r.bounded ? 0 : 1) << r.name << "\n" << log;
    if (!r.bounded) {
      EXPECT_NE(log.find(reason), std::string::npos) << r.name << "\n" << log;
    }
  }
}

}  // namespace host_silence_test
