// The wall-clock time in seconds since the epoch, with microseconds, as the log, the uptime
// and the call throttle read it.
#ifndef MRV_UTIL_KIV_TIME_H
#define MRV_UTIL_KIV_TIME_H

#include <sys/time.h>

namespace kiv {

inline double now_seconds() {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1000000.0;
}

}  // namespace kiv

#endif
