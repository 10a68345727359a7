#include "jobs/exec_core.h"

#include <algorithm>

#include "core/objects/ph_error.h"
#include "jobs/core_job.h"
#include "jobs/job_service_state.h"
#include "node/applog.h"
#include "node/server.h"
#include "sth/sth_processors.h"

namespace qbn {
namespace {

job_runner the_runner = nullptr;

}  // namespace

void set_job_runner(job_runner r) { the_runner = r; }

int core_worker_threads(int cores, int service_workers) {
  return std::max(1, cores / std::max(1, service_workers));
}

void exec_core(job_service_state& s, int worker_index, const std::string& modifier, job& record,
               double& seconds) {
  const double t0 = wall_clock();
  seconds = 0;
  try {
    std::string project;
    {
      sth::scoped_lock l(s.project_mutex);
      project = s.project_text;
    }
    if (the_runner != nullptr) {
      the_runner(s.node, worker_index, project, modifier, record);
    } else {
      double job_seconds = 0;
      run_core_job(project, modifier, record, job_seconds, nullptr,
                   core_worker_threads(sth_num_processors(), s.node.num_cores));
    }
    seconds = wall_clock() - t0;
  } catch (const ph::cancelled&) {
    node_log.log(LOG_NOTICE, "exec_core(%d) cancelled", worker_index);
  } catch (...) {
    node_log.log(LOG_ERR, "exec_core(%d) caught an unexpected exception", worker_index);
  }
}

}  // namespace qbn
