// ph::inserter_sync and the re-initialisation after an insertion pass. The owner registers the
// camera point group (primary) and the mocap groups, enters the synchronised cameras and pairs
// and calls `done`; reinit_after_insertion then gives every synchronised camera a pose in every
// registered group at each frame it lacks one in the primary group: a resection (with a zoom
// scan when the frame's zoom is unknown) against the primary group's points and every mocap
// group's slice of that frame, entered under one index space (the primary's own indices, then
// each mocap group's block after the ones before it). A pair's secondary is then put at its
// primary's pose plus the stereo offset and refined; finally every group's points are
// recomputed from the frames that are defined in it. Each frame's problem is a one-frame copy
// of the camera (T) and a point group (G) that live only for that frame. Poses change only
// while the bundles are unlinked.
#ifndef MRV_CORE_SYNC_PH_INSERTER_SYNC_H
#define MRV_CORE_SYNC_PH_INSERTER_SYNC_H

#include "core/objects/ph_logstream.h"
#include "core/sync/ph_object_base_sync.h"

namespace ph {

class inserter_sync : public object_base_sync {
 public:
  // The engine on the run's logger; `log` is a copy of the run's log stream.
  inserter_sync(logger_base& logger, const logstream& log);

  logstream log;
  bool debug_inserter;  // DEBUG_INSERTER_SYNC_KIV in the environment; no pass reads it
};

// The whole re-initialisation. REQUIRES: `done` was called.
void reinit_after_insertion(inserter_sync& ins);

// Frame by frame, every frame of k without a pose in the primary group is resected, with the
// zoom scan (global at frame 0 and after a frame of unknown zoom, else local around the last
// frame's zoom) when its zoom is unknown. A failed scan or fit leaves the frame undefined.
// std::out_of_range when the primary group is not a bundle sequence of k (also without one).
void reinit_camera_sync(inserter_sync& ins, ph_kgsequenz& k);
// The frame problem of k at frame f: t the one-frame copy with the rays to g's points.
void prepare_frame(inserter_sync& ins, const ph_kgsequenz& k, int f, ph_kgsequenz& t,
                   ph_pgruppe& g);

// The pair's secondary at every frame whose primary is defined in the primary group: placed in
// every group from the primary, then refined three times; frames whose primary is undefined
// there are left alone.
void reinit_stereo_secondary(inserter_sync& ins, const stereo_entry& s);
// The frame problem of both cameras of a pair; every index considered enters both copies.
void prepare_frame_stereo(inserter_sync& ins, const stereo_entry& s, int f, ph_kgsequenz& t1,
                          ph_kgsequenz& t2, ph_pgruppe& g);
// The secondary at frame f defined in every group at the primary's position plus the stereo
// offset in the primary's axes, with the primary's orientation (and zoom, unless the pair
// ignores the zoom).
void place_secondary_frame(inserter_sync& ins, const stereo_entry& s, int f);
// One refinement of the secondary's copy t2 against g: its turn by the pair's rotation
// policy, its own zoom by the zoom policy, its position from both copies' rays.
void refine_secondary_frame(inserter_sync& ins, const stereo_entry& s, ph_kgsequenz& t1,
                            ph_kgsequenz& t2, ph_pgruppe& g);

}  // namespace ph

#endif
