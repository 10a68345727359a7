// One project job on the calling worker thread: the run's clock and its outer contract around
// the calculation core's job run (jobs/core_job.h), which rebuilds the project, applies the
// modifier, calculates and reads the figures into the record. Nothing escapes: a cancel and
// every other failure are logged, a failure with its reason and the job's number, and the
// record keeps what the caller or the run put there, with seconds 0. The run alone meets the
// memory bound (util/memory_budget.h), with what it holds itself, whatever its siblings hold;
// it is refused on the worker's thread (threads the run starts count for it, not refused): a
// run refused memory failed ("out of memory"), also where the core caught the refusal and went
// on, and its record is that of a failed job.
#ifndef MRV_JOBS_EXEC_CORE_H
#define MRV_JOBS_EXEC_CORE_H

#include <string>

#include "protocol/job_lists.h"

namespace ph::padj {
class server;
}

namespace qbn {

class job_service_state;

// Runs one job on a copy of the service's project bytes; fills dev, n, dev2 and values of the
// record, or throws.
using job_runner = void (*)(ph::padj::server& s, int worker_index, const std::string& project,
                            const std::string& modifier, job& record);

// Tests and benchmarks of the services put a runner of their own in place of the calculation
// core; null (the default) runs every job through the core.
void set_job_runner(job_runner r);

// The pool threads one job may start: the cores shared evenly among the service's workers
// (each of which runs one job at a time), at least one.
int core_worker_threads(int cores, int service_workers);

// Logs at LOG_ERR the failure being handled, in a catch block of a job service: the text of
// `format`, ": " and the reason on one line, the memory bound's refusal ("out of memory") when
// `refused` (then also outside a catch block), else the exception's own text or its type.
// Without the reason when even that cannot be made (no memory left for it). Returns the reason
// logged, empty without one.
std::string log_caught_failure(bool refused, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// REQUIRES: the caller set id_job, dev +inf, n 0, dev2 +inf and no values.
void exec_core(job_service_state& s, int worker_index, const std::string& modifier, job& record,
               double& seconds);

}  // namespace qbn

#endif
