// The relation kernels beside reference forms of the same sums, each pair in one run:
// - the exact rotation gradient and Hessian of two point groups over 1,000 common points,
//   against Ceres' automatic differentiation of the residual R(w)(p - c) + c - q with its
//   Jacobian, reduced to J^T J and J^T r;
// - the coplanarity deviation of two bundles over 200 common rays, against the same matrix
//   summed with Eigen vectors and solved by SelfAdjointEigenSolver::computeDirect;
// - the deviation of a bundle sequence of 500 frames x 200 points against a point group,
//   against the same sum over packed Eigen arrays: the ratio is the cost of the merge walk.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "core/objects/ph_pg_pg.h"
#include "core/objects/ph_sb_sb.h"
#include "core/objects/ph_sbs_stat.h"

#ifdef MRV_BENCH_EIGEN
#include <Eigen/Dense>
#endif
#ifdef MRV_BENCH_CERES
#include <ceres/autodiff_cost_function.h>
#include <ceres/rotation.h>
#endif

namespace {

using ph::mat3;
using ph::vec3;

constexpr int n_group_points = 1000;
constexpr int n_rays = 200;
constexpr int n_frames = 500;
constexpr int n_seq_points = 200;

// The points are a fixed function of the index, so an id stands for the same point in every scene
// built here. z stays between -8 and -4; i = 0 gives (0, 3, -6).
vec3 point(int i) {
  return {std::sin(0.37 * i) * 4, std::cos(0.23 * i) * 3, -6 - std::sin(0.11 * i) * 2};
}

// ns per item of the last run, as the counter "ns_per_item".
void per_item(benchmark::State& state, double items) {
  // The stored value is the item count in units of 1e9. kIsRate divides it by the elapsed time and
  // kInvert turns the quotient over into time per item. With 1,000 iterations of 200 items in
  // 0.002 s: 2e-4 / 0.002 = 0.1, inverted 10 ns.
  state.counters["ns_per_item"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * items * 1e-9,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// ---- Point groups -----------------------------------------------------------------------------

struct groups {
  // b holds the points of a under the same ids, each moved by up to 0.01 in x and by fixed steps
  // in y and z, so the differences p - q do not vanish.
  ph_pgruppe a, b;
  vec3 c{0.2, -0.1, -5};
  groups() {
    for (int i = 0; i < n_group_points; ++i) {
      a.p_orig_insert(i, point(i), 1, false);
      b.p_orig_insert(i, point(i) + vec3{0.01 * std::sin(i), 0.02, -0.01}, 1, false);
    }
  }
};

const groups& the_groups() {
  // Built on the first call, which main makes before any benchmark runs, so the construction stays
  // out of the timings. Both benchmarks of the pair read this one instance.
  static const groups g;
  return g;
}

void bm_dw_ddw_pg_pg(benchmark::State& state) {
  const groups& g = the_groups();
  for (auto _ : state) {
    // Gradient and Hessian together form one iteration, because the Ceres counterpart yields J^T r
    // and J^T J from the same evaluation.
    vec3 grad = ph::dw_dev_pg_pg(g.a, g.b, g.c);
    mat3 hess = ph::ddw_dev_pg_pg(g.a, g.b, g.c);
    benchmark::DoNotOptimize(grad);
    benchmark::DoNotOptimize(hess);
  }
  per_item(state, n_group_points);
}

#ifdef MRV_BENCH_CERES
struct rotation_residual {
  double p[3], c[3], q[3];
  template <typename T>
  bool operator()(const T* w, T* r) const {
    const T pc[3] = {T(p[0] - c[0]), T(p[1] - c[1]), T(p[2] - c[2])};
    T rp[3];
    ceres::AngleAxisRotatePoint(w, pc, rp);
    // c - q does not depend on w, so it enters as a constant with zero derivatives. At w = 0 the
    // residual reduces to p - q.
    for (int k = 0; k < 3; ++k) r[k] = rp[k] + T(c[k] - q[k]);
    return true;
  }
};

void bm_ceres_autodiff_pg_pg(benchmark::State& state) {
  const groups& g = the_groups();
  std::vector<ceres::CostFunction*> costs;
  for (int i = 0; i < n_group_points; ++i) {
    auto* f = new rotation_residual;
    // The lookups are dereferenced unchecked. This relies on the groups constructor having
    // inserted every id below n_group_points into both groups.
    const vec3 p = g.a.points.find(i)->p_trf, q = g.b.points.find(i)->p_trf;
    for (int k = 0; k < 3; ++k) {
      f->p[k] = p[k];
      f->c[k] = g.c[k];
      f->q[k] = q[k];
    }
    // The cost function owns its functor, so deleting the cost after the timed loop frees f as
    // well.
    costs.push_back(new ceres::AutoDiffCostFunction<rotation_residual, 3, 3>(f));
  }
  const double w[3] = {0, 0, 0};
  const double* params[1] = {w};
  for (auto _ : state) {
    // The sums start from zero inside the loop, so each iteration is one complete reduction over
    // all points.
    double jtj[9] = {}, jtr[3] = {};
    for (ceres::CostFunction* cf : costs) {
      double r[3], jac[9];
      double* jacs[1] = {jac};
      cf->Evaluate(params, r, jacs);
      for (int i = 0; i < 3; ++i) {
        // Ceres writes the Jacobian row by row: jac[3 * k + i] is the derivative of residual k by
        // w[i]. Summing over k with i fixed therefore applies the transpose.
        for (int k = 0; k < 3; ++k) jtr[i] += jac[3 * k + i] * r[k];
        for (int j = 0; j < 3; ++j)
          for (int k = 0; k < 3; ++k) jtj[3 * i + j] += jac[3 * k + i] * jac[3 * k + j];
      }
    }
    benchmark::DoNotOptimize(jtj);
    benchmark::DoNotOptimize(jtr);
  }
  for (ceres::CostFunction* cf : costs) delete cf;
  per_item(state, n_group_points);
}
#endif

// ---- Two bundles ------------------------------------------------------------------------------

struct bundles {
  ph_sbuendel a, b;
  bundles() {
    a.pos = vec3{};
    b.pos = vec3{1, 0.2, 0};
    for (int i = 0; i < n_rays; ++i) {
      a.rays[i].orig.dir = umath::unit(vec3(point(i) - a.pos));
      // The y offset cycles through 0, 0.001 and 0.002 with i % 3, so the two rays of an id do not
      // all meet exactly. It is added before normalising, so its angular effect shrinks with the
      // distance to the point.
      b.rays[i].orig.dir = umath::unit(vec3(point(i) - b.pos + vec3{0, 0.001 * (i % 3), 0}));
      a.rays[i].trf.w = b.rays[i].trf.w = 1;
    }
    // The loop writes only orig.dir, while the Eigen form reads trf.dir, so this call belongs
    // after the last direction is set and before any reader.
    a.update_rays();
    b.update_rays();
  }
};

const bundles& the_bundles() {
  static const bundles b;
  return b;
}

void bm_dev_sb_sb(benchmark::State& state) {
  const bundles& s = the_bundles();
  for (auto _ : state) benchmark::DoNotOptimize(ph::dev_sb_sb(s.a, s.b));
  per_item(state, n_rays);
}

#ifdef MRV_BENCH_EIGEN
void bm_eigen_dev_sb_sb(benchmark::State& state) {
  const bundles& s = the_bundles();
  std::vector<Eigen::Vector3d> da, db;
  std::vector<double> w;
  // Packing happens before the timed loop, so the id lookups in b cost the Eigen form nothing. The
  // weight is taken from the ray of a alone.
  for (const auto& [i, r] : s.a.rays) {
    const vec3 x = r.trf.dir, y = s.b.rays.find(i)->trf.dir;
    da.emplace_back(x[0], x[1], x[2]);
    db.emplace_back(y[0], y[1], y[2]);
    w.push_back(r.w_stat());
  }
  for (auto _ : state) {
    Eigen::Matrix3d m = Eigen::Matrix3d::Zero();
    for (std::size_t i = 0; i < da.size(); ++i) {
      // n is normal to the plane of the two rays, and its length is the sine of the angle between
      // them, so nearly parallel pairs count for little.
      const Eigen::Vector3d n = da[i].cross(db[i]);
      m.noalias() += w[i] * n * n.transpose();
    }
    Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> es;
    // For a unit base direction t the weighted sum of (n . t)^2 is t^T m t, whose minimum over t
    // is the smallest eigenvalue. Eigen sorts eigenvalues in ascending order, so that is entry 0.
    es.computeDirect(m, Eigen::EigenvaluesOnly);
    benchmark::DoNotOptimize(es.eigenvalues()(0));
  }
  per_item(state, n_rays);
}
#endif

// ---- A sequence against a group -----------------------------------------------------------------

struct sequence {
  ph_sbsequenz s;
  ph_pgruppe g;
  sequence() {
    for (int i = 0; i < n_seq_points; ++i) g.p_orig_insert(i, point(i), 1, false);
    s.resize(n_frames, ph_sbuendel{});
    for (int f = 0; f < n_frames; ++f) {
      ph_sbuendel& sb = s.entries[f].second;
      // The camera slides sideways from frame to frame, from the origin to (4.99, 0.998, 0) at
      // frame 499, so every frame sees the points from its own position.
      sb.pos = vec3{0.01 * f, 0.002 * f, 0};
      for (int i = 0; i < n_seq_points; ++i) {
        sb.rays[i].orig.dir = umath::unit(vec3(point(i) - sb.pos + vec3{0, 0.001 * (i % 5), 0}));
        sb.rays[i].trf.w = 1;
      }
      sb.update_rays();
    }
  }
};

const sequence& the_sequence() {
  static const sequence s;
  return s;
}

void bm_dev_sbs_pg(benchmark::State& state) {
  const sequence& q = the_sequence();
  for (auto _ : state) benchmark::DoNotOptimize(ph::dev_sbs_pg(q.s, q.g));
  per_item(state, n_frames * n_seq_points);
}

#ifdef MRV_BENCH_EIGEN
void bm_eigen_dev_sbs_pg(benchmark::State& state) {
  const sequence& q = the_sequence();
  // Packed per ray: direction, weight and the point; per frame the camera position.
  std::vector<Eigen::Vector3d> d, p, c;
  std::vector<double> w;
  // Flattening resolves each ray's point by id once, ahead of the timing. The push order, frame by
  // frame and then by ray id, is what the index k below depends on.
  for (const auto& [defd, sb] : q.s.entries) {
    c.emplace_back(sb.pos[0], sb.pos[1], sb.pos[2]);
    for (const auto& [i, r] : sb.rays) {
      const vec3 x = r.trf.dir, y = q.g.points.find(i)->p_trf;
      d.emplace_back(x[0], x[1], x[2]);
      p.emplace_back(y[0], y[1], y[2]);
      w.push_back(r.w_stat() * r.w_dyn);
    }
  }
  for (auto _ : state) {
    double sum = 0;
    // k runs on across frames, so every frame must have contributed exactly n_seq_points rays:
    // frame 2, ray 5 is entry 405. For a unit direction the squared cross product is the squared
    // distance of the point from the ray's line.
    for (int f = 0, k = 0; f < n_frames; ++f)
      for (int i = 0; i < n_seq_points; ++i, ++k) sum += w[k] * d[k].cross(p[k] - c[f]).squaredNorm();
    benchmark::DoNotOptimize(sum);
  }
  per_item(state, n_frames * n_seq_points);
}
#endif

class ratio_reporter : public benchmark::ConsoleReporter {
 public:
  // The normal console table is printed first; the figures are then kept by benchmark name for
  // ratio(). A later run with the same name replaces the earlier figure.
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      auto it = r.counters.find("ns_per_item");
      if (it != r.counters.end()) ns[r.benchmark_name()] = it->second.value;
    }
  }
  std::map<std::string, double> ns;
};

void ratio(const ratio_reporter& rep, const char* mine, const char* anchor, const char* unit) {
  const auto a = rep.ns.find(mine), b = rep.ns.find(anchor);
  // An entry is absent when its benchmark was not registered or did not run. The test on b->second
  // also keeps the division below from a zero divisor.
  if (a == rep.ns.end() || b == rep.ns.end() || b->second <= 0) {
    std::printf("%-28s %s not built: no ratio\n", mine, anchor);
    return;
  }
  std::printf("%-28s %8.2f ns/%s  %5.2f x %s (%.2f ns/%s)\n", mine, a->second, unit,
              a->second / b->second, anchor, b->second, unit);
}

}  // namespace

int main(int argc, char** argv) {
  the_groups();
  the_bundles();
  the_sequence();
  benchmark::RegisterBenchmark("core/dw+ddw_dev_pg_pg", bm_dw_ddw_pg_pg);
#ifdef MRV_BENCH_CERES
  benchmark::RegisterBenchmark("ceres/autodiff_JtJ_Jtr", bm_ceres_autodiff_pg_pg);
#endif
  benchmark::RegisterBenchmark("core/dev_sb_sb", bm_dev_sb_sb);
#ifdef MRV_BENCH_EIGEN
  benchmark::RegisterBenchmark("eigen/dev_sb_sb", bm_eigen_dev_sb_sb);
#endif
  benchmark::RegisterBenchmark("core/dev_sbs_pg", bm_dev_sbs_pg)->Unit(benchmark::kMicrosecond);
#ifdef MRV_BENCH_EIGEN
  benchmark::RegisterBenchmark("eigen/dev_sbs_pg_packed", bm_eigen_dev_sbs_pg)
      ->Unit(benchmark::kMicrosecond);
#endif
  benchmark::Initialize(&argc, argv);
  ratio_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // The names must match the registered ones letter for letter, since they are the keys under
  // which the reporter stored the figures.
  ratio(reporter, "core/dw+ddw_dev_pg_pg", "ceres/autodiff_JtJ_Jtr", "point");
  ratio(reporter, "core/dev_sb_sb", "eigen/dev_sb_sb", "ray");
  ratio(reporter, "core/dev_sbs_pg", "eigen/dev_sbs_pg_packed", "ray");
  benchmark::Shutdown();
  return 0;
}
