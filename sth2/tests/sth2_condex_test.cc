/*
 * Checks that wait_zero() holds the owner back until four workers have counted down, and that
 * failing calls are reported on stderr with the exact text expected.
 */
#include "sth2/sth2_condex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include "sth2/sth2_report.h"

namespace sth2_condex_test {

TEST(Condex, WaitZeroReturnsAfterEveryCountDown) {
  sth::condex<true> c;
  c.set_count(4);
  std::atomic<int> done{0};
  std::vector<std::thread> workers;
  for (int i = 0; i < 4; ++i)
    workers.emplace_back([&] {
      // Incremented before count_down(), so once the counter reads 0 all four increments are
      // visible to the owner.
      ++done;
      c.count_down();
    });
  c.wait_zero();
  EXPECT_EQ(done.load(), 4);
  EXPECT_EQ(c.count(), 0);
  for (auto& t : workers) t.join();
}

TEST(Report, PrefixErrorTextAndLocation) {
  testing::internal::CaptureStderr();
  // Error 0 prints nothing, so the captured text begins with the EINVAL line.
  EXPECT_EQ(sth::report("sth::mutex::pthread_mutex_lock: ", 0), 0);
  EXPECT_EQ(sth::report("sth::mutex::pthread_mutex_lock: ", EINVAL), EINVAL);
  sth::report_at("sth::mutex::pthread_mutex_unlock: ", EPERM, "x.cc", 12);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            std::string("sth::mutex::pthread_mutex_lock: ") + std::strerror(EINVAL) + "\n" +
                "sth::mutex::pthread_mutex_unlock: " + std::strerror(EPERM) +
                ", file: x.cc, line: 12\n");
}

}  // namespace
