// ph::inserter_stereo: the frames of a stereo secondary camera in one point group, derived
// from its solved primary. A frame is placed at the primary's position plus the stereo offset
// in the primary's axes, with the primary's orientation, then refined against the group: its
// orientation under the rotation policy, its zoom under the zoom policy, its position where
// the offset puts it between both viewing axes. opt_interocular searches one factor of the
// offsets that fits the secondary best; it leaves the frames, the offsets and `scale` of its
// last evaluation. The caller owns the sequences, the group and the logger.
#ifndef MRV_CORE_STEREO_PH_INSERTER_STEREO_H
#define MRV_CORE_STEREO_PH_INSERTER_STEREO_H

#include <vector>

#include "core/objects/ph_kgsequenz.h"
#include "core/objects/ph_logger.h"
#include "core/objects/ph_logstream.h"
#include "core/objects/ph_pgruppe.h"
#include "core/objects/ph_stereo_policies.h"
#include "core/pginfo/ph_pginfo.h"

namespace ph {

class inserter_stereo {
 public:
  // The cost of the Fibonacci search: dev of a scale.
  struct func_ioc {
    inserter_stereo* ins = nullptr;
    double operator()(double s) const { return ins->dev(s); }
  };

  inserter_stereo(logger_base* logger, const logstream& log, ph_kgsequenz* primary,
                  ph_kgsequenz* secondary, int i_pg, const ph_pgruppe* pg, const pginfo& pgi,
                  int rot_policy, stereo_zoom_policy_enum zoom_policy);

  // Every secondary frame undefined, then each frame the primary defines placed from it.
  void place_secondary();
  // One pass over the defined secondary frames: rotation (a failed fit undefines the frame),
  // zoom, position (status CALCULATED; a failure only warns).
  void refine_secondary();
  // The offsets set to offset_base times s (mode 1), placed, refined three times; the
  // secondary's deviation, +infinity without a defined frame or on any failure but
  // ph::cancelled, which passes.
  double dev(double s);
  // The search over signed scales. Without a scale to find (every offset zero, or no sample
  // with a finite cost) it writes one log line, evaluates scale 1 and leaves scale_found false.
  void opt_interocular(int mode);

  logger_base* logger;
  logstream log;
  ph_kgsequenz* kgs_primary;
  ph_kgsequenz* kgs_secondary;
  int mode = 1;
  std::vector<vec3> offset_base;
  double scale = 1;
  int i_pg;
  const ph_pgruppe* pg;
  pginfo pgi;
  int rot_policy;
  stereo_zoom_policy_enum zoom_policy;
  bool scale_found = false;  // opt_interocular found a scale the caller may apply
};

// The stereo offset of a frame's camera geometry, and the setting of it.
vec3 stereo_offset_of(const ph_kgeometrie& g);
void set_stereo_offset(ph_kgeometrie& g, const vec3& s);
// Whether some frame of the sequence has an offset other than zero (NaN counts as one): with
// none, every scale of the offsets places a secondary alike.
bool any_stereo_offset(const ph_kgsequenz& k);

}  // namespace ph

#endif
