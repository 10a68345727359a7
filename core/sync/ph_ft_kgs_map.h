// ph::ft_kgs_map: the relaxation store of one point group during one insertion run. Per
// camera sequence (keyed by its running id) it keeps the frames registered so far in their
// registration order, each frame's remaining relaxation passes and the set of frames still
// relaxing. Registering a frame sets its pivot; a relaxation pass gives every active frame one
// Newton step in position and one in rotation against the group. One calculation thread uses
// a map; nothing is locked.
//
// Invariant: a frame in `active` has a record in `sbs`; outside reset_relax its relax is
// positive. Every step unlinks the bundle it moves and links it again on every way out.
#ifndef MRV_CORE_SYNC_PH_FT_KGS_MAP_H
#define MRV_CORE_SYNC_PH_FT_KGS_MAP_H

#include <iosfwd>
#include <map>
#include <vector>

#include "core/constraints/ph_constraint_info.h"
#include "core/objects/ph_kgsequenz.h"
#include "core/objects/ph_logger.h"
#include "core/objects/ph_logstream.h"
#include "core/objects/ph_pgruppe.h"
#include "core/pginfo/ph_pginfo.h"
#include "util/kiv_map_vector.h"
#include "util/kiv_set_interval.h"

namespace ph {

// One registered frame: its reference and the relaxation passes it has left.
struct ft_sb_entry {
  sb_ref ref{nullptr, -1, -1};
  int relax = 0;
};

// The record of one camera sequence.
struct ft_kgs_entry {
  ph_kgsequenz* kgs = nullptr;
  int i_pg = -1;
  kiv::map_vector<int, int> order;        // registration position -> frame index
  kiv::map_vector<int, ft_sb_entry> sbs;  // frame index -> record
  const constraint_info* ci = nullptr;    // owned by the context
  kiv::set_interval<int> active;          // frames with relaxation passes left

  // Sets the sequence, bundle sequence and constraints, and empties the four containers.
  void reset(ph_kgsequenz* k, int i, const constraint_info* c);
};

// Links a frame again when an exception leaves the scope in which it was unlinked; the normal
// way out links it itself (with its reports) and dismisses the guard.
class link_restore {
 public:
  link_restore(pginfo& pgi, const sb_ref& ref) : pgi_(pgi), ref_(ref) {}
  ~link_restore() {
    if (armed_) pgi_.add(ref_);
  }
  link_restore(const link_restore&) = delete;
  link_restore& operator=(const link_restore&) = delete;
  void dismiss() { armed_ = false; }

 private:
  pginfo& pgi_;
  sb_ref ref_;
  bool armed_ = true;
};

class ft_kgs_map {
 public:
  ft_kgs_map(int i_pg, ph_pgruppe& pg, pginfo& pgi, bool is_camera_pg, logger_base& logger,
             const logstream& log);
  ~ft_kgs_map();
  ft_kgs_map(const ft_kgs_map&) = delete;
  ft_kgs_map& operator=(const ft_kgs_map&) = delete;

  // Registers the frame at the end of its sequence's order with relax 0 (not active) and sets
  // its pivot: the centre of the finite points it sees, else of the whole group, else the
  // camera position. A frame registered again is reported (kiv::report) and re-entered.
  void insert_sb(const sb_ref& ref);
  // One relaxation pass over the active frames of every entry; errors of a step leave it with
  // the stepped bundle linked again.
  void iter();
  // A full pass: newton_all, the group reported, then the deviation statistics and the
  // no-progress counter (unchanged when the previous deviation is 0).
  void iter_all();
  // Newton steps for every registered frame, cameras by running id and frames ascending; in
  // the camera point group inside each camera's constraints, followed by the camera's shared
  // path steps. ph::cancelled before an entry once the cancel flag is set; umath::divnull for
  // a singular Hessian. The stepped bundle is linked again when an error leaves.
  void newton_all();
  // Links a frame stepped while unlinked again (dismissing its guard), reports it and updates
  // the points it sees.
  void relink_stepped(const sb_ref& ref, link_restore& guard);
  // Statistics from dev(), then reset_relax().
  void init();
  // relax 0 for every active frame (reported); `active` stays.
  void reset_relax();
  // The deviation sum of all registered frames against the group.
  double dev() const;
  // The table "finetuning": id_kgs, sb, relax per registered frame in registration order.
  std::ostream& out_tab(std::ostream& os) const;

  // The entry of a sequence's running id, or null.
  ft_kgs_entry* find(int id_kgs);
  const ft_kgs_entry* find(int id_kgs) const;

  logger_base& logger;
  logstream log;
  int num_no_progress = 0;
  double threshold = 0.001;
  double dev_orig = 0;
  double dev_cur = 0;
  double dev_prev = 0;
  double dev_change_pct = 0;
  int i_pg;
  ph_pgruppe& pg;
  pginfo& pgi;
  bool is_camera_pg;
  std::map<int, ft_kgs_entry> entries;
};

// The cameras of one secondary-sequence derivation: stereo pairs and single cameras, each with
// the index of its bundle sequence, all measured against one point group.
struct secondary_kgs_record {
  struct pair_entry {
    const ph_kgsequenz* first = nullptr;
    const ph_kgsequenz* second = nullptr;
    int i_pg = 0;
  };
  struct single_entry {
    const ph_kgsequenz* kgs = nullptr;
    int i_pg = 0;
  };
  std::vector<pair_entry> pairs;
  std::vector<single_entry> singles;
  const ph_pgruppe* pg = nullptr;
};

// The deviation of every listed bundle sequence against the record's group, pairs first, in
// list order; 0 for empty lists. std::out_of_range for an i_pg outside a camera's sequences.
double kgs_dev_sum(const secondary_kgs_record& r);

}  // namespace ph

#endif
