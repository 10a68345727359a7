// ph::postfilter_sync: the synchronous post filter over the block-Newton engine's view of a
// run (its point groups and four camera lists). This unit holds the two passes that move whole
// poses between point groups:
//  - propagate_l_sync_mono completes a secondary point group's synchronised mono cameras at
//    the frames where that group has no usable pose, by carrying the relative pose between
//    the secondary and the primary group (from frames where both are known) onto the
//    camera's primary pose: held constant towards the ends of the shot, blended across
//    interior gaps;
//  - extract_overall_movement takes the movement of a sampled (mocap) point cloud as a whole
//    out of its slices and puts it into the cameras, frame by frame one rigid motion for the
//    slice and the cameras' bundles in that group (unsynchronised mono cameras excepted).
// A rigid transform (R, t) maps x to R x + t; a pose (R, c) carried by it becomes
// (R_T R, R_T c + t_T). Bundles are moved with their guarded operations, so they must be
// unlinked: a refused move ends the pass with its exception.
#ifndef MRV_CORE_FILTER_PH_POSTFILTER_SYNC_H
#define MRV_CORE_FILTER_PH_POSTFILTER_SYNC_H

#include "core/sync/ph_object_base_sync.h"

namespace ph {

class postfilter_sync : public object_base_sync {
 public:
  using object_base_sync::object_base_sync;

  // Completes the synchronised mono cameras of secondary group pg at the frames where some
  // covering camera has no status in the primary group or no bundle in pg. With newton, every
  // carried frame is refined by the engine's postfilter steps and kept only when they
  // succeed (else undefined again); without, every carried frame becomes EXTRAPOLATED.
  // Nothing happens without a primary group.
  void propagate_l_sync_mono(pg_pos pg, bool newton);

  // The pass over every sampled group without survey records; an exception of one group is
  // reported on the standard error stream and the pass goes on with the next group.
  void extract_overall_movement();
  // The pass for one group: false when no point has depth in every slice, else true (also
  // for mode 0, which changes nothing). Only the group's own slices below the engine's frame
  // count are read and moved.
  bool extract_overall_movement(pg_pos pg);
};

}  // namespace ph

#endif
