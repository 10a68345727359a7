/*
 * Both kinds of weight rise from 0 at an edge to 1 at a given distance inside it. blend_edges
 * works along frame runs and stores its result in the timeline. edge_blending returns the weight
 * of one position, computing corners itself and leaving straight borders to polynomial.
 */
#include "core/loader/blending.h"

#include <algorithm>
#include <cmath>

namespace ph {

void blend_edges(timeline_blending& t, int k, int n) {
  const int big_n = t.n_frames;
  const kiv::set_interval<int>& runs = t.intervals[k];
  std::vector<double>& w_list = t.weights[k];
  if (static_cast<int>(w_list.size()) < big_n) w_list.resize(static_cast<std::size_t>(big_n), 0.0);
  for (const auto& [lo, hi] : runs.intervals()) {
    const int a = lo - 1 < 0 ? -(n + 1) : lo - 1;
    const int b = hi < big_n ? hi : big_n + n;
    // Halving keeps the two fades of a short run apart: lo = 5, hi = 8, n = 4 give a = 4, b = 8, w
    // = 2, so frames 4 to 7 get 0, 0.5, 1, 0.5.
    const int w = std::min(n, (b - a) / 2);
    for (int f = std::max(a, 0); f < std::min(b, big_n); ++f) {
      double v;
      if (f <= a || f >= b)
        v = 0.0;
      else if (a + w <= f && f <= b - w)
        v = 1.0;
      else if (f < a + w)
        v = edge_blending::kubisch(static_cast<double>(f - a) / w);
      else
        v = edge_blending::kubisch(static_cast<double>(b - f) / w);
      w_list[static_cast<std::size_t>(f)] = v;
    }
  }
}

double edge_blending::polynomial(double v, double lo, double hi, double w) const {
  if (v <= lo || v >= hi) return 0.0;
  if (lo + w <= v && v <= hi - w) return 1.0;
  if (v < lo + w) return ramp_((v - lo) / w);
  return ramp_((hi - v) / w);
}

double edge_blending::weight(double x, double y, double bx, double by) const {
  if (by - 1 <= y && y <= 1 - by) return polynomial(x, -1, 1, bx);
  if (bx - 1 <= x && x <= 1 - bx) return polynomial(y, -1, 1, by);
  if (x <= -1 || x >= 1 || y <= -1 || y >= 1) return 0.0;
  const double dx = x < bx - 1 ? x + 1 : 1 - x;
  const double dy = y < by - 1 ? y + 1 : 1 - y;
  // At x = y = -0.9 with bx = by = 0.2, dx = dy = 0.1, ux = uy = 0.5 and r is about 0.29.
  const double ux = 1 - dx / bx, uy = 1 - dy / by;
  const double r = 1 - std::sqrt(ux * ux + uy * uy);
  return r > 0 ? ramp_(r) : 0.0;
}

}  // namespace ph
