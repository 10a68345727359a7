#include "jobs/service.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <linux/sockios.h>
#include <linux/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>

#include "jobs/job_service_state.h"
#include "jobs/service_table.h"
#include "jobs/thread_slots.h"
#include "node/applog.h"
#include "node/locked_tables.h"
#include "node/connection.h"
#include "node/server.h"
#include "node/startup.h"
#include "protocol/sys_io.h"

namespace qbn {
namespace {

// The relay's pipes, process-wide for the signal handlers; -1 while there is none.
volatile sig_atomic_t relay_write_fd = -1;
volatile sig_atomic_t ack_read_fd = -1;
volatile sig_atomic_t ack_write_fd = -1;

constexpr unsigned char stop_byte = 0;
// No signal's number: the service asks the relay to watch its client from now on.
constexpr unsigned char watch_byte = 0xFF;
// How soon the relay looks again at a client that has gone while no job was left to cancel.
constexpr int gone_recheck_ms = 200;
// How often the relay looks whether a watched client's host still answers.
constexpr int silence_check_ms = 1000;
// How often a service about to end looks whether its last bytes have reached the client.
constexpr int delivery_check_ms = 100;

// The kernel's connection states that tcp_info reports (its own numbering).
constexpr int tcp_state_established = 1;
constexpr int tcp_state_close_wait = 8;

// The kernel's view of connection `fd`; false when it does not say (not TCP). `len` tells
// which of the later fields this kernel fills.
bool read_tcp_info(int fd, tcp_info& info, socklen_t& len) {
  info = tcp_info{};
  len = sizeof info;
  return getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len) == 0;
}

bool conversing(const tcp_info& info) {
  return info.tcpi_state == tcp_state_established || info.tcpi_state == tcp_state_close_wait;
}

// Whether the host's window holds the node's data back: data waits and nothing is in flight
// (the kernel then probes the window), or the host has shut its window on data in flight.
bool window_closed(int fd, const tcp_info& info, socklen_t len) {
  const bool window_known = len >= offsetof(tcp_info, tcpi_snd_wnd) + sizeof info.tcpi_snd_wnd;
  if (window_known && info.tcpi_snd_wnd == 0 && info.tcpi_unacked > 0) return true;
  int unsent = 0;
  if (ioctl(fd, SIOCOUTQNSD, &unsent) != 0) return false;
  return unsent > 0 && info.tcpi_unacked == 0;
}

// Sets the connection's option `name` to `value` unless it has it.
void set_tcp_option(int fd, int name, int value) {
  int now = -1;
  socklen_t n = sizeof now;
  if (getsockopt(fd, IPPROTO_TCP, name, &now, &n) == 0 && now != value)
    setsockopt(fd, IPPROTO_TCP, name, &value, sizeof value);
}

// While the window is closed the kernel's limit on a host that acknowledges nothing is lifted,
// where it would also end a host that answers every probe, and the probes are spaced so that
// their count outlasts the node's rule; otherwise the limit holds and a host that has not
// answered is asked often, so that an answer gets through heavy loss.
void follow_window(int fd, const tcp_info& info, socklen_t len) {
  const bool closed = window_closed(fd, info, len);
  set_tcp_option(fd, TCP_USER_TIMEOUT, closed ? 0 : long_conversation_limit_ms);
  set_tcp_option(fd, TCP_RTO_MAX_MS,
                 (closed ? client_window_probe_seconds : client_ask_again_seconds) * 1000);
}

// The connection's byte count so far: acknowledged and still queued. False when the kernel
// does not say.
bool bytes_written(int fd, std::uint64_t& total, std::uint64_t& acknowledged) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    tcp_info before, after;
    socklen_t len = 0;
    int queued = 0;
    if (!read_tcp_info(fd, before, len) ||
        len < offsetof(tcp_info, tcpi_bytes_acked) + sizeof before.tcpi_bytes_acked ||
        ioctl(fd, SIOCOUTQ, &queued) != 0 || !read_tcp_info(fd, after, len))
      return false;
    // An acknowledgement between the looks moves bytes from the queue: looked at again.
    if (before.tcpi_bytes_acked != after.tcpi_bytes_acked) continue;
    acknowledged = after.tcpi_bytes_acked;
    total = acknowledged + static_cast<std::uint64_t>(queued);
    return true;
  }
  return false;
}

bool make_pipe(int fds[2], bool nonblocking_write) {
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  if (nonblocking_write) fcntl(fds[1], F_SETFL, fcntl(fds[1], F_GETFL) | O_NONBLOCK);
  return true;
}

// A byte of the service for the relay, waiting its turn behind the signals recorded before it.
void write_relay_byte_blocking(unsigned char b) {
  const int w = relay_write_fd;
  int flags = fcntl(w, F_GETFL);
  fcntl(w, F_SETFL, flags & ~O_NONBLOCK);
  retry_eintr([&] { return write(w, &b, 1); });
  fcntl(w, F_SETFL, flags);
}

// Whether `err` ended a connection by the kernel's own limit: it gave up resending to, or
// probing, a host that acknowledged nothing (the error is then ETIMEDOUT, or what the kernel
// learnt meanwhile: the host or its network unreachable).
bool kernel_gave_up(int err) {
  return err == ETIMEDOUT || err == EHOSTUNREACH || err == ENETUNREACH || err == EHOSTDOWN ||
         err == ENETDOWN;
}

// The error that ended the client's connection (a reset, the kernel's limit), as first taken
// from the kernel by a failed read or write, by the relay or by the delivery wait: whoever
// takes it clears it there. One client's connection per service process.
std::atomic<int> ended_error{0};

void note_ended_connection(int err) {
  if (err != ECONNRESET && !kernel_gave_up(err)) return;
  int none = 0;
  ended_error.compare_exchange_strong(none, err);
}

// Takes the error pending on connection `fd`, if any, into ended_error.
void note_pending_error(int fd) {
  int err = 0;
  socklen_t len = sizeof err;
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0) note_ended_connection(err);
}

int ended_connection_error() { return ended_error.load(); }

bool jobs_queued_or_running(job_service_state& s) {
  sth::scoped_lock l(s.mutex_jobs);
  return !s.jobs_unprocessed.empty() || !s.jobs_in_progress.empty();
}

}  // namespace

void prepare_long_conversation(int fd) {
  disarm_request_deadline();
  timeval none{};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &none, sizeof none);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &none, sizeof none);
  // The kernel's keep-alive asks the idle client's host; the relay judges its answers.
  const int on = 1, idle = client_keepalive_idle_seconds, interval = client_ask_again_seconds,
            probes = client_keepalive_seconds / interval + 1;
  setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
  // Unacknowledged data is sent again at least once an interval (a closed window's probes are
  // spaced wider while it lasts: host_silence), so that a host that is there answers within
  // the node's rule; a kernel without the option refuses it (kernel_bounds_resending).
  const int resend_ms = interval * 1000;
  setsockopt(fd, IPPROTO_TCP, TCP_RTO_MAX_MS, &resend_ms, sizeof resend_ms);
  // With resending that often the kernel's count of retransmissions would give up on a lossy
  // link within a minute of one episode, though the host acknowledges now and then: its limit
  // becomes a time far beyond the relay's rule (which also bounds the keep-alive).
  const int limit = long_conversation_limit_ms;
  setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &limit, sizeof limit);
}

bool kernel_bounds_resending(socket_option_setter set) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const int resend_ms = client_ask_again_seconds * 1000;
  const bool taken = set(fd, IPPROTO_TCP, TCP_RTO_MAX_MS, &resend_ms, sizeof resend_ms) == 0;
  const int err = errno;
  close(fd);
  errno = err;
  return taken;
}

void log_unbounded_resending(socket_option_setter set) {
  if (kernel_bounds_resending(set)) return;
  const int err = errno;
  node_log.log(LOG_WARNING,
               "the kernel takes no TCP_RTO_MAX_MS (%s): resends and window probes to a job "
               "client back off to 120 s apart, so a client whose link loses them for a while, "
               "or is down for more than about 50 s, may be given up after 100 s; idle clients "
               "and paused readers whose probes are answered are kept.",
               std::strerror(err));
}

bool host_silence::vanished(std::uint32_t last_ack_ms, bool asked, std::int64_t now_ms) {
  if (!asked) {
    asking_ = false;
    return false;
  }
  const std::int64_t answered_at = now_ms - last_ack_ms;
  if (!asking_) {
    asking_ = true;
    unanswered_since_ms_ = now_ms;
  } else if (answered_at > unanswered_since_ms_) {
    unanswered_since_ms_ = answered_at;  // an answer came: the asks after it count
  }
  // The last ask within the silence may have been made as the link came back: its answer is
  // given one interval.
  return now_ms - unanswered_since_ms_ >=
         (client_keepalive_seconds + client_window_probe_seconds) * 1000;
}

bool host_silence::vanished(int fd) {
  tcp_info info;
  socklen_t len = 0;
  if (!read_tcp_info(fd, info, len) || !conversing(info)) return false;
  follow_window(fd, info, len);
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now().time_since_epoch());
  return vanished(info.tcpi_last_ack_recv, info.tcpi_unacked > 0 || info.tcpi_probes > 0,
                  now.count());
}

void sent_results::written(int fd, int results, bool whole) {
  std::uint64_t total = 0, acknowledged = 0;
  if (!bytes_written(fd, total, acknowledged)) return;
  if (!whole) {
    lost_ += results;
    return;
  }
  std::size_t keep = 0;  // the messages acknowledged whole are forgotten
  while (keep < ends_.size() && ends_[keep].at <= acknowledged) ++keep;
  ends_.erase(ends_.begin(), ends_.begin() + static_cast<std::ptrdiff_t>(keep));
  ends_.push_back({total, results});
}

sent_results::undelivered sent_results::unacknowledged(int fd) const {
  undelivered u;
  std::uint64_t total = 0, acknowledged = 0;
  if (!bytes_written(fd, total, acknowledged)) return u;
  u.results = lost_;
  for (const message_end& e : ends_)
    if (e.at > acknowledged) u.results += e.results;
  u.bytes = static_cast<std::int64_t>(total - acknowledged);
  return u;
}

all_signals_blocked::all_signals_blocked() {
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old_);
}

all_signals_blocked::~all_signals_blocked() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }

void unblock_all_signals() {
  sigset_t none;
  sigemptyset(&none);
  pthread_sigmask(SIG_SETMASK, &none, nullptr);
}

bool signal_relay::start(job_service_state& s, int fd, action act) {
  fd_ = fd;  // the connection's delivery is awaited with or without the relay's thread
  int relay[2], acks[2];
  if (!make_pipe(relay, true)) return false;
  if (!make_pipe(acks, true)) {
    close(relay[0]);
    close(relay[1]);
    return false;
  }
  s_ = &s;
  act_ = act;
  ack_read_fd = acks[0];
  ack_write_fd = acks[1];
  relay_read_ = relay[0];
  relay_write_fd = relay[1];
  thread_ = std::make_unique<sth::thread_bound<signal_relay>>(this, &signal_relay::run);
  const all_signals_blocked blocked;
  if (!thread_->create()) {
    thread_.reset();
    return false;
  }
  return true;
}

void signal_relay::watch_client(const char* service, const service_client& c,
                                canceller cancel) {
  if (!thread_) return;
  service_ = service;
  client_ = c;
  cancel_ = cancel;
  write_relay_byte_blocking(watch_byte);
}

void signal_relay::reading_client() { reading_ = true; }

void signal_relay::read_client_done(bool said_all) {
  if (said_all) said_all_ = true;
  reading_ = false;  // after said_all_: the relay looks at the two in the other order
}

bool signal_relay::fin_is_leave() const {
  // Bytes before the FIN that the service has still to read, or is reading, may be the
  // client's last message: judged once they are read.
  int unread = 0;
  if (ioctl(fd_, FIONREAD, &unread) == 0 && unread > 0) return false;
  if (reading_) return false;
  return !said_all_;
}

void signal_relay::stop() {
  if (thread_) {
    write_relay_byte_blocking(stop_byte);
    thread_->join();
    thread_.reset();
  }
  if (relay_read_ >= 0) {
    const int w = relay_write_fd;
    relay_write_fd = -1;
    close(w);
    close(relay_read_);
    relay_read_ = -1;
    const int a = ack_read_fd, b = ack_write_fd;
    ack_read_fd = -1;
    ack_write_fd = -1;
    close(a);
    close(b);
  }
}

void signal_relay::notify(int sig) {
  const int saved = errno;
  const int w = relay_write_fd;
  const unsigned char b = static_cast<unsigned char>(sig);
  if (w >= 0 && write(w, &b, 1) < 0) {
    // A full pipe already holds enough wake-ups.
  }
  errno = saved;
}

bool signal_relay::await_ack() {
  const int saved = errno;
  const int a = ack_read_fd;
  bool acked = false;
  if (a >= 0) {
    pollfd p{a, POLLIN, 0};
    if (poll(&p, 1, 1000) > 0) {
      unsigned char b;
      acked = read(a, &b, 1) == 1;
    }
  }
  errno = saved;
  return acked;
}

void signal_relay::ack() {
  const int w = ack_write_fd;
  const unsigned char b = 1;
  if (w >= 0 && write(w, &b, 1) < 0) {
  }
}

void signal_relay::run() {
  bool watching = false;  // the client's connection is watched
  bool fin = false;       // the client has ended its sending
  bool hung_up = false;   // the connection has hung up, been reset or failed
  bool end_seen = false;  // ... and the error that ended it is known, or has had its time
  host_silence silence;
  for (;;) {
    const bool gone = hung_up || (fin && fin_is_leave());
    // A FIN not judged yet, or a client gone while no job was left to cancel: looked at again
    // soon. After a FIN only a hang-up or an error wakes the poll. A connection that is up is
    // looked at once a second for a host that answers nothing.
    const bool recheck = watching && (gone || (fin && !said_all_));
    const bool up = watching && !hung_up;
    pollfd p[2] = {{relay_read_, POLLIN, 0}, {fd_, static_cast<short>(fin ? 0 : POLLRDHUP), 0}};
    const nfds_t n = up ? 2 : 1;
    const int wait_ms = recheck ? gone_recheck_ms : up ? silence_check_ms : -1;
    if (retry_eintr([&] { return poll(p, n, wait_ms); }) < 0) return;
    if (p[0].revents != 0) {
      unsigned char b = 0;
      const ssize_t r = retry_eintr([&] { return read(relay_read_, &b, 1); });
      if (r <= 0 || b == stop_byte) return;
      if (b == watch_byte) {
        watching = true;
        fin = hung_up = end_seen = false;
        silence = host_silence{};
      } else {
        act_(*s_, fd_, b);
        watching = false;  // every signal of a service is a cancel request
      }
      continue;
    }
    const bool hung_up_before = hung_up;
    if (n == 2) {
      if ((p[1].revents & POLLRDHUP) != 0) fin = true;
      if ((p[1].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) hung_up = true;
    }
    if (!watching || given_up_) {
      watching = false;  // the host was given up by await_delivery
      continue;
    }
    if (hung_up && !end_seen) {
      // The error that ended the connection; when a failed read or write took it first, that
      // notes it in a moment (connection_ended): judged at the next look.
      if (!hung_up_before) note_pending_error(fd_);
      if (!hung_up_before && ended_connection_error() == 0) continue;
      end_seen = true;
    }
    if (end_seen && kernel_gave_up(ended_connection_error())) {
      client_gone(gone_cause::timed_out);
      watching = false;
    } else if (!hung_up && silence.vanished(fd_)) {
      client_gone(gone_cause::vanished);
      watching = false;
    } else if ((end_seen || (fin && fin_is_leave())) && jobs_queued_or_running(*s_)) {
      client_gone(gone_cause::left);
      watching = false;
    }
  }
}

bool signal_relay::give_up_host(const char* service, const service_client& c) {
  if (given_up_.exchange(true)) return false;
  node_log.log(LOG_NOTICE,
               "%s(%s@%s, fetcher): no answer from the client's host for %d s, the connection "
               "is given up.",
               service, c.u(), c.h(), client_keepalive_seconds);
  // Nothing more reaches the host: a write that waits for its window fails now, and the
  // close resets the connection instead of resending to nobody.
  const linger reset{1, 0};
  setsockopt(fd_, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  shutdown(fd_, SHUT_RDWR);
  return true;
}

void signal_relay::name_kernel_end(const char* service, const service_client& c) {
  if (end_named_.exchange(true)) return;
  const bool jobs_left = s_ != nullptr && jobs_queued_or_running(*s_);
  node_log.log(LOG_NOTICE,
               "%s(%s@%s, fetcher): the connection has timed out, the client's host "
               "acknowledged nothing within the kernel's limit%s",
               service, c.u(), c.h(), jobs_left ? "; its jobs are cancelled." : ".");
}

void signal_relay::client_gone(gone_cause cause) {
  const bool jobs_left = jobs_queued_or_running(*s_);
  if (cause == gone_cause::vanished && !give_up_host(service_, client_)) return;
  if (cause == gone_cause::timed_out)
    name_kernel_end(service_, client_);
  else if (jobs_left)
    node_log.log(LOG_NOTICE,
                 "%s(%s@%s, fetcher): the client has closed the connection, its jobs are "
                 "cancelled.",
                 service_, client_.u(), client_.h());
  cancel_(*s_);
  act_(*s_, fd_, 0);
}

void signal_relay::await_delivery(const char* service, const service_client& c,
                                  const std::function<bool()>& cancelled,
                                  const std::function<int()>& unwritten) {
  host_silence silence;
  for (;;) {
    int unacknowledged = 0;
    tcp_info info;
    socklen_t len = 0;
    if (ioctl(fd_, SIOCOUTQ, &unacknowledged) != 0 || unacknowledged == 0) break;
    if (!read_tcp_info(fd_, info, len) || !conversing(info)) break;
    if (cancelled() || given_up_) break;
    if (silence.vanished(fd_)) {
      give_up_host(service, c);
      break;
    }
    applog::held_lines::write_held(node_log);
    usleep(delivery_check_ms * 1000);
  }
  // A connection the kernel ended is named, by the relay or, when it has not, here.
  note_pending_error(fd_);
  if (kernel_gave_up(ended_connection_error())) name_kernel_end(service, c);
  // The node's own FIN, or an EXCH end, unacknowledged is no result lost. The results that no
  // message carried are counted once the wait is over: the jobs a cancel ended by then are not
  // among them.
  sent_results::undelivered u = sent_.unacknowledged(fd_);
  u.results += unwritten();
  if (u.results > 0)
    node_log.log(LOG_ERR,
                 "%s(%s@%s, fetcher): %d %s not delivered, %lld %s unacknowledged by the "
                 "client's host.",
                 service, c.u(), c.h(), u.results, u.results == 1 ? "result was" : "results were",
                 static_cast<long long>(u.bytes), u.bytes == 1 ? "byte" : "bytes");
}

std::function<int()> unwritten_answers(job_service_state& s) {
  return [&s] {
    sth::scoped_lock l(s.mutex_jobs);
    return static_cast<int>(s.answers_unwritten());
  };
}

void wake_service_threads(job_service_state& s) {
  {
    sth::scoped_lock l(s.mutex_jobs);
    s.cond_exch.broadcast();
    s.cond_jobs.broadcast();
  }
  sth::scoped_lock l(s.mutex_update);
  s.cond_update.broadcast();
}

void install_service_handler(const int* signals, void (*handler)(int)) {
  struct sigaction sa {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;
  for (const int* p = signals; *p != 0; ++p) sigaction(*p, &sa, nullptr);
}

void install_service_handler(const int* signals, void (*handler)(int, siginfo_t*, void*)) {
  struct sigaction sa {};
  sa.sa_sigaction = handler;
  sigfillset(&sa.sa_mask);
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
  for (const int* p = signals; *p != 0; ++p) sigaction(*p, &sa, nullptr);
}

bool register_service_client(job_service_state& s, const char* service, const service_client& c,
                             int fd) {
  bool ok;
  int n;
  {
    writing<resources> res(s.node);
    ok = register_client(*res, c.id_user);
    if (ok) note_this_service(s.node, c.id_user);
    n = res->num_clients;
  }
  if (!ok)
    node_log.log(LOG_ERR, "%s(%s@%s, fetcher): %d clients are registered already, refused.",
                 service, c.u(), c.h(), n);
  node_log.log(LOG_NOTICE, "%s(%s@%s, fetcher): num_clients is now %d.", service, c.u(), c.h(),
               n);
  if (ok) prepare_long_conversation(fd);
  return ok;
}

void withdraw_service_client(job_service_state& s, const service_client& c) {
  writing<resources> res(s.node);
  withdraw_client(*res, c.id_user);
  forget_this_service(s.node);
}

void start_service_threads(job_service_state& s, const char* service, const service_client& c,
                           void (job_service_state::*worker)(std::int32_t, std::uint32_t,
                                                             std::string, std::string)) {
  const all_signals_blocked blocked;
  using updater_thread = sth::thread_bound<job_service_state, std::uint32_t, std::string,
                                           std::string>;
  using worker_thread = sth::thread_bound<job_service_state, std::int32_t, std::uint32_t,
                                          std::string, std::string>;
  s.updater = std::make_unique<updater_thread>(&s, &job_service_state::sprj_updater, c.id_user,
                                               c.user, c.host);
  if (!s.updater->create()) {
    const int err = errno;
    node_log.log(LOG_CRIT, "%s(%s@%s, fetcher): couldn't create update-thread: %s", service,
                 c.u(), c.h(), std::strerror(err));
    withdraw_service_client(s, c);
    exit_process();
  }
  s.workers.clear();
  for (std::int32_t i = 0; i < s.node.num_cores; ++i) {
    auto w = std::make_unique<worker_thread>(&s, worker, i, c.id_user, c.user, c.host);
    if (!w->create()) {
      const int err = errno;
      node_log.log(LOG_CRIT, "%s(%s@%s, fetcher): couldn't create worker-thread: %s", service,
                   c.u(), c.h(), std::strerror(err));
      withdraw_service_client(s, c);
      exit_process();
    }
    s.workers.push_back(std::move(w));
  }
}

void end_service(job_service_state& s, const char* service, const service_client& c,
                 bool registered) {
  node_log.log(LOG_NOTICE,
               "%s(%s@%s, fetcher): signal to workers and updater: no more jobs expected.",
               service, c.u(), c.h());
  {
    sth::scoped_lock l(s.mutex_jobs);
    s.jobs_expected = false;
    s.cond_jobs.broadcast();
  }
  {
    sth::scoped_lock l(s.mutex_update);
    s.jobs_expected = false;
    s.cond_update.broadcast();
  }
  if (s.updater) {
    node_log.log(LOG_NOTICE, "%s(%s@%s, fetcher): join with updater.", service, c.u(), c.h());
    s.updater->join();
    s.updater.reset();
  }
  for (std::size_t i = 0; i < s.workers.size(); ++i) {
    node_log.log(LOG_NOTICE, "%s(%s@%s, fetcher): join with worker[%d].", service, c.u(), c.h(),
                 static_cast<int>(i));
    s.workers[i]->join();
  }
  s.workers.clear();
  if (registered) withdraw_service_client(s, c);
}

namespace {
void count_slot(job_service_state& s, int delta) {
  sth::scoped_lock l(s.mutex_update);
  s.num_threads_used += delta;
  s.cond_update.broadcast();
}
}  // namespace

worker_slot take_worker_slot(job_service_state& s, const char* service, const service_client& c,
                             int worker_index) {
  slot_result slot;
  {
    writing<resources> res(s.node);
    slot = take_thread_slot(*res, c.id_user);
  }
  if (slot == slot_result::no_threads) {
    node_log.log(LOG_NOTICE, "%s(%s@%s, worker[%d]) signal to fetcher.", service, c.u(), c.h(),
                 worker_index);
    sth::scoped_lock l(s.mutex_jobs);
    s.cond_exch.broadcast();
    return worker_slot::end;
  }
  if (slot == slot_result::none_free) {
    applog::held_lines::write_held(node_log);  // no line waits out the pause
    usleep(500000);
    return worker_slot::retry;
  }
  count_slot(s, 1);
  return worker_slot::taken;
}

void give_worker_slot_back(job_service_state& s, std::uint32_t id_user) {
  {
    writing<resources> res(s.node);
    give_thread_slot_back(*res, id_user);
  }
  count_slot(s, -1);
}

bool take_queued_job(job_service_state& s, const char* service, const service_client& c,
                     int worker_index, std::int32_t& id_job,
                     const std::function<void(std::int32_t)>& input) {
  const applog::held_lines held(node_log);  // written once mutex_jobs is free again
  sth::scoped_lock l(s.mutex_jobs);
  if (s.jobs_unprocessed.empty()) return false;
  try {
    id_job = s.jobs_unprocessed.front();
    s.jobs_unprocessed.pop_front();
    s.jobs_in_progress.insert(id_job);
    input(id_job);
    node_log.log(LOG_NOTICE, "%s(%s@%s, worker[%d]) job-queue changed, signal to fetcher.",
                 service, c.u(), c.h(), worker_index);
    s.cond_exch.broadcast();
  } catch (...) {
    node_log.log(LOG_ERR, "%s(%s@%s, worker[%d]): exception (1).", service, c.u(), c.h(),
                 worker_index);
  }
  return true;
}

void store_job_result(job_service_state& s, const char* service, const service_client& c,
                      int worker_index, std::int32_t id_job,
                      const std::function<void(std::int32_t)>& store) {
  const applog::held_lines held(node_log);  // written once mutex_jobs is free again
  sth::scoped_lock l(s.mutex_jobs);
  try {
    node_log.log(LOG_NOTICE, "%s(%s@%s, worker[%d]) inserting result.", service, c.u(), c.h(),
                 worker_index);
    s.jobs_in_progress.erase(id_job);
    s.jobs_finished.push_back(id_job);
    store(id_job);
    node_log.log(LOG_NOTICE, "%s(%s@%s, worker[%d]) job-queue changed, signal to fetcher.",
                 service, c.u(), c.h(), worker_index);
    s.cond_exch.broadcast();
  } catch (...) {
    node_log.log(LOG_ERR, "%s(%s@%s, worker[%d]): exception (2).", service, c.u(), c.h(),
                 worker_index);
  }
}

bool connection_ended(int fd, int err) {
  note_ended_connection(err);
  if (err == EPIPE || err == ECONNRESET || kernel_gave_up(err)) return true;
  int pending = 0;
  socklen_t len = sizeof pending;
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &pending, &len) != 0 || pending == 0) return false;
  note_ended_connection(pending);
  return true;
}

void pause_one_second() { sleep(1); }

}  // namespace qbn
