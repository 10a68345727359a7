// Ray-geometry services of stereo pairs that the finetuning pass calls but that are not built
// yet: both throw ph::not_available naming themselves. Only stereo pairs reach them.
#ifndef MRV_CORE_SYNC_PH_FINETUNING_SYNC_SEAMS_H
#define MRV_CORE_SYNC_PH_FINETUNING_SYNC_SEAMS_H

#include <string>

#include "core/objects/ph_kgsequenz.h"
#include "core/objects/ph_motion.h"
#include "core/objects/ph_sbuendel.h"

namespace ph {

// The ray consistency of a stereo pair's two sequences: compared ray pairs, the pairs whose
// discrepancy exceeds 5e-12 in x or y or 7e-12 in z, and the largest discrepancy per axis.
struct rays_closest_points_record {
  std::string name;
  int n_compared = 0;
  int n_failed = 0;
  double max_dx = 0;
  double max_dy = 0;
  double max_dz = 0;
};

rays_closest_points_record rays_closest_points(const ph_kgsequenz& prim,
                                               const ph_kgsequenz& sec, const char* name);

// The secondary camera's position in the frames' point group from the rays of both bundles
// and the secondary frame's interocular vector.
vec3 point_from_rays(const sb_ref& prim, const sb_ref& sec);

}  // namespace ph

#endif
