#include "jobs/exec_core.h"

#include <sys/time.h>

#include <stdexcept>

#include "core/objects/ph_error.h"
#include "node/applog.h"
#include "node/server.h"

namespace qbn {
namespace {

// The calculation core is not part of this build yet: every job fails.
void unconnected_runner(ph::padj::server&, int, const std::string&, const std::string&, job&) {
  throw std::runtime_error("the calculation core is not connected");
}

job_runner the_runner = unconnected_runner;

double wall_clock() {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  return tv.tv_sec + tv.tv_usec / 1000000.0;
}

}  // namespace

void set_job_runner(job_runner r) { the_runner = r != nullptr ? r : unconnected_runner; }
job_runner current_job_runner() { return the_runner; }
bool job_runner_connected() { return the_runner != unconnected_runner; }

void exec_core(ph::padj::server& s, int worker_index, const std::string& modifier, job& record,
               double& seconds) {
  const double t0 = wall_clock();
  seconds = 0;
  try {
    std::string project;
    {
      sth::scoped_lock l(s.project_mutex);
      project = s.project_text;
    }
    the_runner(s, worker_index, project, modifier, record);
    seconds = wall_clock() - t0;
  } catch (const ph::cancelled&) {
    node_log.log(LOG_NOTICE, "exec_core(%d) cancelled", worker_index);
  } catch (...) {
    node_log.log(LOG_ERR, "exec_core(%d) caught an unexpected exception", worker_index);
  }
}

}  // namespace qbn
