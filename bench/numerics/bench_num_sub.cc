// The Jacobian of the nearest-point projection onto each Euler-angle surface of the unit
// quaternions (dp_project_mf_point, axis order 1): the analytic chain rule of num::sub against
// forward-mode automatic differentiation (ceres::Jet with four derivative lanes) of the same
// projection, on the same points. The rates are points per second; the run ends with the ratio
// of the analytic time to the automatic one for each surface (below 1: analytic faster).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "numerics/num_sub_euler.h"

#ifdef MRV_BENCH_CERES
#include <ceres/jet.h>
#endif

namespace {

using T = num::types_umath<double>;
using umath::mat4d;
using umath::vek4d;
namespace sub = num::sub;
constexpr int block = 256;
constexpr double held_angle = 0.4;

const std::vector<vek4d>& points() {
  static const std::vector<vek4d> p = [] {
    std::vector<vek4d> v;
    std::mt19937 gen(2024);
    std::uniform_real_distribution<double> u(-1, 1);
    for (int i = 0; i < block; ++i) v.push_back({u(gen), u(gen), u(gen), u(gen)});
    return v;
  }();
  return p;
}

template <typename F>
void analytic(benchmark::State& state) {
  F s;
  s.init_const_angle(held_angle);
  const auto& p = points();
  std::vector<mat4d> out(block);
  for (auto _ : state)
    for (int i = 0; i < block; ++i) out[i] = s.dp_project_mf_point(p[i]);
  benchmark::DoNotOptimize(out.data());
  state.SetItemsProcessed(state.iterations() * block);
}

#ifdef MRV_BENCH_CERES
using jet = ceres::Jet<double, 4>;

// The projection written once for any scalar: the angles of the nearest point from two arc
// tangents of linear forms of p, then the point of those angles (axis order 1: i, j, k = 2, 1,
// 3, e = -1).
template <sub::euler_angle H, typename S>
void project(const S p[4], S q[4]) {
  using std::atan2;
  using std::cos;
  using std::sin;
  constexpr int i = 2, j = 1, k = 3;
  constexpr double e = -1;
  const double C = std::cos(0.5 * held_angle), Sh = std::sin(0.5 * held_angle);
  S xA, yA, xB, yB;
  if constexpr (H == sub::euler_angle::psi) {
    xA = (C + e * Sh) * p[0] + (Sh - e * C) * p[k];
    yA = (C + e * Sh) * p[i] + (C - e * Sh) * p[j];
    xB = (C - e * Sh) * p[0] + (e * C + Sh) * p[k];
    yB = (C - e * Sh) * p[i] - (C + e * Sh) * p[j];
  } else if constexpr (H == sub::euler_angle::the) {
    const double fp = C + e * Sh, fm = C - e * Sh;
    xA = fp * (p[0] + e * p[j]);
    yA = fp * (p[i] + p[k]);
    xB = fm * (p[0] - e * p[j]);
    yB = fm * (p[i] - p[k]);
  } else {
    xA = (C + e * Sh) * p[0] + (Sh - e * C) * p[i];
    yA = (C - e * Sh) * p[j] + (C + e * Sh) * p[k];
    xB = (C - e * Sh) * p[0] + (e * C + Sh) * p[i];
    yB = (C - e * Sh) * p[k] - (C + e * Sh) * p[j];
  }
  const S A = atan2(yA, xA), B = atan2(yB, xB);
  S a1 = A + B, a2 = A - B;
  if constexpr (H == sub::euler_angle::phi) a1 = A - B, a2 = A + B;
  const S c1 = cos(0.5 * a1), s1 = sin(0.5 * a1), c2 = cos(0.5 * a2), s2 = sin(0.5 * a2);
  S cf, sf, ct, st, cp, sp;
  if constexpr (H == sub::euler_angle::psi)
    cf = c1, sf = s1, ct = c2, st = s2, cp = S(C), sp = S(Sh);
  else if constexpr (H == sub::euler_angle::the)
    cf = c1, sf = s1, ct = S(C), st = S(Sh), cp = c2, sp = s2;
  else
    cf = S(C), sf = S(Sh), ct = c1, st = s1, cp = c2, sp = s2;
  q[0] = cf * ct * cp - e * sf * st * sp;
  q[i] = sf * ct * cp + e * cf * st * sp;
  q[j] = cf * st * cp - e * sf * ct * sp;
  q[k] = cf * ct * sp + e * sf * st * cp;
}

template <sub::euler_angle H>
mat4d jacobian_by_jets(const vek4d& x) {
  jet p[4], q[4];
  for (int c = 0; c < 4; ++c) p[c] = jet(x[c], c);
  project<H>(p, q);
  mat4d j;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) j(r, c) = q[r].v[c];
  return j;
}

template <sub::euler_angle H>
void automatic(benchmark::State& state) {
  const auto& p = points();
  std::vector<mat4d> out(block);
  for (auto _ : state)
    for (int i = 0; i < block; ++i) out[i] = jacobian_by_jets<H>(p[i]);
  benchmark::DoNotOptimize(out.data());
  state.SetItemsProcessed(state.iterations() * block);
}

// Both sides compute the same matrix; a benchmark of a wrong reference would say nothing.
template <typename F, sub::euler_angle H>
bool same_jacobians() {
  F s;
  s.init_const_angle(held_angle);
  for (const vek4d& x : points()) {
    const mat4d a = s.dp_project_mf_point(x), b = jacobian_by_jets<H>(x);
    for (int n = 0; n < 16; ++n)
      if (!(std::fabs(a.m[n] - b.m[n]) <= 1e-9 * (1 + std::fabs(b.m[n])))) return false;
  }
  return true;
}
#endif

// Writes the runs as the console does, then the time ratios of the pairs "<op>/analytic" and
// "<op>/jet".
class ratio_reporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) times_[r.benchmark_name()] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    for (const auto& [name, t] : times_) {
      const auto slash = name.rfind("/analytic");
      if (slash == std::string::npos) continue;
      const auto ref = times_.find(name.substr(0, slash) + "/jet");
      if (ref == times_.end() || ref->second <= 0) continue;
      GetOutputStream() << "ratio " << name.substr(0, slash)
                        << " analytic/jet: " << t / ref->second << "\n";
    }
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

BENCHMARK(analytic<sub::subspace_4d_rotq_euler_2_psi_const<T>>)
    ->Name("dp_project_mf_point_psi_const/analytic");
BENCHMARK(analytic<sub::subspace_4d_rotq_euler_2_the_const<T>>)
    ->Name("dp_project_mf_point_the_const/analytic");
BENCHMARK(analytic<sub::subspace_4d_rotq_euler_2_phi_const<T>>)
    ->Name("dp_project_mf_point_phi_const/analytic");
#ifdef MRV_BENCH_CERES
BENCHMARK(automatic<sub::euler_angle::psi>)->Name("dp_project_mf_point_psi_const/jet");
BENCHMARK(automatic<sub::euler_angle::the>)->Name("dp_project_mf_point_the_const/jet");
BENCHMARK(automatic<sub::euler_angle::phi>)->Name("dp_project_mf_point_phi_const/jet");
#endif

int main(int argc, char** argv) {
#ifdef MRV_BENCH_CERES
  if (!same_jacobians<sub::subspace_4d_rotq_euler_2_psi_const<T>, sub::euler_angle::psi>() ||
      !same_jacobians<sub::subspace_4d_rotq_euler_2_the_const<T>, sub::euler_angle::the>() ||
      !same_jacobians<sub::subspace_4d_rotq_euler_2_phi_const<T>, sub::euler_angle::phi>()) {
    std::fprintf(stderr, "bench_num_sub: the two Jacobians differ\n");
    return 1;
  }
#else
  std::printf("bench_num_sub: Ceres not found; the automatic side is missing\n");
#endif
  benchmark::Initialize(&argc, argv);
  ratio_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
