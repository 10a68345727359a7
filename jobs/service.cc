#include "jobs/service.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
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

// The bound on the time between two retransmissions or window probes, in the kernels that
// take it per connection; older ones refuse it, and their probes of a long-closed window come
// up to two minutes apart.
#ifndef TCP_RTO_MAX_MS
#define TCP_RTO_MAX_MS 44
#endif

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
  // The kernel's keep-alive gives up one interval after the relay would. No user time-out:
  // it would also end a connection whose host answers every probe of its closed window.
  const int on = 1, idle = client_keepalive_idle_seconds,
            interval = client_keepalive_interval_seconds,
            probes = (client_keepalive_seconds - idle) / interval + 1;
  setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
  // A closed window is probed, and unacknowledged data sent again, at least once an interval,
  // so that a host that is there has acknowledged within it.
  const int resend_ms = interval * 1000;
  setsockopt(fd, IPPROTO_TCP, TCP_RTO_MAX_MS, &resend_ms, sizeof resend_ms);
}

bool host_silence::vanished(std::uint32_t last_ack_ms, bool asked, std::int64_t now_ms) {
  if (!asked) {
    asking_ = false;
    return false;
  }
  if (!asking_) {
    asking_ = true;
    asked_since_ms_ = now_ms;
  }
  // An ask just sent (a probe after a long-closed window) is no silence yet: its answer may
  // be on its way.
  return last_ack_ms >= client_keepalive_seconds * 1000u &&
         now_ms - asked_since_ms_ >= client_keepalive_interval_seconds * 1000;
}

bool host_silence::vanished(int fd) {
  tcp_info info{};
  socklen_t len = sizeof info;
  if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len) != 0) return false;
  if (info.tcpi_state != TCP_ESTABLISHED && info.tcpi_state != TCP_CLOSE_WAIT) return false;
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now().time_since_epoch());
  return vanished(info.tcpi_last_ack_recv, info.tcpi_unacked > 0 || info.tcpi_probes > 0,
                  now.count());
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
  int relay[2], acks[2];
  if (!make_pipe(relay, true)) return false;
  if (!make_pipe(acks, true)) {
    close(relay[0]);
    close(relay[1]);
    return false;
  }
  s_ = &s;
  fd_ = fd;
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
        fin = hung_up = false;
        silence = host_silence{};
      } else {
        act_(*s_, fd_, b);
        watching = false;  // every signal of a service is a cancel request
      }
      continue;
    }
    if (n == 2) {
      if ((p[1].revents & POLLRDHUP) != 0) fin = true;
      if ((p[1].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) hung_up = true;
    }
    if (watching && !hung_up && silence.vanished(fd_)) {
      client_gone(true);
      watching = false;
    } else if (watching && (hung_up || (fin && fin_is_leave())) && jobs_queued_or_running(*s_)) {
      client_gone(false);
      watching = false;
    }
  }
}

void signal_relay::client_gone(bool vanished) {
  const bool jobs_left = jobs_queued_or_running(*s_);
  if (vanished) {
    node_log.log(LOG_NOTICE,
                 "%s(%s@%s, fetcher): no answer from the client's host for %d s, the connection "
                 "is given up.",
                 service_, client_.u(), client_.h(), client_keepalive_seconds);
    // Nothing more reaches the host: a write that waits for its window fails now, and the
    // close resets the connection instead of resending to nobody.
    const linger reset{1, 0};
    setsockopt(fd_, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    shutdown(fd_, SHUT_RDWR);
  }
  if (jobs_left)
    node_log.log(LOG_NOTICE,
                 "%s(%s@%s, fetcher): the client has closed the connection, its jobs are "
                 "cancelled.",
                 service_, client_.u(), client_.h());
  cancel_(*s_);
  act_(*s_, fd_, 0);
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

void await_delivery(int fd, const std::function<bool()>& cancelled) {
  host_silence silence;
  for (;;) {
    int unacknowledged = 0;
    tcp_info info{};
    socklen_t len = sizeof info;
    if (ioctl(fd, SIOCOUTQ, &unacknowledged) != 0 || unacknowledged == 0) return;
    if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len) != 0) return;
    if (info.tcpi_state != TCP_ESTABLISHED && info.tcpi_state != TCP_CLOSE_WAIT) return;
    if (cancelled() || silence.vanished(fd)) return;
    applog::held_lines::write_held(node_log);
    usleep(delivery_check_ms * 1000);
  }
}

bool connection_ended(int fd, int err) {
  if (err == EPIPE || err == ECONNRESET || err == ETIMEDOUT) return true;
  int pending = 0;
  socklen_t len = sizeof pending;
  return getsockopt(fd, SOL_SOCKET, SO_ERROR, &pending, &len) == 0 && pending != 0;
}

void pause_one_second() { sleep(1); }

}  // namespace qbn
