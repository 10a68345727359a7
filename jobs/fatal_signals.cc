#include "jobs/fatal_signals.h"

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>

#include "jobs/job_service_state.h"
#include "node/applog.h"

namespace qbn {
namespace {

constexpr int fatal_signals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

// The worker and the job the calling thread is running, for the handler on the thread a fault
// stops (a fixed offset from the thread pointer: safe to read there); worker -1 outside a job.
thread_local int running_worker __attribute__((tls_model("initial-exec"))) = -1;
thread_local int running_job __attribute__((tls_model("initial-exec"))) = 0;

// The first fatal signal of the process and the job it hit, recorded by the handler before the
// relay hears of it: a worker, `outside_jobs` for a fault of a thread that runs no job, -1 for a
// signal sent from outside.
constexpr int outside_jobs = -2;
std::atomic<int> fatal_signal{0};
std::atomic<int> fatal_worker{-1};
std::atomic<int> fatal_job{0};

service_client the_client;

// The jobs of the service whose results the client will not get (jobs_unanswered: queued,
// running, finished and not delivered, refused and not yet answered), without the one a fatal
// signal hit when `one_hit`; -1 when the job queues stay held (the thread the signal stopped
// may hold them: it is not waited for long).
int ending_jobs(job_service_state& s, bool one_hit) {
  for (int i = 0; i < 200; ++i) {
    if (pthread_mutex_trylock(s.mutex_jobs.native()) == 0) {
      const std::size_t n = s.jobs_unanswered();
      pthread_mutex_unlock(s.mutex_jobs.native());
      return one_hit && n > 0 ? static_cast<int>(n - 1) : static_cast<int>(n);
    }
    usleep(1000);
  }
  return -1;
}

// A thread's stack for its signal handlers, below it a page that may not be touched. Room for
// the handler and a log line at once, with the sanitizers' larger frames.
class signal_stack {
 public:
  signal_stack() {
    const long page = sysconf(_SC_PAGESIZE);
    const long least = sysconf(_SC_SIGSTKSZ);
    const std::size_t room =
        std::max<std::size_t>(std::size_t{128} << 10, least > 0 ? 4 * std::size_t(least) : 0);
    bytes_ = room + static_cast<std::size_t>(page);
    void* m = mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK,
                   -1, 0);
    if (m == MAP_FAILED) return;
    mprotect(m, static_cast<std::size_t>(page), PROT_NONE);
    stack_t ss{};
    ss.ss_sp = static_cast<char*>(m) + page;
    ss.ss_size = room;
    if (sigaltstack(&ss, &before_) != 0) {
      munmap(m, bytes_);
      return;
    }
    memory_ = m;
  }
  ~signal_stack() {
    if (memory_ == nullptr) return;
    // The stack the thread had before (a sanitizer's, say) is its own again, or none.
    if ((before_.ss_flags & SS_DISABLE) != 0) {
      before_ = stack_t{};
      before_.ss_flags = SS_DISABLE;
    }
    sigaltstack(&before_, nullptr);
    munmap(memory_, bytes_);
  }
  signal_stack(const signal_stack&) = delete;
  signal_stack& operator=(const signal_stack&) = delete;

 private:
  void* memory_ = nullptr;
  std::size_t bytes_ = 0;
  stack_t before_{};
};

}  // namespace

bool is_fatal_signal(int sig) {
  for (int f : fatal_signals)
    if (sig == f) return true;
  return false;
}

void take_fatal_signals() {
  sigset_t faults;
  sigemptyset(&faults);
  for (int f : fatal_signals) sigaddset(&faults, f);
  pthread_sigmask(SIG_UNBLOCK, &faults, nullptr);
  use_signal_stack();
}

void use_signal_stack() { thread_local const signal_stack own; }

running_job_mark::running_job_mark(int worker, int job) {
  running_job = job;
  running_worker = worker;
}

running_job_mark::~running_job_mark() { running_worker = -1; }

void set_fatal_signal_client(const service_client& c) { the_client = c; }

void record_fatal_signal(int sig, const siginfo_t* info) {
  int none = 0;
  if (!fatal_signal.compare_exchange_strong(none, sig)) {
    // Another thread's fatal signal is ending the process: this one waits for the end.
    for (;;) pause();
  }
  const bool own = info != nullptr && (info->si_code > 0 || info->si_pid == getpid());
  if (own && running_worker >= 0) {
    fatal_job = running_job;
    fatal_worker = running_worker;
  } else if (own) {
    fatal_worker = outside_jobs;
  }
}

void die_of_fatal_signal(const char* service, int sig) {
  // A fixed text, formatted without the C library's printf: safe in the handler.
  if (!signal_relay::await_ack())
    node_log.log_at_once(LOG_ERR, "%s: signal %d; the service ends without its relay.", service,
                         sig);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, nullptr);
  raise(sig);
}

void log_fatal_signal(job_service_state& s, const char* service, int sig) {
  // The thread the signal stopped may be inside the log: its lines go past the queue.
  node_log.log_at_once(LOG_ERR, "%s: signal %d.", service, sig);
  const int w = fatal_worker;
  if (w >= 0 || w == outside_jobs) {
    const service_client& c = the_client;
    char count[16] = "unknown";
    const int n = ending_jobs(s, w >= 0);
    if (n >= 0) std::snprintf(count, sizeof count, "%d", n);
    if (w >= 0)
      node_log.log_at_once(LOG_ERR,
                           "%s(%s@%s, worker[%d]): job %d: signal %d, the service ends; "
                           "other jobs of the client that end with it: %s.",
                           service, c.u(), c.h(), w, fatal_job.load(), sig, count);
    else
      node_log.log_at_once(LOG_ERR,
                           "%s(%s@%s): signal %d on a thread that runs no job, the service "
                           "ends; jobs of the client that end with it: %s.",
                           service, c.u(), c.h(), sig, count);
  }
  signal_relay::ack();
}

}  // namespace qbn
