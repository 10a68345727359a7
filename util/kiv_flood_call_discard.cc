/*
 * Counts calls in cycles and times notifications; last_ starts at 0, so the first call measures
 * from the epoch.
 */
#include "util/kiv_flood_call_discard.h"

#include "util/kiv_time.h"

namespace kiv {

int flood_call_discard::call() {
  if (counter_ == 0) {
    const double now = now_seconds();
    const double elapsed = now - last_;
    if (elapsed > min_interval_) {
      if (listener_ != nullptr) listener_->notify(elapsed, now);
      last_ = now;
    }
  }
  // With period 3 the results run 1, 2, 3, 1.
  const int result = ++counter_;
  if (counter_ >= period_) counter_ = 0;
  return result;
}

}  // namespace kiv
