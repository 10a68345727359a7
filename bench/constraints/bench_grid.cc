// The optimizer's rotation search and its candidate drivers on a floor and a ceiling: 30
// points on y = 0 and 30 on y = 2.5 of a 6 x 6 box, each under a fixed plane through its true
// position with normal +y, the point group held scaled by 0.8, turned by 25 degrees and moved
// off. No cameras.
//  - grid/sample: one sample of the 600-cell search of opt_rot_trans (rotation, translation
//    step, total_dev), from the time of the whole search over its 3,240 samples; beside the
//    same sums in a plain loop over Eigen's fixed-size types on the same rotations.
//  - driver/opt_rot_trans and driver/opt_scale_rot_trans: the whole driver (grid, up to 200
//    refinements, ranking); beside Ceres (plane residuals, rotation on a QuaternionManifold,
//    translation, and the scale for the second) started from each of the same grid minima,
//    the best run kept. The bound printed is driver / (grid + 1.5 x Ceres's multi-start), and
//    both best deviations (the optimizer's total_dev at each result).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/constraints/pntc2_optimizer.h"
#include "core/constraints/pntc2_point_constraints.h"
#include "bench/constraints/vector_mapper.h"

#ifdef MRV_BENCH_EIGEN
#include <Eigen/Dense>
#endif
#ifdef MRV_BENCH_CERES
#include <ceres/ceres.h>
#include <ceres/rotation.h>
#endif

namespace {

using pntc2::quat;
using pntc2::vec3;

constexpr int kPerPlane = 30;
constexpr double kCeiling = 2.5;
constexpr double kHeld = 0.8;  // the scale the group is held at

using benchcon::vector_mapper;

// The held positions p and the planes' points (their true positions).
struct rooms {
  std::vector<vec3> held, truth;
  rooms() {
    const vec3 axis = umath::unit(vec3{1, 0.3, 0.5});
    const double a = 25 * M_PI / 180;
    const pntc2::mat3 r = umath::so3_map_so3alg(axis * a);
    for (int k = 0; k < 2 * kPerPlane; ++k) {
      const int i = k % kPerPlane;
      const vec3 x{-3 + 6 * ((i * 7) % kPerPlane) / double(kPerPlane), k < kPerPlane ? 0 : kCeiling,
                   -3 + 6 * ((i * 11) % kPerPlane) / double(kPerPlane)};
      truth.push_back(x);
      held.push_back(r * x * kHeld + vec3{0.4, -0.3, 0.2});
    }
  }
};

const rooms& the_rooms() {
  static const rooms r;
  return r;
}

// A fresh constraint set, point set and optimizer over the rooms.
struct problem {
  problem() {
    const rooms& r = the_rooms();
    set.mapper = new vector_mapper(r.held);
    for (int i = 0; i < static_cast<int>(r.held.size()); ++i) {
      auto* c = new pntc2::constraint_plane_fixed;
      c->init(r.truth[i], vec3{0, 1, 0});
      c->indices = {i};
      set.insert(c);
      ps.insert(i, r.held[i]);
    }
    opt = std::make_unique<pntc2::optimizer>(false, &set, &ps, &cams);
  }
  pntc2::conset_pgroup set;
  pntc2::point_set ps;
  pntc2::conset_camera cams;
  std::unique_ptr<pntc2::optimizer> opt;
};

// One start of a refinement: rotation, translation and scale of a grid minimum.
struct start {
  quat q;
  vec3 t;
  double s;
};

struct grid_result {
  std::vector<quat> samples;   // the rotations of the rotation search, in grid order
  std::vector<start> rt, srt;  // the minima of both searches, at most 200 each
};

const grid_result& the_grids() {
  static const grid_result g = [] {
    grid_result out;
    const vec3 polar{0, 1, 0};
    {
      problem p;
      p.opt->update_camera_weights();
      auto d = std::make_unique<pntc2::dist_rot<4>>();
      pntc2::grid_rt ga;
      p.opt->opt_rot_trans_find_initial_values(ga, *d, polar);
      for (const auto& e : ga.entries) out.samples.push_back(e.value);
      for (std::size_t k = 0; k < ga.minima.size() && k < 200; ++k) {
        const auto& e = ga.entries[static_cast<std::size_t>(ga.minima[k])];
        out.rt.push_back({e.value, e.user.t, 1.0});
      }
    }
    {
      problem p;
      p.opt->update_camera_weights();
      auto d = std::make_unique<pntc2::dist_scale_rot<5>>();
      pntc2::grid_srt ga;
      ga.num_entries_expected = 41 * 6300;
      p.opt->opt_scale_rot_trans_find_initial_values(ga, *d, polar, 41, 6300);
      for (std::size_t k = 0; k < ga.minima.size() && k < 200; ++k) {
        const auto& e = ga.entries[static_cast<std::size_t>(ga.minima[k])];
        out.srt.push_back({e.value.second, e.user.t, e.value.first});
      }
    }
    return out;
  }();
  return g;
}

std::map<std::string, double>& best_dev() {
  static std::map<std::string, double> m;
  return m;
}

void bm_grid_search(benchmark::State& state) {
  problem p;
  p.opt->update_camera_weights();
  auto d = std::make_unique<pntc2::dist_rot<4>>();
  for (auto _ : state) {
    pntc2::grid_rt ga;
    p.opt->opt_rot_trans_find_initial_values(ga, *d, vec3{0, 1, 0});
    benchmark::DoNotOptimize(ga.minima.data());
  }
  state.counters["per_sample"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * 3240,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void bm_grid_scale_search(benchmark::State& state) {
  problem p;
  p.opt->update_camera_weights();
  auto d = std::make_unique<pntc2::dist_scale_rot<5>>();
  for (auto _ : state) {
    pntc2::grid_srt ga;
    ga.num_entries_expected = 41 * 6300;
    p.opt->opt_scale_rot_trans_find_initial_values(ga, *d, vec3{0, 1, 0}, 41, 6300);
    benchmark::DoNotOptimize(ga.minima.data());
  }
}

template <bool kScale>
void bm_driver(benchmark::State& state) {
  double dev = 0;
  for (auto _ : state) {
    state.PauseTiming();
    problem p;
    pntc2::trf3 result = pntc2::trf3::identity();
    state.ResumeTiming();
    if (kScale) {
      p.opt->opt_scale_rot_trans(pntc2::restriction{}, pntc2::symm::t_space(3), result);
    } else {
      p.opt->opt_rot_trans(pntc2::restriction{}, pntc2::symm::t_space(3), result);
    }
    state.PauseTiming();
    p.opt->set_transform(result);
    dev = p.opt->total_dev(false);
    state.ResumeTiming();
  }
  best_dev()[kScale ? "opt_scale_rot_trans" : "opt_rot_trans"] = dev;
}

#ifdef MRV_BENCH_EIGEN
// The same sums per rotation: the held points turned, the translation step over the planes'
// quadrics restricted to the significant eigen-directions of its Hessian, the weighted mean
// of the squared plane distances after it.
void bm_grid_eigen(benchmark::State& state) {
  using V3 = Eigen::Vector3d;
  using M3 = Eigen::Matrix3d;
  const rooms& r = the_rooms();
  const std::vector<quat>& qs = the_grids().samples;
  std::vector<V3> held, normal;
  std::vector<double> offset, weight;
  for (std::size_t i = 0; i < r.held.size(); ++i) {
    held.emplace_back(r.held[i][0], r.held[i][1], r.held[i][2]);
    normal.emplace_back(0, 1, 0);
    offset.push_back(r.truth[i][1]);
    weight.push_back(1.0);
  }
  std::vector<V3> x(held.size());
  for (auto _ : state) {
    double sink = 0;
    for (const quat& q : qs) {
      const Eigen::Quaterniond e(q.w, q.v[0], q.v[1], q.v[2]);
      const M3 rot = e.toRotationMatrix();
      M3 h = M3::Zero();
      V3 g = V3::Zero();
      for (std::size_t i = 0; i < held.size(); ++i) {
        x[i] = rot * held[i];
        const double d = normal[i].dot(x[i]) - offset[i];
        h += weight[i] * normal[i] * normal[i].transpose();
        g += weight[i] * d * normal[i];
      }
      const Eigen::SelfAdjointEigenSolver<M3> es(h);
      V3 t = V3::Zero();
      const double top = es.eigenvalues().maxCoeff();
      for (int k = 0; k < 3; ++k) {
        const double l = es.eigenvalues()[k];
        if (l > 1e-9 * top) t -= es.eigenvectors().col(k) * (es.eigenvectors().col(k).dot(g) / l);
      }
      double dev = 0, wsum = 0;
      for (std::size_t i = 0; i < held.size(); ++i) {
        const double d = normal[i].dot(x[i] + t) - offset[i];
        dev += weight[i] * d * d;
        wsum += weight[i];
      }
      sink += dev / wsum;
    }
    benchmark::DoNotOptimize(sink);
  }
  state.counters["per_sample"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * static_cast<double>(qs.size()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
#endif

#ifdef MRV_BENCH_CERES
struct plane_residual {
  plane_residual(const vec3& p, double offset) : p(p), offset(offset) {}
  template <typename T>
  bool operator()(const T* q, const T* t, const T* s, T* r) const {
    const T x[3] = {T(p[0]), T(p[1]), T(p[2])};
    T y[3];
    ceres::UnitQuaternionRotatePoint(q, x, y);
    r[0] = s[0] * y[1] + t[1] - T(offset);
    return true;
  }
  vec3 p;
  double offset;
};

// Every start solved; the best final cost's pose measured by the optimizer's total_dev.
template <bool kScale>
void bm_ceres_multistart(benchmark::State& state) {
  const rooms& r = the_rooms();
  const std::vector<start>& starts = kScale ? the_grids().srt : the_grids().rt;
  double q[4], t[3], s[1];
  ceres::Problem::Options po;
  po.manifold_ownership = ceres::DO_NOT_TAKE_OWNERSHIP;
  ceres::QuaternionManifold manifold;
  ceres::Problem cp(po);
  for (std::size_t i = 0; i < r.held.size(); ++i)
    cp.AddResidualBlock(new ceres::AutoDiffCostFunction<plane_residual, 1, 4, 3, 1>(
                            new plane_residual(r.held[i], r.truth[i][1])),
                        nullptr, q, t, s);
  cp.SetManifold(q, &manifold);
  if (!kScale) cp.SetParameterBlockConstant(s);
  ceres::Solver::Options o;
  o.linear_solver_type = ceres::DENSE_QR;
  o.num_threads = 1;
  o.logging_type = ceres::SILENT;
  ceres::Solver::Summary summary;
  start best{};
  for (auto _ : state) {
    double best_cost = INFINITY;
    for (const start& x : starts) {
      q[0] = x.q.w;
      for (int k = 0; k < 3; ++k) {
        q[k + 1] = x.q.v[k];
        t[k] = x.t[k];
      }
      s[0] = x.s;
      ceres::Solve(o, &cp, &summary);
      if (summary.final_cost < best_cost) {
        best_cost = summary.final_cost;
        best = {quat{q[0], {q[1], q[2], q[3]}}, vec3{t[0], t[1], t[2]}, s[0]};
      }
    }
    benchmark::DoNotOptimize(best_cost);
  }
  problem p;
  p.opt->set_scale_rotation_translation(umath::unit(best.q), best.t, best.s);
  best_dev()[kScale ? "ceres_srt" : "ceres_rt"] = p.opt->total_dev(false);
  state.counters["starts"] = static_cast<double>(starts.size());
}
#endif

class ratio_reporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.error_occurred) continue;
      ns[r.benchmark_name()] = r.GetAdjustedRealTime();
      const auto it = r.counters.find("per_sample");
      if (it != r.counters.end()) per_sample[r.benchmark_name()] = it->second.value;
    }
  }
  std::map<std::string, double> ns, per_sample;
};

}  // namespace

int main(int argc, char** argv) {
  the_grids();  // the minima before any timing
  benchmark::RegisterBenchmark("grid/search_rt", bm_grid_search)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("grid/search_srt", bm_grid_scale_search)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("driver/opt_rot_trans", bm_driver<false>)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("driver/opt_scale_rot_trans", bm_driver<true>)
      ->Unit(benchmark::kMillisecond);
#ifdef MRV_BENCH_EIGEN
  benchmark::RegisterBenchmark("grid/eigen_rt", bm_grid_eigen)->Unit(benchmark::kMillisecond);
#endif
#ifdef MRV_BENCH_CERES
  benchmark::RegisterBenchmark("ceres/multistart_rt", bm_ceres_multistart<false>)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("ceres/multistart_srt", bm_ceres_multistart<true>)
      ->Unit(benchmark::kMillisecond);
#endif
  benchmark::Initialize(&argc, argv);
  ratio_reporter r;
  benchmark::RunSpecifiedBenchmarks(&r);
  const auto a = r.per_sample.find("grid/search_rt"), b = r.per_sample.find("grid/eigen_rt");
  if (a != r.per_sample.end() && b != r.per_sample.end() && b->second > 0)
    std::printf("grid sample                %6.2f x eigen loop           (target <= 3 x)\n",
                a->second / b->second);
  struct bound {
    const char *driver, *grid, *ceres, *dev, *ceres_dev;
  };
  for (const bound& x : {bound{"driver/opt_rot_trans", "grid/search_rt", "ceres/multistart_rt",
                               "opt_rot_trans", "ceres_rt"},
                         bound{"driver/opt_scale_rot_trans", "grid/search_srt",
                               "ceres/multistart_srt", "opt_scale_rot_trans", "ceres_srt"}}) {
    const auto d = r.ns.find(x.driver), g = r.ns.find(x.grid), c = r.ns.find(x.ceres);
    if (d == r.ns.end() || g == r.ns.end() || c == r.ns.end()) continue;
    std::printf("%-26s %6.2f x (grid + 1.5 x Ceres multi-start)  (target <= 1 x)\n", x.driver,
                d->second / (g->second + 1.5 * c->second));
    std::printf("%-26s best total_dev %.3e, Ceres %.3e\n", "", best_dev()[x.dev],
                best_dev()[x.ceres_dev]);
  }
#ifndef MRV_BENCH_CERES
  std::printf("Ceres not installed: the driver comparison is skipped.\n");
#endif
  benchmark::Shutdown();
  return 0;
}
