// The fits of a camera sequence on a fixed position beside Ceres. First a pan of 100 frames from a
// tripod over a ring of 200 points, each frame seeing the points within its view, with 0.5 px
// of noise per image axis. Ours: anpassung_sbs_fcp from the rays alone. Ceres: one angle-axis
// rotation per frame (frame 0 held) and one unit direction per point on the sphere manifold,
// from the truth disturbed by about a degree, DENSE_SCHUR. Both report the RMS angle of the
// rotations relative to frame 0 against the truth's. Second a zooming camera on the tripod, 24
// frames at one zoom of 1.3 over 60 known points: ours searches the zoom (88 solves of the
// frames), Ceres fits the one zoom and the rotations from the truth disturbed, the centre and
// the points held; both report the zoom's relative error. Third whole jobs through
// qbn::run_core_job on core/scene's F 40, P 60 (0.5 px): with the first 6 points surveyed, and
// on a path locked in all three axes; beside Ceres DENSE_SCHUR from the truth perturbed, the
// surveyed points (the locked centres) held constant at the truth. Both report the pixel RMS
// over every observation.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "bench/ratio_reporter.h"
#include "core/objects/ph_kgsequenz.h"
#include "core/objects/ph_logstream.h"
#include "core/pginfo/ph_pginfo.h"
#include "core/stereo/ph_anpassung_sbs_fcp.h"
#include "core/stereo/ph_anpassung_sbs_pg_fcp_rot_zoom.h"
#include "numerics/num_random.h"

#ifdef MRV_BENCH_CORE_JOB
#include <chrono>
#include <memory>

#include "bench/solve/anchors.h"
#include "bench/solve/core_job_run.h"
#include "bench/solve/scene_problem.h"
#include "core/loader/loader_error.h"
#include "core/scene/project_writer.h"
#include "core/scene/scene.h"
#include "jobs/core_job.h"

void register_models();  // bench/loader/models.cc
#endif

#ifdef MRV_BENCH_CERES
#include <ceres/ceres.h>
#include <ceres/rotation.h>
#endif

namespace {

constexpr int kFrames = 100;
constexpr int kPoints = 200;
constexpr double kSigmaPx = 0.5;
constexpr double kFocalPx = 1000.0;
constexpr double kPan = 0.6;        // rad over the sequence, about the vertical
constexpr double kRing = 1.6;       // rad: the ring's span
constexpr double kHalfView = 0.4;   // rad: a frame sees the points this far from its axis
constexpr int kFinetuning = 3;

struct ray {
  int f, p;
  ph::vec3 u;  // the observed unit direction in the camera
};

struct pan {
  std::vector<ph::mat3> orn;  // columns: the camera axes in the world
  std::vector<ph::vec3> dirs;
  std::vector<ray> rays;
  ph_kgsequenz kgs;
  ph::pginfo pgi;
};

const pan& scene() {
  static pan s = [] {
    pan s;
    num::random g(11);
    auto gauss = [&] {
      const double a = g(), b = g();
      return std::sqrt(-2 * std::log(1 - a)) * std::cos(2 * M_PI * b);
    };
    for (int i = 0; i < kPoints; ++i) {
      const double a = -kHalfView + (kRing * i) / (kPoints - 1);
      const double d = 5 + 3 * g();
      s.dirs.push_back(umath::unit(ph::vec3{d * std::sin(a), 2 * g() - 1, -d * std::cos(a)}));
    }
    s.kgs.init(1, kFrames, 0, true, false, 0);
    for (int f = 0; f < kFrames; ++f) {
      const double t = static_cast<double>(f) / (kFrames - 1);
      s.orn.push_back(umath::so3_map_so3alg(ph::vec3{0.03 * std::sin(6 * t), -kPan * t, 0}));
      for (int i = 0; i < kPoints; ++i) {
        const ph::vec3 c = umath::trans(s.orn[f]) * s.dirs[i];
        if (c[2] >= 0 || std::fabs(std::atan2(c[0], -c[2])) > kHalfView) continue;
        const double x = c[0] / -c[2] * kFocalPx + kSigmaPx * gauss();
        const double y = c[1] / -c[2] * kFocalPx + kSigmaPx * gauss();
        const ph::vec3 u = umath::unit(ph::vec3{x / kFocalPx, y / kFocalPx, -1});
        s.rays.push_back({f, i, u});
        s.kgs.u_orig_insert(0, f, i, u);
      }
    }
    s.pgi.init(0, true, kPoints, kPoints);
    return s;
  }();
  return s;
}

double angle(const ph::mat3& a, const ph::mat3& b) {
  const ph::mat3 d = umath::trans(a) * b;
  const double c = (d(0, 0) + d(1, 1) + d(2, 2) - 1) / 2;
  return std::acos(std::fmax(-1.0, std::fmin(1.0, c)));
}

// RMS over the frames of the angle between the solved and the true rotation relative to
// frame 0.
double relative_rms(const std::vector<ph::mat3>& solved) {
  const pan& s = scene();
  double sum = 0;
  for (int f = 1; f < kFrames; ++f) {
    const double e = angle(umath::trans(s.orn[0]) * s.orn[f], umath::trans(solved[0]) * solved[f]);
    sum += e * e;
  }
  return std::sqrt(sum / (kFrames - 1));
}

std::vector<ph::mat3> ours() {
  const pan& s = scene();
  // As a job's load does: the running ids of the copies enter the class keys.
  ph_kgsequenz::set_next_id(1);
  num::thread_random().seed(1103);
  const ph::logstream none;
  ph::anpassung_sbs_fcp a(kFinetuning, none);
  a.init(s.kgs, 0, s.pgi);
  a.opt();
  std::vector<ph::mat3> out;
  for (int f = 0; f < kFrames; ++f) out.push_back(a.kgs.sbs[0].entries.at(f).second.orn);
  return out;
}

void bm_ours(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(ours());
}

#ifdef MRV_BENCH_CERES
// The camera direction of a ray turned into the world, against the point's direction.
struct RayCost {
  explicit RayCost(const ph::vec3& u) : u_(u) {}
  template <typename T>
  bool operator()(const T* aa, const T* d, T* r) const {
    const T u[3] = {T(u_[0]), T(u_[1]), T(u_[2])};
    T x[3];
    ceres::AngleAxisRotatePoint(aa, u, x);
    for (int i = 0; i < 3; ++i) r[i] = x[i] - d[i];
    return true;
  }
  ph::vec3 u_;
};

std::vector<ph::mat3> with_ceres() {
  const pan& s = scene();
  num::random g(5);
  auto off = [&] { return (2 * g() - 1) * 0.015; };
  std::vector<double> aa(3 * kFrames), d(3 * kPoints);
  for (int f = 0; f < kFrames; ++f) {
    const ph::mat3 m = s.orn[f] * umath::so3_map_so3alg(ph::vec3{off(), off(), off()});
    double rm[9];
    for (int i = 0; i < 9; ++i) rm[i] = m(i / 3, i % 3);
    ceres::RotationMatrixToAngleAxis(ceres::RowMajorAdapter3x3<const double>(rm), &aa[3 * f]);
  }
  for (int i = 0; i < kPoints; ++i) {
    const ph::vec3 p = umath::unit(s.dirs[i] + ph::vec3{off(), off(), off()});
    for (int k = 0; k < 3; ++k) d[3 * i + k] = p[k];
  }
  ceres::Problem problem;
  for (const ray& r : s.rays)
    problem.AddResidualBlock(new ceres::AutoDiffCostFunction<RayCost, 3, 3, 3>(new RayCost(r.u)),
                             nullptr, &aa[3 * r.f], &d[3 * r.p]);
  for (int i = 0; i < kPoints; ++i)
    if (problem.HasParameterBlock(&d[3 * i]))
      problem.SetManifold(&d[3 * i], new ceres::SphereManifold<3>());
  problem.SetParameterBlockConstant(&aa[0]);
  ceres::Solver::Options o;
  o.linear_solver_type = ceres::DENSE_SCHUR;
  o.max_num_iterations = 50;
  ceres::Solver::Summary sum;
  ceres::Solve(o, &problem, &sum);
  std::vector<ph::mat3> out(kFrames);
  for (int f = 0; f < kFrames; ++f) {
    double rm[9];
    ceres::AngleAxisToRotationMatrix(&aa[3 * f], ceres::RowMajorAdapter3x3(rm));
    for (int i = 0; i < 9; ++i) out[f](i / 3, i % 3) = rm[i];
  }
  return out;
}

void bm_ceres(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(with_ceres());
}
#endif

// ---- One zoom on the tripod, against known points ---------------------------------------------

constexpr int kZoomFrames = 24;
constexpr int kZoomPoints = 60;
constexpr double kZoom = 1.3;

struct zoom_pan {
  std::vector<ph::mat3> orn;
  std::vector<ph::vec3> pts;
  ph::vec3 centre{1, 0.5, 2};
  std::vector<ray> rays;
  ph_kgsequenz kgs;
  ph_pgruppe pg;
  ph::pginfo pgi;
};

const zoom_pan& zscene() {
  static zoom_pan s = [] {
    zoom_pan s;
    num::random g(13);
    auto gauss = [&] {
      const double a = g(), b = g();
      return std::sqrt(-2 * std::log(1 - a)) * std::cos(2 * M_PI * b);
    };
    for (int i = 0; i < kZoomPoints; ++i) {
      const double a = -0.3 + 0.6 * g();
      const double d = 5 + 3 * g();
      s.pts.push_back(s.centre + ph::vec3{d * std::sin(a), 2 * g() - 1, -d * std::cos(a)});
      s.pg.p_orig_insert(i, s.pts.back(), 1, false);
    }
    s.kgs.init(1, kZoomFrames, 0, true, false, 0);
    for (int f = 0; f < kZoomFrames; ++f) {
      s.orn.push_back(umath::so3_map_so3alg(ph::vec3{0.002 * f, 0.01 * f, 0}));
      for (int i = 0; i < kZoomPoints; ++i) {
        const ph::vec3 c = umath::trans(s.orn[f]) * (s.pts[i] - s.centre);
        const double x = c[0] / -c[2] * kZoom * kFocalPx + kSigmaPx * gauss();
        const double y = c[1] / -c[2] * kZoom * kFocalPx + kSigmaPx * gauss();
        const ph::vec3 u = umath::unit(ph::vec3{x / kFocalPx, y / kFocalPx, -1});
        s.rays.push_back({f, i, u});
        s.kgs.u_orig_insert(0, f, i, u);
      }
    }
    s.pgi.init(0, true, kZoomPoints, kZoomPoints);
    return s;
  }();
  return s;
}

double ours_zoom() {
  const zoom_pan& s = zscene();
  ph_kgsequenz::set_next_id(1);
  num::thread_random().seed(1103);
  const ph::logstream none;
  ph::anpassung_sbs_pg_fcp_rot_zoom a(s.kgs, &s.pg, 0, &s.pgi, kFinetuning, nullptr, none);
  a.init();
  a.opt();
  return a.zoom;
}

void bm_ours_zoom(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(ours_zoom());
}

#ifdef MRV_BENCH_CERES
// The pixel of a known point in the turned camera at the zoom, against the observed one.
struct ZoomCost {
  ZoomCost(const ph::vec3& v, const ph::vec3& u) : v_(v), u_(u) {}
  template <typename T>
  bool operator()(const T* aa, const T* z, T* r) const {
    const T v[3] = {T(v_[0]), T(v_[1]), T(v_[2])};
    T c[3];
    ceres::AngleAxisRotatePoint(aa, v, c);  // aa turns the world into the camera
    r[0] = -c[0] / c[2] * z[0] * kFocalPx - T(u_[0] / -u_[2] * kFocalPx);
    r[1] = -c[1] / c[2] * z[0] * kFocalPx - T(u_[1] / -u_[2] * kFocalPx);
    return true;
  }
  ph::vec3 v_, u_;
};

double ceres_zoom() {
  const zoom_pan& s = zscene();
  num::random g(5);
  auto off = [&] { return (2 * g() - 1) * 0.015; };
  std::vector<double> aa(3 * kZoomFrames);
  double z = kZoom * 1.1;
  for (int f = 0; f < kZoomFrames; ++f) {
    const ph::mat3 m =
        umath::trans(s.orn[f] * umath::so3_map_so3alg(ph::vec3{off(), off(), off()}));
    double rm[9];
    for (int i = 0; i < 9; ++i) rm[i] = m(i / 3, i % 3);
    ceres::RotationMatrixToAngleAxis(ceres::RowMajorAdapter3x3<const double>(rm), &aa[3 * f]);
  }
  ceres::Problem problem;
  for (const ray& r : s.rays)
    problem.AddResidualBlock(new ceres::AutoDiffCostFunction<ZoomCost, 2, 3, 1>(
                                 new ZoomCost(s.pts[r.p] - s.centre, r.u)),
                             nullptr, &aa[3 * r.f], &z);
  ceres::Solver::Options o;
  o.linear_solver_type = ceres::DENSE_SCHUR;
  o.max_num_iterations = 50;
  ceres::Solver::Summary sum;
  ceres::Solve(o, &problem, &sum);
  return z;
}

void bm_ceres_zoom(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(ceres_zoom());
}
#endif

#ifdef MRV_BENCH_CORE_JOB
// ---- Whole jobs: surveyed points and a locked path ---------------------------------------------

struct job_case {
  const char* name;
  int surveyed;  // the first points SURVEY_EXACT
  bool locked;   // the path locked in x, y and z to the truth's centres
};
const job_case kJobCases[] = {{"F40P60_survey6", 6, false}, {"F40P60_locked", 0, true}};

struct job_scene {
  ph::scene::truth_scene truth;
  std::string project;
  anchor::problem start;  // the perturbed truth, its held points and centres at the truth
};

const job_scene& job_scene_of(const job_case& c) {
  static std::map<std::string, std::unique_ptr<job_scene>> made;
  auto& j = made[c.name];
  if (!j) {
    ph::scene::options o;
    o.frames = 40;
    o.points = 60;
    o.sigma_px = anchor::kSigmaPx;
    o.survey = c.surveyed;
    if (c.locked) o.lock = {true, true, true};
    ph::scene::ensure_schema();
    j = std::make_unique<job_scene>(job_scene{ph::scene::make_scene(o), {}, {}});
    j->project = ph::scene::project_bytes(j->truth, ph::scene::project_form::binary);
    const anchor::problem truth = anchor::problem_of(j->truth);
    j->start = truth;
    anchor::perturb(j->start, anchor::kStartTurnDeg, anchor::kStartShiftCm, anchor::kStartShiftCm,
                    anchor::kStartSeed);
    j->start.held_points.assign(j->start.points.size(), false);
    for (int i = 0; i < c.surveyed; ++i) j->start.held_points[static_cast<std::size_t>(i)] = true;
    j->start.held_centres = c.locked;
    anchor::restore_held(j->start, truth);
  }
  return *j;
}

// The pixel RMS of each solver's answer, by benchmark name.
std::map<std::string, double>& job_rms() {
  static std::map<std::string, double> r;
  return r;
}

std::string job_name(const char* solver, const job_case& c) {
  return std::string(solver) + "/" + c.name;
}

void bm_job_ours(benchmark::State& state, const job_case* c) {
  const job_scene& j = job_scene_of(*c);
  qbn::job record;
  double seconds = 0;
  try {
    for (auto _ : state) {
      record = qbn::job();
      qbn::run_core_job(j.project, anchor::empty_modifier(), record, seconds);
    }
    std::unique_ptr<mrv4xml::project_cls> result(mrv4xml::gen_project_node());
    record = qbn::job();
    qbn::run_core_job(j.project, anchor::empty_modifier(), record, seconds, result.get());
    const anchor::solution s =
        anchor::solution_of(*result, j.truth.opt.frames, j.truth.opt.points);
    job_rms()[job_name("ours_run_core_job", *c)] = anchor::pixel_rms(j.truth, s);
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
    return;
  }
  state.counters["frames"] = record.n;
}

void bm_job_ceres(benchmark::State& state, const job_case* c) {
  const job_scene& j = job_scene_of(*c);
  if (!anchor::ceres_ba::available()) {
    state.SkipWithError("Ceres not installed");
    return;
  }
  anchor::ceres_ba ba(j.start, false, 100);
  int iterations = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ba.reset();
    state.ResumeTiming();
    iterations = ba.solve();
  }
  job_rms()[job_name("ceres_dense_schur", *c)] = anchor::pixel_rms(j.truth, ba.result());
  state.counters["iterations"] = iterations;
}

// Per job case: ours against Ceres in time and pixel RMS.
void print_job_ratios(const ratio_reporter& reporter) {
  for (const job_case& c : kJobCases) {
    const std::string ours = job_name("ours_run_core_job", c), ceres = job_name("ceres_dense_schur", c);
    const auto a = reporter.ns.find(ours), b = reporter.ns.find(ceres);
    const auto ra = job_rms().find(ours), rb = job_rms().find(ceres);
    if (a == reporter.ns.end() || b == reporter.ns.end() || ra == job_rms().end() ||
        rb == job_rms().end() || !(b->second > 0) || !(rb->second > 0))
      continue;
    std::printf("%s: pixel RMS ours %.4f, ceres %.4f; time %.2f x ceres (target <= 5 x), "
                "pixel RMS %.3f x ceres (target <= 1.02 x)\n",
                c.name, ra->second, rb->second, a->second / b->second, ra->second / rb->second);
  }
}
#endif

}  // namespace

int main(int argc, char** argv) {
  std::printf("pan: %d frames, %d points, %zu rays, %.1f px\n", kFrames, kPoints,
              scene().rays.size(), kSigmaPx);
  benchmark::RegisterBenchmark("fcp/pan", bm_ours)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("fcp/zoom_pan", bm_ours_zoom)->Unit(benchmark::kMillisecond);
#ifdef MRV_BENCH_CORE_JOB
  register_models();
  for (const job_case& c : kJobCases) {
    benchmark::RegisterBenchmark(job_name("ours_run_core_job", c).c_str(), bm_job_ours, &c)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(job_name("ceres_dense_schur", c).c_str(), bm_job_ceres, &c)
        ->Unit(benchmark::kMillisecond);
  }
#endif
#ifdef MRV_BENCH_CERES
  benchmark::RegisterBenchmark("ceres/pan_dense_schur", bm_ceres)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("ceres/zoom_pan", bm_ceres_zoom)->Unit(benchmark::kMillisecond);
#endif
  benchmark::Initialize(&argc, argv);
  ratio_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double rms_ours = relative_rms(ours());
  std::printf("rotation RMS relative to frame 0 (deg): ours %.5f", rms_ours * 180 / M_PI);
#ifdef MRV_BENCH_CERES
  const double rms_ceres = relative_rms(with_ceres());
  std::printf(", ceres %.5f\n", rms_ceres * 180 / M_PI);
  const auto a = reporter.ns.find("fcp/pan"), b = reporter.ns.find("ceres/pan_dense_schur");
  if (a != reporter.ns.end() && b != reporter.ns.end() && b->second > 0)
    std::printf("time %.2f x ceres (target <= 1.0 x), rotation RMS %.2f x ceres (target <= 1.2 x)\n",
                a->second / b->second, rms_ours / rms_ceres);
  const double e_ours = std::fabs(ours_zoom() / kZoom - 1), e_ceres = std::fabs(ceres_zoom() / kZoom - 1);
  std::printf("zoom error: ours %.2e, ceres %.2e\n", e_ours, e_ceres);
  const auto c = reporter.ns.find("fcp/zoom_pan"), d = reporter.ns.find("ceres/zoom_pan");
  if (c != reporter.ns.end() && d != reporter.ns.end() && d->second > 0)
    std::printf("zoom: time %.2f x ceres (target <= 40 x), zoom error %.2f x ceres (target <= 1.5 x)\n",
                c->second / d->second, e_ours / e_ceres);
#else
  std::printf("\nCeres not installed: the pan comparison is skipped.\n");
#endif
#ifdef MRV_BENCH_CORE_JOB
  print_job_ratios(reporter);
#endif
  benchmark::Shutdown();
  return 0;
}
