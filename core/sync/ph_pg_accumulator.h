// The point-group accumulator: many copies of one rigid point set, one per frame in its own
// coordinates (the entries), are moved onto one reference shape by weighted similarity fits
// over the points each shares with the reference; the reference is the weighted mean of the
// linked, aligned entries. An entry is linked (its points summed into `pw`, its residuals into
// the pooled sums) or not; only an unlinked entry is refitted, so neither the reference nor the
// pooled residual it is weighed against contains the entry itself. Positions are always the
// transformed positions of the points. Misuse (linking a linked entry, ...) writes one line on
// the standard error stream and changes nothing.
#ifndef MRV_CORE_SYNC_PH_PG_ACCUMULATOR_H
#define MRV_CORE_SYNC_PH_PG_ACCUMULATOR_H

#include <vector>

#include "core/objects/ph_pgruppe.h"
#include "util/kiv_map_vector.h"

namespace ph {

class pg_accumulator {
 public:
  // The sums of one point index over the linked entries.
  struct pos_weight_type {
    vec3 sum_p{};   // positions, unweighted
    vec3 sum_wp{};  // positions times their weights
    double sum_w = 0;
    int count = 0;
  };

  // One frame's copy of the point set; its transform accumulates every fit applied to it.
  struct pg_entry : ph_pgruppe {
    pg_entry(const ph_pgruppe& g, int f) : ph_pgruppe(g), frame(f) {}
    int frame;
    bool linked = false;
    double w = 1;     // set by adjust
    double dev = 0;   // sum over the common points of v |q - p|^2
    double wsum = 0;  // sum of the common points' weights v
  };

  // The reference becomes g; with fewer than three points it is emptied instead, with the
  // identity transform and key 0.
  void init(const ph_pgruppe& g);
  // Adds frame f with a copy of g: refused (false, nothing changed) when the reference holds
  // points and shares none with g. Otherwise the entry is fitted, linked and the reference
  // updated.
  bool insert(int f, const ph_pgruppe& g);
  // Link, unlink, refit and reweight entry j. std::out_of_range for an index outside entries.
  void add(int j);
  void sub(int j);
  void adjust(int j);
  // Reference point i becomes the weighted mean of pw's sums (weight 1), or with no weight
  // the unweighted mean (weight 0); fixed reference points stay.
  void update_reference();
  // Unlink, adjust, link j; then update the reference.
  void adjust_cycle(int j);
  // adjust_cycle of every entry in entry order.
  void adjust_all();

  // The weight of an entry whose residual is d times the pooled one: 1 below 3, falling as
  // 0.1^((d - 3) / 2) below 5, else (NaN included) 0.
  static double relative_weight(double d);

  kiv::map_vector<int, pos_weight_type> pw;
  std::vector<pg_entry> entries;
  ph_pgruppe reference;
  double sum_dev = 0;
  double sum_wsum = 0;
};

}  // namespace ph

#endif
