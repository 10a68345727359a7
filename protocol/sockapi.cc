/*
 * Opens IPv4 TCP connections, waits on them under a time limit, and runs them singly, as a watched
 * group, or through a whole write-then-read exchange. Each connect goes through resolve and
 * open_connection, and each wait ends in wait_ready; the three tools differ in what they watch and
 * how they record the outcome. With the selector the caller refills the sets and moves the states,
 * while run carries each entry's status forward phase by phase and closes the descriptors. A
 * started connect may still be under way, and the wait for writability is what notices its end.
 */
#include "protocol/sockapi.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <iostream>
#include <sstream>

#include "protocol/sys_io.h"
#include "util/tab_table.h"

// Takes an int, so a number outside the enum, such as the gap at 5, passes the switch and gets the
// last text.
const char* slct_status_text(int status) {
  switch (status) {
    case slct_ok:
      return "ok";
    case slct_undefined:
      return "undefined";
    case slct_could_not_resolve_host:
      return "could not resolve host";
    case slct_host_invalid:
      return "host somehow invalid";
    case slct_connection_refused:
      return "connection refused";
    case slct_fcntl_failed:
      return "fcntl failed";
    case slct_write_failed:
      return "write failed";
    case slct_read_failed:
      return "read failed";
    case slct_could_not_close:
      return "could not close";
    case slct_timeout:
      return "timeout";
  }
  return "slct_status_enum implementation error";
}

const char* cswsr_status_text(int status) {
  switch (status) {
    case cswsr_close_failed:
      return "close_failed";
    case cswsr_read_failed:
      return "read_failed";
    case cswsr_select_r_failed:
      return "select_r_failed";
    case cswsr_write_failed:
      return "write_failed";
    case cswsr_select_w_failed:
      return "select_w_failed";
    case cswsr_connect_failed:
      return "connect_failed";
    case cswsr_start:
      return "start";
    case cswsr_connected:
      return "connected";
    case cswsr_select_w_done:
      return "select_w_done";
    case cswsr_write_done:
      return "write_done";
    case cswsr_select_r_done:
      return "select_r_done";
    case cswsr_read_done:
      return "read_done";
    case cswsr_success:
      return "success";
  }
  return "cswsr_status_enum implementation error";
}

const char* conn_status_text(int status) {
  switch (status) {
    case conn_ok:
      return "ok";
    case conn_could_not_resolve_host:
      return "could not resolve host";
    case conn_host_invalid:
      return "host somehow invalid";
    case conn_could_not_connect:
      return "could not connect";
  }
  return "conn_status_enum implementation error";
}

namespace sockapi {

namespace {

// no_answer is a lookup that failed; no_address is a name known to have no usable IPv4 address.
// Callers map the two to different statuses.
enum class resolved { ok, no_answer, no_address };

// The first IPv4 address of host, with the port in network byte order.
resolved resolve(const std::string& host, int port, sockaddr_in& addr) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  // Without a socket type the resolver may list the same address once for each type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  int r = ::getaddrinfo(host.c_str(), nullptr, &hints, &res);
  if (r != 0) return r == EAI_NODATA ? resolved::no_address : resolved::no_answer;
  const addrinfo* a = res;
  while (a != nullptr && (a->ai_family != AF_INET || a->ai_addr == nullptr)) a = a->ai_next;
  if (a == nullptr) {
    ::freeaddrinfo(res);
    return resolved::no_address;
  }
  std::memset(&addr, 0, sizeof addr);
  std::memcpy(&addr, a->ai_addr, std::min<std::size_t>(a->ai_addrlen, sizeof addr));
  addr.sin_family = AF_INET;
  // The lookup was made without a service, so the port has to be filled in here.
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  ::freeaddrinfo(res);
  return resolved::ok;
}

// Names the stage at which open_connection stopped, so that each tool can translate it into its
// own status; the error number travels separately in err.
enum class opened { under_way, socket_failed, fcntl_failed, connect_failed };

bool set_blocking(int fd, bool blocking) {
  // Reads the current flags first, because F_SETFL replaces the whole set and would drop the
  // others.
  int flags = ::fcntl(fd, F_GETFL, 0);
  if (flags < 0) return false;
  flags = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
  return ::fcntl(fd, F_SETFL, flags) >= 0;
}

// A non-blocking connect; on success the socket blocks again and err holds the connect's
// error number (EINPROGRESS while under way, else 0). On failure fd is -1 and err the cause.
opened open_connection(const sockaddr_in& addr, int& fd, int& err) {
  fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) {
    err = errno;
    return opened::socket_failed;
  }
  // Has to come before connect, which would otherwise block until the handshake ends or fails,
  // outside the reach of the caller's time-out.
  if (!set_blocking(fd, false)) {
    // Saved before close, which may overwrite errno.
    err = errno;
    ::close(fd);
    fd = -1;
    return opened::fcntl_failed;
  }
  int r = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  // An interrupted connect goes on in the background just like one in progress, so EINTR is no
  // failure here and is reported as EINPROGRESS below.
  if (r != 0 && errno != EINPROGRESS && errno != EINTR) {
    err = errno;
    ::close(fd);
    fd = -1;
    return opened::connect_failed;
  }
  err = r == 0 ? 0 : EINPROGRESS;
  set_blocking(fd, true);  // a failure of the switch back is ignored
  return opened::under_way;
}

// Splits off the whole seconds first: 2.5 gives 2 * 1000000 + 500000 = 2500000. The negated test
// also catches NaN, which like zero and negative values gives 0, a check without waiting.
long long seconds_to_usec(double t) {
  if (!(t > 0)) return 0;
  double whole = std::floor(t);
  return static_cast<long long>(whole) * 1000000 + static_cast<long long>((t - whole) * 1e6);
}

// One poll over fds for up to usec microseconds; a signal does not end the wait early.
int wait_ready(std::vector<pollfd>& fds, long long usec) {
  using clock = std::chrono::steady_clock;
  // Fixed once, outside the retried part, so that signals cannot stretch the wait: a 3 second wait
  // interrupted after 1 second is resumed with 2.
  const clock::time_point deadline = clock::now() + std::chrono::microseconds(usec);
  return qbn::retry_eintr([&] {
    long long left =
        std::chrono::duration_cast<std::chrono::microseconds>(deadline - clock::now()).count();
    // The deadline may have passed when a retry starts. ppoll rejects a negative time, whereas 0
    // still makes one last check.
    if (left < 0) left = 0;
    // Microseconds to seconds and nanoseconds: 2500000 gives 2 and 500000000.
    timespec ts{static_cast<time_t>(left / 1000000), static_cast<long>(left % 1000000) * 1000};
    return ::ppoll(fds.data(), fds.size(), &ts, nullptr);
  });
}

// Refuses a negative descriptor itself, because ppoll skips such entries and would merely sit out
// the time-out. c.timeout applies afresh to each call.
int wait_one(connection& c, short events) {
  if (c.fd < 0) {
    errno = EBADF;
    return -1;
  }
  std::vector<pollfd> fds{{c.fd, events, 0}};
  int r = wait_ready(fds, seconds_to_usec(c.timeout));
  if (r == 0) c.status = slct_timeout;
  return r;
}

// Hang-ups and errors count as ready, so the read or write that follows meets the failure at once
// instead of the wait running out.
constexpr short readable = POLLIN | POLLHUP | POLLERR;
constexpr short writable = POLLOUT | POLLHUP | POLLERR;

}  // namespace

// Grows the bits to reach fd: setting 5 in an empty set makes six bits, the first five false.
// Negative numbers are ignored, so a failed connection's -1 does no harm.
void fd_set_type::set(int fd) {
  if (fd < 0) return;
  if (static_cast<std::size_t>(fd) >= bits_.size()) bits_.resize(static_cast<std::size_t>(fd) + 1);
  bits_[static_cast<std::size_t>(fd)] = true;
}
void fd_set_type::clear(int fd) {
  if (fd >= 0 && static_cast<std::size_t>(fd) < bits_.size())
    bits_[static_cast<std::size_t>(fd)] = false;
}
bool fd_set_type::is_set(int fd) const {
  return fd >= 0 && static_cast<std::size_t>(fd) < bits_.size() &&
         bits_[static_cast<std::size_t>(fd)];
}
bool fd_set_type::empty() const {
  return std::find(bits_.begin(), bits_.end(), true) == bits_.end();
}
// Comes out in ascending order without duplicates, since the index is the descriptor.
std::vector<int> fd_set_type::members() const {
  std::vector<int> out;
  for (std::size_t i = 0; i < bits_.size(); ++i)
    if (bits_[i]) out.push_back(static_cast<int>(i));
  return out;
}

int connect_to(connection& c, const std::string& host, int port) {
  c.status = slct_ok;
  sockaddr_in addr;
  resolved r = resolve(host, port, addr);
  if (r != resolved::ok) {
    c.status = r == resolved::no_answer ? slct_could_not_resolve_host : slct_host_invalid;
    c.fd = -1;
    return -1;
  }
  int err = 0;
  switch (open_connection(addr, c.fd, err)) {
    case opened::under_way:
      c.status = slct_ok;
      return 0;
    case opened::socket_failed:
      // A name without an IPv4 address ends in this status too; after a socket failure errno holds
      // the cause.
      c.status = slct_host_invalid;
      break;
    case opened::fcntl_failed:
      c.status = slct_fcntl_failed;
      break;
    case opened::connect_failed:
      c.status = slct_connection_refused;
      break;
  }
  c.fd = -1;
  errno = err;
  return -1;
}

int select_write(connection& c) { return wait_one(c, POLLOUT); }
int select_read(connection& c) { return wait_one(c, POLLIN); }

// Overwrites the descriptor of each entry without closing it, so close_all has to come before a
// second call. The sets end up empty: the caller fills them with set_write and set_read before
// select.
int selector::connect_all() {
  read_set.zero();
  write_set.zero();
  error_set.zero();
  highest_fd = 0;
  int count = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    connection_entry& e = entries[i];
    std::cout << "i: " << i << std::endl;
    e.status = slct_ok;
    e.error_number = 0;
    // A failed lookup need not set errno; clearing it keeps an earlier entry's error from being
    // recorded for this one.
    errno = 0;
    sockaddr_in addr;
    resolved r = resolve(e.host, e.port, addr);
    if (r != resolved::ok) {
      e.status = r == resolved::no_answer ? slct_could_not_resolve_host : slct_host_invalid;
      e.error_number = errno;
      e.fd = -1;
      continue;
    }
    int err = 0;
    opened o = open_connection(addr, e.fd, err);
    if (o != opened::under_way) {
      e.status = o == opened::socket_failed  ? slct_host_invalid
                 : o == opened::fcntl_failed ? slct_fcntl_failed
                                             : slct_connection_refused;
      e.error_number = err;
      e.fd = -1;
      continue;
    }
    e.status = slct_ok;
    // May be EINPROGRESS beside slct_ok, which means a connect still under way and not a failure.
    e.error_number = err;
    errno = 0;
    highest_fd = std::max(highest_fd, e.fd);
    ++count;
  }
  return count;
}

// Only adds to the set. Since select leaves just the ready descriptors behind, the sets have to be
// filled again before the next wait.
void selector::set_write(int state) {
  for (const auto& e : entries)
    if (e.state == state && e.fd >= 0) write_set.set(e.fd);
}
void selector::set_read(int state) {
  for (const auto& e : entries)
    if (e.state == state && e.fd >= 0) read_set.set(e.fd);
}

// Merges the three sets into one poll list and splits the answer back into them. A failed wait
// leaves the sets as they were; a time-out empties them.
int selector::select() {
  std::vector<pollfd> fds;
  std::vector<int> all = read_set.members();
  for (int fd : write_set.members()) all.push_back(fd);
  for (int fd : error_set.members()) all.push_back(fd);
  // Sorting brings equal numbers together for unique, so a descriptor in several sets gets one
  // poll entry with its events combined.
  std::sort(all.begin(), all.end());
  all.erase(std::unique(all.begin(), all.end()), all.end());
  for (int fd : all) {
    short ev = static_cast<short>((read_set.is_set(fd) ? POLLIN : 0) |
                                  (write_set.is_set(fd) ? POLLOUT : 0) |
                                  (error_set.is_set(fd) ? POLLPRI : 0));
    fds.push_back({fd, ev, 0});
  }
  int r = wait_ready(fds, seconds_to_usec(timeout));
  if (r < 0) return r;
  fd_set_type rs, ws, es;
  int ready = 0;
  // Counts set members, not descriptors: one that is ready for both reading and writing adds 2.
  // The requested events are tested too, so a hang-up does not put a descriptor into a set it was
  // not in.
  for (const pollfd& p : fds) {
    if ((p.events & POLLIN) && (p.revents & readable)) rs.set(p.fd), ++ready;
    if ((p.events & POLLOUT) && (p.revents & writable)) ws.set(p.fd), ++ready;
    if ((p.events & POLLPRI) && (p.revents & POLLPRI)) es.set(p.fd), ++ready;
  }
  read_set = rs;
  write_set = ws;
  error_set = es;
  return ready;
}

// Replaces each open entry's status and error number with the outcome of the close, so earlier
// results have to be read before.
void selector::close_all() {
  for (auto& e : entries) {
    if (e.fd < 0) continue;
    if (::close(e.fd) == 0) {
      e.status = slct_ok;
      e.error_number = 0;
    } else {
      e.status = slct_could_not_close;
      e.error_number = errno;
    }
    // Cleared after a failed close as well: the number may already be released and reused, and a
    // second close could hit another descriptor.
    e.fd = -1;
  }
}

std::ostream& selector::out_tab(std::ostream& os) const {
  tab_table t('+');
  t << tab_new_caption << "sockapi::selector" << tab_new_separator << tab_new_row << "host"
    << "port"
    << "fd"
    << "status"
    << "errno"
    << "read"
    << "write"
    << "error" << tab_new_separator;
  for (const auto& e : entries) {
    // Entries without a descriptor are left out, so after close_all the table has no rows.
    if (e.fd < 0) continue;
    os << "fd: " << e.fd << '\n';
    t << tab_new_row << e.host << e.port << e.fd << slct_status_text(e.status)
      << std::strerror(e.error_number) << (read_set.is_set(e.fd) ? "*" : "-")
      << (write_set.is_set(e.fd) ? "*" : "-") << (error_set.is_set(e.fd) ? "*" : "-");
  }
  return os << t;
}

void cswsr_communicator::insert(const std::string& host, int port) {
  cswsr_host_entry e;
  // Taken before the push, so the first entry gets 0 and the second 1.
  e.index = entries.size();
  e.host = host;
  e.port = port;
  entries.push_back(e);
}

namespace {

// One wait phase: passes over the entries in status from until a pass finds none ready.
void wait_phase(cswsr_communicator& c, cswsr_status_enum from, cswsr_status_enum to, short events,
                fd_set_type& set, cswsr_callback_post_select_base* hook) {
  // Counts the entries still to become ready; when it reaches 0 the phase ends without a further
  // wait.
  int pending = 0;
  for (const auto& e : c.entries)
    if (e.status == from) ++pending;
  long long usec = static_cast<long long>(c.timeout.tv_sec) * 1000000 + c.timeout.tv_usec;
  // Forces one pass even when no entry is in status from. That pass watches nothing, runs out its
  // time-out and ends the phase before the hook.
  bool first = true;
  while (first || pending > 0) {
    first = false;
    // Rebuilt in each pass, because entries that became ready have left status from. During the
    // wait set holds the watched descriptors, and they stay there if this wait ends the phase;
    // otherwise the ready ones replace them.
    set.zero();
    std::vector<pollfd> fds;
    for (const auto& e : c.entries)
      if (e.status == from && e.fd >= 0) {
        set.set(e.fd);
        fds.push_back({e.fd, events, 0});
      }
    int r = wait_ready(fds, usec);
    // Entries not ready by now keep status from, which makes the later phases pass over them.
    if (r <= 0) break;  // time-out, or a wait that cannot be made: the phase ends
    set.zero();
    short ready_mask = events == POLLOUT ? writable : readable;
    for (const pollfd& p : fds)
      if (p.revents & ready_mask) set.set(p.fd);
    for (auto& e : c.entries)
      if (e.status == from && set.is_set(e.fd)) {
        e.status = to;
        --pending;
      }
    // Runs after the statuses have moved on, once for each pass that found something ready.
    if (hook != nullptr) hook->exec(c);
  }
}

// Runs the callback on every entry in status from; true moves it on, false closes it.
void callback_phase(cswsr_communicator& c, cswsr_status_enum from, cswsr_status_enum done,
                    cswsr_status_enum failed, cswsr_callback_base* callback) {
  // Without a callback the entries stay in status from, so the next wait phase finds none to
  // watch.
  if (callback == nullptr) return;
  for (auto& e : c.entries) {
    if (e.status != from) continue;
    if (callback->exec(e)) {
      e.status = done;
    } else {
      // The callback's errno is the recorded cause, so it is taken before close can change it.
      int err = errno;
      if (e.fd != -1) ::close(e.fd);
      e.fd = -1;
      e.status = failed;
      e.error_number = err;
    }
  }
}

}  // namespace

// An entry that succeeds climbs from 0 to 5 through the phases and to 6 once closed. Each phase
// picks entries by their exact status, so one that drops out keeps the number where it stopped.
// The order of the calls below must therefore match the order of the statuses.
void cswsr_communicator::run() {
  if (entries.empty()) return;
  write_set.zero();
  read_set.zero();
  error_set.zero();
  highest_fd = -1;
  for (auto& e : entries) {
    e.status = cswsr_start;
    e.fd = -1;
  }
  for (auto& e : entries) {
    e.conn_status = conn_ok;
    e.error_number = 0;
    sockaddr_in addr;
    resolved r = resolve(e.host, e.port, addr);
    if (r != resolved::ok) {
      // The status stays cswsr_start, which no phase picks up; conn_status alone tells that the
      // lookup was the reason.
      e.conn_status = r == resolved::no_answer ? conn_could_not_resolve_host : conn_host_invalid;
      e.error_number = errno;
      continue;
    }
    int err = 0;
    opened o = open_connection(addr, e.fd, err);
    if (o == opened::socket_failed) {
      e.conn_status = conn_host_invalid;
      e.error_number = err;
      continue;
    }
    if (o == opened::fcntl_failed) {
      e.error_number = err;
      continue;
    }
    if (o == opened::connect_failed) {
      e.conn_status = conn_could_not_connect;
      e.error_number = err;
    }
    // A refused connect arrives here with fd -1 and becomes cswsr_connect_failed. A connect still
    // under way already counts as connected, and the write wait sorts it out.
    e.status = e.fd >= 0 ? cswsr_connected : cswsr_connect_failed;
    highest_fd = std::max(highest_fd, e.fd);
  }
  wait_phase(*this, cswsr_connected, cswsr_select_w_done, POLLOUT, write_set,
             post_write_select.get());
  callback_phase(*this, cswsr_select_w_done, cswsr_write_done, cswsr_write_failed,
                 write_callback.get());
  wait_phase(*this, cswsr_write_done, cswsr_select_r_done, POLLIN, read_set,
             post_read_select.get());
  callback_phase(*this, cswsr_select_r_done, cswsr_read_done, cswsr_read_failed,
                 read_callback.get());
  // Closes what the phases left open, including entries that timed out; those keep the status they
  // had reached. Failed callbacks have already closed theirs and set -1.
  for (auto& e : entries) {
    if (e.fd < 0) continue;
    // The number stays in fd after the close. out_tab uses it to look up the marks in the sets,
    // but it no longer names an open descriptor.
    if (::close(e.fd) != 0) {
      e.status = cswsr_close_failed;
      e.error_number = errno;
    } else if (e.status == cswsr_read_done) {
      // Needs both a read callback that returned true and a clean close.
      e.status = cswsr_success;
    }
  }
}

std::ostream& cswsr_communicator::out_tab(std::ostream& os) const {
  tab_table t('+');
  t << tab_new_caption << "cswsr_communicator" << tab_new_separator << tab_new_row << "host"
    << "port"
    << "fd"
    << "status"
    << "conn_status"
    << "errno"
    << "write"
    << "read"
    << "error" << tab_new_separator;
  // Failed entries are listed as well, with their statuses and error text; without a descriptor
  // their last three columns stay blank.
  for (const auto& e : entries) {
    t << tab_new_row << e.host << e.port << e.fd << cswsr_status_text(e.status)
      << conn_status_text(e.conn_status) << std::strerror(e.error_number);
    bool open = e.fd >= 0;
    t << (open && write_set.is_set(e.fd) ? "*" : "") << (open && read_set.is_set(e.fd) ? "*" : "")
      << (open && error_set.is_set(e.fd) ? "*" : "");
  }
  return os << t;
}

std::string ip_addr_num_to_str(unsigned int n) {
  // The number is unsigned, so the top byte needs no mask: 0xC0A80001 gives 192.168.0.1.
  return std::to_string(n >> 24) + '.' + std::to_string((n >> 16) & 255) + '.' +
         std::to_string((n >> 8) & 255) + '.' + std::to_string(n & 255);
}

// Missing parts count as 0: "10.1" reads 10 and 1, then stops, and gives 10.1.0.0.
unsigned int ip_addr_str_to_num(const std::string& text) {
  std::istringstream is(text);
  unsigned int n[4] = {0, 0, 0, 0};
  char sep;
  // A failed extraction stores 0 and stops every later one, which then leaves its 0.
  is >> n[0] >> sep >> n[1] >> sep >> n[2] >> sep >> n[3];
  return (n[0] << 24) | (n[1] << 16) | (n[2] << 8) | n[3];
}

}  // namespace sockapi
