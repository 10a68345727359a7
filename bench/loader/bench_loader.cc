// The job's first steps on synthetic scenes: the project read from the binary node form
// (target: at least 5x faster than pugixml parsing the XML text of the same project), and
// ph::core_loader::load in rays per second (target: within 4x of a bare loop that walks the
// same observations in the tree and writes the same original and image directions into a
// flat array). Each benchmark reports the process's peak resident memory after it ran.
// BM_ContextBytes splits the heap a loaded context holds per observation (F 1,000 x P 2,000,
// every point in every frame), and BM_JobPeak runs whole jobs in a child process and reports
// the child's peak resident memory above its start per observation.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench/solve/core_job_run.h"
#include "core/loader/core_loader.h"
#include "core/scene/project_writer.h"
#include "core/scene/scene.h"
#include "jobs/core_job.h"

#ifdef MRV_HAVE_PUGIXML
#include <pugixml.hpp>
#endif

void register_models();
void clear_models();

namespace {

using ph::scene::project_form;

struct bench_scene {
  std::string binary;
  std::string xml;
  int observations = 0;
};

ph::scene::options scene_options(int which) {
  ph::scene::options o;
  if (which == 0) {  // the benchmark scene of the end-to-end run
    o.frames = 100;
    o.points = 200;
    o.sigma_px = 0.5;
    return o;
  }
  if (which == 2 || which == 3) {  // the memory scenes: every point in every frame
    o.frames = which == 2 ? 1000 : 200;
    o.points = which == 2 ? 2000 : 400;
    o.sigma_px = 0.5;
    return o;
  }
  o.cameras = 4;
  o.frames = 2000;
  o.points = 1000;
  o.windows = true;
  o.window_frames = o.frames / 10;
  return o;
}

const bench_scene& scene(int which) {
  static std::unique_ptr<bench_scene> scenes[4];
  if (!scenes[which]) {
    const ph::scene::truth_scene s = ph::scene::make_scene(scene_options(which));
    auto b = std::make_unique<bench_scene>();
    ph::scene::ensure_schema();
    const auto project = ph::scene::make_project(s);
    std::ostringstream bin, xml;
    ph::scene::write_project(*project, project_form::binary, bin);
    ph::scene::write_project(*project, project_form::xml, xml);
    b->binary = bin.str();
    b->xml = xml.str();
    b->observations = s.num_observations();
    scenes[which] = std::move(b);
  }
  return *scenes[which];
}

std::unique_ptr<mrv4xml::project_cls> read_binary(const std::string& bytes) {
  std::istringstream in(bytes);
  auto p = std::make_unique<mrv4xml::project_cls>();
  p->read(in, true);
  return p;
}

void report_memory(benchmark::State& state, std::size_t bytes) {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  state.counters["peak_MB"] = static_cast<double>(u.ru_maxrss) / 1024.0;  // ru_maxrss in KiB
  state.counters["input_MB"] = static_cast<double>(bytes) / 1e6;
}

void BM_ReadBinary(benchmark::State& state) {
  const bench_scene& s = scene(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto p = read_binary(s.binary);
    benchmark::DoNotOptimize(p->children.size());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.binary.size()));
  report_memory(state, s.binary.size());
}

#ifdef MRV_HAVE_PUGIXML
void BM_PugixmlParse(benchmark::State& state) {
  const bench_scene& s = scene(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    pugi::xml_document doc;
    pugi::xml_parse_result r = doc.load_buffer(s.xml.data(), s.xml.size());
    benchmark::DoNotOptimize(r.status);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.xml.size()));
  report_memory(state, s.xml.size());
}
#else
void BM_PugixmlParse(benchmark::State& state) {
  state.SkipWithError("pugixml not installed: no comparison");
  for (auto _ : state) {
  }
}
#endif

// Bytes held by the heap now, small and mapped blocks.
double heap_in_use() {
  const struct mallinfo2 m = mallinfo2();
  return static_cast<double>(m.uordblks + m.hblkhd);
}

// One load into a fresh context per iteration; the tree is read outside the timing. tree_MB
// is the heap the read tree holds, load_MB what the loaded context and loader add to it.
void BM_Load(benchmark::State& state) {
  const bench_scene& s = scene(static_cast<int>(state.range(0)));
  double tree = 0, loaded = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const double before = heap_in_use();
    auto project = read_binary(s.binary);
    const double read = heap_in_use();
    state.ResumeTiming();
    {
      ph::logger_ignore logger;
      ph::logstream log;
      ph_context context(logger, log);
      ph::core_loader loader;
      loader.load(project.get(), context, 0, ph::core_loader::points_survey, ph::UNDEFINED);
      benchmark::DoNotOptimize(context.num_kgs());
      state.PauseTiming();
      tree = read - before;
      loaded = heap_in_use() - read;
    }
    project.reset();  // freed outside the timing, like the read
    state.ResumeTiming();
  }
  state.counters["tree_MB"] = tree / 1e6;
  state.counters["load_MB"] = loaded / 1e6;
  state.counters["rays/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * s.observations,
                         benchmark::Counter::kIsRate);
  report_memory(state, s.binary.size());
}

// The anchor: every observation of the tree, walked in project order, turned into the
// loader's two directions, unit(w x / 2, h y / 2, -fl) and unit(x, y, -1), in a flat array.
void BM_BareRays(benchmark::State& state) {
  const bench_scene& s = scene(static_cast<int>(state.range(0)));
  const auto project = read_binary(s.binary);
  const mrv4xml::project_cls* p = project.get();
  const mrv4xml::lens_cls* lens = p->lenses->elem(0);
  const double w = lens->film_back_width_cm(), h = lens->film_back_height_cm();
  const double fl = lens->focal_length_cm();
  std::vector<umath::vek3d> out;
  for (auto _ : state) {
    out.clear();
    out.reserve(2 * static_cast<std::size_t>(s.observations));
    const mrv4xml::pgroup_cls* g = p->pgroups->elem(0);
    const auto* points = g->points.get();
    for (std::size_t i = 0; i < points->children.size(); ++i) {
      const mrv4xml::point_cls* pt = points->elem(static_cast<int>(i));
      const auto* cams = pt->cameras_in_point.get();
      for (std::size_t k = 0; k < cams->children.size(); ++k) {
        const auto* segs = cams->elem(static_cast<int>(k))->segments_in_point.get();
        for (std::size_t j = 0; j < segs->children.size(); ++j) {
          const auto* frames = segs->elem(static_cast<int>(j))->frames_in_point.get();
          for (std::size_t m = 0; m < frames->children.size(); ++m) {
            const umath::vek2d xy = frames->elem(static_cast<int>(m))->position_2d();
            out.push_back(umath::unit(umath::vek3d{w * xy[0] / 2, h * xy[1] / 2, -fl}));
            out.push_back(umath::unit(umath::vek3d{xy[0], xy[1], -1.0}));
          }
        }
      }
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["rays/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * s.observations,
                         benchmark::Counter::kIsRate);
  report_memory(state, s.binary.size());
}

// The heap of one loaded context, per observation: all of it, then the parts the ray map
// nodes, the bundles' index vectors and the loader's tables take. The node size is the
// allocation of one map node (tree links, key, ray record) with the allocator's header.
void BM_ContextBytes(benchmark::State& state) {
  const bench_scene& s = scene(static_cast<int>(state.range(0)));
  double context = 0, loader_tables = 0, index = 0, rays = 0;
  for (auto _ : state) {
    auto project = read_binary(s.binary);
    ph::logger_ignore logger;
    ph::logstream log;
    const double before = heap_in_use();
    ph_context c(logger, log);
    {
      ph::core_loader loader;
      loader.load(project.get(), c, 0, ph::core_loader::points_survey, ph::UNDEFINED);
      const double with_loader = heap_in_use();
      state.PauseTiming();
      rays = index = 0;
      for (ph_kgsgruppe& g : c.cameras().kgsgruppen)
        for (auto& [k, seq] : g.kgs)
          for (const ph_sbsequenz& q : seq.sbs)
            for (const auto& e : q.entries) {
              rays += static_cast<double>(e.second.rays.size());
              index += static_cast<double>(e.second.rays.index_size() * sizeof(void*));
            }
      context = with_loader;
      state.ResumeTiming();
    }
    loader_tables = context - heap_in_use();
    context = heap_in_use() - before;
  }
  const double n = s.observations;
  state.counters["context_B/obs"] = context / n;
  state.counters["loader_B/obs"] = loader_tables / n;
  state.counters["index_B/obs"] = index / n;
  // std::map node: three links and the colour word, then the key and the value, aligned.
  constexpr std::size_t node = 32 + ((sizeof(int) + alignof(ph_strahl_eintrag) - 1) /
                                     alignof(ph_strahl_eintrag) * alignof(ph_strahl_eintrag)) +
                               sizeof(ph_strahl_eintrag);
  state.counters["ray_record_B"] = static_cast<double>(sizeof(ph_strahl_eintrag));
  state.counters["ray_node_B"] = static_cast<double>((node + 8 + 15) / 16 * 16);
  state.counters["rays/obs"] = rays / n;
  report_memory(state, s.binary.size());
}

// VmHWM or VmRSS of this process in bytes, from /proc/self/status.
double status_bytes(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return std::stod(line.substr(std::string(key).size())) * 1024;
  return 0;
}

// One whole job per iteration in a child process, as the service runs it: the child's peak
// resident memory above its resident memory at the start, per observation.
void BM_JobPeak(benchmark::State& state) {
  const bench_scene& s = scene(static_cast<int>(state.range(0)));
  const std::string& modifier = anchor::empty_modifier();
  double peak = 0;
  if (std::getenv("MRV_JOB_PEAK_INLINE") != nullptr) {  // for a heap profiler: no child
    for (auto _ : state) {
      qbn::job record;
      double seconds = 0;
      qbn::run_core_job(s.binary, modifier, record, seconds, nullptr, 1);
    }
    return;
  }
  for (auto _ : state) {
    int fds[2];
    if (pipe(fds) != 0) {
      state.SkipWithError("pipe");
      break;
    }
    const pid_t child = fork();
    if (child == 0) {
      close(fds[0]);
      const double start = status_bytes("VmRSS:");
      double grown = -1;
      try {
        qbn::job record;
        double seconds = 0;
        qbn::run_core_job(s.binary, modifier, record, seconds, nullptr, 1);
        grown = status_bytes("VmHWM:") - start;
      } catch (...) {
      }
      if (write(fds[1], &grown, sizeof grown) != sizeof grown) _exit(1);
      _exit(0);
    }
    close(fds[1]);
    double grown = -1;
    const bool got = read(fds[0], &grown, sizeof grown) == sizeof grown;
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (!got || grown < 0) {
      state.SkipWithError("the job failed");
      break;
    }
    peak = grown;
  }
  state.counters["job_peak_B/obs"] = peak / s.observations;
  state.counters["job_peak_MB"] = peak / 1e6;
  report_memory(state, s.binary.size());
}

// Argument 0: F 100 x P 200; 1: 4 cameras x 2,000 frames x 1,000 points.
BENCHMARK(BM_ReadBinary)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PugixmlParse)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareRays)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Load)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
// Argument 2: F 1,000 x P 2,000; 3: F 200 x P 400, every point in every frame.
BENCHMARK(BM_ContextBytes)->Arg(1)->Arg(2)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JobPeak)->Arg(3)->Arg(2)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  register_models();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  clear_models();
  return 0;
}
