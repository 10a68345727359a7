// ph::weighting: statistical static weights of one frame's rays against a point group. A
// ray's deviation e = w_dyn |r x (P - c)|^2 (|r x P|^2 for a point at infinity) is compared
// with the frame's mean deviation: the weight is 1 below twice the mean, exp(-(ratio - 2) / 2)
// up to four times the mean and 0 beyond (or for a ratio that is not a number). Rays of
// points of weight 0 get 0 and stay out of the mean; rays with a fixed static weight keep it.
// The constructor does the work; nothing is read from the object afterwards.
#ifndef MRV_CORE_ADJUST_PH_WEIGHTING_H
#define MRV_CORE_ADJUST_PH_WEIGHTING_H

#include <utility>
#include <vector>

#include "core/objects/ph_logstream.h"
#include "core/objects/ph_pgruppe.h"
#include "core/objects/ph_sbuendel.h"

namespace ph {

struct wght_s_entry {
  int i = 0;
  double dev = 0;
};

class weighting {
 public:
  // The frame that r names, written through its camera sequence (the track weight, then
  // calc_strahl). std::out_of_range for a bundle sequence or frame outside the sequence.
  weighting(const sb_ref& r, const ph_pgruppe& pg, const logstream& log);
  // A free-standing bundle, written through ph_sbuendel::w_stat_orig.
  weighting(ph_sbuendel& sb, const ph_pgruppe& pg, const logstream& log);

  // The weight of a ray of deviation e for the mean deviation m.
  static double weight_of(double e, double m);

 private:
  // Pass 1: entries and mean of the rays of sb against pg_.
  void deviations(const ph_sbuendel& sb);
  // Pass 2: the new weight of every common ray, by point index.
  std::vector<std::pair<int, double>> weights(const ph_sbuendel& sb) const;

  logstream log_;
  std::vector<wght_s_entry> entries_;
  const ph_pgruppe* pg_;
  double mean_ = 0;
};

}  // namespace ph

#endif
