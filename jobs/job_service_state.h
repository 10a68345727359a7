// The state of one job service (the project service SPRJ or the skill service SKPR): made by
// the connection's process when it turns into the service, handed to the service's threads,
// gone when the service ends. The node's process state (its tables, lock file, cores, own
// address) stays in the server and is reached through `node`.
#ifndef MRV_JOBS_JOB_SERVICE_STATE_H
#define MRV_JOBS_JOB_SERVICE_STATE_H

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "protocol/job_lists.h"
#include "skills/plugin_base.h"
#include "sth/sth_mutex.h"
#include "sth/sth_thread.h"

namespace ph::padj {
class server;
}

namespace qbn {

// What one job of the store counts against the memory bound: its modifier and a KiB for the
// record, its places in the store and its queues, and its lines on the way in (the service
// holds about that much per job of an SJOB of empty modifiers).
inline std::int64_t queued_job_bytes(const std::string& modifier) {
  return 1024 + static_cast<std::int64_t>(modifier.size());
}

class job_service_state {
 public:
  explicit job_service_state(ph::padj::server& node_process) : node(node_process) {}
  job_service_state(const job_service_state&) = delete;
  job_service_state& operator=(const job_service_state&) = delete;

  // The process the service runs in.
  ph::padj::server& node;

  std::uint32_t id_user = 0;        // the client of the service
  std::string project_text;         // SPRJ: the project bytes; jobs copy it under project_mutex
  sth::mutex<true> project_mutex;
  std::string project;              // SKPR: the text of the request
  // The job store and its queues: an id stands in at most one queue and has its record here.
  std::map<std::int32_t, std::unique_ptr<job>> jobs;
  std::deque<std::int32_t> jobs_unprocessed;  // waiting for a worker, in arrival order
  std::set<std::int32_t> jobs_in_progress;    // being run
  std::deque<std::int32_t> jobs_finished;     // waiting for delivery, in finishing order
  std::int64_t store_bytes = 0;  // the store's records by queued_job_bytes, against the bound
  std::map<std::int32_t, std::string> skill_jobs;                             // SKPR inputs
  std::map<std::int32_t, std::pair<std::string, double>> skill_results;      // SKPR results
  bool jobs_expected = false;  // false tells workers and updater to end
  sth::mutex<true> mutex_jobs;  // the store, the queues, jobs_expected (for the workers)
  sth::cond<true, false> cond_jobs;  // workers wait for queued jobs
  sth::cond<true, false> cond_exch;  // the fetcher waits for changes of the queues
  std::int32_t num_threads_used = 0;  // slots the service's workers hold now
  sth::mutex<true> mutex_update;      // num_threads_used, jobs_expected (for the updater)
  sth::cond<true, false> cond_update;
  std::unique_ptr<sth::thread_bound<job_service_state, std::uint32_t, std::string, std::string>>
      updater;
  std::vector<std::unique_ptr<sth::thread_bound<job_service_state, std::int32_t, std::uint32_t,
                                                std::string, std::string>>>
      workers;
  // The skill object of an SKPR service; null in a project service.
  plugin_base* skpr_plugin = nullptr;

  // Thread bodies: a project worker, the thread-use reporter of both services and a skill
  // worker.
  void sprj_worker(std::int32_t worker_index, std::uint32_t id_user, std::string user,
                   std::string host);
  void sprj_updater(std::uint32_t id_user, std::string user, std::string host);
  void skpr_worker(std::int32_t worker_index, std::uint32_t id_user, std::string user,
                   std::string host);
};

}  // namespace qbn

#endif
