// The judgement of a client's host from the kernel's view of the connection, looked at once a
// second: a host that acknowledges nothing while it is asked has vanished after the silence;
// one that answers the probes of a closed window, or is not asked, is there.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>

#include "jobs/service.h"

namespace host_silence_test {

struct look {
  std::uint32_t last_ack_ms;
  bool asked;
};

TEST(HostSilence, AHostIsGoneOnlyWhenAskedAndSilentLongEnough) {
  constexpr int kSilence = qbn::client_keepalive_seconds;
  constexpr int kAskedFor = qbn::client_keepalive_interval_seconds;
  constexpr int kLooks = 200;  // seconds looked at, one look a second
  const struct {
    const char* name;
    std::function<look(int t)> at;  // what the kernel says at second t
    int gone_at;                     // the first second judged gone, -1 for never
  } rows[] = {
      {"resending to a host that answers nothing",
       [](int t) { return look{t * 1000u, true}; }, kSilence},
      {"keep-alive probes unanswered from the idle time on",
       [](int t) { return look{t * 1000u, t >= qbn::client_keepalive_idle_seconds}; }, kSilence},
      {"a closed window whose probes are answered every interval",
       [](int t) { return look{(t % kAskedFor) * 1000u, true}; }, -1},
      {"an idle host answering every keep-alive probe",
       [](int t) { return look{(t % 40) * 1000u, t % 40 >= 30}; }, -1},
      {"silent but not asked", [](int t) { return look{t * 1000u, false}; }, -1},
      // Probes of a long-closed window two minutes apart: the ask just sent is no silence,
      // its answer is on its way; unanswered it is silence once it has waited.
      {"a probe after two minutes, answered at once",
       [](int t) { return look{(t % 120) * 1000u, t % 120 == 119}; }, -1},
      {"a probe after two minutes, unanswered",
       [](int t) { return look{t * 1000u, t >= 119}; }, 119 + kAskedFor},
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

}  // namespace host_silence_test
