// ph_context: one loaded project for one calculation run. The core loader fills it in a fixed
// order (init; the settings; per lens set_kgsgruppe and add_kgsequenz for its cameras; per
// point group init_pg and the point setters; clear_pg_sets; the remaining camera fields;
// rebuild_camera_sets), the stages work on what it owns and select cameras and point groups
// through its index sets, the loader reads the results back. The camera-group and point-group
// vectors keep their size after init, so pointers into them stay valid. One worker thread
// owns a context; nothing in it is locked.
#ifndef MRV_CORE_CONTEXT_PH_CONTEXT_H
#define MRV_CORE_CONTEXT_PH_CONTEXT_H

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <iosfwd>
#include <vector>

#include "core/constraints/ph_constraint_info.h"
#include "core/constraints/pntc2_conset_camera.h"
#include "core/objects/ph_kgsgruppe.h"
#include "core/objects/ph_logger.h"
#include "core/objects/ph_logstream.h"
#include "core/objects/ph_pgruppe.h"
#include "core/objects/ph_stereo_policies.h"
#include "core/pginfo/ph_pginfo.h"
#include "core/rootframes/ph_rfs.h"
#include "util/kiv_set_interval.h"

class ph_inserter;
class finetuning_fcp_stereo;

namespace ph {

class ft_kgs_map;
class object_base_sync;
class finetuning_sync;
class inserter_sync;
class msg_finetuning;

// Stereo and synchronisation modes of a camera.
enum camera_mode_enum : std::int32_t { MODE_OFF = 0, MODE_PRIMARY = 1, MODE_SECONDARY = 2 };
// The postfilter of a point group's camera paths.
enum filter_mode_enum : std::int32_t {
  filter_off = 0,
  filter_gauss = 1,
  filter_fourier = 2,
  filter_gauss_fourier = 3
};

// The context's record of one camera.
struct kgs_entry {
  ph_kgsequenz* kgs = nullptr;  // owned by the camera group of the camera's lens
  constraint_info ci;
  ph_kgsequenz kgs_fcp;  // the fixed-camera-position solution
  bool fcp_done = false;
  bool focal_enabled = false;
  std::int32_t sync_mode = MODE_OFF;
  std::int32_t stereo_mode = MODE_OFF;
  std::int32_t stereo_rotation_policy = srp_y;
  std::int32_t stereo_zoom_policy = szp_common;
  // A secondary names its primary (the loader), a primary its secondary (rebuild_camera_sets).
  std::int32_t i_kgs_partner = -1;
  bool calc_interocular = false;

  // The camera stands on a fixed position.
  bool fixed_position() const { return pcon_fixes_position(ci.pos_kind); }
};

// A rootframe the user chose, or the pair the reconstruction took.
struct rootframe_entry {
  std::int32_t i_kgs = -1;
  std::int32_t i_frame = 0;
  sb_ref sb;
};

// The context's record of one point group. The point group is destroyed before its
// information (declaration order).
struct pg_entry {
  pginfo pgi;
  ph_pgruppe pg;
  double position_cutoff = 0;
  double rotation_cutoff = 0;
  std::int32_t filter_mode = filter_off;
  bool auto_rootframes_flag = true;
  rootframe_entry rootframes[2];
};

// The context's data, in four groups by who writes them. The context derives from them
// privately: its own code names the fields directly, every other caller goes through the
// accessors of ph_context.

// The lenses and the cameras. The loader fills the camera records' modes and flags around
// add_kgsequenz; the stages write the records' results.
struct camera_data {
  std::vector<ph_kgsgruppe> kgsgruppen;  // by lens; keeps its size after init
  std::vector<kgs_entry> kgs_entries;    // by camera
};

// What the context derives itself while loading (init, add_kgsequenz, clear_pg_sets,
// rebuild_camera_sets): the lens of each camera, the longest camera and the index sets the
// stages select cameras and point groups by. Read-only outside the context.
struct context_layout {
  std::vector<std::int32_t> kgs_to_kgsgruppe;
  std::int32_t num_frames_max = 0;
  kiv::set_interval<int> kgs_all;
  kiv::set_interval<int> kgs_non_secondary;
  kiv::set_interval<int> kgs_mono;
  kiv::set_interval<int> kgs_stereo_primary;
  kiv::set_interval<int> kgs_stereo_secondary;
  kiv::set_interval<int> kgs_non_sync;
  kiv::set_interval<int> kgs_sync_primary;
  kiv::set_interval<int> kgs_sync_secondary;
  kiv::set_interval<int> pg_all;
  kiv::set_interval<int> pg_mocap;
  kiv::set_interval<int> pg_non_mocap;
  kiv::set_interval<int> pg_cpg_mocap;
};

// Samples [first, end) of a mocap group.
struct sample_span {
  int first = 0;
  int end = 0;
  int size() const { return end - first; }
};

// The point groups with their information and constraint sets, and which of them holds the
// cameras. The loader names the camera point group before init_pg.
struct point_group_data {
  std::vector<pg_entry> pg_entries;  // by point group; keeps its size after init
  std::int32_t i_pg_camera = -1;
  bool has_formal_cpg = false;
};

// The settings of the run, from the project's settings; the loader writes them first.
struct run_settings {
  double grid_size = 1.0;
  std::int32_t num_ft_point = 0;
  std::int32_t num_ft_final = 20;
  std::int32_t num_ft_final_stereo = 5;
  std::int32_t num_ft_final_max = 100;
  // Threads a solver's own pool may start: at most this many and at most one per processor;
  // 0 means one per processor. The job runner sets it, the loader leaves it.
  std::int32_t num_worker_threads = 0;
};

}  // namespace ph

class ph_context : private ph::camera_data,
                   private ph::context_layout,
                   private ph::point_group_data,
                   private ph::run_settings {
 public:
  ph_context(ph::logger_base& logger, const ph::logstream& log);
  ph_context(const ph_context&) = delete;
  ph_context& operator=(const ph_context&) = delete;
  ~ph_context() = default;

  // ---- The data, by group ------------------------------------------------------------------
  ph::camera_data& cameras() { return *this; }
  const ph::camera_data& cameras() const { return *this; }
  const ph::context_layout& layout() const { return *this; }
  ph::point_group_data& point_groups() { return *this; }
  const ph::point_group_data& point_groups() const { return *this; }
  ph::run_settings& settings() { return *this; }
  const ph::run_settings& settings() const { return *this; }

  // ---- Lookups -----------------------------------------------------------------------------
  // ph_undefined_index for a camera without sequence; std::out_of_range for a bad lens.
  ph_kgsequenz& get_kgs(int i_kgs);
  unsigned num_kgs() const;

  // ---- Loading, in this order --------------------------------------------------------------
  void init(int n_kgsgruppen, const std::vector<int>& kgs_to_kgsgruppe, unsigned n_pg);
  // Lens i; takes ownership of z.
  void set_kgsgruppe(int i, unsigned n_sbs, ph_zoom_distortion_func* z, double fb_w,
                     double fb_h, double fl);
  // Camera i_kgs of its lens; kgs_entries must already hold the camera.
  void add_kgsequenz(int i_kgs, int n_frames, int frame_type, double fov_width_px,
                     double fov_height_px, double weight, const ph::constraint_info& ci);
  void init_pg(int i_pg, int n_p, bool mocap);
  void set_point(int i_pg, int i_p, const ph::vec3& pos, bool fixed, bool inf, bool hdi,
                 bool survey, ph::point_reliability_enum reliability,
                 bool allow_backend_triangulation, double weight);
  void set_point(int i_pg, int i_p, int s, const ph::vec3& pos, bool fixed, bool inf, bool hdi,
                 bool survey, ph::point_reliability_enum reliability,
                 bool allow_backend_triangulation, double weight);
  void set_point_sample(int i_pg, int i_p, bool fixed, bool inf,
                        bool allow_backend_triangulation, double weight);
  void set_point_sample(int i_pg, int i_p, int s, bool fixed, bool inf,
                        bool allow_backend_triangulation, double weight);
  void clear_pg_sets();
  void rebuild_camera_sets();

  // ---- Motions of a point group (std::out_of_range for a bad group index) ------------------
  // The group, its information, its bundle sequences and, for the camera point group, the
  // established camera constraints. Scale and transform recompute the dynamic ray weights.
  void translate_pg(int i, const ph::vec3& t);
  void scale_pg(int i, const ph::vec3& c, double s);
  void rotate_pg(int i, const ph::mat3& r, const ph::vec3& c);
  void transform_pg(int i, const ph::igl3& x);
  // The same with the group's frame links taken out before and added again after, so the
  // points' ray sums follow the moved bundles. The links are put back also when a motion
  // throws. The _mpg forms move the mocap groups too when i is the camera point group.
  void translate_pg_linked(int i, const ph::vec3& t);
  void scale_pg_linked(int i, const ph::vec3& c, double s);
  void rotate_pg_linked(int i, const ph::mat3& r, const ph::vec3& c);
  void transform_pg_linked(int i, const ph::igl3& x);
  void scale_rotate_pg_linked(int i, const ph::mat3& r, const ph::vec3& c, double s);
  void scale_translate_pg_linked(int i, const ph::vec3& t, const ph::vec3& c, double s);
  void rotate_translate_pg_linked(int i, const ph::mat3& r, const ph::vec3& t,
                                  const ph::vec3& c);
  void scale_rotate_translate_pg_linked(int i, const ph::mat3& r, const ph::vec3& t,
                                        const ph::vec3& c, double s);
  void translate_pg_linked_mpg(int i, const ph::vec3& t);
  void scale_pg_linked_mpg(int i, const ph::vec3& c, double s);
  void rotate_pg_linked_mpg(int i, const ph::mat3& r, const ph::vec3& c);
  void rotate_translate_pg_linked_mpg(int i, const ph::mat3& r, const ph::vec3& t,
                                      const ph::vec3& c);
  void transform_pg_linked_mpg(int i, const ph::igl3& x);
  // One linked form for the chosen parts: scale, then rotation, then translation; with a
  // translation about the origin, otherwise about c. Nothing without a flag.
  void apply_srt_pg_linked(int i, bool scale, bool rotate, bool translate, const ph::mat3& r,
                           const ph::vec3& t, const ph::vec3& c, double s);

  // ---- The camera constraint set of the camera point group -----------------------------------
  // A fresh record for every non-secondary camera.
  void build_conset_camera(pntc2::conset_camera& set);
  // Built and loaded: every defined frame with weight 1 and enabled, every record enabled.
  void init_conset_camera(pntc2::conset_camera& set);
  // Transforms reset and poses reloaded; update keeps the entries' weights and enabled flags,
  // reload sets weight 1 and enabled on every loaded frame.
  void update_conset_camera(pntc2::conset_camera& set);
  void reload_conset_camera(pntc2::conset_camera& set);
  // Fits every camera's constraints to its paths; a failed fit keeps the loaded weights.
  void calc_weights_for_conset(pntc2::conset_camera& set);
  bool any_rotation_fixing_camera() const;

  // ---- Scene constraints ---------------------------------------------------------------------
  // Establishes group i's scene constraints: normalises its scale where free, moves it (and,
  // for the camera point group, its cameras) by the transform that best meets the point and
  // camera constraints, orients the camera point group, moves it towards the origin and
  // leaves in its restriction what stays entirely free. ph::cancelled after the driver.
  // Where the scale is free the group is normalised to the grid size (a group of radius 0 is
  // left as it is); the camera point group is turned to y up, looking along -z.
  void establish_pntc(int i);
  // Repeats the establishment for every group at once over an established scene: narrows the
  // records by the survey spaces, normalises the scene's scale once (from the first camera or
  // mocap group with a finite, positive grid size / radius; not when any group's scaling is
  // closed or any constraint fixes the scale), re-solves rotation and translation of every
  // non-mocap group (the mocap groups follow the camera point group) and closes every
  // group's freedoms. Errors leave at once, the groups handled so far moved and closed.
  void reestablish_pntc();

  // ---- Survey alignment ----------------------------------------------------------------------
  // The similarity carrying group i's current coordinates onto its survey positions (usable
  // points only: defined, with depth); writes into r the motions the survey leaves free and
  // keeps r's other fields. Moves nothing. The fits draw from the thread's generator.
  ph::igl3 align_pg(int i, ph::pg_transform_restriction& r);

  // ---- Directions of the camera point group's frames ------------------------------------------
  // Without a camera point group the defaults and true; no defined frame gives the default
  // and false.
  bool get_mean_view_vector(ph::vec3& v) const;
  bool get_mean_up_vector(ph::vec3& v) const;
  // The direction most nearly perpendicular to every camera x axis, turned towards the mean
  // y axis; false, v unchanged, unless the x axes span a plane.
  bool get_up_vector_eig(ph::vec3& v) const;

  // ---- Reports -----------------------------------------------------------------------------
  std::ostream& out_tab_distance_constraints(std::ostream& out) const;

  // ---- Frame classes and rootframes (ph_context_rootframes.cc) -----------------------------
  // Adds the classes of every frame with rays of point group i_pg (non-secondary cameras).
  void scan_frame_classes(int i_pg, ph::frame_classes& q);
  // The most surveyed points one class sees; b keeps the exactly surveyed set applied.
  void scan_survey_points(int i_pg, int& combined, int& total, int& surveyed, int& approx,
                          const ph::frame_classes& q, ph::incremental_bitfilter& b);
  // Fills the hot list with the user's pair or the drawn candidates; ph::no_rootframes.
  void find_rootframes(ph::rfs_hotlist& h, const ph::frame_classes& q, int i_pg, bool zoom,
                       int i_msg);
  // The checked user rootframes; ph::no_rootframes with reasons 4 to 7.
  void extract_userdefined_rootframes(int i_pg, ph::sb_ref& a, ph::sb_ref& b);
  void fill_pairspace(int i_pg, ph::rfs_pairspace& ps, const ph::equiclass_order& order,
                      const ph::frame_classes& q);
  void fill_pairspace_survey(int i_pg, ph::rfs_pairspace& ps, const ph::equiclass_order& order,
                             const ph::frame_classes& q);
  // Draws candidate pairs into the entries; true when at least one was drawn.
  bool choose_rootframes(ph::rfs_pairspace& ps, const ph::rfs_sb_array& arr);

  // ---- The calculation (ph_context_stages.cc) ----------------------------------------------
  // Runs the stages of one calculation once on the loaded context; every result stays in the
  // context. Only ph::no_rootframes reason 1 of the camera point group's start is caught.
  void calc_all_objects();
  // Where calc_all_objects is: the stage, the point group and the camera it works on (-1
  // where the stage has none of its own). Written as each stage starts and left as it was on
  // a failure, so that the job's reason can name what was being calculated.
  enum class calc_stage {
    none,
    mocap_from_cameras,
    stereo_on_fixed_position,
    start_of_group,
    start_on_fixed_position,
    secondary_stereo,
    synchronised_groups,
    entering_points
  };
  struct calc_place {
    calc_stage stage = calc_stage::none;
    int i_pg = -1;
    int i_kgs = -1;
  };
  const calc_place& place() const { return place_; }
  void set_place(const calc_place& p) { place_ = p; }
  bool has_locked_camera_pair() const;
  bool has_fixed_mocap_points() const;
  // Whether the mocap groups are solved by the insertion pass alone (enough fixed samples, a
  // camera point group holding at most 3 points): the one calculation of a mocap project
  // that does not smooth its trajectories with the path filter.
  bool mocap_by_insertion() const;
  // New dynamic weights for every frame of group i_pg whose status is at least min_status.
  void wichten_frames(int i_pg, int min_status);

  // ---- The initial calculation of one point group (ph_context_initial.cc) ------------------
  void calc_simple_pg_primary_kgs(int i_pg);
  // The rootframe start: the non-zoom attempt, on ph::no_rootframes the zoom attempt.
  void calc_simple_pg_by_rootframes(int i_pg, ph::frame_classes& q,
                                    ph::incremental_bitfilter& b, int i_msg);
  void calc_simple_pg_by_2_nonzoom_rootframes(int i_pg, ph::rfs_hotlist& h,
                                              ph::incremental_bitfilter& b, int i_msg);
  void calc_simple_pg_by_2_zoom_rootframes(int i_pg, ph::rfs_hotlist& h,
                                           ph::incremental_bitfilter& b, int i_msg);
  // The starts from surveyed points (ph_context_survey.cc): four or more seen together, or
  // exactly three through a resected frame pair (ph::no_rootframes reason 1 or 8).
  void calc_simple_pg_by_survey(int i_pg, ph::frame_classes& q, ph::incremental_bitfilter& b,
                                int i_msg);
  void calc_simple_pg_by_3_survey_points(int i_pg, ph::frame_classes& q,
                                         ph::incremental_bitfilter& b, int i_msg);

  // ---- Stage helpers (ph_context_helpers.cc) -----------------------------------------------
  void unlink_all_frames(int i_pg);
  void link_all_frames(int i_pg);
  bool has_survey_points(int i_pg) const;
  void add_cameras_to_inserter(int i_pg, ph_inserter& ins);
  // The insertion passes (ph::insert_passes in ph_context_insert.h).
  void insert_frames(ph_inserter& ins, ph::ft_kgs_map& ftm);
  void define_frames_by_status(int i_kgs, int i_pg, int min_status);
  void define_frames_by_status_all(int i_pg, int min_status);
  // Marks undefined in bundle sequence i_pg of camera i_kgs every frame with rays to fewer
  // than `minimum` points that the group holds; other frames keep their flag.
  void undefine_sparse_frames(int i_kgs, int i_pg, int minimum);
  void interpolate_camera(int i_kgs, int i_pg);
  void interpolate_cameras(int i_pg);
  void reweight_pg(int i_pg);
  void reweight_pg_linked(int i_pg);
  void init_object_base_sync(ph::object_base_sync& e);
  // Registers the groups (with their position cutoff and filter mode as the filter strength
  // and mode when filter_settings is set) and every camera, then completes the engine.
  void load_object_base_sync(ph::object_base_sync& e, const kiv::set_interval<int>& groups,
                             bool filter_settings);

  // ---- Postfilter and overall-motion entries (ph_context_postfilter.cc) --------------------
  // Leaves the frame links as it found them, also when a filter throws.
  void apply_zoom_postfilter_pg(int i_pg);
  void apply_position_postfilter(unsigned i_pg, int i_msg);
  void apply_position_postfilter_kgs(int i_kgs, unsigned i_pg);
  void extract_overall_motion();
  void apply_postfilter_sync();

  // ---- Finetuning of one point group (ph_context_finetune.cc) ------------------------------
  void apply_finetuning_pg(int i_pg);
  void apply_finetuning_pure_fcp(int i_pg);
  void iterate_finetuning_pg(ph::finetuning_sync& e, ph::msg_finetuning& m, int i_pg);
  void remove_back_cam_points(int i_pg);
  void remove_back_cam_points_all();

  // ---- Stereo secondaries after the point groups (ph_context_stereo.cc) --------------------
  // Every stereo secondary from its primary in group i_pg, the group's free scale read from
  // the stereo offset; then the finetuning of the whole state. ph::negative_scale_detected
  // when the offset gives no positive finite scale.
  void calc_secondary_kgs_1pg(int i_pg);
  // The same over every non-mocap point group, each scalable group scaled by the offset.
  void calc_secondary_kgs_npg();
  // The zoom policy of camera i_kgs in group i_pg on the one-group path: 0 outside the camera
  // point group (group 0 without one) or with the focal length not calculated.
  int stereo_zoom_policy(int i_kgs, int i_pg) const;
  // The final passes of a stereo rig on a fixed position: num_ft_final_stereo passes, then
  // more up to num_ft_final_max while the object still progresses; the pass, its total and
  // the improvement appended to message i_msg. Errors inside a pass end the passes quietly;
  // ph::cancelled from the test after each completed pass leaves.
  void apply_final_finetuning_stereo(finetuning_fcp_stereo& ft, int i_msg);
  // The camera point group solved as a stereo rig on a fixed position (cameras 0 and 1): the
  // zoom scan on at most num_worker_threads threads, the scene constraints, the final stereo
  // finetuning; then every frame unlinked from the group.
  void calc_stereo_fcp();

  // ---- Fixed-camera-position frames (ph_context_fcp.cc) ------------------------------------
  // The camera's frames solved on its fixed position from their own rays, and its hedgehog
  // sequence; with zoom, the progress goes to message i_msg. Nothing changes when no frame
  // could be solved.
  void calc_fcp_kgs(int i_kgs, int i_pg);
  void calc_fcp_zoom_kgs(int i_kgs, int i_pg, int i_msg);
  // Fixed-position cameras without zoom in the camera point group: every defined frame takes
  // the pose of the camera's hedgehog frame.
  void init_fcp_frames(int i_pg);
  // ---- Cameras with their whole path locked (ph_context_lcnt.cc) --------------------------
  // The frames of every such camera placed on its path and turned class by class onto the
  // group's known points (calc_lcnt_rotation), or by the geometry scan about the group's one
  // known point (calc_lcnt_geometry). Other cameras are left alone; std::bad_cast for a
  // camera of that kind without a path constraint, std::out_of_range for a path longer than
  // its sequence.
  void calc_lcnt_rotation(int i_pg, int i_msg);
  void calc_lcnt_geometry(int i_pg, int i_msg);

  // Fixed-position zoom cameras fitted against the solved camera point group, entered in ftm.
  void calc_fcp_rot_zoom(ph::ft_kgs_map& ftm, int i_pg);
  // Group i_pg seen only from the first non-secondary camera on its fixed position: the
  // camera's frames solved from their own rays, the points as directions from the centre,
  // then finetuned and interpolated; every frame ends unlinked.
  // ph::could_no_calc_fixed_camera_position_sequence when the camera's frames found no start.
  void calc_pure_fcp(int i_pg);
  // The points of such a group from the camera's defined frames, and the frames' weights.
  void calc_pure_fcp_points(int i_pg, int i_msg);

  // ---- Mocap services and the stereo convergence scan (ph_context_mocap.cc) ----------------
  // The camera's stereo partner; a camera of the wrong stereo mode is reported and its partner
  // still returned.
  ph_kgsequenz& get_stereo_primary(int i_kgs_secondary);
  ph_kgsequenz& get_stereo_secondary(int i_kgs_primary);
  // Every camera's poses of the camera point group onto mocap group i_pg, its points from them.
  void prepare_mocap_pg(int i_pg);
  // Smooths mocap group i_pg against its reference cameras, over its observed span.
  void filter_mocap_pg(int i_pg);
  // The samples of mocap group i_pg from the first to the last frame in which a camera sees
  // the group's points: the span its trajectories are smoothed over, empty when no camera
  // sees them. Read from the cameras' rays, so it holds from loading on.
  ph::sample_span observed_span(int i_pg) const;
  // The stereo pair placed for convergence at d cm in every mocap group; the summed deviation.
  double convergence_deviation(double d);
  void scan_stereo_convergence();

  // ---- Insertion passes (ph_context_insert_sync.cc) ----------------------------------------
  // The synchronised cameras and every stereo pair re-initialised in the camera point group
  // and the mocap groups, then the finetuning of the whole state.
  void insert_sync();
  // With mocap groups: they take the camera point group's poses, the synchronised cameras are
  // re-initialised, the state finetuned and the samples settled. Nothing without one.
  void insert_sync_pending();
  // ---- Runs of a mocap project and of synchronised groups ----------------------------------
  void run_finetuning();
  void apply_anpassung_sync(const std::vector<int>& pgs);

  // ---- Finetuning of the whole state (ph_context_finetune_all.cc) --------------------------
  // Every point group, camera and scene constraint refined at once; every frame unlinked on
  // return. ph::cancelled from a pass leaves; a failing pass is reported and counts as done.
  void apply_finetuning();
  // (rotation, translation): the mean spread of the rigid relations between each point group
  // and the camera point group over the cameras of one frame; (0, 0) when every camera agrees,
  // or without a camera point group.
  umath::vek2d debug_syncrel();

 private:
  ph::logger_base& logger;
  ph::logstream log;
  calc_place place_;

  void report_pg(int i);
  // Registers the camera point group and the mocap groups in `ins`, enters every camera that
  // `enter` accepts (a pair through its secondary), completes the engine and re-initialises
  // the cameras from the groups.
  void reinit_by_inserter(ph::inserter_sync& ins,
                          const std::function<bool(int, const ph::kgs_entry&)>& enter);
  // Every mocap group's samples from its linked frames, interpolated and smoothed.
  void settle_mocap_samples();
  // Whether camera k sees a point of any mocap group in frame j (ph::observes): where it does,
  // the camera point group carries the pose the mocap stages give it.
  bool observes_mocap(const ph_kgsequenz& k, int j) const;
  // The banner of a stage on the log stream, when there is one.
  void banner(const char* title);
  // Whether c stands in the camera point group by its fixed-position sequence.
  bool uses_fcp_sequence(int i_pg, const ph::kgs_entry& c) const;
  // The body shared by both reconstructions from two rootframes.
  void rootframes_attempt(int i_pg, ph::rfs_hotlist& h, ph::incremental_bitfilter& b,
                          int i_msg, bool zoom);
  void rebuild_classes(int i_pg, ph::frame_classes& q, ph::incremental_bitfilter& b);
  // The camera of a point group seen from one fixed position: the first non-secondary one.
  int pure_fcp_camera() const;
  // Every non-secondary camera with its whole path locked, its frames placed on the path
  // (ph_context_lcnt.cc).
  template <class F>
  void for_locked_path_cameras(int i_pg, F&& solve);
  // The insertion and survey alignment both survey starts share (ph_context_survey.cc), with
  // the frames the three-point start resected.
  void insert_from_survey(int i_pg, ph::ft_kgs_map& ftm, ph_inserter& ins,
                          std::initializer_list<ph::sb_ref> resected = {});
  void finetune_pg(int i_pg, bool pure_fcp);
  // Steps of apply_finetuning: the restrictions of the point groups before the engine runs.
  void restrict_for_finetuning();
  // The primary of a stereo secondary (its partner), with the internal-error line otherwise.
  int stereo_primary(int i_kgs) const;
  // The steps of calc_all_objects, in its order (ph_context_stages.cc).
  struct pg_lists;
  pg_lists split_primary_pgs() const;
  bool calc_mocap_from_cameras();
  bool calc_stereo_on_fixed_position(const pg_lists& l);
  void calc_primary_pgs(const pg_lists& l);
  void calc_secondary_stereo_cameras(const pg_lists& l);
  void calc_synchronised_pgs(const pg_lists& l);
  void insert_primary_points(const pg_lists& l);
  // The steps of establish_pntc, in its order (ph_context_establish.cc).
  struct pntc_establishment;
  void fit_camera_set(pntc_establishment& s);
  void narrow_to_survey_points(pntc_establishment& s);
  void normalise_scale(pntc_establishment& s);
  void meet_constraints(pntc_establishment& s);
  void narrow_to_camera_constraints(pntc_establishment& s);
  void orient_cpg(int i, const pntc2::conset_camera& cams, const pntc2::symm::pa_space& pa_set,
                  bool alignment_free, bool dbg);
  void move_towards_origin(pntc_establishment& s);
  void narrow_to_constraint_set(pntc_establishment& s);
  void align_about_free_axis(pntc_establishment& s);
  static void keep_only_free_motions(ph::pginfo& g);
  const ph_sbsequenz& camera_frames(int i_kgs);
  static void load_frame(pntc2::conset_camera::camera& r, const ph_sbsequenz& sbs, int j,
                         bool reset_weights);
  void reload_frames(pntc2::conset_camera& set, bool reset_weights);
  ph::pg_entry& checked_pg(int i_pg);
  template <class F>
  void camera_loop(int i_pg, F&& step);
  static void reweigh(ph_sbsequenz& sbs, const ph_pgruppe& pg);
  template <class F>
  void linked(int i, bool mpg, F&& motions);
  template <class F>
  void for_camera_frames(bool sequences_only, F&& f) const;
  // The record of (i_pg, r), range-checked, with its entry.
  ph::pg_entry& entry(int i_pg) { return pg_entries.at(static_cast<std::size_t>(i_pg)); }
  void set_point_record(ph::pg_entry& e, int r, ph::vec3 pos, bool fixed, bool inf, bool hdi,
                        bool survey, ph::point_reliability_enum reliability, bool allow,
                        double weight);
  void set_point_sample_record(ph::pg_entry& e, int r, bool fixed, bool inf, bool allow,
                               double weight);
  int sample_record(const ph::pg_entry& e, int i_p, int s) const;
};

#endif
