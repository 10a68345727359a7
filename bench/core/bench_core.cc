// The core objects over one camera group: one camera of 500 frames seeing 200 points in each
// of 2 point groups, 200,000 rays. update_strahlen, set_zoom_all and set_fl in ns per ray; a
// rotation of a bundle sequence in ns per bundle. The anchor turns the same 200,000 directions
// with Ceres' AngleAxisRotatePoint and normalises them: the ratio says what the core pays per
// ray beyond one rotation and normalisation.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "core/objects/ph_kgsgruppe.h"

#ifdef MRV_BENCH_CERES
#include <ceres/rotation.h>
#endif

namespace {

constexpr int n_frames = 500;
constexpr int n_points = 200;
constexpr int n_groups = 2;
// 500 * 200 * 2 = 200,000, the divisor behind the ns_per_ray figures. It must match what group()
// fills in.
constexpr int n_rays = n_frames * n_points * n_groups;

// A unit direction computed from the indices alone, so the anchor can regenerate the rays of the
// group exactly. The z part of -1 before normalising keeps the length away from zero.
umath::vek3d direction(int f, int p) {
  return umath::unit(umath::vek3d{0.002 * (p - 100) + 0.0001 * f, 0.003 * (p % 17 - 8), -1});
}

// The group, built once.
ph_kgsgruppe& group() {
  // Shared by the benchmarks and never freed. What one benchmark changes is seen by the next,
  // which is why the zoom and focal length runs restore 1.0 at their end.
  static ph_kgsgruppe* g = [] {
    auto* grp = new ph_kgsgruppe;
    grp->set_n_sbs(n_groups);
    ph_kgsequenz& k = grp->kgs[0];
    k.init(n_groups, n_frames, 0, false, false, 0);
    for (int j = 0; j < n_groups; ++j)
      for (int f = 0; f < n_frames; ++f) {
        k.sbs[j].set_defd(static_cast<unsigned long>(f), true);
        // The anchor builds its angle-axis vectors from the same three expressions; change both
        // together.
        k.sbs[j].entries[f].second.rotieren(umath::vek3d{0.001 * f, 0.002, -0.001 * f});
        for (int p = 0; p < n_points; ++p) {
          k.sbs[j].entries[f].second.rays[p].img.dir = direction(f, p);
          // The same direction goes into the ray and, through u_orig_insert, into the sequence.
          k.u_orig_insert(j, f, p, direction(f, p));
        }
      }
    return grp;
  }();
  return *g;
}

// kIsRate divides the value by the elapsed time and kInvert takes the reciprocal, which leaves
// nanoseconds per item. Ten iterations over 200,000 rays in 0.02 s give 0.002 / 0.02 = 0.1,
// inverted 10 ns.
void per(benchmark::State& state, const char* name, double count) {
  state.counters[name] = benchmark::Counter(1e-9 * static_cast<double>(state.iterations()) * count,
                                            benchmark::Counter::kIsRate |
                                                benchmark::Counter::kInvert);
}

void bm_update_strahlen(benchmark::State& state) {
  ph_kgsequenz& k = group().kgs[0];
  k.update_strahlen();  // the reused buffers reach their size outside the timing
  for (auto _ : state) {
    k.update_strahlen();
    benchmark::ClobberMemory();
  }
  per(state, "ns_per_ray", n_rays);
}

void bm_set_zoom_all(benchmark::State& state) {
  ph_kgsequenz& k = group().kgs[0];
  double z = 1.0;
  for (auto _ : state) {
    // Alternates between two values so that each call is a real change. Both are exactly
    // representable, so the equality test is reliable. The first call sets 1.25.
    z = z == 1.0 ? 1.25 : 1.0;
    k.set_zoom_all(z);
    benchmark::ClobberMemory();
  }
  // An odd number of iterations ends on 1.25, so the shared group is put back outside the timed
  // loop.
  k.set_zoom_all(1.0);
  per(state, "ns_per_ray", n_rays);
}

void bm_set_fl(benchmark::State& state) {
  ph_kgsgruppe& g = group();
  double fl = 1.0;
  for (auto _ : state) {
    fl = fl == 1.0 ? 1.5 : 1.0;
    g.set_fl(fl);
    benchmark::ClobberMemory();
  }
  g.set_fl(1.0);
  per(state, "ns_per_ray", n_rays);
}

void bm_sequence_rotieren(benchmark::State& state) {
  ph_sbsequenz& s = group().kgs[0].sbs[0];
  double a = 1e-3;
  for (auto _ : state) {
    // Each rotation vector is the negative of the one before, so the turns undo each other in
    // pairs instead of adding up over the iterations.
    a = -a;
    s.rotieren(umath::vek3d{a, 2 * a, -a}, umath::vek3d{1, 2, 3});
    benchmark::ClobberMemory();
  }
  per(state, "ns_per_bundle", n_frames);
}

#ifdef MRV_BENCH_CERES
// The same directions turned by the same per-frame angle-axis vectors, then normalised.
void bm_ceres_rotate_normalise(benchmark::State& state) {
  std::vector<double> points(3 * n_rays), out(3 * n_rays), aa(3 * n_frames);
  for (int f = 0; f < n_frames; ++f) {
    aa[3 * f] = 0.001 * f;
    aa[3 * f + 1] = 0.002;
    aa[3 * f + 2] = -0.001 * f;
  }
  // r counts rays by group, then frame, then point; the timed loop relies on this order to recover
  // the frame.
  for (int j = 0, r = 0; j < n_groups; ++j)
    for (int f = 0; f < n_frames; ++f)
      for (int p = 0; p < n_points; ++p, ++r) {
        const umath::vek3d d = direction(f, p);
        for (int c = 0; c < 3; ++c) points[3 * r + c] = d[c];
      }
  for (auto _ : state) {
    for (int r = 0; r < n_rays; ++r) {
      double* o = &out[3 * r];
      // Finds the frame of ray r: for r = 100,250 the quotient is 501, and modulo 500 this is
      // frame 1 of the second group.
      ceres::AngleAxisRotatePoint(&aa[3 * ((r / n_points) % n_frames)], &points[3 * r], o);
      const double n = std::sqrt(o[0] * o[0] + o[1] * o[1] + o[2] * o[2]);
      o[0] /= n;
      o[1] /= n;
      o[2] /= n;
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  per(state, "ns_per_ray", n_rays);
}
#endif

// Prints as the console reporter does and also keeps the ns_per_ray values by benchmark name for
// the ratios in main. Runs without that counter, such as the one per bundle, are left out. A
// repeated name keeps its last value.
class ratio_reporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      auto it = r.counters.find("ns_per_ray");
      if (it != r.counters.end()) ns[r.benchmark_name()] = it->second.value;
    }
  }
  std::map<std::string, double> ns;
};

}  // namespace

int main(int argc, char** argv) {
  // Builds the group before anything is timed, so its cost does not fall into the first benchmark.
  group();
  benchmark::RegisterBenchmark("core/update_strahlen", bm_update_strahlen)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("core/set_zoom_all", bm_set_zoom_all)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("core/set_fl", bm_set_fl)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("core/sbsequenz_rotieren", bm_sequence_rotieren)
      ->Unit(benchmark::kMicrosecond);
#ifdef MRV_BENCH_CERES
  benchmark::RegisterBenchmark("ceres/AngleAxisRotatePoint+normalise", bm_ceres_rotate_normalise)
      ->Unit(benchmark::kMillisecond);
#endif
  benchmark::Initialize(&argc, argv);
  ratio_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
#ifdef MRV_BENCH_CERES
  // The name must be spelled exactly as registered above. If a filter leaves the anchor out, the
  // lookup fails and no ratios are printed.
  const auto ref = reporter.ns.find("ceres/AngleAxisRotatePoint+normalise");
  if (ref != reporter.ns.end() && ref->second > 0)
    for (const auto& [name, v] : reporter.ns)
      if (name != ref->first)
        std::printf("%-40s %8.1f ns/ray  %5.2f x the anchor (%.1f ns/ray)\n", name.c_str(), v,
                    v / ref->second, ref->second);
#else
  std::printf("Ceres not installed: the AngleAxisRotatePoint comparison is skipped.\n");
#endif
  benchmark::Shutdown();
  return 0;
}
