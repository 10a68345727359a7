// One project job on the calling worker thread: the run's clock and its outer contract around
// the job runner, which rebuilds the project, applies the modifier, calculates and reads the
// figures into the record. Nothing escapes: a cancel and every other failure are logged, and
// the record keeps what the caller or the runner put there, with seconds 0.
#ifndef MRV_JOBS_EXEC_CORE_H
#define MRV_JOBS_EXEC_CORE_H

#include <string>

#include "protocol/job_lists.h"

namespace ph::padj {
class server;
}

namespace qbn {

// Runs one job on a copy of the service's project bytes; fills dev, n, dev2 and values of the
// record, or throws.
using job_runner = void (*)(ph::padj::server& s, int worker_index, const std::string& project,
                            const std::string& modifier, job& record);

// The runner of this build. Until the calculation core is connected it throws for every job,
// so every job answers dev +inf and n 0.
void set_job_runner(job_runner r);
job_runner current_job_runner();
bool job_runner_connected();

// REQUIRES: the caller set dev +inf, n 0, dev2 +inf and no values.
void exec_core(ph::padj::server& s, int worker_index, const std::string& modifier, job& record,
               double& seconds);

}  // namespace qbn

#endif
