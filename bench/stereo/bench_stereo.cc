// Stereo solving, one run each, fixed seeds, sigma 0.5 px:
//  (a) a stereo scene (every camera with its secondary at 6.5 cm) as one job in process
//      through qbn::run_core_job: seconds, the job's own figure and the RMS over all
//      observations (ph::scene::pixel_rms) of its stored poses and points;
//  (b) Ceres with a rig residual on the same observations: per frame the primary's
//      angle-axis and centre, one relative rotation shared by all frames with the baseline
//      held at the interocular distance, points as 3-blocks, DENSE_SCHUR, one thread, from the
//      truth perturbed 0.5 degrees, 1 % of the radius and points 1 %: seconds, its own
//      figure and the RMS of its poses and points;
//  (c) colmap's rig_bundle_adjuster (both cameras one rig, the relative pose estimated from
//      the start and refined, intrinsics fixed, taskset -c 0, start-up apart) from the start
//      of the whole-scene benchmark: seconds, its own figure and the RMS of its model;
//  in (a) to (c) also the pose errors of both cameras' frames after the similarity fitted to
//  their centres (RMS centre error relative to the arc radius, RMS rotation error);
//  (d) the zoom scan of a stereo rig on a fixed position (37 evaluations) on 1, 2, 4 and all
//      pool threads: seconds, the speed-up over one thread, and whether the bits agree.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench/solve/anchors.h"
#include "bench/solve/core_job_run.h"
#include "bench/solve/scene_problem.h"
#include "core/adjust/ph_stereo_geometry.h"
#include "core/loader/loader_error.h"
#include "core/scene/project_writer.h"
#include "core/scene/scene.h"
#include "core/stereo/ph_anpassung_sbs_fcp_stereo.h"
#include "core/stereo/ph_inserter_stereo.h"
#include "core/stereo/tests/nodal_scene.h"
#include "jobs/core_job.h"
#include "numerics/umath_rot.h"
#include "schema/mrv4xml.h"
#include "sth/sth_processors.h"

#ifdef MRV_BENCH_EIGEN
#include "bench/pose_errors.h"
#endif
#ifdef MRV_BENCH_CERES
#include <ceres/autodiff_cost_function.h>
#include <ceres/problem.h>
#include <ceres/rotation.h>
#include <ceres/solver.h>
#endif

void register_models();

namespace {

constexpr double kSigmaPx = 0.5;

struct scene_case {
  int frames, points;
};
const scene_case kCases[] = {{40, 60}, {100, 200}};

std::map<std::string, std::string> g_rows;

ph::scene::truth_scene stereo_scene(const scene_case& c) {
  ph::scene::options o;
  o.frames = c.frames;
  o.points = c.points;
  o.sigma_px = kSigmaPx;
  o.kind = ph::scene::scene_kind::stereo;
  return ph::scene::make_scene(o);
}

// Both cameras' poses, camera 0's frames first, as the pose errors take them.
using pose_list = std::vector<anchor::pose>;
anchor::pose anchor_pose(const umath::mat3d& r, const umath::vek3d& c) {
  anchor::pose p;
  for (int i = 0; i < 9; ++i) p.R[static_cast<std::size_t>(i)] = r(i / 3, i % 3);
  p.C = {c[0], c[1], c[2]};
  return p;
}
pose_list truth_poses(const ph::scene::truth_scene& s) {
  pose_list out;
  for (const auto& cam : s.poses)
    for (const ph::scene::pose& p : cam) out.push_back(anchor_pose(p.r, p.c));
  return out;
}
// "  centre 1.2e-04  rot 3.4e-05 rad" after the similarity fitted to the centres; empty
// without Eigen.
std::string pose_error_text(const pose_list& est, const pose_list& truth) {
#ifdef MRV_BENCH_EIGEN
  const bench::pose_error_rms e =
      bench::similarity_pose_errors(est, truth, std::vector<bool>(est.size(), true));
  char line[96];
  std::snprintf(line, sizeof line, "  centre %.2e  rot %.2e rad",
                e.centre / ph::scene::kArcRadiusCm, e.rotation);
  return line;
#else
  (void)est;
  (void)truth;
  return "";
#endif
}

std::string key(const char* solver, const scene_case& c) {
  return std::string(solver) + " F" + std::to_string(c.frames) + " P" + std::to_string(c.points);
}

void bm_job(benchmark::State& state, const scene_case* c) {
  const ph::scene::truth_scene s = stereo_scene(*c);
  const std::string project = ph::scene::project_bytes(s, ph::scene::project_form::binary);
  ph::scene::ensure_schema();
  const std::string& mod = anchor::empty_modifier();
  qbn::job record;
  double seconds = 0;
  std::unique_ptr<mrv4xml::project_cls> full;
  for (auto _ : state) {
    state.PauseTiming();
    full.reset(mrv4xml::gen_project_node());
    state.ResumeTiming();
    const auto t0 = std::chrono::steady_clock::now();
    qbn::run_core_job(project, mod, record, seconds, full.get());
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  // The stored poses of both cameras and the stored points.
  std::vector<std::vector<ph::scene::pose>> poses(s.poses.size());
  pose_list est;
  for (std::size_t k = 0; k < poses.size(); ++k) {
    const auto& frames = full->pgroups[0]->cameras_in_pgroup[k]->frames_in_pgroup;
    for (std::size_t f = 0; f < s.poses[k].size(); ++f) {
      poses[k].push_back({frames[f]->rotation_3d(), frames[f]->position_3d()});
      est.push_back(anchor_pose(poses[k].back().r, poses[k].back().c));
    }
  }
  std::vector<umath::vek3d> points;
  for (std::size_t i = 0; i < s.points.size(); ++i)
    points.push_back(full->pgroups[0]->points[i]->position_3d());
  const double rms = ph::scene::pixel_rms(s, poses, points);
  state.counters["rms_px"] = rms;
  state.counters["n"] = record.n;
  char line[200];
  std::snprintf(line, sizeof line, "%8.3f s  rms %.4f px  own %.4f px  n %d", seconds, rms,
                record.dev, record.n);
  g_rows[key("ours run_core_job", *c)] = line + pose_error_text(est, truth_poses(s));
}

#ifdef MRV_BENCH_CERES
// Pixel residual of one observation. aa: the primary's world-to-camera angle-axis, c its
// centre; rel: the secondary's rotation relative to the primary (camera to camera), applied
// after the baseline (b, 0, 0) in the primary's axes; x the point.
struct rig_residual {
  rig_residual(double u, double v, bool secondary, double b)
      : u(u), v(v), secondary(secondary), b(b) {}
  template <typename T>
  bool operator()(const T* aa, const T* c, const T* rel, const T* x, T* r) const {
    const T d[3] = {x[0] - c[0], x[1] - c[1], x[2] - c[2]};
    T p[3];
    ceres::AngleAxisRotatePoint(aa, d, p);
    if (secondary) {
      const T q[3] = {p[0] - T(b), p[1], p[2]};
      ceres::AngleAxisRotatePoint(rel, q, p);
    }
    r[0] = T(900.0) + T(ph::scene::kFocalPx) * p[0] / -p[2] - T(u);
    r[1] = T(600.0) - T(ph::scene::kFocalPx) * p[1] / -p[2] - T(v);
    return true;
  }
  double u, v;
  bool secondary;
  double b;
};

void bm_ceres_rig(benchmark::State& state, const scene_case* c) {
  const ph::scene::truth_scene s = stereo_scene(*c);
  const double radius = ph::scene::kArcRadiusCm;
  std::vector<std::array<double, 6>> cams(static_cast<std::size_t>(c->frames));
  std::array<double, 3> rel{0, 0, 0};
  std::vector<std::array<double, 3>> pts(s.points.size());
  double own = 0, secs = 0;
  int iterations = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ceres::Problem prob;
    for (int f = 0; f < c->frames; ++f) {
      // The truth turned 0.5 degrees about a fixed axis and moved 1 % of the radius.
      const ph::scene::pose& p = s.poses[0][static_cast<std::size_t>(f)];
      const umath::mat3d turn =
          umath::so3_map_aaa<double>(0.5 * M_PI / 180, umath::vek3d{0.3, 1, 0.2});
      const umath::mat3d r = turn * p.r;
      double rt[9];
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) rt[3 * i + j] = r(j, i);  // R^T, row-major
      ceres::RotationMatrixToAngleAxis(ceres::RowMajorAdapter3x3<const double>(rt),
                                       cams[f].data());
      for (int k = 0; k < 3; ++k) cams[f][3 + k] = p.c[k] + 0.01 * radius * (k == 0 ? 1 : -0.5);
    }
    rel = {0.001, -0.002, 0.001};
    for (std::size_t i = 0; i < pts.size(); ++i)
      for (int k = 0; k < 3; ++k) pts[i][k] = s.points[i][k] * 1.01;
    int n_obs = 0;
    for (int k = 0; k < 2; ++k)
      for (std::size_t i = 0; i < s.points.size(); ++i) {
        const ph::scene::window& w = s.windows[static_cast<std::size_t>(k)][i];
        for (int m = 0; m < w.count; ++m) {
          const umath::vek2d& uv = s.uv[static_cast<std::size_t>(k)][i][static_cast<std::size_t>(m)];
          const int f = w.first + m;
          prob.AddResidualBlock(new ceres::AutoDiffCostFunction<rig_residual, 2, 3, 3, 3, 3>(
                                    new rig_residual(uv[0], uv[1], k == 1, s.opt.interocular_cm)),
                                nullptr, cams[f].data(), cams[f].data() + 3, rel.data(),
                                pts[i].data());
          ++n_obs;
        }
      }
    ceres::Solver::Options options;
    options.linear_solver_type = ceres::DENSE_SCHUR;
    options.num_threads = 1;
    options.max_num_iterations = 100;
    options.logging_type = ceres::SILENT;
    ceres::Solver::Summary summary;
    state.ResumeTiming();
    const auto t0 = std::chrono::steady_clock::now();
    ceres::Solve(options, &prob, &summary);
    secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.SetIterationTime(secs);
    own = std::sqrt(2 * summary.final_cost / n_obs);
    iterations = static_cast<int>(summary.iterations.size()) - 1;
  }
  // The primary's pose from its angle-axis (of R^T) and centre; the secondary's from the
  // relative rotation after the baseline along the primary's x axis.
  pose_list est(2 * cams.size());
  double rel_t[9];
  ceres::AngleAxisToRotationMatrix(rel.data(), ceres::RowMajorAdapter3x3(rel_t));
  for (std::size_t f = 0; f < cams.size(); ++f) {
    double rt[9];
    ceres::AngleAxisToRotationMatrix(cams[f].data(), ceres::RowMajorAdapter3x3(rt));
    anchor::pose& a = est[f];
    anchor::pose& b = est[cams.size() + f];
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) {
        a.R[static_cast<std::size_t>(3 * i + j)] = rt[3 * j + i];
        // The secondary's world-to-camera turn is rel R^T; its axes are the columns of R rel^T.
        double v = 0;
        for (int m = 0; m < 3; ++m) v += rt[3 * m + i] * rel_t[3 * j + m];
        b.R[static_cast<std::size_t>(3 * i + j)] = v;
      }
    for (int i = 0; i < 3; ++i) {
      a.C[static_cast<std::size_t>(i)] = cams[f][3 + static_cast<std::size_t>(i)];
      b.C[static_cast<std::size_t>(i)] =
          a.C[static_cast<std::size_t>(i)] + s.opt.interocular_cm * a.R[static_cast<std::size_t>(3 * i)];
    }
  }
  anchor::solution solved;
  solved.ran = true;
  solved.frames = est;
  solved.frame_ok.assign(est.size(), true);
  for (const auto& x : pts) solved.points.push_back({x[0], x[1], x[2]});
  solved.point_ok.assign(pts.size(), true);
  const double rms = anchor::pixel_rms(s, solved);
  state.counters["rms_px"] = rms;
  char line[160];
  std::snprintf(line, sizeof line, "%8.3f s  rms %.4f px  own %.4f px  %d iterations", secs, rms,
                own, iterations);
  g_rows[key("ceres rig DENSE_SCHUR", *c)] = line + pose_error_text(est, truth_poses(s));
}
#endif

// The stereo scene as the reference programs take it: both cameras' frames, from the truth
// perturbed as the whole-scene benchmark starts its adjustments.
anchor::problem start_problem(const ph::scene::truth_scene& s) {
  anchor::problem p = anchor::problem_of(s);
  anchor::perturb(p, anchor::kStartTurnDeg, anchor::kStartShiftCm, anchor::kStartShiftCm,
                  anchor::kStartSeed);
  return p;
}

// A scratch directory for the colmap runs, removed at the end unless a run failed.
const std::string& work_dir() {
  static const std::string dir = [] {
    char tmpl[] = "/tmp/bench_stereo.XXXXXX";
    const char* d = mkdtemp(tmpl);
    return std::string(d ? d : "/tmp/bench_stereo");
  }();
  return dir;
}
bool g_keep_work = false;
bool g_used_work = false;

// colmap's rig bundle adjuster, both cameras one rig, the relative pose refined, intrinsics
// fixed, taskset -c 0, its start-up measured apart and not counted.
void bm_colmap_rig(benchmark::State& state, const scene_case* c) {
  const ph::scene::truth_scene s = stereo_scene(*c);
  const anchor::problem p = start_problem(s);
  anchor::solution r;
  for (auto _ : state) {
    r = anchor::colmap_rig_bundle_adjuster(
        p, 2, work_dir() + "/F" + std::to_string(c->frames) + "P" + std::to_string(c->points));
    state.SetIterationTime(r.ran ? std::max(r.seconds, 1e-9) : 1e-9);
  }
  g_used_work = true;
  if (!r.ran) {
    g_keep_work = true;
    g_rows[key("colmap rig_bundle_adjuster", *c)] = "not run: " + r.note;
    return;
  }
  const double rms = anchor::pixel_rms(s, r);
  state.counters["rms_px"] = rms;
  char line[200];
  std::snprintf(line, sizeof line, "%8.3f s  rms %.4f px  own %.4f px  start-up %.3f s",
                r.seconds, rms, r.own_error, r.startup_seconds);
  g_rows[key("colmap rig_bundle_adjuster", *c)] = line + pose_error_text(r.frames, truth_poses(s));
}

// ---- The rig on a fixed position --------------------------------------------------------------

constexpr int kNodalPoints = 60;
constexpr int kNodalFrames = 30;

std::map<int, double> g_scan_seconds;
std::map<int, std::string> g_scan_bits;

void bm_nodal_scan(benchmark::State& state, int threads) {
  double seconds = 0;
  std::string bits;
  for (auto _ : state) {
    state.PauseTiming();
    nodalscene::scene r(kNodalPoints, kNodalFrames, ph::vec3{0.005, 0.012, 0});
    ph::logger_ignore logger;
    state.ResumeTiming();
    const auto t0 = std::chrono::steady_clock::now();
    ph::anpassung_sbs_fcp_stereo solver(r.prim, r.sec, 0, r.pg, r.pgi, true, ph::szp_separate,
                                        logger, r.log, threads);
    solver.opt();
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.SetIterationTime(seconds);
    bits.clear();
    for (const ph_kgsequenz* k : {&r.prim, &r.sec})
      for (const auto& [defd, sb] : k->sbs[0].entries) {
        bits.append(reinterpret_cast<const char*>(sb.pos.data()), sizeof(double) * 3);
        bits.append(reinterpret_cast<const char*>(sb.orn.data()), sizeof(double) * 9);
      }
  }
  g_scan_seconds[threads] = seconds;
  g_scan_bits[threads] = bits;
}

void print_table() {
  std::printf("\nstereo scenes (sigma %.1f px, one run each)\n", kSigmaPx);
  for (const auto& [k, v] : g_rows) std::printf("  %-36s %s\n", k.c_str(), v.c_str());
  if (g_scan_seconds.empty()) return;
  std::printf("\nnodal stereo zoom scan (37 evaluations)\n");
  const double one = g_scan_seconds.count(1) ? g_scan_seconds[1] : 0;
  for (const auto& [t, s] : g_scan_seconds)
    std::printf("  %2d threads  %8.3f s  speed-up %.2f  bits %s\n", t, s, s > 0 ? one / s : 0,
                g_scan_bits[t] == g_scan_bits.begin()->second ? "same" : "DIFFER");
}

}  // namespace

int main(int argc, char** argv) {
  register_models();
  for (const scene_case& c : kCases) {
    benchmark::RegisterBenchmark(key("ours_run_core_job", c).c_str(), bm_job, &c)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Iterations(1);
#ifdef MRV_BENCH_CERES
    benchmark::RegisterBenchmark(key("ceres_rig_dense_schur", c).c_str(), bm_ceres_rig, &c)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Iterations(1);
#endif
    benchmark::RegisterBenchmark(key("colmap_rig_bundle_adjuster", c).c_str(), bm_colmap_rig, &c)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Iterations(1);
  }
  std::vector<int> threads{1, 2, 4};
  if (sth_num_processors() > 4) threads.push_back(sth_num_processors());
  for (const int t : threads)
    benchmark::RegisterBenchmark(("nodal_zoom_scan/threads:" + std::to_string(t)).c_str(),
                                 bm_nodal_scan, t)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Iterations(1);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  print_table();
#ifndef MRV_BENCH_CERES
  std::printf("Ceres not installed: (b) skipped.\n");
#endif
  if (g_used_work && !g_keep_work) std::filesystem::remove_all(work_dir());
  if (g_keep_work) std::printf("colmap scratch directory kept: %s\n", work_dir().c_str());
  benchmark::Shutdown();
  return 0;
}
