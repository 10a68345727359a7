#include "sth/sth_per_thread.h"

#include "sth2/sth2_report.h"

void sth_specific_base::destroy(void* value) { delete static_cast<sth_specific_base*>(value); }

sth_specific_key::~sth_specific_key() {
  if (!created_) return;
  // The main thread's value is not destroyed by the thread library at exit; free it here.
  delete static_cast<sth_specific_base*>(pthread_getspecific(key_));
  pthread_key_delete(key_);
}

sth_specific_base* sth_specific_key::current() {
  if (!created_) {
    const int err = sth::report("sth_specific_base::key_create::pthread_key_create ",
                                pthread_key_create(&key_, &sth_specific_base::destroy));
    created_ = err == 0;
    if (!created_) return nullptr;
  }
  return static_cast<sth_specific_base*>(pthread_getspecific(key_));
}

void sth_specific_key::store(sth_specific_base* value) {
  if (created_) pthread_setspecific(key_, value);
}
