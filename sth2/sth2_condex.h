// sth::condex: a condition with a counter. Workers count down, the owner waits until the
// counter is 0. Holds its own POSIX mutex and condition variable.
#ifndef MRV_STH2_STH2_CONDEX_H
#define MRV_STH2_STH2_CONDEX_H

#include <pthread.h>

namespace sth {

template <bool Threaded>
class condex;

template <>
class condex<true> {
 public:
  condex();
  ~condex();
  condex(const condex&) = delete;
  condex& operator=(const condex&) = delete;

  // Under the mutex: counter = n, then signal.
  void set_count(int n);
  // Under the mutex: counter - 1, then signal.
  void count_down();
  // Under the mutex: waits while the counter is not 0.
  void wait_zero();
  int count();

 private:
  void lock();
  void unlock(int line);

  pthread_cond_t cond_;
  pthread_condattr_t cond_attr_;
  pthread_mutex_t mutex_;
  pthread_mutexattr_t mutex_attr_;
  int counter_ = 0;
};

}  // namespace sth

#endif
