// finetuning_fcp_stereo: the refinement passes of stereo rigs that stand on a fixed position
// (they pan and tilt about one point). One pass re-weights both frames of every frame pair,
// optionally re-estimates their zoom, turns the rig about its pivot by one Newton step (under
// the primary's rotation constraint when it has one established), adjusts the two eyes'
// relative pose by the rotation policy, and keeps the deviation record the driver stops by.
// Where the secondary sees none of the group's points, the pass moves the primary by its own
// rays and the secondary follows it, undefined and unlinked. Frames a pass unlinks are linked
// again on every way out of it.
#ifndef MRV_CORE_STEREO_PH_FINETUNING_FCP_STEREO_H
#define MRV_CORE_STEREO_PH_FINETUNING_FCP_STEREO_H

#include <vector>

#include "core/constraints/ph_constraint_info.h"
#include "core/objects/ph_kgsequenz.h"
#include "core/objects/ph_logger.h"
#include "core/objects/ph_logstream.h"
#include "core/objects/ph_pgruppe.h"
#include "core/objects/ph_stereo_policies.h"
#include "core/pginfo/ph_pginfo.h"

namespace ph {

// One stereo rig of the pass: both sequences, their bundle sequence, whether a zoom is solved,
// the secondary's policies and the primary's constraints.
struct stereo_pair_entry {
  ph_kgsequenz* kgs_primary = nullptr;
  ph_kgsequenz* kgs_secondary = nullptr;
  int i_pg = 0;
  bool zoom = false;
  int rot_policy = srp_y;
  int zoom_policy = szp_common;
  const constraint_info* ci = nullptr;
};

// The policies' names in the pass's report ("srp_none" ...; "unknown" outside the tables).
const char* stereo_rotation_policy_name(int p);
const char* stereo_zoom_policy_name(int p);

}  // namespace ph

class finetuning_fcp_stereo {
 public:
  // The deviations start at dev() of the pairs, the improvement at 0.
  finetuning_fcp_stereo(ph::logger_base& logger, const ph::logstream& log, int i_pg, ph_pgruppe& pg,
                        ph::pginfo& pgi, std::vector<ph::stereo_pair_entry> pairs);

  // One pass; nothing for an empty pair list. Failures of the zoom estimate, of a singular
  // Hessian and of the bundle operations leave it.
  void iter();
  // The deviation of both sequences of every pair against the group.
  double dev() const;

  ph::logger_base& logger;
  ph::logstream log;
  int num_no_progress = 0;
  double threshold = 0.001;
  double dev_orig = 0;
  double dev_cur = 0;
  double dev_prev = 0;
  double dev_change_pct = 0;
  std::vector<ph::stereo_pair_entry> pairs;
  int i_pg;
  ph_pgruppe& pg;
  ph::pginfo& pgi;

 private:
  // One frame of the pair; without `both` the secondary has no rays there and only follows.
  void iter_frame(const ph::stereo_pair_entry& e, int f, bool both);
};

#endif
