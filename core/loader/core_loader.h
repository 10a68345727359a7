// ph::core_loader: turns one project tree into the objects of one calculation context. load()
// builds the index tables (cameras, lenses, point groups, points and the 2D observations),
// then converts lenses and cameras (grouped by lens), the rays of every camera, the point
// groups with their points, the lens-centre offsets, stereo and sync modes and finally the
// dynamic ray weights. Cameras, lenses, point groups and points keep their container index
// everywhere. A missing structure or container child is created empty in the project; a
// missing leaf throws kivxml::error::null_pointer. One thread, one project, one load.
#ifndef MRV_CORE_LOADER_CORE_LOADER_H
#define MRV_CORE_LOADER_CORE_LOADER_H

#include <cstdint>
#include <map>
#include <ostream>
#include <vector>

#include "core/context/ph_context.h"
#include "core/loader/accessor.h"
#include "core/loader/rs_correction.h"
#include "schema/mrv4xml.h"
#include "util/kiv_flood_call_discard.h"

namespace ph {

class core_loader {
 public:
  // Largest frame count a camera's frame_range may give.
  static constexpr int max_frames = 1000000;
  // The most fine-tuning passes a project may ask for: ten times the default upper limit of
  // 100, which already ends a converged calculation early; a job that uses them all takes
  // minutes (about ten times its time at the defaults) and ends on the service's cancel. More
  // are clipped with a warning, and a negative count is clipped to none.
  static constexpr int max_passes = 1000;
  // The largest weight of a camera or a point. The core multiplies a ray's weight by its
  // point's and sums such products, and camera weights times squared positions, over every
  // ray: at most 1e100 each leaves 1e108 for the geometry and the sums (with every weight
  // of a scene at 1e100 it solves as with 1, from about 1e140 the sums overflow).
  static constexpr double max_weight = 1e100;
  // The largest magnitude of a lens-centre offset, in cm. The core squares the ray directions
  // it shifts and sums the squares, times weights, over every ray: at most 1e50 leaves room
  // for max_weight, where 1e308 left a ray without direction (from about 1e154 the squares
  // overflow).
  static constexpr double max_offset_cm = 1e50;
  // What a stereo rig can have, fixed in cm whatever the scene's size: the eyes from a tenth
  // of a millimetre to a hundred metres apart (hyperstereo rigs reach metres), the secondary
  // shifted vertically or in depth by at most a metre either way (side-by-side rigs of two
  // bodies sit centimetres apart). Filmed with the value at either end, each stereo kind ends
  // in the time of the same project at the scene generator's 6.5 cm. Below the smallest
  // interocular the calculation answered the rounding of the solver instead of the footage
  // (1e-300: exactly 0 px) or stepped without end (5e-324); beyond the largest values an
  // offset is a mistake rather than a rig.
  static constexpr double min_interocular_cm = 0.01;
  static constexpr double max_interocular_cm = 1e4;
  static constexpr double max_stereo_shift_cm = 100;

  // The bytes of the point records a load of `project` makes at once, before it calculates:
  // one ph::pinfo per point of each motion-capture group and frame of the longest camera,
  // however few frames were tracked. Camera ranges that load refuses, or that are not all
  // there, count no frames (load gives their error). A job service weighs it against its
  // memory bound before the load.
  static std::uint64_t point_record_bytes(const mrv4xml::project_cls& project);

  // One run of observations of a point in one camera: frames start .. start + size - 1.
  struct track_segment {
    int start = 0;
    std::vector<mrv4xml::frame_in_point_cls*> frames;
  };
  // The segments of one point in one camera, in project order.
  using point_tracks = std::vector<track_segment>;

  core_loader();
  ~core_loader();
  core_loader(const core_loader&) = delete;
  core_loader& operator=(const core_loader&) = delete;

  // How load takes the points: their survey positions, or the positions calculated before;
  // any other value loads none. Under the calculated mode a BACKEND point takes no weight.
  enum point_mode_enum { points_survey = 1, points_calculated = 2 };
  // Fills `context` from `project` (a job loads with poses_flag 0, points_survey, min_status
  // UNDEFINED); poses_flag nonzero also loads the frames' poses of at least min_status. A
  // frame_range giving a negative count or more than max_frames throws std::out_of_range
  // naming the camera before anything is sized (one of no frame error_invalid_value, naming
  // its ends), and an id held twice or a camera entry
  // naming another camera throws before that (check_ids). Camera entries other than the
  // project's cameras, and a point's segments in one camera that begin before its first frame
  // or hold one frame twice, fail the load too; observations beyond a camera's range are not
  // calculated (a range shorter than its lists is calculated over the range). The load fails
  // (after its report line) when a rotation-locked camera's angles are missing or not
  // finite, and a path's constraint frames that are not one per frame throw
  // std::out_of_range. Distances, ball radii and the grid size must be finite and positive,
  // weights finite, not negative and at most max_weight (error_invalid_value). A camera that
  // asks for rolling-shutter or sync correction without footage/frame_rate keeps its stored
  // positions, with one report line.
  // Ray weights come from the point's weighting mode with ph::blend_edges (timeline)
  // and ph::edge_blending (image border).
  void load(mrv4xml::project_cls* project, ph_context& context, int poses_flag, int point_mode,
            int min_status);

  // The number of points of point group i_pg; std::out_of_range for a bad index.
  int num_p(int i_pg) const;
  // The observation of point i_p of group i_pg by camera i_cam in frame f, or null.
  mrv4xml::frame_in_point_cls* track(int i_pg, int i_p, int i_cam, int f) const;
  // A listing of the observations: per camera and group, one line per point, one character
  // per frame ("*" observed, "." not).
  std::ostream& dump_track_table(std::ostream& os) const;

  // ---- The result project (store.cc), after the calculation ------------------------------
  // A result project is index-aligned with the loaded one: camera i, group p and point k of a
  // group are the loader's. Its containers are created when missing and appended to; a fresh
  // project node is expected. Missing elements of either tree throw kivxml's null pointer
  // with the class name, positions beyond a container std::out_of_range.
  // The skeleton: one element per lens, camera (with its frames), group, point, camera of a
  // point, segment and frame, carrying the loaded ids and the few settings the figures read.
  void store_structure(mrv4xml::project_cls& result);
  // The deviation-filter flag of every camera in every group, copied from the loaded project.
  void store_dev_filter_flags(mrv4xml::project_cls& result);
  // Pixel factors of every camera frame; per point its status and per observation its
  // weighted squared deviation and weight; per camera in a group the status of each frame
  // and the sums D and W of its defined frames, and the camera's totals. An observation
  // stores w_dyn e and w_stat with e = ph::dev; a ray a defined bundle lacks counts as
  // deviation 0 and weight 0. It begins with require_both_eyes.
  void store_deviations(mrv4xml::project_cls& result);
  // A stereo secondary that observes a group in a frame its primary was calculated in is
  // calculated there too: an eye the calculation left out fails the job, naming the frame and
  // its offsets (error_invalid_stereo_project), rather than leaving its frames uncounted.
  void require_both_eyes() const;
  // The full store: the skeleton, the deviations, the camera path, the focal lengths, the
  // rootframes and the points (no filter flags).
  void store(mrv4xml::project_cls& result);
  // Position, orientation, status and defd of every frame of every camera in every group.
  void store_camera_path(mrv4xml::project_cls& result);
  // focal/values_cm of every camera: one focal length in cm per frame.
  void store_zoom(mrv4xml::project_cls& result);
  // One rootframe per set slot of every group.
  void store_rootframes(mrv4xml::project_cls& result);
  // is_calculated, has_z_depth, position_3d and calc_status of the calculated points.
  void store_points(mrv4xml::project_cls& result);

  // ---- Enumeration conversions; a value outside the table writes one line and gives 0 ----
  static mrv4xml::dbp_calc_status convert(point_reliability_enum v);
  static camera_mode_enum convert(mrv4xml::db_frame_stereo_mode v);
  static stereo_zoom_policy_enum convert(mrv4xml::stereo_zoom_policy_enum v);
  static stereo_rotation_policy_enum convert(mrv4xml::db_frame_stereo_rotation v);
  static point_reliability_enum convert(mrv4xml::dbp_calc_status v);
  static int convert(mrv4xml::db_frame_obj_type v);
  static filter_mode_enum convert(mrv4xml::dbpg_filter_mode v);
  static rot_constraint_enum convert(mrv4xml::db_frame_rot_constr v, bool lock_x, bool lock_y,
                                     bool lock_z);
  static pos_constraint_enum convert(mrv4xml::db_frame_pos_constr v, bool lock_x, bool lock_y,
                                     bool lock_z, bool has_normal, bool has_enforce_y);

  // ---- Steps of load, in their order -------------------------------------------------------
  void init_names();
  // Refuses an id held by two elements of the kinds the lookups by id and a selector's first
  // segment search (lenses, cameras, point groups, points and distance constraints of any
  // group, curve vertices, curves; one kind or two), or by two camera entries of one point or
  // point group, with error_duplicate_id naming both and the id; and a camera entry naming
  // another camera than the one at its position with error_inconsistent_project.
  void check_ids();
  void init_index_tables();
  void init_all(int poses_flag, int point_mode, int min_status);
  int find_camera_pg();
  void init_lens(int l);
  void init_camera(int k, int poses_flag, int point_mode, int min_status);
  void init_focal(int k);
  void init_kgs_constraints(int i_cam, constraint_info& info);
  void init_tracks(int i_cam, int point_mode);
  // The correction models of one camera, shared by its point groups and frames.
  struct correction_pair {
    rs_correction_2p p2;
    rs_correction_3p p3;
  };
  // correction null: the stored positions. Returns true when it has set the rays' weights
  // too, with what init_blending right after it would have left.
  bool init_rays(int i_cam, int i_pg, correction_pair* correction, bool odd_mirrors,
                 int point_mode);
  umath::vek2d get_2d_pos_corrected(int i_pg, int i_p, int i_cam, int f,
                                    correction_pair& correction) const;
  void init_blending(int k, int i_pg, int point_mode);
  // One observation's static weight and fixed flag.
  struct weight_entry {
    int f, p;
    double w;
    bool fixed;
  };
  // One observation of a point in a frame, with its stored position once read.
  struct observation {
    int f, p;
    umath::vek2d xy;
  };
  // True when the weights of obs (camera i_cam, point group i_pg, entered into fresh tracks)
  // are known before the rays are entered, in obs's order; then they are in weights and the
  // tracks obs gives in presence (empty before).
  bool weights_known_before(int i_cam, int i_pg, int point_mode,
                            const std::vector<observation>& obs,
                            std::vector<weight_entry>& weights, ph::track_info& presence);
  // The weights of the observations of camera k that presence (null: none) holds for point
  // group i_pg, frame by frame and each frame's points ascending; throws as init_blending.
  // expected: room to reserve, the number of observations where known.
  std::vector<weight_entry> blending_weights(int k, int i_pg, int point_mode,
                                             const ph::track_info* presence,
                                             std::size_t expected = 0);
  umath::vek2d get_2d_pos_fov(int i_pg, int i_p, int i_cam, int f) const;
  void init_frames(int k, int poses_flag, int min_status);
  void init_pgroup(int i_pg, int point_mode);
  void init_points(int i_pg, int point_mode);
  void init_points_survey(int i_pg);
  void init_points_calculated(int i_pg);
  void init_mocap(int i_pg);
  // Refuses, once every group is loaded, a mocap group whose trajectories the calculation
  // smooths with the Fourier path filter over more samples than that filter takes: the
  // observed span (ph_context::observed_span), from the first to the last frame in which a
  // camera sees the group's points. error_invalid_value naming the group, the span's length,
  // its first and last frame and the bound.
  void check_mocap_paths();
  void init_pg_constraints(int i_pg);
  void init_rootframes(int i_pg);
  void check_rootframes(int i_pg);
  void init_post_filter_settings(int i_pg);
  void init_hints(int i_pg);
  void init_lens_center_offset(int k);
  int find_stereo_primary(int k);
  // Refuses an interocular outside min_interocular_cm to max_interocular_cm and a shift beyond
  // max_stereo_shift_cm either way, NaN too (error_invalid_value).
  void init_stereo_secondary(int k);
  void init_dynamic_weights();

  kiv::flood_call_discard progress;
  mrv4xml::project_cls* project = nullptr;
  mrv4xml::accessor accessor;
  ph_context* context = nullptr;

  std::map<const mrv4xml::pgroup_cls*, int> pgroup_index;
  std::vector<mrv4xml::pgroup_cls*> pgroups;
  std::map<const mrv4xml::point_cls*, int> point_index;
  std::vector<std::vector<mrv4xml::point_cls*>> points;
  // [group][point][camera]: the point's observations in that camera.
  std::vector<std::vector<std::vector<point_tracks>>> tracks;
  std::map<const mrv4xml::camera_cls*, int> camera_index;
  std::vector<mrv4xml::camera_cls*> cameras;
  std::vector<int> camera_frames;
  std::map<const mrv4xml::lens_cls*, int> lens_index;
  std::vector<mrv4xml::lens_cls*> lenses;
  std::vector<int> camera_lens;
  std::vector<std::vector<int>> lens_cameras;

 private:
  // Every camera sequence still held computes its rays, so that they stand as the unheld
  // steps would have left them; after a failure an error of the release is not reported.
  void release_held_rays(bool after_failure);
  ph_kgsgruppe& group_of(int k);
  ph_kgsequenz& sequence_of(int k);
};

}  // namespace ph

#endif
