// Evaluation of the lens-parameter curve and surface, once per frame and parameter on the
// job's road: 10^6 evaluations of a 100-vertex curve (mixed modes, unequal handles) beside a
// bare std::map::upper_bound and an unweighted cubic Hermite over the same vertices, and 10^6
// of a compiled 200-sample surface beside a plain inverse-square-distance sum over the same
// samples. Each should stay within twice its anchor and allocate nothing: every benchmark
// counts the heap allocations of its evaluations (counter allocs_per_eval). The compile of a
// surface is timed for 9, 25 and 200 samples.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <new>
#include <vector>

#include "schema/curve.h"
#include "schema/surface.h"

namespace {

std::atomic<std::uint64_t> heap_allocations{0};

}  // namespace

// Every allocation of the program passes here and is counted. Kept out of line so that the
// compiler pairs new and delete expressions with these functions, not with malloc and free.
[[gnu::noinline]] void* operator new(std::size_t n) {
  heap_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

constexpr int kEvaluations = 1000000;
constexpr int kVertices = 100;
constexpr int kSurfaceSamples = 200;

// A fixed pseudo-random sequence in [0, 1), the same in every run.
struct sequence {
  std::uint64_t state = 0x2545F4914F6CDD1DULL;
  double next() {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>(state >> 11) * 0x1.0p-53;
  }
};

const mrv4xml::curve& test_curve() {
  static const mrv4xml::curve c = [] {
    mrv4xml::curve c;
    sequence r;
    const mrv4xml::cv_mode_enum modes[] = {mrv4xml::cv_mode_enum::SMOOTH,
                                           mrv4xml::cv_mode_enum::BROKEN,
                                           mrv4xml::cv_mode_enum::LINEAR};
    for (int i = 0; i < kVertices; ++i) {
      mrv4xml::cv_node n;
      n.f = 10 * r.next();
      n.tl[0] = -(0.2 + 3 * r.next());
      n.tl[1] = r.next() - 0.5;
      n.tr[0] = 0.2 + 3 * r.next();
      n.tr[1] = r.next() - 0.5;
      n.mode = modes[i % 3];
      c.vertices[i * 10.0 + r.next()] = n;
    }
    return c;
  }();
  return c;
}

const std::vector<double>& curve_queries() {
  static const std::vector<double> q = [] {
    std::vector<double> q(kEvaluations);
    sequence r;
    for (double& x : q) x = -5 + 1010 * r.next();
    return q;
  }();
  return q;
}

struct sample {
  double x, y, f;
};

const std::vector<sample>& surface_samples() {
  static const std::vector<sample> s = [] {
    std::vector<sample> s;
    sequence r;
    for (int i = 0; i < kSurfaceSamples; ++i) {
      const double x = 1.5 + 10 * r.next(), y = 50 + 1000 * r.next();
      s.push_back({x, y, 0.01 * std::sin(x) + 1e-5 * y});
    }
    return s;
  }();
  return s;
}

// Queries in the samples' box, and the same in the unit square.
const std::vector<sample>& surface_queries() {
  static const std::vector<sample> q = [] {
    std::vector<sample> q(kEvaluations);
    sequence r;
    for (sample& p : q) p = {1.5 + 10 * r.next(), 50 + 1000 * r.next(), 0};
    return q;
  }();
  return q;
}

// Runs the evaluations of one iteration and reports them as items, with the allocations
// counted during them per evaluation.
template <typename F>
void run(benchmark::State& state, F evaluate_all) {
  std::uint64_t allocations = 0;
  for (auto _ : state) {
    const std::uint64_t before = heap_allocations.load(std::memory_order_relaxed);
    benchmark::DoNotOptimize(evaluate_all());
    allocations += heap_allocations.load(std::memory_order_relaxed) - before;
  }
  const double evaluations = static_cast<double>(state.iterations()) * kEvaluations;
  state.SetItemsProcessed(static_cast<std::int64_t>(evaluations));
  state.counters["allocs_per_eval"] = static_cast<double>(allocations) / evaluations;
}

void BM_CurveEvaluate(benchmark::State& state) {
  const mrv4xml::curve& c = test_curve();
  const std::vector<double>& q = curve_queries();
  run(state, [&] {
    double sum = 0;
    for (double x : q) sum += c.evaluate(x);
    return sum;
  });
}

void BM_CurveAnchorUpperBound(benchmark::State& state) {
  const std::map<double, mrv4xml::cv_node>& v = test_curve().vertices;
  const std::vector<double>& q = curve_queries();
  run(state, [&] {
    double sum = 0;
    for (double x : q) {
      const auto it = v.upper_bound(x);
      sum += it == v.end() ? 0.0 : it->second.f;
    }
    return sum;
  });
}

// The cubic Hermite segment with the handle slopes, without weights or modes.
void BM_CurveAnchorHermite(benchmark::State& state) {
  const std::map<double, mrv4xml::cv_node>& v = test_curve().vertices;
  const std::vector<double>& q = curve_queries();
  run(state, [&] {
    double sum = 0;
    for (double x : q) {
      const auto u = v.upper_bound(x);
      if (u == v.begin()) {
        sum += u->second.f;
        continue;
      }
      const auto l = std::prev(u);
      if (u == v.end()) {
        sum += l->second.f;
        continue;
      }
      const double h = u->first - l->first, t = (x - l->first) / h;
      const double f0 = l->second.f, f1 = u->second.f;
      const double d0 = l->second.tr[1] / l->second.tr[0] * h;
      const double d1 = u->second.tl[1] / u->second.tl[0] * h;
      sum += f0 + t * (d0 + t * ((3 * f1 - 3 * f0 - 2 * d0 - d1) + t * (2 * f0 - 2 * f1 + d0 + d1)));
    }
    return sum;
  });
}

mrv4xml::surface& compiled_surface() {
  static mrv4xml::surface s = [] {
    mrv4xml::surface s;
    for (const sample& p : surface_samples()) s.insert(p.x, p.y, p.f);
    s.compile();
    return s;
  }();
  return s;
}

void BM_SurfaceEvaluate(benchmark::State& state) {
  mrv4xml::surface& s = compiled_surface();
  const std::vector<sample>& q = surface_queries();
  run(state, [&] {
    double sum = 0;
    for (const sample& p : q) sum += s.evaluate(p.x, p.y);
    return sum;
  });
}

// The inverse-square-distance mean of the sample values, over a plain vector.
void BM_SurfaceAnchorInverseSquare(benchmark::State& state) {
  const std::vector<sample>& samples = surface_samples();
  const std::vector<sample>& q = surface_queries();
  run(state, [&] {
    double total = 0;
    for (const sample& p : q) {
      double sw = 0, swf = 0;
      for (const sample& s : samples) {
        const double dx = p.x - s.x, dy = p.y - s.y;
        const double d2 = dx * dx + dy * dy;
        const double w = d2 == 0 ? 1e12 : 1 / d2;
        sw += w;
        swf += w * s.f;
      }
      total += swf / sw;
    }
    return total;
  });
}

void BM_SurfaceCompile(benchmark::State& state) {
  const std::vector<sample>& all = surface_samples();
  const int n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    mrv4xml::surface s;
    for (int i = 0; i < n; ++i) s.insert(all[i].x, all[i].y, all[i].f);
    s.compile();
    benchmark::DoNotOptimize(s.approximation.n_u);
  }
}

BENCHMARK(BM_CurveEvaluate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CurveAnchorUpperBound)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CurveAnchorHermite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SurfaceEvaluate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SurfaceAnchorInverseSquare)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SurfaceCompile)->Arg(9)->Arg(25)->Arg(200)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
