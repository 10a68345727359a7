#include "util/kiv_flood_call_discard.h"

#include <sys/time.h>

namespace kiv {

int flood_call_discard::call() {
  if (counter_ == 0) {
    timeval tv{};
    gettimeofday(&tv, nullptr);
    const double now = static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) * 1e-6;
    const double elapsed = now - last_;
    if (elapsed > min_interval_) {
      if (listener_ != nullptr) listener_->notify(elapsed, now);
      last_ = now;
    }
  }
  const int result = ++counter_;
  if (counter_ >= period_) counter_ = 0;
  return result;
}

}  // namespace kiv
