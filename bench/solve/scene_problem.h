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

}  // namespace anchor

#endif
