// Thread objects over POSIX threads. sth::thread_base runs its virtual exec in a joinable
// thread; sth::thread_bound calls a member function of an object with copies of bound
// arguments; sth_thread runs an owned task object. The owner keeps the object alive until joined.
#ifndef MRV_STH_STH_THREAD_H
#define MRV_STH_STH_THREAD_H

#include <pthread.h>

#include <tuple>
#include <utility>

namespace sth {

template <bool Threaded>
class thread_base;

template <>
class thread_base<true> {
 public:
  thread_base() = default;
  virtual ~thread_base() = default;
  thread_base(const thread_base&) = delete;
  thread_base& operator=(const thread_base&) = delete;

  // Starts a joinable thread running exec(); returns whether it was created.
  bool create();
  // Returns whether the join succeeded.
  bool join();

  // The thread entry: runs the virtual exec of the object passed as argument.
  static void* exec(void* self);

 protected:
  virtual void exec() = 0;

 private:
  pthread_t thread_{};
  pthread_attr_t attr_{};
};

template <typename T, typename F>
class thread_bound_function : public thread_base<true> {
 public:
  thread_bound_function(T* obj, F fn) : obj_(obj), fn_(fn) {}

 protected:
  T* obj_;
  F fn_;
};

// Calls (obj->*fn)(args...) in its own thread; the arguments are copied at construction.
template <typename T, typename... Args>
class thread_bound : public thread_bound_function<T, void (T::*)(Args...)> {
 public:
  thread_bound(T* obj, void (T::*fn)(Args...), Args... args)
      : thread_bound_function<T, void (T::*)(Args...)>(obj, fn), args_(std::move(args)...) {}

 protected:
  void exec() override { call(std::index_sequence_for<Args...>{}); }

 private:
  template <std::size_t... I>
  void call(std::index_sequence<I...>) {
    [[maybe_unused]] std::tuple<Args...> copy = args_;  // empty without arguments
    T* obj = this->obj_;
    void (T::*fn)(Args...) = this->fn_;
    (obj->*fn)(std::get<I>(copy)...);
  }

  std::tuple<Args...> args_;
};

}  // namespace sth

// The task of an sth_thread; run is called with a null argument.
class sth_task {
 public:
  virtual ~sth_task() = default;
  virtual void* run(void* arg) = 0;
};

class sth_thread {
 public:
  sth_thread();
  ~sth_thread();  // deletes the task, then destroys the attributes
  sth_thread(const sth_thread&) = delete;
  sth_thread& operator=(const sth_thread&) = delete;

  // Takes ownership of the task.
  void set_task(sth_task* task);
  // true: joinable thread, false: detached. Returns whether the thread was created.
  bool _create(bool joinable);
  bool join();

 private:
  static void* entry(void* self);
  sth_task* task_ = nullptr;
  pthread_t thread_{};
  pthread_attr_t attr_{};
};

#endif
