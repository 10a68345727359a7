// The finetuning of the whole current state beside the finetuning of one point group, on the
// same solved context: core/scene's F 40, P 60 (σ = 0.5 px, fixed seed), filled and solved
// once by ph_context::calc_all_objects. Each iteration is one call with one engine pass
// (num_ft_final = num_ft_final_max = 1): ph_context::apply_finetuning (restrictions, survey
// alignment, links of every calculated frame, the engine over every group and camera, scene
// constraints, the pass, unlink) beside ph_context::apply_finetuning_pg (0), the same for the
// camera point group alone. The ratio printed at the end is the first over the second.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "core/context/ph_context.h"
#include "core/objects/ph_logger.h"
#include "core/objects/ph_logstream.h"
#include "core/scene/context_filler.h"
#include "core/scene/scene.h"
#include "numerics/num_random.h"

namespace {

struct solved {
  solved() : log(nullptr), c(logger, log) {
    ph::scene::options o;
    o.frames = 40;
    o.points = 60;
    o.sigma_px = 0.5;
    ph::scene::fill_context(ph::scene::make_scene(o), c);
    num::thread_random().seed(1);
    c.calc_all_objects();
    c.settings().num_ft_final = c.settings().num_ft_final_max = 1;
  }
  ph::logger_ignore logger;
  ph::logstream log;
  ph_context c;
};

solved& context() {
  static solved s;
  return s;
}

void bm_whole_state(benchmark::State& state) {
  try {
    solved& s = context();
    for (auto _ : state) s.c.apply_finetuning();
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
  }
}

void bm_one_group(benchmark::State& state) {
  try {
    solved& s = context();
    for (auto _ : state) s.c.apply_finetuning_pg(0);
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
  }
}

class ratio_reporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs)
      if (!r.error_occurred) ns[r.benchmark_name()] = r.GetAdjustedRealTime();
  }
  std::map<std::string, double> ns;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::RegisterBenchmark("finetune/whole_state_F40P60", bm_whole_state)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("finetune/one_group_F40P60", bm_one_group)
      ->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  ratio_reporter r;
  benchmark::RunSpecifiedBenchmarks(&r);
  const auto a = r.ns.find("finetune/whole_state_F40P60");
  const auto b = r.ns.find("finetune/one_group_F40P60");
  if (a != r.ns.end() && b != r.ns.end() && b->second > 0)
    std::printf("%-28s %6.2f x %-28s (target <= 1.2 x)\n", a->first.c_str(), a->second / b->second,
                b->first.c_str());
  benchmark::Shutdown();
  return 0;
}
