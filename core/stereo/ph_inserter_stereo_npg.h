// ph::inserter_stereo_npg: the frames of a stereo secondary in every point group at once. Each
// group k has its own scale of the stereo offset (`scales`, by point-group index); a frame's
// orientation is one rotation common to all groups, fitted against all of them, and its
// position in every group follows from the pair's geometry in the reference group i_fspg.
// opt_scale searches the scale of every scalable group against the fixed ones. Per-group data
// are indexed by point-group index, the keys of `pgs`; bundle sequence k belongs to group k.
#ifndef MRV_CORE_STEREO_PH_INSERTER_STEREO_NPG_H
#define MRV_CORE_STEREO_PH_INSERTER_STEREO_NPG_H

#include <map>
#include <vector>

#include "core/objects/ph_kgsequenz.h"
#include "core/objects/ph_logger.h"
#include "core/objects/ph_logstream.h"
#include "core/objects/ph_pgruppe.h"
#include "core/objects/ph_stereo_policies.h"

namespace ph {

class inserter_stereo_npg {
 public:
  // The cost of group i's Fibonacci search: dev(i, s).
  struct func {
    inserter_stereo_npg* ins = nullptr;
    int i = 0;
    double operator()(double s) const { return ins->dev(i, s); }
  };

  // Sizes scales (1), scalable (false) and active (true) to the secondary's bundle sequences.
  inserter_stereo_npg(logger_base* logger, const logstream& log, ph_kgsequenz* primary,
                      ph_kgsequenz* secondary, const std::map<int, ph_pgruppe*>& pgs,
                      int i_fspg);

  // The primary's zoom where defined (zoom policy not ignore); then in every active group k
  // the secondary frames of the primary's defined frames, at c + R scales[k] d with R.
  void place_secondary();
  // One pass over the frames: the common rotation (any failure keeps the orientation), the
  // zoom in the reference group (policy separate), the positions from the reference group.
  void refine_secondary();
  // The deviation of the active groups' secondary bundle sequences.
  double dev_sum();
  // scales[i] = s, placed, refined three times; dev_sum. Every exception passes.
  double dev(int i, double s);
  // The scan and Fibonacci search of every scalable group but the reference. A group whose
  // scan finds no finite cost keeps scale 1 (one log line); with every offset zero nothing is
  // searched (one log line).
  void opt_scale();

  logger_base* logger;
  logstream log;
  ph_kgsequenz* kgs_primary;
  ph_kgsequenz* kgs_secondary;
  std::map<int, ph_pgruppe*> pgs;
  int i_fspg;
  std::vector<double> scales;
  std::vector<bool> scalable;
  std::vector<bool> active;
  int rot_policy = srp_xyz;
  stereo_zoom_policy_enum zoom_policy = szp_common;
};

}  // namespace ph

#endif
