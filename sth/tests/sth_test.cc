#include <gtest/gtest.h>

#include <time.h>

#include <atomic>
#include <cerrno>
#include <latch>
#include <set>
#include <thread>
#include <vector>

#include "sth/sth_mutex.h"
#include "sth/sth_pipe_template.h"
#include "sth/sth_processors.h"
#include "sth/sth_per_thread.h"
#include "sth/sth_thread.h"

namespace {

// Counts how often each item is computed; the result is a function of the argument.
struct square_job {
  explicit square_job(std::size_t n) : calls(n) {}
  double run(int worker, double arg) {
    EXPECT_GE(worker, 0);
    EXPECT_LT(worker, sth_num_processors());
    ++calls[static_cast<std::size_t>(arg)];
    return arg * arg;
  }
  std::vector<std::atomic<int>> calls;
};

TEST(PipeIndex, EveryItemExactlyOnce) {
  const int n = sth_num_processors();
  for (int count : {0, n - 1, 10 * n}) {
    square_job job(static_cast<std::size_t>(count));
    sth_pipe_index<square_job, double, double> pool(&job, &square_job::run);
    for (int i = 0; i < count; ++i) pool.items().push_back({-1.0, static_cast<double>(i)});
    pool.wait();
    for (int i = 0; i < count; ++i) {
      EXPECT_EQ(job.calls[static_cast<std::size_t>(i)].load(), 1) << "item " << i;
      EXPECT_EQ(pool.items()[static_cast<std::size_t>(i)].result, double(i) * i);
    }
  }
}

TEST(ThreadEntry, AssignmentIsRefused) {
  sth_thread_entry a, b;
  b.number = 3;
  testing::internal::CaptureStderr();
  a = b;
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "sth_thread_entry::operator = : do not invoke (internal error).\n");
  EXPECT_EQ(a.number, 0);
}

TEST(Processors, CountIsPositiveAndStable) {
  int n = 0;
  EXPECT_EQ(sth_query_processors(n), 0);
  EXPECT_GE(n, 1);
  EXPECT_EQ(sth_num_processors(), sth_num_processors());
  EXPECT_GE(sth_num_processors(), 1);
}

struct tally {
  void add(unsigned n, std::string a, std::string b) {
    sth::scoped_lock l(m);
    total += n;
    text += a + b;
  }
  sth::mutex<true> m;
  unsigned total = 0;
  std::string text;
};

TEST(ThreadBound, CallsMemberWithBoundArguments) {
  tally t;
  std::vector<std::unique_ptr<sth::thread_bound<tally, unsigned, std::string, std::string>>> th;
  for (unsigned i = 1; i <= 3; ++i)
    th.push_back(std::make_unique<sth::thread_bound<tally, unsigned, std::string, std::string>>(
        &t, &tally::add, i, "x", "y"));
  for (auto& x : th) EXPECT_TRUE(x->create());
  for (auto& x : th) EXPECT_TRUE(x->join());
  EXPECT_EQ(t.total, 6u);
  EXPECT_EQ(t.text, "xyxyxy");
}

struct flag_task : sth_task {
  explicit flag_task(std::atomic<int>* hits) : hits(hits) {}
  void* run(void* arg) override {
    EXPECT_EQ(arg, nullptr);
    ++*hits;
    return nullptr;
  }
  std::atomic<int>* hits;
};

TEST(SthThread, RunsTaskAndJoins) {
  std::atomic<int> hits{0};
  sth_thread t;
  t.set_task(new flag_task(&hits));
  ASSERT_TRUE(t._create(true));
  EXPECT_TRUE(t.join());
  EXPECT_EQ(hits.load(), 1);
}

TEST(Specific, OneInstancePerThread) {
  static sth_specific_factory<std::set<int>> factory;
  std::atomic<std::set<int>*> seen[2] = {nullptr, nullptr};
  std::latch both(2);  // keep both threads (and their instances) alive until both looked
  std::thread a([&] { seen[0] = &*factory; factory->insert(1); both.arrive_and_wait(); });
  std::thread b([&] { seen[1] = factory.operator->(); factory->insert(2); both.arrive_and_wait(); });
  a.join();
  b.join();
  EXPECT_NE(seen[0].load(), seen[1].load());
  EXPECT_EQ(&*factory, &*factory);  // stable within a thread
  EXPECT_TRUE(factory->empty());    // this thread has its own, fresh instance
}

TEST(Specific, CopyStartsAtZeroPerThread) {
  static sth_specific_copy<int> counter;
  EXPECT_EQ(counter.get(), 0);
  counter.set(5);
  EXPECT_EQ(counter.get(), 5);
  int other = -1;
  std::thread t([&] { other = counter.get(); counter.set(9); });
  t.join();
  EXPECT_EQ(other, 0);
  EXPECT_EQ(counter.get(), 5);
}

}  // namespace

TEST(Cond, TimedWaitEndsAtItsDeadline) {
  sth::mutex<true> m;
  sth::cond<true, false> c;
  timespec past{};
  clock_gettime(CLOCK_REALTIME, &past);
  past.tv_sec -= 1;
  m.lock();
  EXPECT_EQ(c.wait(m, past), ETIMEDOUT);
  m.unlock();
}
