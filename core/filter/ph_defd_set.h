// The defined stretches of a camera path: the frames with a known camera position
// (ph::pos_defd_set) or zoom (ph::zoom_defd_set) grouped into maximal runs of consecutive
// frames (intervals), each with a tangent (change per frame) at both ends and a code saying how
// it was found. Intervals of four or more frames are smoothed by the Gaussian path filter
// first. ph::interpolate_zoom fills every frame of a camera sequence without a defined zoom
// from the zoom intervals: Hermite segments on the log zoom across gaps, a constant log zoom
// before the first and after the last interval.
#ifndef MRV_CORE_FILTER_PH_DEFD_SET_H
#define MRV_CORE_FILTER_PH_DEFD_SET_H

#include <cstdint>
#include <ostream>
#include <vector>

#include "core/objects/ph_kgsequenz.h"
#include "util/kiv_map_vector.h"
#include "util/kiv_set_interval.h"

namespace ph {

enum tcm_enum : std::int32_t {
  tcm_none = 0,        // no tangent
  tcm_zero = 1,        // a zero tangent
  tcm_difference = 2,  // mean slope of a short interval
  tcm_filtered = 3,    // difference of the two end values of the smoothed interval
  tcm_neighbour1 = 4,  // slope towards the one neighbouring single-frame interval
  tcm_neighbour2 = 5,  // central slope between the two neighbouring intervals
};

// "tcm_none" ... "tcm_neighbour2".
const char* tcm_name(tcm_enum m);

// Frames l .. r - 1 with their values.
struct pos_interval {
  std::int32_t l = 0;
  std::int32_t r = 0;
  vec3 tl{};
  vec3 tr{};
  tcm_enum method_tl = tcm_none;
  tcm_enum method_tr = tcm_none;
  std::vector<vec3> pos;
};

struct zoom_interval {
  std::int32_t l = 0;
  std::int32_t r = 0;
  double tl = 0;
  double tr = 0;
  tcm_enum method_tl = tcm_none;
  tcm_enum method_tr = tcm_none;
  std::vector<double> log_zoom;
};

// Filled by its user (defd, pos, size_kg; undefd where the user needs it), then done().
class pos_defd_set {
 public:
  // Appends the intervals of defd with smoothed values and their tangents; once per filling.
  // A size_kg of 0 is reported on the standard error stream, the intervals are built anyway.
  void done();
  std::ostream& out_tab(std::ostream& os) const;

  kiv::set_interval<int> defd;
  kiv::set_interval<int> undefd;
  kiv::map_vector<int, vec3> pos;
  std::vector<pos_interval> intervals;
  std::int32_t size_kg = 0;
};

class zoom_defd_set {
 public:
  // As pos_defd_set::done, with the zoom's rules: a smoothing width of at least 10, zero outer
  // tangents at both ends of the path, neighbour slopes only on the facing sides.
  void done();
  std::ostream& out_tab(std::ostream& os) const;

  kiv::set_interval<int> defd;
  kiv::map_vector<int, double> log_zoom;
  std::vector<zoom_interval> intervals;
};

// The smoothing widths of an interval of n >= 4 frames.
double pos_filter_width(int n);
double zoom_filter_width(int n);

// Fills the zoom of every frame of k outside the zoom intervals (through set_zoom) and marks
// it defined; changes nothing when no frame has a defined zoom. A zoom of 0.001 or less counts
// as 0.001; a zoom that is not finite counts as undefined and is filled.
void interpolate_zoom(ph_kgsequenz& k);

}  // namespace ph

#endif
