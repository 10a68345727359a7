#include "jobs/sprj_service.h"

#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "core/objects/ph_error.h"
#include "jobs/fatal_signals.h"
#include "jobs/job_service_state.h"
#include "jobs/service.h"
#include "jobs/thread_slots.h"
#include "node/applog.h"
#include "node/config.h"
#include "node/locked_tables.h"
#include "node/server.h"
#include "node/startup.h"
#include "protocol/property_access.h"
#include "util/memory_budget.h"

namespace qbn {
namespace {

using exch_message = s2c_c_gvar<msg::exch>;
using sjob_message = c2s_svar<msg::sjob_req>;

bool cancelled() { return ph::cancel_flag.load() != 0; }

timespec seconds_from_now(int seconds) {
  timespec t{};
  clock_gettime(CLOCK_REALTIME, &t);
  t.tv_sec += seconds;
  return t;
}

// Every signal of the service is a cancel request: the flag is already set; wake everyone and
// let a read that waits for the client fail. So is a client that has gone. A fatal signal (a
// fault of the core) is logged with the job it hit before the process dies of it.
void sprj_relay_action(job_service_state& s, int fd, int sig) {
  if (is_fatal_signal(sig)) {
    log_fatal_signal(s, "SPRJ", sig);
    return;
  }
  wake_service_threads(s);
  shutdown(fd, SHUT_RD);
}

void cancel_sprj(job_service_state&) { ph::cancel_flag.store(1); }

bool write_exch(int fd, int mode, bool finished, int num_jobs) {
  exch_message m;
  field<prop::exchange_mode>(m) = mode;
  field<prop::finished>(m) = static_cast<short>(finished ? 1 : 0);
  field<prop::num_jobs>(m) = num_jobs;
  return m.write(fd);
}

// True when the node has any thread (read under the shared lock of byte 1).
bool node_has_threads(job_service_state& s) {
  reading<resources> res(s.node);
  return res->num_threads_comm + res->num_threads_priv >= 1;
}

// REQUIRES: mutex_jobs held.
bool store_empty(const job_service_state& s) {
  return s.jobs_unprocessed.empty() && s.jobs_in_progress.empty() && !s.answers_due();
}

using sjob_intake = store_intake<m4x_job>;

// How reading an SJOB went; `gone` means the client cannot send any more (end of file, a
// reset connection, a peer the keep-alive gave up, the reading side shut by a cancel).
enum class sjob_read { ok, failed, gone };

// The jobs go into `intake`, which judges them against the store's bound as they arrive; with
// `refuse_finished` an SJOB marked finished is refused from the start.
sjob_read read_sjob(int fd, sjob_message& m, sjob_intake& intake, bool refuse_finished,
                    const service_client& c, const char* role) {
  unsigned int magic = 0, sub = 0;
  errno = 0;
  // The end of the stream (errno 0) or an ended connection; errno taken before the line.
  const auto lost = [fd](int err) { return err == 0 || connection_ended(fd, err); };
  if (!read_obj(fd, magic)) {
    const int err = errno;
    node_log.log(LOG_ERR, "SPRJ(%s@%s, %s): couldn't read magic number SVAR", c.u(), c.h(), role);
    return lost(err) ? sjob_read::gone : sjob_read::failed;
  }
  if (!read_obj(fd, sub)) {
    const int err = errno;
    node_log.log(LOG_ERR, "SPRJ(%s@%s, %s): couldn't read submagic number SJOB", c.u(), c.h(),
                 role);
    return lost(err) ? sjob_read::gone : sjob_read::failed;
  }
  if (magic != magic_svar) {
    node_log.log(LOG_ERR, "SPRJ(%s@%s, %s): wrong magic number expected SVAR, got %x", c.u(),
                 c.h(), role, magic);
    return sjob_read::failed;
  }
  if (sub != cmd::SJOB) {
    node_log.log(LOG_ERR, "SPRJ(%s@%s, %s): wrong submagic number expected SJOB, got %x", c.u(),
                 c.h(), role, sub);
    return sjob_read::failed;
  }
  errno = 0;
  wire_in in(fd, wire_min_size<sjob_message::object_type>::value);
  bool values = read_obj(in, field<prop::id_project>(m)) && read_obj(in, field<prop::finished>(m));
  if (values && refuse_finished && field<prop::finished>(m) != 0) intake.refuse_from_start();
  if (!values || !read_job_records(in, intake)) {
    const int err = errno;
    const std::string why = intake.count_failure();
    if (why.empty())
      node_log.log(LOG_ERR, "SPRJ(%s@%s, %s): couldn't read jobs", c.u(), c.h(), role);
    else
      node_log.log(LOG_ERR, "SPRJ(%s@%s, %s): couldn't read jobs: %s", c.u(), c.h(), role,
                   why.c_str());
    return lost(err) ? sjob_read::gone : sjob_read::failed;
  }
  return sjob_read::ok;
}

// An intake for the next SJOB against the store as it stands.
sjob_intake make_intake(job_service_state& s) {
  sth::scoped_lock l(s.mutex_jobs);
  return sjob_intake(s.store_bytes, kiv::memory_budget::bound_bytes(), node_config.tmp_dir);
}

// The answers of refused jobs are queued. Refused jobs whose ids could not be kept (their file
// could not be written) cannot be answered each, so the service ends (cancelled) rather than
// leave them unanswered; the line counts the client's other jobs that end unanswered with it
// (in brute-force mode those of earlier SJOBs): with `answers_follow`, the answers due go out
// before the service ends, and only the jobs queued and running are left.
// REQUIRES: mutex_jobs held.
void refuse_intake_locked(job_service_state& s, sjob_intake& intake, const service_client& c,
                          const char* role, bool answers_follow) {
  if (!s.refuse_locked(intake.ids())) {
    const std::size_t ending =
        answers_follow ? s.jobs_unprocessed.size() + s.jobs_in_progress.size()
                       : s.jobs_unanswered();
    node_log.log(LOG_ERR,
                 "SPRJ(%s@%s, %s): %d refused jobs cannot be answered, their ids could not be "
                 "kept in a file under %s: %s: the service ends; other jobs of the client that "
                 "end with it: %d.",
                 c.u(), c.h(), role, static_cast<int>(intake.ids().jobs()),
                 node_config.tmp_dir.c_str(), std::strerror(intake.ids().spill_error()),
                 static_cast<int>(ending));
    ph::cancel_flag.store(1);
  }
}

// Queues the jobs of one SJOB; returns the ids queued. A job whose id is in the store already
// (earlier in this SJOB, or still queued, running or undelivered) would overwrite a record in
// use: it is dropped. An SJOB that would take the store beyond the memory bound is refused
// whole, with one line, each of its jobs answered as a failed job, and the session goes on
// (`answers_follow`: the answers due go out after it whatever comes, refuse_intake_locked).
// REQUIRES: mutex_jobs held.
std::vector<std::int32_t> queue_jobs_locked(job_service_state& s, sjob_intake& intake,
                                            const service_client& c, const char* role,
                                            bool answers_follow) {
  std::vector<std::int32_t> queued;
  if (intake.refused()) {
    node_log.log(LOG_ERR,
                 "SPRJ(%s@%s, %s): SJOB of %d %s refused: the job store would hold %s MB, "
                 "beyond the memory bound of %s MB.",
                 c.u(), c.h(), role, static_cast<int>(intake.records()),
                 intake.records() == 1 ? "job" : "jobs",
                 store_megabytes(intake.bytes()).c_str(),
                 store_megabytes(kiv::memory_budget::bound_bytes()).c_str());
    refuse_intake_locked(s, intake, c, role, answers_follow);
    return queued;
  }
  for (m4x_job& j : intake.jobs()) {
    if (s.jobs.count(j.id_job) != 0) {
      node_log.log(LOG_ERR, "SPRJ(%s@%s, %s): job %d is in the job store already, dropped.",
                   c.u(), c.h(), role, j.id_job);
      continue;
    }
    auto rec = std::make_unique<job>();
    rec->id_job = j.id_job;
    rec->modifier = std::move(j.modifier);
    s.store_bytes += queued_job_bytes(rec->modifier);
    s.jobs[j.id_job] = std::move(rec);
    s.jobs_unprocessed.push_back(j.id_job);
    queued.push_back(j.id_job);
    node_log.log(LOG_NOTICE, "SPRJ(%s@%s, %s): signal to workers", c.u(), c.h(), role);
    s.cond_jobs.broadcast();
  }
  return queued;
}

// A refused job's answer: a failed job.
m4x_result failed_result(std::int32_t id) {
  m4x_result r;
  r.id_job = id;
  r.dev = std::numeric_limits<double>::infinity();
  r.n_contrib = 0;
  return r;
}

// The rslt with the refused jobs' answers at their places, in the bytes of rslt_message.
bool write_rslt(int fd, const rslt_message& r, const std::deque<refused_batch>& refused) {
  wire_out out(fd);
  return write_obj(out, field<prop::num_jobs_unprocessed>(r)) &&
         write_obj(out, field<prop::num_threads_reserved>(r)) &&
         write_answer_list(out, field<prop::m4x_result_list>(r), refused, failed_result) &&
         out.flush();
}

int results_in(const rslt_message& r, const std::deque<refused_batch>& refused) {
  return static_cast<int>(answer_count(field<prop::m4x_result_list>(r).size(), refused));
}

void answer_finished_sjob(job_service_state& s, int fd, sjob_intake& intake,
                          const service_client& c, signal_relay& relay) {
  const bool one = intake.records() == 1;
  node_log.log(LOG_WARNING,
               "SPRJ(%s@%s, adaptive): the SJOB marked finished carries %d %s (%s): %s not run, "
               "%s answered as a failed job.",
               c.u(), c.h(), static_cast<int>(intake.records()), one ? "job" : "jobs",
               intake.ids().text(8).c_str(), one ? "it is" : "they are", one ? "it is" : "each is");
  {
    sth::scoped_lock l(s.mutex_jobs);
    refuse_intake_locked(s, intake, c, "adaptive", true);  // the rslt below carries them
  }
  rslt_message r;
  const std::deque<refused_batch> refused = build_rslt(s, r, c.id_user);
  const bool whole = write_rslt(fd, r, refused);
  relay.results_written(results_in(r, refused), whole);
  if (!whole) node_log.log(LOG_ERR, "SPRJ(%s@%s, adaptive): couldn't write rslt", c.u(), c.h());
}

struct brute_force_loop {
  job_service_state& s;
  int fd;
  const service_client& c;
  bool strict_demand;
  signal_relay& relay;
  bool finished = false;
  bool finished_client = false;
  bool client_gone = false;  // a write met the connection's end

  // REQUIRES: mutex_jobs held.
  // The queues first: while they hold jobs the table need not be locked to know.
  bool resources_ok() {
    return s.answers_due() || !s.jobs_in_progress.empty() || node_has_threads(s);
  }
  int load() const {
    return static_cast<int>(s.jobs_unprocessed.size() + s.jobs_in_progress.size());
  }
  void update_finished() {
    {
      sth::scoped_lock l(s.mutex_jobs);
      finished = store_empty(s);
    }
    node_log.log(LOG_NOTICE, "SPRJ(%s@%s, fetcher): finished is %d, finished_client is %d",
                 c.u(), c.h(), finished ? 1 : 0, finished_client ? 1 : 0);
  }

  // The loop's lines go out together before each wait, socket call and pause.
  applog::held_lines held{node_log};

  void pause() {
    held.write_now();
    pause_one_second();
  }

  // After a failed write (its errno `err`): true when the connection has ended, so that the
  // client is gone and the service with it, whether or not jobs are left; else a pause.
  bool write_failed(int err) {
    if (connection_ended(fd, err)) return client_gone = true;
    pause();
    return false;
  }

  // Sends the finished results; true when the service is then done.
  bool deliver() {
    rslt_message r;
    const std::deque<refused_batch> refused = build_rslt(s, r, c.id_user);
    held.write_now();
    if (!write_exch(fd, exch_deliver_results, finished, 0)) {
      const int err = errno;
      node_log.log(LOG_ERR, "SPRJ(%s@%s, fetcher): couldn't write EXCH(deliver_results): %s",
                   c.u(), c.h(), std::strerror(err));
      relay.results_written(results_in(r, refused), false);
      return write_failed(err);
    }
    if (!write_rslt(fd, r, refused)) {
      const int err = errno;
      node_log.log(LOG_ERR, "SPRJ(%s@%s, fetcher): couldn't write rslt", c.u(), c.h());
      relay.results_written(results_in(r, refused), false);
      return write_failed(err);
    }
    relay.results_written(results_in(r, refused), true);
    node_log.log(LOG_NOTICE, "SPRJ(%s@%s, fetcher): %d results sent", c.u(), c.h(),
                 results_in(r, refused));
    update_finished();
    return finished && finished_client;
  }

  void run() {
    for (;;) {
      int avail;
      {
        reading<resources> res(s.node);
        avail = thread_allowance(*res, c.id_user);
      }
      node_log.log(LOG_NOTICE, "SPRJ(%s@%s, fetcher): n_threads_avail = %d", c.u(), c.h(), avail);
      s.mutex_jobs.lock();
      node_log.log(LOG_NOTICE, "SPRJ(%s@%s, fetcher): unprocessed = %d", c.u(), c.h(),
                   static_cast<int>(s.jobs_unprocessed.size()));
      const demand d = job_demand(avail, load(), strict_demand);
      const auto enough = [&] { return load() >= d.threshold || finished_client; };
      if (enough() && !s.answers_due() && !cancelled() && resources_ok()) {
        node_log.log(LOG_DEBUG, "SPRJ(%s@%s, fetcher): wait at cond_exch", c.u(), c.h());
        held.write_now();
        s.cond_exch.wait(s.mutex_jobs, seconds_from_now(5));
      }
      const bool is_enough = enough();
      const bool rok = resources_ok();
      const bool results_present = s.answers_due();
      if (cancelled()) {
        node_log.log(LOG_NOTICE, "SPRJ(%s@%s, fetcher): cancelled", c.u(), c.h());
        s.cond_jobs.broadcast();
        s.mutex_jobs.unlock();
        break;
      }
      if (!rok) {
        node_log.log(LOG_NOTICE, "SPRJ(%s@%s, fetcher): no resources", c.u(), c.h());
        s.cond_jobs.broadcast();
        s.mutex_jobs.unlock();
        break;
      }
      node_log.log(LOG_NOTICE, "results present: %d", results_present ? 1 : 0);
      s.mutex_jobs.unlock();

      if (is_enough) {
        if (results_present && deliver()) break;
        continue;
      }
      node_log.log(LOG_NOTICE, "SPRJ(%s@%s, fetcher): send EXCH(fetch_jobs) to client, want %d jobs",
                   c.u(), c.h(), d.want);
      held.write_now();
      if (!write_exch(fd, exch_fetch_jobs, finished, d.want)) {
        const int err = errno;
        node_log.log(LOG_ERR, "SPRJ(%s@%s, fetcher): couldn't write EXCH(fetch_jobs): %s", c.u(),
                     c.h(), std::strerror(err));
        if (write_failed(err)) break;
        continue;
      }
      sjob_message m;
      sjob_intake intake = make_intake(s);
      relay.reading_client();
      const sjob_read got = read_sjob(fd, m, intake, false, c, "fetcher");
      // After the SJOB marked finished the node needs nothing more from the client: a client
      // that then shuts its sending side still gets its results.
      relay.read_client_done(got == sjob_read::ok && field<prop::finished>(m) != 0);
      if (got == sjob_read::gone) break;  // the client can send no more jobs
      if (got == sjob_read::failed) {
        pause();
        continue;
      }
      node_log.log(LOG_NOTICE, "SPRJ(%s@%s, fetcher): %d jobs received", c.u(), c.h(),
                   static_cast<int>(intake.records()));
      finished_client = field<prop::finished>(m) != 0;
      {
        sth::scoped_lock l(s.mutex_jobs);
        queue_jobs_locked(s, intake, c, "fetcher", results_present);  // delivered below
      }
      update_finished();
      held.write_now();  // a line for each job: not under mutex_jobs at the next pass
      if (finished && finished_client) break;
      if (results_present && deliver()) break;
    }
    held.write_now();
    if (!client_gone) write_exch(fd, exch_leave, finished, 0);  // not examined: it may be gone
    node_log.log(LOG_NOTICE, "SPRJ(%s@%s, fetcher): leaving main loop.", c.u(), c.h());
  }
};

// The client leads: one rslt for each SJOB once its own jobs have results. Ends with an SJOB
// marked finished, when the client can send no more, on a cancel and without threads.
// The SJOB marked finished ends the service and its jobs are not run: any it carries are
// answered each as a failed job, in one rslt, and named in the log. The client keeps its
// sending side open until it has its results: its FIN is its leave (on the wire a close is
// the same FIN), and the relay cancels the jobs it left.
void adaptive_loop(job_service_state& s, int fd, const service_client& c, signal_relay& relay) {
  for (;;) {
    sjob_message m;
    sjob_intake intake = make_intake(s);
    const sjob_read got = read_sjob(fd, m, intake, true, c, "adaptive");
    if (got == sjob_read::gone || cancelled()) return;
    if (got == sjob_read::failed) {
      pause_one_second();
      continue;
    }
    node_log.log(LOG_NOTICE, "SPRJ(%s@%s, adaptive): received %d jobs", c.u(), c.h(),
                 static_cast<int>(intake.records()));
    if (field<prop::finished>(m) != 0) {
      if (intake.records() != 0) answer_finished_sjob(s, fd, intake, c, relay);
      return;
    }
    std::optional<applog::held_lines> held(std::in_place, node_log);
    s.mutex_jobs.lock();
    const std::vector<std::int32_t> ids = queue_jobs_locked(s, intake, c, "adaptive", false);
    held.reset();  // one write for the lines of the whole list, before the waits
    const std::set<std::int32_t> own(ids.begin(), ids.end());
    const auto pending = [&] {
      for (std::int32_t id : s.jobs_unprocessed)
        if (own.count(id) != 0) return true;
      for (std::int32_t id : s.jobs_in_progress)
        if (own.count(id) != 0) return true;
      return false;
    };
    bool no_threads = false;
    while (pending() && !cancelled()) {
      if (s.jobs_in_progress.empty() && !node_has_threads(s)) {
        no_threads = true;
        break;
      }
      s.cond_exch.wait(s.mutex_jobs, seconds_from_now(5));
    }
    s.mutex_jobs.unlock();
    if (cancelled()) return;
    if (no_threads) {
      node_log.log(LOG_NOTICE, "SPRJ(%s@%s, adaptive): no resources", c.u(), c.h());
      return;
    }
    rslt_message r;
    const std::deque<refused_batch> refused = build_rslt(s, r, c.id_user);
    const bool whole = write_rslt(fd, r, refused);
    relay.results_written(results_in(r, refused), whole);
    if (whole) {
      node_log.log(LOG_NOTICE, "SPRJ(%s@%s, adaptive): %d results sent", c.u(), c.h(),
                   results_in(r, refused));
    } else {
      const int err = errno;
      node_log.log(LOG_ERR, "SPRJ(%s@%s, adaptive): couldn't write rslt", c.u(), c.h());
      if (connection_ended(fd, err)) return;  // the client is gone
      pause_one_second();
    }
  }
}

}  // namespace

std::uint32_t project_checksum(const std::string& project) {
  std::uint32_t sum = 0;
  for (unsigned char b : project) sum += b;
  return sum;
}

void sprj_signal_handler(int sig, siginfo_t* info, void*) {
  if (is_fatal_signal(sig)) record_fatal_signal(sig, info);
  ph::cancel_flag.store(1);
  signal_relay::notify(sig);
  if (is_fatal_signal(sig)) die_of_fatal_signal("SPRJ", sig);
}

std::deque<refused_batch> build_rslt(job_service_state& s, rslt_message& r,
                                     std::uint32_t id_user) {
  sth::scoped_lock l(s.mutex_jobs);
  field<prop::num_jobs_unprocessed>(r) = static_cast<int>(s.jobs_unprocessed.size());
  {
    reading<resources> res(s.node);
    field<prop::num_threads_reserved>(r) =
        static_cast<short>(reserved_threads(*res, id_user, false));
  }
  m4x_result_list& list = field<prop::m4x_result_list>(r);
  return take_answers_locked(s, list, [&](std::int32_t id) {
    const auto it = s.jobs.find(id);
    if (it == s.jobs.end()) return;
    job& j = *it->second;
    m4x_result& res = list.emplace_back();
    res.id_job = j.id_job;
    res.dev = j.dev;
    res.n_contrib = j.n;
    res.dev_per_frame = std::move(j.values);  // the record is erased below
    res.seconds = j.seconds;
    s.store_bytes -= queued_job_bytes(j.modifier);
    s.jobs.erase(it);
  });
}

void sprj_fetcher(ph::padj::server& node, int fd) {
  use_signal_stack();
  job_service_state s(node);
  static const int signals[] = {SIGHUP,  SIGINT,  SIGABRT, SIGPIPE, SIGSEGV, SIGBUS,
                                SIGFPE,  SIGILL,  SIGTERM, SIGUSR1, SIGUSR2, 0};
  install_service_handler(signals, sprj_signal_handler);
  signal_relay relay;
  relay.start(s, fd, sprj_relay_action);
  unblock_all_signals();

  node_log.log(LOG_NOTICE, "SPRJ");
  c2s_svar<msg::sprj_req> req;
  if (!req.read(fd)) {
    node_log.log(LOG_NOTICE, "SPRJ read failed");
    return;
  }
  service_client c;
  c.id_user = field<prop::id_user>(req);
  c.user = field<prop::user>(req);
  c.host = field<prop::host>(req);
  const int mode = field<prop::optimization_mode>(req);
  const bool strict_demand = field<prop::strict_demand>(req) != 0;
  const std::string& project = field<prop::m4x_project>(req);
  node_log.log(LOG_NOTICE,
               "SPRJ(%s@%s, fetcher): id_user = %x, length = %d, checksum = %x, optimzation = %s",
               c.u(), c.h(), c.id_user, static_cast<int>(project.size()),
               project_checksum(project), optimization_mode_text(mode));
  s.id_user = c.id_user;
  set_fatal_signal_client(c);
  {
    sth::scoped_lock l(s.project_mutex);
    s.project_text = project;
  }
  // A client beyond the last place hears nothing: no reply, the connection closed.
  if (!register_service_client(s, "SPRJ", c, fd)) {
    end_service(s, "SPRJ", c, false);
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
  start_service_threads(s, "SPRJ", c, &job_service_state::sprj_worker);

  s2c_c_gvar<msg::sprj_rep> reply;
  field<prop::pid>(reply) = static_cast<int>(getpid());
  {
    reading<resources> res(s.node);
    field<prop::num_threads_reserved>(reply) =
        static_cast<short>(reserved_threads(*res, c.id_user, true));
  }
  if (!reply.write(fd)) {
    node_log.log(LOG_CRIT, "SPRJ(%s@%s, fetcher): s2c_svar_sprj: write failed.", c.u(), c.h());
    withdraw_service_client(s, c);
    exit_process();
  }

  relay.watch_client("SPRJ", c, cancel_sprj);
  if (mode == opt_adaptive) {
    adaptive_loop(s, fd, c, relay);
  } else {
    node_log.log(LOG_NOTICE, "SPRJ(%s@%s, fetcher): start main loop", c.u(), c.h());
    brute_force_loop loop{s, fd, c, strict_demand, relay};
    loop.run();
  }
  relay.await_delivery("SPRJ", c, cancelled, unwritten_answers(s));
  end_service(s, "SPRJ", c, true);
}

}  // namespace qbn
