// Synthetic truth scenes for the tests and benchmarks of the core: points in a box, sequence
// cameras on an arc around it, and the pixel observations of the points, drawn from fixed
// seeds so that every run builds the same scene bit for bit.
//
// Conventions, those of the core: units cm; a pose (R, C) has the camera axes in the world as
// the columns of R and the centre C; the camera looks along -z and sees p = R^T (X - C).
// Image coordinates x = (fl p_x / -p_z) / (w / 2), y = (fl p_y / -p_z) / (h / 2) run from -1
// to +1 left to right and from +1 to -1 top to bottom (w x h film back, fl focal length);
// pixels u = (x + 1) W / 2, v = (1 - y) H / 2 for a W x H image. Frame indices are 0-based.
#ifndef MRV_CORE_SCENE_SCENE_H
#define MRV_CORE_SCENE_SCENE_H

#include <cstdint>
#include <vector>

#include "numerics/umath.h"

namespace ph::scene {

// The lens and image of every scene camera: f = 3.5 cm on 3.6 x 2.4 cm, 1800 x 1200 px, so
// 1750 px focal length.
inline constexpr double kFilmBackWidthCm = 3.6;
inline constexpr double kFilmBackHeightCm = 2.4;
inline constexpr double kFocalLengthCm = 3.5;
inline constexpr int kWidthPx = 1800;
inline constexpr int kHeightPx = 1200;
inline constexpr double kFocalPx = kFocalLengthCm / kFilmBackWidthCm * kWidthPx;
// The arc of camera centres and the box of points.
inline constexpr double kArcRadiusCm = 800.0;
inline constexpr double kArcHeightCm = 150.0;
inline constexpr double kArcSpanDeg = 40.0;
inline constexpr double kBoxHalfCm[3] = {150.0, 100.0, 150.0};
// The floor and the ceiling of the constrained scenes: horizontal planes inside the box.
inline constexpr double kFloorCm = -80.0;
inline constexpr double kCeilingCm = 80.0;
// Shortest track window of variant B.
inline constexpr int kMinWindow = 12;
inline constexpr std::uint64_t kDefaultSeed = 0x5CE4E5EEDull;

// Which points carry a plane constraint (normal (0, 1, 0) through the truth position). With
// either kind every third point lies on the floor (i % 3 == 0) and every third on the ceiling
// (i % 3 == 1); only the named planes constrain them.
enum class planes { none, floor, floor_and_ceiling };
// Where the frames of a camera stand: on the arc about the vertical axis, each looking at the
// origin; on a dolly line x from -140 to 140 cm at the arc's front point, every frame with
// the orientation of the arc's middle; or on a tripod at the arc's middle point, looking at
// the origin turned by a pan of -8 to 8 degrees about the vertical and a tilt of up to 3
// degrees about the camera's x axis (the project holds it on a fixed camera position).
enum class camera_path { arc, dolly, tripod };
inline constexpr double kDollyHalfCm = 140.0;
inline constexpr double kTripodPanDeg = 8.0;
inline constexpr double kTripodTiltDeg = 3.0;

// The rotation constraint the project gives every camera: none, one constant rotation, or the
// Euler channels x (the), y (phi), z (psi) locked to the truth's angles.
struct rotation_constraint {
  bool constant = false;
  bool x = false, y = false, z = false;

  bool locked() const { return x || y || z; }
};
// The names of scene-gen's --rotation.
struct rotation_name {
  const char* name;
  rotation_constraint kind;
};
inline constexpr rotation_name rotation_names[] = {
    {"none", {}},
    {"const", {true, false, false, false}},
    {"x", {false, true, false, false}},
    {"y", {false, false, true, false}},
    {"z", {false, false, false, true}},
    {"xy", {false, true, true, false}},
    {"xz", {false, true, false, true}},
    {"yz", {false, false, true, true}},
    {"xyz", {false, true, true, true}},
};

// The position constraint the project gives every camera: none, or a point, plane, line or
// circle (the project's PCONSTR_FIXED_CAM_POS, PCONSTR_PLANE, PCONSTR_LINE, PCONSTR_CIRCLE),
// with an optional normal (normal_3d) and an optional enforced value along it
// (enforce_y_value). Which of the two are given picks the free, aligned or fixed kind.
enum class position_kind { none, point, plane, line, circle };
struct position_constraint {
  position_kind kind = position_kind::none;
  bool has_normal = false;
  umath::vek3d normal{0, 1, 0};
  bool has_enforce_y = false;
  double enforce_y = 0;
};
// The names of scene-gen's --pcon and the project's type of each.
struct position_name {
  const char* name;
  position_kind kind;
  const char* type;
};
inline constexpr position_name position_names[] = {
    {"none", position_kind::none, "PCONSTR_NOTHING"},
    {"point", position_kind::point, "PCONSTR_FIXED_CAM_POS"},
    {"plane", position_kind::plane, "PCONSTR_PLANE"},
    {"line", position_kind::line, "PCONSTR_LINE"},
    {"circle", position_kind::circle, "PCONSTR_CIRCLE"},
};
// The position lock the project gives every camera: the world axes x, y, z of its centre
// locked to the truth's centres.
struct position_lock {
  bool x = false, y = false, z = false;

  bool locked() const { return x || y || z; }
};
// The names of scene-gen's --lock.
struct position_lock_name {
  const char* name;
  position_lock kind;
};
inline constexpr position_lock_name position_lock_names[] = {
    {"none", {}},
    {"x", {true, false, false}},
    {"y", {false, true, false}},
    {"z", {false, false, true}},
    {"xy", {true, true, false}},
    {"xz", {true, false, true}},
    {"yz", {false, true, true}},
    {"xyz", {true, true, true}},
};
// The cameras of a scene: each on its own, or each the primary of a stereo pair whose
// secondary follows it (camera 2k the primary, 2k + 1 its secondary): STATIC offsets
// (interocular, vertical shift, depth shift) along the primary's x, y and z axes, turned
// inward by the toe-in about the secondary's own y axis, placed where the offset puts it
// between both viewing axes, rotating about y only, zoom ignored.
//
// The further kinds film a second point group (group 1) besides the camera point group:
// - mocap_survey: `cameras` synchronised cameras on arcs (the first SYNC_PRIMARY, the others
//   SYNC_SECONDARY), a camera point group without points, and a MOCAP group of mocap_points
//   points per sample, every sample exactly surveyed at its truth position;
// - sync_object: the scene's points seen by two (or `cameras`, when more) synchronised cameras
//   on arcs 35 degrees apart, plus an OBJECT group of kObjectPoints points moving rigidly;
// - mocap_locked: three synchronised cameras standing still 120 degrees apart, held by a fixed
//   camera position and a constant rotation, filming a free MOCAP group;
// - mocap_stereo: one stereo pair standing still whose viewing axes meet at convergence_cm,
//   filming a free MOCAP group.
// - nodal_stereo: one stereo pair pans and tilts as the tripod about one point, the eyes
//   at -+ R (interocular, vertical shift, depth shift) / 2 about it; its points lie 150 to
//   600 cm from that point within the narrowest view, camera 0 stands on a fixed position and
//   the project solves the zoom (the truth's, 1 without the zoom option), both eyes sharing
//   it (STEREO_ZOOM_COMMON);
// - all: the cameras of `setups`, each with its own path, place on the arc, constraints,
//   zoom and roles, filming the scene's points; those with a sync role film an OBJECT group
//   of kObjectPoints points as well (combined_options gives the mix).
// The camera point group of the mocap kinds holds no points unless camera_points gives it
// static ones.
enum class scene_kind {
  mono,
  stereo,
  mocap_survey,
  sync_object,
  mocap_locked,
  mocap_stereo,
  nodal_stereo,
  all
};
inline constexpr double kInterocularCm = 6.5;
inline constexpr double kNodalNearCm = 150.0;
inline constexpr double kNodalFarCm = 600.0;
// Half the spread of the nodal points about the middle view (horizontal, vertical) at zoom 1;
// with the pan and tilt every point stays in the image up to a zoom of 2.
inline constexpr double kNodalSpreadDeg[2] = {10.0, 8.0};
inline constexpr int kObjectPoints = 8;
inline constexpr double kSyncArcApartDeg = 35.0;
inline constexpr int kLockedCameras = 3;
// The sync role of a camera, as the project's sync mode numbers it.
enum class sync_role { off = 0, primary = 1, secondary = 2 };

// One camera's own settings, which replace the scene-wide ones of the options: its path, the
// arc's middle point (degrees about the vertical axis), its constraints and its zoom ramp; a
// secondary follows camera k - 1 as the stereo secondary of its primary; a camera with a sync
// role films the OBJECT group 1 as well.
struct camera_setup {
  camera_path path = camera_path::arc;
  double middle_deg = 0.0;
  rotation_constraint rotation;
  position_lock lock;
  bool zoom = false;
  double zoom_from = 1.0;
  double zoom_to = 1.0;
  bool secondary = false;
  sync_role sync = sync_role::off;
};

struct options {
  int frames = 24;   // F, per camera
  int points = 30;   // P
  int cameras = 1;   // arcs evenly spread around the vertical axis
  double sigma_px = 0.0;  // Gaussian noise per pixel axis
  std::uint64_t seed = kDefaultSeed;
  // Variant B: each point is tracked over one random window of at least kMinWindow frames
  // (all frames when F is shorter) per camera; otherwise over every frame.
  bool windows = false;
  // With windows: every window exactly this long (0: random length).
  int window_frames = 0;
  ph::scene::planes planes = planes::none;
  camera_path path = camera_path::arc;
  rotation_constraint rotation;
  position_constraint position;
  position_lock lock;
  scene_kind kind = scene_kind::mono;
  double interocular_cm = kInterocularCm;
  // The stereo secondary's offset from its primary along the primary's y (up) and z axes.
  double vertical_shift_cm = 0.0;
  double depth_shift_cm = 0.0;
  double toe_in_deg = 0.0;

  // Of the mocap kinds: the points per sample of the MOCAP group, and the static points of the
  // camera point group (drawn and observed as `points` are in the other kinds; none by
  // default, and then the mocap kinds ignore `points` and `survey`).
  int mocap_points = 12;
  int camera_points = 0;
  // Of mocap_stereo: the distance from the pair at which its viewing axes meet.
  double convergence_cm = kArcRadiusCm;

  // Of the kind all: every camera's own settings, and the frames its OBJECT group is tracked
  // in (group_frames 0: every frame).
  std::vector<camera_setup> setups;
  int group_first = 0;
  int group_frames = 0;

  // The secondary's STATIC offsets (interocular, vertical shift, depth shift), in cm.
  umath::vek3d stereo_offset_cm() const {
    return {interocular_cm, vertical_shift_cm, depth_shift_cm};
  }
  // Stereo pairs (camera 2k the primary, 2k + 1 its secondary).
  bool pairs() const {
    return kind == scene_kind::stereo || kind == scene_kind::mocap_stereo ||
           kind == scene_kind::nodal_stereo;
  }
  // Group 1 is a MOCAP group (mocap kinds) or an OBJECT group (sync_object).
  bool mocap() const {
    return kind == scene_kind::mocap_survey || kind == scene_kind::mocap_locked ||
           kind == scene_kind::mocap_stereo;
  }
  bool has_group() const {
    if (kind == scene_kind::all) {
      for (const camera_setup& c : setups)
        if (c.sync != sync_role::off) return true;
      return false;
    }
    return mocap() || kind == scene_kind::sync_object;
  }
  // The cameras the scene holds: `cameras`, twice that for stereo pairs; at least two for
  // sync_object, two for mocap_stereo, three for mocap_locked.
  int num_cameras() const {
    if (kind == scene_kind::all) return static_cast<int>(setups.size());
    if (kind == scene_kind::sync_object) return cameras > 2 ? cameras : 2;
    if (kind == scene_kind::mocap_stereo) return 2;
    if (kind == scene_kind::mocap_locked) return kLockedCameras;
    return pairs() ? 2 * cameras : cameras;
  }
  bool secondary(int k) const {
    if (kind == scene_kind::all) return setups[static_cast<std::size_t>(k)].secondary;
    return pairs() && k % 2 == 1;
  }
  // Camera k is the primary of a stereo pair.
  bool primary(int k) const {
    if (kind == scene_kind::all) return k + 1 < num_cameras() && secondary(k + 1);
    return pairs() && !secondary(k);
  }
  sync_role sync(int k) const {
    if (kind == scene_kind::all) return setups[static_cast<std::size_t>(k)].sync;
    if (kind != scene_kind::mocap_survey && kind != scene_kind::sync_object &&
        kind != scene_kind::mocap_locked)
      return sync_role::off;
    return k == 0 ? sync_role::primary : sync_role::secondary;
  }
  // A zoom camera: the truth zoom runs linearly from zoom_from at the first frame to zoom_to at
  // the last (equal for a constant zoom); the images are taken at kFocalLengthCm times the
  // zoom, and the project lets the solver calculate the zoom.
  bool zoom = false;
  double zoom_from = 1.0;
  double zoom_to = 1.0;
  // The first `survey` points are exactly surveyed at their true positions (SURVEY_EXACT).
  int survey = 0;
  // The first `group_survey` points of group 1 are exactly surveyed: every sample of a MOCAP
  // point at its truth position, an OBJECT point at its shape position. mocap_survey surveys
  // every point.
  int group_survey = 0;

  // The first `free_cameras` cameras stand on the arc at the lens's focal length, free of any
  // position constraint, whatever the path and the zoom: a free camera beside tripod or zoom
  // cameras.
  int free_cameras = 0;

  bool free_camera(int k) const { return k < free_cameras; }
  camera_path path_of(int k) const { return camera(k).path; }
  bool zoom_of(int k) const { return camera(k).zoom; }

  // Camera k's settings: its own of the kind all, the scene-wide ones otherwise (the middle
  // point then as make_scene places the camera).
  camera_setup camera(int k) const;
};

// The kind all: one project of several kinds, each on its own camera: a sequence camera on an
// arc; a stereo pair on a dolly; a zoom camera whose zoom ramps up; a tripod camera; one
// camera with its rotation channels x and z locked and one with its path locked in every
// axis; the floor under the points and 4 surveyed points; an OBJECT group of kObjectPoints
// points moving rigidly, filmed by the arc camera (SYNC_PRIMARY) and the locked one
// (SYNC_SECONDARY) in the middle half of the frames. The fixed seed; `frames` and
// `points` size it (24 and 30 for the tests, larger for the benchmarks).
options combined_options(int frames, int points);
// Its sizes: the tests' (the sanitizer build solves it in CI) and the benchmarks'.
struct combined_size {
  int frames;
  int points;
};
inline constexpr combined_size kCombinedTests{24, 30};
inline constexpr combined_size kCombinedBench{60, 120};

struct pose {
  umath::mat3d r;  // columns: the camera's x, y, z axes in the world
  umath::vek3d c;  // centre
};

// The frames first .. first + count - 1 of one point in one camera.
struct window {
  int first = 0;
  int count = 0;
};

// The second point group of a scene: its points at every frame, and their observations in
// every camera at every frame.
struct group_truth {
  // The frames the group is tracked in: every frame, or the kind all's group window.
  window tracked;
  // OBJECT: the points in object coordinates; the object's motion at frame f carries them to
  // at[f]. Empty for a MOCAP group.
  std::vector<umath::vek3d> shape;
  std::vector<pose> motion;                // [frame]: object to world (r, then + c)
  std::vector<std::vector<umath::vek3d>> at;  // [frame][point], world positions
  // [camera][point][m]: the noisy pixel of frame tracked.first + m; empty in a camera without
  // a sync role of the kind all.
  std::vector<std::vector<std::vector<umath::vek2d>>> uv;

  int num_points() const { return at.empty() ? 0 : static_cast<int>(at.front().size()); }
};

struct truth_scene {
  // The options as made: a kind's own camera and group settings filled in (the mocap kinds
  // have no camera-group points, mocap_locked a fixed position and constant rotation, a pair
  // of mocap_stereo the toe-in of its convergence).
  options opt;
  std::vector<umath::vek3d> points;
  std::vector<std::vector<pose>> poses;      // [camera][frame]
  std::vector<std::vector<window>> windows;  // [camera][point]
  // [camera][point][m]: the observed (noisy) pixel of frame windows[k][i].first + m.
  std::vector<std::vector<std::vector<umath::vek2d>>> uv;
  group_truth group;  // empty without a second group

  // The observations of the camera point group.
  int num_observations() const;
  // The truth zoom of a frame: 1 without the zoom option; of camera k's frame, its own.
  double zoom(int frame) const;
  // The truth zoom of camera k's frame: 1 for a camera that does not zoom (a free one too).
  double zoom(int camera, int frame) const;
  // Whether point i lies on the floor (0) or the ceiling (1) and is constrained to it.
  bool on_plane(int i, int plane) const;
  bool constrained(int i) const;
  bool surveyed(int i) const { return i < opt.survey; }
  bool group_surveyed(int i) const { return i < opt.group_survey; }
};

// The scene of the options; std::invalid_argument for sizes below 1, a negative sigma, a
// negative number of camera-group points or camera-group points of a kind other than mocap, a
// fixed window longer than the frames, more surveyed points than points, more free cameras
// than cameras, a zoom that is not finite and positive, or (for their kinds) no mocap point, a
// group survey beyond the group's points, a convergence distance that is not finite and
// positive or a nodal stereo scene of more than one pair; of the kind all, also for no camera,
// a secondary that does not follow a primary or a group window beyond the frames.
truth_scene make_scene(const options& opt);

// The secondary of a stereo pair whose primary stands at p: turned by the toe-in about its own
// y axis, at c + M R offset_cm with M the turn by half the toe-in about p's y axis and
// offset_cm (interocular, vertical shift, depth shift) in p's axes.
pose stereo_secondary(const pose& p, const umath::vek3d& offset_cm, double toe_in_deg);

// The camera looking from c at the origin with up (0, 1, 0).
pose look_at_origin(const umath::vek3d& c);

// The Euler angles (phi, the, psi) of a pose's rotation in degrees, as the project's rotation
// channels (y, x, z) hold them.
umath::vek3d euler_degrees(const pose& p);

// Image coordinates (x, y) of X at the focal length kFocalLengthCm times zoom; p_z must be
// negative (in front of the camera).
umath::vek2d project(const pose& cam, const umath::vek3d& x, double zoom = 1.0);
umath::vek2d to_pixel(const umath::vek2d& xy);
umath::vek2d from_pixel(const umath::vek2d& uv);

// The RMS over every observation of |pi(X) - uv| in pixels, from a solver's poses ([camera]
// [frame], as the scene's) and points, at the truth zoom. +infinity when a point lies at or behind a camera
// that observes it; std::invalid_argument when the sizes differ from the scene's.
double pixel_rms(const truth_scene& s, const std::vector<std::vector<pose>>& poses,
                 const std::vector<umath::vek3d>& points);
// The same over the observations of both groups, with the second group's world positions
// group_at ([frame][point], as group.at).
double pixel_rms(const truth_scene& s, const std::vector<std::vector<pose>>& poses,
                 const std::vector<umath::vek3d>& points,
                 const std::vector<std::vector<umath::vek3d>>& group_at);

// The toe-in of a pair whose viewing axes meet at distance d: twice atan(interocular / 2 / d),
// in degrees.
double convergence_toe_in_deg(double interocular_cm, double d_cm);

}  // namespace ph::scene

#endif
