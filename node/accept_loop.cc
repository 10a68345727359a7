// The parent's accept loop and its signals. Handlers only record what arrived (and reap
// children); the loop does the printing, logging and the restart and stop work, in the order
// in which a handler would have done it. The loop also keeps the children that serve senders
// outside the node's network within their places, by the rule of node/outside_places.h: it
// cuts the connection the rule names and writes the lines.
#include <arpa/inet.h>
#include <errno.h>
#include <poll.h>
#include <pthread.h>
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
#include <string>
#include <vector>

#include "node/applog.h"
#include "node/config.h"
#include "node/connection.h"
#include "node/connection_lines.h"
#include "node/extensions.h"
#include "node/locked_tables.h"
#include "node/outside_places.h"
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

// The places of the children that serve a sender outside the node's network, with their
// request states in memory shared with the children and the parent's descriptors of their
// sockets; made at the first such sender (without shared memory no room is made and no
// newcomer waits). Only the loop touches them.
qbn::outside_places* outside = nullptr;

// Every process forked from here on closes the parent's descriptors of the outside
// connections at once: a connection ends when the child that serves it closes it.
void close_outside_in_child() {
  if (outside != nullptr) outside->close_kept_in_child();
}

qbn::outside_places& outside_places() {
  if (outside == nullptr) {
    constexpr int n = qbn::outside_places::records;
    qbn::outside_slot* slots = nullptr;
    void* m = mmap(nullptr, sizeof(qbn::outside_slot) * n, PROT_READ | PROT_WRITE,
                   MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (m != MAP_FAILED) {
      slots = static_cast<qbn::outside_slot*>(m);
      for (int place = 0; place < n; ++place) new (&slots[place]) qbn::outside_slot();
    }
    static qbn::outside_places places(slots);
    outside = &places;
    pthread_atfork(nullptr, nullptr, close_outside_in_child);
  }
  return *outside;
}

std::int64_t monotonic_ms() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return std::int64_t{t.tv_sec} * 1000 + t.tv_nsec / 1000000;
}

void log_all_held(ph::padj::server& s, std::uint32_t address, int held) {
  if (!qbn::name_refused_sender(s, qbn::refusal_kind::connection_bound, address)) return;
  node_log.log(LOG_WARNING,
               "connection from %s closed: senders outside the node's network hold %d "
               "connections, the most for all of them.",
               qbn::peer_text(qbn::connection_peer{false, address}).c_str(), held);
}

// Whether the handler has reaped `pid` and the loop not yet heard of it. REQUIRES: the
// child-exit handler held back.
bool reaped_unreported(pid_t pid) {
  if (ended_lost != 0) return true;
  for (int i = 0; i < ended_count; ++i)
    if (ended_pids[i] == pid) return true;
  return false;
}

bool still_there(pid_t pid) { return !(kill(pid, 0) != 0 && errno == ESRCH); }

// The waiting children take the places that freed; those whose wait is over are sent away,
// each with its line (named as the refusals are); while every place is held, the counts of
// the connections are noted. The milliseconds until the next wait is over or the next look is
// due; -1 when neither is.
int settle_waiting(ph::padj::server& s) {
  if (outside == nullptr) return -1;
  std::vector<std::uint32_t> sent_away;
  const std::int64_t now = monotonic_ms();
  const int wait_ms = outside->settle(now, sent_away);
  for (std::uint32_t address : sent_away) log_all_held(s, address, outside->held());
  const int look_ms = outside->look(now);  // while every place is held
  return wait_ms < 0 || (look_ms >= 0 && look_ms < wait_ms) ? look_ms : wait_ms;
}

// Judges a new connection from a sender outside the node's network. The connection ended to
// make room for it is cut (its child sees the shared state at SIGURG); that, and a newcomer
// closed at once, each have their line, named as the refusals are.
qbn::outside_places::verdict judge_outside_connection(ph::padj::server& s,
                                                      std::uint32_t address) {
  using kind = qbn::outside_places::verdict_kind;
  qbn::outside_places::verdict v;
  {
    const child_exit_blocker no_reaping;  // no child's id is free for another meanwhile
    v = outside_places().judge(address, monotonic_ms(), reaped_unreported);
    if (v.ended_pid > 0) kill(v.ended_pid, SIGURG);
  }
  const auto text = [](std::uint32_t a) { return qbn::peer_text(qbn::connection_peer{false, a}); };
  if (v.ended_pid > 0 &&
      qbn::name_refused_sender(s, qbn::refusal_kind::room_made, v.ended_address)) {
    const std::string ended = text(v.ended_address);
    const int after = static_cast<int>(v.ended_after_ms / 1000);
    const std::string moved =
        v.ended_moved == 0 ? "" : " but for " + std::to_string(v.ended_moved) + " bytes";
    node_log.log(LOG_WARNING,
                 v.ended_reply
                     ? "connection from %s ended to make room for %s: senders outside the "
                       "node's network hold %d connections, %d of them from %s, whose reply "
                       "went unread for %d s%s."
                     : "connection from %s ended to make room for %s: senders outside the "
                       "node's network hold %d connections, %d of them from %s, whose request "
                       "was not whole after %d s%s.",
                 ended.c_str(), text(address).c_str(), v.held, v.ended_address_held,
                 ended.c_str(), after, v.ended_reply ? moved.c_str() : "");
  }
  if (v.kind == kind::address_full &&
      qbn::name_refused_sender(s, qbn::refusal_kind::connection_bound, address))
    node_log.log(LOG_WARNING,
                 "connection from %s closed: it holds %d connections, the most for a sender "
                 "outside the node's network.",
                 text(address).c_str(), v.from_address);
  if (v.kind == kind::all_held) log_all_held(s, address, v.held);
  return v;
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
    if (outside != nullptr) outside->forget(pids[i]);
    qbn::report_child_end(s, pids[i]);
  }
  if (lost) {
    if (outside != nullptr) outside->forget_all_but(still_there);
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
  using kind = qbn::outside_places::verdict_kind;
  const qbn::outside_places::verdict verdict =
      s.sender_outside ? judge_outside_connection(s, peer.address)
                       : qbn::outside_places::verdict{};
  if (verdict.kind == kind::address_full || verdict.kind == kind::all_held) {
    close(fd);
    return 0;
  }
  const bool waits = verdict.kind == kind::waiting;
  if (__fpending(stdout) != 0) std::fflush(stdout);
  const pid_t child = fork();
  if (child != 0) {
    if (child < 0)
      node_log.log(LOG_ERR, "couldnt fork: %s", std::strerror(errno));
    // An outside connection's socket stays open here too, for its counts, until its child
    // has ended.
    if (child < 0 || !s.sender_outside ||
        !outside->admit(child, peer.address, fd, verdict, monotonic_ms()))
      close(fd);
    return 0;
  }
  node_log.set_process_name("child");
  for (int sig : stop_signals) set_default(sig);
  set_default(SIGCHLD);
  const sigset_t held = held_signals();
  sigprocmask(SIG_UNBLOCK, &held, nullptr);
  if (verdict.place >= 0) {
    qbn::watch_outside_request(outside->slot(verdict.place));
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
