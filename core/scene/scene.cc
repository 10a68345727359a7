/*
 * Builds scenes whose answer is known and measures how well a candidate solution explains them.
 * make_scene merges a kind's own settings into the options, checks them, and then makes points,
 * camera poses, track windows and pixel observations in that order, with the second group last
 * because its images need the poses. Separate salted streams feed the points, windows, noise and
 * second group, so a change in one kind of draw does not disturb the others. project and to_pixel
 * are the single camera model behind both the observations and pixel_rms, so the truth fed back in
 * leaves only the added noise as error.
 */
#include "core/scene/scene.h"

#include "core/scene/scene_stream.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "numerics/umath_rot.h"

namespace ph::scene {

namespace {

using detail::stream;

constexpr double kPi = 3.14159265358979323846;

// Salts of the three streams: points, windows, noise.
constexpr std::uint64_t kPointsSalt = 0x01;
constexpr std::uint64_t kWindowsSalt = 0x02;
constexpr std::uint64_t kNoiseSalt = 0x03;
// And those of the second group: its points and motion, its noise.
constexpr std::uint64_t kGroupSalt = 0x04;
constexpr std::uint64_t kGroupNoiseSalt = 0x05;
// The box of the mocap points' rest positions and of the object's shape, and the amplitudes
// of the mocap points' swings.
constexpr double kGroupHalfCm = 60.0;
// Added to the rest box of 60 cm, the swings keep a mocap point within 100, 85 and 100 cm of the
// origin along x, y and z.
constexpr double kSwingCm[3] = {40.0, 25.0, 40.0};

umath::vek3d cross(const umath::vek3d& a, const umath::vek3d& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

// The argument must not be the zero vector, whose length cannot be divided out.
umath::vek3d unit3(const umath::vek3d& a) {
  const double n = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
  return {a[0] / n, a[1] / n, a[2] / n};
}

void check(bool ok, const std::string& what) {
  if (!ok) throw std::invalid_argument("ph::scene::make_scene: " + what);
}

// The points of a nodal stereo scene seen from c along the view r: directions within the
// spread about -z, narrowed by the largest zoom, at distances kNodalNearCm to kNodalFarCm.
void place_nodal_points(const truth_scene& s, const umath::mat3d& r, const umath::vek3d& c,
                        stream& pts, std::vector<umath::vek3d>& points) {
  // The ramp is linear, so its largest value stands at one of its two ends. Dividing the spread by
  // it keeps the points within the narrowest view of the take.
  const double zoom = std::max(s.zoom(0), s.zoom(s.opt.frames - 1));
  for (umath::vek3d& x : points) {
    const double a = pts.uniform(-1, 1) * kNodalSpreadDeg[0] / zoom * kPi / 180.0;
    const double b = pts.uniform(-1, 1) * kNodalSpreadDeg[1] / zoom * kPi / 180.0;
    const double d = pts.uniform(kNodalNearCm, kNodalFarCm);
    // v is in camera axes with -z ahead. The loop below turns it into the world with r and goes d
    // along it from c, so d is the distance along the ray and not the depth.
    const umath::vek3d v = unit3({std::tan(a), std::tan(b), -1.0});
    for (int i = 0; i < 3; ++i)
      x[i] = c[i] + d * (r(i, 0) * v[0] + r(i, 1) * v[1] + r(i, 2) * v[2]);
  }
}

}  // namespace

// Counts the camera point group only; the images of the second group in group.uv are not included.
int truth_scene::num_observations() const {
  int n = 0;
  for (const auto& cam : windows)
    for (const window& w : cam) n += w.count;
  return n;
}

bool truth_scene::on_plane(int i, int plane) const {
  return opt.planes != planes::none && i % 3 == plane;
}

// make_scene moves the points with i % 3 == 1 to the ceiling height for planes::floor too, but
// they count as constrained only for floor_and_ceiling. Of six points, the floor alone constrains
// 0 and 3, and both planes constrain 0, 1, 3 and 4.
bool truth_scene::constrained(int i) const {
  return on_plane(i, 0) || (opt.planes == planes::floor_and_ceiling && on_plane(i, 1));
}

pose stereo_secondary(const pose& p, const umath::vek3d& offset_cm, double toe_in_deg) {
  const double toe = toe_in_deg * kPi / 180.0;
  const umath::vek3d y{p.r(0, 1), p.r(1, 1), p.r(2, 1)};
  const umath::vek3d x{p.r(0, 0), p.r(1, 0), p.r(2, 0)};
  const umath::vek3d z{p.r(0, 2), p.r(1, 2), p.r(2, 2)};
  pose b;
  b.r = p.r * umath::so3_map_aaa<double>(toe, umath::vek3d{0, 1, 0});
  // A shift of 0 adds nothing, so an unshifted rig is placed to the bit as ever.
  umath::vek3d along = x * offset_cm[0];
  if (offset_cm[1] != 0) along = along + y * offset_cm[1];
  if (offset_cm[2] != 0) along = along + z * offset_cm[2];
  // The offset is turned by half the toe-in, so the baseline makes the same angle with both eyes.
  // With a toe-in of 2 degrees and no shifts it lies 1 degree from the x axis of each, and the two
  // views meet in front of the middle of the baseline.
  const umath::vek3d o = umath::so3_map_aaa<double>(toe / 2, y) * along;
  b.c = {p.c[0] + o[0], p.c[1] + o[1], p.c[2] + o[2]};
  return b;
}

// c must lie off the vertical axis through the origin, where the cross product with (0, 1, 0)
// vanishes and x has no direction. The columns of r are the camera's axes in the world: c = (0, 0,
// 5) gives z = (0, 0, 1), x = (1, 0, 0) and y = (0, 1, 0), the identity.
pose look_at_origin(const umath::vek3d& c) {
  const umath::vek3d z = unit3(c);  // the camera looks along -z, towards the origin
  const umath::vek3d x = unit3(cross(umath::vek3d{0, 1, 0}, z));
  const umath::vek3d y = cross(z, x);
  pose p;
  for (int i = 0; i < 3; ++i) {
    p.r(i, 0) = x[i];
    p.r(i, 1) = y[i];
    p.r(i, 2) = z[i];
  }
  p.c = c;
  return p;
}

// The angles come back in the axis order 1, 0, 2, so the first is about y and the second about x.
// A caller that needs x, y, z order must swap them, as the project writer does.
umath::vek3d euler_degrees(const pose& p) {
  return umath::euler3_map_hnonzero(umath::hunit_map_so3(p.r), 1, 0, 2) * (180.0 / kPi);
}

namespace {

// The zoom ramp from `from` at the first frame to `to` at the last.
double ramp(double from, double to, int frame, int frames) {
  // A single frame takes the start value, which also avoids dividing by zero. From 1.0 to 1.3 over
  // 4 frames the factors are 1.0, 1.1, 1.2 and 1.3.
  const double t = frames > 1 ? static_cast<double>(frame) / (frames - 1) : 0.0;
  return from + (to - from) * t;
}

// The arc's middle point of camera k (radians about the vertical axis): the kind all's own,
// otherwise the cameras spread evenly, 35 degrees apart for sync_object, or a third of the
// circle apart for mocap_locked.
double middle_of(const options& opt, int k) {
  if (opt.kind == scene_kind::all)
    return opt.setups[static_cast<std::size_t>(k)].middle_deg * kPi / 180.0;
  // Both eyes of a pair share one arc, so opt.cameras counts pairs there: with 3 pairs, cameras 4
  // and 5 are on arc 2, at 240 degrees.
  const int arc = opt.pairs() ? k / 2 : k;
  double middle = 2 * kPi * arc / opt.cameras;
  if (opt.kind == scene_kind::sync_object) middle = kSyncArcApartDeg * kPi / 180.0 * arc;
  if (opt.kind == scene_kind::mocap_locked) middle = 2 * kPi * arc / kLockedCameras;
  return middle;
}

}  // namespace

double truth_scene::zoom(int frame) const {
  if (!opt.zoom) return 1.0;
  return ramp(opt.zoom_from, opt.zoom_to, frame, opt.frames);
}

// For the kind all, each camera's own setup decides and the scene-wide ramp is ignored. A camera
// that does not zoom returns 1, which leaves the focal length as it is.
double truth_scene::zoom(int camera, int frame) const {
  if (opt.kind != scene_kind::all) return opt.zoom_of(camera) ? zoom(frame) : 1.0;
  const camera_setup& c = opt.setups[static_cast<std::size_t>(camera)];
  return c.zoom ? ramp(c.zoom_from, c.zoom_to, frame, opt.frames) : 1.0;
}

// For every kind but all, the setup is put together from the scene-wide options. A free camera
// falls back to the arc path without zoom but keeps the rotation constraint and the lock. The sync
// role is not filled in here; callers ask options::sync(k) for it.
camera_setup options::camera(int k) const {
  if (kind == scene_kind::all) return setups[static_cast<std::size_t>(k)];
  camera_setup c;
  c.path = free_camera(k) ? camera_path::arc : path;
  c.middle_deg = middle_of(*this, k) * 180.0 / kPi;
  c.rotation = rotation;
  c.lock = lock;
  c.zoom = zoom && !free_camera(k);
  c.zoom_from = zoom_from;
  c.zoom_to = zoom_to;
  c.secondary = secondary(k);
  return c;
}

options combined_options(int frames, int points) {
  options o;
  o.kind = scene_kind::all;
  o.frames = frames;
  o.points = points;
  o.planes = planes::floor;
  o.survey = 4;
  camera_setup arc;
  camera_setup dolly;
  dolly.path = camera_path::dolly;
  dolly.middle_deg = 60;
  camera_setup secondary = dolly;
  secondary.secondary = true;
  camera_setup zoom;
  zoom.middle_deg = -60;
  zoom.zoom = true;
  zoom.zoom_from = 1.0;
  zoom.zoom_to = 1.3;
  camera_setup tripod;
  tripod.path = camera_path::tripod;
  tripod.middle_deg = 120;
  camera_setup rotation;
  rotation.middle_deg = -120;
  rotation.rotation.x = rotation.rotation.z = true;
  camera_setup locked;
  locked.middle_deg = 180;
  locked.lock = {true, true, true};
  arc.sync = sync_role::primary;
  locked.sync = sync_role::secondary;
  // The secondary has to follow the dolly directly, because make_scene derives a secondary's poses
  // from camera k - 1.
  o.setups = {arc, dolly, secondary, zoom, tripod, rotation, locked};
  // The group is tracked in the middle of the take with equal gaps at both ends: 50 frames give
  // first 12 and count 26, frames 12 to 37. Below 4 frames the gap is 0 and the whole take is
  // used.
  o.group_first = frames / 4;
  o.group_frames = frames - 2 * (frames / 4);
  return o;
}

// The result is measured in half film backs, so the image edges lie at -1 and 1. The point must be
// ahead of the camera: one behind it would come out mirrored and one at depth 0 has no image,
// which is why rms_sum::add tests the depth before calling this.
umath::vek2d project(const pose& cam, const umath::vek3d& x, double zoom) {
  const umath::vek3d d{x[0] - cam.c[0], x[1] - cam.c[1], x[2] - cam.c[2]};
  umath::vek3d p{};
  // Going through the columns of r multiplies by its transpose, which takes the world offset into
  // camera axes.
  for (int j = 0; j < 3; ++j) p[j] = cam.r(0, j) * d[0] + cam.r(1, j) * d[1] + cam.r(2, j) * d[2];
  const double fl = kFocalLengthCm * zoom;
  return {(fl * p[0] / -p[2]) / (kFilmBackWidthCm / 2), (fl * p[1] / -p[2]) / (kFilmBackHeightCm / 2)};
}

// Pixel rows count downwards, so y is flipped: (-1, 1) becomes pixel (0, 0) and (0, 0) the image
// centre. from_pixel is the exact counterpart, and a change to one needs the same change in the
// other.
umath::vek2d to_pixel(const umath::vek2d& xy) {
  return {(xy[0] + 1) * (kWidthPx / 2.0), (1 - xy[1]) * (kHeightPx / 2.0)};
}

umath::vek2d from_pixel(const umath::vek2d& uv) {
  return {uv[0] / (kWidthPx / 2.0) - 1, 1 - uv[1] / (kHeightPx / 2.0)};
}

namespace {

umath::vek3d add(const umath::vek3d& a, const umath::vek3d& b) {
  return {a[0] + b[0], a[1] + b[1], a[2] + b[2]};
}

// A kind's own settings over the options.
options kind_options(options opt) {
  if (opt.mocap()) {
    opt.points = opt.camera_points;
    // The survey count refers to the camera group's points, so with none of them it has to drop to
    // 0 or the range check in make_scene would throw.
    if (opt.camera_points == 0) opt.survey = 0;
  }
  if (opt.kind == scene_kind::mocap_survey) opt.group_survey = opt.mocap_points;
  if (opt.kind == scene_kind::mocap_locked) {
    opt.position = position_constraint{};
    opt.position.kind = position_kind::point;
    opt.rotation = rotation_constraint{true, false, false, false};
  }
  // The toe-in follows from the convergence distance here and replaces a value given in the
  // options.
  if (opt.kind == scene_kind::mocap_stereo)
    opt.toe_in_deg = convergence_toe_in_deg(opt.interocular_cm, opt.convergence_cm);
  return opt;
}

// The second group: the mocap points swinging about their rest positions, or the object's
// shape carried by its motion; every point seen by every camera at every frame.
void make_group(truth_scene& s) {
  const options& opt = s.opt;
  group_truth& g = s.group;
  stream draw(opt.seed, kGroupSalt);
  const std::size_t frames = static_cast<std::size_t>(opt.frames);
  const int n = opt.mocap() ? opt.mocap_points : kObjectPoints;
  std::vector<umath::vek3d> rest(static_cast<std::size_t>(n)), phase(rest.size());
  for (std::size_t p = 0; p < rest.size(); ++p)
    for (int a = 0; a < 3; ++a) {
      rest[p][a] = draw.uniform(-kGroupHalfCm, kGroupHalfCm);
      // The phases are drawn for an object as well, although only mocap points swing. Leaving
      // these draws out there would shift the stream and change the object's shape.
      phase[p][a] = draw.uniform(0, 2 * kPi);
    }
  if (!opt.mocap()) g.shape = rest;
  g.at.resize(frames);
  for (std::size_t f = 0; f < frames; ++f) {
    const double t = opt.frames > 1 ? static_cast<double>(f) / (opt.frames - 1) - 0.5 : 0.0;
    if (!opt.mocap()) {
      // At the middle of the take t is 0 and the pose is the identity, so the shape stands in the
      // world as drawn. At the last frame t is 0.5 and the object has moved by (60, 15, -45) cm.
      const pose m{umath::so3_map_so3alg(umath::vek3d{0.6 * t, 0.9 * t, -0.3 * t}),
                   umath::vek3d{120 * t, 30 * t, -90 * t}};
      g.motion.push_back(m);
      for (const umath::vek3d& x : g.shape) g.at[f].push_back(add(m.r * x, m.c));
      continue;
    }
    const double rate[3] = {1.2, 1.6, 1.0};  // swings over the take
    for (std::size_t p = 0; p < rest.size(); ++p) {
      umath::vek3d x = rest[p];
      for (int a = 0; a < 3; ++a) x[a] += kSwingCm[a] * std::sin(2 * kPi * rate[a] * t + phase[p][a]);
      g.at[f].push_back(x);
    }
  }
  g.tracked = {0, opt.frames};
  // A group_frames of 0 means that no range was given, and the group is then tracked over the
  // whole take.
  if (opt.kind == scene_kind::all && opt.group_frames > 0) g.tracked = {opt.group_first, opt.group_frames};
  const std::size_t first = static_cast<std::size_t>(g.tracked.first);
  const std::size_t end = first + static_cast<std::size_t>(g.tracked.count);
  // The group's noise has its own stream, so adding a second group leaves the camera group's
  // pixels as they were.
  stream noise(opt.seed, kGroupNoiseSalt);
  g.uv.resize(s.poses.size());
  for (std::size_t k = 0; k < g.uv.size(); ++k) {
    g.uv[k].resize(rest.size());
    // The per-point lists exist but stay empty for such a camera. The project writer then writes
    // no segment and pixel_rms finds nothing to add.
    if (opt.kind == scene_kind::all && opt.sync(static_cast<int>(k)) == sync_role::off) continue;
    for (std::size_t p = 0; p < rest.size(); ++p)
      for (std::size_t f = first; f < end; ++f) {
        const int fi = static_cast<int>(f);
        umath::vek2d uv =
            to_pixel(project(s.poses[k][f], g.at[f][p], s.zoom(static_cast<int>(k), fi)));
        if (opt.sigma_px > 0) {
          uv[0] += opt.sigma_px * noise.normal();
          uv[1] += opt.sigma_px * noise.normal();
        }
        g.uv[k][p].push_back(uv);
      }
  }
}

}  // namespace

double convergence_toe_in_deg(double interocular_cm, double d_cm) {
  return 2 * std::atan2(interocular_cm / 2, d_cm) * 180.0 / kPi;
}

truth_scene make_scene(const options& given) {
  // This check must read the options as given; those after it read the merged ones, because
  // kind_options replaces the point count and other fields and the scene is built from the result.
  check(given.camera_points >= 0 && (given.camera_points == 0 || given.mocap()),
        "camera-group points are of the mocap kinds");
  const options opt = kind_options(given);
  check(opt.frames >= 1 && (opt.points >= 1 || opt.mocap()) && opt.cameras >= 1,
        "sizes must be at least 1");
  check(!opt.mocap() || opt.mocap_points >= 1, "a mocap group needs points");
  check(opt.group_survey >= 0 && opt.group_survey <= (opt.mocap() ? opt.mocap_points : kObjectPoints),
        "the surveyed group points must be points");
  check(opt.kind != scene_kind::mocap_stereo ||
            (std::isfinite(opt.convergence_cm) && opt.convergence_cm > 0),
        "the convergence distance must be finite and > 0");
  check(opt.sigma_px >= 0 && std::isfinite(opt.sigma_px), "sigma must be finite and >= 0");
  check(opt.window_frames >= 0 && opt.window_frames <= opt.frames,
        "the window must fit the frames");
  check(opt.survey >= 0 && opt.survey <= opt.points, "the surveyed points must be points");
  check(opt.kind != scene_kind::nodal_stereo || opt.cameras == 1,
        "a nodal stereo scene holds one pair");
  check(opt.free_cameras >= 0 && opt.free_cameras <= opt.num_cameras(),
        "the free cameras must be cameras");
  for (const double z : {opt.zoom_from, opt.zoom_to})
    check(!opt.zoom || (std::isfinite(z) && z > 0), "the zoom must be finite and > 0");
  check(opt.kind != scene_kind::all || !opt.setups.empty(), "the kind all needs cameras");
  check(opt.kind != scene_kind::all ||
            (opt.group_first >= 0 && opt.group_frames >= 0 &&
             opt.group_first + opt.group_frames <= opt.frames),
        "the group's frames must fit the frames");
  for (std::size_t k = 0; opt.kind == scene_kind::all && k < opt.setups.size(); ++k) {
    const camera_setup& c = opt.setups[k];
    // k > 0 is tested first, so the first camera never looks at an entry before it. A secondary
    // cannot serve as the primary of another.
    check(!c.secondary || (k > 0 && !opt.setups[k - 1].secondary),
          "a secondary follows a primary");
    for (const double z : {c.zoom_from, c.zoom_to})
      check(!c.zoom || (std::isfinite(z) && z > 0), "the zoom must be finite and > 0");
  }
  truth_scene s;
  // Set before anything is drawn, since the zoom functions and place_nodal_points read their
  // settings from s.opt.
  s.opt = opt;

  stream pts(opt.seed, kPointsSalt);
  s.points.resize(static_cast<std::size_t>(opt.points));
  for (auto& x : s.points)
    for (int a = 0; a < 3; ++a) x[a] = pts.uniform(-kBoxHalfCm[a], kBoxHalfCm[a]);
  const bool nodal = opt.kind == scene_kind::nodal_stereo;
  // The box positions drawn above are overwritten, but their draws have advanced pts, so the nodal
  // directions come from the numbers after them.
  if (nodal) {
    const pose o = look_at_origin({0, kArcHeightCm, kArcRadiusCm});
    place_nodal_points(s, o.r, o.c, pts, s.points);
  }
  // The planes move points after the draws, so every other point keeps its place.
  for (int i = 0; i < opt.points; ++i)
    for (int plane : {0, 1})
      if (opt.planes != planes::none && i % 3 == plane)
        s.points[static_cast<std::size_t>(i)][1] = plane == 0 ? kFloorCm : kCeilingCm;

  const double span = kArcSpanDeg * kPi / 180.0;
  s.poses.resize(static_cast<std::size_t>(opt.num_cameras()));
  for (int k = 0; k < opt.num_cameras(); ++k) {
    auto& frames = s.poses[static_cast<std::size_t>(k)];
    // Works because the cameras are built in ascending order: the primary at k - 1 already has all
    // its poses. s.poses has its full size before the loop, so the references into it stay valid.
    if (opt.secondary(k)) {
      for (const pose& p : s.poses[static_cast<std::size_t>(k - 1)])
        frames.push_back(stereo_secondary(p, opt.stereo_offset_cm(), opt.toe_in_deg));
      continue;
    }
    const double middle = middle_of(opt, k);
    const camera_path path = opt.camera(k).path;
    frames.reserve(static_cast<std::size_t>(opt.frames));
    if (opt.kind == scene_kind::mocap_locked || opt.kind == scene_kind::mocap_stereo) {
      // Standing still at the arc's middle point, looking at the origin.
      const pose still = look_at_origin(
          {kArcRadiusCm * std::sin(middle), kArcHeightCm, kArcRadiusCm * std::cos(middle)});
      frames.assign(static_cast<std::size_t>(opt.frames), still);
      continue;
    }
    for (int j = 0; j < opt.frames; ++j) {
      // t runs from -0.5 to 0.5 over the take and is 0 for a single frame, which then shows the
      // middle of the path.
      const double t = opt.frames > 1 ? static_cast<double>(j) / (opt.frames - 1) - 0.5 : 0.0;
      if (path == camera_path::tripod || nodal) {
        // One centre; the view turns by the pan about the vertical, then tilts about its x.
        // A nodal primary stands half the stereo offset from that centre, to the left (and
        // below and behind it for positive shifts).
        const pose o = look_at_origin({kArcRadiusCm * std::sin(middle), kArcHeightCm,
                                       kArcRadiusCm * std::cos(middle)});
        const umath::mat3d pan =
            umath::so3_map_so3alg(umath::vek3d{0, 2 * kTripodPanDeg * t * kPi / 180.0, 0});
        const umath::mat3d tilt = umath::so3_map_so3alg(
            umath::vek3d{kTripodTiltDeg * std::sin(2 * kPi * t) * kPi / 180.0, 0, 0});
        // The pan acts from the left, in world axes, and the tilt from the right, in the camera's
        // own. The pan goes from -kTripodPanDeg to kTripodPanDeg, while the tilt makes one full
        // sine and is back at 0 at the middle and at the end.
        pose p{pan * o.r * tilt, o.c};
        const double h = nodal ? opt.interocular_cm / 2 : 0.0;
        const double v = nodal ? opt.vertical_shift_cm / 2 : 0.0;
        const double d = nodal ? opt.depth_shift_cm / 2 : 0.0;
        // The shift uses the axes of the turned pose, so it is redone for every frame. Without
        // toe-in the secondary lands equally far on the other side, and the middle of the pair
        // stays on one centre.
        for (int i = 0; i < 3; ++i) {
          p.c[i] -= h * p.r(i, 0);
          if (v != 0) p.c[i] -= v * p.r(i, 1);
          if (d != 0) p.c[i] -= d * p.r(i, 2);
        }
        frames.push_back(p);
        continue;
      }
      if (path == camera_path::dolly) {
        // Along the tangent of the arc's middle, oriented as there.
        pose p = look_at_origin({kArcRadiusCm * std::sin(middle), kArcHeightCm,
                                 kArcRadiusCm * std::cos(middle)});
        const double d = 2 * kDollyHalfCm * t;
        // (cos, 0, -sin) is the direction in which the arc runs at its middle. The orientation is
        // not recomputed, so the camera looks at the origin only where d is 0.
        p.c = {p.c[0] + d * std::cos(middle), p.c[1], p.c[2] - d * std::sin(middle)};
        frames.push_back(p);
        continue;
      }
      // The arc is centred on its middle angle: three frames stand at middle - span / 2, middle
      // and middle + span / 2.
      const double a = middle + span * t;
      frames.push_back(look_at_origin({kArcRadiusCm * std::sin(a), kArcHeightCm,
                                       kArcRadiusCm * std::cos(a)}));
    }
  }

  stream win(opt.seed, kWindowsSalt);
  s.windows.assign(static_cast<std::size_t>(opt.num_cameras()),
                   std::vector<window>(static_cast<std::size_t>(opt.points)));
  for (auto& cam : s.windows)
    for (window& w : cam) {
      if (!opt.windows) {
        w = {0, opt.frames};
        continue;
      }
      // A take shorter than kMinWindow lowers the minimum to its own length, so the range for the
      // draw is never reversed.
      const int shortest = opt.frames < kMinWindow ? opt.frames : kMinWindow;
      w.count = opt.window_frames > 0 ? opt.window_frames : win.integer(shortest, opt.frames);
      // The upper bound keeps the window inside the take: 4 of 10 frames can start at 6 at the
      // latest and then cover frames 6 to 9.
      w.first = win.integer(0, opt.frames - w.count);
    }

  stream noise(opt.seed, kNoiseSalt);
  s.uv.resize(static_cast<std::size_t>(opt.num_cameras()));
  for (std::size_t k = 0; k < s.uv.size(); ++k) {
    s.uv[k].resize(s.points.size());
    for (std::size_t i = 0; i < s.points.size(); ++i) {
      const window& w = s.windows[k][i];
      auto& obs = s.uv[k][i];
      obs.reserve(static_cast<std::size_t>(w.count));
      for (int m = 0; m < w.count; ++m) {
        // Observations are stored from the window's start: for a window beginning at frame 5,
        // entry 2 belongs to frame 7. pixel_rms and the project's start_index rely on this.
        const int f = w.first + m;
        umath::vek2d uv =
            to_pixel(project(s.poses[k][static_cast<std::size_t>(f)], s.points[i],
                             s.zoom(static_cast<int>(k), f)));
        // With sigma 0 nothing is drawn and the pixels are the plain projections.
        if (opt.sigma_px > 0) {
          uv[0] += opt.sigma_px * noise.normal();
          uv[1] += opt.sigma_px * noise.normal();
        }
        obs.push_back(uv);
      }
    }
  }
  if (opt.has_group()) make_group(s);
  return s;
}

namespace {

// The squared pixel errors of observations; false for a point at or behind its camera.
struct rms_sum {
  double sum = 0;
  long n = 0;

  bool add(const pose& cam, const umath::vek3d& x, double zoom, const umath::vek2d& o) {
    // Depth along the viewing direction -z: a point at or behind the camera has no image.
    const double depth = -(cam.r(0, 2) * (x[0] - cam.c[0]) + cam.r(1, 2) * (x[1] - cam.c[1]) +
                           cam.r(2, 2) * (x[2] - cam.c[2]));
    // Written as a negation so that a NaN depth is refused too. The sums are still untouched at
    // this point.
    if (!(depth > 0)) return false;
    const umath::vek2d uv = to_pixel(project(cam, x, zoom));
    // Both axes enter as one observation, so the result is a distance in pixels: a single error of
    // (3, 4) adds 25 and gives an rms of 5.
    sum += (uv[0] - o[0]) * (uv[0] - o[0]) + (uv[1] - o[1]) * (uv[1] - o[1]);
    ++n;
    return true;
  }
};

// The loops that follow index poses and points by the scene's own windows without further tests,
// so every size has to agree before they start.
void check_sizes(const truth_scene& s, const std::vector<std::vector<pose>>& poses,
                 const std::vector<umath::vek3d>& points) {
  if (poses.size() != s.poses.size() || points.size() != s.points.size())
    throw std::invalid_argument("ph::scene::pixel_rms: sizes differ from the scene's");
  for (std::size_t k = 0; k < poses.size(); ++k)
    if (poses[k].size() != s.poses[k].size())
      throw std::invalid_argument("ph::scene::pixel_rms: frame count of camera " +
                                  std::to_string(k) + " differs from the scene's");
}

// Adds the camera point group's observations; false as rms_sum::add.
bool add_points(rms_sum& r, const truth_scene& s, const std::vector<std::vector<pose>>& poses,
                const std::vector<umath::vek3d>& points) {
  for (std::size_t k = 0; k < s.uv.size(); ++k)
    for (std::size_t i = 0; i < s.uv[k].size(); ++i) {
      const window& w = s.windows[k][i];
      for (int m = 0; m < w.count; ++m)
        if (!r.add(poses[k][static_cast<std::size_t>(w.first + m)], points[i],
                   s.zoom(static_cast<int>(k), w.first + m),
                   s.uv[k][i][static_cast<std::size_t>(m)]))
          return false;
    }
  return true;
}

double root_mean(const rms_sum& r) {
  // Without observations the result is 0 and not a division by zero.
  return r.n > 0 ? std::sqrt(r.sum / static_cast<double>(r.n)) : 0.0;
}

}  // namespace

// Only poses and points are judged; the zoom is taken from the truth. Since a projection does not
// change when cameras and points undergo the same similarity, a candidate need not be aligned with
// the scene first. A point behind its camera gives infinity, which fails every upper bound.
double pixel_rms(const truth_scene& s, const std::vector<std::vector<pose>>& poses,
                 const std::vector<umath::vek3d>& points) {
  check_sizes(s, poses, points);
  rms_sum r;
  if (!add_points(r, s, poses, points)) return std::numeric_limits<double>::infinity();
  return root_mean(r);
}

// Pools the second group's errors with the camera group's in one mean, so every observation weighs
// the same. group_at is indexed by frame and then by point, over the whole take and not only the
// tracked frames.
double pixel_rms(const truth_scene& s, const std::vector<std::vector<pose>>& poses,
                 const std::vector<umath::vek3d>& points,
                 const std::vector<std::vector<umath::vek3d>>& group_at) {
  check_sizes(s, poses, points);
  const group_truth& g = s.group;
  if (group_at.size() != g.at.size())
    throw std::invalid_argument("ph::scene::pixel_rms: frames of the group differ from the scene's");
  for (std::size_t f = 0; f < group_at.size(); ++f)
    if (group_at[f].size() != g.at[f].size())
      throw std::invalid_argument("ph::scene::pixel_rms: points of the group at frame " +
                                  std::to_string(f) + " differ from the scene's");
  rms_sum r;
  if (!add_points(r, s, poses, points)) return std::numeric_limits<double>::infinity();
  for (std::size_t k = 0; k < g.uv.size(); ++k)
    for (std::size_t p = 0; p < g.uv[k].size(); ++p)
      for (std::size_t m = 0; m < g.uv[k][p].size(); ++m) {
        // The group's images start at its first tracked frame: with first 12, sample 3 belongs to
        // frame 15.
        const std::size_t f = static_cast<std::size_t>(g.tracked.first) + m;
        if (!r.add(poses[k][f], group_at[f][p], s.zoom(static_cast<int>(k), static_cast<int>(f)),
                   g.uv[k][p][m]))
          return std::numeric_limits<double>::infinity();
      }
  return root_mean(r);
}

}  // namespace ph::scene
