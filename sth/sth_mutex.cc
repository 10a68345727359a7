/*
 * Forwards each operation to the matching pthread call and passes its result through report(),
 * whose return value the locking, waiting and signalling methods hand back. Constructors and
 * destructors return nothing, so a failed set-up shows only in the report.
 */
#include "sth/sth_mutex.h"

#include <cerrno>

#include "sth2/sth2_report.h"

namespace sth {

mutex<true>::mutex() {
  report("sth::mutex::pthread_mutexattr_init: ", pthread_mutexattr_init(&attr_));
  report("sth::mutex::pthread_mutex_init: ", pthread_mutex_init(&mutex_, &attr_));
}

mutex<true>::~mutex() {
  report("sth::mutex::pthread_mutex_destroy: ", pthread_mutex_destroy(&mutex_));
  report("sth::mutex::pthread_mutexattr_destroy: ", pthread_mutexattr_destroy(&attr_));
}

int mutex<true>::lock() {
  return report("sth::mutex::pthread_mutex_lock: ", pthread_mutex_lock(&mutex_));
}

int mutex<true>::unlock() {
  return report("sth::mutex::pthread_mutex_unlock: ", pthread_mutex_unlock(&mutex_));
}

cond<true, false>::cond() {
  report("sth::cond::pthread_condattr_init: ", pthread_condattr_init(&attr_));
  report("sth::cond::pthread_cond_init: ", pthread_cond_init(&cond_, &attr_));
}

cond<true, false>::~cond() {
  report("sth::cond::pthread_cond_destroy: ", pthread_cond_destroy(&cond_));
  report("sth::cond::pthread_condattr_destroy: ", pthread_condattr_destroy(&attr_));
}

// m is released while the thread sleeps and held again on return. Wake-ups can be spurious, so the
// caller must retest its condition in a loop.
int cond<true, false>::wait(mutex<true>& m) {
  return report("sth::cond::pthread_cond_wait: ", pthread_cond_wait(&cond_, m.native()));
}

// Because the deadline is absolute, a caller that wakes early can wait again with the same value
// without lengthening the total wait.
int cond<true, false>::wait(mutex<true>& m, const timespec& deadline) {
  const int err = pthread_cond_timedwait(&cond_, m.native(), &deadline);
  return err == ETIMEDOUT ? err : report("sth::cond::pthread_cond_timedwait: ", err);
}

int cond<true, false>::signal() {
  return report("sth::cond::pthread_cond_signal: ", pthread_cond_signal(&cond_));
}

int cond<true, false>::broadcast() {
  return report("sth::cond::pthread_cond_broadcast: ", pthread_cond_broadcast(&cond_));
}

}  // namespace sth
