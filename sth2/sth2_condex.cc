/*
 * Pairs one mutex with one condition variable around a counter. set_count() and count_down()
 * change it under the lock and signal, and wait_zero() sleeps until it reads 0. The count has to
 * be set before workers count down, since set_count() overwrites earlier decrements.
 */
#include "sth2/sth2_condex.h"

#include "sth2/sth2_report.h"

namespace sth {

condex<true>::condex() {
  report("sth::cond::pthread_condattr_init: ", pthread_condattr_init(&cond_attr_));
  report("sth::cond::pthread_cond_init: ", pthread_cond_init(&cond_, &cond_attr_));
  report("sth::mutex::pthread_mutexattr_init: ", pthread_mutexattr_init(&mutex_attr_));
  report("sth::mutex::pthread_mutex_init: ", pthread_mutex_init(&mutex_, &mutex_attr_));
}

condex<true>::~condex() {
  report("sth::cond::pthread_cond_destroy: ", pthread_cond_destroy(&cond_));
  report("sth::cond::pthread_condattr_destroy: ", pthread_condattr_destroy(&cond_attr_));
  report("sth::mutex::pthread_mutex_destroy: ", pthread_mutex_destroy(&mutex_));
  report("sth::mutex::pthread_mutexattr_destroy: ", pthread_mutexattr_destroy(&mutex_attr_));
}

void condex<true>::lock() {
  report("sth::mutex::pthread_mutex_lock: ", pthread_mutex_lock(&mutex_));
}

void condex<true>::unlock(int line) {
  // The line passed in tells which caller's unlock failed.
  report_at("sth::mutex::pthread_mutex_unlock: ", pthread_mutex_unlock(&mutex_), __FILE__, line);
}

void condex<true>::set_count(int n) {
  lock();
  counter_ = n;
  report("sth::cond::pthread_cond_signal: ", pthread_cond_signal(&cond_));
  unlock(__LINE__);
}

void condex<true>::count_down() {
  lock();
  --counter_;
  report("sth::cond::pthread_cond_signal: ", pthread_cond_signal(&cond_));
  unlock(__LINE__);
}

void condex<true>::wait_zero() {
  lock();
  // Each decrement signals, so a wake-up may find 3 of 4 left, and a wait can also end spuriously;
  // hence the loop. The mutex is released during the wait, which lets count_down() in.
  while (counter_ != 0)
    report("sth::cond::pthread_cond_wait: ", pthread_cond_wait(&cond_, &mutex_));
  unlock(__LINE__);
}

int condex<true>::count() {
  lock();
  const int n = counter_;
  unlock(__LINE__);
  return n;
}

}  // namespace sth
