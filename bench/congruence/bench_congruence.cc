// The congruence fits on 200 pairs of ph::scene::make_pairs beside their anchors, one table
// per run:
//  - the fit over triples on pairs with noise of 1e-3 of the spread and 10 % gross outliers,
//    beside Eigen's umeyama on all pairs and on the inliers alone (time, rotation and
//    translation error against the truth);
//  - the Newton refinement of clean pairs from a start 5 degrees off, beside umeyama;
//  - the rank-2 and rank-1 projected fits on the noisy pairs without outliers beside Ceres
//    solving the same projected residual (angle-axis, scale, translation, Huber loss, from
//    the identity): time and the projected RMS against the truth;
//  - the heap allocations of one measure over the pairs and of one direction search.
// The anchors are built only where Eigen and Ceres are installed.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "core/congruence/dist_search_s2.h"
#include "core/congruence/ph_congruence_newton.h"
#include "core/congruence/ph_congruence_np.h"
#include "core/congruence/ph_congruence_proj.h"
#include "core/scene/pairs.h"
#include "numerics/umath_rot.h"

#ifdef MRV_BENCH_EIGEN
#include <Eigen/Dense>
#include <Eigen/Geometry>
#endif
#ifdef MRV_BENCH_CERES
#include <ceres/ceres.h>
#include <ceres/rotation.h>
#endif

namespace {
std::atomic<std::uint64_t> heap_allocations{0};
}  // namespace

// Every allocation of the program passes here and is counted.
[[gnu::noinline]] void* operator new(std::size_t n) {
  heap_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using umath::mat3d;
using umath::vek3d;
using pairs_t = std::vector<ph::pqw_entry<vek3d>>;

constexpr int kPairs = 200;
constexpr double kStartOffDeg = 5;
constexpr double kHuberDelta = 1.0;  // 10 sigma of the noise
const vek3d kDirection{0.2, 0.9, -0.4};

const ph::scene::pair_set& noisy_pairs(double outliers) {
  static std::map<double, ph::scene::pair_set> cache;
  auto it = cache.find(outliers);
  if (it != cache.end()) return it->second;
  ph::scene::pair_options o;
  o.count = kPairs;
  o.sigma = 1e-3 * o.spread;
  o.outlier_share = outliers;
  return cache.emplace(outliers, ph::scene::make_pairs(o)).first->second;
}
const ph::scene::pair_set& robust_set() { return noisy_pairs(0.1); }
const ph::scene::pair_set& clean_set() { return noisy_pairs(0.0); }

struct row {
  double ms = NAN;
  double rot_err = NAN;  // radians
  double t_err = NAN;    // translation of the map, absolute
  double rms = NAN;      // projected RMS of the inliers
  double allocs = NAN;
  std::string note;
};
std::map<std::string, row>& table() {
  static std::map<std::string, row> t;
  return t;
}

// Rotation and translation error of x -> a x + b against the truth.
void errors(row& r, const mat3d& a, const vek3d& b, const ph::scene::pair_set& s) {
  const double sc = std::cbrt(umath::det(a));
  const mat3d d = a / sc * umath::trans(s.rotation);
  const double c = (d(0, 0) + d(1, 1) + d(2, 2) - 1) / 2;
  r.rot_err = std::acos(std::fmax(-1.0, std::fmin(1.0, c)));
  r.t_err = umath::norm2(b - s.translation);
}

template <int K>
double projected_rms(const umath::igl<double, 3>& g, const ph::scene::pair_set& s,
                     const typename ph::congruence_np_3d_proj_ransac<K>::subspace_type& sub) {
  double sum = 0;
  int n = 0;
  for (std::size_t i = 0; i < s.entries.size(); ++i) {
    if (s.outlier[i]) continue;
    sum += umath::skalquad(sub.base * (g * s.entries[i].q - s.entries[i].p));
    ++n;
  }
  return std::sqrt(sum / n);
}

// Keeps a result alive through the const form of DoNotOptimize: the read-write form ("+m,r")
// may hand a double through a general register with this compiler and corrupt it.
void keep(const double& v) { benchmark::DoNotOptimize(v); }

// ---- Ours -----------------------------------------------------------------------------------

void bm_triples(benchmark::State& state) {
  const auto& s = robust_set();
  ph::congruence_np_3d f;
  for (auto _ : state) {
    ph::congruence_np_3d g;
    g.entries = s.entries;
    ph::congruence_np_3d_calc(g, 0, ~0u);
    keep(g.scale);
    f = g;
  }
  const auto m = f.get_transformation();
  errors(table()["triples"], m.m, m.t, s);
}

// The truth turned by 5 degrees about a fixed axis, as the refinement's start.
ph::congruence_np_3d_weighted_base newton_start(const ph::scene::pair_set& s) {
  ph::congruence_np_3d_weighted_base f;
  f.entries = s.entries;
  f.scale = s.scale;
  f.rotation = ph::unit_quaternion_of(s.rotation);
  f.rotate(umath::unit(vek3d{1, 1, 0}) * (kStartOffDeg * M_PI / 180));
  f.translation = s.translation;
  return f;
}

void bm_newton(benchmark::State& state) {
  const auto& s = clean_set();
  const auto start = newton_start(s);
  ph::congruence_np_3d_weighted_base f;
  for (auto _ : state) {
    ph::congruence_np_3d_weighted_base g = start;
    ph::congruence_np_3d_newton(g);
    keep(g.scale);
    f = g;
  }
  const auto m = f.get_transformation();
  errors(table()["newton"], m.m, m.t, s);
}

template <int K>
void bm_proj(benchmark::State& state) {
  const auto& s = clean_set();
  ph::congruence_np_3d_proj_ransac<K> f;
  for (auto _ : state) {
    ph::congruence_np_3d_proj_ransac<K> g;
    g.set_direction(kDirection);
    g.entries = s.entries;
    g.calc();
    keep(g.scale);
    f = g;
  }
  table()[K == 2 ? "proj_rank_2" : "proj_rank_1"].rms =
      projected_rms<K>(f.get_transformation(), s, f.subspace);
}

// Heap allocations of one measure over the 200 pairs and of one direction search.
void bm_dev_allocations(benchmark::State& state) {
  ph::congruence_np_3d_weighted_base f;
  f.entries = robust_set().entries;
  std::uint64_t before = heap_allocations.load(), calls = 0;
  for (auto _ : state) {
    keep(f.dev());
    ++calls;
  }
  table()["dev (a measure)"].allocs = double(heap_allocations.load() - before) / calls;
  state.counters["allocs_per_call"] = table()["dev (a measure)"].allocs;
}

void bm_search_allocations(benchmark::State& state) {
  dist::search_s2_record<2> r;
  const auto& s = clean_set();
  for (int k = 0; k < 4; ++k) {
    r.p[k] = s.entries[k].p;
    r.q[k] = s.entries[k].q;
  }
  std::uint64_t before = heap_allocations.load(), calls = 0;
  for (auto _ : state) {
    dist::search_s2_newton_3d(r);
    keep(r.scale);
    ++calls;
  }
  table()["search_s2_newton_3d"].allocs = double(heap_allocations.load() - before) / calls;
  state.counters["allocs_per_call"] = table()["search_s2_newton_3d"].allocs;
}

// ---- Anchors --------------------------------------------------------------------------------

#ifdef MRV_BENCH_EIGEN
void run_umeyama(benchmark::State& state, const ph::scene::pair_set& s, bool inliers_only,
                 const char* name) {
  std::vector<int> use;
  for (std::size_t i = 0; i < s.entries.size(); ++i)
    if (!inliers_only || !s.outlier[i]) use.push_back(static_cast<int>(i));
  Eigen::Matrix3Xd src(3, use.size()), dst(3, use.size());
  for (std::size_t k = 0; k < use.size(); ++k)
    for (int c = 0; c < 3; ++c) {
      src(c, k) = s.entries[use[k]].q[c];
      dst(c, k) = s.entries[use[k]].p[c];
    }
  Eigen::Matrix4d t;
  for (auto _ : state) {
    t = Eigen::umeyama(src, dst, true);
    benchmark::DoNotOptimize(t.data());
  }
  mat3d a;
  vek3d b;
  for (int r = 0; r < 3; ++r) {
    b[r] = t(r, 3);
    for (int c = 0; c < 3; ++c) a(r, c) = t(r, c);
  }
  errors(table()[name], a, b, s);
}
void bm_umeyama_all(benchmark::State& st) { run_umeyama(st, robust_set(), false, "umeyama_all"); }
void bm_umeyama_inliers(benchmark::State& st) {
  run_umeyama(st, robust_set(), true, "umeyama_inliers");
}
void bm_umeyama_clean(benchmark::State& st) { run_umeyama(st, clean_set(), false, "umeyama_clean"); }
#endif

#ifdef MRV_BENCH_CERES
// The projected residual of one pair: the K coordinates of s R(aa) q + t - p in the measured
// subspace's rows.
template <int K>
struct projected_residual {
  vek3d p, q;
  vek3d rows[K];
  template <typename T>
  bool operator()(const T* aa, const T* s, const T* t, T* out) const {
    const T x[3] = {T(q[0]), T(q[1]), T(q[2])};
    T y[3];
    ceres::AngleAxisRotatePoint(aa, x, y);
    T e[3];
    for (int c = 0; c < 3; ++c) e[c] = s[0] * y[c] + t[c] - T(p[c]);
    for (int k = 0; k < K; ++k) out[k] = T(rows[k][0]) * e[0] + T(rows[k][1]) * e[1] + T(rows[k][2]) * e[2];
    return true;
  }
};

template <int K>
void bm_ceres(benchmark::State& state) {
  const auto& s = clean_set();
  ph::congruence_np_3d_proj_ransac<K> frame;
  frame.set_direction(kDirection);
  double aa[3], sc[1], t[3];
  for (auto _ : state) {
    aa[0] = aa[1] = aa[2] = 0;
    sc[0] = 1;
    t[0] = t[1] = t[2] = 0;
    ceres::Problem problem;
    for (const auto& e : s.entries) {
      auto* f = new projected_residual<K>{e.p, e.q, {}};
      for (int k = 0; k < K; ++k) f->rows[k] = frame.subspace.base.row(k);
      problem.AddResidualBlock(
          new ceres::AutoDiffCostFunction<projected_residual<K>, K, 3, 1, 3>(f),
          new ceres::HuberLoss(kHuberDelta), aa, sc, t);
    }
    ceres::Solver::Options opt;
    opt.linear_solver_type = ceres::DENSE_QR;
    opt.logging_type = ceres::SILENT;
    opt.max_num_iterations = 100;
    ceres::Solver::Summary summary;
    ceres::Solve(opt, &problem, &summary);
    keep(sc[0]);
  }
  const mat3d a = umath::so3_map_so3alg(vek3d{aa[0], aa[1], aa[2]}) * sc[0];
  table()[K == 2 ? "ceres_rank_2" : "ceres_rank_1"].rms =
      projected_rms<K>({a, vek3d{t[0], t[1], t[2]}}, s, frame.subspace);
}
#endif

class ms_reporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs)
      if (!r.error_occurred) table()[r.benchmark_name()].ms = r.GetAdjustedRealTime();
  }
};

void print_row(const char* ours, const char* anchor, double target, const char* what) {
  const row& a = table()[ours];
  const row& b = table()[anchor];
  const double ratio = a.ms / b.ms;
  char goal[16] = "     -  ";
  if (target > 0) std::snprintf(goal, sizeof goal, "%6.0f x", target);
  std::printf("%-12s %9.3f  %-16s %9.4f %9.1f x %s  %s ours %.3g / %.3g  anchor %.3g / %.3g\n",
              ours, a.ms, anchor, b.ms, ratio, goal, what,
              std::isnan(a.rms) ? a.rot_err : a.rms, a.t_err, std::isnan(b.rms) ? b.rot_err : b.rms,
              b.t_err);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::RegisterBenchmark("triples", bm_triples)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("newton", bm_newton)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("proj_rank_2", bm_proj<2>)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("proj_rank_1", bm_proj<1>)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("dev (a measure)", bm_dev_allocations)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("search_s2_newton_3d", bm_search_allocations)
      ->Unit(benchmark::kMillisecond);
#ifdef MRV_BENCH_EIGEN
  benchmark::RegisterBenchmark("umeyama_all", bm_umeyama_all)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("umeyama_inliers", bm_umeyama_inliers)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("umeyama_clean", bm_umeyama_clean)->Unit(benchmark::kMillisecond);
#endif
#ifdef MRV_BENCH_CERES
  benchmark::RegisterBenchmark("ceres_rank_2", bm_ceres<2>)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("ceres_rank_1", bm_ceres<1>)->Unit(benchmark::kMillisecond);
#endif
  benchmark::Initialize(&argc, argv);
  ms_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  std::printf("\n%-12s %9s  %-16s %9s %11s %8s  errors (rotation rad / translation, or projected RMS)\n",
              "ours", "ms", "anchor", "ms", "ratio", "target");
#ifdef MRV_BENCH_EIGEN
  print_row("triples", "umeyama_all", 50, "vs all:");
  print_row("triples", "umeyama_inliers", 0, "vs inliers (error target <= 2x):");
  print_row("newton", "umeyama_clean", 10, "");
#else
  std::printf("Eigen not installed: the umeyama anchors are skipped\n");
#endif
#ifdef MRV_BENCH_CERES
  print_row("proj_rank_2", "ceres_rank_2", 15, "RMS:");
  print_row("proj_rank_1", "ceres_rank_1", 15, "RMS:");
#else
  std::printf("Ceres not installed: the projected anchors are skipped\n");
#endif
  std::printf("allocations per call: dev %.3g, direction search %.3g (target 0)\n",
              table()["dev (a measure)"].allocs, table()["search_s2_newton_3d"].allocs);
  benchmark::Shutdown();
  return 0;
}
