#include "jobs/skpr_service.h"

#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "jobs/exec_core.h"
#include "jobs/job_service_state.h"
#include "jobs/service.h"
#include "jobs/thread_slots.h"
#include "node/applog.h"
#include "node/locked_tables.h"
#include "node/config.h"
#include "node/server.h"
#include "protocol/catalogue.h"
#include "protocol/property_access.h"
#include "util/memory_budget.h"

namespace qbn {
namespace {

using sxch_node_message = s2c_c_gvar<msg::sxch_node>;
using sxch_client_message = c2s_svar<msg::sxch_client>;

// The signals that end the service: a fault of the skill's code (memory, bus, arithmetic, an
// illegal instruction) or an abort.
constexpr int fatal_signals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

bool fatal(int sig) {
  for (int f : fatal_signals)
    if (sig == f) return true;
  return false;
}

// The skill object of this process's service, for the signal handler.
std::atomic<plugin_base*> signalled_skill{nullptr};

// The client of this process's service, set before its workers start, for the relay's line.
service_client the_client;

// The worker and the job the calling thread is running, for the handler on the thread a fault
// stops (a fixed offset from the thread pointer: safe to read there); worker -1 outside a job.
thread_local int running_worker __attribute__((tls_model("initial-exec"))) = -1;
thread_local int running_job __attribute__((tls_model("initial-exec"))) = 0;

// The first fatal signal of the process and the job it hit, recorded by the handler before the
// relay hears of it: a worker, `outside_jobs` for a fault of a thread that runs no job (one the
// skill started, or init's), -1 for a signal sent from outside.
constexpr int outside_jobs = -2;
std::atomic<int> fatal_signal{0};
std::atomic<int> fatal_worker{-1};
std::atomic<int> fatal_job{0};

// Marks the calling worker's job for the handler while the skill runs it.
class running_job_mark {
 public:
  running_job_mark(int worker, int job) {
    running_job = job;
    running_worker = worker;
  }
  ~running_job_mark() { running_worker = -1; }
  running_job_mark(const running_job_mark&) = delete;
  running_job_mark& operator=(const running_job_mark&) = delete;
};

// The jobs of the service whose results the client will not get (queued, running, or finished
// and not delivered), without the one a fatal signal hit when `one_hit`; -1 when the job queues
// stay held (the thread the signal stopped may hold them: it is not waited for long).
int ending_jobs(job_service_state& s, bool one_hit) {
  for (int i = 0; i < 200; ++i) {
    if (pthread_mutex_trylock(s.mutex_jobs.native()) == 0) {
      const std::size_t n =
          s.jobs_unprocessed.size() + s.jobs_in_progress.size() + s.jobs_finished.size();
      pthread_mutex_unlock(s.mutex_jobs.native());
      return one_hit && n > 0 ? static_cast<int>(n - 1) : static_cast<int>(n);
    }
    usleep(1000);
  }
  return -1;
}

void skpr_relay_action(job_service_state& s, int fd, int sig) {
  if (fatal(sig)) {
    // The thread the signal stopped may be inside the log: its lines go past the queue.
    node_log.log_at_once(LOG_ERR, "SKPR: signal %d.", sig);
    const int w = fatal_worker;
    if (w >= 0 || w == outside_jobs) {
      const service_client& c = the_client;
      char count[16] = "unknown";
      const int n = ending_jobs(s, w >= 0);
      if (n >= 0) std::snprintf(count, sizeof count, "%d", n);
      if (w >= 0)
        node_log.log_at_once(LOG_ERR,
                             "SKPR(%s@%s, worker[%d]): job %d: signal %d, the service ends; "
                             "other jobs of the client that end with it: %s.",
                             c.u(), c.h(), w, fatal_job.load(), sig, count);
      else
        node_log.log_at_once(LOG_ERR,
                             "SKPR(%s@%s): signal %d on a thread that runs no job, the service "
                             "ends; jobs of the client that end with it: %s.",
                             c.u(), c.h(), sig, count);
    }
    signal_relay::ack();
    return;
  }
  wake_service_threads(s);
  shutdown(fd, SHUT_RD);
}

// Lets the faults of the skill's code reach the service's handler on the calling worker
// thread: blocked, a fault ends the process at once, without a line.
void take_skill_faults() {
  sigset_t faults;
  sigemptyset(&faults);
  for (int f : fatal_signals) sigaddset(&faults, f);
  pthread_sigmask(SIG_UNBLOCK, &faults, nullptr);
}

bool plugin_cancelled(job_service_state& s) { return s.skpr_plugin->is_cancelled(); }

void cancel_skill(job_service_state& s) { s.skpr_plugin->cancel(); }

// False when a read failed (logged).
bool read_client_sxch(int fd, sxch_client_message& m, const service_client& c) {
  unsigned int magic = 0, sub = 0;
  if (!read_obj(fd, magic)) {
    node_log.log(LOG_ERR, "SKPR(%s@%s, fetcher): couldn't read magic number SVAR", c.u(), c.h());
    return false;
  }
  if (magic != magic_svar) {
    node_log.log(LOG_ERR, "SKPR(%s@%s, fetcher): wrong magic number expected SVAR, got %x", c.u(),
                 c.h(), magic);
    return false;
  }
  if (!read_obj(fd, sub)) {
    node_log.log(LOG_ERR, "SKPR(%s@%s, fetcher): couldn't read submagic number SXCH", c.u(),
                 c.h());
    return false;
  }
  if (sub != cmd::SXCH) {
    node_log.log(LOG_ERR, "SKPR(%s@%s, fetcher): wrong submagic number expected SXCH, got %x",
                 c.u(), c.h(), sub);
    return false;
  }
  if (!m.read(fd)) {
    node_log.log(LOG_ERR, "SKPR(%s@%s, fetcher): couldn't read SXCH(fetch_jobs): %s", c.u(),
                 c.h(), std::strerror(errno));
    return false;
  }
  return true;
}

void exchange_loop(job_service_state& s, int fd, const service_client& c, bool strict_demand) {
  bool finished_client = false;
  bool idle = false;
  for (;;) {
    int allowance;
    {
      reading<resources> res(s.node);
      allowance = thread_allowance(*res, c.id_user);
    }
    s.mutex_jobs.lock();
    node_log.log(LOG_NOTICE, "SKPR(%s@%s, fetcher): unprocessed = %d", c.u(), c.h(),
                 static_cast<int>(s.jobs_unprocessed.size()));
    const std::size_t load = s.jobs_unprocessed.size() + s.jobs_in_progress.size();
    const demand d = job_demand(allowance, static_cast<int>(load), strict_demand);
    node_log.log(LOG_WARNING, "SKPR: num_jobs_demand: %d", d.want);
    bool enough, nothing_ready, not_cancelled, resources;
    const auto evaluate = [&] {
      const std::size_t running = s.jobs_in_progress.size();
      const std::size_t ready = s.jobs_finished.size();
      enough = s.jobs_unprocessed.size() + running >= static_cast<std::size_t>(d.threshold) ||
               finished_client;
      nothing_ready = ready == 0;
      not_cancelled = !plugin_cancelled(s);
      bool threads;
      {
        reading<qbn::resources> res(s.node);
        threads = res->num_threads_comm + res->num_threads_priv >= 1;
      }
      resources = threads || ready + running != 0;
    };
    evaluate();
    node_log.log(LOG_WARNING, "SKPR condition 1,2,3,4: %d,%d,%d,%d, finished_client: %d",
                 enough ? 1 : 0, nothing_ready ? 1 : 0, not_cancelled ? 1 : 0,
                 resources ? 1 : 0, finished_client ? 1 : 0);
    if (enough && nothing_ready && not_cancelled && resources) s.cond_exch.wait(s.mutex_jobs);
    evaluate();
    if (!not_cancelled) {
      node_log.log(LOG_NOTICE, "SKPR(%s@%s, fetcher): cancelled", c.u(), c.h());
      s.cond_jobs.broadcast();
      s.mutex_jobs.unlock();
      return;
    }
    if (!resources) {
      node_log.log(LOG_NOTICE, "SKPR(%s@%s, fetcher): no resources", c.u(), c.h());
      s.cond_jobs.broadcast();
      s.mutex_jobs.unlock();
      return;
    }
    s.mutex_jobs.unlock();
    if (enough && nothing_ready) continue;

    sxch_node_message out;
    field<prop::num_jobs>(out) = d.want;
    field<prop::finished>(out) = static_cast<short>(idle ? 1 : 0);
    {
      sth::scoped_lock l(s.mutex_jobs);
      for (std::int32_t id : s.jobs_finished) {
        skill_result& r = field<prop::skill_result_list>(out).emplace_back();
        r.id_job = id;
        const auto it = s.skill_results.find(id);
        if (it != s.skill_results.end()) {
          r.output = it->second.first;
          r.value = it->second.second;
          s.skill_results.erase(it);
        }
      }
      s.jobs_finished.clear();
    }
    if (!out.write(fd)) {
      node_log.log(LOG_ERR, "SKPR(%s@%s, fetcher): couldn't write SXCH(fetch_jobs): %s", c.u(),
                   c.h(), std::strerror(errno));
      pause_one_second();
      continue;
    }
    sxch_client_message in;
    if (!read_client_sxch(fd, in, c)) {
      pause_one_second();
      continue;
    }
    {
      sth::scoped_lock l(s.mutex_jobs);
      for (const skill_job& j : field<prop::skill_job_list>(in)) {
        s.skill_jobs[j.id_job] = j.input;
        s.jobs_unprocessed.push_back(j.id_job);  // an id sent twice runs twice
      }
      if (!field<prop::skill_job_list>(in).empty()) s.cond_jobs.broadcast();
    }
    finished_client = field<prop::finished>(in) != 0;
    {
      sth::scoped_lock l(s.mutex_jobs);
      idle = s.jobs_unprocessed.empty() && s.jobs_in_progress.empty() && s.jobs_finished.empty();
    }
    if (idle && finished_client) return;
  }
}

}  // namespace

void skpr_signal_handler(int sig, siginfo_t* info, void*) {
  if (fatal(sig)) {
    int none = 0;
    if (!fatal_signal.compare_exchange_strong(none, sig)) {
      // Another thread's fatal signal is ending the process: this one waits for the end.
      for (;;) pause();
    }
    // A fault, or an abort of the process's own (the skill's), hit the job this thread runs;
    // a signal sent from outside hit none.
    const bool own = info != nullptr && (info->si_code > 0 || info->si_pid == getpid());
    if (own && running_worker >= 0) {
      fatal_job = running_job;
      fatal_worker = running_worker;
    } else if (own) {
      fatal_worker = outside_jobs;
    }
  }
  plugin_base* const skill = signalled_skill;
  if (skill != nullptr) skill->cancel();
  signal_relay::notify(sig);
  if (fatal(sig)) {
    // Returning would repeat the fault: once the relay has logged it, die of it.
    signal_relay::await_ack();
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
    raise(sig);
  }
}

void skpr_fetcher(ph::padj::server& node, int fd, plugin_base* plugin) {
  job_service_state s(node);
  s.skpr_plugin = plugin;
  signalled_skill = plugin;
  static const int signals[] = {SIGHUP,  SIGINT,  SIGABRT, SIGPIPE, SIGSEGV, SIGBUS,
                                SIGFPE,  SIGILL,  SIGTERM, SIGUSR1, SIGUSR2, 0};
  install_service_handler(signals, skpr_signal_handler);
  signal_relay relay;
  relay.start(s, fd, skpr_relay_action);
  unblock_all_signals();

  node_log.log(LOG_NOTICE, "SKPR");
  c2s_svar<msg::skpr_req> req;
  service_client c;
  if (!req.read(fd)) {
    node_log.log(LOG_NOTICE, "SKPR read failed");
    end_service(s, "SKPR", c, false);
    return;
  }
  c.id_user = field<prop::id_user>(req);
  c.user = field<prop::user>(req);
  c.host = field<prop::host>(req);
  const bool strict_demand = field<prop::strict_demand>(req) != 0;
  s.id_user = c.id_user;
  s.project = field<prop::m4x_project>(req);
  the_client = c;
  if (!register_service_client(s, "SKPR", c, fd)) {
    end_service(s, "SKPR", c, false);
    return;
  }
  {
    sth::scoped_lock l(s.mutex_update);
    s.num_threads_used = 0;
  }
  {
    sth::scoped_lock l(s.mutex_jobs);
    s.jobs_expected = true;
  }
  start_service_threads(s, "SKPR", c, &job_service_state::skpr_worker);

  std::string message;
  bool initialised = false;
  try {
    initialised = plugin->init(&node_config, s.project.c_str(), nullptr, message);
  } catch (...) {
    // A skill whose init throws refused to start, as one that returns false.
    log_caught_failure(false, "SKPR(%s@%s, fetcher): init raised", c.u(), c.h());
  }
  if (!initialised) {
    node_log.log(LOG_ERR, "SKPR(%s@%s, fetcher): init failed", c.u(), c.h());
    sxch_node_message out;
    field<prop::num_jobs>(out) = sxch_skill_failed;
    field<prop::finished>(out) = 1;
    field<prop::skill_result_list>(out).push_back(skill_result{sxch_skill_failed, message, 0});
    if (!out.write(fd))
      node_log.log(LOG_ERR, "SKPR(%s@%s, fetcher): couldn't write SXCH(fetch_jobs): %s", c.u(),
                   c.h(), std::strerror(errno));
  } else {
    node_log.log(LOG_NOTICE, "SKPR(%s@%s, fetcher): start main loop", c.u(), c.h());
    relay.watch_client("SKPR", c, cancel_skill);
    exchange_loop(s, fd, c, strict_demand);
  }
  end_service(s, "SKPR", c, true);
}

void job_service_state::skpr_worker(std::int32_t w, std::uint32_t id, std::string user,
                                    std::string host) {
  using qbn::node_log;
  const qbn::service_client client{id, user, host};
  const char* u = client.u();
  const char* h = client.h();
  node_log.log(LOG_DEBUG, "SKPR(%s@%s, worker[%d]): now running.", u, h, w);
  qbn::take_skill_faults();
  for (;;) {
    bool queue_empty = true, expected = false;
    {
      sth::scoped_lock l(mutex_jobs);
      if (jobs_unprocessed.empty() && jobs_expected && !skpr_plugin->is_cancelled()) {
        node_log.log(LOG_NOTICE, "SKPR(%s@%s, worker[%d]): wait", u, h, w);
        cond_jobs.wait(mutex_jobs);
        node_log.log(LOG_NOTICE, "SKPR(%s@%s, worker[%d]): done", u, h, w);
      }
      queue_empty = jobs_unprocessed.empty();
      expected = jobs_expected;
    }
    if (skpr_plugin->is_cancelled()) {
      node_log.log(LOG_NOTICE, "SKPR(%s@%s, worker[%d]): cancelled.", u, h, w);
      break;
    }
    if (!expected) {
      node_log.log(LOG_NOTICE, "SKPR(%s@%s, worker[%d]): no more jobs, will exit", u, h, w);
      break;
    }
    if (queue_empty) continue;

    const qbn::worker_slot slot = qbn::take_worker_slot(*this, "SKPR", client, w);
    if (slot == qbn::worker_slot::end) break;
    if (slot == qbn::worker_slot::retry) continue;
    std::int32_t id_job = 0;
    std::string input;
    if (!qbn::take_queued_job(*this, "SKPR", client, w, id_job, [&](std::int32_t j) {
          const auto it = skill_jobs.find(j);
          if (it != skill_jobs.end()) input = it->second;
        })) {
      qbn::give_worker_slot_back(*this, id);  // another worker was faster
      continue;
    }

    node_log.log(LOG_NOTICE, "SKPR(%s@%s, worker[%d]): working on job %d, length %d", u, h, w,
                 id_job, static_cast<int>(input.size()));
    std::string output;
    double value = 0;
    const auto log_raised = [&](bool by_bound) {
      log_caught_failure(by_bound, "SKPR(%s@%s, worker[%d]): job %d: exec_job raised", u, h, w,
                         id_job);
    };
    bool raised = true, refused = false;
    try {
      const running_job_mark mark(w, id_job);
      kiv::memory_budget::run_job(refused, [&] {
        skpr_plugin->exec_job(w, id_job, input.c_str(), output, value);
      });
      raised = false;
    } catch (...) {
      log_raised(refused);
    }
    if (refused) {
      // The skill met the service's memory bound: whatever it answered is no result.
      if (!raised) log_raised(true);
      output.clear();
      value = 0;
    }
    qbn::give_worker_slot_back(*this, id);

    qbn::store_job_result(*this, "SKPR", client, w, id_job, [&](std::int32_t j) {
      skill_results[j] = {output, value};
    });
  }
  node_log.log(LOG_NOTICE, "SKPR(%s@%s, worker[%d]): exit.", u, h, w);
}

}  // namespace qbn
