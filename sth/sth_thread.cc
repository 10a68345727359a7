/*
 * Both thread classes hand their own address to a static entry function, which casts it back and
 * runs the virtual method of the object or of its task. The object must therefore outlive its
 * thread. thread_base sets up its attributes only around pthread_create, while sth_thread keeps
 * them from construction to destruction.
 */
#include "sth/sth_thread.h"

#include <cerrno>
#include <iostream>

#include "sth2/sth2_report.h"

namespace sth {

bool thread_base<true>::create() {
  report("sth::thread_base::pthread_attr_init: ", pthread_attr_init(&attr_));
  report("sth::thread_base::pthread_attr_setdetachstate: ",
         pthread_attr_setdetachstate(&attr_, PTHREAD_CREATE_JOINABLE));
  const int err = report("sth::thread_base::pthread_create: ",
                         pthread_create(&thread_, &attr_, &thread_base<true>::exec, this));
  report("sth::thread_base::pthread_attr_destroy: ", pthread_attr_destroy(&attr_));
  // Set last, so that the calls above cannot overwrite it.
  if (err != 0) errno = err;  // for the caller's own message
  return err == 0;
}

bool thread_base<true>::join() {
  return report("sth::thread_base::pthread_join: ", pthread_join(thread_, nullptr)) == 0;
}

void* thread_base<true>::exec(void* self) {
  static_cast<thread_base<true>*>(self)->exec();
  return nullptr;
}

}  // namespace sth

sth_thread::sth_thread() { pthread_attr_init(&attr_); }

sth_thread::~sth_thread() {
  delete task_;
  pthread_attr_destroy(&attr_);
}

void sth_thread::set_task(sth_task* task) {
  // The previous task is deleted at once, so no thread may still be running it.
  delete task_;
  task_ = task;
}

void* sth_thread::entry(void* self) {
  auto* t = static_cast<sth_thread*>(self);
  // Without a task the thread simply ends with a null result.
  return t->task_ != nullptr ? t->task_->run(nullptr) : nullptr;
}

bool sth_thread::_create(bool joinable) {
  pthread_attr_setdetachstate(&attr_, joinable ? PTHREAD_CREATE_JOINABLE : PTHREAD_CREATE_DETACHED);
  const int err = pthread_create(&thread_, &attr_, &sth_thread::entry, this);
  // Only this error prints a message; other failures show in the return value alone.
  if (err == EAGAIN)
    std::cout << "sth_thread::_create: Not enough resources for thread creation or limit exceeded!"
              << std::endl;
  return err == 0;
}

bool sth_thread::join() {
  // Succeeds at most once per created thread, since joining releases it.
  const int err = pthread_join(thread_, nullptr);
  switch (err) {
    case 0:
      return true;
    case ESRCH:
      std::cout << "sth_thread::join: Could not find vaild thread!" << std::endl;
      break;
    case EDEADLK:
      std::cout << "sth_thread::join: Thread wants to wait on itself!" << std::endl;
      break;
    case EINVAL:
      std::cout << "sth_thread::join: Thread is detached or other thread is waiting on him!"
                << std::endl;
      break;
    default:
      break;
  }
  return false;
}
