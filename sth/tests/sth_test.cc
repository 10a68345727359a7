/*
 * Exercises the thread wrappers with real threads and checks only outcomes that do not depend on
 * scheduling. The pool tests fill items(), call wait() and then read results and counters without
 * a lock, which works because the workers have been joined by then. Results start at values the
 * jobs cannot produce, so an item that was skipped shows up as a mismatch. Objects that threads
 * reach by pointer are declared before the pool or thread object that uses them, and so outlive
 * it.
 */
#include <gtest/gtest.h>

#include <time.h>

#include <atomic>
#include <cerrno>
#include <latch>
#include <mutex>
#include <stdexcept>
#include <string>
#include <set>
#include <thread>
#include <vector>

#include "sth/sth_mutex.h"
#include "sth/sth_pipe_template.h"
#include "sth/sth_processors.h"
#include "sth/sth_per_thread.h"
#include "sth/sth_thread.h"

namespace sth_test {

// Counts how often each item is computed; the result is a function of the argument.
struct square_job {
  explicit square_job(std::size_t n) : calls(n) {}
  double run(int worker, double arg) {
    EXPECT_GE(worker, 0);
    // The pool is built without a worker count, so it starts one worker per processor and numbers
    // them from 0.
    EXPECT_LT(worker, sth_num_processors());
    ++calls[static_cast<std::size_t>(arg)];
    return arg * arg;
  }
  std::vector<std::atomic<int>> calls;
};

TEST(PipeIndex, EveryItemExactlyOnce) {
  const int n = sth_num_processors();
  // Covers an empty list, fewer items than workers, and ten items per worker. On a single
  // processor n - 1 is 0 too, so the empty case runs twice.
  for (int count : {0, n - 1, 10 * n}) {
    square_job job(static_cast<std::size_t>(count));
    sth_pipe_index<square_job, double, double> pool(&job, &square_job::run);
    // A square is never -1, so a result that was not written fails the check below; item 3 must
    // end as 9.
    for (int i = 0; i < count; ++i) pool.items().push_back({-1.0, static_cast<double>(i)});
    pool.wait();
    for (int i = 0; i < count; ++i) {
      EXPECT_EQ(job.calls[static_cast<std::size_t>(i)].load(), 1) << "item " << i;
      EXPECT_EQ(pool.items()[static_cast<std::size_t>(i)].result, double(i) * i);
    }
  }
}

// Records the workers seen; items listed in `failing` throw their own index.
struct counted_job {
  explicit counted_job(std::size_t n, std::set<int> f) : calls(n), failing(std::move(f)) {}
  int run(int worker, int arg) {
    {
      // The set is shared by all workers and needs the lock; the counters below are atomic and do
      // not.
      std::lock_guard<std::mutex> l(m);
      workers.insert(worker);
    }
    ++calls[static_cast<std::size_t>(arg)];
    // Thrown after the count is raised, so failing items also have to show exactly one call.
    if (failing.count(arg) != 0) throw std::runtime_error(std::to_string(arg));
    return 2 * arg;
  }
  std::vector<std::atomic<int>> calls;
  std::set<int> failing;
  std::mutex m;
  std::set<int> workers;
};

TEST(PipeIndex, WorkerCountAndFailures) {
  struct Row {
    const char* name;
    int workers;  // requested; 0: one per processor
    std::set<int> failing;
    const char* thrown;  // "" when wait() returns
  };
  // The failing sets are chosen so that the lowest index is not the only one. With 30, 3 and 12
  // spread over four workers, the failures may be recorded in varying order, yet wait() must throw
  // "3".
  const Row rows[] = {
      {"one worker", 1, {}, ""},
      {"two workers", 2, {}, ""},
      {"four workers", 4, {}, ""},
      {"per processor", 0, {}, ""},
      {"lowest failure wins, one worker", 1, {7, 3}, "3"},
      {"lowest failure wins, four workers", 4, {30, 3, 12}, "3"},
  };
  for (const Row& r : rows) {
    // Must stay above 30, the highest failing index in the rows, or that item would never run.
    const int n = 40;
    counted_job job(n, r.failing);
    sth_pipe_index<counted_job, int, int> pool(&job, &counted_job::run, r.workers);
    const int expected_workers = r.workers > 0 ? r.workers : sth_num_processors();
    EXPECT_EQ(pool.worker_count(), expected_workers) << r.name;
    for (int i = 0; i < n; ++i) pool.items().push_back({-1, i});
    // Stays empty when wait() returns normally, which matches the "" of the rows without failures.
    std::string thrown;
    try {
      pool.wait();
    } catch (const std::runtime_error& e) {
      thrown = e.what();
    }
    EXPECT_EQ(thrown, r.thrown) << r.name;
    for (int i = 0; i < n; ++i) {
      // Checked for failing items too: an exception must not stop the rest of the list.
      EXPECT_EQ(job.calls[static_cast<std::size_t>(i)].load(), 1) << r.name << ", item " << i;
      // A call that throws assigns no result, so a failing item still holds its initial -1.
      if (r.failing.count(i) == 0) {
        EXPECT_EQ(pool.items()[static_cast<std::size_t>(i)].result, 2 * i) << r.name;
      }
    }
    ASSERT_FALSE(job.workers.empty()) << r.name;
    EXPECT_GE(*job.workers.begin(), 0) << r.name;
    // Only the range is checked, not that each worker appears, since a fast worker may take all
    // items before another gets one.
    EXPECT_LT(*job.workers.rbegin(), expected_workers) << r.name;
  }
}

TEST(ThreadEntry, AssignmentIsRefused) {
  sth_thread_entry a, b;
  // Differs from the default 0, so the last check can tell a refused assignment from one that
  // copied.
  b.number = 3;
  testing::internal::CaptureStderr();
  a = b;
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "sth_thread_entry::operator = : do not invoke (internal error).\n");
  EXPECT_EQ(a.number, 0);
}

TEST(Processors, CountIsPositiveAndStable) {
  // Starts at 0 so that the check for at least 1 proves the query wrote the count.
  int n = 0;
  EXPECT_EQ(sth_query_processors(n), 0);
  EXPECT_GE(n, 1);
  EXPECT_EQ(sth_num_processors(), sth_num_processors());
  EXPECT_GE(sth_num_processors(), 1);
}

struct tally {
  void add(unsigned n, std::string a, std::string b) {
    // Covers both updates, so each call adds its number and its "xy" as one step.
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
  // All three threads are started before the first join, so they can overlap and contend for the
  // lock.
  for (auto& x : th) EXPECT_TRUE(x->create());
  for (auto& x : th) EXPECT_TRUE(x->join());
  // 1 + 2 + 3 gives 6, and every call appends the same "xy", so neither result depends on the
  // order of the threads.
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
  // The thread object owns the task and deletes it in its destructor, so the test does not.
  t.set_task(new flag_task(&hits));
  ASSERT_TRUE(t._create(true));
  EXPECT_TRUE(t.join());
  EXPECT_EQ(hits.load(), 1);
}

TEST(Specific, OneInstancePerThread) {
  static sth_specific_factory<std::set<int>> factory;
  std::atomic<std::set<int>*> seen[2] = {nullptr, nullptr};
  std::latch both(2);  // keep both threads (and their instances) alive until both looked
  // If one thread ended early, its instance would be deleted and the other could be given the same
  // address, making the comparison below fail by chance.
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
  // Set to -1 so that reading 0 afterwards proves the thread fetched its own fresh value.
  int other = -1;
  std::thread t([&] { other = counter.get(); counter.set(9); });
  t.join();
  EXPECT_EQ(other, 0);
  // The thread's set(9) went to its own slot, so this thread still reads 5.
  EXPECT_EQ(counter.get(), 5);
}

TEST(Cond, TimedWaitEndsAtItsDeadline) {
  sth::mutex<true> m;
  sth::cond<true, false> c;
  timespec past{};
  clock_gettime(CLOCK_REALTIME, &past);
  // One second in the past, so the wait ends at once although nobody signals.
  past.tv_sec -= 1;
  m.lock();
  EXPECT_EQ(c.wait(m, past), ETIMEDOUT);
  m.unlock();
}

}  // namespace
