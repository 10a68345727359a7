// The scale search of the stereo inserters: 32 samples spaced evenly in logarithm from 0.03 to
// 33.3 times a base, the strictly best kept (the earlier sample wins a tie), then 16
// evaluations of a Fibonacci search between the best sample's two neighbours. Progress runs
// 0 ... 31 in the scan and 36 ... 49 in the search, against a total of 48. Log-stream lines end
// with a line break only while the stream is good.
#ifndef MRV_CORE_STEREO_PH_STEREO_SCALE_SEARCH_H
#define MRV_CORE_STEREO_PH_STEREO_SCALE_SEARCH_H

#include <functional>
#include <ostream>
#include <vector>

#include "core/objects/ph_logger.h"

namespace ph::stereo_search {

inline constexpr int samples = 32;
inline constexpr int fibonacci_evaluations = 16;
inline constexpr int progress_total = 48;
inline constexpr int fibonacci_progress_offset = 35;

// base * 1110^(i / 31): 0.03 to 33.3 times base over i = 0 ... 31.
double sample(double base, double i);

// One line of parts on an optional stream.
template <class... T>
void line(std::ostream* os, const T&... parts) {
  if (os == nullptr) return;
  (*os << ... << parts);
  if (*os) *os << '\n';
}

struct scan_result {
  bool found = false;  // some sample had a finite cost
  int best = 0;        // its index
  double scale = 0;    // its signed scale
};

// Evaluates cost(sample(base, i)) and, with both_signs, cost(-sample(base, i)) after it, for
// i = 0 ... 31; after_sample(i, s, cost of s) follows each i.
scan_result scan(double base, bool both_signs, const std::function<double(double)>& cost,
                 const std::function<void(int, double, double)>& after_sample);

// The Fibonacci search of 16 evaluations between the neighbours of the scan's best sample (the
// sign of its scale kept); after_step(k, abscissa, its cost) follows every step k = 1 ... 14.
void refine(double base, const scan_result& r, const std::function<double(double)>& cost,
            const std::function<void(int, double, double)>& after_step);

// The progress parts a search appends to the logger's message, deleted on every way out.
class message_parts {
 public:
  explicit message_parts(logger_base* logger) : logger_(logger) {}
  ~message_parts();
  message_parts(const message_parts&) = delete;
  message_parts& operator=(const message_parts&) = delete;

  void text(const std::string& t);
  void number(int v);
  // A new part of the given type (0 text, 1 integer); its id.
  int part(int type);
  // The progress counter: a new integer part set to 0, then "/", the total and "]"; its id.
  int progress();
  void set(int id, int v);
  void set(int id, const std::string& t);

 private:
  logger_base* logger_;
  std::vector<int> ids_;
};

}  // namespace ph::stereo_search

#endif
