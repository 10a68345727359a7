/*
 * Runs a batch by starting the workers, letting each take the next index under the mutex until
 * none is left, and joining them before wait() returns. Indexes are not assigned in advance, so
 * the other workers pick up the share of one that could not start. launch() resets the counter and
 * the failure record, so a pool can run again.
 */
#include <cstring>

#include "sth/sth_pipe_template.h"
#include "sth/sth_processors.h"
#include "sth2/sth2_report.h"
#include "util/kiv_report.h"
#include "util/memory_budget.h"

sth_thread_entry::sth_thread_entry() {
  sth::report("pthread_attr_init: ", pthread_attr_init(&attr));
  sth::report("pthread_attr_setdetachstate: ",
              pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_JOINABLE));
}

sth_thread_entry::sth_thread_entry(const sth_thread_entry&) : sth_thread_entry() {}

sth_thread_entry& sth_thread_entry::operator=(const sth_thread_entry&) {
  kiv::report_line(LOG_ERR) << "sth_thread_entry::operator = : do not invoke (internal error).";
  return *this;
}

sth_thread_entry::~sth_thread_entry() {
  sth::report("pthread_attr_destroy: ", pthread_attr_destroy(&attr));
}

int sth_pipe_base::worker_count() const {
  return requested_ > 0 ? requested_ : sth_num_processors();
}

void sth_pipe_base::wait() {
  launch();
  running_.wait_zero();
  if (failure_) {
    std::exception_ptr e = failure_;
    failure_ = nullptr;
    std::rethrow_exception(e);
  }
}

void sth_pipe_base::launch() {
  next_ = 0;
  failure_ = nullptr;
  run_ = kiv::memory_budget::current_run();  // the workers' blocks count for the caller's run
  workers_ = worker_count();
  // Set before the first thread starts, because a worker may count down before pthread_create
  // returns here.
  running_.set_count(workers_);
  entries_.clear();
  // All entries exist before any thread starts, and list nodes do not move, so each worker's
  // pointer stays valid.
  for (int i = 0; i < workers_; ++i) entries_.emplace_back();
  int i = 0;
  for (sth_thread_entry& e : entries_) {
    e.pool = this;
    e.number = i++;
    const int err = pthread_create(&e.thread, &e.attr, &sth_pipe_base::run, &e);
    if (err != 0) {
      kiv::report_line(LOG_ERR) << "sth_thread_entry::create: pthread_create failed: "
                                << std::strerror(err);
      // Counts down for the worker that never ran, or wait_zero() would not see zero.
      running_.count_down();
    } else {
      e.created = true;
    }
  }
  for (sth_thread_entry& e : entries_)
    if (e.created) sth::report("sth_thread_entry::pthread_join: ", pthread_join(e.thread, nullptr));
}

void* sth_pipe_base::run(void* arg) {
  auto* e = static_cast<sth_thread_entry*>(arg);
  sth_pipe_base* pool = e->pool;
  const kiv::memory_budget::run_member member(pool->run_);
  for (;;) {
    pool->mutex_.lock();
    // Leaves the loop with the mutex still locked; the unlock after the loop releases it.
    if (pool->next_ >= pool->item_count()) break;
    const std::size_t i = pool->next_++;
    pool->mutex_.unlock();
    try {
      pool->call(e->number, i);
    } catch (...) {
      sth::scoped_lock l(pool->mutex_);
      // If item 7 fails first and item 3 later, 3 replaces 7; a later failure of 12 is dropped.
      if (!pool->failure_ || i < pool->failed_item_) {
        pool->failure_ = std::current_exception();
        pool->failed_item_ = i;
      }
    }
  }
  pool->mutex_.unlock();
  pool->running_.count_down();
  return nullptr;
}
