// ph::postfilter_sync: the synchronous post filter on the block-Newton engine's state. Here are
// its interpolation steps, which give every undefined frame of the engine's cameras a pose
// after the filtering: positions along polynomial segments between the defined stretches,
// orientations as sign-aligned quaternion blends, frames that see enough points re-solved by
// the three-point resection or accepted by the rotation consistency check and then used as
// anchors for the next pass. The secondary camera of a stereo pair is derived from its
// primary: placed at the primary pose plus the frame's secondary offset, turned by a rotation
// fit that keeps the pair's stereo rotation mode, interpolated between its own frames where
// nothing else works, and carried into the other point groups with the pair's relative pose.
//
// Frame states: a frame is an anchor while its defined flag is set; the status says how its
// pose was obtained. The unsynchronised steps set statuses while they fill and define the
// filled frames only at the end (final marking: every status above UNDEFINED). A filled frame
// is reported to the logger once per pass. The steps throw what their callees throw
// (std::out_of_range for a group or frame outside a camera); what was written stays.
//
// The filtering steps run before the interpolation: positions are smoothed stretch by
// stretch, in a secondary group only along the line from the group's centre.
//
// Two passes move whole poses between point groups: propagate_l_sync_mono completes a
// secondary group's synchronised mono cameras where that group has no usable pose, carrying
// the relative pose between the secondary and the primary group (from frames where both are
// known) onto the camera's primary pose, held towards the ends of the shot and blended across
// interior gaps; extract_overall_movement takes a sampled (mocap) cloud's movement as a whole
// out of its slices and puts it into the cameras' bundles of that group (unsynchronised mono
// cameras excepted), frame by frame one rigid motion. A rigid transform (R, t) maps x to
// R x + t; a pose (R, c) carried by it becomes (R_T R, R_T c + t_T). Bundles move through
// their guarded operations, so they must be unlinked: a refused move ends the pass.
#ifndef MRV_CORE_FILTER_PH_POSTFILTER_SYNC_H
#define MRV_CORE_FILTER_PH_POSTFILTER_SYNC_H

#include <vector>

#include "core/filter/ph_defd_set.h"
#include "core/objects/ph_logstream.h"
#include "core/sync/ph_object_base_sync.h"

namespace ph {

// The secondary offset of a stereo frame: the secondary camera's position in the primary
// camera's coordinates (interocular, vertical and depth shift).
inline vec3 secondary_offset(const ph_kgeometrie& g) { return {g.iocular, g.vshift, g.dshift}; }

// The turn of a bundle about a fixed world axis that brings the ray of one common point onto
// the plane through the axis and the point: the first common index whose ray has a non-zero
// static weight (NaN counts). The bundle is not changed; `rot` is the new orientation.
// ph::expect_1_common without such a point; umath::divnull when the ray or the point direction
// is parallel to the axis. A ray whose projection points exactly away is turned by a half turn
// about the axis.
class anpassung_sb_pg_rot1d_1p {
 public:
  void opt();

  logstream log;
  ph_sbuendel* sb = nullptr;
  ph_pgruppe* pg = nullptr;
  vec3 axis{};
  int i_p = -1;
  mat3 rot = mat3::identity();
};

class postfilter_sync : public object_base_sync {
 public:
  postfilter_sync(logger_base& logger, const logstream& log);

  // ---- The pass: pivots, filtering, interpolation, then the secondary groups' completion ----
  // Every call of the first stages is guarded on its own: an error is reported on the standard
  // error stream and the pass goes on; ph::cancelled passes. Call once, after done().
  void apply();
  // Smooth the positions of one camera or pair over its defined stretches of three frames or
  // more, when the group's strength is above 1.0 and its mode filters. Unsynchronised: in
  // group pg, each frame's rotation refitted; synchronised: in the current group, every group
  // moved by the engine's frame step. A camera (a pair's primary) with a fixed position is
  // left alone (unsynchronised mono cameras only in the primary group). A filter error is
  // told to the logger and ends the call; std::out_of_range for a group outside a camera.
  // The bodies over a rig; the mono and stereo operations are their entry points.
  void apply_async(const rig& r, pg_pos pg);
  void apply_sync(const rig& r);
  void apply_async_mono(const mono_entry& e, pg_pos pg);
  void apply_async_stereo(const stereo_entry& e, pg_pos pg);
  void apply_sync_mono(const mono_entry& e);
  void apply_sync_stereo(const stereo_entry& e);
  // The points the rotation checks measure against: the group's, or one frame's slice
  // (std::out_of_range for a frame without a slice).
  void build_check_pg(ph_pgruppe& copy, pg_pos pg);
  void build_check_pg_slice(ph_pgruppe& copy, pg_pos pg, int frame);

  // ---- The steps: fill the undefined frames of one camera or pair --------------------------
  // In group pg (unsynchronised) or in the primary group and every sliced group (synchronised).
  void interpol_async_mono(const mono_entry& e, pg_pos pg);
  void interpol_sync_mono(const mono_entry& e);
  // The primary in the current group and every other group that is not sliced, the secondary
  // in the current group and carried from there.
  void interpol_async_stereo(const stereo_entry& e);
  void interpol_sync_stereo(const stereo_entry& e);

  // ---- Building blocks ---------------------------------------------------------------------
  // Rebuilds s from the defined flags of k in group pg and calls done().
  void collect_pos_defd(pos_defd_set& s, const ph_kgsequenz& k, pg_pos pg);
  void interpol_pos_async_mono(pos_defd_set& s, const mono_entry& e, pg_pos pg);
  void interpol_pos_async_stereo(pos_defd_set& s, const stereo_entry& e, pg_pos pg);
  void interpol_pos_sync_mono(pos_defd_set& s, const mono_entry& e);
  void interpol_pos_sync_stereo(pos_defd_set& s, const stereo_entry& e);
  void interpol_rot_async_mono(pos_defd_set& s, const mono_entry& e, pg_pos pg);
  void interpol_rot_async_stereo(pos_defd_set& s, const stereo_entry& e, pg_pos pg);
  void interpol_rot_sync_mono(pos_defd_set& s, const mono_entry& e);
  void interpol_rot_sync_stereo(pos_defd_set& s, const stereo_entry& e);
  // The three-point resection of every undefined frame that sees three weighted points; a
  // resected frame becomes an anchor.
  void resect_async_mono(pos_defd_set& s, const mono_entry& e, pg_pos pg);
  void resect_async_stereo(pos_defd_set& s, const stereo_entry& e, pg_pos pg);
  // The rotation and position checks of every filled frame; a frame the rotation check
  // accepts becomes an anchor, any other keeps its interpolated orientation.
  void check_interpolated_mono(pos_defd_set& s, const mono_entry& e, pg_pos pg);
  void check_interpolated_stereo(pos_defd_set& s, const stereo_entry& e, pg_pos pg);
  void check_interpolated_frame_mono(const mono_entry& e, pg_pos pg, int frame);
  void check_interpolated_frame_stereo(const stereo_entry& e, pg_pos pg, int frame);

  // ---- Stereo pairs ------------------------------------------------------------------------
  void interpol_primary_async_stereo(const stereo_entry& e, pg_pos pg);
  void interpol_secondary_async_stereo(const stereo_entry& e);
  void place_secondary_async(const stereo_entry& e);
  void fit_secondary_async(const stereo_entry& e);
  // s: the secondary camera's intervals in the current group.
  void interpol_rot_secondary_async(pos_defd_set& s, const stereo_entry& e);
  void transfer_secondary_async(const stereo_entry& e, pg_pos pg);
  void check_stereo_async(const stereo_entry& e, pg_pos pg);
  void place_secondary_sync(const stereo_entry& e);
  // s: the primary camera's intervals before its filling.
  void interpol_rot_secondary_sync(pos_defd_set& s, const stereo_entry& e);
  // One Newton step of the secondary's rotation about the primary's second axis (stereo
  // rotation modes 1 and 2 only).
  void newton_rot_secondary_axis(const stereo_entry& e, int frame);

  // ---- Poses between point groups ----------------------------------------------------------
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

  logstream log;

 private:
  struct fill_target;
  // f(group) with the primary group first (when there is one), then every other in id order.
  template <class F>
  void primary_first(F f);
  void fill_pos(pos_defd_set& s, const fill_target& t);
  void fill_rot(pos_defd_set& s, const fill_target& t);
  // The primary group and every sliced group, each once.
  std::vector<pg_pos> sync_groups();
  // Every frame of k whose status in group pg is above UNDEFINED becomes defined.
  void mark_by_status(ph_kgsequenz& k, pg_pos pg);
  void report(const ph_kgsequenz& k, pg_pos pg, int frame);
};

}  // namespace ph

#endif
