// The project worker: takes a thread slot for the user, then the next queued job, runs it
// through exec_core without holding any lock, gives the slot back and stores the result.
#include <unistd.h>

#include <limits>
#include <optional>

#include "core/objects/ph_error.h"
#include "jobs/exec_core.h"
#include "jobs/fatal_signals.h"
#include "jobs/job_service_state.h"
#include "jobs/service.h"
#include "jobs/thread_slots.h"
#include "node/applog.h"

namespace qbn {
namespace {

bool cancelled() { return ph::cancel_flag.load() != 0; }

}  // namespace

void job_service_state::sprj_worker(std::int32_t w, std::uint32_t id, std::string user,
                                    std::string host) {
  using qbn::node_log;
  const qbn::service_client client{id, user, host};
  const char* u = client.u();
  const char* h = client.h();
  // The lines between two runs go out together, in one write before the next run (or before
  // a wait for work, or at the end); the run itself logs as any thread does.
  std::optional<qbn::applog::held_lines> held(std::in_place, node_log);
  node_log.log(LOG_DEBUG, "SPRJ(%s@%s, worker[%d]): now running.", u, h, w);
  // A fault of the core reaches the service's handler on this thread, named with its job.
  qbn::take_fatal_signals();
  for (;;) {
    node_log.log(LOG_DEBUG, "SPRJ(%s@%s, worker[%d]): lock.", u, h, w);
    bool queue_empty = true, expected = false;
    {
      sth::scoped_lock l(mutex_jobs);
      if (jobs_unprocessed.empty() && jobs_expected && !cancelled()) {
        node_log.log(LOG_DEBUG, "SPRJ(%s@%s, worker[%d]): start waiting.", u, h, w);
        held->write_now();
        cond_jobs.wait(mutex_jobs);
        node_log.log(LOG_DEBUG, "SPRJ(%s@%s, worker[%d]): stop waiting.", u, h, w);
      }
      queue_empty = jobs_unprocessed.empty();
      expected = jobs_expected;
    }
    node_log.log(LOG_DEBUG, "SPRJ(%s@%s, worker[%d]): unlock.", u, h, w);
    if (cancelled()) {
      node_log.log(LOG_NOTICE, "SPRJ(%s@%s, worker[%d]): cancelled.", u, h, w);
      break;
    }
    if (!expected) {
      node_log.log(LOG_NOTICE, "SPRJ(%s@%s, worker[%d]): no more jobs, will exit", u, h, w);
      break;
    }
    if (queue_empty) continue;

    const qbn::worker_slot slot = qbn::take_worker_slot(*this, "SPRJ", client, w);
    if (slot == qbn::worker_slot::end) break;
    if (slot == qbn::worker_slot::retry) continue;

    std::int32_t id_job = 0;
    std::string modifier;
    if (!qbn::take_queued_job(*this, "SPRJ", client, w, id_job,
                              [&](std::int32_t j) { modifier = jobs.at(j)->modifier; })) {
      qbn::give_worker_slot_back(*this, id);  // another worker was faster
      continue;
    }

    node_log.log(LOG_NOTICE, "SPRJ(%s@%s, worker[%d]): working on job %d, length %d", u, h, w,
                 id_job, static_cast<int>(modifier.size()));
    held.reset();
    qbn::job record;
    record.id_job = id_job;
    record.dev = std::numeric_limits<double>::infinity();
    record.n = 0;
    record.dev2 = std::numeric_limits<double>::infinity();
    double seconds = 0;
    {
      const qbn::running_job_mark mark(w, id_job);
      qbn::exec_core(*this, w, modifier, record, seconds);
    }
    held.emplace(node_log);

    if (cancelled()) {
      // The end of the service takes back all of the user's slots.
      node_log.log(LOG_NOTICE, "SPRJ(%s@%s, worker[%d]) cancelled, signal to fetcher.", u, h, w);
      sth::scoped_lock l(mutex_jobs);
      cond_exch.broadcast();
      break;
    }
    node_log.log(LOG_NOTICE, "SPRJ(%s@%s, worker[%d]): dev_px = %f", u, h, w, record.dev);
    qbn::give_worker_slot_back(*this, id);

    qbn::store_job_result(*this, "SPRJ", client, w, id_job, [&](std::int32_t j) {
      qbn::job& stored = *jobs.at(j);
      stored.dev = record.dev;
      stored.n = record.n;
      stored.dev2 = record.dev2;
      stored.values = std::move(record.values);
      stored.seconds = seconds;
    });
  }
  node_log.log(LOG_NOTICE, "SPRJ(%s@%s, worker[%d]): exit.", u, h, w);
}

}  // namespace qbn
