// The scene-constraint establishment of a free point group of 200 points (scale normalised,
// no driver beyond the deviation, moved to the origin), beside the one linked transform it
// applies. Pair "establish/establish_pntc" and "establish/transform_pg_linked".
#include <benchmark/benchmark.h>

#include <random>

#include "core/context/ph_context.h"

namespace {

constexpr int n_points = 200;

struct group {
  ph::logger_ignore logger;
  ph::logstream log;
  ph_context c{logger, log};
  group() {
    c.init(0, {}, 1);
    c.init_pg(0, n_points, false);
    std::mt19937 gen(5);
    std::uniform_real_distribution<double> u(-1, 1);
    for (int p = 0; p < n_points; ++p)
      c.set_point(0, p, ph::vec3{u(gen), u(gen), u(gen)}, false, false, true, false,
                  ph::RELIABLE, true, 1.0);
    c.clear_pg_sets();
    c.rebuild_camera_sets();
  }
};

void bm_establish(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto* g = new group;
    state.ResumeTiming();
    g->c.establish_pntc(0);
    state.PauseTiming();
    delete g;
    state.ResumeTiming();
  }
}
BENCHMARK(bm_establish)->Name("establish/establish_pntc");

void bm_transform_linked(benchmark::State& state) {
  group g;
  const ph::igl3 x{1.001 * ph::mat3::identity(), ph::vec3{0.01, 0, 0}};
  for (auto _ : state) g.c.transform_pg_linked(0, x);
}
BENCHMARK(bm_transform_linked)->Name("establish/transform_pg_linked");

}  // namespace

BENCHMARK_MAIN();
