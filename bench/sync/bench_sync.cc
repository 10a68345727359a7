// The engine's frame step beside its anchor, in one process:
//  - one camera (1800 x 1200 px, f = 1750 px) seeing 200 points, posed 0.5 degrees and 1 % of
//    its distance off: newton_pos_async_mono, then iter_rot_async_mono about the frame's
//    pivot, with unlink, ph::wichten and relink; beside one Levenberg-Marquardt iteration of
//    Ceres on the camera block (angle-axis and centre, points constant, AutoDiffCostFunction
//    pixel residuals, DENSE_QR, one thread). The step's allocations are counted.
//  - a rotation-path step over 100 frames and build_pivot_info_mono, per frame;
//  - one full Newton sweep of the relaxation store (ph::ft_kgs_map::newton_all) over F 40
//    frames of one camera seeing P 60 points, every frame posed 0.5 degrees and 1 % off,
//    beside one iteration of Ceres on the whole problem (every camera and point free,
//    DENSE_SCHUR, one thread);
//  - the point-group accumulator beside Eigen's umeyama (bench_pg_accumulator.cc);
//  - the context's finetuning run on the mocap-locked scene beside a Ceres bundle of one pose
//    per camera and a 3-block per sample (bench_mocap_locked.cc).
// The ratio printed at the end is our time over the anchor's.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "bench/ratio_reporter.h"
#include "core/objects/ph_logger.h"
#include "core/objects/ph_logstream.h"
#include "core/sync/ph_ft_kgs_map.h"
#include "core/sync/ph_object_base_sync.h"
#include "numerics/num_random.h"

#ifdef MRV_BENCH_CERES
#include <ceres/autodiff_cost_function.h>
#include <ceres/problem.h>
#include <ceres/rotation.h>
#include <ceres/solver.h>
#endif

namespace {
std::atomic<long> g_allocs{0};
}  // namespace

void* operator new(std::size_t n) {
  g_allocs.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

constexpr int kPoints = 200;
constexpr double kF = 1750, kW = 1800, kH = 1200;
const ph::vec3 kTurn{0.0, 0.5 * M_PI / 180, 0.0};  // 0.5 degrees

struct scene {
  explicit scene(int n_frames) : engine(log) {
    for (int i = 0; i < kPoints; ++i) {
      const double u = (num::thread_random()() - 0.5) * kW, v = (num::thread_random()() - 0.5) * kH;
      const double depth = 5 + 10 * num::thread_random()();
      pts.push_back({u / kF * depth, v / kF * depth, -depth});
      pg.p_orig_insert(i, pts.back(), 1.0, false);
    }
    pgi.init(0, true, kPoints, kPoints);
    k.init(1, n_frames, 0, false, false, 0);
    for (int f = 0; f < n_frames; ++f) {
      k.sbs[0].set_defd(static_cast<unsigned long>(f), true);
      ph_sbuendel& sb = k.sbs[0].entries[static_cast<std::size_t>(f)].second;
      const ph::vec3 c{0.01 * f, 0, 0};
      for (int i = 0; i < kPoints; ++i) {
        sb.rays[i].trf.dir = umath::unit(pts[i] - c);
        sb.rays[i].orig.dir = sb.rays[i].trf.dir;
      }
      sb.pos = c + ph::vec3{0.1, -0.05, 0.05};  // 1 % of the 10-unit mean distance
      sb.rotieren(ph::rotation_of_vector(kTurn), sb.pos);
      pgi.add(k, 0, f);
    }
    engine.insert(0, pg, pgi, true);
    engine.async_mono.push_back({&k, nullptr, false});
    engine.done();
  }
  ph::logger_ignore log;
  std::vector<ph::vec3> pts;
  ph_pgruppe pg;
  ph::pginfo pgi;
  ph_kgsequenz k;
  ph::object_base_sync engine;
};

void bm_frame_step(benchmark::State& state) {
  scene s(1);
  ph_sbuendel& sb = s.k.sbs[0].entries[0].second;
  const ph::vec3 pos0 = sb.pos;
  const ph::mat3 orn0 = sb.orn;
  const ph::mono_entry& m = s.engine.async_mono[0];
  const auto pg = s.engine.pgs.begin();
  const ph::sb_ref ref{&s.k, 0, 0};
  s.engine.build_pivot_info_mono(pg, m);
  long allocs = 0, relink_allocs = 0;
  for (auto _ : state) {
    const long before = g_allocs.load(std::memory_order_relaxed);
    s.pgi.sub(s.k, 0, 0);
    sb.pos = pos0;
    sb.rotieren_absolut(orn0);
    ph::wichten(sb, s.pg);
    s.engine.newton_pos_async_mono(m, pg, 0);
    s.engine.iter_rot_async_mono(m, pg, 0, s.pgi.get_pivot(ref));
    const long before_add = g_allocs.load(std::memory_order_relaxed);
    s.pgi.add(ref);
    const long after = g_allocs.load(std::memory_order_relaxed);
    allocs += after - before;
    relink_allocs += after - before_add;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["allocs_per_step"] = benchmark::Counter(static_cast<double>(allocs) / n);
  // Of these, the ones made by the relink inside ph::pginfo::add.
  state.counters["allocs_in_add"] = benchmark::Counter(static_cast<double>(relink_allocs) / n);
}

void bm_path_step(benchmark::State& state) {
  scene s(100);
  for (auto _ : state) s.engine.newton_rot_path_async_mono(s.engine.async_mono[0]);
  state.counters["per_frame"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * 100,
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void bm_pivot(benchmark::State& state) {
  scene s(100);
  for (auto _ : state) {
    s.engine.build_pivot_info_mono(s.engine.pgs.begin(), s.engine.async_mono[0]);
  }
  state.counters["per_frame"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * 100,
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

constexpr int kSweepFrames = 40, kSweepPoints = 60;

// The true camera centre of frame f of the sweep: along x, looking along -z.
ph::vec3 sweep_centre(int f) { return {0.05 * f, 0.01 * f, 0}; }

// One camera of kSweepFrames frames seeing kSweepPoints points, each frame off its true pose,
// registered in a relaxation store of the group.
struct sweep_scene {
  sweep_scene() : store(0, pg, pgi, false, log, stream) {
    num::random rnd(11);
    for (int i = 0; i < kSweepPoints; ++i) {
      const double u = (rnd() - 0.5) * kW, v = (rnd() - 0.5) * kH, depth = 5 + 10 * rnd();
      pts.push_back({u / kF * depth + 1.0, v / kF * depth, -depth});
      pg.p_orig_insert(i, pts.back(), 1.0, false);
    }
    pgi.init(0, true, kSweepPoints, kSweepPoints);
    k.init(1, kSweepFrames, 0, false, false, 0);
    for (int f = 0; f < kSweepFrames; ++f) {
      // The true camera is unturned: its tracked directions are the world's.
      for (int i = 0; i < kSweepPoints; ++i)
        k.u_orig_insert(0, f, i, umath::unit(pts[i] - sweep_centre(f)));
      k.sbs[0].set_defd(static_cast<unsigned long>(f), true);
      ph_sbuendel& sb = k.sbs[0].entries[static_cast<std::size_t>(f)].second;
      sb.transformieren_absolut(
          {ph::rotation_of_vector(kTurn), sweep_centre(f) + ph::vec3{0.1, -0.05, 0.05}});
      pos0.push_back(sb.pos);
      orn0.push_back(sb.orn);
      pgi.add(k, 0, f);
    }
    for (int f = 0; f < kSweepFrames; ++f) store.insert_sb(ph::sb_ref{&k, 0, f});
  }
  // Every frame back to its starting pose.
  void reset() {
    for (int f = 0; f < kSweepFrames; ++f) {
      ph_sbuendel& sb = k.sbs[0].entries[static_cast<std::size_t>(f)].second;
      pgi.sub(k, 0, f);
      sb.pos = pos0[static_cast<std::size_t>(f)];
      sb.rotieren_absolut(orn0[static_cast<std::size_t>(f)]);
      pgi.add(k, 0, f);
    }
  }
  ph::logger_ignore log;
  ph::logstream stream{nullptr};
  std::vector<ph::vec3> pts, pos0;
  std::vector<ph::mat3> orn0;
  ph_pgruppe pg;
  ph::pginfo pgi;
  ph_kgsequenz k;
  ph::ft_kgs_map store;
};

void bm_newton_all(benchmark::State& state) {
  sweep_scene s;
  for (auto _ : state) {
    state.PauseTiming();
    s.reset();
    state.ResumeTiming();
    s.store.newton_all();
  }
}

#ifdef MRV_BENCH_CERES
struct pixel_residual {
  pixel_residual(const ph::vec3& p, double u, double v) : p(p), u(u), v(v) {}
  template <typename T>
  bool operator()(const T* aa, const T* c, T* r) const {
    const T d[3] = {T(p[0]) - c[0], T(p[1]) - c[1], T(p[2]) - c[2]};
    T x[3];
    ceres::AngleAxisRotatePoint(aa, d, x);
    r[0] = -T(kF) * x[0] / x[2] - T(u);
    r[1] = -T(kF) * x[1] / x[2] - T(v);
    return true;
  }
  ph::vec3 p;
  double u, v;
};

void bm_ceres_lm(benchmark::State& state) {
  scene s(1);
  // The camera maps world to camera by the transpose of the bundle's orientation.
  const double aa0[3] = {-kTurn[0], -kTurn[1], -kTurn[2]};
  const ph::vec3 c0 = s.k.sbs[0].entries[0].second.pos;
  double aa[3], c[3];
  ceres::Problem problem;
  for (const ph::vec3& p : s.pts) {
    const double u = -kF * p[0] / p[2], v = -kF * p[1] / p[2];
    problem.AddResidualBlock(
        new ceres::AutoDiffCostFunction<pixel_residual, 2, 3, 3>(new pixel_residual(p, u, v)),
        nullptr, aa, c);
  }
  ceres::Solver::Options options;
  options.linear_solver_type = ceres::DENSE_QR;
  options.max_num_iterations = 1;
  options.num_threads = 1;
  options.logging_type = ceres::SILENT;
  ceres::Solver::Summary summary;
  for (auto _ : state) {
    for (int i = 0; i < 3; ++i) {
      aa[i] = aa0[i];
      c[i] = c0[i];
    }
    ceres::Solve(options, &problem, &summary);
    benchmark::DoNotOptimize(c);
  }
}
#endif

#ifdef MRV_BENCH_CERES
// The pixel residual of a free point in a free camera.
struct free_point_residual {
  free_point_residual(double u, double v) : u(u), v(v) {}
  template <typename T>
  bool operator()(const T* aa, const T* c, const T* p, T* r) const {
    const T d[3] = {p[0] - c[0], p[1] - c[1], p[2] - c[2]};
    T x[3];
    ceres::AngleAxisRotatePoint(aa, d, x);
    r[0] = -T(kF) * x[0] / x[2] - T(u);
    r[1] = -T(kF) * x[1] / x[2] - T(v);
    return true;
  }
  double u, v;
};

void bm_ceres_schur(benchmark::State& state) {
  sweep_scene s;
  std::vector<double> cams0(6 * kSweepFrames), cams(6 * kSweepFrames);
  std::vector<double> pts0(3 * kSweepPoints), pts(3 * kSweepPoints);
  for (int f = 0; f < kSweepFrames; ++f) {
    for (int i = 0; i < 3; ++i) {
      cams0[6 * f + i] = -kTurn[i];
      cams0[6 * f + 3 + i] = s.pos0[static_cast<std::size_t>(f)][i];
    }
  }
  for (int i = 0; i < kSweepPoints; ++i)
    for (int j = 0; j < 3; ++j) pts0[3 * i + j] = s.pts[static_cast<std::size_t>(i)][j];
  cams = cams0;
  pts = pts0;
  ceres::Problem problem;
  for (int f = 0; f < kSweepFrames; ++f) {
    for (int i = 0; i < kSweepPoints; ++i) {
      const ph::vec3 d = s.pts[static_cast<std::size_t>(i)] - sweep_centre(f);
      problem.AddResidualBlock(
          new ceres::AutoDiffCostFunction<free_point_residual, 2, 3, 3, 3>(
              new free_point_residual(-kF * d[0] / d[2], -kF * d[1] / d[2])),
          nullptr, &cams[6 * f], &cams[6 * f + 3], &pts[3 * i]);
    }
  }
  ceres::Solver::Options options;
  options.linear_solver_type = ceres::DENSE_SCHUR;
  options.max_num_iterations = 1;
  options.num_threads = 1;
  options.logging_type = ceres::SILENT;
  ceres::Solver::Summary summary;
  for (auto _ : state) {
    cams = cams0;
    pts = pts0;
    ceres::Solve(options, &problem, &summary);
    benchmark::DoNotOptimize(cams.data());
  }
}
#endif


void ratio(const ratio_reporter& r, const char* ours, const char* anchor, double target) {
  const auto a = r.ns.find(ours), b = r.ns.find(anchor);
  if (a == r.ns.end() || b == r.ns.end() || b->second <= 0) return;
  std::printf("%-28s %6.2f x %-32s (target <= %.1f x)\n", ours, a->second / b->second, anchor,
              target);
}

}  // namespace

void register_pg_accumulator_benchmarks();
void print_pg_accumulator_rows(const std::map<std::string, double>& ns);
void register_mocap_locked_benchmarks();
void print_mocap_locked_rows(const std::map<std::string, double>& ns);

int main(int argc, char** argv) {
  benchmark::RegisterBenchmark("sync/frame_step", bm_frame_step)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("sync/path_step_100", bm_path_step)
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("sync/pivot_mono_100", bm_pivot)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("sync/newton_all_F40P60", bm_newton_all)
      ->Unit(benchmark::kMicrosecond);
#ifdef MRV_BENCH_CERES
  benchmark::RegisterBenchmark("ceres/lm_iteration", bm_ceres_lm)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("ceres/dense_schur_F40P60", bm_ceres_schur)
      ->Unit(benchmark::kMicrosecond);
#endif
  register_pg_accumulator_benchmarks();
#ifdef MRV_BENCH_MOCAP_LOCKED
  register_mocap_locked_benchmarks();
#endif
  benchmark::Initialize(&argc, argv);
  ratio_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  ratio(reporter, "sync/frame_step", "ceres/lm_iteration", 1);
  ratio(reporter, "sync/newton_all_F40P60", "ceres/dense_schur_F40P60", 0.5);
  print_pg_accumulator_rows(reporter.ns);
#ifdef MRV_BENCH_MOCAP_LOCKED
  print_mocap_locked_rows(reporter.ns);
#endif
#ifndef MRV_BENCH_CERES
  std::printf("Ceres not installed: the frame-step comparison is skipped.\n");
#endif
  benchmark::Shutdown();
  return 0;
}
