// The point-group accumulator over F = 100 frames of a rigid object (n = 8 and 30 points a
// frame, sigma 0.1 cm, one gross outlier of 5 cm in 10 % of the frames, every frame at its own
// random pose): insert every frame, then adjust_all; beside Eigen's umeyama of each frame onto
// the first, with the mean of the aligned frames as its reference. Time per frame, and the
// reference's RMS error against the true shape after the best similarity fit.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/objects/ph_motion.h"
#include "core/sync/ph_pg_accumulator.h"

#ifdef MRV_BENCH_EIGEN
#include <Eigen/Geometry>
#endif

namespace {

constexpr int kF = 100;
constexpr double kSigma = 0.1;   // cm
constexpr double kOutlier = 5;   // cm

struct frames {
  std::vector<ph::vec3> shape;
  std::vector<std::vector<ph::vec3>> pts;  // per frame, in its own coordinates
};

const frames& data(int n) {
  static std::map<int, frames> cache;
  frames& d = cache[n];
  if (!d.shape.empty()) return d;
  std::mt19937 rng(4711 + n);
  std::uniform_real_distribution<double> u(-10, 10);
  std::normal_distribution<double> noise(0, kSigma);
  for (int i = 0; i < n; ++i) d.shape.push_back({u(rng), u(rng), u(rng)});
  for (int f = 0; f < kF; ++f) {
    const ph::mat3 r = ph::rotation_of_vector(ph::vec3{u(rng), u(rng), u(rng)} * 0.15);
    const ph::vec3 t{u(rng) * 10, u(rng) * 10, u(rng) * 10};
    std::vector<ph::vec3> p;
    for (const ph::vec3& x : d.shape)
      p.push_back(r * x + t + ph::vec3{noise(rng), noise(rng), noise(rng)});
    if (f % 10 == 3) p[static_cast<std::size_t>(f % n)] = p[static_cast<std::size_t>(f % n)] +
                                                          ph::vec3{kOutlier, -kOutlier, 0} * 0.7071;
    d.pts.push_back(std::move(p));
  }
  return d;
}

std::map<std::string, double>& rms_table() {
  static std::map<std::string, double> t;
  return t;
}

#ifdef MRV_BENCH_EIGEN
Eigen::Matrix3Xd to_eigen(const std::vector<ph::vec3>& v) {
  Eigen::Matrix3Xd m(3, static_cast<long>(v.size()));
  for (std::size_t i = 0; i < v.size(); ++i)
    for (int k = 0; k < 3; ++k) m(k, static_cast<long>(i)) = v[i][k];
  return m;
}

// RMS distance of the reference to the true shape after the least-squares similarity.
double rms_against_shape(const std::vector<ph::vec3>& ref, const std::vector<ph::vec3>& shape) {
  const Eigen::Matrix3Xd a = to_eigen(ref), b = to_eigen(shape);
  const Eigen::Matrix4d t = Eigen::umeyama(a, b, true);
  const Eigen::Matrix3Xd moved = (t.topLeftCorner<3, 3>() * a).colwise() + t.topRightCorner<3, 1>();
  return std::sqrt((moved - b).squaredNorm() / static_cast<double>(shape.size()));
}

void bm_umeyama(benchmark::State& state) {
  const frames& d = data(static_cast<int>(state.range(0)));
  const Eigen::Matrix3Xd first = to_eigen(d.pts[0]);
  Eigen::Matrix3Xd mean;
  for (auto _ : state) {
    mean = first;
    for (int f = 1; f < kF; ++f) {
      const Eigen::Matrix3Xd src = to_eigen(d.pts[static_cast<std::size_t>(f)]);
      const Eigen::Matrix4d t = Eigen::umeyama(src, first, true);
      mean += (t.topLeftCorner<3, 3>() * src).colwise() + t.topRightCorner<3, 1>();
    }
    mean /= kF;
    benchmark::DoNotOptimize(mean.data());
  }
  std::vector<ph::vec3> ref;
  for (long i = 0; i < mean.cols(); ++i) ref.push_back({mean(0, i), mean(1, i), mean(2, i)});
  const std::string key = "eigen/umeyama_mean/" + std::to_string(state.range(0));
  rms_table()[key] = rms_against_shape(ref, d.shape);
  state.counters["rms_cm"] = rms_table()[key];
  state.SetItemsProcessed(state.iterations() * kF);
}
#endif

void bm_accumulator(benchmark::State& state) {
  const frames& d = data(static_cast<int>(state.range(0)));
  std::vector<ph_pgruppe> groups(kF);
  for (int f = 0; f < kF; ++f)
    for (std::size_t i = 0; i < d.shape.size(); ++i)
      groups[static_cast<std::size_t>(f)].p_orig_insert(static_cast<int>(i),
                                                        d.pts[static_cast<std::size_t>(f)][i],
                                                        1.0, false);
  ph::pg_accumulator a;
  for (auto _ : state) {
    a = ph::pg_accumulator();
    for (int f = 0; f < kF; ++f) a.insert(f, groups[static_cast<std::size_t>(f)]);
    a.adjust_all();
    benchmark::DoNotOptimize(a.reference.points.size());
  }
#ifdef MRV_BENCH_EIGEN
  std::vector<ph::vec3> ref;
  for (const auto& [i, p] : a.reference.points) ref.push_back(p.p_trf);
  const std::string key = "accumulator/adjust_all/" + std::to_string(state.range(0));
  rms_table()[key] = rms_against_shape(ref, d.shape);
  state.counters["rms_cm"] = rms_table()[key];
#endif
  state.SetItemsProcessed(state.iterations() * kF);
}

}  // namespace

void register_pg_accumulator_benchmarks() {
  benchmark::RegisterBenchmark("accumulator/adjust_all", bm_accumulator)
      ->Arg(8)
      ->Arg(30)
      ->Unit(benchmark::kMicrosecond);
#ifdef MRV_BENCH_EIGEN
  benchmark::RegisterBenchmark("eigen/umeyama_mean", bm_umeyama)
      ->Arg(8)
      ->Arg(30)
      ->Unit(benchmark::kMicrosecond);
#endif
}

// ns: the time per iteration of every run by name, in the runs' unit (microseconds).
void print_pg_accumulator_rows(const std::map<std::string, double>& ns) {
#ifdef MRV_BENCH_EIGEN
  std::printf("\n%-28s %10s %10s %8s %12s %12s\n", "per frame, F = 100", "ours us", "umeyama us",
              "ratio", "ours rms cm", "umeyama rms");
  for (const char* n : {"8", "30"}) {
    const std::string a = std::string("accumulator/adjust_all/") + n;
    const std::string b = std::string("eigen/umeyama_mean/") + n;
    const auto ia = ns.find(a), ib = ns.find(b);
    if (ia == ns.end() || ib == ns.end()) continue;
    std::printf("%-28s %10.2f %10.2f %7.1fx %12.4f %12.4f%s\n", (std::string("n = ") + n).c_str(),
                ia->second / kF, ib->second / kF, ia->second / ib->second,
                rms_table()[a], rms_table()[b],
                std::string(n) == "30" ? "   (target <= 30 x, smaller error)" : "");
  }
#else
  (void)ns;
  std::printf("Eigen not installed: the umeyama comparison is skipped.\n");
#endif
}
