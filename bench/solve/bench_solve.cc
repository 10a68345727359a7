// Solving a whole scene, ours beside the reference solvers, in one run with one table. The
// scenes are core/scene's (σ = 0.5 px, fixed seeds): F 40, P 60, F 100, P 200 and F 200,
// P 400, each with full tracks and with windows of at least 12 frames; and the combined scene
// of every kind (ph::scene::combined_options at kCombinedBench), by (a) and (c) only.
//  (a) our core in process: one job through qbn::run_core_job, and the stages of
//      ph_context::calc_all_objects in ms per frame;
//  (b) the real node over loopback SPRJ (brute-force mode) with N workers and J jobs, in
//      jobs/s/core;
//  (c) Ceres bundle adjustment from the truth perturbed (0.5°, 1 % of the radius, points 1 %),
//      DENSE_SCHUR, one thread;
//  (d) `colmap bundle_adjuster` on that perturbed model, intrinsics fixed, taskset -c 0;
//  (e) `colmap mapper` from scratch on a database of keypoints, matches and two-view
//      geometries of every pair, one thread, intrinsics fixed, taskset -c 0; its start-up
//      is measured apart and not counted in its time.
// Per solver the table shows the pixel RMS over all observations (ph::scene::pixel_rms, from
// the solver's poses and points), its own error figure, the time per solve, the frames
// registered, the pose errors after a 7-dof similarity fitted to the centres and a job's peak
// memory per observation where the job runs: for (a) the peak of the live heap bytes over one
// more job, untimed (bench/solve/heap_peak.h); for (b) the VmHWM of the node's service child,
// which runs the N jobs at once. A further table gives the bytes a context holds after the load,
// per observation. A missing
// reference solver is reported in the table; the others still run. Of the combined scene a
// second table shows how well ours and Ceres meet each constraint. Ceres models the rig as one
// relative pose held at its static offsets, the tripod as one centre, the plane's points, the
// locked path and the locked rotation channels (Euler angles y, x, z) as subset manifolds and
// the survey as constant points; it is given the truth's zoom, or ("zoom solved") solves it per
// frame as ours does. The object group is left out of its problem (and of every RMS).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/solve/anchors.h"
#include "bench/solve/context_state.h"
#include "bench/solve/heap_peak.h"
#include "bench/solve/scene_problem.h"
#include "core/scene/scene.h"

#ifdef MRV_BENCH_EIGEN
#include "bench/pose_errors.h"
#endif
#ifdef MRV_BENCH_CORE_JOB
#include <sstream>

void register_models();  // bench/loader/models.cc

#include "core/context/ph_context.h"
#include "core/loader/core_loader.h"
#include "core/loader/loader_error.h"
#include "core/objects/ph_logger.h"
#include "core/objects/ph_logstream.h"
#include "core/objects/ph_sbuendel.h"
#include "core/scene/context_filler.h"
#include "bench/solve/core_job_run.h"
#include "core/scene/project_writer.h"
#include "jobs/core_job.h"
#include "schema/mrv4xml.h"
#include "xmlmodel/reader.h"
#endif
#ifdef MRV_BENCH_NODE
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include "bench/node/loopback.h"
#include "protocol/catalogue.h"
#include "protocol/info_lists.h"
#include "protocol/job_lists.h"
#include "protocol/property_access.h"
#endif

namespace {

namespace p = qbn::prop;
namespace fs = std::filesystem;

using anchor::kSigmaPx;

struct scene_case {
  const char* name;
  int frames, points;
  bool windows;
  bool combined = false;  // ph::scene::combined_options
};
const scene_case kCases[] = {
    {"F40P60", 40, 60, false},
    {"F40P60w", 40, 60, true},
    {"F100P200", 100, 200, false},
    {"F100P200w", 100, 200, true},
    {"F200P400", 200, 400, false},
    {"F200P400w", 200, 400, true},
    {"combined", ph::scene::kCombinedBench.frames, ph::scene::kCombinedBench.points, false, true},
};

const ph::scene::truth_scene& scene_of(const scene_case& c) {
  static std::map<std::string, ph::scene::truth_scene> cache;
  auto it = cache.find(c.name);
  if (it == cache.end()) {
    ph::scene::options o;
    if (c.combined) o = ph::scene::combined_options(c.frames, c.points);
    o.frames = c.frames;
    o.points = c.points;
    o.sigma_px = kSigmaPx;
    o.windows = c.windows;
    it = cache.emplace(c.name, ph::scene::make_scene(o)).first;
  }
  return it->second;
}

int cameras_of(const scene_case& c) { return scene_of(c).opt.num_cameras(); }

// Bytes per observation of the scene.
double per_observation(const scene_case& c, double bytes) {
  return bytes / scene_of(c).num_observations();
}

// The truth of the scene with its project's constraints, and the start values of the
// adjustments (the perturbed truth, its held values put back).
const anchor::problem& truth_of(const scene_case& c) {
  static std::map<std::string, anchor::problem> cache;
  auto it = cache.find(c.name);
  if (it == cache.end()) {
    anchor::problem p = anchor::problem_of(scene_of(c));
    anchor::constrain(p, scene_of(c));
    it = cache.emplace(c.name, std::move(p)).first;
  }
  return it->second;
}
const anchor::problem& start_of(const scene_case& c) {
  static std::map<std::string, anchor::problem> cache;
  auto it = cache.find(c.name);
  if (it == cache.end()) {
    anchor::problem p = truth_of(c);
    anchor::perturb(p, anchor::kStartTurnDeg, anchor::kStartShiftCm, anchor::kStartShiftCm,
                    anchor::kStartSeed);
    anchor::restore_held(p, truth_of(c));
    it = cache.emplace(c.name, std::move(p)).first;
  }
  return it->second;
}

// ---- The table ------------------------------------------------------------------------------

struct row {
  std::string solver;
  double rms = NAN;         // px, ph::scene::pixel_rms
  double own = NAN;         // px, the solver's own figure
  double seconds = NAN;     // per solve
  double startup = NAN;     // s, start-up apart (colmap)
  int registered = -1;
  double centre_err = NAN;  // RMS after the similarity, relative to the arc radius
  double rot_err = NAN;     // RMS, rad
  double peak_bpo = NAN;    // a job's peak bytes per observation where it runs
  anchor::constraint_error constraints;
  std::string note;
};
std::map<std::string, std::vector<row>>& table() {
  static std::map<std::string, std::vector<row>> t;
  return t;
}
void add_row(const scene_case& c, row r) {
  auto& rows = table()[c.name];
  for (row& x : rows)
    if (x.solver == r.solver) {
      x = std::move(r);
      return;
    }
  rows.push_back(std::move(r));
}

// The pose errors of a solution against the truth after the similarity that best maps its
// centres onto the true ones (Umeyama, with scale), over its registered frames.
void pose_errors(const anchor::problem& truth, const anchor::solution& s, row& r) {
#ifdef MRV_BENCH_EIGEN
  const bench::pose_error_rms e = bench::similarity_pose_errors(s.frames, truth.frames, s.frame_ok);
  r.centre_err = e.centre / ph::scene::kArcRadiusCm;
  r.rot_err = e.rotation;
#else
  (void)truth;
  (void)s;
  (void)r;
#endif
}

row row_of(const char* solver, const scene_case& c, const anchor::solution& s) {
  row r;
  r.solver = solver;
  r.note = s.note;
  if (!s.ran) return r;
  r.rms = anchor::pixel_rms(scene_of(c), s);
  r.own = s.own_error >= 0 ? s.own_error : NAN;
  r.seconds = s.seconds;
  r.startup = s.startup_seconds > 0 ? s.startup_seconds : NAN;
  r.registered = s.frames_registered();
  pose_errors(truth_of(c), s, r);
  r.constraints = anchor::constraint_errors(scene_of(c), s);
  if (std::isnan(r.rms) && r.registered >= 0 && r.note.empty())
    r.note = "not every frame and point reconstructed: no RMS over all observations";
  return r;
}

// A scratch directory for the colmap runs, removed at the end unless a run failed (its logs
// are kept then).
const std::string& work_dir() {
  static std::string dir = [] {
    char tmpl[] = "/tmp/bench_solve.XXXXXX";
    const char* d = mkdtemp(tmpl);
    return std::string(d ? d : "/tmp");
  }();
  return dir;
}
bool g_keep_work = false;

// ---- (a) our core in process ----------------------------------------------------------------

#ifdef MRV_BENCH_CORE_JOB

const std::string& project_of(const scene_case& c) {
  static std::map<std::string, std::string> cache;
  auto it = cache.find(c.name);
  if (it == cache.end())
    it = cache.emplace(c.name, ph::scene::project_bytes(scene_of(c),
                                                        ph::scene::project_form::binary))
             .first;
  return it->second;
}

qbn::job fresh_record() {
  qbn::job r;
  r.dev = INFINITY;
  r.n = 0;
  r.dev2 = INFINITY;
  return r;
}

// The peak of the live heap bytes over one job, untimed.
std::int64_t job_peak_bytes(const std::string& project) {
  qbn::job record = fresh_record();
  double seconds = 0;
  bench_heap::heap_span span;
  qbn::run_core_job(project, anchor::empty_modifier(), record, seconds);
  return span.high();
}

// The live heap bytes a context holds after the job's load of the project; the loader, which
// the context does not refer to, is released before they are read.
std::int64_t context_bytes(const std::string& project) {
  std::unique_ptr<mrv4xml::project_cls> tree(mrv4xml::gen_project_node());
  std::istringstream in(project);
  tree->read(in, true);
  ph::logstream log(nullptr);
  ph::logger_ignore logger;
  bench_heap::heap_span span;
  ph_context context(logger, log);
  {
    ph::core_loader loader;
    loader.load(tree.get(), context, 0, ph::core_loader::points_survey, ph::UNDEFINED);
  }
  return span.now();
}
std::map<std::string, std::int64_t>& context_table() {
  static std::map<std::string, std::int64_t> t;
  return t;
}

// The stages of calc_all_objects on a context filled straight from the scene, timed by the
// messages the context writes as it goes: "looking for rootframes...", "inserting
// frames...", the last "\nFinetuning" head, " done.   ".
class stage_clock : public ph::logger_ignore {
 public:
  using clock = std::chrono::steady_clock;
  void set_msg(int, const std::string& text) override {
    if (text == "looking for rootframes...") rootframes = clock::now();
    if (text == "inserting frames...") insertion = clock::now();
    if (text == " done.   ") done = clock::now();
  }
  using ph::logger_ignore::set_msg;
  int append_msg(const std::string& text) override {
    if (text == "\nFinetuning") finetuning = clock::now();
    return ph::logger_ignore::append_msg(text);
  }
  using ph::logger_ignore::append_msg;
  clock::time_point rootframes{}, insertion{}, finetuning{}, done{};
};

struct stage_ms {
  double rootframes = 0, insertion = 0, finetuning = 0, total = 0;
  int n = 0;
};
std::map<std::string, stage_ms>& stage_table() {
  static std::map<std::string, stage_ms> t;
  return t;
}

void bm_stages(benchmark::State& state, const scene_case* c) {
  stage_ms sum;
  auto ms = [](stage_clock::clock::time_point a, stage_clock::clock::time_point b) {
    return a.time_since_epoch().count() == 0 || b.time_since_epoch().count() == 0
               ? NAN
               : std::chrono::duration<double, std::milli>(b - a).count();
  };
  try {
    for (auto _ : state) {
      state.PauseTiming();
      stage_clock logger;
      ph::logstream log(nullptr);
      auto context = std::make_unique<ph_context>(logger, log);
      ph::scene::fill_context(scene_of(*c), *context);
      num::thread_random().state = qbn::job_random_state;
      state.ResumeTiming();
      const auto t0 = stage_clock::clock::now();
      context->calc_all_objects();
      const auto t1 = stage_clock::clock::now();
      state.PauseTiming();
      sum.rootframes += ms(logger.rootframes, logger.insertion);
      sum.insertion += ms(logger.insertion, logger.finetuning);
      sum.finetuning += ms(logger.finetuning, logger.done);
      sum.total += ms(t0, t1);
      ++sum.n;
      if (sum.n == 1) {
        anchor::solution s = anchor::solution_of(*context, c->points);
        row r = row_of("ours calc_all_objects", *c, s);
        r.note = "in process, from the context";
        add_row(*c, r);
      }
      context.reset();
      state.ResumeTiming();
    }
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
    return;
  }
  stage_table()[c->name] = sum;
  for (row& r : table()[c->name])
    if (r.solver == "ours calc_all_objects") r.seconds = sum.total / sum.n / 1000;
}

void bm_core_job(benchmark::State& state, const scene_case* c) {
  ph::scene::ensure_schema();
  const std::string& project = project_of(*c);
  qbn::job record = fresh_record();
  double seconds = 0, total = 0;
  try {
    for (auto _ : state) {
      record = fresh_record();
      const auto t0 = std::chrono::steady_clock::now();
      qbn::run_core_job(project, anchor::empty_modifier(), record, seconds);
      total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
  } catch (const std::exception& e) {
    row r;
    r.solver = "ours run_core_job";
    r.note = std::string("failed: ") + e.what();
    add_row(*c, r);
    state.SkipWithError(r.note.c_str());
    return;
  }
  // Once more with the full store, for the poses and points.
  std::unique_ptr<mrv4xml::project_cls> result(mrv4xml::gen_project_node());
  record = fresh_record();
  qbn::run_core_job(project, anchor::empty_modifier(), record, seconds, result.get());
  anchor::solution s = anchor::solution_of(*result, c->frames, c->points, cameras_of(*c));
  s.seconds = total / static_cast<double>(state.iterations());
  row r = row_of("ours run_core_job", *c, s);
  r.own = record.dev;
  r.note = "own = get_dev; n = " + std::to_string(record.n);
  try {
    r.peak_bpo = per_observation(*c, static_cast<double>(job_peak_bytes(project)));
    context_table()[c->name] = context_bytes(project);
  } catch (const std::exception& e) {
    r.note += std::string("; memory run failed: ") + e.what();
  }
  add_row(*c, r);
  state.counters["frames"] = record.n;
}

#endif

// ---- (b) the node over loopback -------------------------------------------------------------

#ifdef MRV_BENCH_NODE

constexpr int kNodeWorkers = 2;  // N: the node's community threads
constexpr int kNodeJobs = 8;     // J
constexpr int kReplySeconds = 120;
constexpr std::uint32_t kUser = 0x4242;

// The version query; the node is ready when it answers.
const char kVersionQuery[16] = {'G', 'V', 'A', 'R', 1, 0, 0, 0, 1, 0, 0, 0, '\x9c', 0x18, 0, 0};

// A size of /proc/<pid>/status ("VmHWM", "VmRSS") in bytes, or -1 when the process is gone.
std::int64_t status_bytes(pid_t pid, const std::string& name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  const std::string key = name + ":";
  for (std::string line; std::getline(in, line);)
    if (line.compare(0, key.size(), key) == 0)
      return std::atoll(line.c_str() + key.size()) * 1024;  // given in kB
  return -1;
}

// The node's children as its threads list them.
std::vector<pid_t> children_of(pid_t pid) {
  std::vector<pid_t> out;
  std::error_code ec;
  fs::directory_iterator tasks("/proc/" + std::to_string(pid) + "/task", ec);
  for (auto t = tasks; !ec && t != fs::directory_iterator(); t.increment(ec)) {
    std::ifstream in(t->path() / "children");
    for (pid_t child; in >> child;) out.push_back(child);
  }
  return out;
}

// The service children of the node, watched while a conversation runs: every 5 ms each
// child's VmHWM, and its VmRSS at first sight. The child of the highest peak is the one that
// ran the jobs.
class child_memory {
 public:
  explicit child_memory(pid_t node) : node_(node), thread_([this] { watch(); }) {}
  ~child_memory() { stop(); }
  child_memory(const child_memory&) = delete;
  child_memory& operator=(const child_memory&) = delete;

  // Also called as the conversation ends, while the child still lives.
  void sample() {
    std::lock_guard<std::mutex> l(m_);
    for (pid_t child : children_of(node_)) {
      const std::int64_t hwm = status_bytes(child, "VmHWM");
      if (hwm < 0) continue;
      seen& x = seen_[child];
      if (x.first_rss < 0) x.first_rss = status_bytes(child, "VmRSS");
      if (hwm > x.hwm) x.hwm = hwm;
    }
  }
  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  // The peak and the first resident size of the child of the highest peak; -1 if none seen.
  std::int64_t hwm() const { return top().hwm; }
  std::int64_t first_rss() const { return top().first_rss; }

 private:
  struct seen {
    std::int64_t first_rss = -1, hwm = -1;
  };
  void watch() {
    while (!stop_) {
      sample();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  seen top() const {
    std::lock_guard<std::mutex> l(m_);
    seen best;
    for (const auto& [pid, x] : seen_)
      if (x.hwm > best.hwm) best = x;
    return best;
  }

  pid_t node_;
  mutable std::mutex m_;
  std::map<pid_t, seen> seen_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// One brute-force conversation: M4XP, SPRJ with the project, J jobs of the empty modifier
// at the first fetch (the last ones), then results until the node leaves. False with the
// reason when the conversation broke off. `at_end` runs when the node leaves, before the
// connection closes.
bool conversation(int port, const std::string& project, int jobs,
                  std::vector<qbn::m4x_result>& results, std::string& why,
                  const std::function<void()>& at_end) {
  namespace msg = qbn::msg;
  const int fd = bench_node::connect_loopback(port);
  if (fd < 0) {
    why = "cannot connect to the node";
    return false;
  }
  timeval limit{kReplySeconds, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  bool ok = qbn::c2s_svar<msg::none>(qbn::cmd::M4XP).write(fd);
  qbn::s2c_c_gvar<msg::m4xp_rep> caps;
  ok = ok && caps.read(fd);
  qbn::c2s_svar<msg::sprj_req> req(qbn::cmd::SPRJ);
  field<p::id_user>(req) = kUser;
  field<p::user>(req) = "bench";
  field<p::host>(req) = "localhost";
  field<p::optimization_mode>(req) = qbn::opt_brute_force;  // the node leads
  field<p::m4x_project>(req) = project;
  ok = ok && req.write(fd);
  qbn::s2c_c_gvar<msg::sprj_rep> reply;
  ok = ok && reply.read(fd);
  if (!ok) why = "SPRJ refused";
  bool sent = false, left = false;
  for (int i = 0; ok && !left && i < 100000; ++i) {
    qbn::s2c_c_gvar<msg::exch> x;
    if (!x.read(fd)) {
      ok = false;
      why = "no EXCH from the node";
      break;
    }
    if (field<p::exchange_mode>(x) == qbn::exch_fetch_jobs) {
      qbn::c2s_svar<msg::sjob_req> sjob(qbn::cmd::SJOB);
      field<p::finished>(sjob) = 1;
      if (!sent)
        for (int j = 1; j <= jobs; ++j)
          field<p::m4x_job_list>(sjob).push_back({j, anchor::empty_modifier()});
      sent = true;
      ok = sjob.write(fd);
    } else if (field<p::exchange_mode>(x) == qbn::exch_deliver_results) {
      qbn::s2c_c_gvar<msg::result_msg> r;
      ok = r.read(fd);
      if (ok)
        for (const auto& res : field<p::m4x_result_list>(r)) results.push_back(res);
    } else {
      left = true;
      at_end();
    }
  }
  close(fd);
  if (ok && static_cast<int>(results.size()) != jobs) {
    why = std::to_string(results.size()) + " of " + std::to_string(jobs) + " results";
    ok = false;
  }
  return ok;
}

void bm_node(benchmark::State& state, const scene_case* c) {
  ph::scene::ensure_schema();
  const std::string& project = project_of(*c);
  int nobody = 0;  // a chief port where nothing listens: the node stays a lone node
  close(bench_node::listen_loopback(nobody));
  bench_node::node_runner node("LOG_WARNING", std::string(kVersionQuery, sizeof kVersionQuery),
                               {},
                               {"-num_threads_comm", std::to_string(kNodeWorkers), "-chief_host",
                                "127.0.0.1", "-chief_port", std::to_string(nobody)});
  row r;
  r.solver = "ours node SPRJ";
  std::vector<qbn::m4x_result> results;
  std::string why;
  double rate = NAN;
  std::int64_t hwm = -1, first_rss = -1;
  for (auto _ : state) {
    results.clear();
    child_memory memory(node.pid());
    const auto t0 = std::chrono::steady_clock::now();
    if (!conversation(node.port(), project, kNodeJobs, results, why,
                      [&memory] { memory.sample(); }))
      break;
    const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.SetIterationTime(t);
    rate = kNodeJobs / t / kNodeWorkers;
    memory.stop();
    hwm = memory.hwm();
    first_rss = memory.first_rss();
  }
  if (!why.empty()) {
    r.note = "failed: " + why;
    add_row(*c, r);
    state.SkipWithError(r.note.c_str());
    return;
  }
  int good = 0;
  double dev = 0;
  for (const auto& x : results)
    if (std::isfinite(x.dev)) ++good, dev = x.dev, r.registered = x.n_contrib;
  r.own = good > 0 ? dev : NAN;
  r.seconds = 1 / (rate * kNodeWorkers);
  char note[240];
  const int n = std::snprintf(note, sizeof note, "%.3f jobs/s/core, N %d, J %d, %d jobs solved",
                              rate, kNodeWorkers, kNodeJobs, good);
  if (hwm > 0) {
    r.peak_bpo = per_observation(*c, static_cast<double>(hwm));
    std::snprintf(note + n, sizeof note - n,
                  "; service child VmHWM %.1f MB (VmRSS %.1f MB at first sight), %d jobs at once",
                  hwm / 1e6, first_rss / 1e6, kNodeWorkers);
  } else {
    std::snprintf(note + n, sizeof note - n, "; service child not found: no peak");
  }
  r.note = note;
  add_row(*c, r);
  state.counters["jobs_per_s_per_core"] = rate;
  state.counters["jobs_solved"] = good;
  // The rate counts jobs solved: a failed job answers at once and would only speed it up.
  if (good < kNodeJobs)
    state.SkipWithError(
        (std::to_string(good) + " of " + std::to_string(kNodeJobs) + " jobs solved").c_str());
}

#endif

// ---- (c) Ceres ------------------------------------------------------------------------------

// With `solve_zoom` Ceres solves the zoom of every frame of a zooming camera as ours does,
// from the truth's; otherwise it is given the truth's.
void bm_ceres(benchmark::State& state, const scene_case* c, bool solve_zoom) {
  const char* solver = solve_zoom ? "ceres zoom solved" : "ceres DENSE_SCHUR";
  if (!anchor::ceres_ba::available()) {
    state.SkipWithError("Ceres not installed");
    add_row(*c, row_of(solver, *c, anchor::ceres_ba(start_of(*c), false, 0).result()));
    return;
  }
  anchor::problem start = start_of(*c);
  if (solve_zoom)
    for (int k = 0; k < cameras_of(*c); ++k)
      for (int f = 0; f < c->frames; ++f)
        start.solved_zoom.push_back(scene_of(*c).opt.zoom_of(k));
  anchor::ceres_ba ba(start, false, 100);
  int iterations = 0;
  double total = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ba.reset();
    state.ResumeTiming();
    const auto t0 = std::chrono::steady_clock::now();
    iterations = ba.solve();
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  anchor::solution s = ba.result();
  s.iterations = iterations;
  s.seconds = total / static_cast<double>(state.iterations());
  row r = row_of(solver, *c, s);
  r.note = std::to_string(iterations) + " iterations";
  add_row(*c, r);
  state.counters["iterations"] = iterations;
}

// ---- (d), (e) colmap ------------------------------------------------------------------------

template <anchor::solution (*run)(const anchor::problem&, const std::string&)>
void bm_colmap(benchmark::State& state, const scene_case* c, const char* solver,
               bool perturbed_start) {
  anchor::solution s;
  for (auto _ : state) {
    s = run(perturbed_start ? start_of(*c) : truth_of(*c),
            work_dir() + "/" + c->name + "_" + (perturbed_start ? "ba" : "mapper"));
    if (!s.ran) break;
    state.SetIterationTime(s.seconds);
  }
  add_row(*c, row_of(solver, *c, s));
  if (!s.ran) {
    g_keep_work = g_keep_work || s.note.find("see ") != std::string::npos;
    state.SkipWithError(s.note.c_str());
    return;
  }
  state.counters["frames"] = s.frames_registered();
  state.counters["startup_s"] = s.startup_seconds;
}

std::string name_of(const char* what, const scene_case& c) {
  return std::string(what) + "/" + c.name;
}

void print_table() {
  std::printf("\n%-10s %-24s %9s %9s %11s %9s %7s %10s %10s %10s  %s\n", "scene", "solver",
              "rms_px", "own_px", "s/solve", "startup_s", "frames", "centre_err", "rot_rad",
              "peak_B/obs", "note");
  for (const scene_case& c : kCases) {
    auto it = table().find(c.name);
    if (it == table().end()) continue;
    for (const row& r : it->second) {
      std::printf("%-10s %-24s %9.4f %9.4f %11.5f %9.3f %4d/%-3d %10.2e %10.2e %10.0f  %s\n",
                  c.name, r.solver.c_str(), r.rms, r.own, r.seconds, r.startup, r.registered,
                  c.frames * cameras_of(c), r.centre_err, r.rot_err, r.peak_bpo,
                  r.note.c_str());
    }
  }
  for (const scene_case& c : kCases) {
    auto it = table().find(c.name);
    if (!c.combined || it == table().end()) continue;
    std::printf("\n%s: constraint errors, RMS (Ceres: rig, tripod, plane, locked channels and "
                "path, survey modelled; the object group left out)\n"
                "%-24s %11s %11s %11s %11s %11s\n",
                c.name, "solver", "plane_cm", "channel_rad", "axis_cm", "tripod_cm",
                "interoc_cm");
    for (const row& r : it->second) {
      const anchor::constraint_error& e = r.constraints;
      std::printf("%-24s %11.3e %11.3e %11.3e %11.3e %11.3e\n", r.solver.c_str(), e.plane_cm,
                  e.channel_rad, e.axis_cm, e.tripod_cm, e.interocular_cm);
    }
  }
#ifdef MRV_BENCH_CORE_JOB
  std::printf("\ncalc_all_objects in process, ms per frame:\n%-10s %11s %11s %11s %11s\n",
              "scene", "rootframes", "insertion", "finetuning", "total");
  for (const scene_case& c : kCases) {
    auto it = stage_table().find(c.name);
    if (it == stage_table().end() || it->second.n == 0) continue;
    const stage_ms& m = it->second;
    const double k = 1.0 / (m.n * c.frames);
    std::printf("%-10s %11.4f %11.4f %11.4f %11.4f\n", c.name, m.rootframes * k,
                m.insertion * k, m.finetuning * k, m.total * k);
  }
  std::printf("\nthe context after the job's load (live C++ heap, the loader released):\n"
              "%-10s %12s %11s %11s\n",
              "scene", "observations", "MB", "B/obs");
  for (const scene_case& c : kCases) {
    auto it = context_table().find(c.name);
    if (it == context_table().end()) continue;
    std::printf("%-10s %12d %11.2f %11.0f\n", c.name, scene_of(c).num_observations(),
                it->second / 1e6, per_observation(c, static_cast<double>(it->second)));
  }
#endif
}

}  // namespace

int main(int argc, char** argv) {
#ifdef MRV_BENCH_CORE_JOB
  register_models();
#endif
  for (const scene_case& c : kCases) {
#ifdef MRV_BENCH_CORE_JOB
    if (!c.combined)
      benchmark::RegisterBenchmark(name_of("ours_calc_all_objects", c).c_str(), bm_stages, &c)
          ->Unit(benchmark::kMillisecond)
          ->MinTime(0.5);
    benchmark::RegisterBenchmark(name_of("ours_run_core_job", c).c_str(), bm_core_job, &c)
        ->Unit(benchmark::kMillisecond)
        ->MinTime(0.5);
#endif
    // The combined scene: ours in one job beside Ceres with its constraints.
    if (c.combined) {
      benchmark::RegisterBenchmark(name_of("ceres_dense_schur", c).c_str(), bm_ceres, &c, false)
          ->Unit(benchmark::kMillisecond)
          ->MinTime(0.5);
      benchmark::RegisterBenchmark(name_of("ceres_zoom_solved", c).c_str(), bm_ceres, &c, true)
          ->Unit(benchmark::kMillisecond)
          ->MinTime(0.5);
      continue;
    }
#ifdef MRV_BENCH_NODE
    benchmark::RegisterBenchmark(name_of("ours_node_sprj", c).c_str(), bm_node, &c)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Iterations(1);
#endif
    benchmark::RegisterBenchmark(name_of("ceres_dense_schur", c).c_str(), bm_ceres, &c, false)
        ->Unit(benchmark::kMillisecond)
        ->MinTime(0.5);
    benchmark::RegisterBenchmark(name_of("colmap_bundle_adjuster", c).c_str(),
                                 bm_colmap<anchor::colmap_bundle_adjuster>, &c,
                                 "colmap bundle_adjuster", true)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Iterations(1);
    benchmark::RegisterBenchmark(name_of("colmap_mapper", c).c_str(),
                                 bm_colmap<anchor::colmap_mapper>, &c, "colmap mapper", false)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Iterations(1);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  print_table();
  if (anchor::colmap_program().empty()) std::printf("colmap not installed: (d) and (e) skipped.\n");
  if (!anchor::ceres_ba::available()) std::printf("Ceres not installed: (c) skipped.\n");
  if (g_keep_work) {
    std::printf("colmap logs kept in %s\n", work_dir().c_str());
  } else {
    std::error_code ec;
    fs::remove_all(work_dir(), ec);
  }
  benchmark::Shutdown();
  return 0;
}
