// The job runs' memory bound (util/memory_budget.h) at its price: the program's operator new
// and delete (util/budget_new.h) counting inside a job's run against the same operators not
// counting (as every process of the node but a job service runs them), beside plain malloc and
// free. One, four and sixteen threads allocate at once, each in a run of its own as a
// service's workers are, or all in one run as a run's pool is; then one whole job of the
// synthetic scene (F 24, P 30) through run_core_job, alone and four at once. Each thread
// alternates counting on and off in batches within one run and clocks both on its own CPU
// clock, so that the load of a busy machine falls on both alike; the counters give the CPU
// time per operation of each and their ratio, which the table after the run repeats from the
// medians of nine repetitions.
#include <benchmark/benchmark.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "core/scene/project_writer.h"
#include "core/scene/scene.h"
#include "jobs/core_job.h"
#include "util/budget_new.h"
#include "util/memory_budget.h"

void register_models();

namespace {

namespace mb = kiv::memory_budget;

void counting_on(const benchmark::State&) { mb::set_bound(mb::max_bound); }

double thread_cpu_ns() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec * 1e9 + t.tv_nsec;
}

// The nanoseconds of a thread's operations counting on and off.
struct on_off {
  double on = 0, off = 0, ops = 0;

  // Runs step() `batch` times counting for `run`, then as many times counting for none.
  template <class Step>
  void round(mb::run_total* run, int batch, Step step) {
    const double t0 = thread_cpu_ns();
    {
      const mb::run_member member(run);
      for (int i = 0; i < batch; ++i) step();
    }
    const double t1 = thread_cpu_ns();
    {
      const mb::run_member member(nullptr);
      for (int i = 0; i < batch; ++i) step();
    }
    const double t2 = thread_cpu_ns();
    on += t1 - t0;
    off += t2 - t1;
    ops += batch;
  }
  void report(benchmark::State& state) const {
    using benchmark::Counter;
    state.counters["on_ns"] = Counter(on / ops, Counter::kAvgThreads);
    state.counters["off_ns"] = Counter(off / ops, Counter::kAvgThreads);
    state.counters["on/off"] = Counter(on / off, Counter::kAvgThreads);
  }
};

void BM_PlainMallocFree(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    void* p = std::malloc(n);
    benchmark::DoNotOptimize(p);
    std::free(p);
  }
}

constexpr int kBatch = 4096;

// One allocation and its free, each thread in a job's run of its own (refused beyond the
// bound, as a worker is).
void BM_NewDelete(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  on_off t;
  bool refused = false;
  mb::run_job(refused, [&] {
    mb::run_total* run = mb::current_run();
    for (auto _ : state)
      t.round(run, kBatch, [n] {
        void* p = ::operator new(n);
        benchmark::DoNotOptimize(p);
        ::operator delete(p);
      });
  });
  t.report(state);
}

// Every thread counting for one run, as the pool threads of a run do; the blocks held grow
// and shrink by turns, so that the threads fold into the shared total.
mb::run_total one_run;
void BM_NewDeleteOneRun(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  constexpr int kHeld = 512;
  std::vector<void*> held(kHeld, nullptr);
  int i = 0;
  on_off t;
  const auto step = [&] {
    if (i < kHeld) {
      held[i] = ::operator new(n);
      benchmark::DoNotOptimize(held[i]);
    } else {
      ::operator delete(held[i - kHeld]);
    }
    if (++i == 2 * kHeld) i = 0;
  };
  for (auto _ : state) t.round(&one_run, kBatch, step);  // whole turns: nothing left held
  t.report(state);
}

void sizes_and_threads(benchmark::internal::Benchmark* b) {
  for (int n : {32, 256, 4096}) b->Arg(n);
  b->Threads(1)->Threads(4)->Threads(16)->Repetitions(9)->ReportAggregatesOnly(true);
}

BENCHMARK(BM_PlainMallocFree)->Apply(sizes_and_threads);
BENCHMARK(BM_NewDelete)->Setup(counting_on)->Apply(sizes_and_threads);
BENCHMARK(BM_NewDeleteOneRun)->Setup(counting_on)->Apply(sizes_and_threads);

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

// One whole job in a run of its own, as exec_core runs it, then one counting for none.
void BM_SceneJob(benchmark::State& state) {
  const std::string& project = scene_project();
  on_off t;
  bool refused = false;
  mb::run_job(refused, [&] {
    mb::run_total* run = mb::current_run();
    for (auto _ : state)
      t.round(run, 1, [&] {
        qbn::job record;
        double seconds = 0;
        qbn::run_core_job(project, smallest_modifier, record, seconds, nullptr, 1);
        benchmark::DoNotOptimize(record.dev);
      });
  });
  t.report(state);
}
BENCHMARK(BM_SceneJob)
    ->Setup(counting_on)
    ->Threads(1)
    ->Threads(4)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);

// The console table, and the medians' ratios on / off by name.
class ratio_table : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      const auto it = r.counters.find("on/off");
      if (r.aggregate_name == "median" && it != r.counters.end())
        ratios[r.run_name.str()] = it->second.value;
    }
  }
  std::map<std::string, double> ratios;
};

}  // namespace

int main(int argc, char** argv) {
  scene_project();  // built before any timing
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  ratio_table reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\ncounting on / off, CPU time per operation (medians):\n");
  for (const auto& [name, ratio] : reporter.ratios) std::printf("  %-44s %.3f\n", name.c_str(), ratio);
  benchmark::Shutdown();
  return 0;
}
