// Weights that fade a track in and out: ph::blend_edges over the tracked runs of a timeline,
// and the edge ramp ph::edge_blending near the border of the image.
#ifndef MRV_CORE_LOADER_BLENDING_H
#define MRV_CORE_LOADER_BLENDING_H

#include <map>
#include <vector>

#include "util/kiv_set_interval.h"

namespace ph {

// Per key, its active frames as maximal half-open runs and one weight per frame.
struct timeline_blending {
  explicit timeline_blending(int n_frames = 0) : n_frames(n_frames) {}
  std::map<int, kiv::set_interval<int>> intervals;
  std::map<int, std::vector<double>> weights;
  int n_frames = 0;
};

// Writes the weights of key k over its runs and the frame before each: a cubic fade of n
// frames at both ends of a run, none at an end of the frame range. A weight list shorter than
// the frame count is grown with zeros first, so nothing is written outside it.
void blend_edges(timeline_blending& t, int k, int n);

class edge_blending {
 public:
  using ramp_type = double (*)(double);
  explicit edge_blending(ramp_type ramp = &kubisch) : ramp_(ramp) {}

  // t^2 (3 - 2t).
  static double kubisch(double t) { return t * t * (3.0 - 2.0 * t); }
  // 0 outside (lo, hi), 1 at least w inside both ends, the ramp of the distance / w between.
  double polynomial(double v, double lo, double hi, double w) const;
  // The weight of image position (x, y) (both -1 .. 1) for band widths bx, by (2 = the
  // image): the straight ramps along the borders, quarter circles about the inner corner of
  // two bands in a corner.
  double weight(double x, double y, double bx, double by) const;

 private:
  ramp_type ramp_;
};

}  // namespace ph

#endif
