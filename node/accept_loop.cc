// The parent's accept loop and its signals. Handlers only record what arrived (and reap
// children); the loop does the printing, logging and the restart and stop work, in the order
// in which a handler would have done it. The loop also keeps the children that serve senders
// outside the node's network within their bounds, and makes room among them for a newcomer
// (node/connection.h).
#include <arpa/inet.h>
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdio_ext.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <new>

#include "node/applog.h"
#include "node/config.h"
#include "node/connection.h"
#include "node/connection_lines.h"
#include "node/extensions.h"
#include "node/locked_tables.h"
#include "node/runfile.h"
#include "node/server.h"
#include "node/skill_scan.h"
#include "node/startup.h"
#include "node/trusted_sender.h"

using qbn::node_config;
using qbn::node_log;

std::uint32_t listening_address = 0;

namespace {

// What the handlers saw, for the loop.
volatile sig_atomic_t stop_signal = 0;
volatile sig_atomic_t stop_sender = 0;
volatile sig_atomic_t restart_sender = 0;
volatile sig_atomic_t pipe_caught = 0;

const int stop_signals[] = {SIGSEGV, SIGABRT, SIGKILL, SIGTERM, SIGQUIT, SIGINT, SIGHUP};

// Signals held back outside the wait for a connection, so none can slip in between the test
// of the flags and the wait.
const int held_signal_list[] = {SIGTERM, SIGQUIT, SIGINT, SIGHUP, SIGUSR1, SIGUSR2};
sigset_t held_signals() {
  sigset_t s;
  sigemptyset(&s);
  for (int sig : held_signal_list) sigaddset(&s, sig);
  return s;
}

bool install(int sig, void (*fn)(int, siginfo_t*, void*), int flags, bool block_all) {
  struct sigaction sa {};
  sa.sa_sigaction = fn;
  sa.sa_flags = SA_SIGINFO | flags;
  if (block_all)
    sigfillset(&sa.sa_mask);
  else {
    sigemptyset(&sa.sa_mask);
    sigaddset(&sa.sa_mask, SIGALRM);
  }
  return sigaction(sig, &sa, nullptr) == 0;
}

// The default disposition, through the same call as every other handler change of a child.
void set_default(int sig) {
  struct sigaction sa {};
  sa.sa_handler = SIG_DFL;
  sigemptyset(&sa.sa_mask);
  sigaction(sig, &sa, nullptr);
}

void alarm_signal_handler(int, siginfo_t*, void*) { alarm(15); }

void restart_signal_handler(int, siginfo_t* info, void*) {
  restart_sender = info != nullptr ? info->si_pid : 0;
  alarm(0);
  if (ph::padj::the_server != nullptr) ph::padj::the_server->restart_flag = 1;
}

void rescan_signal_handler(int, siginfo_t*, void*) {
  if (ph::padj::the_server != nullptr) ph::padj::the_server->rescan_flag = 1;
}

void stop_signal_handler(int sig, siginfo_t* info, void*) {
  // A fault of the parent itself cannot be returned from: end as the fault would.
  const bool own_fault = (sig == SIGSEGV && info != nullptr && info->si_code > 0) ||
                         (sig == SIGABRT && info != nullptr && info->si_pid == getpid());
  if (own_fault) {
    signal(sig, SIG_DFL);
    raise(sig);
    return;
  }
  stop_signal = sig;
  stop_sender = info != nullptr ? info->si_pid : 0;
  alarm(0);
  if (ph::padj::the_server != nullptr) ph::padj::the_server->stop_flag = 1;
}

void pipe_signal_handler(int, siginfo_t*, void*) {
  pipe_caught = 1;
  sleep(1);
}

// Children reaped by the handler and not yet reported by the loop; `ended_lost` when more
// ended than the record holds.
constexpr int ended_capacity = 128;
volatile sig_atomic_t ended_pids[ended_capacity];
volatile sig_atomic_t ended_count = 0;
volatile sig_atomic_t ended_lost = 0;

void child_exit_signal_handler(int, siginfo_t*, void*) {
  const int saved = errno;
  ph::padj::server* s = ph::padj::the_server;
  const bool locked = s != nullptr && qbn::lockfile_write_lock(s->lock, qbn::lock_process_list);
  for (;;) {
    const pid_t pid = waitpid(-1, nullptr, WNOHANG);
    if (pid <= 0) break;
    if (s != nullptr && s->procs != nullptr) s->procs->erase(static_cast<std::int32_t>(pid));
    if (ended_count < ended_capacity) {
      ended_pids[ended_count] = pid;
      ended_count = ended_count + 1;
    } else {
      ended_lost = 1;
    }
  }
  if (locked) qbn::lockfile_unlock(s->lock, qbn::lock_process_list);
  errno = saved;
}

// The children that serve a sender outside the node's network: its address, when it got its
// place (or, waiting, when it stops waiting), its slot in the shared states of their requests,
// and whether the parent cut it to make room or sent it away (it is leaving) or it waits for a
// place; neither counts against the bounds. Only the loop touches them.
constexpr int outside_places = qbn::outside_connections_in_all + qbn::outside_connections_extra;
struct outside_child {
  pid_t pid;
  std::uint32_t address;
  std::int64_t since_ms;
  int place;
  bool leaving;
  bool waiting;
};
outside_child outside_children[outside_places];
int outside_count = 0;
// One request state per place, in memory shared with the children; null if it could not be
// had (then no room is made).
std::atomic<int>* outside_requests = nullptr;

std::int64_t monotonic_ms() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return std::int64_t{t.tv_sec} * 1000 + t.tv_nsec / 1000000;
}

void forget_outside_child(pid_t pid) {
  for (int i = 0; i < outside_count; ++i)
    if (outside_children[i].pid == pid) {
      outside_children[i] = outside_children[--outside_count];
      return;
    }
}

// When the record of ended children overflowed: every child that is no more is forgotten.
void forget_ended_outside_children() {
  for (int i = outside_count - 1; i >= 0; --i) {
    const pid_t pid = outside_children[i].pid;
    if (kill(pid, 0) != 0 && errno == ESRCH) forget_outside_child(pid);
  }
}

// A slot no child holds, for a new one; its state set to `state`. -1 without shared states.
int free_outside_place(int state) {
  if (outside_requests == nullptr) {
    void* m = mmap(nullptr, sizeof(std::atomic<int>) * outside_places, PROT_READ | PROT_WRITE,
                   MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) return -1;
    outside_requests = static_cast<std::atomic<int>*>(m);
    for (int place = 0; place < outside_places; ++place)
      new (&outside_requests[place]) std::atomic<int>(qbn::request_reading);
  }
  for (int place = 0; place < outside_places; ++place) {
    bool held = false;
    for (int i = 0; i < outside_count && !held; ++i) held = outside_children[i].place == place;
    if (!held) {
      outside_requests[place].store(state);
      return place;
    }
  }
  return -1;
}

bool holds_place(const outside_child& c) { return !c.leaving && !c.waiting; }

// The places that the children of `address` hold.
int places_of(std::uint32_t address) {
  int n = 0;
  for (int i = 0; i < outside_count; ++i)
    n += holds_place(outside_children[i]) && outside_children[i].address == address;
  return n;
}

int places_held() {
  int n = 0;
  for (int i = 0; i < outside_count; ++i) n += holds_place(outside_children[i]);
  return n;
}

void log_all_held(ph::padj::server& s, std::uint32_t address, int held) {
  if (!qbn::name_refused_sender(s, qbn::refusal_kind::connection_bound, address)) return;
  node_log.log(LOG_WARNING,
               "connection from %s closed: senders outside the node's network hold %d "
               "connections, the most for all of them.",
               qbn::peer_text(qbn::connection_peer{false, address}).c_str(), held);
}

// A child the parent cut whose request was past being cut (it answers) holds its place again.
void count_answering_again() {
  for (int i = 0; i < outside_count; ++i) {
    outside_child& c = outside_children[i];
    if (c.leaving && c.place >= 0 &&
        outside_requests[c.place].load() == qbn::request_is_whole)
      c.leaving = false;
  }
}

// Whether the handler has reaped `pid` and the loop not yet heard of it. REQUIRES: the
// child-exit handler held back.
bool reaped_unreported(pid_t pid) {
  if (ended_lost != 0) return true;
  for (int i = 0; i < ended_count; ++i)
    if (ended_pids[i] == pid) return true;
  return false;
}

// Makes room for a newcomer from `address`, which holds `from_address` connections: ends the
// oldest connection whose request is not whole outside_request_grace_seconds after it got its
// place, of the address holding the most, if that is at least two more than the newcomer's
// (so that the newcomer then holds no more than it, and two addresses never take turns). Its
// line is named as the refusals are.
bool make_room(ph::padj::server& s, std::uint32_t address, int from_address, int held) {
  if (outside_requests == nullptr) return false;
  const std::int64_t now = monotonic_ms();
  const child_exit_blocker no_reaping;  // no child's id is free for another meanwhile
  bool tried[outside_places] = {};
  for (;;) {
    int victim = -1, victim_holds = from_address + 1;
    for (int i = 0; i < outside_count; ++i) {
      const outside_child& c = outside_children[i];
      if (!holds_place(c) || tried[i] || c.place < 0 ||
          now - c.since_ms < qbn::outside_request_grace_seconds * 1000 ||
          outside_requests[c.place].load() != qbn::request_reading)
        continue;
      const int holds = places_of(c.address);
      if (holds > victim_holds ||
          (holds == victim_holds && victim >= 0 &&
           c.since_ms < outside_children[victim].since_ms)) {
        victim = i;
        victim_holds = holds;
      }
    }
    if (victim < 0) return false;
    tried[victim] = true;
    outside_child& c = outside_children[victim];
    int reading = qbn::request_reading;
    if (reaped_unreported(c.pid) ||
        !outside_requests[c.place].compare_exchange_strong(reading, qbn::request_cut))
      continue;  // it has ended, or its request became whole just now
    kill(c.pid, SIGURG);
    c.leaving = true;
    if (qbn::name_refused_sender(s, qbn::refusal_kind::room_made, c.address)) {
      const std::string ended = qbn::peer_text(qbn::connection_peer{false, c.address});
      const std::string newcomer = qbn::peer_text(qbn::connection_peer{false, address});
      node_log.log(LOG_WARNING,
                   "connection from %s ended to make room for %s: senders outside the node's "
                   "network hold %d connections, %d of them from %s, whose request was not "
                   "whole after %d s.",
                   ended.c_str(), newcomer.c_str(), held, victim_holds, ended.c_str(),
                   static_cast<int>((now - c.since_ms) / 1000));
    }
    return true;
  }
}

// The waiting children: each takes a place as one frees, the child of the address that holds
// the fewest first, and is sent away (its line named as the refusals are) when its wait is
// over. The milliseconds until the next wait is over; -1 when none waits.
int settle_waiting(ph::padj::server& s) {
  if (outside_requests == nullptr) return -1;
  count_answering_again();
  const std::int64_t now = monotonic_ms();
  for (int held = places_held(); held < qbn::outside_connections_in_all; ++held) {
    int next = -1, fewest = 0;
    for (int i = 0; i < outside_count; ++i) {
      const outside_child& c = outside_children[i];
      if (!c.waiting) continue;
      const int holds = places_of(c.address);
      if (next < 0 || holds < fewest ||
          (holds == fewest && c.since_ms < outside_children[next].since_ms)) {
        next = i;
        fewest = holds;
      }
    }
    if (next < 0) break;
    outside_child& c = outside_children[next];
    int waiting = qbn::request_waiting;
    c.waiting = false;
    c.since_ms = now;
    if (!outside_requests[c.place].compare_exchange_strong(waiting, qbn::request_reading)) {
      c.leaving = true;  // it gave up waiting
      --held;
    }
  }
  std::int64_t first_end = -1;
  for (int i = 0; i < outside_count; ++i) {
    outside_child& c = outside_children[i];
    if (!c.waiting) continue;
    if (now < c.since_ms) {
      if (first_end < 0 || c.since_ms < first_end) first_end = c.since_ms;
      continue;
    }
    int waiting = qbn::request_waiting;
    outside_requests[c.place].compare_exchange_strong(waiting, qbn::request_cut);
    c.waiting = false;
    c.leaving = true;
    log_all_held(s, c.address, places_held());
  }
  return first_end < 0 ? -1 : static_cast<int>(first_end - now) + 1;
}

// What becomes of a new connection from a sender outside the node's network.
enum class outside_verdict {
  served,   // it has a place, room made for it if need be
  waiting,  // every place is held: its child waits for one, at most outside_connection_wait_ms
  closed,   // closed at once, its line written (named as the refusals are)
};

outside_verdict judge_outside_connection(ph::padj::server& s, std::uint32_t address) {
  if (outside_requests != nullptr) count_answering_again();
  const int from_address = places_of(address), held = places_held();
  if (from_address >= qbn::outside_connections_per_address) {
    if (qbn::name_refused_sender(s, qbn::refusal_kind::connection_bound, address))
      node_log.log(LOG_WARNING,
                   "connection from %s closed: it holds %d connections, the most for a sender "
                   "outside the node's network.",
                   qbn::peer_text(qbn::connection_peer{false, address}).c_str(), from_address);
    return outside_verdict::closed;
  }
  if (outside_count < outside_places) {
    if (held < qbn::outside_connections_in_all || make_room(s, address, from_address, held))
      return outside_verdict::served;
    bool already_waits = false;
    for (int i = 0; i < outside_count; ++i)
      already_waits |= outside_children[i].waiting && outside_children[i].address == address;
    if (outside_requests != nullptr && !already_waits) return outside_verdict::waiting;
  }
  log_all_held(s, address, held);
  return outside_verdict::closed;
}

// Hands the children that ended to the upper layers, outside the handler.
void report_ended_children(ph::padj::server& s) {
  if (ended_count == 0 && ended_lost == 0) return;
  int pids[ended_capacity];
  int n;
  bool lost;
  {
    const child_exit_blocker no_reaping;
    n = ended_count;
    for (int i = 0; i < n; ++i) pids[i] = ended_pids[i];
    lost = ended_lost != 0;
    ended_count = 0;
    ended_lost = 0;
  }
  for (int i = 0; i < n; ++i) {
    forget_outside_child(pids[i]);
    qbn::report_child_end(s, pids[i]);
  }
  if (lost) {
    forget_ended_outside_children();
    qbn::report_child_end(s, 0);
  }
}

void log_pending_pipe() {
  if (pipe_caught == 0) return;
  pipe_caught = 0;
  node_log.log(LOG_NOTICE, "caught %s", strsignal(SIGPIPE));
}

// Sends SIGTERM to the updater and waits for it; the shared id becomes -1.
void terminate_updater(ph::padj::server& s) {
  node_log.log(LOG_NOTICE, "terminate_updater");
  const pid_t up = s.vars->updater_pid;
  if (up > 0) {
    kill(up, SIGTERM);
    waitpid(up, nullptr, 0);  // ECHILD when the reaper was first: it has ended either way
  }
  s.vars->updater_pid = -1;
}

void terminate_scanner_softly(ph::padj::server& s) {
  node_log.log(LOG_NOTICE, "terminate_scanner_softly");
  s.vars->scanner_pid = -1;
}

void say(const char* line) { std::cout << line << std::endl; }

// The stop sequence; ends the process with `status`.
[[noreturn]] void stop_node(ph::padj::server& s, int conn, int status) {
  usleep(10000);
  std::cout << "terminating pid " << s.pid << "..." << std::endl;
  terminate_scanner_softly(s);
  terminate_updater(s);
  if (s.vars->is_chief == 0) {
    say("- check out at chief");
    qbn::run_step(qbn::node_step::check_out, s);
  }
  say("- free resources");
  {
    qbn::writing<qbn::resources> res(s);
    res->num_threads_comm = 0;
    res->num_threads_priv = 0;
  }
  say("- update process list");
  {
    const child_exit_blocker no_reaping;
    qbn::writing<qbn::process_list> procs(s);
    procs->erase(s.pid);
  }
  say("- clean up");
  release_run_file(s);
  qbn::lockfile_unlink(s.lock);
  say("- close sockets");
  close(listen_fd);
  if (conn >= 0) close(conn);
  say("- exit");
  std::cout.flush();
  if (status == 0) exit_process();
  std::exit(status);
}

[[noreturn]] void restart_node(ph::padj::server& s, int conn) {
  node_log.log(LOG_NOTICE, "caught %s raised by pid %d", strsignal(SIGUSR1),
               static_cast<int>(restart_sender));
  terminate_updater(s);
  terminate_scanner_softly(s);
  node_log.log(LOG_NOTICE, "server: restart by signal USR1.");
  close(listen_fd);
  listen_fd = -1;
  release_run_file(s);
  if (conn >= 0) close(conn);
  conn = -1;
  const std::string dir = qbn::path::dir_with_slash(s.restart_path);
  if (chdir(dir.c_str()) != 0) {
    // execv below reports what this leaves unreachable.
  }
  // The new image finds its executable, and from it its installation directory and every
  // relative path that starts there, by its first argument: the absolute path, since a path
  // relative to the directory the node was started in names nothing from here.
  s.argv[0] = s.restart_path.data();
  node_log.log(LOG_NOTICE, "argv[0]: %s", s.argv[0]);
  node_log.log(LOG_NOTICE, "execv %s", s.restart_path.c_str());
  std::cout.flush();
  execv(s.restart_path.c_str(), s.argv);
  // Still here: the node cannot come back, so it goes in order rather than retrying.
  node_log.log(LOG_CRIT, "server: execv %s failed: %s", s.restart_path.c_str(),
               std::strerror(errno));
  stop_node(s, conn, 1);
}

// Waits for a connection with the held signals let through; -1 with errno EINTR when a
// request flag was set meanwhile, -1 with the error of a failed accept.
int wait_for_connection(ph::padj::server& s) {
  sigset_t during;
  sigprocmask(SIG_SETMASK, nullptr, &during);
  for (int sig : held_signal_list) sigdelset(&during, sig);
  for (;;) {
    report_ended_children(s);
    const int wait_ms = settle_waiting(s);  // a place that freed goes to a waiting child
    qbn::refresh_sender_facts(s, listen_fd);  // no connection waits for a look-up
    if (s.restart_flag || s.rescan_flag || s.stop_flag) {
      errno = EINTR;
      return -1;
    }
    pollfd p{listen_fd, POLLIN, 0};
    const timespec wait{wait_ms / 1000, wait_ms % 1000 * 1000000L};
    const int r = ppoll(&p, 1, wait_ms < 0 ? nullptr : &wait, &during);
    log_pending_pipe();
    if (r < 0) {
      if (errno == EINTR) continue;  // an alarm or a child: the wait goes on
      return -1;
    }
    if (r == 0) continue;  // a waiting child's wait is over
    socklen_t len = sizeof s.address;
    const int fd = accept4(listen_fd, reinterpret_cast<sockaddr*>(&s.address), &len,
                           SOCK_CLOEXEC);
    s.address_len = len;
    if (fd >= 0) return fd;
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED || errno == EINTR)
      continue;
    return -1;
  }
}

}  // namespace

child_exit_blocker::child_exit_blocker() {
  sigset_t chld;
  sigemptyset(&chld);
  sigaddset(&chld, SIGCHLD);
  sigprocmask(SIG_BLOCK, &chld, &old_);
}

child_exit_blocker::~child_exit_blocker() { sigprocmask(SIG_SETMASK, &old_, nullptr); }

void log_caught_signal(int sig) { node_log.log(LOG_NOTICE, "caught %s", strsignal(sig)); }

void install_parent_handlers() {
  for (int sig : stop_signals) install(sig, stop_signal_handler, 0, true);  // SIGKILL fails
  install(SIGUSR2, rescan_signal_handler, 0, true);
  install(SIGPIPE, pipe_signal_handler, SA_RESTART, true);
  install(SIGCHLD, child_exit_signal_handler, SA_RESTART, true);
  const sigset_t held = held_signals();
  sigprocmask(SIG_BLOCK, &held, nullptr);
}

int server_accept(ph::padj::server& s) {
  s.address_len = 16;
  node_log.log(LOG_DEBUG, "server: accept...");
  if (!install(SIGALRM, alarm_signal_handler, SA_RESTART, false))
    node_log.log(LOG_ERR, "server: sigaction (ALRM) failed");
  if (!install(SIGUSR1, restart_signal_handler, 0, false))
    node_log.log(LOG_ERR, "server: sigaction (USR1) failed");
  if (s.alarm_interval == 0 || s.alarm_interval > 15) s.alarm_interval = 15;
  alarm(s.alarm_interval);

  int fd = -1;
  int wait_errno = 0;
  if (!s.restart_flag) {
    fd = wait_for_connection(s);
    wait_errno = errno;
  }
  if (s.restart_flag) restart_node(s, fd);
  if (s.rescan_flag) {
    s.rescan_flag = 0;
    scan_skills(s);
    node_log.log(LOG_NOTICE, "server: rescan by signal USR2, now %d skills.",
                 static_cast<int>(s.skills.entries.size()));
  }
  if (s.stop_flag) {
    std::cout << "parent caught " << strsignal(stop_signal) << "." << std::endl;
    node_log.log(LOG_NOTICE, "caught %s raised by pid %d", strsignal(stop_signal),
                 static_cast<int>(stop_sender));
    stop_node(s, fd, 0);
  }
  s.alarm_interval = alarm(0);

  if (fd < 0) {
    node_log.log(LOG_WARNING, "server: accept failed: %s", std::strerror(wait_errno));
    sleep(1);
    return 0;
  }
  // Every page the parent writes between two forks is copied at the next one, so the mask and
  // the standard output (whose flush takes its lock even when there is nothing to write) are
  // written only when they change. Output still buffered would be written twice.
  const std::uint32_t mask = qbn::applog::mask_up_to(s.vars->loglevel);
  if (node_log.level_mask != mask) node_log.level_mask = mask;
  // A sender outside the node's network holds at most a few processes; judged from the kept
  // facts, as every child judges its sender.
  report_ended_children(s);
  settle_waiting(s);  // a waiting child comes before the newcomer
  const qbn::connection_peer peer{false, ntohl(s.address.sin_addr.s_addr)};
  s.sender_outside = !qbn::sender_inside_node_network(s, peer);
  const outside_verdict verdict =
      s.sender_outside ? judge_outside_connection(s, peer.address) : outside_verdict::served;
  if (verdict == outside_verdict::closed) {
    close(fd);
    return 0;
  }
  const bool waits = verdict == outside_verdict::waiting;
  const int place = s.sender_outside
                        ? free_outside_place(waits ? qbn::request_waiting : qbn::request_reading)
                        : -1;
  if (__fpending(stdout) != 0) std::fflush(stdout);
  const pid_t child = fork();
  if (child != 0) {
    if (child < 0) {
      node_log.log(LOG_ERR, "couldnt fork: %s", std::strerror(errno));
    } else if (s.sender_outside) {
      const std::int64_t now = monotonic_ms();
      outside_children[outside_count++] = {
          child, peer.address, waits ? now + qbn::outside_connection_wait_ms : now, place,
          false, waits};
    }
    close(fd);
    return 0;
  }
  node_log.set_process_name("child");
  for (int sig : stop_signals) set_default(sig);
  set_default(SIGCHLD);
  const sigset_t held = held_signals();
  sigprocmask(SIG_UNBLOCK, &held, nullptr);
  if (place >= 0) {
    qbn::watch_outside_request(&outside_requests[place]);
    if (waits && !qbn::wait_for_place()) {
      close(fd);  // sent away: the parent has said so
      exit_process();
    }
  }
  sockaddr_in bound{};
  socklen_t bound_len = sizeof bound;
  if (getsockname(listen_fd, reinterpret_cast<sockaddr*>(&bound), &bound_len) == 0)
    listening_address = ntohl(bound.sin_addr.s_addr);
  close(listen_fd);
  return fd;
}
