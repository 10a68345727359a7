// One job through the calculation core, on the calling thread: the project is rebuilt from its
// bytes, the job's modifier applied, the modified project loaded into a fresh context and
// calculated, and the job's figures read from the result project the loader writes. Every job
// starts from the same bytes and the same random state, so equal jobs give equal figures on
// any thread. Failures are exceptions; the objects of the job are released in the reverse
// order of their creation on every way out.
#ifndef MRV_JOBS_CORE_JOB_H
#define MRV_JOBS_CORE_JOB_H

#include <cstdint>
#include <exception>
#include <string>
#include <typeinfo>

#include "protocol/job_lists.h"

namespace mrv4xml {
struct project_cls;
}
class ph_context;

namespace qbn {

// What a failure the standard library raised means for a job: one of the library's own
// exception classes with one of its texts (or the core's imitation of its range check), as
// "a position outside a list" and where the core says it lay. Empty for every other failure,
// whose text names what is wrong itself, and for std::bad_alloc.
std::string library_failure(const std::exception& e);

// The demangled name of a type ("ph::unexpected").
std::string type_name(const std::type_info& t);

// The job's reason, as run_core_job tells it, for the failure being handled (call it in a
// catch handler) in the step `step` ("calculating the project"): `context`, where given,
// names what was being calculated, `project` the elements. Empty for a cancel request and a
// refused allocation.
std::string step_failure_reason(const char* step, const ph_context* context,
                                const mrv4xml::project_cls* project);

// The state of the thread's generator at the start of every job: that of seed 1103.
inline constexpr std::uint64_t job_random_state = 0x44F330E;

// Seconds since the epoch, to the microsecond.
double wall_clock();

// `project` and `modifier` are trees in the binary node form, class id first; a modifier with
// bytes after its root element is unreadable (one report line, then the read error). Writes
// dev, n, dev2 (= dev) and empties values; with the project's misc/request_dev_per_frame true
// also the per-frame values and dev2 after misc/reduce_dev_peaks. `seconds` is 0 until the job
// ends, then its duration. Given `full_result` (an empty project node), also writes the full
// result store into it after the figures. Throws ph::cancelled on a cancel request and any
// other exception on failure; the record keeps what was written before the failure. A frame
// the calculation leaves out of a camera placed in other frames is answered as not calculated;
// one that places no frame of a camera (or an eye) observing a point group fails before the
// figures are written (ph::error_incomplete_result, naming the camera, groups and frames).
// `worker_threads` caps the threads of the solvers' own pools (0: one per processor); the
// figures do not depend on it. Given `reason` (empty), a failure also writes there the job's
// reason in the project's words: the step, what was being calculated or the element or
// modifier entry, and what is wrong; the exception is thrown as it is. It stays empty for a
// cancel request, a refused allocation and a failure the job's own texts name.
void run_core_job(const std::string& project, const std::string& modifier, job& record,
                  double& seconds, mrv4xml::project_cls* full_result = nullptr,
                  int worker_threads = 0, std::string* reason = nullptr);

}  // namespace qbn

#endif
