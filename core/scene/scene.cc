#include "core/scene/scene.h"

#include "core/scene/scene_stream.h"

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

umath::vek3d cross(const umath::vek3d& a, const umath::vek3d& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

umath::vek3d unit3(const umath::vek3d& a) {
  const double n = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
  return {a[0] / n, a[1] / n, a[2] / n};
}

void check(bool ok, const std::string& what) {
  if (!ok) throw std::invalid_argument("ph::scene::make_scene: " + what);
}

}  // namespace

int truth_scene::num_observations() const {
  int n = 0;
  for (const auto& cam : windows)
    for (const window& w : cam) n += w.count;
  return n;
}

bool truth_scene::on_plane(int i, int plane) const {
  return opt.planes != planes::none && i % 3 == plane;
}

bool truth_scene::constrained(int i) const {
  return on_plane(i, 0) || (opt.planes == planes::floor_and_ceiling && on_plane(i, 1));
}

pose stereo_secondary(const pose& p, double interocular_cm, double toe_in_deg) {
  const double toe = toe_in_deg * kPi / 180.0;
  const umath::vek3d y{p.r(0, 1), p.r(1, 1), p.r(2, 1)};
  const umath::vek3d x{p.r(0, 0), p.r(1, 0), p.r(2, 0)};
  pose b;
  b.r = p.r * umath::so3_map_aaa<double>(toe, umath::vek3d{0, 1, 0});
  const umath::vek3d o = umath::so3_map_aaa<double>(toe / 2, y) * (x * interocular_cm);
  b.c = {p.c[0] + o[0], p.c[1] + o[1], p.c[2] + o[2]};
  return b;
}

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

umath::vek3d euler_degrees(const pose& p) {
  return umath::euler3_map_hnonzero(umath::hunit_map_so3(p.r), 1, 0, 2) * (180.0 / kPi);
}

double truth_scene::zoom(int frame) const {
  if (!opt.zoom) return 1.0;
  const double t = opt.frames > 1 ? static_cast<double>(frame) / (opt.frames - 1) : 0.0;
  return opt.zoom_from + (opt.zoom_to - opt.zoom_from) * t;
}

umath::vek2d project(const pose& cam, const umath::vek3d& x, double zoom) {
  const umath::vek3d d{x[0] - cam.c[0], x[1] - cam.c[1], x[2] - cam.c[2]};
  umath::vek3d p{};
  for (int j = 0; j < 3; ++j) p[j] = cam.r(0, j) * d[0] + cam.r(1, j) * d[1] + cam.r(2, j) * d[2];
  const double fl = kFocalLengthCm * zoom;
  return {(fl * p[0] / -p[2]) / (kFilmBackWidthCm / 2), (fl * p[1] / -p[2]) / (kFilmBackHeightCm / 2)};
}

umath::vek2d to_pixel(const umath::vek2d& xy) {
  return {(xy[0] + 1) * (kWidthPx / 2.0), (1 - xy[1]) * (kHeightPx / 2.0)};
}

umath::vek2d from_pixel(const umath::vek2d& uv) {
  return {uv[0] / (kWidthPx / 2.0) - 1, 1 - uv[1] / (kHeightPx / 2.0)};
}

truth_scene make_scene(const options& opt) {
  check(opt.frames >= 1 && opt.points >= 1 && opt.cameras >= 1, "sizes must be at least 1");
  check(opt.sigma_px >= 0 && std::isfinite(opt.sigma_px), "sigma must be finite and >= 0");
  check(opt.window_frames >= 0 && opt.window_frames <= opt.frames,
        "the window must fit the frames");
  check(opt.survey >= 0 && opt.survey <= opt.points, "the surveyed points must be points");
  check(opt.free_cameras >= 0 && opt.free_cameras <= opt.num_cameras(),
        "the free cameras must be cameras");
  for (const double z : {opt.zoom_from, opt.zoom_to})
    check(!opt.zoom || (std::isfinite(z) && z > 0), "the zoom must be finite and > 0");
  truth_scene s;
  s.opt = opt;

  stream pts(opt.seed, kPointsSalt);
  s.points.resize(static_cast<std::size_t>(opt.points));
  for (auto& x : s.points)
    for (int a = 0; a < 3; ++a) x[a] = pts.uniform(-kBoxHalfCm[a], kBoxHalfCm[a]);
  // The planes move points after the draws, so every other point keeps its place.
  for (int i = 0; i < opt.points; ++i)
    for (int plane : {0, 1})
      if (opt.planes != planes::none && i % 3 == plane)
        s.points[static_cast<std::size_t>(i)][1] = plane == 0 ? kFloorCm : kCeilingCm;

  const double span = kArcSpanDeg * kPi / 180.0;
  s.poses.resize(static_cast<std::size_t>(opt.num_cameras()));
  for (int k = 0; k < opt.num_cameras(); ++k) {
    auto& frames = s.poses[static_cast<std::size_t>(k)];
    if (opt.secondary(k)) {
      for (const pose& p : s.poses[static_cast<std::size_t>(k - 1)])
        frames.push_back(stereo_secondary(p, opt.interocular_cm, opt.toe_in_deg));
      continue;
    }
    const int arc = opt.kind == scene_kind::stereo ? k / 2 : k;
    const double middle = 2 * kPi * arc / opt.cameras;
    frames.reserve(static_cast<std::size_t>(opt.frames));
    for (int j = 0; j < opt.frames; ++j) {
      const double t = opt.frames > 1 ? static_cast<double>(j) / (opt.frames - 1) - 0.5 : 0.0;
      if (opt.path_of(k) == camera_path::tripod) {
        // One centre; the view turns by the pan about the vertical, then tilts about its x.
        const pose o = look_at_origin({kArcRadiusCm * std::sin(middle), kArcHeightCm,
                                       kArcRadiusCm * std::cos(middle)});
        const umath::mat3d pan =
            umath::so3_map_so3alg(umath::vek3d{0, 2 * kTripodPanDeg * t * kPi / 180.0, 0});
        const umath::mat3d tilt = umath::so3_map_so3alg(
            umath::vek3d{kTripodTiltDeg * std::sin(2 * kPi * t) * kPi / 180.0, 0, 0});
        frames.push_back({pan * o.r * tilt, o.c});
        continue;
      }
      if (opt.path_of(k) == camera_path::dolly) {
        // Along the tangent of the arc's middle, oriented as there.
        pose p = look_at_origin({kArcRadiusCm * std::sin(middle), kArcHeightCm,
                                 kArcRadiusCm * std::cos(middle)});
        const double d = 2 * kDollyHalfCm * t;
        p.c = {p.c[0] + d * std::cos(middle), p.c[1], p.c[2] - d * std::sin(middle)};
        frames.push_back(p);
        continue;
      }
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
      const int shortest = opt.frames < kMinWindow ? opt.frames : kMinWindow;
      w.count = opt.window_frames > 0 ? opt.window_frames : win.integer(shortest, opt.frames);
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
        const int f = w.first + m;
        umath::vek2d uv =
            to_pixel(project(s.poses[k][static_cast<std::size_t>(f)], s.points[i],
                             s.zoom(static_cast<int>(k), f)));
        if (opt.sigma_px > 0) {
          uv[0] += opt.sigma_px * noise.normal();
          uv[1] += opt.sigma_px * noise.normal();
        }
        obs.push_back(uv);
      }
    }
  }
  return s;
}

double pixel_rms(const truth_scene& s, const std::vector<std::vector<pose>>& poses,
                 const std::vector<umath::vek3d>& points) {
  if (poses.size() != s.poses.size() || points.size() != s.points.size())
    throw std::invalid_argument("ph::scene::pixel_rms: sizes differ from the scene's");
  for (std::size_t k = 0; k < poses.size(); ++k)
    if (poses[k].size() != s.poses[k].size())
      throw std::invalid_argument("ph::scene::pixel_rms: frame count of camera " +
                                  std::to_string(k) + " differs from the scene's");
  double sum = 0;
  long n = 0;
  for (std::size_t k = 0; k < s.uv.size(); ++k)
    for (std::size_t i = 0; i < s.uv[k].size(); ++i) {
      const window& w = s.windows[k][i];
      for (int m = 0; m < w.count; ++m) {
        const pose& cam = poses[k][static_cast<std::size_t>(w.first + m)];
        const umath::vek3d& x = points[i];
        // Depth along the viewing direction -z: a point at or behind the camera has no image.
        const double depth = -(cam.r(0, 2) * (x[0] - cam.c[0]) + cam.r(1, 2) * (x[1] - cam.c[1]) +
                               cam.r(2, 2) * (x[2] - cam.c[2]));
        if (!(depth > 0)) return std::numeric_limits<double>::infinity();
        const umath::vek2d uv =
            to_pixel(project(cam, x, s.zoom(static_cast<int>(k), w.first + m)));
        const umath::vek2d& o = s.uv[k][i][static_cast<std::size_t>(m)];
        sum += (uv[0] - o[0]) * (uv[0] - o[0]) + (uv[1] - o[1]) * (uv[1] - o[1]);
        ++n;
      }
    }
  return n > 0 ? std::sqrt(sum / static_cast<double>(n)) : 0.0;
}

}  // namespace ph::scene
