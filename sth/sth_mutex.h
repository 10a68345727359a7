// sth::mutex and sth::cond: a POSIX mutex and condition variable with default attributes.
// Failing calls print "sth::mutex::<call>: " or "sth::cond::<call>: " and the error text on
// the error stream; nothing throws and the caller goes on.
#ifndef MRV_STH_STH_MUTEX_H
#define MRV_STH_STH_MUTEX_H

#include <pthread.h>
#include <time.h>

namespace sth {

template <bool Threaded>
class mutex;

template <>
class mutex<true> {
 public:
  mutex();
  ~mutex();
  mutex(const mutex&) = delete;
  mutex& operator=(const mutex&) = delete;

  // Return the POSIX error number, 0 on success.
  int lock();
  int unlock();

  pthread_mutex_t* native() { return &mutex_; }

 private:
  pthread_mutex_t mutex_;
  pthread_mutexattr_t attr_;
};

template <bool Threaded, bool Shared>
class cond;

template <>
class cond<true, false> {
 public:
  cond();
  ~cond();
  cond(const cond&) = delete;
  cond& operator=(const cond&) = delete;

  // REQUIRES: m is locked by the caller.
  int wait(mutex<true>& m);
  // Waits at most until the absolute CLOCK_REALTIME deadline; ETIMEDOUT after it, which is
  // not reported as a failure.
  int wait(mutex<true>& m, const timespec& deadline);
  int signal();
  int broadcast();

 private:
  pthread_cond_t cond_;
  pthread_condattr_t attr_;
};

// Holds a mutex for the life of the object.
class scoped_lock {
 public:
  explicit scoped_lock(mutex<true>& m) : m_(m) { m_.lock(); }
  ~scoped_lock() { m_.unlock(); }
  scoped_lock(const scoped_lock&) = delete;
  scoped_lock& operator=(const scoped_lock&) = delete;

 private:
  mutex<true>& m_;
};

}  // namespace sth

#endif
