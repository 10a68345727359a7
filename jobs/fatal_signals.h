// The fatal signals of a job service (a fault of the code a job runs: memory, bus, arithmetic,
// an illegal instruction; or an abort): let through on the workers, so that the service's
// handler runs on the thread the signal stopped, recorded there with the worker and the job
// that thread runs, and logged by the service's signal relay before the process dies of it.
// Blocked, such a signal ends the process at once, without a line. The handler runs on a stack
// of the thread's own beside its stack, so that a thread that has run out of stack (a skill's
// unbounded recursion) still reaches it.
#ifndef MRV_JOBS_FATAL_SIGNALS_H
#define MRV_JOBS_FATAL_SIGNALS_H

#include <signal.h>

#include "jobs/service.h"

namespace qbn {

struct job_service_state;

bool is_fatal_signal(int sig);

// Lets the fatal signals through on the calling thread (a worker, and the threads it starts),
// with use_signal_stack.
void take_fatal_signals();

// Gives the calling thread, once, a stack for the handlers of its signals (kept until the
// thread ends, the one it had then given back): a fault from running out of the thread's own
// stack still runs the handler. A service's fetcher and its workers call it first.
void use_signal_stack();

// Marks the calling worker's job for the handler while the job runs.
class running_job_mark {
 public:
  running_job_mark(int worker, int job);
  ~running_job_mark();
  running_job_mark(const running_job_mark&) = delete;
  running_job_mark& operator=(const running_job_mark&) = delete;
};

// The client whose jobs end with the service, for the relay's line; set before the workers
// start.
void set_fatal_signal_client(const service_client& c);

// From a handler of a fatal signal: records the first one of the process and the job it hit
// (a fault, or an abort of the process's own, hits the job its thread runs; a signal sent from
// outside none). A later fatal signal of another thread waits here for the process to end.
void record_fatal_signal(int sig, const siginfo_t* info);

// From the same handler, once the relay has been told: waits for the relay's lines and raises
// the signal again with its default action, which ends the process as the handler returns.
// Without a relay (before it starts, after it stops) or one that does not answer, the handler
// writes "<service>: signal N; the service ends without its relay." itself.
void die_of_fatal_signal(const char* service, int sig);

// From the relay: "<service>: signal N." and the line naming the worker and the job the signal
// hit, or a thread that runs no job, with the client's other jobs that end with the service;
// then lets the handler go on.
void log_fatal_signal(job_service_state& s, const char* service, int sig);

}  // namespace qbn

#endif
