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
#include <sys/socket.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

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
// TCP keep-alive, so that an idle client is asked now and then whether its host is still
// there. Until a service has registered its client, the conversation keeps the deadline of
// every request. Whether a host that answers nothing has vanished is the relay's judgement
// (host_silence): the kernel's own limits are set far beyond it (long_conversation_limit_ms),
// so that they end no client whose host still answers now and then, however lossy its link.
void prepare_long_conversation(int fd);
// A registered client's host that answers none of the node's asks for
// client_keepalive_seconds has vanished. The node asks an idle client's host with keep-alive
// probes after client_keepalive_idle_seconds idle. A host that has not answered is asked again
// every client_ask_again_seconds (keep-alive probes, unacknowledged data sent again): 30 asks
// within the silence; a closed window is probed every client_window_probe_seconds at most,
// the longest time between two asks: 10 probes within it (the kernel ends a connection after
// tcp_retries2 unanswered window probes, commonly 15, however close they come: so spaced, they
// outlast the node's rule). Through loss of p each way at random, an ask and its answer get
// through with the chance (1-p)^2 and each answer begins the count again, so a present client
// is given up with the chance (1-(1-p)^2)^30 per answer while the node's data flows or it is
// idle (below 1e-9 up to 25 %), and (1-(1-p)^2)^10 per probe of a closed window (below 1e-9
// up to 5 %; at 50 %, one in 18). So spaced only where the kernel takes TCP_RTO_MAX_MS.
inline constexpr int client_keepalive_idle_seconds = 30;
inline constexpr int client_ask_again_seconds = 3;
inline constexpr int client_window_probe_seconds = 10;
inline constexpr int client_keepalive_seconds = 90;
// How long the kernel itself resends to a host that acknowledges nothing, or waits for a
// host that acknowledges nothing while it is probed, before it ends the connection: ten
// times the node's own rule, which ends a vanished host first. A closed window whose probes
// are answered is never ended by it (host_silence lifts it meanwhile).
inline constexpr int long_conversation_limit_ms = 15 * 60 * 1000;

// The bound on the time between two retransmissions or window probes of a connection, in the
// kernels that take it (from Linux 6.15 on; the C library's headers may not name it yet).
// Older ones refuse it, and their resends and window probes back off to two minutes apart.
#ifndef TCP_RTO_MAX_MS
#define TCP_RTO_MAX_MS 44
#endif
// Whether this kernel takes that bound, asked of a TCP socket of its own through `set`:
// setsockopt, or a test's stand-in; when not, errno says why. Where it does not, the option
// fails on every connection.
using socket_option_setter = int (*)(int fd, int level, int name, const void* value,
                                     socklen_t len);
bool kernel_bounds_resending(socket_option_setter set = ::setsockopt);
// Once at the node's start: where the kernel has no such bound, logs at LOG_WARNING "the
// kernel takes no TCP_RTO_MAX_MS (<reason>): ..." with what a client then loses.
void log_unbounded_resending(socket_option_setter set = ::setsockopt);

// Tells a client's host that has vanished from one that is there but reads slowly or not at
// all, from the kernel's view of the connection, looked at about once a second. The silence
// counts from the first ask that goes unanswered (data sent, a keep-alive or window probe): a
// host that has answered none of the asks since for client_keepalive_seconds, and then
// client_window_probe_seconds more for the answer to the last of them, has vanished. So
// an outage shorter than client_keepalive_seconds keeps the client, and a host that answers
// the probes of its closed window, or opens it a little now and then, is there however long it
// reads. An idle connection that nobody asks is never silent.
class host_silence {
 public:
  // One look: `last_ack_ms` since the host's last acknowledgement, `asked` whether the node
  // waits for one, `now_ms` on a steady clock. True once the host has vanished.
  bool vanished(std::uint32_t last_ack_ms, bool asked, std::int64_t now_ms);
  // One look at connection `fd` (its tcp_info); false when the kernel does not say. While the
  // host's window is closed, the kernel's limit (long_conversation_limit_ms) is lifted, since
  // it would also end a host that answers every probe, and the window is probed every
  // client_window_probe_seconds; once the window opens the limit holds again and data is sent
  // again every client_ask_again_seconds.
  bool vanished(int fd);

 private:
  bool asking_ = false;
  std::int64_t unanswered_since_ms_ = 0;
};

// The results a service has written to its client, by the connection's byte count at the end
// of each message, so that its end can tell how many the client's host has not acknowledged.
// Counts nothing on a connection that is not TCP.
class sent_results {
 public:
  // After a message with `results` results was written: `whole`, or its write failed (the
  // message is not delivered whole, whatever of it went out).
  void written(int fd, int results, bool whole);
  // The results in messages the host has not wholly acknowledged or that were not written
  // whole, and the bytes of the connection it has not acknowledged, when the kernel says.
  struct undelivered {
    int results = 0;
    std::int64_t bytes = 0;
  };
  undelivered unacknowledged(int fd) const;

 private:
  struct message_end {
    std::uint64_t at;
    int results;
  };
  std::vector<message_end> ends_;
  int lost_ = 0;  // the results of messages not written whole
};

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
  // hang-up, a reset or a failed write; and, while the service still needs a message from the
  // client, its end of sending (a FIN) after every byte before it was read. A host that has
  // vanished (host_silence) is logged first as "<service>(user@host, fetcher): no answer from
  // the client's host for 90 s, the connection is given up.": the connection is shut, so a
  // read or write that waits on it fails, and the service is cancelled whether or not jobs
  // are left. A connection the kernel has ended because its host acknowledged nothing within
  // its limit is no close: "<service>(user@host, fetcher): the connection has timed out, the
  // client's host acknowledged nothing within the kernel's limit." (with "; its jobs are
  // cancelled." when jobs were left), and the service is cancelled. A signal's cancel ends
  // the watch.
  void watch_client(const char* service, const service_client& c, canceller cancel);
  // Around each read of a client's message during the watch: a FIN that comes meanwhile is
  // judged once the read is done. `said_all`: that message was the last one the service needs
  // from the client, so that from then on its FIN is no leave.
  void reading_client();
  void read_client_done(bool said_all);
  // After a message with `results` results was written to the client: `whole`, or its write
  // failed.
  void results_written(int results, bool whole) { sent_.written(fd_, results, whole); }
  // Before a service ends: waits until the client's host has acknowledged every byte the
  // service wrote, so that the end of the process drops none of them however slowly the
  // client reads. Ends at once on `cancelled`, and when the connection fails or the host has
  // vanished (then given up with the relay's line, whichever of the two found it first).
  // A connection the kernel ended is named as the watch names it, when the relay has not. When
  // results were not delivered it logs at LOG_ERR "<service>(user@host, fetcher): N results
  // were not delivered, B bytes unacknowledged by the client's host." ("1 result was", "1
  // byte"): N counts those the host has not acknowledged (sent_results) and those no message
  // carried, which `unwritten` tells once the wait is over.
  void await_delivery(const char* service, const service_client& c,
                      const std::function<bool()>& cancelled,
                      const std::function<int()>& unwritten);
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
  // Why the watched client is gone (see watch_client).
  enum class gone_cause { left, vanished, timed_out };
  void client_gone(gone_cause cause);
  // Logs the line of a vanished host and shuts the connection; false when that was done
  // before (by the relay or by await_delivery).
  bool give_up_host(const char* service, const service_client& c);
  // Logs the line of a connection the kernel ended, once (by the relay or by await_delivery).
  void name_kernel_end(const char* service, const service_client& c);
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
  std::atomic<bool> given_up_{false};
  std::atomic<bool> end_named_{false};
  // Written and read by the service's fetcher only.
  sent_results sent_;
  std::unique_ptr<sth::thread_bound<signal_relay>> thread_;
};

// The answers due that no message carried (job_service_state::answers_unwritten), for
// await_delivery: taken under mutex_jobs when it asks.
std::function<int()> unwritten_answers(job_service_state& s);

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

// Whether a read or write on a client's connection `fd` that failed with `err` met a
// connection that has ended (reset, timed out, shut for writing, or its error set): the client
// is gone, whether or not jobs are left, and no later write reaches it.
bool connection_ended(int fd, int err);

// Sleeps one second (a pause after a failed read or write).
void pause_one_second();

}  // namespace qbn

#endif
