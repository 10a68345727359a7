// The context's finetuning run of motion capture filmed by cameras standing still: the
// mocap-locked scene (three cameras on a fixed position with a constant rotation, F = 100
// frames of a free MOCAP group of 20 points, sigma 0.5 px), solved from nothing by
// ph_context::run_finetuning; beside Ceres on the same rays with one pose per camera shared by
// every frame and every sample its own 3-block (pixel residuals, DENSE_SCHUR, one thread),
// started from the truth with every camera turned 0.5 degrees and moved 1 % of its distance.
// Time per solve, and the pixel RMS of both solutions (ph::scene::pixel_rms).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <exception>
#include <map>
#include <string>
#include <vector>

#include "bench/solve/anchors.h"
#include "core/context/ph_context.h"
#include "core/scene/context_filler.h"
#include "core/scene/scene.h"
#include "numerics/num_random.h"
#include "numerics/umath_rot.h"

namespace {

using namespace ph::scene;

constexpr int kFrames = 100;
constexpr int kMocapPoints = 20;
constexpr double kSigma = 0.5;
constexpr double kTurnDeg = 0.5;
constexpr double kShift = 0.01;
const char kOurs[] = "mocap_locked/run_finetuning";
const char kAnchor[] = "ceres/mocap_locked_dense_schur";

const truth_scene& scene() {
  static const truth_scene s = [] {
    options o;
    o.kind = scene_kind::mocap_locked;
    o.frames = kFrames;
    o.mocap_points = kMocapPoints;
    o.sigma_px = kSigma;
    return make_scene(o);
  }();
  return s;
}

std::map<std::string, double>& rms_table() {
  static std::map<std::string, double> t;
  return t;
}

// One solution as the scene's poses ([camera][frame]) and the group's positions.
struct solved {
  std::vector<std::vector<pose>> poses;
  std::vector<std::vector<umath::vek3d>> at;
};

double rms_of(const solved& x) { return pixel_rms(scene(), x.poses, {}, x.at); }

void bm_ours(benchmark::State& state) {
  const truth_scene& s = scene();
  solved x;
  for (auto _ : state) {
    state.PauseTiming();
    ph::logger_ignore logger;
    ph::logstream log;
    ph_context c(logger, log);
    fill_context(s, c);
    num::thread_random().seed(1);
    state.ResumeTiming();
    try {
      c.run_finetuning();
    } catch (const std::exception& e) {
      state.SkipWithError(e.what());
      return;
    }
    state.PauseTiming();
    const int n_cam = static_cast<int>(s.poses.size());
    x.poses.assign(static_cast<std::size_t>(n_cam), {});
    for (int k = 0; k < n_cam; ++k) {
      const ph_sbsequenz& sbs = c.get_kgs(k).sbs.at(1);
      for (const auto& [defd, sb] : sbs.entries)
        x.poses[static_cast<std::size_t>(k)].push_back({sb.orn_trf * sbs.orn_mirror, sb.pos});
    }
    const ph_pgruppe& g = c.point_groups().pg_entries.at(1).pg;
    x.at.assign(static_cast<std::size_t>(kFrames), {});
    for (int f = 0; f < kFrames; ++f)
      for (int p = 0; p < kMocapPoints; ++p) {
        const ph::pg_point* q = g.points.find(f * kMocapPoints + p);
        x.at[static_cast<std::size_t>(f)].push_back(q != nullptr ? q->p_trf
                                                                 : umath::vek3d{NAN, NAN, NAN});
      }
    state.ResumeTiming();
  }
  rms_table()[kOurs] = rms_of(x);
  state.counters["rms_px"] = rms_table()[kOurs];
}

// The scene as one bundle problem: a frame per camera, a point per sample (f * N + p).
anchor::problem perturbed_problem() {
  const truth_scene& s = scene();
  anchor::problem p;
  const double turn = kTurnDeg * M_PI / 180;
  for (std::size_t k = 0; k < s.poses.size(); ++k) {
    const pose& t = s.poses[k].front();
    const umath::vek3d axis = umath::unit(umath::vek3d{1.0, double(k) - 1, 0.5});
    const umath::mat3d r = umath::so3_map_so3alg(axis * turn) * t.r;
    const double d = std::sqrt(t.c * t.c);
    anchor::pose a;
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) a.R[static_cast<std::size_t>(3 * i + j)] = r(i, j);
      a.C[static_cast<std::size_t>(i)] = t.c[i] + kShift * d * axis[(i + 1) % 3];
    }
    p.frames.push_back(a);
  }
  for (const auto& frame : s.group.at)
    for (const umath::vek3d& x : frame) p.points.push_back({x[0], x[1], x[2]});
  for (std::size_t k = 0; k < s.group.uv.size(); ++k)
    for (int q = 0; q < kMocapPoints; ++q)
      for (int f = 0; f < kFrames; ++f) {
        const umath::vek2d& uv = s.group.uv[k][static_cast<std::size_t>(q)][static_cast<std::size_t>(f)];
        p.obs.push_back({static_cast<int>(k), f * kMocapPoints + q, uv[0], uv[1]});
      }
  return p;
}

void bm_ceres(benchmark::State& state) {
  if (!anchor::ceres_ba::available()) {
    state.SkipWithError("Ceres not installed");
    return;
  }
  anchor::ceres_ba ba(perturbed_problem(), false, 100);
  int iterations = 0;
  for (auto _ : state) {
    ba.reset();
    iterations = ba.solve();
  }
  const anchor::solution r = ba.result();
  solved x;
  for (const anchor::pose& a : r.frames) {
    pose q;
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) q.r(i, j) = a.R[static_cast<std::size_t>(3 * i + j)];
      q.c[i] = a.C[static_cast<std::size_t>(i)];
    }
    x.poses.emplace_back(static_cast<std::size_t>(kFrames), q);
  }
  x.at.assign(static_cast<std::size_t>(kFrames), {});
  for (int f = 0; f < kFrames; ++f)
    for (int p = 0; p < kMocapPoints; ++p) {
      const anchor::vec3& v = r.points[static_cast<std::size_t>(f * kMocapPoints + p)];
      x.at[static_cast<std::size_t>(f)].push_back({v[0], v[1], v[2]});
    }
  rms_table()[kAnchor] = rms_of(x);
  state.counters["rms_px"] = rms_table()[kAnchor];
  state.counters["iterations"] = iterations;
}

}  // namespace

void register_mocap_locked_benchmarks() {
  benchmark::RegisterBenchmark(kOurs, bm_ours)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark(kAnchor, bm_ceres)->Unit(benchmark::kMillisecond);
}

// ns: the time per iteration of every run by name, in the runs' unit (milliseconds).
void print_mocap_locked_rows(const std::map<std::string, double>& ns) {
  // A side that stopped with an error has a time but no RMS.
  const auto a = ns.find(kOurs), b = ns.find(kAnchor);
  if (a == ns.end() || b == ns.end() || b->second <= 0 || rms_table().count(kOurs) == 0 ||
      rms_table().count(kAnchor) == 0) {
    std::printf("mocap-locked: one side did not run, no comparison.\n");
    return;
  }
  const double ra = rms_table()[kOurs], rb = rms_table()[kAnchor];
  std::printf("\n%-34s %10s %10s %8s %10s %10s %8s\n", "mocap-locked, F 100, N 20, 0.5 px",
              "ours ms", "ceres ms", "ratio", "ours px", "ceres px", "rms x");
  std::printf("%-34s %10.1f %10.1f %7.2fx %10.4f %10.4f %7.3fx   (target <= 10 x at <= 1.02 x)\n",
              "three locked cameras", a->second, b->second, a->second / b->second, ra, rb,
              ra / rb);
}
