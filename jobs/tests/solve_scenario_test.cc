// A synthetic scene solved end to end: the real node on 127.0.0.1 serves the scene's project
// over SPRJ in both exchange modes, and the same bytes run in process through run_core_job,
// whose full store is compared with the truth. One sequence camera on an arc looks at points
// around the origin; the noise-free scene must solve to well below a pixel.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <new>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/constraints/pos/pntc2_pos_circle.h"
#include "core/loader/loader_error.h"
#include "core/scene/project_writer.h"
#include "core/scene/scene.h"
#include "jobs/core_job.h"
#include "jobs/tests/job_runs.h"
#include "jobs/tests/sprj_client.h"
#include "node/tests/node_process.h"
#include "protocol/property_access.h"
#include "schema/mrv4xml.h"
#include "schema/tests/schema_support.h"
#include "util/memory_budget.h"
#include "xmlmodel/reader.h"

namespace jobs_test {
namespace solve_scenario_test {

namespace p = qbn::prop;

constexpr int kFrames = 24;        // the scene's size
constexpr int kPoints = 30;
constexpr int kWorkers = 3;        // thread slots of the node, and threads in process
constexpr int kSlowFrames = 100;   // the scene a cancel interrupts
constexpr int kSlowPoints = 200;
constexpr int kReadLimit = 240;    // seconds a reply may take (solves under the sanitizers)
constexpr double kWaitLimit = 240;  // seconds for a log line
constexpr std::uint32_t kUser = 0x5CE7;

constexpr double kNoiseFree = 1e-3;   // px: the noise-free solve's mean deviation
constexpr double kWrongLens = 0.05;   // px: at least this with the focal length changed
constexpr double kTight = 1e-5;       // centres (of the scene radius) and rotations (rad)
// Of the arc's radius: a plane-constrained solve's frame against the truth's, and its points
// that no plane holds. The constrained points themselves keep to kTight of it.
constexpr double kPlanes = 1e-3;
// px: the noise-free floor scene. Its points move only within the floor from the
// establishment on, and the finetuning's passes end a few 1e-3 px short of a free solve.
constexpr double kFloorHeld = 1e-2;
constexpr double kLocked = 1e-6;      // rad: a constrained rotation against its constraint
constexpr double kSigma = 0.5;        // px of noise per axis
constexpr double kNoisyLow = 0.45;    // px: the noisy solve's deviation lies in this range
constexpr double kNoisyHigh = 0.75;

const char* const ready = " parent server: accept...";

// ---- the scene's project and modifiers -----------------------------------------------------

namespace sc = ph::scene;

// The options of a scene on `path` with the rotation constraint named `rotation`.
sc::options scene_options(int frames, int points, double sigma,
                          sc::camera_path path = sc::camera_path::arc,
                          const std::string& rotation = "none") {
  sc::options o;
  o.frames = frames;
  o.points = points;
  o.sigma_px = sigma;
  o.path = path;
  for (const auto& r : sc::rotation_names)
    if (rotation == r.name) o.rotation = r.kind;
  return o;
}

// The scenes of this program, made once each.
const sc::truth_scene& scene_of(const sc::options& o) {
  static std::map<std::string, std::unique_ptr<sc::truth_scene>> made;
  std::ostringstream key;
  key << o.frames << ' ' << o.points << ' ' << o.sigma_px << ' ' << static_cast<int>(o.path)
      << ' ' << static_cast<int>(o.planes) << ' ' << o.rotation.constant << o.rotation.x << o.rotation.y << o.rotation.z;
  const sc::position_constraint& pc = o.position;
  key << ' ' << static_cast<int>(pc.kind) << pc.has_normal << pc.normal << pc.has_enforce_y << ' '
      << pc.enforce_y << ' ' << o.zoom << o.zoom_from << ' ' << o.zoom_to << ' ' << o.survey;
  key << ' ' << o.lock.x << o.lock.y << o.lock.z;
  key << ' ' << static_cast<int>(o.kind) << ' ' << o.cameras << ' ' << o.mocap_points << ' '
      << o.free_cameras;
  auto& s = made[key.str()];
  if (!s) {
    sc::ensure_schema();
    s = std::make_unique<sc::truth_scene>(sc::make_scene(o));
  }
  return *s;
}
const sc::truth_scene& scene_of(int frames, int points, double sigma,
                               sc::planes planes = sc::planes::none) {
  sc::options o = scene_options(frames, points, sigma);
  o.planes = planes;
  return scene_of(o);
}
const sc::truth_scene& constant_dolly() {
  return scene_of(scene_options(kFrames, kPoints, 0, sc::camera_path::dolly, "const"));
}

std::string project_bytes(const sc::truth_scene& s) {
  return sc::project_bytes(s, sc::project_form::binary);
}

std::string hex_id(void* id) {
  std::ostringstream os;
  os << "@0x" << std::hex << reinterpret_cast<std::uintptr_t>(id);
  return os.str();
}

// The lens's focal length set to 3.6 cm (the scene's is 3.5).
std::string focal_modifier() {
  return modifier_bytes("<par><selector>" + hex_id(sc::lens_id()) +
                        ".focal_length_cm</selector><name>focal</name><atomic><d>3.6</d>"
                        "</atomic></par>");
}

// Jobs 1 and 3 leave the project as it is, job 2 changes the lens. The node's workers take
// jobs in the order of the list: job 3 comes second, so that it runs beside job 1 on another
// worker whenever the node has two.
std::vector<qbn::m4x_job> scenario_jobs() {
  return {{1, smallest_modifier}, {3, smallest_modifier}, {2, focal_modifier()}};
}

// ---- comparisons ---------------------------------------------------------------------------

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

bool same_values(const std::map<void*, std::vector<double>>& a,
                 const std::map<void*, std::vector<double>>& b) {
  if (a.size() != b.size()) return false;
  for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
    if (i->first != j->first || i->second.size() != j->second.size()) return false;
    for (std::size_t k = 0; k < i->second.size(); ++k)
      if (!same_bits(i->second[k], j->second[k])) return false;
  }
  return true;
}

// Two results of one job's inputs: everything but the time is bit for bit the same.
void expect_same_result(const qbn::m4x_result& a, const qbn::m4x_result& b,
                        const std::string& what) {
  EXPECT_TRUE(same_bits(a.dev, b.dev)) << what << ": " << a.dev << " vs " << b.dev;
  EXPECT_EQ(a.n_contrib, b.n_contrib) << what;
  EXPECT_TRUE(same_values(a.dev_per_frame, b.dev_per_frame)) << what;
}

// The noise-free scene's three jobs, as the client received them, of a scene of `cameras`
// cameras whose second group adds `group_frames` camera frames to the count.
// A wrong focal length shows in job 2 unless the scene can absorb it (a camera that only
// translates, as on the dolly, trades the focal length against the depths).
void expect_scenario_results(std::map<int, qbn::m4x_result>& r, const std::string& what,
                             bool lens_shows, int cameras = 1, int group_frames = 0,
                             double solved_px = kNoiseFree) {
  ASSERT_EQ(r.size(), 3u) << what;
  const qbn::m4x_result& one = r[1];
  EXPECT_LE(one.dev, solved_px) << what;
  EXPECT_EQ(one.n_contrib, cameras * kFrames + group_frames) << what;
  ASSERT_EQ(one.dev_per_frame.size(), static_cast<std::size_t>(cameras))
      << what << ": one vector per camera";
  int k = 0;
  for (const auto& [key, values] : one.dev_per_frame) {
    EXPECT_EQ(key, sc::camera_id(k)) << what;
    EXPECT_EQ(values.size(), static_cast<std::size_t>(kFrames)) << what;
    for (std::size_t f = 0; f < values.size(); ++f)
      EXPECT_LE(values[f], solved_px) << what << ", camera " << k << ", frame " << f;
    ++k;
  }
  expect_same_result(r[3], one, what + ", job 3 against job 1");
  if (lens_shows) {
    EXPECT_GE(r[2].dev, kWrongLens) << what << ": the focal length of 3.6";
  }
  for (const auto& [id, x] : r) EXPECT_GT(x.seconds, 0) << what << ", job " << id;
}

// ---- the node ------------------------------------------------------------------------------

class SolveScenario : public testing::Test {
 protected:
  void SetUp() override {
    signal(SIGPIPE, SIG_IGN);
  }
  void start(node_test::node_process& n, int threads, const std::vector<std::string>& more = {}) {
    std::vector<std::string> args = n.safe_args();
    for (const char* a : {"-chief_host", "127.0.0.1", "-loglevel", "LOG_DEBUG"})
      args.push_back(a);
    args.push_back("-num_threads_comm");
    args.push_back(std::to_string(threads));
    args.insert(args.end(), more.begin(), more.end());
    n.start(args);
    ASSERT_TRUE(n.wait_for(n.log(), ready)) << n.err_text();
  }
  // M4XP, the capabilities checked, then SPRJ with the project in `mode`; the connection,
  // and the service's process id in `service`.
  int open_service(const node_test::node_process& n, int mode, const std::string& project,
                   pid_t& service) {
    const int fd = node_test::connect_loopback(n.port());
    if (fd < 0) return -1;
    timeval limit{kReadLimit, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    qbn::s2c_c_gvar<qbn::msg::m4xp_rep> caps;
    sprj_reply reply;
    EXPECT_TRUE(open_project_service(fd, kUser, mode, project, caps, reply));
    std::vector<std::string> models;
    for (const auto& m : field<p::ld_model_info_list>(caps).records)
      models.push_back(field<p::ldm_name>(m));
    EXPECT_EQ(models, (std::vector<std::string>{
                          "MIR Classic LD Model", "MIR4 Anamorphic - Standard, Degree 4",
                          "MIR4 Anamorphic, Degree 6", "MIR4 Radial - Fisheye, Degree 8",
                          "MIR4 Radial - Standard, Degree 4"}));
    EXPECT_GT(field<p::num_threads_reserved>(reply), 0) << "threads reserved";
    service = field<p::pid>(reply);
    return fd;
  }
  // A brute-force service of `project` on a node of one thread, its first fetch answered with
  // job 1 (empty modifier), returned once a worker has started it.
  void start_one_job(const node_test::node_process& n, const std::string& project, int& fd,
                     pid_t& service) {
    fd = open_service(n, 1, project, service);
    ASSERT_GE(fd, 0);
    exch e;
    ASSERT_TRUE(e.read(fd));
    ASSERT_EQ(field<p::exchange_mode>(e), qbn::exch_fetch_jobs);
    ASSERT_TRUE(send_sjob(fd, false, {{1, smallest_modifier}}));
    ASSERT_TRUE(n.wait_for(n.log(), "]): working on job 1,", kWaitLimit)) << n.log_text();
    ASSERT_GT(service, 0);
    ASSERT_NE(service, n.pid());
  }
  // The scenario's jobs over SPRJ, adaptive and brute force, each on a node of its own.
  void solve_in_both_modes(const std::string& project, bool lens_shows, int cameras = 1,
                           int group_frames = 0);
  // The scenario's jobs over SPRJ, adaptive, on a node of its own named `name` with `workers`
  // thread slots: the results by job and the node's log.
  struct session {
    std::map<int, qbn::m4x_result> results;
    std::string log;
  };
  session solve_adaptive(const std::string& project, const char* name, int workers = kWorkers) {
    session out;
    node_test::node_process n(name);
    start(n, workers);
    pid_t service = 0;
    const int fd = open_service(n, qbn::opt_adaptive, project, service);
    EXPECT_GE(fd, 0);
    if (fd < 0) return out;
    EXPECT_TRUE(send_sjob(fd, false, scenario_jobs()));
    rslt r;
    EXPECT_TRUE(r.read(fd)) << n.log_text();
    for (const auto& x : field<p::m4x_result_list>(r)) out.results[x.id_job] = x;
    EXPECT_TRUE(send_sjob(fd, true, {}));
    close(fd);
    EXPECT_TRUE(n.wait_for(n.log(), "SPRJ: exit.", kWaitLimit)) << n.log_text();
    out.log = n.log_text();
    return out;
  }
};

bool closed_without_more(int fd) {
  char b;
  return recv(fd, &b, 1, 0) == 0;
}

// The worker that ran each job, from the service's log lines.
std::map<int, int> workers_of_jobs(const std::string& log) {
  std::map<int, int> out;
  std::istringstream in(log);
  std::string line;
  for (int i = 0; i < 1000000 && std::getline(in, line); ++i) {
    const auto w = line.find("worker[");
    const auto j = line.find("]): working on job ");
    if (w == std::string::npos || j == std::string::npos) continue;
    out[std::atoi(line.c_str() + j + 19)] = std::atoi(line.c_str() + w + 7);
  }
  return out;
}

// The node runs one worker per processor of the machine.
void expect_other_workers(const std::string& log, const std::string& what) {
  std::map<int, int> w = workers_of_jobs(log);
  ASSERT_EQ(w.count(1) + w.count(3), 2u) << what;
  if (sysconf(_SC_NPROCESSORS_ONLN) > 1) {
    EXPECT_NE(w[1], w[3]) << what << ": jobs 1 and 3 ran on one worker";
  }
}

// Adaptive: one SJOB, one rslt, then an SJOB with finished 1 that gets no reply. Brute force:
// the node fetches and delivers until EXCH end with finished 1.
// Both the arc and the dolly of a constant rotation.
TEST_F(SolveScenario, BothExchangeModesSolveTheScene) {
  const struct {
    const char* name;
    const sc::truth_scene& scene;
    bool lens_shows;
  } scenes[] = {{"arc", scene_of(kFrames, kPoints, 0), true},
                {"constant dolly", constant_dolly(), false}};
  for (const auto& sc_row : scenes) {
    SCOPED_TRACE(sc_row.name);
    solve_in_both_modes(project_bytes(sc_row.scene), sc_row.lens_shows);
  }
}

void SolveScenario::solve_in_both_modes(const std::string& project, bool lens_shows,
                                        int cameras, int group_frames) {
  const std::vector<qbn::m4x_job> jobs = scenario_jobs();
  struct row {
    const char* name;
    int mode;
  };
  const row rows[] = {{"adaptive", qbn::opt_adaptive}, {"brute force", qbn::opt_brute_force}};
  std::map<int, qbn::m4x_result> results[2];
  for (int k = 0; k < 2; ++k) {
    const row& m = rows[k];
    SCOPED_TRACE(m.name);
    node_test::node_process n("scenario");
    start(n, kWorkers);
    pid_t service = 0;
    const int fd = open_service(n, m.mode, project, service);
    ASSERT_GE(fd, 0);
    if (m.mode == qbn::opt_adaptive) {
      ASSERT_TRUE(send_sjob(fd, false, jobs));
      rslt r;
      ASSERT_TRUE(r.read(fd)) << n.log_text();
      EXPECT_EQ(field<p::num_jobs_unprocessed>(r), 0) << "nothing left unprocessed";
      for (const auto& x : field<p::m4x_result_list>(r)) results[k][x.id_job] = x;
      ASSERT_TRUE(send_sjob(fd, true, {}));
    } else {
      EXPECT_EQ(brute_force_client(fd, jobs, results[k]), 1) << n.log_text();
    }
    EXPECT_TRUE(closed_without_more(fd)) << "nothing after the end";
    close(fd);
    EXPECT_TRUE(n.wait_for(n.log(), "SPRJ: exit.", kWaitLimit)) << n.log_text();
    expect_scenario_results(results[k], m.name, lens_shows, cameras, group_frames);
    expect_other_workers(n.log_text(), m.name);
  }
  for (int id : {1, 2, 3})
    expect_same_result(results[1][id], results[0][id], "both modes, job " + std::to_string(id));
}

TEST_F(SolveScenario, SigtermMidJobCancelsIt) {
  const sc::truth_scene& s = scene_of(kSlowFrames, kSlowPoints, 0);
  node_test::node_process n("scenario_cancel");
  start(n, 1);
  pid_t service = 0;
  int fd = -1;
  start_one_job(n, project_bytes(s), fd, service);
  if (HasFatalFailure()) return;
  kill(service, SIGTERM);
  exch e;
  // Bounded by time, not by the count of exchanges: a quick loopback answers a hundred before
  // a loaded machine lets the service see its signal.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < end && e.read(fd) &&
         field<p::exchange_mode>(e) == qbn::exch_fetch_jobs)
    ASSERT_TRUE(send_sjob(fd, false, {}));
  EXPECT_EQ(field<p::exchange_mode>(e), qbn::exch_leave);
  EXPECT_EQ(field<p::finished>(e), 0) << "the job was still running";
  close(fd);
  ASSERT_TRUE(n.wait_for(n.log(), "SPRJ: exit.", kWaitLimit)) << n.log_text();
  // The worker's line, at the notice level.
  const std::string log = n.log_text();
  const std::regex cancelled(R"(^\S+ \S+ \S+ \d+ (\d+) \S+ exec_core\(\d+\) cancelled$)");
  std::istringstream in(log);
  std::string line;
  int level = -1;
  std::smatch m;
  for (int i = 0; i < 1000000 && level < 0 && std::getline(in, line); ++i)
    if (std::regex_match(line, m, cancelled)) level = std::stoi(m[1]);
  EXPECT_EQ(level, LOG_NOTICE) << log;
}

// The project of a motion-capture scene whose first camera's frame range, and per-frame lists,
// reach frame `last`: every frame past the tenth without observations.
std::string long_range_project(int last, sc::scene_kind kind = sc::scene_kind::mocap_survey) {
  std::unique_ptr<mrv4xml::project_cls> p = small_project(kind);
  extend_camera(*p, 0, last, true);
  return schema_test::bytes_of(*p);
}

// The project of a nodal stereo rig both of whose eyes' ranges, and per-frame lists, reach
// frame `last`: every frame past the tenth without observations.
std::string long_stereo_project(int last) {
  std::unique_ptr<mrv4xml::project_cls> p = small_project(sc::scene_kind::nodal_stereo);
  extend_camera(*p, 0, last, true);
  extend_camera(*p, 1, last, true);
  return schema_test::bytes_of(*p);
}

// A service stops its job wherever it is: on SIGTERM, and when the node stops (which the
// service takes as SIGTERM). The jobs: one whose every pass walks a long frame range, and a
// stereo rig whose stereo steps walk one as long in both eyes. The limit is generous for a
// stop.
TEST_F(SolveScenario, ServiceInALongJobEndsOnSigtermAndWithItsNode) {
  constexpr double kStopLimit = 60;
  const std::string long_range = long_range_project(40000);
  const std::string long_stereo = long_stereo_project(200000);
  const struct {
    const char* name;
    const std::string& project;
    bool node_stops;
  } rows[] = {
      {"long frame range, SIGTERM", long_range, false},
      {"long frame range, the node stops", long_range, true},
      {"long stereo range, SIGTERM", long_stereo, false},
      {"long stereo range, the node stops", long_stereo, true},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    node_test::node_process n("scenario_long");
    start(n, 1);
    pid_t service = 0;
    int fd = -1;
    start_one_job(n, r.project, fd, service);
    if (HasFatalFailure()) return;
    sleep(2);  // into the calculation
    if (r.node_stops) {
      n.signal(SIGTERM);
    } else {
      kill(service, SIGTERM);
    }
    bool gone = false;
    for (int i = 0; i < kStopLimit * 100 && !(gone = !node_test::process_alive(service)); ++i)
      usleep(10000);
    if (!gone) kill(service, SIGKILL);
    EXPECT_TRUE(gone) << "the service went on with its job\n" << n.log_text();
    close(fd);
  }
}

// The first camera's frame range back at the small project's ten frames.
std::string short_range_modifier() {
  return modifier_bytes("<par><selector>" + hex_id(sc::camera_id(0)) +
                        ".frame_range.b</selector><name>range</name><atomic><i>10</i></atomic>"
                        "</par>");
}

// A job service keeps its memory bound: a job whose project needs more fails as a failed job
// ("out of memory"), the service goes on and its next job solves. The projects are consistent
// motion-capture projects lengthened far beyond their ten tracked frames: one whose point
// records alone pass the bound, and one whose records fit and whose load and calculation do
// not. The next job narrows the range to the ten frames again. Sent in one SJOB to two
// workers, the two jobs run at once: the one over the bound fails alone, beside its sibling's
// result.
TEST_F(SolveScenario, AJobBeyondTheMemoryBoundFailsAndTheServiceGoesOn) {
  const struct {
    const char* name;
    sc::scene_kind kind;
    int last;      // of the first camera's range
    int bound_mb;  // above what the ten frames of the lengthened project need
  } rows[] = {
      {"point records beyond the bound", sc::scene_kind::mocap_survey, 300000, 512},
      {"records within it, the calculation beyond", sc::scene_kind::mocap_locked, 6000, 48},
  };
  const std::vector<qbn::m4x_job> jobs = {{1, smallest_modifier}, {2, short_range_modifier()}};
  for (const auto& r : rows) {
    const core_run small = run_in_process(schema_test::bytes_of(*small_project(r.kind)),
                                          smallest_modifier);
    ASSERT_GT(small.record.n, 0);
    for (const bool together : {false, true}) {
      SCOPED_TRACE(std::string(r.name) + (together ? ", in one SJOB at once" : ", one by one"));
      node_test::node_process n("scenario_memory");
      start(n, together ? 2 : 1, {"-service_memory", std::to_string(r.bound_mb)});
      pid_t service = 0;
      const int fd = open_service(n, qbn::opt_adaptive, long_range_project(r.last, r.kind),
                                  service);
      ASSERT_GE(fd, 0);
      std::map<int, qbn::m4x_result> results;
      const std::vector<std::vector<qbn::m4x_job>> sjobs =
          together ? std::vector<std::vector<qbn::m4x_job>>{jobs}
                   : std::vector<std::vector<qbn::m4x_job>>{{jobs[0]}, {jobs[1]}};
      for (const auto& sjob : sjobs) {
        ASSERT_TRUE(send_sjob(fd, false, sjob));
        rslt answer;
        ASSERT_TRUE(answer.read(fd)) << n.log_text();
        for (const auto& x : field<p::m4x_result_list>(answer)) results[x.id_job] = x;
      }
      EXPECT_TRUE(send_sjob(fd, true, {}));
      close(fd);
      ASSERT_TRUE(n.wait_for(n.log(), "SPRJ: exit.", kWaitLimit)) << n.log_text();
      const std::string log = n.log_text();
      ASSERT_EQ(results.size(), 2u);
      EXPECT_TRUE(std::isinf(results[1].dev)) << results[1].dev;
      EXPECT_EQ(results[1].n_contrib, 0);
      EXPECT_EQ(results[1].seconds, 0);
      EXPECT_TRUE(std::regex_search(
          log, std::regex(R"(\n\S+ \S+ \S+ )" + std::to_string(service) +
                          R"( 3 \S+ exec_core\(\d+\) caught an unexpected exception, job 1: )"
                          R"(out of memory\n)")))
          << log;
      EXPECT_TRUE(same_bits(results[2].dev, small.record.dev))
          << results[2].dev << " vs " << small.record.dev << "\n" << log;
      EXPECT_EQ(results[2].n_contrib, small.record.n);
      EXPECT_EQ(log.find("job 2: out of memory"), std::string::npos) << log;
      EXPECT_TRUE(node_test::process_alive(n.pid()));
      n.signal(SIGTERM);
      EXPECT_EQ(n.wait_exit(), 0);
    }
  }
}

// The bound is each job's own: eight jobs of one SJOB that each fit it solve on four workers
// at once, though together they hold several times the bound, and every one answers the bits
// of the job alone. (The scene's job holds between 4 and 6 MB.)
TEST_F(SolveScenario, JobsThatEachFitTheBoundSolveSideBySide) {
  constexpr int kBoundMb = 12;
  constexpr int kAtOnce = 4;
  const std::string project = project_bytes(scene_of(60, 100, 0));
  const core_run alone = run_in_process(project, smallest_modifier);
  ASSERT_EQ(alone.record.n, 60);
  node_test::node_process n("scenario_siblings");
  start(n, kAtOnce, {"-service_memory", std::to_string(kBoundMb)});
  pid_t service = 0;
  const int fd = open_service(n, qbn::opt_adaptive, project, service);
  ASSERT_GE(fd, 0);
  std::vector<qbn::m4x_job> jobs;
  for (int id = 1; id <= 8; ++id) jobs.push_back({id, smallest_modifier});
  ASSERT_TRUE(send_sjob(fd, false, jobs));
  rslt answer;
  ASSERT_TRUE(answer.read(fd)) << n.log_text();
  std::map<int, qbn::m4x_result> results;
  for (const auto& x : field<p::m4x_result_list>(answer)) results[x.id_job] = x;
  EXPECT_TRUE(send_sjob(fd, true, {}));
  close(fd);
  ASSERT_TRUE(n.wait_for(n.log(), "SPRJ: exit.", kWaitLimit)) << n.log_text();
  const std::string log = n.log_text();
  ASSERT_EQ(results.size(), jobs.size()) << log;
  for (const auto& [id, r] : results) {
    EXPECT_TRUE(same_bits(r.dev, alone.record.dev))
        << "job " << id << ": " << r.dev << " vs " << alone.record.dev << "\n" << log;
    EXPECT_EQ(r.n_contrib, alone.record.n) << "job " << id;
  }
  EXPECT_EQ(log.find("out of memory"), std::string::npos) << log;
}

// ---- in process ----------------------------------------------------------------------------

using vec3 = std::array<double, 3>;
using mat3 = std::array<double, 9>;  // row-major

vec3 sub(const vec3& a, const vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
double dot(const vec3& a, const vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
vec3 mul(const mat3& m, const vec3& v) {
  return {m[0] * v[0] + m[1] * v[1] + m[2] * v[2], m[3] * v[0] + m[4] * v[1] + m[5] * v[2],
          m[6] * v[0] + m[7] * v[1] + m[8] * v[2]};
}
mat3 mul(const mat3& a, const mat3& b) {
  mat3 c{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) c[3 * i + j] += a[3 * i + k] * b[3 * k + j];
  return c;
}
mat3 transposed(const mat3& a) { return {a[0], a[3], a[6], a[1], a[4], a[7], a[2], a[5], a[8]}; }

// The angle of the rotation a^T b.
double angle_between(const mat3& a, const mat3& b) {
  const mat3 d = mul(transposed(a), b);
  const double c = std::clamp((d[0] + d[4] + d[8] - 1) / 2, -1.0, 1.0);
  const double s = std::sqrt((d[7] - d[5]) * (d[7] - d[5]) + (d[2] - d[6]) * (d[2] - d[6]) +
                             (d[3] - d[1]) * (d[3] - d[1])) / 2;
  return std::atan2(s, c);
}

// y = s R x + t fitted to point pairs in the least-squares sense (Umeyama 1991, 7 degrees of
// freedom). The rotation is the unit quaternion of the largest eigenvalue of the symmetric 4x4
// matrix of the cross-covariance (Horn 1987; the same optimum as Umeyama's SVD form, and free
// of its reflection case for a proper rotation), found by cyclic Jacobi sweeps; then the
// scale s = sum (y - my) . R (x - mx) / sum |x - mx|^2 and the translation.
struct similarity {
  double s = 1;
  mat3 r{1, 0, 0, 0, 1, 0, 0, 0, 1};
  vec3 t{};
  vec3 apply(const vec3& x) const {
    const vec3 y = mul(r, x);
    return {s * y[0] + t[0], s * y[1] + t[1], s * y[2] + t[2]};
  }
};

similarity fit_similarity(const std::vector<vec3>& x, const std::vector<vec3>& y) {
  const double n = static_cast<double>(x.size());
  vec3 mx{}, my{};
  for (std::size_t i = 0; i < x.size(); ++i)
    for (int k = 0; k < 3; ++k) mx[k] += x[i][k] / n, my[k] += y[i][k] / n;
  double m[3][3] = {};
  double xx = 0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    const vec3 a = sub(x[i], mx), b = sub(y[i], my);
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) m[j][k] += a[j] * b[k];
    xx += dot(a, a);
  }
  const double sxx = m[0][0], sxy = m[0][1], sxz = m[0][2], syx = m[1][0], syy = m[1][1],
               syz = m[1][2], szx = m[2][0], szy = m[2][1], szz = m[2][2];
  double a[4][4] = {{sxx + syy + szz, syz - szy, szx - sxz, sxy - syx},
                    {syz - szy, sxx - syy - szz, sxy + syx, szx + sxz},
                    {szx - sxz, sxy + syx, -sxx + syy - szz, syz + szy},
                    {sxy - syx, szx + sxz, syz + szy, -sxx - syy + szz}};
  double v[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
  for (int sweep = 0; sweep < 50; ++sweep) {
    double off = 0;
    for (int p = 0; p < 4; ++p)
      for (int q = p + 1; q < 4; ++q) off += a[p][q] * a[p][q];
    if (off < 1e-30) break;
    for (int p = 0; p < 4; ++p)
      for (int q = p + 1; q < 4; ++q) {
        if (a[p][q] == 0) continue;
        const double theta = (a[q][q] - a[p][p]) / (2 * a[p][q]);
        const double t = (theta >= 0 ? 1 : -1) / (std::abs(theta) + std::sqrt(theta * theta + 1));
        const double c = 1 / std::sqrt(t * t + 1), sn = t * c;
        for (int k = 0; k < 4; ++k) {
          const double akp = a[k][p], akq = a[k][q];
          a[k][p] = c * akp - sn * akq;
          a[k][q] = sn * akp + c * akq;
        }
        for (int k = 0; k < 4; ++k) {
          const double apk = a[p][k], aqk = a[q][k];
          a[p][k] = c * apk - sn * aqk;
          a[q][k] = sn * apk + c * aqk;
        }
        for (int k = 0; k < 4; ++k) {
          const double vkp = v[k][p], vkq = v[k][q];
          v[k][p] = c * vkp - sn * vkq;
          v[k][q] = sn * vkp + c * vkq;
        }
      }
  }
  int best = 0;
  for (int k = 1; k < 4; ++k)
    if (a[k][k] > a[best][best]) best = k;
  const double w = v[0][best], qx = v[1][best], qy = v[2][best], qz = v[3][best];
  similarity out;
  out.r = {w * w + qx * qx - qy * qy - qz * qz, 2 * (qx * qy - w * qz), 2 * (qx * qz + w * qy),
           2 * (qx * qy + w * qz), w * w - qx * qx + qy * qy - qz * qz, 2 * (qy * qz - w * qx),
           2 * (qx * qz - w * qy), 2 * (qy * qz + w * qx), w * w - qx * qx - qy * qy + qz * qz};
  double sy = 0;
  for (std::size_t i = 0; i < x.size(); ++i) sy += dot(sub(y[i], my), mul(out.r, sub(x[i], mx)));
  out.s = sy / xx;
  const vec3 rmx = mul(out.r, mx);
  out.t = {my[0] - out.s * rmx[0], my[1] - out.s * rmx[1], my[2] - out.s * rmx[2]};
  return out;
}

void expect_same_record(const qbn::job& a, const qbn::job& b, const std::string& what) {
  EXPECT_TRUE(same_bits(a.dev, b.dev)) << what << ": " << a.dev << " vs " << b.dev;
  EXPECT_EQ(a.n, b.n) << what;
  EXPECT_TRUE(same_bits(a.dev2, b.dev2)) << what;
  EXPECT_TRUE(same_values(a.values, b.values)) << what;
}

// A job may narrow a camera's frame range below its per-frame lists: the frames beyond the
// range are not calculated, and the job gives the figures of the project without them.
TEST(SolveScenarioInProcess, RangeNarrowedBelowItsListsSolvesItsFrames) {
  for (const sc::scene_kind kind : {sc::scene_kind::mocap_survey, sc::scene_kind::mocap_locked}) {
    const std::string name = kind == sc::scene_kind::mocap_survey ? "survey" : "locked cameras";
    const core_run small = run_in_process(schema_test::bytes_of(*small_project(kind)),
                                          smallest_modifier);
    const core_run narrowed = run_in_process(long_range_project(1000, kind),
                                             short_range_modifier());
    EXPECT_TRUE(same_bits(narrowed.record.dev, small.record.dev))
        << name << ": " << narrowed.record.dev << " vs " << small.record.dev;
    EXPECT_EQ(narrowed.record.n, small.record.n) << name;
  }
}

// A job service refuses a project at load whose motion-capture point records alone, one per
// point and frame of the longest camera, pass its memory bound; one whose records fit is
// loaded. (This program counts no allocation: only that estimate can refuse here.)
TEST(SolveScenarioInProcess, PointRecordsBeyondTheBoundAreRefusedAtLoad) {
  constexpr std::int64_t kBound = std::int64_t{48} << 20;
  kiv::memory_budget::set_bound(kBound);
  const struct {
    const char* name;
    int last;
    bool refused;
  } rows[] = {
      {"records of 300,000 frames", 300000, true},
      {"records of 6,000 frames", 6000, false},
  };
  for (const auto& r : rows) {
    const std::string project = long_range_project(r.last);
    const std::uint64_t before = kiv::memory_budget::thread_refusals();
    bool refused = false, by_bound = false;
    try {
      kiv::memory_budget::run_job(by_bound, [&] { run_in_process(project, smallest_modifier); });
    } catch (const std::bad_alloc&) {
      refused = true;
    }
    EXPECT_EQ(refused, r.refused) << r.name;
    EXPECT_EQ(by_bound, r.refused) << r.name;
    EXPECT_EQ(kiv::memory_budget::thread_refusals() - before, r.refused ? 1u : 0u) << r.name;
  }
}

TEST(SolveScenarioInProcess, FullStoreEqualsTheTruthUpToASimilarity) {
  const sc::truth_scene& s = scene_of(kFrames, kPoints, 0);
  std::unique_ptr<mrv4xml::project_cls> result(mrv4xml::gen_project_node());
  const core_run r = run_in_process(project_bytes(s), smallest_modifier, result.get());
  EXPECT_LE(r.record.dev, kNoiseFree);
  EXPECT_EQ(r.record.n, kFrames);
  EXPECT_GT(r.seconds, 0);

  const mrv4xml::project_cls& stored = *result;
  const auto& frames = stored.pgroups[0]->cameras_in_pgroup[0]->frames_in_pgroup;
  ASSERT_EQ(frames->children.size(), static_cast<std::size_t>(kFrames));
  ASSERT_EQ(s.poses.at(0).size(), static_cast<std::size_t>(kFrames));
  std::vector<vec3> solved, truth;
  std::vector<mat3> rotations, truth_rotations;
  for (int f = 0; f < kFrames; ++f) {
    const auto* frame = frames[f];
    ASSERT_NE(frame, nullptr) << "frame " << f;
    ASSERT_TRUE(frame->position_3d && frame->rotation_3d) << "frame " << f;
    const umath::vek3d p = frame->position_3d();
    const umath::mat3d r = frame->rotation_3d();
    const sc::pose& t = s.poses[0][f];
    solved.push_back({p[0], p[1], p[2]});
    truth.push_back({t.c[0], t.c[1], t.c[2]});
    mat3 m, mt;
    for (int i = 0; i < 9; ++i) m[i] = r(i / 3, i % 3), mt[i] = t.r(i / 3, i % 3);
    rotations.push_back(m);
    truth_rotations.push_back(mt);
  }
  // The solve's frame is the truth's up to position, orientation and scale.
  const similarity g = fit_similarity(truth, solved);
  for (int f = 0; f < kFrames; ++f) {
    const vec3 d = sub(g.apply(truth[f]), solved[f]);
    EXPECT_LE(std::sqrt(dot(d, d)) / g.s, kTight * sc::kArcRadiusCm) << "centre of frame " << f;
    EXPECT_LE(angle_between(mul(g.r, truth_rotations[f]), rotations[f]), kTight)
        << "rotation of frame " << f;
  }
}

// The solved points and camera centres of a run's full store, with the truth's.
struct solved_scene {
  std::vector<vec3> centres, truth_centres, points;
  std::vector<mat3> rotations;
};

solved_scene read_solved(const sc::truth_scene& s, const mrv4xml::project_cls& stored) {
  solved_scene out;
  const auto& frames = stored.pgroups[0]->cameras_in_pgroup[0]->frames_in_pgroup;
  for (int f = 0; f < kFrames; ++f) {
    const umath::vek3d p = frames[f]->position_3d();
    const umath::mat3d r = frames[f]->rotation_3d();
    out.centres.push_back({p[0], p[1], p[2]});
    const sc::pose& t = s.poses[0][f];
    out.truth_centres.push_back({t.c[0], t.c[1], t.c[2]});
    mat3 m;
    for (int i = 0; i < 9; ++i) m[i] = r(i / 3, i % 3);
    out.rotations.push_back(m);
  }
  const auto& points = stored.pgroups[0]->points;
  for (int i = 0; i < kPoints; ++i) {
    const umath::vek3d p = points[i]->position_3d();
    out.points.push_back({p[0], p[1], p[2]});
  }
  return out;
}

// Every constrained point of a plane scene's full store on its plane, to tol.
void expect_on_planes(const sc::truth_scene& s, const solved_scene& x, double tol,
                      const std::string& what) {
  for (int i = 0; i < kPoints; ++i) {
    if (!s.constrained(i)) continue;
    EXPECT_LE(std::abs(x.points[i][1] - (s.on_plane(i, 0) ? sc::kFloorCm : sc::kCeilingCm)), tol)
        << what << ", point " << i;
  }
}

// Floor only: the floor's points on y = -80, the ceiling's on one parallel plane above it,
// the cameras upright, the scale free. Floor and ceiling: the truth's distances as well.
TEST(SolveScenarioInProcess, PlaneConstraintsHoldInTheFullStore) {
  const struct {
    const char* name;
    sc::planes planes;
    bool scale_fixed;
    double solved_px;
  } rows[] = {{"floor", sc::planes::floor, false, kFloorHeld},
              {"floor and ceiling", sc::planes::floor_and_ceiling, true, kNoiseFree}};
  for (const auto& row : rows) {
    const sc::truth_scene& s = scene_of(kFrames, kPoints, 0, row.planes);
    std::unique_ptr<mrv4xml::project_cls> result(mrv4xml::gen_project_node());
    const std::string project = project_bytes(s);
    const core_run r = run_in_process(project, smallest_modifier, result.get());
    EXPECT_LE(r.record.dev, row.solved_px) << row.name;
    EXPECT_EQ(r.record.n, kFrames) << row.name;
    expect_same_record(run_in_process(project, smallest_modifier).record, r.record, row.name);
    const solved_scene x = read_solved(s, *result);
    const similarity g = fit_similarity(x.truth_centres, x.centres);
    const double tol = kPlanes * g.s * sc::kArcRadiusCm;
    expect_on_planes(s, x, kTight * sc::kArcRadiusCm, row.name);
    std::vector<double> ceiling;
    for (int i = 0; i < kPoints; ++i)
      if (s.on_plane(i, 1)) ceiling.push_back(x.points[i][1]);
    ASSERT_FALSE(ceiling.empty()) << row.name;
    for (const double y : ceiling) {
      EXPECT_NEAR(y, ceiling[0], tol) << row.name;
      EXPECT_GT(y, sc::kFloorCm) << row.name;
    }
    EXPECT_NEAR(g.r[4], 1, kPlanes) << row.name << ": the solve's y is the truth's";
    for (const mat3& m : x.rotations) EXPECT_GT(m[4], 0) << row.name << ": upright";
    if (!row.scale_fixed) continue;
    EXPECT_NEAR(g.s, 1, kPlanes) << row.name;
    for (int i = 0; i < kPoints; ++i) {
      const vec3 d = sub(x.points[i], x.centres[0]);
      const vec3 t = sub({s.points[i][0], s.points[i][1], s.points[i][2]}, x.truth_centres[0]);
      EXPECT_NEAR(std::sqrt(dot(d, d)), std::sqrt(dot(t, t)), kPlanes * sc::kArcRadiusCm)
          << row.name << ", point " << i;
    }
  }
}

// The scenes with plane constraints reach the rotation drivers and solve as the plain one,
// job 3 on another worker to the same bits as job 1, and job 1 to the bits of the run in
// process, whose full store holds every constrained point on its plane.
TEST_F(SolveScenario, PlaneConstrainedScenesSolve) {
  const struct {
    const char* name;
    sc::planes planes;
    double solved_px;
  } rows[] = {{"floor", sc::planes::floor, kFloorHeld},
              {"floor and ceiling", sc::planes::floor_and_ceiling, kNoiseFree}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const sc::truth_scene& s = scene_of(kFrames, kPoints, 0, row.planes);
    const std::string project = project_bytes(s);
    session x = solve_adaptive(project, "planes");
    expect_scenario_results(x.results, row.name, true, 1, 0, row.solved_px);
    expect_other_workers(x.log, row.name);
    std::unique_ptr<mrv4xml::project_cls> result(mrv4xml::gen_project_node());
    const core_run local = run_in_process(project, smallest_modifier, result.get());
    EXPECT_TRUE(same_bits(local.record.dev, x.results[1].dev))
        << local.record.dev << " vs " << x.results[1].dev;
    EXPECT_EQ(local.record.n, x.results[1].n_contrib);
    expect_on_planes(s, read_solved(s, *result), kTight * sc::kArcRadiusCm, row.name);
  }
}

// A camera of constant rotation on a dolly keeps frame 0's rotation in every frame.
TEST(SolveScenarioInProcess, ConstantDollyKeepsOneRotation) {
  const std::string project = project_bytes(constant_dolly());  // registers the schema
  std::unique_ptr<mrv4xml::project_cls> result(mrv4xml::gen_project_node());
  const core_run r = run_in_process(project, smallest_modifier, result.get());
  EXPECT_LE(r.record.dev, kNoiseFree);
  EXPECT_EQ(r.record.n, kFrames);
  const auto& frames = result->pgroups[0]->cameras_in_pgroup[0]->frames_in_pgroup;
  ASSERT_EQ(frames->children.size(), static_cast<std::size_t>(kFrames));
  auto rotation = [&](int f) {
    const umath::mat3d r = frames[f]->rotation_3d();
    mat3 m;
    for (int i = 0; i < 9; ++i) m[i] = r(i / 3, i % 3);
    return m;
  };
  const mat3 first = rotation(0);
  for (int f = 1; f < kFrames; ++f)
    EXPECT_LE(angle_between(first, rotation(f)), kLocked) << "frame " << f;
}

// A camera with locked rotation channels reaches the optimizer's rotation search, whose
// drivers are not built yet; the load no longer stops at the constraint kind.
// A camera whose Euler channels are locked solves, and every locked channel of every stored
// frame keeps the angle the project gave it.
TEST(SolveScenarioInProcess, LockedArcsSolveAndKeepTheirChannels) {
  struct row {
    const char* lock;
    bool x, y, z;
  } rows[] = {{"z", false, false, true}, {"x", true, false, false}, {"xyz", true, true, true}};
  for (const row& w : rows) {
    const sc::truth_scene& s =
        scene_of(scene_options(kFrames, kPoints, 0, sc::camera_path::arc, w.lock));
    std::unique_ptr<mrv4xml::project_cls> result(mrv4xml::gen_project_node());
    const core_run r = run_in_process(project_bytes(s), smallest_modifier, result.get());
    EXPECT_LE(r.record.dev, kNoiseFree) << w.lock;
    EXPECT_EQ(r.record.n, kFrames) << w.lock;
    const auto& frames = result->pgroups[0]->cameras_in_pgroup[0]->frames_in_pgroup;
    ASSERT_EQ(frames->children.size(), static_cast<std::size_t>(kFrames)) << w.lock;
    for (int f = 0; f < kFrames; ++f) {
      // The project's channels as the writer gives them: x from [1], y from [0], z from [2].
      const umath::vek3d want = sc::euler_degrees(s.poses[0][f]);
      const umath::vek3d got = sc::euler_degrees({frames[f]->rotation_3d(), {0, 0, 0}});
      auto off = [&](int i) {
        const double d = std::remainder(got[i] - want[i], 360.0);
        return std::abs(d) * (M_PI / 180.0);
      };
      if (w.x) {
        EXPECT_LE(off(1), kLocked) << w.lock << ", frame " << f << ": x";
      }
      if (w.y) {
        EXPECT_LE(off(0), kLocked) << w.lock << ", frame " << f << ": y";
      }
      if (w.z) {
        EXPECT_LE(off(2), kLocked) << w.lock << ", frame " << f << ": z";
      }
    }
  }
}

// The pixel noise shows in the deviation; one thread and several concurrent ones reach the
// same bits, as every run starts from the same random state whatever its thread ran before.
TEST(SolveScenarioInProcess, NoisyDeviationAndThreadsAgree) {
  const std::string project = project_bytes(scene_of(kFrames, kPoints, kSigma));
  const std::string modifier = smallest_modifier;
  const core_run one = run_in_process(project, modifier);
  EXPECT_GE(one.record.dev, kNoisyLow);
  EXPECT_LE(one.record.dev, kNoisyHigh);
  EXPECT_EQ(one.record.n, kFrames);
  std::vector<core_run> runs(kWorkers);
  std::vector<std::string> errors(kWorkers);
  {
    std::vector<std::thread> threads;
    for (int i = 0; i < kWorkers; ++i)
      threads.emplace_back([&, i] {
        try {
          run_in_process(project, focal_modifier());  // the generator moved on before
          runs[i] = run_in_process(project, modifier);
        } catch (const std::exception& e) {
          errors[i] = e.what();
        }
      });
    for (auto& t : threads) t.join();
  }
  for (int i = 0; i < kWorkers; ++i) {
    EXPECT_EQ(errors[i], "") << "thread " << i;
    expect_same_record(runs[i].record, one.record, "thread " + std::to_string(i));
  }
}


// ---- camera position constraints ------------------------------------------------------------

// The scene of a camera position constraint: `what` is none, plane, line or circle; a normal
// and an enforced value along it pick the aligned or fixed kind.
sc::options position_options(double sigma, sc::camera_path path, sc::position_kind kind,
                             bool has_normal = false, bool has_y = false,
                             umath::vek3d normal = {0, 1, 0}) {
  sc::options o = scene_options(kFrames, kPoints, sigma, path);
  o.position.kind = kind;
  o.position.has_normal = has_normal;
  o.position.normal = normal;
  o.position.has_enforce_y = has_y;
  o.position.enforce_y = sc::kArcHeightCm;
  return o;
}

// The stored camera centres of a run's full store.
std::vector<pntc2::vec3> stored_centres(const mrv4xml::project_cls& stored, int camera = 0) {
  std::vector<pntc2::vec3> out;
  const auto& frames = stored.pgroups[0]->cameras_in_pgroup[camera]->frames_in_pgroup;
  for (int f = 0; f < kFrames; ++f) {
    const umath::vek3d p = frames[f]->position_3d();
    out.push_back({p[0], p[1], p[2]});
  }
  return out;
}

// How far the centres are from lying on one plane, one line and one circle (the circle fitted
// in their plane), each over the path's size or the circle's radius.
struct path_shape {
  double size = 0, off_plane = 0, off_line = 0, off_circle = 0;
};

path_shape shape_of(const std::vector<pntc2::vec3>& centres) {
  pntc2::pos_path p;
  for (const pntc2::vec3& c : centres) {
    pntc2::pos_path_entry e;
    e.pos_orig = e.pos_trf = c;
    e.enabled = true;
    p.entries.push_back(e);
  }
  const pntc2::pos_constraint_circle_free fit;
  pntc2::vec3 m, n, centre;
  double r;
  fit.fit_plane(p, m, n);
  fit.fit_circle(p, m, n, centre, r);
  const pntc2::vec3 a = umath::unit(centres.back() - centres.front());
  path_shape s;
  for (const pntc2::vec3& c : centres) {
    s.size = std::max(s.size, umath::norm2(c - centres.front()));
    s.off_plane = std::max(s.off_plane, std::fabs(n * (c - m)));
    s.off_line = std::max(s.off_line, umath::norm2(a ^ (c - centres.front())));
    const pntc2::vec3 q = c - centre;
    const double h = n * q;
    s.off_circle = std::max(s.off_circle, std::fabs(umath::norm2(q - n * h) - r) + std::fabs(h));
  }
  s.off_plane /= s.size;
  s.off_line /= s.size;
  s.off_circle /= r;
  return s;
}

constexpr double kOnPlane = 1e-9;   // of the path's size: coplanar and collinear centres
constexpr double kOnCircle = 1e-6;  // of the radius: concyclic centres
constexpr double kMissed = 1e-5;    // an unconstrained noisy solve is off by at least this

struct position_row {
  const char* name;
  sc::options opt;
  bool plane, line, circle;  // what the stored centres must lie on
  bool at_height;            // every centre at y = 150
};

std::vector<position_row> position_rows(double sigma) {
  using sc::camera_path;
  using sc::position_kind;
  return {
      {"free plane", position_options(sigma, camera_path::arc, position_kind::plane), true, false,
       false, false},
      {"free circle", position_options(sigma, camera_path::arc, position_kind::circle), true,
       false, true, false},
      {"free line", position_options(sigma, camera_path::dolly, position_kind::line), true, true,
       false, false},
      {"aligned plane", position_options(sigma, camera_path::arc, position_kind::plane, true),
       true, false, false, false},
      {"fixed plane", position_options(sigma, camera_path::arc, position_kind::plane, true, true),
       true, false, false, true},
      {"line parallel to a plane",
       position_options(sigma, camera_path::dolly, position_kind::line, true), true, true, false,
       false},
      {"line in a plane",
       position_options(sigma, camera_path::dolly, position_kind::line, true, true), true, true,
       false, true},
      {"aligned circle", position_options(sigma, camera_path::arc, position_kind::circle, true),
       true, false, true, false},
      {"circle in a plane",
       position_options(sigma, camera_path::arc, position_kind::circle, true, true), true, false,
       true, true},
  };
}

void expect_shape(const position_row& row, const std::vector<pntc2::vec3>& centres) {
  const path_shape s = shape_of(centres);
  if (row.plane) {
    EXPECT_LE(s.off_plane, kOnPlane) << row.name;
  }
  if (row.line) {
    EXPECT_LE(s.off_line, kOnPlane) << row.name;
  }
  if (row.circle) {
    EXPECT_LE(s.off_circle, kOnCircle) << row.name;
  }
  if (!row.at_height) return;
  for (const pntc2::vec3& c : centres)
    EXPECT_NEAR(c[1], sc::kArcHeightCm, kOnPlane * s.size) << row.name;
}

// Noise-free, every kind solves to the noise-free bound with every frame; its centres lie on
// its curve and the run repeats to the same bits.
TEST(SolveScenarioInProcess, PositionConstraintsHoldNoiseFree) {
  for (const position_row& row : position_rows(0)) {
    const std::string project = project_bytes(scene_of(row.opt));
    std::unique_ptr<mrv4xml::project_cls> result(mrv4xml::gen_project_node());
    const core_run r = run_in_process(project, smallest_modifier, result.get());
    EXPECT_LE(r.record.dev, kNoiseFree) << row.name;
    EXPECT_EQ(r.record.n, kFrames) << row.name;
    expect_shape(row, stored_centres(*result));
  }
}

// With noise the constrained centres still lie on their curve, while an unconstrained solve
// of the same arc and dolly misses it by far; the deviation shows the noise.
TEST(SolveScenarioInProcess, PositionConstraintsHoldUnderNoise) {
  for (const position_row& row : position_rows(kSigma)) {
    const std::string project = project_bytes(scene_of(row.opt));
    std::unique_ptr<mrv4xml::project_cls> result(mrv4xml::gen_project_node());
    const core_run r = run_in_process(project, smallest_modifier, result.get());
    EXPECT_GE(r.record.dev, kNoisyLow) << row.name;
    EXPECT_LE(r.record.dev, kNoisyHigh) << row.name;
    EXPECT_EQ(r.record.n, kFrames) << row.name;
    expect_shape(row, stored_centres(*result));
  }
  for (const sc::camera_path path : {sc::camera_path::arc, sc::camera_path::dolly}) {
    sc::options o = scene_options(kFrames, kPoints, kSigma, path);
    std::unique_ptr<mrv4xml::project_cls> result(mrv4xml::gen_project_node());
    run_in_process(project_bytes(scene_of(o)), smallest_modifier, result.get());
    const path_shape s = shape_of(stored_centres(*result));
    EXPECT_GE(path == sc::camera_path::arc ? s.off_circle : s.off_line, kMissed);
    EXPECT_GE(s.off_plane, kMissed);
  }
}

// A project normal of zero length fails the load: run in process the job throws, on the
// node it answers +inf with no frame.
TEST_F(SolveScenario, ZeroNormalAnswersInfinity) {
  for (const sc::position_kind kind :
       {sc::position_kind::plane, sc::position_kind::line, sc::position_kind::circle}) {
    const std::string name = "kind " + std::to_string(static_cast<int>(kind));
    const std::string project = project_bytes(
        scene_of(position_options(0, sc::camera_path::arc, kind, true, false, {0, 0, 0})));
    EXPECT_THROW(run_in_process(project, smallest_modifier), pntc2::error::invalid_geometry)
        << name;
    const session x = solve_adaptive(project, "zero_normal");
    EXPECT_EQ(x.results.size(), 3u) << name;
    for (const auto& [id, result] : x.results) {
      EXPECT_EQ(result.dev, std::numeric_limits<double>::infinity()) << name << ", job " << id;
      EXPECT_EQ(result.n_contrib, 0) << name << ", job " << id;
    }
  }
}

// Over SPRJ on a node of several workers: jobs 1 and 3 on two workers and the run in process
// reach the same bits.
TEST_F(SolveScenario, PositionConstrainedScenesSolveOnTheNode) {
  const std::vector<position_row> rows = position_rows(0);
  for (const position_row& row : {rows[0], rows[1], rows[2], rows[4], rows[8]}) {
    SCOPED_TRACE(row.name);
    const std::string project = project_bytes(scene_of(row.opt));
    session x = solve_adaptive(project, "positions");
    expect_scenario_results(x.results, row.name, false);
    expect_other_workers(x.log, row.name);
    const core_run local = run_in_process(project, smallest_modifier);
    EXPECT_TRUE(same_bits(local.record.dev, x.results[1].dev)) << row.name;
    EXPECT_EQ(local.record.n, x.results[1].n_contrib) << row.name;
  }
}


// ---- fixed camera positions and surveyed points --------------------------------------------

constexpr double kZoomFrom = 1.0;  // the zooming tripod's truth zoom, first and last frame
constexpr double kZoomTo = 1.4;
// Relative: a noise-free zoom against the truth's. The zoom search ends on a bracket of about
// 1e-4 of the zoom; the noise-free solve lands within 2e-5.
constexpr double kSolvedZoom = 1e-4;

sc::options survey_options(int surveyed) {
  sc::options o = scene_options(kFrames, kPoints, 0);
  o.survey = surveyed;
  return o;
}
sc::options tripod_options(bool zoom) {
  sc::options o = scene_options(kFrames, kPoints, 0, sc::camera_path::tripod);
  o.zoom = zoom;
  if (zoom) o.zoom_from = kZoomFrom, o.zoom_to = kZoomTo;
  return o;
}
// A free camera on the arc (camera 0) beside a tripod (camera 1) across the points; with
// `zoom` the tripod zooms as the zooming tripod does, the free camera keeps the lens's focal
// length.
sc::options free_beside_tripod(bool zoom) {
  sc::options o = tripod_options(zoom);
  o.cameras = 2;
  o.free_cameras = 1;
  return o;
}
// A camera locked to its reference path in all three axes, with surveyed points.
sc::options locked_surveyed(int surveyed) {
  sc::options o = survey_options(surveyed);
  o.lock = {true, true, true};
  return o;
}

// The stored rotations of a run's full store, and the truth's.
std::vector<mat3> stored_rotations(const mrv4xml::project_cls& stored, int camera = 0) {
  std::vector<mat3> out;
  const auto& frames = stored.pgroups[0]->cameras_in_pgroup[camera]->frames_in_pgroup;
  for (int f = 0; f < kFrames; ++f) {
    const umath::mat3d r = frames[f]->rotation_3d();
    mat3 m;
    for (int i = 0; i < 9; ++i) m[i] = r(i / 3, i % 3);
    out.push_back(m);
  }
  return out;
}
mat3 truth_rotation(const sc::truth_scene& s, int f, int camera = 0) {
  mat3 m;
  for (int i = 0; i < 9; ++i) m[i] = s.poses[camera][f].r(i / 3, i % 3);
  return m;
}

struct fixed_row {
  const char* name;
  sc::options opt;
  bool absolute;  // the poses in the survey's coordinates, no similarity between
  bool one_centre;
  int camera = 0;  // the camera checked against the truth: the tripod beside a free camera
};

std::vector<fixed_row> fixed_rows() {
  return {{"6 surveyed points", survey_options(6), true, false},
          {"3 surveyed points", survey_options(3), true, false},
          {"tripod pan", tripod_options(false), false, true},
          {"tripod zoom pan", tripod_options(true), false, true},
          {"free camera beside a tripod pan", free_beside_tripod(false), false, true, 1},
          {"free camera beside a tripod zoom pan", free_beside_tripod(true), false, true, 1},
          {"locked path, 2 surveyed points", locked_surveyed(2), true, false}};
}

// Noise-free: every frame solves to the noise-free bound. Surveyed points put the poses in
// their coordinates as they are; a tripod stores one centre, and its rotations relative to
// frame 0 are the truth's, as is the zoom of a zooming one.
TEST(SolveScenarioInProcess, FixedPositionsAndSurveyedPoints) {
  for (const fixed_row& row : fixed_rows()) {
    SCOPED_TRACE(row.name);
    const sc::truth_scene& s = scene_of(row.opt);
    const std::string project = project_bytes(s);
    std::unique_ptr<mrv4xml::project_cls> result(mrv4xml::gen_project_node());
    const core_run r = run_in_process(project, smallest_modifier, result.get());
    EXPECT_LE(r.record.dev, kNoiseFree);
    EXPECT_EQ(r.record.n, kFrames * row.opt.num_cameras());
    EXPECT_EQ(r.record.values.size(), static_cast<std::size_t>(row.opt.num_cameras()));
    for (const auto& [camera, values] : r.record.values)
      for (std::size_t f = 0; f < values.size(); ++f) EXPECT_LE(values[f], kNoiseFree) << f;
    expect_same_record(run_in_process(project, smallest_modifier).record, r.record, row.name);
    const int k = row.camera;
    const std::vector<pntc2::vec3> centres = stored_centres(*result, k);
    const std::vector<mat3> rotations = stored_rotations(*result, k);
    for (int f = 0; f < kFrames; ++f) {
      const umath::vek3d& c = s.poses[k][f].c;
      if (row.absolute) {
        EXPECT_LE(umath::norm2(centres[f] - pntc2::vec3{c[0], c[1], c[2]}),
                  kTight * sc::kArcRadiusCm) << "centre of frame " << f;
        EXPECT_LE(angle_between(truth_rotation(s, f, k), rotations[f]), kTight)
            << "rotation of frame " << f;
      }
      if (row.one_centre) {
        EXPECT_LE(umath::norm2(centres[f] - centres[0]), kTight * sc::kArcRadiusCm)
            << "centre of frame " << f;
        EXPECT_LE(angle_between(mul(transposed(truth_rotation(s, 0, k)), truth_rotation(s, f, k)),
                                mul(transposed(rotations[0]), rotations[f])),
                  kTight) << "rotation of frame " << f << " relative to frame 0";
      }
    }
    if (!row.opt.zoom_of(k)) continue;
    const auto& focal = result->cameras[k]->focal->values_cm->value;
    ASSERT_EQ(focal.size(), static_cast<std::size_t>(kFrames));
    for (int f = 0; f < kFrames; ++f)
      EXPECT_NEAR(focal[f] / (sc::kFocalLengthCm * s.zoom(k, f)), 1, kSolvedZoom) << "frame " << f;
  }
}

// Over SPRJ on a node of several workers: the same scenes solve to the noise-free bound,
// jobs 1 and 3 on two workers, to the bits of the run in process on one thread.
TEST_F(SolveScenario, FixedPositionsAndSurveyedPointsOnTheNode) {
  for (const fixed_row& row : fixed_rows()) {
    SCOPED_TRACE(row.name);
    const std::string project = project_bytes(scene_of(row.opt));
    session x = solve_adaptive(project, "fixed");
    expect_scenario_results(x.results, row.name, false, row.opt.num_cameras());
    expect_other_workers(x.log, row.name);
    const core_run local = run_in_process(project, smallest_modifier);
    EXPECT_TRUE(same_bits(local.record.dev, x.results[1].dev)) << local.record.dev;
    EXPECT_EQ(local.record.n, x.results[1].n_contrib);
  }
}

// The options of an arc scene whose camera path is locked in the axes named `lock`.
sc::options locked_path(const std::string& lock, double sigma = 0) {
  sc::options o = scene_options(kFrames, kPoints, sigma);
  for (const auto& l : sc::position_lock_names)
    if (lock == l.name) o.lock = l.kind;
  return o;
}

// A camera locked to its reference path (the truth's centres) solves onto it. All three axes:
// centres on the references and rotations equal to the truth without a similarity, also under
// noise; x and y: both held and z the truth's up to one shift; y on the level arc: every
// centre at the arc's height.
TEST(SolveScenarioInProcess, LockedPathsHoldTheirReferences) {
  const struct {
    const char* lock;
    double sigma;
    bool x, y, z;  // the axes held to the truth
  } rows[] = {{"xyz", 0, true, true, true},
              {"xyz", kSigma, true, true, true},
              {"xy", 0, true, true, false},
              {"y", 0, false, true, false}};
  for (const auto& w : rows) {
    const std::string name = std::string(w.lock) + (w.sigma > 0 ? ", noisy" : "");
    const sc::truth_scene& s = scene_of(locked_path(w.lock, w.sigma));
    const std::string project = project_bytes(s);
    std::unique_ptr<mrv4xml::project_cls> result(mrv4xml::gen_project_node());
    const core_run r = run_in_process(project, smallest_modifier, result.get());
    EXPECT_EQ(r.record.n, kFrames) << name;
    if (w.sigma > 0) {
      EXPECT_GE(r.record.dev, kNoisyLow) << name;
      EXPECT_LE(r.record.dev, kNoisyHigh) << name;
    } else {
      EXPECT_LE(r.record.dev, kNoiseFree) << name;
    }
    const auto& frames = result->pgroups[0]->cameras_in_pgroup[0]->frames_in_pgroup;
    ASSERT_EQ(frames->children.size(), static_cast<std::size_t>(kFrames)) << name;
    const solved_scene x = read_solved(s, *result);
    const double tol = kTight * sc::kArcRadiusCm;
    const double shift = x.centres[0][2] - x.truth_centres[0][2];
    for (int f = 0; f < kFrames; ++f) {
      const std::string at = name + ", frame " + std::to_string(f);
      EXPECT_EQ(frames[f]->status_in_frame(), ph::sb_status_enum::CALCULATED) << at;
      const vec3 d = sub(x.centres[f], x.truth_centres[f]);
      if (w.x) {
        EXPECT_LE(std::abs(d[0]), tol) << at << ": x";
      }
      if (w.y) {
        EXPECT_LE(std::abs(d[1]), tol) << at << ": y";
      }
      if (w.z) {
        EXPECT_LE(std::abs(d[2]), tol) << at << ": z";
      }
      if (w.x && w.y && !w.z) {
        EXPECT_NEAR(d[2], shift, tol) << at << ": z up to one shift";
      }
      if (w.x && w.y && w.z && w.sigma == 0) {
        mat3 truth;
        for (int i = 0; i < 9; ++i) truth[i] = s.poses[0][f].r(i / 3, i % 3);
        EXPECT_LE(angle_between(truth, x.rotations[f]), kTight) << at << ": rotation";
      }
      if (!w.x) {
        EXPECT_NEAR(x.centres[f][1], sc::kArcHeightCm, tol) << at << ": height";
      }
    }
    expect_same_record(run_in_process(project, smallest_modifier).record, r.record, name);
  }
}

// The project of a locked path whose last constraint frame is missing.
std::string short_constraint_frames(const sc::truth_scene& s) {
  std::string text = sc::project_bytes(s, sc::project_form::xml);
  const std::size_t end = text.find("</constraints>");
  const std::size_t last = text.rfind("<frame>", end);
  const std::size_t close = text.find("</frame>", last);
  if (end == std::string::npos || last == std::string::npos || close > end) return {};
  text.erase(last, close + std::strlen("</frame>") - last);
  std::istringstream in(text);
  std::unique_ptr<kivxml::node> n(kivxml::read_xml(in));
  return n ? schema_test::bytes_of(*n) : std::string();
}

// Over SPRJ on several workers: the locked project solves, job 3 beside job 1 to the same
// bits, which the same bytes reach in process as well; a project short of constraint frames
// fails its load and answers +inf with no frame.
TEST_F(SolveScenario, LockedPathProjectsOverSprj) {
  const sc::truth_scene& s = scene_of(locked_path("xyz"));
  const struct {
    const char* name;
    std::string project;
    bool solves;
  } rows[] = {{"three axes", project_bytes(s), true},
              {"short constraint frames", short_constraint_frames(s), false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_FALSE(row.project.empty());
    session x = solve_adaptive(row.project, "locked_path");
    std::map<int, qbn::m4x_result>& results = x.results;
    const std::string& log = x.log;
    if (!row.solves) {
      ASSERT_EQ(results.size(), 3u);
      for (const auto& [id, x] : results) {
        EXPECT_EQ(x.dev, std::numeric_limits<double>::infinity()) << "job " << id;
        EXPECT_EQ(x.n_contrib, 0) << "job " << id;
      }
      continue;
    }
    expect_scenario_results(results, row.name, false);
    expect_other_workers(log, row.name);
    const core_run in_process = run_in_process(row.project, smallest_modifier);
    EXPECT_TRUE(same_bits(in_process.record.dev, results[1].dev))
        << in_process.record.dev << " vs " << results[1].dev;
    EXPECT_EQ(in_process.record.n, results[1].n_contrib);
  }
}

// ---- motion capture from surveyed samples --------------------------------------------------

constexpr int kMocapCameras = 3;

const sc::truth_scene& mocap_survey() {
  sc::options o;
  o.kind = sc::scene_kind::mocap_survey;
  o.frames = kFrames;
  o.cameras = kMocapCameras;
  return scene_of(o);
}

// Synchronised cameras around a MOCAP group whose every sample is surveyed: the jobs solve it
// noise-free, every camera's frame counting in both point groups, job 3 on another worker to
// the bits of job 1.
TEST_F(SolveScenario, MocapSurveyOverSprj) {
  const sc::truth_scene& s = mocap_survey();
  session x = solve_adaptive(project_bytes(s), "mocap_survey");
  ASSERT_EQ(x.results.size(), 3u) << x.log;
  const qbn::m4x_result& one = x.results[1];
  EXPECT_LE(one.dev, kNoiseFree);
  EXPECT_EQ(one.n_contrib, 2 * kMocapCameras * kFrames);
  expect_same_result(x.results[3], one, "job 3 against job 1");
  expect_other_workers(x.log, "mocap survey");
}

// The survey fixes the frame of the mocap group: every camera's pose stored there is the
// truth's. (The camera point group, without points, takes the orientation its establishment
// gives it.)
TEST(SolveScenarioInProcess, MocapSurveyPosesEqualTheTruth) {
  constexpr double kPose = 1e-6;  // of the arc's radius for centres, rad for rotations
  const sc::truth_scene& s = mocap_survey();
  std::unique_ptr<mrv4xml::project_cls> result(mrv4xml::gen_project_node());
  const core_run r = run_in_process(project_bytes(s), smallest_modifier, result.get());
  EXPECT_LE(r.record.dev, kNoiseFree);
  EXPECT_EQ(r.record.n, 2 * kMocapCameras * kFrames);
  const mrv4xml::project_cls& stored = *result;
  for (int k = 0; k < kMocapCameras; ++k) {
    const auto& frames = stored.pgroups[1]->cameras_in_pgroup[k]->frames_in_pgroup;
    ASSERT_EQ(frames->children.size(), static_cast<std::size_t>(kFrames)) << "camera " << k;
    for (int f = 0; f < kFrames; ++f) {
      const auto* frame = frames[f];
      ASSERT_NE(frame, nullptr) << "camera " << k << ", frame " << f;
      ASSERT_TRUE(frame->position_3d && frame->rotation_3d) << "camera " << k << ", frame " << f;
      const umath::vek3d p = frame->position_3d();
      const umath::mat3d rot = frame->rotation_3d();
      const sc::pose& t = s.poses[static_cast<std::size_t>(k)][static_cast<std::size_t>(f)];
      const vec3 d{p[0] - t.c[0], p[1] - t.c[1], p[2] - t.c[2]};
      EXPECT_LE(std::sqrt(dot(d, d)), kPose * sc::kArcRadiusCm)
          << "centre of camera " << k << ", frame " << f;
      mat3 m, mt;
      for (int i = 0; i < 9; ++i) m[i] = rot(i / 3, i % 3), mt[i] = t.r(i / 3, i % 3);
      EXPECT_LE(angle_between(mt, m), kPose) << "rotation of camera " << k << ", frame " << f;
    }
  }
}

// ---- every kind in one project --------------------------------------------------------------

const sc::truth_scene& combined(double sigma = 0) {
  sc::options o = sc::combined_options(sc::kCombinedTests.frames, sc::kCombinedTests.points);
  o.sigma_px = sigma;
  return scene_of(o);
}

int num_combined_cameras() { return combined().opt.num_cameras(); }
// The camera frames the object group adds: those it is tracked in, in every camera filming it.
int combined_group_frames() {
  const sc::truth_scene& s = combined();
  int n = 0;
  for (const auto& camera : s.group.uv)
    if (!camera.empty() && !camera.front().empty()) n += s.group.tracked.count;
  return n;
}

// The stored poses of every camera ([camera][frame]) and the stored points of a full store.
struct stored_scene {
  std::vector<std::vector<sc::pose>> poses;
  std::vector<umath::vek3d> points;
  std::vector<std::vector<ph::sb_status_enum>> status;
};

stored_scene read_stored(const sc::truth_scene& s, const mrv4xml::project_cls& stored) {
  stored_scene out;
  for (int k = 0; k < s.opt.num_cameras(); ++k) {
    const auto& frames = stored.pgroups[0]->cameras_in_pgroup[k]->frames_in_pgroup;
    out.poses.emplace_back();
    out.status.emplace_back();
    for (int f = 0; f < s.opt.frames; ++f) {
      out.poses.back().push_back({frames[f]->rotation_3d(), frames[f]->position_3d()});
      out.status.back().push_back(frames[f]->status_in_frame());
    }
  }
  for (int i = 0; i < s.opt.points; ++i) out.points.push_back(stored.pgroups[0]->points[i]->position_3d());
  return out;
}

vec3 v3(const umath::vek3d& a) { return {a[0], a[1], a[2]}; }
mat3 m3(const umath::mat3d& r) {
  mat3 m;
  for (int i = 0; i < 9; ++i) m[i] = r(i / 3, i % 3);
  return m;
}
double distance(const umath::vek3d& a, const umath::vek3d& b) {
  const vec3 d = sub(v3(a), v3(b));
  return std::sqrt(dot(d, d));
}

// Every constraint of the combined scene on a stored solve, each to its own tolerance: the
// floor's points on the floor, the locked rotation channels at the truth's angles, the
// locked path on the truth's centres, the tripod on one centre, the pair's interocular; the
// zoom camera's focal length on the truth's curve when the images are noise-free.
void expect_constraints_met(const sc::truth_scene& s, const stored_scene& x,
                            const mrv4xml::project_cls& stored, const std::string& what) {
  const double tol = kTight * sc::kArcRadiusCm;
  for (int i = 0; i < s.opt.points; ++i) {
    if (!s.constrained(i)) continue;
    EXPECT_NEAR(x.points[i][1], sc::kFloorCm, kPlanes * sc::kArcRadiusCm)
        << what << ": point " << i << " on the floor";
  }
  for (int k = 0; k < s.opt.num_cameras(); ++k) {
    const sc::camera_setup c = s.opt.camera(k);
    const auto& truth = s.poses[k];
    const auto& got = x.poses[k];
    for (int f = 0; f < s.opt.frames; ++f) {
      const std::string at = what + ", camera " + std::to_string(k) + ", frame " + std::to_string(f);
      const umath::vek3d want = sc::euler_degrees(truth[f]);
      const umath::vek3d have = sc::euler_degrees(got[f]);
      auto off = [&](int i) { return std::abs(std::remainder(have[i] - want[i], 360.0)) * (M_PI / 180.0); };
      // The project's channels as the writer gives them: x from [1], y from [0], z from [2].
      const bool rotation_locked[3] = {c.rotation.y, c.rotation.x, c.rotation.z};
      const bool axis_locked[3] = {c.lock.x, c.lock.y, c.lock.z};
      for (int a = 0; a < 3; ++a) {
        if (rotation_locked[a]) {
          EXPECT_LE(off(a), kLocked) << at << ": rotation channel " << a;
        }
        if (axis_locked[a]) {
          EXPECT_NEAR(got[f].c[a], truth[f].c[a], tol) << at << ": locked axis " << a;
        }
      }
      if (c.path == sc::camera_path::tripod) {
        EXPECT_LE(distance(got[f].c, got[0].c), tol) << at << ": the tripod's centre";
      }
      if (c.secondary) {
        EXPECT_NEAR(distance(got[f].c, x.poses[k - 1][f].c), s.opt.interocular_cm, tol)
            << at << ": interocular";
      }
    }
    if (!c.zoom || s.opt.sigma_px > 0) continue;
    const auto& focal = stored.cameras[k]->focal->values_cm->value;
    ASSERT_EQ(focal.size(), static_cast<std::size_t>(s.opt.frames)) << what;
    for (int f = 0; f < s.opt.frames; ++f)
      EXPECT_NEAR(focal[f] / (sc::kFocalLengthCm * s.zoom(k, f)), 1, kSolvedZoom)
          << what << ", camera " << k << ", frame " << f << ": zoom";
  }
}

// The object group of a stored solve: its points the truth's shape after one similarity,
// and in every tracked frame, every camera filming it CALCULATED in the object's coordinates
// and all of them giving the object one motion: the rotation R_world R_object^T of a camera
// is the object's turn at that frame, the same for every camera, as for a rigid body.
void expect_object_rigid(const sc::truth_scene& s, const mrv4xml::project_cls& stored) {
  const auto& points = stored.pgroups[1]->points;
  std::vector<vec3> shape, truth;
  for (int i = 0; i < s.group.num_points(); ++i) {
    shape.push_back(v3(points[i]->position_3d()));
    truth.push_back(v3(s.group.shape[i]));
  }
  const similarity g = fit_similarity(truth, shape);
  for (std::size_t i = 0; i < truth.size(); ++i) {
    const vec3 d = sub(g.apply(truth[i]), shape[i]);
    EXPECT_LE(std::sqrt(dot(d, d)) / g.s, kTight * sc::kArcRadiusCm) << "object point " << i;
  }
  const sc::window& w = s.group.tracked;
  for (int f = w.first; f < w.first + w.count; ++f) {
    std::vector<mat3> turns;
    for (int k = 0; k < s.opt.num_cameras(); ++k) {
      if (s.group.uv[k].front().empty()) continue;
      const auto* object = stored.pgroups[1]->cameras_in_pgroup[k]->frames_in_pgroup[f];
      const auto* world = stored.pgroups[0]->cameras_in_pgroup[k]->frames_in_pgroup[f];
      const std::string at = "camera " + std::to_string(k) + ", frame " + std::to_string(f);
      ASSERT_EQ(object->status_in_frame(), ph::sb_status_enum::CALCULATED) << at;
      turns.push_back(mul(m3(world->rotation_3d()), transposed(m3(object->rotation_3d()))));
      const mat3 truth_turn = mul(m3(s.group.motion[f].r), transposed(g.r));
      EXPECT_LE(angle_between(turns.back(), truth_turn), kTight) << at << ": the object's turn";
    }
    ASSERT_EQ(turns.size(), 2u) << "frame " << f;
    EXPECT_LE(angle_between(turns[0], turns[1]), kTight) << "frame " << f << ": one motion";
  }
}

// In process with the full store: every frame of every camera CALCULATED to the noise-free
// bound, every constraint met, and every pose and point the truth's after one similarity
// (near the identity: the survey and the locked path fix the frame); a second run gives the
// same bits.
TEST(SolveScenarioInProcess, CombinedSceneEqualsTheTruth) {
  const sc::truth_scene& s = combined();
  const std::string project = project_bytes(s);
  std::unique_ptr<mrv4xml::project_cls> result(mrv4xml::gen_project_node());
  const core_run r = run_in_process(project, smallest_modifier, result.get());
  EXPECT_LE(r.record.dev, kNoiseFree);
  EXPECT_EQ(r.record.n, s.opt.num_cameras() * s.opt.frames + combined_group_frames());
  EXPECT_EQ(r.record.values.size(), static_cast<std::size_t>(s.opt.num_cameras()));
  for (const auto& [camera, values] : r.record.values)
    for (std::size_t f = 0; f < values.size(); ++f)
      EXPECT_LE(values[f], kNoiseFree) << camera << ", frame " << f;
  expect_same_record(run_in_process(project, smallest_modifier).record, r.record, "second run");
  const stored_scene x = read_stored(s, *result);
  std::vector<vec3> solved, truth;
  for (int k = 0; k < s.opt.num_cameras(); ++k)
    for (int f = 0; f < s.opt.frames; ++f) {
      EXPECT_EQ(x.status[k][f], ph::sb_status_enum::CALCULATED) << "camera " << k << ", frame " << f;
      solved.push_back(v3(x.poses[k][f].c));
      truth.push_back(v3(s.poses[k][f].c));
    }
  for (int i = 0; i < s.opt.points; ++i) {
    solved.push_back(v3(x.points[i]));
    truth.push_back(v3(s.points[i]));
  }
  const similarity g = fit_similarity(truth, solved);
  const double tol = kTight * sc::kArcRadiusCm;
  for (std::size_t i = 0; i < truth.size(); ++i) {
    const vec3 d = sub(g.apply(truth[i]), solved[i]);
    EXPECT_LE(std::sqrt(dot(d, d)) / g.s, tol) << "centre or point " << i;
  }
  for (int k = 0; k < s.opt.num_cameras(); ++k)
    for (int f = 0; f < s.opt.frames; ++f)
      EXPECT_LE(angle_between(mul(g.r, m3(s.poses[k][f].r)), m3(x.poses[k][f].r)), kTight)
          << "rotation of camera " << k << ", frame " << f;
  expect_constraints_met(s, x, *result, "noise-free");
  expect_object_rigid(s, *result);
}

// Over SPRJ, adaptive and brute force on a node of several workers: every camera's every
// frame within the noise-free bound, jobs 1 and 3 on two workers to the same bits, a wrong
// lens showing; a node of one worker and the run in process reach the bits of job 1.
TEST_F(SolveScenario, CombinedSceneOverSprj) {
  const std::string project = project_bytes(combined());
  solve_in_both_modes(project, true, num_combined_cameras(), combined_group_frames());
  session one = solve_adaptive(project, "combined_one", 1);
  session many = solve_adaptive(project, "combined_many");
  for (int id : {1, 2, 3})
    expect_same_result(one.results[id], many.results[id], "1 and N workers, job " + std::to_string(id));
  const core_run local = run_in_process(project, smallest_modifier);
  EXPECT_TRUE(same_bits(local.record.dev, many.results[1].dev)) << local.record.dev;
  EXPECT_EQ(local.record.n, many.results[1].n_contrib);
}

// Under 0.5 px of noise the deviation lies in the range of the single camera's noisy solve,
// over SPRJ and in process, to the same bits on 1 and N workers.
TEST_F(SolveScenario, NoisyCombinedSceneOverSprj) {
  const std::string project = project_bytes(combined(kSigma));
  session one = solve_adaptive(project, "combined_noisy_one", 1);
  session many = solve_adaptive(project, "combined_noisy_many");
  ASSERT_EQ(many.results.size(), 3u) << many.log;
  const qbn::m4x_result& first = many.results[1];
  EXPECT_GE(first.dev, kNoisyLow);
  EXPECT_LE(first.dev, kNoisyHigh);
  EXPECT_EQ(first.n_contrib, num_combined_cameras() * kFrames + combined_group_frames());
  expect_same_result(many.results[3], first, "job 3 against job 1");
  expect_other_workers(many.log, "noisy");
  for (int id : {1, 2, 3})
    expect_same_result(one.results[id], many.results[id], "1 and N workers, job " + std::to_string(id));
  const core_run local = run_in_process(project, smallest_modifier);
  EXPECT_TRUE(same_bits(local.record.dev, first.dev)) << local.record.dev;
}

// Under noise the constraints still hold to their own tolerances, and a second run gives the
// same bits.
// The combined project with the core's debug switches on, to walk its reporting branches.
// The switches that only report leave every result bit as it is without them; the two that
// leave derivatives out of the path-locked and melted constraints still end in a result.
TEST(SolveScenarioInProcess, CombinedSceneUnderEveryDebugSwitch) {
  const std::string project = project_bytes(combined());
  const qbn::job plain = run_in_process(project, smallest_modifier).record;
  struct Row {
    const char* name;
    std::vector<const char*> switches;
    bool same_bits;
  };
  const Row rows[] = {
      {"reporting switches",
       {"DEBUG_PH4_MIR_KIV", "DEBUG_PNTC2_KIV", "DEBUG_PNTC2_CANDIDATES_KIV",
        "DEBUG_PNTC2_NEWTON_KIV", "DEBUG_OBJBASE_KIV", "DEBUG_OBJBASE_DEV_KIV",
        "DEBUG_INSERTER_SYNC_KIV"},
       true},
      {"derivatives left out",
       {"DEBUG_PNTC2_IGNORE_MELT_DERIVATIVES_KIV", "DEBUG_PNTC2_IGNORE_POD_KIV"},
       false},
  };
  for (const Row& r : rows) {
    for (const char* name : r.switches) setenv(name, "1", 1);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    core_run got;
    bool threw = false;
    try {
      got = run_in_process(project, smallest_modifier);
    } catch (const std::exception& e) {
      threw = true;
      ADD_FAILURE() << r.name << ": " << e.what();
    }
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    for (const char* name : r.switches) unsetenv(name);
    if (threw) continue;
    if (r.same_bits) {
      EXPECT_FALSE(out.empty() && err.empty()) << r.name << ": the switches report";
      expect_same_record(got.record, plain, r.name);
    } else {
      EXPECT_FALSE(std::isnan(got.record.dev)) << r.name;
      EXPECT_GE(got.record.dev, 0) << r.name;
      EXPECT_LE(got.record.n, plain.n) << r.name;
    }
  }
}

TEST(SolveScenarioInProcess, NoisyCombinedSceneKeepsItsConstraints) {
  const sc::truth_scene& s = combined(kSigma);
  const std::string project = project_bytes(s);
  std::unique_ptr<mrv4xml::project_cls> result(mrv4xml::gen_project_node());
  const core_run r = run_in_process(project, smallest_modifier, result.get());
  EXPECT_GE(r.record.dev, kNoisyLow);
  EXPECT_LE(r.record.dev, kNoisyHigh);
  expect_same_record(run_in_process(project, smallest_modifier).record, r.record, "second run");
  expect_constraints_met(s, read_stored(s, *result), *result, "noisy");
}

// ---- stereo pairs --------------------------------------------------------------------------

constexpr double kNodalNoiseFree = 0.1;  // px: the nodal rig keeps the zoom scan's resolution

// Over SPRJ to nodes of one and of three workers: a stereo pair and a nodal stereo pair solve
// noise-free with every frame of both cameras (one value vector per camera), job 3 to the bits
// of job 1, and both nodes to the bits of the run in process.
TEST_F(SolveScenario, StereoPairsOnOneAndThreeWorkers) {
  const struct {
    const char* name;
    sc::scene_kind kind;
    double solved_px;
  } kinds[] = {{"stereo", sc::scene_kind::stereo, kNoiseFree},
               {"nodal stereo", sc::scene_kind::nodal_stereo, kNodalNoiseFree}};
  sc::ensure_schema();
  for (const auto& kind : kinds) {
    sc::options o = scene_options(kFrames, kPoints, 0);
    o.kind = kind.kind;
    const std::string project = project_bytes(sc::make_scene(o));
    const core_run local = run_in_process(project, smallest_modifier);
    for (const int workers : {1, 3}) {
      const std::string what = std::string(kind.name) + ", " + std::to_string(workers) + " workers";
      session x = solve_adaptive(project, "stereo", workers);
      ASSERT_EQ(x.results.size(), 3u) << what;
      const qbn::m4x_result& one = x.results[1];
      EXPECT_LE(one.dev, kind.solved_px) << what;
      EXPECT_EQ(one.n_contrib, 2 * kFrames) << what;
      ASSERT_EQ(one.dev_per_frame.size(), 2u) << what;
      for (int k = 0; k < 2; ++k) {
        const auto v = one.dev_per_frame.find(sc::camera_id(k));
        ASSERT_NE(v, one.dev_per_frame.end()) << what << ", camera " << k;
        EXPECT_EQ(v->second.size(), static_cast<std::size_t>(kFrames)) << what << ", camera " << k;
      }
      expect_same_result(x.results[3], one, what + ", job 3 against job 1");
      EXPECT_TRUE(same_bits(local.record.dev, one.dev)) << what << ": " << local.record.dev
                                                        << " in process, " << one.dev;
      EXPECT_TRUE(same_values(local.record.values, one.dev_per_frame)) << what;
    }
  }
}


// A message of the calculation core in a job's service process reaches the node's log at its
// level: the core's loader warns that a negative pass count, set by the job's modifier, is
// clipped to none.
TEST_F(SolveScenario, CoreMessagesOfAJobReachTheLog) {
  sc::ensure_schema();
  sc::options o = scene_options(12, kPoints, 0);
  o.kind = sc::scene_kind::nodal_stereo;
  const std::string project = project_bytes(sc::make_scene(o));
  const std::string no_point_passes =
      modifier_bytes("<par><selector>project.misc.num_ft_point</selector><name>n</name>"
                     "<atomic><i>-1</i></atomic></par>");
  node_test::node_process n("core_message");
  start(n, 1);
  pid_t service = 0;
  const int fd = open_service(n, qbn::opt_adaptive, project, service);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(send_sjob(fd, false, {{1, no_point_passes}}));
  rslt r;
  EXPECT_TRUE(r.read(fd)) << n.log_text();
  EXPECT_TRUE(send_sjob(fd, true, {}));
  close(fd);
  ASSERT_TRUE(n.wait_for(n.log(), "SPRJ: exit.", kWaitLimit)) << n.log_text();
  const std::string log = n.log_text();
  // time, clock, host, process id, level, process name, message
  const std::regex warned(R"(^\S+ \S+ \S+ (\d+) (\d+) \S+ )"
                          R"(core_loader: num_ft_point -1 clipped to 0$)");
  std::istringstream in(log);
  std::string line;
  std::smatch m;
  bool found = false;
  for (int i = 0; i < 1000000 && !found && std::getline(in, line); ++i) {
    if (!std::regex_match(line, m, warned)) continue;
    found = true;
    EXPECT_EQ(std::stoi(m[1]), service) << "logged by the job's service: " << line;
    EXPECT_EQ(std::stoi(m[2]), LOG_WARNING) << line;
  }
  EXPECT_TRUE(found) << log;
}

}  // namespace
}  // namespace jobs_test
