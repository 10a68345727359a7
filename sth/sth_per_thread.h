// One instance of T per thread: sth_specific_factory hands out the calling thread's T (created
// by default construction on first use), sth_specific_copy<T> reads and sets a per-thread value.
// Every lookup runs under the factory's lock; a thread's instance is deleted when it ends.
#ifndef MRV_STH_STH_PER_THREAD_H
#define MRV_STH_STH_PER_THREAD_H

#include <pthread.h>

#include "sth/sth_mutex.h"

// Base of every per-thread value; destroy deletes it through the virtual destructor.
class sth_specific_base {
 public:
  virtual ~sth_specific_base() = default;
  static void destroy(void* value);
};

// The key and the lock shared by both factory forms.
class sth_specific_key {
 protected:
  sth_specific_key() = default;
  ~sth_specific_key();
  // REQUIRES: the lock is held. Creates the key on first use; returns the thread's value.
  sth_specific_base* current();
  void store(sth_specific_base* value);

  sth::mutex<true> lock_;

 private:
  pthread_key_t key_{};
  bool created_ = false;  // key values start at 0, so 0 cannot mean "not created"
};

template <typename T>
class sth_specific_factory : sth_specific_key {
 public:
  T& operator*() { return holder()->value; }
  T* operator->() { return &holder()->value; }

 private:
  struct holder_type : sth_specific_base {
    T value{};
  };
  holder_type* holder() {
    sth::scoped_lock l(lock_);
    auto* h = static_cast<holder_type*>(current());
    if (h == nullptr) {
      h = new holder_type;
      store(h);
    }
    return h;
  }
};

template <typename T>
class sth_specific_copy : sth_specific_key {
 public:
  T get() {
    sth::scoped_lock l(lock_);
    return slot()->value;
  }
  void set(const T& v) {
    sth::scoped_lock l(lock_);
    slot()->value = v;
  }

 private:
  struct holder_type : sth_specific_base {
    T value{};
  };
  holder_type* slot() {
    auto* h = static_cast<holder_type*>(current());
    if (h == nullptr) {
      h = new holder_type;
      store(h);
    }
    return h;
  }
};

#endif
