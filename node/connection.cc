#include "node/connection.h"

#include <linux/sockios.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>

#include "node/applog.h"
#include "node/extensions.h"
#include "node/locked_tables.h"
#include "node/lockfile.h"
#include "node/connection_lines.h"
#include "node/server.h"
#include "node/startup.h"
#include "node/value_queries.h"
#include "protocol/catalogue.h"
#include "protocol/sys_io.h"

namespace qbn {
namespace {

// The descriptor the deadline guards (-1 when none is armed) and its period, for the handler.
volatile sig_atomic_t deadline_fd = -1;
volatile sig_atomic_t deadline_hit = 0;
volatile sig_atomic_t deadline_period = 0;
// Set for a sender outside the node's network: its request is whole within one period, and
// the connection ends at connection_end_ms (the monotonic clock), its reply written or not.
// deadline_reply_phase is set once the timer runs to that end.
volatile sig_atomic_t deadline_whole_request = 0;
volatile sig_atomic_t deadline_reply_phase = 0;
std::int64_t connection_end_ms = 0;
// The kernel's count of bytes received at the start of the current period. Written by
// arm_request_deadline before the timer runs and then only by the handler.
std::uint64_t period_start_bytes = 0;
// The request's state shared with the parent (outside the node's network only), whether the
// parent's cut has been seen, and whether it cut the request or the reply.
outside_slot* outside_request = nullptr;
volatile sig_atomic_t room_cut_seen = 0;
volatile sig_atomic_t room_cut_made = 0;
// Set once the child has said its request whole and the parent took it so.
volatile sig_atomic_t said_whole = 0;

// The bytes the kernel has received on the TCP socket `fd` so far (async-signal-safe). False
// when the socket keeps no such count.
bool bytes_received(int fd, std::uint64_t& bytes) {
  tcp_info info{};
  socklen_t len = sizeof info;
  if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len) != 0 ||
      len < offsetof(tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received)
    return false;
  bytes = info.tcpi_bytes_received;
  return true;
}

std::int64_t monotonic_ms() {  // async-signal-safe
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return std::int64_t{t.tv_sec} * 1000 + t.tv_nsec / 1000000;
}

void set_timer_ms(std::int64_t ms) {
  itimerval t{};
  t.it_value.tv_sec = static_cast<time_t>(ms / 1000);
  t.it_value.tv_usec = static_cast<suseconds_t>(ms % 1000 * 1000);
  setitimer(ITIMER_REAL, &t, nullptr);
}

// From outside the node's network: the timer runs to the connection's end.
void run_to_connection_end() {
  deadline_reply_phase = 1;
  set_timer_ms(std::max<std::int64_t>(connection_end_ms - monotonic_ms(), 1));
}

// Whether this connection has begun its answer: bytes written to the socket, acknowledged or
// not (async-signal-safe).
bool answer_begun(int fd) {
  tcp_info info{};
  socklen_t len = sizeof info;
  if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len) == 0 &&
      len >= offsetof(tcp_info, tcpi_bytes_acked) + sizeof info.tcpi_bytes_acked &&
      info.tcpi_bytes_acked > 0)
    return true;
  int queued = 0;
  return ioctl(fd, SIOCOUTQ, &queued) == 0 && queued > 0;
}

// Whether bytes written to `fd` wait for its sender (async-signal-safe); true when the socket
// keeps no such count.
bool reply_waiting(int fd) {
  int queued = 0;
  return ioctl(fd, SIOCOUTQ, &queued) != 0 || queued > 0;
}

// The parent's cut, once it is seen: a request still being read is cut as the first period's
// end cuts it. A reply whose request the child had said whole was cut for the rate at which
// its sender takes it: it ends, its writes failing at once, and the connection is reset when
// it is closed (the bytes its sender did not take are dropped, not kept for it by the kernel).
// A child past its request that had not said so (its reply phase, or an answer begun), or one
// of whose reply no byte waits (it is being worked on), answers on and gives the parent back
// the state whole: its reply is judged as any other from then on.
void room_signal_handler(int) {
  const int fd = deadline_fd;
  if (fd < 0 || outside_request == nullptr || room_cut_seen != 0 ||
      outside_request->state.load() != request_cut)
    return;
  const int saved = errno;
  room_cut_seen = 1;
  if (said_whole == 0 && deadline_reply_phase == 0 && !answer_begun(fd)) {
    room_cut_made = 1;
    deadline_hit = 1;
    shutdown(fd, SHUT_RD);
    run_to_connection_end();
  } else if (said_whole != 0 && reply_waiting(fd)) {
    room_cut_made = 1;
    const linger reset{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    shutdown(fd, SHUT_RDWR);
  } else {
    said_whole = 1;
    outside_request->state.store(request_is_whole);
    room_cut_seen = 0;  // a later cut is judged anew
  }
  errno = saved;
}

// At the end of each period: inside the node's network, a period that brought enough starts
// the next one; otherwise the connection is cut. From outside, the first period's end cuts the
// request and the connection's end the whole connection (a blocked write fails at once).
// shutdown is async-signal-safe: a blocked read returns at once as if the peer had closed.
void deadline_handler(int) {
  const int fd = deadline_fd;
  if (fd < 0) return;
  const int saved = errno;
  std::uint64_t now = 0;
  if (deadline_whole_request != 0 && deadline_reply_phase != 0) {
    deadline_hit = 1;
    shutdown(fd, SHUT_RDWR);
  } else if (deadline_whole_request == 0 && bytes_received(fd, now) &&
             now - period_start_bytes >= request_deadline_bytes) {
    period_start_bytes = now;
    alarm(static_cast<unsigned>(deadline_period));
  } else {
    deadline_hit = 1;
    shutdown(fd, SHUT_RD);
    if (deadline_whole_request != 0) run_to_connection_end();
  }
  errno = saved;
}

void set_timer(int seconds) {
  itimerval t{};
  t.it_value.tv_sec = seconds;
  setitimer(ITIMER_REAL, &t, nullptr);
}

void serve_gvar_magic(ph::padj::server& s, int fd, unsigned int) { serve_gvar(s, fd); }
void serve_qvar_magic(ph::padj::server& s, int fd, unsigned int) { serve_qvar(s, fd); }

// A magic whose layer this build lacks: said once in the log, closed without a reply.
void log_unserved(unsigned int magic) {
  if (magic == magic_svar) {
    node_log.log(LOG_NOTICE, "SVAR");
    node_log.log(LOG_NOTICE, "SVAR: no command is served by this build; closing.");
  }
  else if (magic == tag("GET ") || magic == tag("POST"))
    node_log.log(LOG_NOTICE, "HTTP %s: no page is served by this build; closing.",
                 magic == tag("POST") ? "POST" : "GET");
}

}  // namespace

bool read_magic(int fd, unsigned int& magic) {
  unsigned char b[4];
  if (!read_full(fd, b, sizeof b)) return false;
  magic = b[0] | b[1] << 8 | b[2] << 16 | static_cast<unsigned int>(b[3]) << 24;
  return true;
}

void arm_request_deadline(int fd, int seconds) {
  struct sigaction sa {};
  sa.sa_handler = deadline_handler;
  sigemptyset(&sa.sa_mask);
  sigaddset(&sa.sa_mask, SIGURG);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGALRM, &sa, nullptr);
  set_timer(0);
  deadline_hit = 0;
  deadline_period = seconds;
  period_start_bytes = 0;
  bytes_received(fd, period_start_bytes);
  deadline_reply_phase = 0;
  if (deadline_whole_request != 0)
    connection_end_ms = monotonic_ms() + std::int64_t{seconds} * 1000 * outside_connection_periods;
  deadline_fd = fd;
  set_timer(seconds);
  if (outside_request != nullptr && outside_request->state.load() == request_cut)
    raise(SIGURG);
}

void disarm_request_deadline() {
  if (deadline_whole_request != 0 && deadline_fd >= 0) {
    request_whole();
    set_timer(0);
    run_to_connection_end();  // the reply too ends with the connection
    return;
  }
  end_request_deadline();
}

void end_request_deadline() {
  deadline_fd = -1;  // first: a handler running meanwhile arms nothing again
  set_timer(0);
}

bool request_deadline_passed() { return deadline_hit != 0; }

void request_from_outside(bool outside) { deadline_whole_request = outside ? 1 : 0; }

void watch_outside_request(outside_slot* state) {
  struct sigaction sa {};
  sa.sa_handler = room_signal_handler;
  sigemptyset(&sa.sa_mask);
  sigaddset(&sa.sa_mask, SIGALRM);  // the deadline's handler and this one never interleave
  sa.sa_flags = SA_RESTART;
  sigaction(SIGURG, &sa, nullptr);
  room_cut_seen = 0;
  room_cut_made = 0;
  said_whole = 0;
  outside_request = state;
}

bool wait_for_place() {
  if (outside_request == nullptr) return true;
  const timespec pause{0, 2000000};
  for (int waited = 0; waited < outside_connection_wait_ms + 1000 &&
                       outside_request->state.load() == request_waiting;
       waited += 2)
    nanosleep(&pause, nullptr);
  int waiting = request_waiting;
  outside_request->state.compare_exchange_strong(waiting, request_cut);
  return outside_request->state.load() != request_cut;
}

void request_whole() {
  if (outside_request == nullptr) return;
  int reading = request_reading;
  if (outside_request->state.compare_exchange_strong(reading, request_is_whole) ||
      reading == request_is_whole)
    said_whole = 1;
}

bool request_cut_for_room() { return room_cut_made != 0; }

void serve_connection(ph::padj::server& s, int fd) {
  {
    writing<process_list> procs(s);
    node_log.set_process_name("responder");
    // A full list takes no entry; the child serves all the same.
    procs->insert(static_cast<std::int32_t>(getpid()), process_entry{ps_responder});
  }
  struct sigaction sa {};
  sa.sa_handler = log_caught_signal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGPIPE, &sa, nullptr);

  // A sender outside the node's network is logged at most once a minute, a few lines whatever
  // it sends; its other connections write only their refusals, each kind once a minute.
  bound_connection_lines(s, fd);
  request_from_outside(s.sender_outside);
  arm_request_deadline(fd, request_deadline_seconds);
  unsigned int magic = 0;
  if (!read_magic(fd, magic)) {
    if (request_cut_for_room())
      node_log.log(LOG_ERR, "read_magic failed: the connection was ended to make room for "
                            "another sender");
    else if (request_deadline_passed())
      node_log.log(LOG_ERR, "read_magic failed: no request within %d s",
                   request_deadline_seconds);
    else if (errno == 0)
      node_log.log(LOG_ERR, "read_magic failed: peer closed the connection");
    else
      node_log.log(LOG_ERR, "read_magic failed: %s", std::strerror(errno));
  } else if (magic == magic_qvar) {
    serve_qvar_magic(s, fd, magic);
  } else if (magic == magic_gvar) {
    serve_gvar_magic(s, fd, magic);
  } else if (const connection_handler h = find_connection_handler(magic)) {
    h(s, fd, magic);
  } else {
    log_unserved(magic);
  }
  end_request_deadline();
  close(fd);
  exit_process();
}

}  // namespace qbn
