/*
 * Minimizes a cost over scales by a coarse logarithmic scan and a Fibonacci search around its
 * winner, and shows the progress in the logger's message. refine takes scan's result and needs
 * found to be true; both must get the same base, as the bracket is computed from the sample index.
 */
#include "core/stereo/ph_stereo_scale_search.h"

#include <cmath>

#include "numerics/num_search_1d.h"

namespace ph::stereo_search {

namespace {

// 33.3 / 0.03: the span of the scan.
constexpr double span = 1110.0;
constexpr double first = 0.03;

struct cost_ref {
  const std::function<double(double)>* f = nullptr;
  double operator()(double s) const { return (*f)(s); }
};

}  // namespace

double sample(double base, double i) { return first * base * std::pow(span, i / 31.0); }

scan_result scan(double base, bool both_signs, const std::function<double(double)>& cost,
                 const std::function<void(int, double, double)>& after_sample) {
  scan_result r;
  double best = INFINITY;
  for (int i = 0; i < samples; ++i) {
    const double s = sample(base, i);
    const double d = cost(s);
    // The comparison is strict and starts at infinity, so infinite and NaN costs are never taken.
    if (d < best) {
      best = d;
      r = {true, i, s};
    }
    if (both_signs) {
      const double dn = cost(-s);
      if (dn < best) {
        best = dn;
        r = {true, i, -s};
      }
    }
    after_sample(i, s, d);
  }
  return r;
}

void refine(double base, const scan_result& r, const std::function<double(double)>& cost,
            const std::function<void(int, double, double)>& after_step) {
  const double sign = r.scale < 0 ? -1.0 : 1.0;
  // At the ends of the scan the index runs one step outside: best 0 with base 1 gives a bracket
  // from about 0.024 to 0.038.
  double lo = sign * sample(base, r.best - 1), hi = sign * sample(base, r.best + 1);
  // A negative scale reverses the bounds.
  if (lo > hi) std::swap(lo, hi);
  num::fibonacci<double, cost_ref> search;
  search.init(cost_ref{&cost}, fibonacci_evaluations, lo, hi);
  while (search.iterieren()) {
    // The search keeps two points; this picks the cost of the one at search.x.
    const double f = search.x == search.x2 ? search.f2 : search.f1;
    after_step(search.k, search.x, f);
  }
}

message_parts::~message_parts() {
  for (const int id : ids_) logger_->delete_msg(id);
}

void message_parts::text(const std::string& t) { ids_.push_back(logger_->append_msg(t)); }
void message_parts::number(int v) { ids_.push_back(logger_->append_msg(v)); }
int message_parts::part(int type) {
  // Recorded in ids_ because the destructor deletes just those parts.
  ids_.push_back(logger_->new_msg(static_cast<msg_type_enum>(type)));
  return ids_.back();
}
int message_parts::progress() {
  const int id = part(1);
  set(id, 0);
  text("/");
  number(progress_total);
  text("]");
  return id;
}

void message_parts::set(int id, int v) { logger_->set_msg(id, v); }
void message_parts::set(int id, const std::string& t) { logger_->set_msg(id, t); }

}  // namespace ph::stereo_search
