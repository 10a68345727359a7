#include "jobs/skpr_service.h"

#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>

#include "jobs/exec_core.h"
#include "jobs/fatal_signals.h"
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

// The skill object of this process's service, for the signal handler.
std::atomic<plugin_base*> signalled_skill{nullptr};

void skpr_relay_action(job_service_state& s, int fd, int sig) {
  if (is_fatal_signal(sig)) {
    log_fatal_signal(s, "SKPR", sig);
    return;
  }
  wake_service_threads(s);
  shutdown(fd, SHUT_RD);
}

bool plugin_cancelled(job_service_state& s) { return s.skpr_plugin->is_cancelled(); }

void cancel_skill(job_service_state& s) { s.skpr_plugin->cancel(); }

using sxch_intake = store_intake<skill_job>;

// How reading a client's SXCH went: `closed` when the stream ended (the client has shut its
// sending side or closed: it sends nothing more, and may still read), `gone` when the
// connection has ended (a reset, a time-out), so that nothing reaches the client any more.
enum class sxch_read { ok, failed, closed, gone };

// A failed read is logged. The jobs go into `intake`, which judges them against the store's
// bound as they arrive.
sxch_read read_client_sxch(int fd, sxch_client_message& m, sxch_intake& intake,
                           const service_client& c) {
  unsigned int magic = 0, sub = 0;
  errno = 0;
  const auto lost = [fd](int err) {
    if (err == 0) return sxch_read::closed;
    return connection_ended(fd, err) ? sxch_read::gone : sxch_read::failed;
  };
  if (!read_obj(fd, magic)) {
    const int err = errno;
    node_log.log(LOG_ERR, "SKPR(%s@%s, fetcher): couldn't read magic number SVAR", c.u(), c.h());
    return lost(err);
  }
  if (magic != magic_svar) {
    node_log.log(LOG_ERR, "SKPR(%s@%s, fetcher): wrong magic number expected SVAR, got %x", c.u(),
                 c.h(), magic);
    return sxch_read::failed;
  }
  if (!read_obj(fd, sub)) {
    const int err = errno;
    node_log.log(LOG_ERR, "SKPR(%s@%s, fetcher): couldn't read submagic number SXCH", c.u(),
                 c.h());
    return lost(err);
  }
  if (sub != cmd::SXCH) {
    node_log.log(LOG_ERR, "SKPR(%s@%s, fetcher): wrong submagic number expected SXCH, got %x",
                 c.u(), c.h(), sub);
    return sxch_read::failed;
  }
  errno = 0;
  wire_in in(fd, wire_min_size<sxch_client_message::object_type>::value);
  if (!read_obj(in, field<prop::finished>(m)) || !read_obj(in, field<prop::strict_demand>(m)) ||
      !read_job_records(in, intake)) {
    const int err = errno;
    std::string why = intake.count_failure();
    // The end of the stream within the message: no system error stands behind it.
    if (why.empty()) why = err == 0 ? "the client has closed the connection" : std::strerror(err);
    node_log.log(LOG_ERR, "SKPR(%s@%s, fetcher): couldn't read SXCH(fetch_jobs): %s", c.u(),
                 c.h(), why.c_str());
    return lost(err);
  }
  return sxch_read::ok;
}

// A refused job's answer: a failed job's, no output and 0.
skill_result failed_result(std::int32_t id) { return skill_result{id, std::string(), 0}; }

// The node's SXCH with the refused jobs' answers at their places, in the bytes of
// sxch_node_message.
bool write_node_sxch(int fd, const sxch_node_message& m, const std::deque<refused_batch>& refused) {
  wire_out out(fd);
  return write_obj(out, field<prop::num_jobs>(m)) && write_obj(out, field<prop::finished>(m)) &&
         write_answer_list(out, field<prop::skill_result_list>(m), refused, failed_result) &&
         out.flush();
}

// Queues the jobs of one SXCH, or refuses it whole, with one line, when it would take the
// store beyond the memory bound: each of its jobs is then answered as a failed job.
// REQUIRES: mutex_jobs held.
void queue_skill_jobs_locked(job_service_state& s, sxch_intake& intake, const service_client& c) {
  if (intake.refused()) {
    node_log.log(LOG_ERR,
                 "SKPR(%s@%s, fetcher): SXCH of %d %s refused: the job store would hold %s MB, "
                 "beyond the memory bound of %s MB.",
                 c.u(), c.h(), static_cast<int>(intake.records()),
                 intake.records() == 1 ? "job" : "jobs",
                 store_megabytes(intake.bytes()).c_str(),
                 store_megabytes(kiv::memory_budget::bound_bytes()).c_str());
    if (!s.refuse_locked(intake.ids())) {
      node_log.log(LOG_ERR,
                   "SKPR(%s@%s, fetcher): %d refused jobs cannot be answered, their ids could "
                   "not be kept in a file under %s: %s: the service ends; other jobs of the "
                   "client that end with it: %d.",
                   c.u(), c.h(), static_cast<int>(intake.ids().jobs()),
                   node_config.tmp_dir.c_str(), std::strerror(intake.ids().spill_error()),
                   static_cast<int>(s.jobs_unanswered()));
      s.skpr_plugin->cancel();
    }
    return;
  }
  for (skill_job& j : intake.jobs()) {
    skill_input& in = s.skill_jobs[j.id_job];  // a text sent again replaces the one queued
    s.store_bytes += queued_job_bytes(j.input) - static_cast<std::int64_t>(in.text.size());
    in.text = std::move(j.input);
    ++in.queued;
    s.jobs_unprocessed.push_back(j.id_job);  // an id sent twice runs twice
  }
  if (!intake.jobs().empty()) s.cond_jobs.broadcast();
}

// Writes the node's SXCH asking for `want` jobs, with `idle` and every answer due, the
// answers leaving the store. False when the write failed (logged); `ended` then tells whether
// the connection has ended, so that the client is gone, whether or not jobs are left.
bool write_results(job_service_state& s, int fd, const service_client& c, signal_relay& relay,
                   int want, bool idle, bool& ended) {
  sxch_node_message out;
  field<prop::num_jobs>(out) = want;
  field<prop::finished>(out) = static_cast<short>(idle ? 1 : 0);
  std::deque<refused_batch> refused;
  {
    sth::scoped_lock l(s.mutex_jobs);
    skill_result_list& list = field<prop::skill_result_list>(out);
    refused = take_answers_locked(s, list, [&](std::int32_t id) {
      skill_result& r = list.emplace_back();
      r.id_job = id;
      const auto it = s.skill_results.find(id);
      if (it != s.skill_results.end()) {
        s.store_bytes -= queued_job_bytes(it->second.first);
        r.output = std::move(it->second.first);
        r.value = it->second.second;
        s.skill_results.erase(it);
      }
    });
  }
  const bool whole = write_node_sxch(fd, out, refused);
  relay.results_written(
      static_cast<int>(answer_count(field<prop::skill_result_list>(out).size(), refused)),
      whole);
  ended = false;
  if (!whole) {
    const int err = errno;
    node_log.log(LOG_ERR, "SKPR(%s@%s, fetcher): couldn't write SXCH(fetch_jobs): %s", c.u(),
                 c.h(), std::strerror(err));
    ended = connection_ended(fd, err);
  }
  return whole;
}

void exchange_loop(job_service_state& s, int fd, const service_client& c, bool strict_demand,
                   signal_relay& relay) {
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
      const std::size_t ready = s.jobs_finished.size() + s.jobs_refused.size();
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

    bool ended = false;
    if (!write_results(s, fd, c, relay, d.want, idle, ended)) {
      if (ended) return;
      pause_one_second();
      continue;
    }
    sxch_client_message in;
    std::int64_t held;
    {
      sth::scoped_lock l(s.mutex_jobs);
      held = s.store_bytes;
    }
    sxch_intake intake(held, kiv::memory_budget::bound_bytes(), node_config.tmp_dir);
    const sxch_read got = read_client_sxch(fd, in, intake, c);
    if (got == sxch_read::gone) return;
    if (got == sxch_read::closed) {
      // A client that has said all it will say has left. With every job of it done (none
      // queued or running: those the relay cancels), the results it has still to get go out
      // in one more SXCH, which it may still read.
      bool deliver;
      {
        sth::scoped_lock l(s.mutex_jobs);
        deliver = s.jobs_unprocessed.empty() && s.jobs_in_progress.empty() && s.answers_due() &&
                  !plugin_cancelled(s);
      }
      bool ended = false;
      if (deliver) write_results(s, fd, c, relay, d.want, idle, ended);
      return;
    }
    if (got == sxch_read::failed) {
      pause_one_second();
      continue;
    }
    {
      sth::scoped_lock l(s.mutex_jobs);
      queue_skill_jobs_locked(s, intake, c);
    }
    finished_client = field<prop::finished>(in) != 0;
    {
      sth::scoped_lock l(s.mutex_jobs);
      idle = s.jobs_unprocessed.empty() && s.jobs_in_progress.empty() && !s.answers_due();
    }
    if (idle && finished_client) return;
  }
}

}  // namespace

void skpr_signal_handler(int sig, siginfo_t* info, void*) {
  if (is_fatal_signal(sig)) record_fatal_signal(sig, info);
  plugin_base* const skill = signalled_skill;
  if (skill != nullptr) skill->cancel();
  signal_relay::notify(sig);
  if (is_fatal_signal(sig)) die_of_fatal_signal("SKPR", sig);
}

void skpr_fetcher(ph::padj::server& node, int fd, plugin_base* plugin) {
  use_signal_stack();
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
  set_fatal_signal_client(c);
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
    // A skill whose init throws refused to start, as one that returns false; its client hears
    // why from the exception, not from what the message held when it was thrown.
    message = log_caught_failure(false, "SKPR(%s@%s, fetcher): init raised", c.u(), c.h());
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
    exchange_loop(s, fd, c, strict_demand, relay);
  }
  relay.await_delivery("SKPR", c, [&] { return plugin_cancelled(s); }, unwritten_answers(s));
  end_service(s, "SKPR", c, true);
}

void job_service_state::skpr_worker(std::int32_t w, std::uint32_t id, std::string user,
                                    std::string host) {
  using qbn::node_log;
  const qbn::service_client client{id, user, host};
  const char* u = client.u();
  const char* h = client.h();
  node_log.log(LOG_DEBUG, "SKPR(%s@%s, worker[%d]): now running.", u, h, w);
  // The faults of the skill's code reach the service's handler on this thread.
  qbn::take_fatal_signals();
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
    // The input leaves the store with the last queued run of its id.
    if (!qbn::take_queued_job(*this, "SKPR", client, w, id_job, [&](std::int32_t j) {
          const auto it = skill_jobs.find(j);
          if (it == skill_jobs.end()) return;
          store_bytes -= queued_job_bytes(std::size_t{0});
          if (--it->second.queued > 0) {
            input = it->second.text;
            return;
          }
          store_bytes -= static_cast<std::int64_t>(it->second.text.size());
          input = std::move(it->second.text);
          skill_jobs.erase(it);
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
      if (skpr_plugin->is_cancelled()) ++results_after_cancel;
      const auto [it, fresh] = skill_results.try_emplace(j);
      store_bytes += queued_job_bytes(output) - (fresh ? 0 : queued_job_bytes(it->second.first));
      it->second = {std::move(output), value};
    });
  }
  node_log.log(LOG_NOTICE, "SKPR(%s@%s, worker[%d]): exit.", u, h, w);
}

}  // namespace qbn
