// One finetuning pass beside one Ceres iteration on the same scene, in one process. The scene
// is core/scene's (σ = 0.5 px, fixed seeds, full tracks): F frames on the arc, P points in the
// box, F 40, P 60 and F 100, P 200; the poses perturbed by 0.5° and 1 % of the radius, the
// points at their true positions.
//  - ours: a context filled from the scene with those poses and points, the engine built as
//    the finetuning of a point group builds it (frames linked, scene constraints, re-weighting,
//    projection, statistics), then one ph::finetuning_sync::iter;
//  - Ceres: angle-axis and centre per frame, points as 3-blocks, pixel residuals,
//    SPARSE_SCHUR, one thread, one iteration.
// The table shows the pixel RMS (ph::scene::pixel_rms from each side's poses and points) at
// the start, after 20 passes and after 20 iterations, and the ratio of the times.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/solve/anchors.h"
#include "bench/solve/context_state.h"
#include "bench/solve/scene_problem.h"
#include "core/context/ph_context.h"
#include "core/objects/ph_logger.h"
#include "core/objects/ph_logstream.h"
#include "core/scene/context_filler.h"
#include "core/scene/scene.h"
#include "core/sync/ph_finetuning_sync.h"

namespace {

using anchor::kSigmaPx;
constexpr int kPasses = 20;

struct scene_case {
  const char* name;
  int frames, points;
};
const scene_case kCases[] = {{"F40P60", 40, 60}, {"F100P200", 100, 200}};

struct scene_data {
  ph::scene::truth_scene truth;
  anchor::problem start;  // perturbed poses, true points
};

const scene_data& data_of(const scene_case& c) {
  static std::map<std::string, scene_data> cache;
  auto it = cache.find(c.name);
  if (it == cache.end()) {
    ph::scene::options o;
    o.frames = c.frames;
    o.points = c.points;
    o.sigma_px = kSigmaPx;
    scene_data d{ph::scene::make_scene(o), {}};
    d.start = anchor::problem_of(d.truth);
    anchor::perturb(d.start, anchor::kStartTurnDeg, anchor::kStartShiftCm, 0,
                    anchor::kStartSeed);
    it = cache.emplace(c.name, std::move(d)).first;
  }
  return it->second;
}

// Our side: the context and its engine, ready for a pass.
struct ours {
  explicit ours(const scene_data& d) : context(logger, log), engine(logger) {
    ph::scene::fill_context(d.truth, context);
    ph_kgsequenz& k = context.get_kgs(0);
    for (std::size_t f = 0; f < d.start.frames.size(); ++f) {
      ph_sbuendel& sb = k.sbs[0].entries[f].second;
      const anchor::pose& p = d.start.frames[f];
      sb.pos = ph::vec3{p.C[0], p.C[1], p.C[2]};
      sb.rotieren_absolut(anchor::to_umath(p.R));
      sb.status = ph::CALCULATED;
      k.sbs[0].set_defd(static_cast<unsigned long>(f), true);
    }
    for (std::size_t i = 0; i < d.start.points.size(); ++i) {
      const anchor::vec3& x = d.start.points[i];
      context.set_point(0, static_cast<int>(i), ph::vec3{x[0], x[1], x[2]}, false, false, true,
                        false, ph::RELIABLE, true, 1.0);
    }
    // As the finetuning of point group 0 builds its engine.
    const int g = 0;
    ph::pg_entry& pe = context.point_groups().pg_entries.at(0);
    context.unlink_all_frames(g);
    for (const int c : context.layout().kgs_non_secondary) {
      ph_kgsequenz& kgs = context.get_kgs(c);
      for (std::size_t f = 0; f < kgs.sbs[0].entries.size(); ++f)
        if (kgs.sbs[0].entries[f].second.status > ph::THREE_POINT)
          pe.pgi.add(kgs, g, static_cast<int>(f));
    }
    engine.num_no_progress = 0;
    engine.threshold = 0.001;
    engine.insert(g, pe.pg, pe.pgi, g == context.point_groups().i_pg_camera);
    for (const int c : context.layout().kgs_non_secondary)
      engine.async_mono.push_back(
          {&context.get_kgs(c),
           &context.cameras().kgs_entries.at(static_cast<std::size_t>(c)).ci, false});
    engine.done();
    context.establish_pntc(g);
    engine.reweight_pg(g);
    engine.project();
    engine.reweight_pg(g);
    engine.reset_statistics();
  }

  // The poses and points as they stand.
  anchor::solution state() {
    return anchor::solution_of(context, context.point_groups().pg_entries.at(0).pgi.num_p);
  }

  ph::logger_ignore logger;
  ph::logstream log;
  ph_context context;
  ph::finetuning_sync engine;
};

struct rms_row {
  double start = NAN, ours = NAN, ceres = NAN;
  int ceres_iterations = 0;
  double ceres_ms_per_iteration = NAN;  // inside the 20-iteration solve
  std::string note;
};
std::map<std::string, rms_row>& rms_table() {
  static std::map<std::string, rms_row> t;
  return t;
}

void bm_pass(benchmark::State& state, const scene_case* c) {
  const scene_data& d = data_of(*c);
  for (auto _ : state) {
    state.PauseTiming();
    auto o = std::make_unique<ours>(d);
    state.ResumeTiming();
    o->engine.iter(-1);
    state.PauseTiming();
    o.reset();
    state.ResumeTiming();
  }
  rms_row& r = rms_table()[c->name];
  ours o(d);
  r.start = anchor::pixel_rms(d.truth, o.state());
  for (int k = 0; k < kPasses; ++k) o.engine.iter(-1);
  r.ours = anchor::pixel_rms(d.truth, o.state());
}

// `sparse`: SPARSE_SCHUR, the anchor; otherwise DENSE_SCHUR, shown beside it because with
// full tracks the reduced camera system is dense.
void bm_ceres_iteration(benchmark::State& state, const scene_case* c, bool sparse) {
  const scene_data& d = data_of(*c);
  if (!anchor::ceres_ba::available()) {
    state.SkipWithError("Ceres not installed");
    rms_table()[c->name].note = "Ceres not installed";
    return;
  }
  anchor::ceres_ba one(d.start, sparse, 1);
  for (auto _ : state) {
    state.PauseTiming();
    one.reset();
    state.ResumeTiming();
    one.solve();
  }
  if (!sparse) return;
  anchor::ceres_ba twenty(d.start, true, kPasses);
  rms_row& r = rms_table()[c->name];
  r.ceres_iterations = twenty.solve();
  r.ceres_ms_per_iteration = twenty.seconds_per_iteration() * 1000;
  r.ceres = anchor::pixel_rms(d.truth, twenty.result());
}

class ratio_reporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs)
      if (!r.error_occurred) ms[r.benchmark_name()] = r.GetAdjustedRealTime();  // in ms, the unit of every run
  }
  std::map<std::string, double> ms;
};

std::string name_of(const char* what, const scene_case& c) {
  return std::string(what) + "/" + c.name;
}

}  // namespace

int main(int argc, char** argv) {
  for (const scene_case& c : kCases) {
    benchmark::RegisterBenchmark(name_of("finetuning_pass", c).c_str(), bm_pass, &c)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(name_of("ceres_sparse_schur_iteration", c).c_str(),
                                 bm_ceres_iteration, &c, true)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(name_of("ceres_dense_schur_iteration", c).c_str(),
                                 bm_ceres_iteration, &c, false)
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::Initialize(&argc, argv);
  ratio_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\n%-10s %10s %14s %16s %9s %20s %20s %22s\n", "scene", "rms_start",
              "rms_20_passes", "rms_20_ceres_it", "ceres_it", "pass/sparse_schur",
              "pass/dense_schur", "pass/in-solve_sparse");
  auto ratio = [&](const scene_case& c, const char* anchor_name) {
    const auto a = reporter.ms.find(name_of("finetuning_pass", c));
    const auto b = reporter.ms.find(name_of(anchor_name, c));
    return a != reporter.ms.end() && b != reporter.ms.end() && b->second > 0 ? a->second / b->second
                                                                             : NAN;
  };
  for (const scene_case& c : kCases) {
    if (rms_table().count(c.name) == 0) continue;  // filtered out
    const rms_row& r = rms_table()[c.name];
    const auto pass = reporter.ms.find(name_of("finetuning_pass", c));
    const double in_solve = pass != reporter.ms.end() && r.ceres_ms_per_iteration > 0
                                ? pass->second / r.ceres_ms_per_iteration
                                : NAN;
    std::printf("%-10s %10.4f %14.4f %16.4f %9d %18.3f x %18.3f x %20.3f x  %s\n", c.name,
                r.start, r.ours, r.ceres, r.ceres_iterations,
                ratio(c, "ceres_sparse_schur_iteration"), ratio(c, "ceres_dense_schur_iteration"),
                in_solve, r.note.c_str());
  }
  std::printf("target: a pass no slower than the Ceres iteration at F100P200 (ratio <= 1)\n");
  benchmark::Shutdown();
  return 0;
}
