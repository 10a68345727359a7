// ph::finetuning_sync: the finetuning pass over the block-Newton engine. One pass (`iter`)
// applies the engine's steps to every camera of every point group in a fixed order, each
// camera and group under its own guard, and then compares every group's deviation and the
// sum with the pass before (the no-progress counters). The owner builds it on the stack,
// registers groups and cameras, calls `done`, optionally `project` and the re-weighting, then
// `reset_statistics`, and calls `iter` while `num_no_progress` stays at most 4.
//
// Guards: ph::cancelled passes unchanged (a cancel ends the pass without its statistics); any other std::exception is swallowed, its step prefix and text written to
// the error stream only under DEBUG_OBJBASE_KIV. Every step that unlinks bundles links them
// again when an exception leaves it.
#ifndef MRV_CORE_SYNC_PH_FINETUNING_SYNC_H
#define MRV_CORE_SYNC_PH_FINETUNING_SYNC_H

#include <algorithm>
#include <cmath>
#include <iosfwd>

#include "core/sync/ph_object_base_sync.h"

namespace ph {

// The no-progress rule on the square-root scale of two deviations: true when `cur` is worse
// than `prev`, or improves on it by less than `threshold` relative to sqrt(prev). An
// improvement of exactly the threshold is progress; an unchanged deviation is not.
// REQUIRES: prev > 0.
bool is_no_progress(double prev, double cur, double threshold);

// One statistics step of a record with the fields num_no_progress, threshold, dev_orig,
// dev_cur, dev_prev and dev_change_pct (a point group's entry or the pass object): the new
// deviation d becomes current; unless the previous one is 0 the counter moves by the rule
// (never below 0) and the percentage follows.
template <class S>
void advance_statistics(S& s, double d) {
  s.dev_prev = s.dev_cur;
  s.dev_cur = d;
  if (s.dev_prev == 0) return;
  if (is_no_progress(s.dev_prev, s.dev_cur, s.threshold)) {
    ++s.num_no_progress;
  } else if (s.num_no_progress > 0) {
    --s.num_no_progress;
  }
  s.dev_change_pct =
      s.dev_orig != 0 ? (1 - std::sqrt(std::max(s.dev_cur, 0.0)) / std::sqrt(s.dev_orig)) * 100
                      : 0;
}

// Re-bases such a record on the deviation d: all three deviations d, percentage 0, counter 0.
template <class S>
void rebase_statistics(S& s, double d) {
  s.dev_orig = s.dev_cur = s.dev_prev = d;
  s.dev_change_pct =
      d != 0 ? (1 - std::sqrt(std::max(s.dev_cur, 0.0)) / std::sqrt(s.dev_orig)) * 100 : 0;
  s.num_no_progress = 0;
}

// Whether a zoom factor may be applied: strictly inside (0.1, 10), never NaN.
inline bool is_zoom_factor_accepted(double factor) { return factor > 0.1 && factor < 10; }

class finetuning_sync : public object_base_sync {
 public:
  // The engine's constructor; the counters start at 0 with the threshold 0.001.
  using object_base_sync::object_base_sync;

  // The engine's completion, then reset_statistics.
  void done() override;
  // Re-bases every group's statistics and the sum's on the current deviations; `active` and
  // the thresholds are kept (an inactive group stays inactive).
  void reset_statistics();
  // Pivot records of every camera, then, with a primary group, the mono cameras moved onto
  // their established rotation and position constraints.
  void project();
  // One pass; the argument has no influence (callers pass -1).
  void iter(int unused);
  // Every group's current deviation, ascending group id, each at width 16, no separator.
  std::ostream& print_devs(std::ostream& os);

  // ---- Position and rotation steps per camera kind ------------------------------------------
  // The camera's frames in the given group: rigid path (constant rotation, fixed position, in
  // the primary or a mocap group) or frame by frame.
  void iter_pos_rot_async_mono(pg_pos pg, const mono_entry& e);
  // The pair's frames in the given group; every sub-step failure of a frame is swallowed.
  void iter_pos_rot_async_stereo(pg_pos pg, const stereo_entry& e);
  // Their body over a rig.
  void iter_pos_rot_async(pg_pos pg, const rig& r);
  // The camera's frames in the current group, carried into every group through the links.
  void iter_pos_rot_sync_mono(const mono_entry& e);
  void iter_pos_rot_sync_stereo(const stereo_entry& e);
  // Their body over a rig.
  void iter_pos_rot_sync(const rig& r);
  // All synchronised cameras of each frame as one rigid body in the given group: one common
  // translation, one common rotation about the frame's hsync pivot.
  void iter_pos_rot_sync(pg_pos pg);

  // ---- Zoom and stereo relation -------------------------------------------------------------
  // Per frame the zoom (and, without position constraint, the distance from the pivot):
  // a zoom fit for a fixed position, a zoom step for locked channels, a joint scale-and-zoom
  // step otherwise. Factors apply only strictly inside (0.1, 10).
  void iter_zoom_mono(const mono_entry& e);
  // The same for a pair under its zoom policy (0 nothing, 1 common zoom, 2 separate zooms).
  void iter_zoom_stereo(const stereo_entry& e);
  // Their body over a rig.
  void iter_zoom(const rig& r);
  // Per frame the secondary's rotation (by the pair's stereo rotation mode) and position
  // relative to the primary.
  void iter_srp_stereo(const stereo_entry& e);
  // Its body over the pair's rig. REQUIRES: r is a pair.
  void iter_srp(const rig& r);

  int num_no_progress = 0;
  double threshold = 0.001;
  double dev_orig = 0;
  double dev_cur = 0;
  double dev_prev = 0;
  double dev_change_pct = 0;

 private:
  // The statistics step after a pass: groups, sum, inactivation, logger.
  void update_statistics();
  // Translates the pair once in every group that holds a reference of l, by ds times its
  // stereo pivot's offset from the frame's pivot p (current group) carried into that group.
  void move_pair_by_scale(const rig& r, const sb_refs& l, int frame, const vec3& p, double ds);
  // The pair's two zooms at the frame from the primary's and the secondary's references lp
  // and ls, each by its own step (a joint step with the distance from the pivot p unless the
  // channels are locked). REQUIRES: r is a pair.
  void zoom_separately(const rig& r, int frame, const vec3& p, const sb_refs& lp,
                       const sb_refs& ls);
  // The debug report of one stereo pair's ray consistency.
  void report_stereo_consistency(const stereo_entry& e, const char* name);
};

}  // namespace ph

#endif
