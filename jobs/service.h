// What the project and the skill service share: the client's names for their log lines, the
// connection set up for a long conversation once the client is accepted, the process-list
// entry of a service, the start and end of the service threads, and the signal relay. A
// service's signal handler only records the request and writes a byte into the relay's pipe;
// the relay thread, which blocks every signal, then wakes every waiting thread under its mutex
// (so no wake-up is lost) and shuts the connection's reading side, so a read that is waiting
// for the client fails. From the service's first exchange on, the relay also watches the
// connection: a client that has gone takes its queued and running jobs with it.
#ifndef MRV_JOBS_SERVICE_H
#define MRV_JOBS_SERVICE_H

#include <signal.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "sth/sth_thread.h"

namespace qbn {

class job_service_state;

// The client of a service, as its log lines name it.
struct service_client {
  std::uint32_t id_user = 0;
  std::string user;
  std::string host;
  const char* u() const { return user.c_str(); }
  const char* h() const { return host.c_str(); }
};

// A conversation without deadlines: the request deadline disarmed, no socket time limits, and
// TCP keep-alive, so that a client whose host has vanished (no FIN, no reset) is found gone
// within client_keepalive_seconds while one that is there and idle keeps its place. Until a
// service has registered its client, the conversation keeps the deadline of every request.
void prepare_long_conversation(int fd);
// How long a registered client's connection may stay unanswered: idle for
// client_keepalive_idle_seconds, then probed every client_keepalive_interval_seconds. Data
// the node has sent that stays unacknowledged as long is given up as well.
inline constexpr int client_keepalive_idle_seconds = 30;
inline constexpr int client_keepalive_interval_seconds = 10;
inline constexpr int client_keepalive_seconds = 90;

// Blocks every signal in the calling thread for its life, so threads created meanwhile start
// with all signals blocked.
class all_signals_blocked {
 public:
  all_signals_blocked();
  ~all_signals_blocked();
  all_signals_blocked(const all_signals_blocked&) = delete;
  all_signals_blocked& operator=(const all_signals_blocked&) = delete;

 private:
  sigset_t old_;
};
// Lets every signal through in the calling thread.
void unblock_all_signals();

class signal_relay {
 public:
  // What the relay does for each recorded signal, on its own thread; signal 0 when the client
  // has gone.
  using action = void (*)(job_service_state& s, int fd, int sig);
  // How the service cancels its jobs (a signal's handler does the same).
  using canceller = void (*)(job_service_state& s);

  // Opens the pipe and starts the relay thread (with every signal blocked). False when either
  // failed; signals are then only recorded.
  bool start(job_service_state& s, int fd, action act);
  // From the first exchange on: once the client has gone while jobs are queued or running,
  // the relay logs "<service>(user@host, fetcher): the client has closed the connection, its
  // jobs are cancelled.", cancels them and runs its action with signal 0, once. Gone is a
  // hang-up, a reset, a failed write or a silent peer that the keep-alive gave up; and, while
  // the service still needs a message from the client, its end of sending (a FIN) after
  // every byte before it was read. A signal's cancel ends the watch.
  void watch_client(const char* service, const service_client& c, canceller cancel);
  // Around each read of a client's message during the watch: a FIN that comes meanwhile is
  // judged once the read is done. `said_all`: that message was the last one the service needs
  // from the client, so that from then on its FIN is no leave.
  void reading_client();
  void read_client_done(bool said_all);
  // Ends and joins the relay thread; signals after this are only recorded.
  void stop();
  ~signal_relay() { stop(); }

  // From a signal handler (async-signal-safe): hands the signal to the relay.
  static void notify(int sig);
  // From a handler of a fatal signal: waits at most one second until the relay has dealt
  // with it (async-signal-safe). False without a relay or when it did not answer in time.
  static bool await_ack();
  // From the relay's action: lets a waiting await_ack return.
  static void ack();

 private:
  void run();
  void client_gone();
  // Whether a FIN seen on the connection means the client has gone (see watch_client).
  bool fin_is_leave() const;

  job_service_state* s_ = nullptr;
  int fd_ = -1;
  int relay_read_ = -1;
  action act_ = nullptr;
  // The watch, set before its byte goes into the pipe and read by the relay thread after it.
  const char* service_ = nullptr;
  service_client client_;
  canceller cancel_ = nullptr;
  // The service's reads, set by its fetcher and looked at by the relay thread.
  std::atomic<bool> reading_{false};
  std::atomic<bool> said_all_{false};
  std::unique_ptr<sth::thread_bound<signal_relay>> thread_;
};

// Wakes the fetcher, the workers and the updater under their mutexes.
void wake_service_threads(job_service_state& s);

// Installs a handler for `signals` (a list ending with 0) without SA_RESTART, so that a call
// the signal interrupts fails: the plain form with an empty mask and no flags, the other with
// every signal blocked while it runs, SA_SIGINFO and SA_ONSTACK (on a thread's signal stack,
// where it has one: use_signal_stack).
void install_service_handler(const int* signals, void (*handler)(int));
void install_service_handler(const int* signals, void (*handler)(int, siginfo_t*, void*));

// Starts the updater and one worker per core on `worker` (all signals blocked meanwhile). On a
// failure logs "<service>(user@host, fetcher): couldn't create update-thread: ..." or
// "... worker-thread: ..." at LOG_CRIT, withdraws the client and ends the process.
void start_service_threads(job_service_state& s, const char* service, const service_client& c,
                           void (job_service_state::*worker)(std::int32_t, std::uint32_t,
                                                             std::string, std::string));
// The end of a service: jobs_expected false under both mutexes with their broadcasts, the
// updater and the workers joined (those that were started), the client withdrawn when it
// was registered.
void end_service(job_service_state& s, const char* service, const service_client& c,
                 bool registered);
// Registers the client (exclusive lock byte 1) and logs the client count; a full clients
// table refuses it with a LOG_ERR line. False when refused. An accepted client's connection
// `fd` becomes a long conversation; a refused one keeps its deadlines.
bool register_service_client(job_service_state& s, const char* service, const service_client& c,
                             int fd);
void withdraw_service_client(job_service_state& s, const service_client& c);

// A worker's thread slot for its next job, counted in num_threads_used when taken. Without
// any thread on the node the worker wakes the fetcher ("<service>(user@host, worker[i])
// signal to fetcher.") and is to end; without a free slot it has slept half a second and is
// to look for work again.
enum class worker_slot { taken, retry, end };
worker_slot take_worker_slot(job_service_state& s, const char* service, const service_client& c,
                             int worker_index);
// Gives the slot back, then counts it out of num_threads_used.
void give_worker_slot_back(job_service_state& s, std::uint32_t id_user);

// A worker's next queued job, taken under mutex_jobs: moved from the queue to the jobs in
// progress, its input read by input(id_job), the fetcher woken ("<service>(user@host,
// worker[i]) job-queue changed, signal to fetcher."). False when another worker took the last
// one. A failure on the way is logged ("... exception (1).") and the job counts as taken.
bool take_queued_job(job_service_state& s, const char* service, const service_client& c,
                     int worker_index, std::int32_t& id_job,
                     const std::function<void(std::int32_t)>& input);
// A worker's result, stored under mutex_jobs: "<service>(...) inserting result.", the job
// moved from in progress to finished, store(id_job), the fetcher woken; a failure is logged
// ("... exception (2).").
void store_job_result(job_service_state& s, const char* service, const service_client& c,
                      int worker_index, std::int32_t id_job,
                      const std::function<void(std::int32_t)>& store);

// Sleeps one second (a pause after a failed read or write).
void pause_one_second();

}  // namespace qbn

#endif
