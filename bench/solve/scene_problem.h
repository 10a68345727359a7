// The truth scenes of core/scene handed to the reference solvers and their answers handed
// back, so that one function (ph::scene::pixel_rms) measures every solver. Also the start
// values of the adjustments: the truth perturbed by a fixed-seed rotation, shift and point
// offset.
#ifndef MRV_BENCH_SOLVE_SCENE_PROBLEM_H
#define MRV_BENCH_SOLVE_SCENE_PROBLEM_H

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "bench/solve/anchors.h"
#include "core/scene/scene.h"
#include "numerics/num_random.h"
#include "numerics/umath_rot.h"

namespace anchor {

// The scenes' pixel noise and the start of the adjustments: every frame turned by 0.5 degrees
// and moved by 1 % of the arc radius, points (where perturbed) moved by 1 % of it too.
inline constexpr double kSigmaPx = 0.5;
inline constexpr double kStartTurnDeg = 0.5;
inline constexpr double kStartShiftCm = 0.01 * ph::scene::kArcRadiusCm;
inline constexpr std::uint64_t kStartSeed = 0x9E3779B97F4Aull;

inline mat3 to_anchor(const umath::mat3d& m) {
  mat3 r{};
  for (int i = 0; i < 9; ++i) r[i] = m.m[i];
  return r;
}
inline umath::mat3d to_umath(const mat3& m) {
  umath::mat3d r;
  for (int i = 0; i < 9; ++i) r.m[i] = m[i];
  return r;
}

// Every camera of s with its true poses (camera k's frame f at k F + f), the true points and
// every observation.
inline problem problem_of(const ph::scene::truth_scene& s) {
  problem p;
  p.cam.f = ph::scene::kFocalPx;
  p.cam.cx = ph::scene::kWidthPx / 2.0;
  p.cam.cy = ph::scene::kHeightPx / 2.0;
  p.cam.width = ph::scene::kWidthPx;
  p.cam.height = ph::scene::kHeightPx;
  for (const auto& cam : s.poses)
    for (const ph::scene::pose& q : cam)
      p.frames.push_back({to_anchor(q.r), {q.c[0], q.c[1], q.c[2]}});
  for (std::size_t k = 0; k < s.poses.size(); ++k)
    for (std::size_t f = 0; f < s.poses[k].size(); ++f)
      p.zoom.push_back(s.zoom(static_cast<int>(k), static_cast<int>(f)));
  for (const umath::vek3d& x : s.points) p.points.push_back({x[0], x[1], x[2]});
  for (std::size_t k = 0; k < s.poses.size(); ++k)
    for (std::size_t i = 0; i < s.points.size(); ++i) {
      const ph::scene::window& w = s.windows[k][i];
      for (int m = 0; m < w.count; ++m) {
        const umath::vek2d& uv = s.uv[k][i][static_cast<std::size_t>(m)];
        p.obs.push_back({static_cast<int>(k) * s.opt.frames + w.first + m, static_cast<int>(i),
                         uv[0], uv[1]});
      }
    }
  return p;
}

// The constraints of s's project on p (from problem_of): the surveyed points held, the
// plane's points held in y, the locked rotation channels and axes of a camera held, a
// tripod's frames on one centre, a stereo secondary on its static relative pose from its
// primary. The object group is not modelled.
inline void constrain(problem& p, const ph::scene::truth_scene& s) {
  const int frames = s.opt.frames;
  for (int i = 0; i < static_cast<int>(s.points.size()); ++i) {
    p.held_points.push_back(s.surveyed(i));
    p.held_point_y.push_back(s.constrained(i));
  }
  for (int k = 0; k < s.opt.num_cameras(); ++k) {
    const ph::scene::camera_setup c = s.opt.camera(k);
    for (int f = 0; f < frames; ++f) {
      p.held_channels.push_back({c.rotation.y, c.rotation.x, c.rotation.z});
      p.held_centre_axes.push_back({c.lock.x, c.lock.y, c.lock.z});
    }
    const frame_range here{k * frames, frames};
    if (c.path == ph::scene::camera_path::tripod) p.shared_centres.push_back(here);
    if (s.opt.secondary(k)) p.rigs.push_back({{(k - 1) * frames, frames}, here, true});
  }
}

// A unit vector of uniform direction.
inline umath::vek3d random_direction(num::random& g) {
  const double z = 2 * g() - 1, a = 2 * M_PI * g(), r = std::sqrt(1 - z * z);
  return {r * std::cos(a), r * std::sin(a), z};
}

// Every frame turned by `deg` about a random axis through its centre and moved by
// `centre_shift` in a random direction; every point moved by `point_shift`.
inline void perturb(problem& p, double deg, double centre_shift, double point_shift,
                    std::uint64_t seed) {
  num::random g(seed);
  for (pose& f : p.frames) {
    const umath::mat3d turn = umath::so3_map_so3alg(random_direction(g) * (deg * M_PI / 180));
    f.R = to_anchor(turn * to_umath(f.R));
    const umath::vek3d d = random_direction(g) * centre_shift;
    for (int k = 0; k < 3; ++k) f.C[k] += d[k];
  }
  for (vec3& x : p.points) {
    const umath::vek3d d = random_direction(g) * point_shift;
    for (int k = 0; k < 3; ++k) x[k] += d[k];
  }
}

// The held points and centres of `start` back at their values in `truth`: a perturbed start
// whose surveyed points or locked centres are known.
inline void restore_held(problem& start, const problem& truth) {
  for (std::size_t i = 0; i < start.held_points.size() && i < start.points.size(); ++i)
    if (start.held_points[i]) start.points[i] = truth.points[i];
  if (start.held_centres)
    for (std::size_t f = 0; f < start.frames.size(); ++f) start.frames[f].C = truth.frames[f].C;
  for (std::size_t i = 0; i < start.held_point_y.size() && i < start.points.size(); ++i)
    if (start.held_point_y[i]) start.points[i][1] = truth.points[i][1];
  for (std::size_t f = 0; f < start.held_centre_axes.size() && f < start.frames.size(); ++f)
    for (std::size_t k = 0; k < 3; ++k)
      if (start.held_centre_axes[f][k]) start.frames[f].C[k] = truth.frames[f].C[k];
  for (std::size_t f = 0; f < start.held_channels.size() && f < start.frames.size(); ++f) {
    vec3 e = euler_of(start.frames[f].R);
    const vec3 t = euler_of(truth.frames[f].R);
    for (std::size_t k = 0; k < 3; ++k)
      if (start.held_channels[f][k]) e[k] = t[k];
    start.frames[f].R = matrix_of_euler(e);
  }
  // A held rig's secondaries at the truth's relative pose from their (started) primaries:
  // R_s = R_p R_rel, C_s = C_p + R_p t with R_rel = R_p^T R_s, t = R_p^T (C_s - C_p) of the truth.
  for (const rig& g : start.rigs) {
    if (!g.held) continue;
    for (int j = 0; j < g.secondary.count && j < g.primary.count; ++j) {
      const pose& tp = truth.frames[static_cast<std::size_t>(g.primary.first + j)];
      const pose& ts = truth.frames[static_cast<std::size_t>(g.secondary.first + j)];
      const pose& sp = start.frames[static_cast<std::size_t>(g.primary.first + j)];
      const umath::mat3d rel = umath::trans(to_umath(tp.R)) * to_umath(ts.R);
      const umath::vek3d t = umath::trans(to_umath(tp.R)) *
                             umath::vek3d{ts.C[0] - tp.C[0], ts.C[1] - tp.C[1], ts.C[2] - tp.C[2]};
      const umath::vek3d off = to_umath(sp.R) * t;
      pose& ss = start.frames[static_cast<std::size_t>(g.secondary.first + j)];
      ss.R = to_anchor(to_umath(sp.R) * rel);
      for (std::size_t k = 0; k < 3; ++k) ss.C[k] = sp.C[k] + off[static_cast<int>(k)];
    }
  }
}

// The pixel RMS of a solver's answer over every observation of s; NaN when the answer lacks
// a frame or a point (the RMS over all observations does not exist then).
inline double pixel_rms(const ph::scene::truth_scene& s, const solution& a) {
  if (!a.ran || a.frames_registered() != static_cast<int>(a.frames.size()))
    return std::numeric_limits<double>::quiet_NaN();
  for (bool ok : a.point_ok)
    if (!ok) return std::numeric_limits<double>::quiet_NaN();
  std::vector<std::vector<ph::scene::pose>> poses(s.poses.size());
  for (std::size_t f = 0; f < a.frames.size(); ++f)
    poses[f / static_cast<std::size_t>(s.opt.frames)].push_back(
        {to_umath(a.frames[f].R),
         umath::vek3d{a.frames[f].C[0], a.frames[f].C[1], a.frames[f].C[2]}});
  std::vector<umath::vek3d> points;
  for (const vec3& x : a.points) points.push_back({x[0], x[1], x[2]});
  return ph::scene::pixel_rms(s, poses, points);
}

// How well an answer meets each constraint of s's project, as RMS over the constrained
// values; NaN where s has none of the kind.
struct constraint_error {
  double plane_cm = NAN;     // the plane's points from the plane
  double channel_rad = NAN;  // locked rotation channels from the truth's angles
  double axis_cm = NAN;      // locked centre axes from the truth's
  double tripod_cm = NAN;    // a tripod's centres from their mean
  double interocular_cm = NAN;  // the pair's centre distance from the interocular
};

inline constraint_error constraint_errors(const ph::scene::truth_scene& s, const solution& a) {
  struct rms {
    double sum = 0;
    int n = 0;
    void add(double x) { sum += x * x, ++n; }
    double get() const { return n > 0 ? std::sqrt(sum / n) : NAN; }
  } plane, channel, axis, tripod, interocular;
  constraint_error e;
  if (!a.ran) return e;
  for (int i = 0; i < static_cast<int>(s.points.size()) && i < static_cast<int>(a.points.size());
       ++i)
    if (s.constrained(i)) plane.add(a.points[static_cast<std::size_t>(i)][1] - s.points[static_cast<std::size_t>(i)][1]);
  const int frames = s.opt.frames;
  auto frame = [&](int k, int f) -> const pose& {
    return a.frames[static_cast<std::size_t>(k * frames + f)];
  };
  for (int k = 0; k < s.opt.num_cameras(); ++k) {
    const ph::scene::camera_setup c = s.opt.camera(k);
    // The channels as the project holds them: x the angle [1], y [0], z [2].
    const bool locked_channel[3] = {c.rotation.y, c.rotation.x, c.rotation.z};
    const bool locked_axis[3] = {c.lock.x, c.lock.y, c.lock.z};
    vec3 mean{0, 0, 0};
    for (int f = 0; f < frames; ++f)
      for (int j = 0; j < 3; ++j) mean[static_cast<std::size_t>(j)] += frame(k, f).C[static_cast<std::size_t>(j)] / frames;
    for (int f = 0; f < frames; ++f) {
      const pose& q = frame(k, f);
      const ph::scene::pose& t = s.poses[static_cast<std::size_t>(k)][static_cast<std::size_t>(f)];
      const umath::vek3d want = ph::scene::euler_degrees(t);
      const umath::vek3d have =
          ph::scene::euler_degrees({to_umath(q.R), umath::vek3d{q.C[0], q.C[1], q.C[2]}});
      for (int j = 0; j < 3; ++j) {
        const auto u = static_cast<std::size_t>(j);
        if (locked_channel[j]) channel.add(std::remainder(have[j] - want[j], 360.0) * M_PI / 180);
        if (locked_axis[j]) axis.add(q.C[u] - t.c[j]);
      }
      if (c.path == ph::scene::camera_path::tripod) {
        double d2 = 0;
        for (std::size_t j = 0; j < 3; ++j) d2 += (q.C[j] - mean[j]) * (q.C[j] - mean[j]);
        tripod.add(std::sqrt(d2));
      }
      if (s.opt.secondary(k)) {
        const pose& m = frame(k - 1, f);
        double d2 = 0;
        for (std::size_t j = 0; j < 3; ++j) d2 += (q.C[j] - m.C[j]) * (q.C[j] - m.C[j]);
        interocular.add(std::sqrt(d2) - s.opt.interocular_cm);
      }
    }
  }
  e.plane_cm = plane.get();
  e.channel_rad = channel.get();
  e.axis_cm = axis.get();
  e.tripod_cm = tripod.get();
  e.interocular_cm = interocular.get();
  return e;
}

}  // namespace anchor

#endif
