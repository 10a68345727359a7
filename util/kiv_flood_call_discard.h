// kiv::flood_call_discard: a throttle for progress notifications. Only the first call of every
// cycle of `period` calls looks at the clock, and the listener hears of it only when more than
// the minimum interval has passed since the previous notification.
#ifndef MRV_UTIL_KIV_FLOOD_CALL_DISCARD_H
#define MRV_UTIL_KIV_FLOOD_CALL_DISCARD_H

namespace kiv {

class flood_call_listener {
 public:
  virtual ~flood_call_listener() = default;
  // elapsed: seconds since the previous notification; now: seconds since the epoch.
  virtual void notify(double elapsed, double now) = 0;
};

class flood_call_discard {
 public:
  flood_call_discard(int period, double min_interval, flood_call_listener* listener = nullptr)
      : period_(period), min_interval_(min_interval), listener_(listener) {}

  // Counts one call; returns the count after the increment, 1 to period.
  int call();

  double last_notification() const { return last_; }

 private:
  int counter_ = 0;
  int period_;
  double min_interval_;
  double last_ = 0.0;
  flood_call_listener* listener_;
};

}  // namespace kiv

#endif
