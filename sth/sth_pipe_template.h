// sth_pipe_index: spreads the items of a list over a given number of worker threads (one per
// processor when the count is 0 or less). Items are handed out one at a time in increasing
// order, each exactly once; each result lands in its own item. The pool mutex is held only to
// take an index or to record a failure, never during a call. No exception leaves a worker:
// every item runs, and wait() then rethrows the exception of the lowest failing item on the
// calling thread.
#ifndef MRV_STH_STH_PIPE_TEMPLATE_H
#define MRV_STH_STH_PIPE_TEMPLATE_H

#include <pthread.h>

#include <cstddef>
#include <exception>
#include <list>
#include <vector>

#include "sth/sth_mutex.h"
#include "sth2/sth2_condex.h"

class sth_pipe_base;

namespace kiv::memory_budget {
struct run_total;
}

// One worker of a pool. Copying makes a fresh entry; assignment is refused with a message.
class sth_thread_entry {
 public:
  sth_thread_entry();
  sth_thread_entry(const sth_thread_entry&);
  sth_thread_entry& operator=(const sth_thread_entry&);
  ~sth_thread_entry();

  sth_pipe_base* pool = nullptr;
  int number = 0;
  pthread_t thread{};
  pthread_attr_t attr{};
  bool created = false;
};

// The type-independent part of a pool: hand-out, workers and the running-worker count.
class sth_pipe_base {
 public:
  // `workers` threads per wait(); 0 or less: sth_num_processors().
  explicit sth_pipe_base(int workers = 0) : requested_(workers) {}
  virtual ~sth_pipe_base() = default;
  // Runs every item and returns when all results are computed (or no worker could start);
  // then rethrows the exception of the lowest item whose call threw, if any.
  void wait();
  // The number of threads the next wait() starts.
  int worker_count() const;

 protected:
  virtual std::size_t item_count() const = 0;
  virtual void call(int worker, std::size_t item) = 0;

 private:
  void launch();
  static void* run(void* entry);

  int requested_;
  sth::mutex<true> mutex_;
  std::list<sth_thread_entry> entries_;
  std::size_t next_ = 0;
  int workers_ = 0;
  std::size_t failed_item_ = 0;
  std::exception_ptr failure_;  // of item failed_item_, the lowest that threw
  kiv::memory_budget::run_total* run_ = nullptr;  // the job run of the thread in wait()
  sth::condex<true> running_;
};

// R (O::*fn)(int worker, A arg) is called once per item with the worker's number.
template <typename O, typename R, typename A>
class sth_pipe_index : public sth_pipe_base {
 public:
  struct userdata {
    R result{};
    A arg{};
  };
  using member_function = R (O::*)(int, A);

  sth_pipe_index(O* obj, member_function fn, int workers = 0)
      : sth_pipe_base(workers), obj_(obj), fn_(fn) {}

  std::vector<userdata>& items() { return items_; }
  const std::vector<userdata>& items() const { return items_; }

 protected:
  std::size_t item_count() const override { return items_.size(); }
  void call(int worker, std::size_t i) override {
    items_[i].result = (obj_->*fn_)(worker, items_[i].arg);
  }

 private:
  std::vector<userdata> items_;
  O* obj_;
  member_function fn_;
};

#endif
