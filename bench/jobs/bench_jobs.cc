// Jobs through the project service: a brute-force conversation on a socket pair with the
// service in a forked child as the node runs it (strict_demand 0, as many community threads
// as cores), its injected runner burning a fixed CPU time per job. Beside it the anchor: the
// same runner calls spread over sth_pipe_index with as many threads in this process, run
// alone and once before each conversation. The service's rate is reported as a ratio of the
// pool's; the short jobs also with the log at warnings only. Last, the skill service's rate with
// the in-tree test skill, whose jobs cost next to nothing.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "jobs/exec_core.h"
#include "jobs/skpr_service.h"
#include "jobs/sprj_service.h"
#include "node/applog.h"
#include "node/server.h"
#include "node/shm.h"
#include "protocol/catalogue.h"
#include "protocol/property_access.h"
#include "sth/sth_pipe_template.h"
#include "sth/sth_processors.h"

extern "C" qbn::plugin_base* mrv4qbnd_plugin_create_fct();

namespace {

namespace p = qbn::prop;

constexpr int kJobs = 2000;
std::int64_t burn_ns = 1000000;

// Burns CPU time of the calling thread (not wall time, so a busy machine costs no jobs).
void burn() {
  timespec t0{}, t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t0);
  do {
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  } while ((t.tv_sec - t0.tv_sec) * 1000000000LL + (t.tv_nsec - t0.tv_nsec) < burn_ns);
}

void burning_runner(ph::padj::server&, int, const std::string&, const std::string& modifier,
                    qbn::job& r) {
  burn();
  r.dev = static_cast<double>(modifier.size());
  r.n = 1;
}

// One node's state with its tables in shared memory and its log in a scratch directory.
struct bench_node {
  bench_node() {
    char tmpl[] = "/tmp/bench_jobs.XXXXXX";
    dir = mkdtemp(tmpl);
    memory = mmap(nullptr, qbn::node_segment_size, PROT_READ | PROT_WRITE,
                  MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    const char* failed = nullptr;
    qbn::place_node_tables(memory, qbn::node_segment_size, tables, failed);
    s.attach_tables(tables);
    qbn::lockfile_open(s.lock, dir + "/node.lock");
    qbn::node_log.open("bench", (dir + "/node.log").c_str());
    qbn::node_log.level_mask = qbn::applog::mask_up_to(LOG_NOTICE);  // the node's default
    ph::padj::the_server = &s;
    s.pid = static_cast<std::int32_t>(getpid());
    s.num_cores = sth_num_processors();
    s.res->num_cores = s.num_cores;
    s.res->num_threads_comm = s.num_cores;
    std::snprintf(s.vars->chief_host, sizeof s.vars->chief_host, "127.0.0.1");
    s.vars->chief_port = 9;  // discard: nobody listens for the reports
    signal(SIGPIPE, SIG_IGN);
  }
  ~bench_node() {
    qbn::node_log.close();
    munmap(memory, qbn::node_segment_size);
    std::filesystem::remove_all(dir);
  }
  // The service on the node's end of a socket pair in a child; returns the client's end.
  template <typename F>
  int fork_service(F service) {
    int sv[2];
    socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
    child = fork();
    if (child == 0) {
      close(sv[0]);
      service(s, sv[1]);
      std::fflush(nullptr);
      _exit(0);
    }
    close(sv[1]);
    return sv[0];
  }
  void reap() {
    waitpid(child, nullptr, 0);
    child = -1;
  }

  std::string dir;
  void* memory = nullptr;
  qbn::node_tables tables;
  ph::padj::server s;
  pid_t child = -1;
};


// The client of a brute-force conversation: all jobs with the first fetch, then empty SJOBs
// marked finished, until EXCH end. False when the conversation broke off.
bool brute_force_client(int fd, int jobs) {
  qbn::s2c_c_gvar<qbn::msg::sprj_req> req;  // the values after "SPRJ"
  field<p::id_user>(req) = 0xBE;
  field<p::user>(req) = "bench";
  field<p::host>(req) = "localhost";
  field<p::optimization_mode>(req) = qbn::opt_brute_force;
  field<p::m4x_project>(req) = "project";
  if (!req.write(fd)) return false;
  qbn::s2c_c_gvar<qbn::msg::sprj_rep> reply;
  if (!reply.read(fd)) return false;
  bool sent = false;
  int results = 0;
  for (;;) {
    qbn::s2c_c_gvar<qbn::msg::exch> e;
    if (!e.read(fd)) return false;
    if (field<p::exchange_mode>(e) == qbn::exch_fetch_jobs) {
      qbn::c2s_svar<qbn::msg::sjob_req> sjob(qbn::cmd::SJOB);
      field<p::finished>(sjob) = 1;
      if (!sent)
        for (int i = 0; i < jobs; ++i) field<p::m4x_job_list>(sjob).push_back({i, "modifier"});
      sent = true;
      if (!sjob.write(fd)) return false;
    } else if (field<p::exchange_mode>(e) == qbn::exch_deliver_results) {
      qbn::s2c_c_gvar<qbn::msg::result_msg> r;
      if (!r.read(fd)) return false;
      results += static_cast<int>(field<p::m4x_result_list>(r).size());
    } else {
      return results == jobs;
    }
  }
}

struct pool_host {
  int run(int, int) {
    burn();
    return 1;
  }
};

void BM_PoolAnchor(benchmark::State& state) {
  burn_ns = state.range(0) * 1000;
  pool_host host;
  for (auto _ : state) {
    sth_pipe_index<pool_host, int, int> pool(&host, &pool_host::run);
    pool.items().resize(kJobs);
    pool.wait();
  }
  state.SetItemsProcessed(state.iterations() * kJobs);
}

// Each iteration runs the pool and then the service on the same jobs, so that a machine
// whose load changes meanwhile weighs on both alike; the ratio is that of their rates.
void BM_ProjectService(benchmark::State& state) {
  burn_ns = state.range(0) * 1000;
  bench_node node;
  // The node's default level logs every job's steps; the second argument 0 logs warnings only.
  if (state.range(1) == 0) qbn::node_log.level_mask = qbn::applog::mask_up_to(LOG_WARNING);
  qbn::set_job_runner(burning_runner);
  pool_host host;
  double service_seconds = 0, pool_seconds = 0;
  for (auto _ : state) {
    const auto p0 = std::chrono::steady_clock::now();
    {
      sth_pipe_index<pool_host, int, int> pool(&host, &pool_host::run);
      pool.items().resize(kJobs);
      pool.wait();
    }
    pool_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - p0).count();
    const int fd = node.fork_service([](ph::padj::server& s, int fd) { qbn::sprj_fetcher(s, fd); });
    const auto t0 = std::chrono::steady_clock::now();
    const bool ok = brute_force_client(fd, kJobs);
    const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.SetIterationTime(t);
    service_seconds += t;
    close(fd);
    node.reap();
    if (!ok) {
      state.SkipWithError("the conversation broke off");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * kJobs);
  state.counters["ratio_to_pool"] = pool_seconds / service_seconds;
}

// The skill service with the test skill: the rate of the exchange itself.
void BM_SkillService(benchmark::State& state) {
  bench_node node;
  for (auto _ : state) {
    const int fd = node.fork_service([](ph::padj::server& s, int fd) {
      qbn::skpr_fetcher(s, fd, mrv4qbnd_plugin_create_fct());
    });
    qbn::s2c_c_gvar<qbn::msg::skpr_req> req;
    field<p::id_user>(req) = 0xBE;
    field<p::user>(req) = "bench";
    field<p::host>(req) = "localhost";
    field<p::m4x_project>(req) = "init";
    const auto t0 = std::chrono::steady_clock::now();
    bool ok = req.write(fd);
    int results = 0;
    for (int i = 0; ok && i < 100000; ++i) {
      qbn::s2c_c_gvar<qbn::msg::sxch_node> m;
      if (!m.read(fd)) break;
      results += static_cast<int>(field<p::skill_result_list>(m).size());
      qbn::c2s_svar<qbn::msg::sxch_client> out(qbn::cmd::SXCH);
      field<p::finished>(out) = 1;
      if (i == 0)
        for (int j = 0; j < kJobs; ++j) field<p::skill_job_list>(out).push_back({j, "input"});
      ok = out.write(fd);
    }
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    close(fd);
    node.reap();
    if (results != kJobs) {
      state.SkipWithError("the conversation broke off");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * kJobs);
}

}  // namespace

BENCHMARK(BM_PoolAnchor)->Arg(1000)->Arg(50)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ProjectService)
    ->Args({1000, 1})
    ->Args({50, 1})
    ->Args({50, 0})
    ->ArgNames({"burn_us", "logged"})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();
BENCHMARK(BM_SkillService)->Unit(benchmark::kMillisecond)->UseManualTime();

BENCHMARK_MAIN();
