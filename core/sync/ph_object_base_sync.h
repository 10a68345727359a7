// ph::object_base_sync: the block-Newton engine's state. It holds every point group of a run
// with its point information and every camera, sorted into unsynchronised and synchronised,
// mono and stereo lists. A bundle's pose and weights change only while the bundle is unlinked
// from its group's ph::pginfo: steps unlink what they move, move it and link it again, and
// ph::relink_guard links again whatever was collected when an exception leaves a step.
// The steps are written once over a ph::rig (ph_rig.h), the one or two camera sequences they
// move; the mono and stereo operations are entry points that pass their entry as a rig.
//
// Link transforms: `l` of a group carries the current group's coordinates at one frame into
// the group's own (points by R x + t, directions by R alone), `l_inv` carries them back. Both
// are rebuilt per frame from the camera's own poses. A rigid transform (R, t) maps x to R x + t.
//
// Use: build it on the stack with the run's logger, `insert` every point group (is_primary for
// the camera point group), fill async_mono, async_stereo, sync_mono and sync_stereo, then call
// `done`. The current group is the primary one, else the one of the smallest id. Synchronised
// steps need the frame's link transforms first (build_l of a rig, or build_l_mono and
// build_l_stereo); the pivot records are built once per pass, in the order given below,
// before the rotation steps.
// A step's Newton system that is singular throws umath::divnull. DEBUG_OBJBASE_KIV in the
// environment enables the engine's diagnostic lines.
#ifndef MRV_CORE_SYNC_PH_OBJECT_BASE_SYNC_H
#define MRV_CORE_SYNC_PH_OBJECT_BASE_SYNC_H

#include <iosfwd>
#include <map>
#include <memory>
#include <vector>

#include "core/constraints/ph_constraint_info.h"
#include "core/objects/ph_kernels.h"
#include "core/objects/ph_kgsequenz.h"
#include "core/objects/ph_logger.h"
#include "core/objects/ph_pgruppe.h"
#include "core/pginfo/ph_pginfo.h"
#include "core/sync/ph_reweight.h"
#include "core/sync/ph_rig.h"
#include "util/kiv_set_interval.h"

namespace ph {

// One registered point group with its link state and finetuning counters.
struct pgroup_entry {
  pgroup_entry(ph_pgruppe& g, pginfo& i);
  ~pgroup_entry();
  pgroup_entry(const pgroup_entry&) = delete;
  pgroup_entry& operator=(const pgroup_entry&) = delete;

  // Writes the internal-error line when `l_defd` is false; nothing else.
  void check_l_defd() const;

  ph_pgruppe* pg;
  pginfo* pgi;
  pslices slices{0, 0};
  ps_callback_from_pg callbacks[3];  // insert, erase, clear; unregistered at first
  igl3 l_inv = igl3::identity();
  igl3 l = igl3::identity();
  bool l_defd = false;
  bool active = true;
  int num_no_progress = 0;
  double threshold = 0.001;
  double dev_orig;
  double dev_cur;
  double dev_prev;
  double dev_change_pct;
  double postfilter_strength = 1.0;
  int postfilter_mode = 0;
};

class object_base_sync {
 public:
  using pg_map = std::map<int, std::unique_ptr<pgroup_entry>>;
  using pg_pos = pg_map::iterator;
  using sb_refs = std::vector<sb_ref>;

  explicit object_base_sync(logger_base& log);
  ~object_base_sync();
  object_base_sync(const object_base_sync&) = delete;
  object_base_sync& operator=(const object_base_sync&) = delete;

  // ---- Registration and completion ---------------------------------------------------------
  // REQUIRES: id >= 0, registered once.
  pg_pos insert(int id, ph_pgruppe& pg, pginfo& pgi, bool is_primary);
  // Sets, current and primary group, slices, frame count and camera lists; call after every
  // group and camera was added.
  virtual void done();
  // The entry of a registered id, in constant time.
  pgroup_entry& entry(int id);
  // The primary group; std::out_of_range without one.
  pg_pos primary_or_throw();

  // ---- Links: relinks add only what was unlinked; out lists are appended to ----------------
  void relink(const sb_refs& refs);
  void relink_and_log(const sb_refs& refs);
  // The same for a list of one or more bundles per group (a rig's frame): each group's
  // bundles are all back in before the points of any of them are updated.
  void relink_by_group(const sb_refs& refs);
  void relink_one(const sb_ref& ref, pg_pos pg, bool was_linked);
  void unlink_pg(int id);
  void unlink_all();
  void unlink_camera(const mono_entry& e, sb_refs& out);
  void unlink_stereo(const stereo_entry& e, sb_refs& out);
  void unlink_stereo_pg(const stereo_entry& e, pg_pos pg, sb_refs& out);
  void unlink_ci_stereo_list(pg_pos pg, const std::vector<ci_sb_stereo_entry>& list,
                             sb_refs& out);
  void unlink_sync_frame(pg_pos pg, int frame, sb_refs& out);
  // The rig's defined linked bundles in every group (in one group); its sequences are
  // range-tested against a group before any of them is unlinked there.
  void unlink(const rig& r, sb_refs& out);
  void unlink_pg(const rig& r, pg_pos pg, sb_refs& out);

  // ---- References of one frame: the out lists are cleared first --------------------------
  void collect_stereo_frame(sb_refs& out, const stereo_entry& e, int frame);
  void collect_stereo_frame_both(sb_refs& out_prim, sb_refs& out_sec, const stereo_entry& e,
                                 int frame);
  void collect_sync_frame(sb_refs& out, int id, int frame);
  // The rig's defined bundles at the frame, group by group in rig order.
  void collect_frame(sb_refs& out, const rig& r, int frame);

  // ---- Queries -----------------------------------------------------------------------------
  double dev_pg(pg_pos pg);
  double dev_all();
  bool has_established_sync_constraint() const;
  void bbox_current(vec3& corner, vec3& extent);
  double mean_mocap_offset();
  std::ostream& out_tab_status(std::ostream& os) const;
  // Carries the mocap groups' bundles and points onto the primary group frame by frame; false
  // without a primary id or without synchronised cameras.
  bool transform_mocap_pgs();
  // "name: d (dev) " and a line end, only under both debug switches.
  std::ostream& print_status(std::ostream& os, const char* name);

  // ---- Link transforms and the appliers that carry one move into every group --------------
  // Over a rig: a group's link comes from the first sequence defined there and in the
  // current group; a move is formed once per group and applied to every sequence.
  void build_l(const rig& r, int frame);
  void translate(const rig& r, int frame, const vec3& t);
  void rotate(const rig& r, int frame, const vec3& c, const vec3& w);
  void rotate_matrix(const rig& r, int frame, const vec3& c, const mat3& m);
  // Moves by t keeping the target z in view, in every linked group: each bundle of a mono
  // camera about its own position, a pair as one body about its common pivot.
  void translate_ziel(const rig& r, int frame, const vec3& z, const vec3& t);
  void build_l_mono(const mono_entry& e, int frame);
  void build_l_stereo(const stereo_entry& e, int frame);
  void translate_mono(const mono_entry& e, int frame, const vec3& t);
  void translate_secondary(const stereo_entry& e, int frame, const vec3& t);
  void rotate_mono(const mono_entry& e, int frame, const vec3& c, const vec3& w);
  void rotate_mono_matrix(const mono_entry& e, int frame, const vec3& c, const mat3& m);
  void rotate_secondary_so3(const stereo_entry& e, int frame, const vec3& w);
  void translate_mono_ziel(const mono_entry& e, int frame, const vec3& z, const vec3& t);

  // ---- Position steps: one Newton step s = -H^-1 g per call; the caller unlinks the bundles
  // and, for the synchronised steps, builds the frame's links. umath::divnull for a singular H.
  // The bodies over a rig; the named operations below are their entry points.
  void newton_pos_async(const rig& r, pg_pos pg, int frame);
  void newton_pos_sync(const rig& r, int frame);
  // Onto the position constraint, then a free and a shear step on it, keeping the target p in
  // view. c: a pair's rotation centre, given and updated; a mono camera's is its own.
  void newton_pos_pcon_sync(const rig& r, int frame, vec3& c, const vec3& p);
  // The same in group pg alone (a pair takes it in the primary group). A mono camera takes
  // its target and centre from its own pivot record and pose; c and p are a pair's, as above.
  void newton_pos_pcon_async(const rig& r, pg_pos pg, int frame, vec3& c, const vec3& p);
  // Position derivatives summed over the linked groups in the current group's coordinates;
  // false when nothing was summed.
  bool dx_ddx_lnkd(const rig& r, int frame, vec3& g, mat3& h);
  // The same under the shear move that keeps the target p in view.
  bool dx_ddx_shr_lnkd(const rig& r, int frame, const vec3& p, vec3& g, mat3& h);
  void newton_pos_async_mono(const mono_entry& e, pg_pos pg, int frame);
  void newton_pos_async_stereo(const stereo_entry& e, pg_pos pg, int frame);
  void newton_pos_sync_stereo(const stereo_entry& e, int frame);
  void newton_pos_pcon_sync_mono(const mono_entry& e, int frame, const vec3& p);
  bool dx_ddx_mono_lnkd(const mono_entry& e, int frame, vec3& g, mat3& h);

  // ---- Rotation sums over the linked groups, about a pivot in the current group ------------
  bool dw_ddw_lnkd(const rig& r, int frame, const vec3& c, vec3& g, mat3& h);
  // The quaternion sums carry each group's terms by left multiplication with its turn R_T.
  bool dq_ddq_lnkd(const rig& r, int frame, const vec3& c, vec4& g, mat4& h);
  bool dw_ddw_mono_lnkd(const mono_entry& e, int frame, const vec3& c, vec3& g, mat3& h);
  bool dq_ddq_mono_lnkd(const mono_entry& e, int frame, const vec3& c, vec4& g, mat4& h);

  // ---- Rotation-path steps: every frame levelled to the path's mean orientation, then one
  // common Newton step about each frame's rotation centre. Unlinked bundles are relinked on
  // every exit.
  void newton_rot_path(const rig& r, reach how);
  void newton_rot_path_async_mono(const mono_entry& e);
  void newton_rot_path_async_stereo(const stereo_entry& e);
  void newton_rot_path_sync_mono(const mono_entry& e);
  void newton_rot_path_sync_stereo(const stereo_entry& e);

  // ---- Per-frame steps; the caller unlinks the frame and, for the synchronised steps, builds
  // its links (the composite steps build them themselves) ------------------------------------
  void iter_rot_sync(const rig& r, int frame, const vec3& c);
  void iter_rot_async(const rig& r, pg_pos pg, int frame, const vec3& c);
  void newton_rot_qcon_sync(const rig& r, int frame, const vec3& c);
  // In group pg on the primary's derivatives alone, every sequence turned alike.
  void newton_rot_qcon_async(const rig& r, pg_pos pg, int frame, const vec3& c);
  // iter_pos_sync_mono, iter_rot_sync_mono and aim_single_ray drop their errors, all but
  // ph::cancelled.
  void iter_pos_sync_mono(const mono_entry& e, int frame);
  void iter_rot_sync_mono(const mono_entry& e, int frame, const vec3& c);
  void iter_rot_async_mono(const mono_entry& e, pg_pos pg, int frame, const vec3& c);
  void newton_rot_qcon_sync_mono(const mono_entry& e, int frame, const vec3& c);
  void newton_rot_qcon_async_mono(const mono_entry& e, pg_pos pg, int frame, const vec3& c);
  // Turns the primary's bundle about its position so that its first weighted ray meets its
  // point.
  void aim_single_ray(const rig& r, pg_pos pg, int frame);
  // Moves the camera (the pair's centre) to t keeping the frame's pivot in view, then takes
  // five rotation steps.
  void step_frame(const rig& r, int frame, const vec3& t);
  // Whether the constrained quaternion step applies (primary group current, rotation
  // constraint established, its kind following a path).
  bool use_qcon(const constraint_info* ci) const;
  // References of the linked bundles at the frame; a linked undefined one is reported and kept.
  void get_pg_lnkd_sync(sb_refs& out, int id, int frame);
  void get_pg_lnkd_sync(sb_refs& out, const rig& r, int frame);
  // Unlinks the rig's linked bundles at the frame and recomputes their ray weights.
  void unlink_reweight_lnkd_sync(const rig& r, int frame, sb_refs& out);

  // ---- Re-weighting: weights change only while a bundle is unlinked ------------------------
  // Unlinks ref when linked (was_linked tells) and recomputes its dynamic weights. With
  // for_move the caller links ref again before anything reads the point records
  // (pginfo::sub_for_move).
  bool unlink_reweight(const sb_ref& ref, pg_pos pg, bool& was_linked, bool for_move = false);
  // The rig's linked bundles at the frame in every group; true when any was linked. Failing
  // part-way, it links again what it took.
  bool unlink_reweight_frame(const rig& r, int frame);
  bool unlink_reweight_stereo_frame(const stereo_entry& e, int frame);
  // Dynamic and statistical weights of every defined bundle in the group; link states kept.
  void reweight_pg(int id);
  void reweight_all();

  // ---- Pivot records of the groups' plain, sync and hsync maps -----------------------------
  // Calling order: per group the plain builders of async_mono, async_stereo, sync_mono and
  // sync_stereo; hsync for the primary group, then the others; then the two sync builders.
  void build_pivot_info_mono(pg_pos pg, const mono_entry& e);
  void build_pivot_info_stereo(pg_pos pg, const stereo_entry& e);
  void build_pivot_info_hsync(pg_pos pg);
  void build_pivot_info_mono_sync(const mono_entry& e);
  void build_pivot_info_stereo_sync(const stereo_entry& e);
  void build_pivot_info(pg_pos pg, const rig& r);
  void build_pivot_info_sync(const rig& r);
  // Whether the camera keeps one rotation and a fixed position in this group.
  bool is_static(pg_pos pg, const constraint_info* ci) const;

  // ---- Projection of mono poses onto their established constraints, in the primary group:
  // orientations first, then rotation centres. A synchronised camera's correction is carried
  // into every group through the links. Every unlinked bundle is relinked on every exit.
  void project_rot_async_mono(const mono_entry& e);
  void project_rot_sync_mono(const mono_entry& e);
  void project_pos_async_mono(const mono_entry& e);
  void project_pos_sync_mono(const mono_entry& e);

  // ---- Secondary rotation and the postfilter steps ------------------------------------------
  // Gradient and Hessian of the deviation for a turn of the pair's secondary camera about its
  // own position at the frame, summed over the linked groups; false when no group contributed.
  bool dw_ddw_secondary(const stereo_entry& e, int frame, vec3& g, mat3& h);
  // One common Newton translation (rotation about the frame's hsync pivot) of every
  // synchronised camera at the frame in the group. True when the move was made and held (an
  // equal deviation holds it); false when H was singular or the move was undone, in which case
  // every saved pose is restored exactly. The rotation step is also true when no synchronised
  // bundle is defined at the frame.
  bool newton_pos_postfilter(pg_pos pg, int frame);
  bool newton_rot_postfilter(pg_pos pg, int frame);

  // ---- Constraint-subspace iterations: up to three position steps of the whole path inside
  // the position constraint's freedom (translation, rotation and scaling about its reference
  // point), then one common rotation inside the rotation constraint's freedom. The constraint
  // is moved before any camera. Nothing happens without a primary group.
  void iter_constraint_subspace_async_mono(const mono_entry& e);
  void iter_constraint_subspace_async_stereo(const stereo_entry& e);
  void iter_constraint_subspace_sync_mono(const mono_entry& e);
  void iter_constraint_subspace_sync_stereo(const stereo_entry& e);
  // One position step: mode 0 translates by v, mode 1 turns by the rotation vector v about the
  // constraint's reference point, mode 2 scales by 1 + l about it.
  void move_subspace(const rig& r, reach how, int mode, const vec3& v, double l);
  void move_subspace_async_mono(const mono_entry& e, int mode, const vec3& v, double l);

  logger_base* logger;
  bool done_invoked = false;
  bool has_sync_or_stereo = false;
  pg_map pgs;
  std::vector<std::unique_ptr<pgroup_entry>*> pg_slots;
  kiv::set_interval<int> i_pg_all;
  kiv::set_interval<int> i_pg_marked;
  kiv::set_interval<int> i_pg_unmarked;
  int i_pg_primary = -1;
  pg_pos pg_primary;
  int i_pg_current = -1;
  pg_pos pg_current;
  bool is_mocap = false;
  bool debug = false;
  bool debug_dev = false;
  std::vector<mono_entry> async_mono;
  std::vector<stereo_entry> async_stereo;
  std::vector<mono_entry> sync_mono;
  std::vector<stereo_entry> sync_stereo;
  int max_frames = 0;
  std::vector<ph_kgsequenz*> kgs_all;
  std::vector<ph_kgsequenz*> kgs_sync;

 private:
  // Registers the link for group g from one camera's poses; false when not defined in both.
  bool build_l_from(pgroup_entry& g, int id, const ph_kgsequenz& k, int frame);
  // f(rig) for every synchronised camera: the mono ones in list order, then the pairs.
  template <typename F>
  void for_sync_rigs(F f) const {
    for (const mono_entry& m : sync_mono) f(rig(m));
    for (const stereo_entry& p : sync_stereo) f(rig(p));
  }
  // f(id, entry) for every group with `l_defd`, in id order.
  template <typename F>
  void for_linked_groups(F f) {
    for (auto& [id, g] : pgs) {
      if (g->l_defd) f(id, *g);
    }
  }
  // Shared bodies of the projections, the unsynchronised and the synchronised form.
  void project_rot(const mono_entry& e, reach how);
  void project_pos(const mono_entry& e, reach how);
  // Shared body of the subspace iterations.
  void subspace(const rig& r, reach how);
  // Shared body of the two postfilter steps.
  bool postfilter(pg_pos pg, int frame, bool rotation);
  // Sums the rig's derivs(bundle, points, group, g, h) over the linked groups, carried into
  // the current group: R_T g_p and R_T H_p R_l.
  template <typename D>
  bool sum_lnkd(const rig& r, int frame, D derivs, vec3& g, mat3& h);
  // Runs the move f of a rig's per-frame step. A mono camera skips a frame whose move fails
  // and goes on with the next (saying so, as name, under debug); a pair's failure goes to
  // the caller, whose pass over the pair then stops.
  template <typename F>
  void step_or_skip(const rig& r, const char* name, int frame, F f);
};

// Whether the camera's bundle in group id is defined at frame (false for frames beyond the
// sequence); std::out_of_range for an id at or beyond the camera's bundle sequences.
bool sb_defd(const ph_kgsequenz& k, int id, int frame);

// Whether the group's points are sampled per frame (a mocap group): its point information
// holds more records than points.
inline bool is_mocap_group(const pginfo& pgi) { return pgi.num_p != pgi.n_records(); }

// f(points) with the group's ph_pgruppe for a plain group and the frame's slice otherwise.
template <class F>
auto with_points(const pgroup_entry& g, int frame, F f) {
  if (!is_mocap_group(*g.pgi)) return f(*g.pg);
  return f(g.slices.slices.at(static_cast<std::size_t>(frame)));
}

// Links again, on every exit of the scope, the collected references that are unlinked, in the
// order collected. A step that relinks them itself (with its report) leaves nothing to do.
class relink_guard {
 public:
  relink_guard(object_base_sync& e, const object_base_sync::sb_refs& refs)
      : engine_(e), refs_(refs) {}
  ~relink_guard();
  relink_guard(const relink_guard&) = delete;
  relink_guard& operator=(const relink_guard&) = delete;

 private:
  object_base_sync& engine_;
  const object_base_sync::sb_refs& refs_;
};

}  // namespace ph

#endif
