// The job services' memory bound (util/memory_budget.h) at the price of one allocation: the
// program's operator new and delete (util/budget_new.h) with counting off, as every process of
// the node but a job service runs them, and with counting on inside a job's run, beside plain
// malloc and free, which is what the standard library's own operator new and delete do. Sizes
// of a small node, a vector's buffer and a page; on four threads the counter is shared. Then
// one whole job of the synthetic scene (F 24, P 30) through run_core_job, counting off and on,
// alone and on four threads at once as a service's workers run them.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <limits>
#include <new>
#include <optional>
#include <string>

#include "core/scene/project_writer.h"
#include "core/scene/scene.h"
#include "jobs/core_job.h"
#include "util/budget_new.h"
#include "util/memory_budget.h"

void register_models();

namespace {

namespace mb = kiv::memory_budget;

// Counting on (a job service's bound far above what the benchmark holds) or off, as a
// process that is no job service has it.
void count(bool on) {
  if (on) {
    mb::set_bound(mb::max_bound);
  } else {
    mb::detail::counting.store(false);
  }
}

void BM_PlainMallocFree(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    void* p = std::malloc(n);
    benchmark::DoNotOptimize(p);
    std::free(p);
  }
}

// Through the replaced operators; `counting` as the process has it, `refusable` inside a run.
void budget_new_delete(benchmark::State& state, bool refusable) {
  const auto n = static_cast<std::size_t>(state.range(0));
  std::optional<mb::refusable_scope> run;
  if (refusable) run.emplace();
  for (auto _ : state) {
    void* p = ::operator new(n);
    benchmark::DoNotOptimize(p);
    ::operator delete(p);
  }
}

void BM_BudgetNewCountingOff(benchmark::State& state) {
  if (state.thread_index() == 0) count(false);
  budget_new_delete(state, false);
}

void BM_BudgetNewInAJobsRun(benchmark::State& state) {
  if (state.thread_index() == 0) count(true);
  budget_new_delete(state, true);
}

BENCHMARK(BM_PlainMallocFree)->Arg(32)->Arg(256)->Arg(4096)->Threads(1)->Threads(4);
BENCHMARK(BM_BudgetNewCountingOff)->Arg(32)->Arg(256)->Arg(4096)->Threads(1)->Threads(4);
BENCHMARK(BM_BudgetNewInAJobsRun)->Arg(32)->Arg(256)->Arg(4096)->Threads(1)->Threads(4);

const std::string& scene_project() {
  static const std::string bytes = [] {
    ph::scene::ensure_schema();
    register_models();
    ph::scene::options o;
    o.frames = 24;
    o.points = 30;
    return ph::scene::project_bytes(ph::scene::make_scene(o), ph::scene::project_form::binary);
  }();
  return bytes;
}

const std::string smallest_modifier("\x7A\x2B\x01\x00\x2E\x2C\x00\x00\x00\x00", 10);

// arg 0: counting off; 1: on, inside a job's run as exec_core has it.
void BM_SceneJob(benchmark::State& state) {
  const std::string& project = scene_project();
  const bool on = state.range(0) != 0;
  if (state.thread_index() == 0) count(on);
  for (auto _ : state) {
    qbn::job record;
    record.dev = std::numeric_limits<double>::infinity();
    double seconds = 0;
    std::optional<mb::refusable_scope> run;
    if (on) run.emplace();
    qbn::run_core_job(project, smallest_modifier, record, seconds, nullptr, 1);
    benchmark::DoNotOptimize(record.dev);
  }
}
BENCHMARK(BM_SceneJob)
    ->Arg(0)
    ->Arg(1)
    ->Threads(1)
    ->Threads(4)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
