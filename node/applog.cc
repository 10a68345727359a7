#include "node/applog.h"

#include <fcntl.h>
#include <pthread.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <iomanip>
#include <iostream>
#include <sstream>

#include "node/safe_file.h"
#include "util/kiv_time.h"
#include "util/memory_budget.h"
#include "util/xml_status.h"

namespace qbn {

namespace {

const char* color_of(int level) {
  if (level < 0) level = 0;
  if (level > 7) level = 7;
  switch (level) {
    case 1:
    case 2:
    case 3: return "\033[1;31m";
    case 4: return "\033[1;33m";
    case 5: return "\033[1;32m";
    default: return "";
  }
}

// Reads exactly n bytes at the current position into out, repeating short reads; fewer at
// the end.
void read_bytes(int fd, std::int64_t n, std::string& out) {
  out.resize(static_cast<std::size_t>(n));
  std::size_t got = 0;
  while (got < out.size()) {
    const ssize_t r = ::read(fd, &out[got], out.size() - got);
    if (r <= 0) break;
    got += static_cast<std::size_t>(r);
  }
  out.resize(got);
}

bool set_lock(int fd, short type) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 0;
  return fcntl(fd, F_SETLKW, &fl) != -1;
}

// The process id of the header, read once and again in every forked child: getpid is a
// system call, and a line must not cost more than its one write.
std::atomic<pid_t> own_pid{0};
void refresh_own_pid() { own_pid.store(getpid(), std::memory_order_relaxed); }
pid_t process_id() {
  pid_t p = own_pid.load(std::memory_order_relaxed);
  if (p == 0) {
    static const int registered = pthread_atfork(nullptr, nullptr, refresh_own_pid);
    (void)registered;
    p = getpid();
    own_pid.store(p, std::memory_order_relaxed);
  }
  return p;
}

// Appends to a fixed buffer, keeping room for nothing: what does not fit is dropped.
struct text_builder {
  char* out;
  std::size_t cap;  // bytes that may be filled
  std::size_t len = 0;
  void add(const char* p, std::size_t n) {
    if (n > cap - len) n = cap - len;
    std::memcpy(out + len, p, n);
    len += n;
  }
  void add(const char* p) { add(p, std::strlen(p)); }
  void add(char c) { add(&c, 1); }
  // "%.2d" of a clock field (0 .. 60).
  void add_two_digits(int v) {
    const char d[2] = {static_cast<char>('0' + v / 10 % 10), static_cast<char>('0' + v % 10)};
    add(d, 2);
  }
  // "%d".
  void add_int(long long v) {
    char d[24];
    int n = 0;
    unsigned long long u = v < 0 ? 0ull - static_cast<unsigned long long>(v)
                                 : static_cast<unsigned long long>(v);
    do {
      d[sizeof d - 1 - n++] = static_cast<char>('0' + u % 10);
      u /= 10;
    } while (u != 0);
    if (v < 0) d[sizeof d - 1 - n++] = '-';
    add(d + sizeof d - n, static_cast<std::size_t>(n));
  }
};

// Appends to a buffer of n bytes as snprintf does: at most n - 1 bytes and the terminating
// zero, counting the whole length.
struct cut_text {
  char* out;
  std::size_t n;
  std::size_t len = 0;
  void add(const char* p, std::size_t k) {
    if (len < n - 1) std::memcpy(out + len, p, std::min(k, n - 1 - len));
    len += k;
  }
  void add_unsigned(unsigned long long u, unsigned base) {
    char d[24];
    int k = 0;
    do {
      d[sizeof d - 1 - k++] = "0123456789abcdef"[u % base];
      u /= base;
    } while (u != 0);
    add(d + sizeof d - k, static_cast<std::size_t>(k));
  }
};

// The messages' own format for the conversions that they use, "%s", "%d", "%u", "%x", "%f",
// "%lf" and "%%" without flags, width or precision: the same text as vsnprintf(out, n, ...)
// (n >= 1), and its result, without the general formatter's cost, a good part of a line's.
// -1 for any other format (the arguments are then used up: the caller passes a copy).
int format_message(char* out, std::size_t n, const char* format, std::va_list args) {
  cut_text t{out, n};
  for (const char* p = format;;) {
    const char* pct = std::strchr(p, '%');
    if (pct == nullptr) {
      t.add(p, std::strlen(p));
      break;
    }
    t.add(p, static_cast<std::size_t>(pct - p));
    p = pct + 1;
    if (*p == 'l' && p[1] == 'f') ++p;
    switch (*p++) {
      case 's': {
        const char* v = va_arg(args, const char*);
        if (v == nullptr) return -1;
        t.add(v, std::strlen(v));
        break;
      }
      case 'd': {
        const int v = va_arg(args, int);
        if (v < 0) t.add("-", 1);
        t.add_unsigned(v < 0 ? 0ull - static_cast<unsigned long long>(v)
                             : static_cast<unsigned long long>(v),
                       10);
        break;
      }
      case 'u': t.add_unsigned(va_arg(args, unsigned), 10); break;
      case 'x': t.add_unsigned(va_arg(args, unsigned), 16); break;
      case 'f': {
        char d[352];
        const int k = time_text(d, sizeof d, va_arg(args, double));  // "%lf" is "%f"
        if (k < 0) return -1;
        t.add(d, static_cast<std::size_t>(k));
        break;
      }
      case '%': t.add("%", 1); break;
      default: return -1;
    }
  }
  out[std::min(t.len, n - 1)] = '\0';
  return t.len > static_cast<std::size_t>(INT32_MAX) ? -1 : static_cast<int>(t.len);
}

// The innermost hold of lines of the calling thread.
thread_local applog::held_lines* current_hold = nullptr;
// Unfiltered scopes of the calling thread, the filter's own call among them.
thread_local int unfiltered_depth = 0;

}  // namespace

int time_text(char* out, std::size_t cap, double t) {
  // A clock reading (seconds since the epoch, whole microseconds) is written from its integer
  // parts: the same text as "%lf", without the floating-point formatter, whose code and
  // tables a freshly forked process would otherwise have to fault in for its first line.
  // Anything else, and a fraction too close to a rounding tie to be sure of, goes to "%lf".
  if (!std::signbit(t) && t < 9.0e15 && cap >= 32) {
    const double whole = std::floor(t);
    const double micro = (t - whole) * 1e6;  // t - whole is exact
    const double r = std::nearbyint(micro);  // ties to even, as "%lf" rounds
    if (std::fabs(micro - r) < 0.49) {
      unsigned long long sec = static_cast<unsigned long long>(whole);
      unsigned long long us = static_cast<unsigned long long>(r);
      if (us == 1000000) {
        ++sec;
        us = 0;
      }
      char digits[24];
      int n = 0;
      do {
        digits[n++] = static_cast<char>('0' + sec % 10);
        sec /= 10;
      } while (sec != 0);
      int len = 0;
      while (n > 0) out[len++] = digits[--n];
      out[len++] = '.';
      for (int i = 5; i >= 0; --i) {
        out[len + i] = static_cast<char>('0' + us % 10);
        us /= 10;
      }
      len += 6;
      out[len] = '\0';
      return len;
    }
  }
  return std::snprintf(out, cap, "%lf", t);
}

applog::applog() : tty_color_(std::getenv("MRV4QBN_LOGFILE_TTY_COLOR") != nullptr) {
  char buf[256];
  buf[255] = '\0';
  if (gethostname(buf, 255) != 0) buf[0] = '\0';
  // The log names the host by its first 31 characters.
  const std::size_t n = strnlen(buf, sizeof host_name_ - 1);
  std::memcpy(host_name_, buf, n);
  host_name_[n] = '\0';
  process_name_[0] = '\0';
}

applog::~applog() {
  for (logmsg* m : queue_) delete m;
  for (logmsg* m : spare_) delete m;
}

void applog::fork_prepare() {
  node_log.writer_mutex_.lock();
  node_log.queue_mutex_.lock();
}

void applog::fork_done() {
  node_log.queue_mutex_.unlock();
  node_log.writer_mutex_.unlock();
}

// The lines queued at the fork are the parent's, which writes them; one a parent thread was
// still formatting would never be finished here and would hold back every line behind it.
void applog::fork_child() {
  for (logmsg* m : node_log.queue_) delete m;
  node_log.queue_.clear();
  node_log.out_total_ = node_log.queued_total_;
  fork_done();
}

bool applog::open(const char* process_name, const char* path) {
  if (this == &node_log) {
    static const int registered = pthread_atfork(fork_prepare, fork_done, fork_child);
    (void)registered;
  }
  path_ = path;
  set_process_name(process_name);
  std::string err;
  fd_ = open_node_file(path, O_RDWR | O_CREAT, 0644, false, err);
  if (fd_ < 0) {
    std::cerr << "qbn::applog: could not open file '" << path << "' for writing: " << err
              << std::endl;
    return false;
  }
  return true;
}

void applog::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void applog::set_process_name(const char* name) {
  std::size_t i = 0;
  for (; name != nullptr && name[i] != '\0' && i < sizeof process_name_ - 1; ++i) {
    const char c = name[i];
    process_name_[i] = (c == ' ' || c == '\t' || c == '\n') ? '_' : c;
  }
  process_name_[i] = '\0';
}

std::uint32_t applog::mask_up_to(int level) {
  const std::uint32_t bit = 1u << (static_cast<unsigned>(level) & 31u);
  return bit | (bit - 1);
}

void applog::format_line(logmsg& m, int level, const char* format, std::va_list args) const {
  const std::size_t cap = sizeof m.text;
  const char* color = tty_color_ ? color_of(level) : nullptr;
  const char* end = tty_color_ ? "\033[0m\n" : "\n";
  const std::size_t end_len = std::strlen(end);
  // The header "%lf %.2d:%.2d:%.2d %s %d %d %s " (and the colour code in colour form),
  // put together from its parts: the same text as that format writes, cut where it would be.
  char time[352];
  time_text(time, sizeof time, m.time);
  text_builder h{m.text, cap - 1};
  h.add(time);
  h.add(' ');
  h.add_two_digits(m.local_time.tm_hour);
  h.add(':');
  h.add_two_digits(m.local_time.tm_min);
  h.add(':');
  h.add_two_digits(m.local_time.tm_sec);
  h.add(' ');
  h.add(host_name_);
  h.add(' ');
  h.add_int(process_id());
  h.add(' ');
  h.add_int(level);
  h.add(' ');
  h.add(process_name_);
  h.add(' ');
  if (color != nullptr) h.add(color);
  // The line end always fits: header and message share what is left before it.
  std::size_t used = h.len;
  const std::size_t room = cap - 1 - end_len;
  if (used > room) used = room;
  const std::size_t message = used;
  std::va_list copy;
  va_copy(copy, args);
  int w = format_message(m.text + used, cap - used - end_len, format, copy);
  va_end(copy);
  if (w < 0) w = std::vsnprintf(m.text + used, cap - used - end_len, format, args);
  if (w > 0) used += static_cast<std::size_t>(w);
  if (used > room) used = room;
  // Texts from peers and users reach messages through %s: a line end or another control
  // character in them must not make a second, forged line.
  for (std::size_t i = message; i < used; ++i) {
    const unsigned char c = static_cast<unsigned char>(m.text[i]);
    if (c < 0x20 || c == 0x7f) m.text[i] = '?';
  }
  std::memcpy(m.text + used, end, end_len + 1);
}

void applog::log(int level, const char* format, ...) {
  const std::uint32_t bit = 1u << (static_cast<unsigned>(level) & 31u);
  if ((level_mask & bit) == 0) return;
  if (level > LOG_CRIT && unfiltered_depth == 0) {
    if (const line_filter filter = line_filter_.load(std::memory_order_relaxed)) {
      const unfiltered_lines own;  // the filter's own lines
      if (!filter(level)) return;
    }
  }
  // The queue and the writing hold mutexes and the file lock across their allocations: a line
  // of a job's run gets its memory beyond the service's bound.
  const kiv::memory_budget::unrefused_scope unrefused;
  queue_mutex_.lock();
  logmsg* m = nullptr;
  if (!spare_.empty()) {
    m = spare_.back();
    spare_.pop_back();
    m->length = 0;
  } else {
    queue_mutex_.unlock();
    m = new logmsg;
    queue_mutex_.lock();
  }
  m->time = kiv::now_seconds();
  // The clock fields come from the same reading as the time: time() reads a clock that is
  // updated once a tick and may still show the second before.
  const std::time_t now = static_cast<std::time_t>(m->time);
  // Lines come many to a second: the broken-down time is worked out once per second.
  if (now != local_second_) {
    localtime_r(&now, &local_time_);
    local_second_ = now;
    utc_offset_.store(local_time_.tm_gmtoff, std::memory_order_relaxed);
  }
  m->local_time = local_time_;
  queue_.push_back(m);
  const std::uint64_t number = ++queued_total_;
  queue_mutex_.unlock();

  std::va_list args;
  va_start(args, format);
  format_line(*m, level, format, args);
  va_end(args);
  const auto len = static_cast<std::int32_t>(std::strlen(m->text));

  held_lines* hold = nullptr;
  for (held_lines* h = current_hold; h != nullptr && hold == nullptr; h = h->outer_)
    if (&h->log_ == this) hold = h;
  queue_mutex_.lock();
  m->length = len;
  // Lines of other threads finished behind this record found it unfinished and were left to
  // this thread: they go out now, not at the end of its hold.
  const bool others_wait = hold != nullptr && finished_after(m);
  queue_mutex_.unlock();

  if (level >= LOG_EMERG && level <= LOG_ERR) {
    write_through(number);
    return;
  }
  if (hold != nullptr && !others_wait) {
    ++hold->lines_;
    return;
  }
  if (others_wait) drop_held_counts();  // the held lines are queued before this one
  write_finished(1);
}

bool applog::finished_after(const logmsg* m) const {
  for (auto it = queue_.rbegin(); it != queue_.rend() && *it != m; ++it)
    if ((*it)->length != 0) return true;
  return false;
}

void applog::drop_held_counts() {
  for (held_lines* h = current_hold; h != nullptr; h = h->outer_)
    if (&h->log_ == this) h->lines_ = 0;
}

void applog::write_finished(int lines) {
  // One thread of the process writes at a time. A thread that finds another one writing
  // leaves its finished lines to it: the writer looks at the queue again before it stops, so
  // they go out before the writer returns, in queue order, and the caller is not held up by
  // system calls made for lines that are not its own.
  while (lines > 0) {
    if (pthread_mutex_trylock(writer_mutex_.native()) != 0) return;
    const bool locked = write_queued();
    writer_mutex_.unlock();
    if (!locked) {
      --lines;  // "nope" once for each line, as each would have tried on its own
      continue;
    }
    // A line finished after the writer's last look and before its unlock found it busy and
    // was left to it: look once more, so that none waits for the next line.
    sth::scoped_lock l(queue_mutex_);
    if (queue_.empty() || queue_.front()->length == 0) return;
  }
}

void applog::write_through(std::uint64_t number) {
  // The thread's held lines were queued before this one and go out with it.
  drop_held_counts();
  for (;;) {
    {
      sth::scoped_lock w(writer_mutex_);
      if (!write_queued()) return;  // "nope": the line stays queued, as every other one
      sth::scoped_lock l(queue_mutex_);
      if (number <= out_total_) break;
    }
    // A line before this one is still being formatted; its thread finds this one writing and
    // leaves the line here, or writes it and this one itself.
    sched_yield();
  }
  write_left_over();
}

void applog::write_left_over() {
  {
    sth::scoped_lock l(queue_mutex_);
    if (queue_.empty() || queue_.front()->length == 0) return;
  }
  write_finished(1);
}

void applog::log_at_once(int level, const char* format, ...) {
  if ((level_mask & (1u << (static_cast<unsigned>(level) & 31u))) == 0) return;
  logmsg m;
  m.time = kiv::now_seconds();
  // The clock fields from the offset of the last line: localtime_r takes a lock of the C
  // library, which the stopped thread may hold. Without a line before, the lock is taken.
  const std::time_t now = static_cast<std::time_t>(m.time);
  const long offset = utc_offset_.load(std::memory_order_relaxed);
  if (offset == kNoOffset) {
    localtime_r(&now, &m.local_time);
  } else {
    const long long day = 86400;
    const long long s = ((static_cast<long long>(now) + offset) % day + day) % day;
    m.local_time.tm_hour = static_cast<int>(s / 3600);
    m.local_time.tm_min = static_cast<int>(s / 60 % 60);
    m.local_time.tm_sec = static_cast<int>(s % 60);
  }
  std::va_list args;
  va_start(args, format);
  format_line(m, level, format, args);
  va_end(args);
  // A thread of the process that writes the file holds the writer's mutex for a moment: the
  // line waits for it, so that no release of the file lock at its end falls into this write.
  // A thread that holds it and cannot go on (the one the signal stopped) is not waited for
  // longer; it writes nothing more.
  bool writer = false;
  for (int i = 0; i < 200 && !writer; ++i) {
    writer = pthread_mutex_trylock(writer_mutex_.native()) == 0;
    if (!writer) usleep(1000);
  }
  if (!lock_write()) {
    static const char nope[] = "nope\n";
    if (::write(2, nope, sizeof nope - 1) < 0) {
    }
  } else if (lseek(fd_, 0, SEEK_END) >= 0 && ::write(fd_, m.text, std::strlen(m.text)) < 0) {
    // Nothing to report to.
  }
  // The file lock stays: the process ends, and a release would let another process write
  // over a line that a thread of this one is writing meanwhile (the lock is the process's,
  // not the thread's). The lines still queued go out after this one while the process lasts.
  if (writer) writer_mutex_.unlock();
}

applog::unfiltered_lines::unfiltered_lines() { ++unfiltered_depth; }

applog::unfiltered_lines::~unfiltered_lines() { --unfiltered_depth; }

applog::held_lines::held_lines(applog& log) : log_(log), outer_(current_hold) {
  current_hold = this;
}

applog::held_lines::~held_lines() {
  current_hold = outer_;
  // Within an enclosing hold of the same log the lines wait for its end, to go out together.
  for (held_lines* h = outer_; h != nullptr; h = h->outer_)
    if (&h->log_ == &log_) {
      h->lines_ += lines_;
      return;
    }
  write_now();
}

void applog::held_lines::write_held(applog& log) {
  int n = 0;
  for (held_lines* h = current_hold; h != nullptr; h = h->outer_)
    if (&h->log_ == &log) {
      n += h->lines_;
      h->lines_ = 0;
    }
  if (n > 0) log.write_finished(n);
}

void applog::held_lines::write_now() {
  const int n = lines_;
  lines_ = 0;
  if (n > 0) log_.write_finished(n);
}

void applog::flush() {
  sth::scoped_lock w(writer_mutex_);
  if (fd_ < 0) return;  // not open yet: the lines wait for the file, as they do in log
  write_queued();
}

bool applog::write_queued() {
  if (!lock_write()) {
    std::cerr << "nope" << std::endl;
    // Keep the newest finished lines only, so an unwritable log cannot grow without end.
    sth::scoped_lock l(queue_mutex_);
    while (queue_.size() > max_unwritten && queue_.front()->length != 0) {
      delete queue_.front();
      queue_.pop_front();
      ++out_total_;
    }
    return false;
  }
  // The file lock keeps every other process out, so the end found once stays the end while
  // it is held. It is read here and not kept from the last time: the forked processes of the
  // node share this descriptor, and a node of the same user, or the one that a restart brings
  // up while the old one's children still run, writes the same file through a descriptor of
  // its own.
  off_t end = lseek(fd_, 0, SEEK_END);
  // Lines finished meanwhile by threads that found this one writing go out next, under the
  // same file lock for a few rounds; then the other processes get their turn.
  for (int round = 0; round < max_rounds_per_lock; ++round) {
    // The finished lines at the front of the queue, in order, out of it; the queue is free
    // again for the other threads while they are put into one buffer and written.
    queue_mutex_.lock();
    while (!queue_.empty() && queue_.front()->length != 0) {
      taken_.push_back(queue_.front());
      queue_.pop_front();
      ++out_total_;
    }
    queue_mutex_.unlock();
    if (taken_.empty()) break;
    std::size_t batched = 0;
    for (logmsg* f : taken_) {
      const auto n = static_cast<std::size_t>(f->length);
      if (batch_.size() < batched + n) batch_.resize(std::max(batched + n, 2 * batch_.size()));
      std::memcpy(batch_.data() + batched, f->text, n);
      batched += n;
    }
    const ssize_t w = ::write(fd_, batch_.data(), batched);
    if (w > 0) end += w;  // write errors are not reported: the log is where they would go
    end = cut_if_long(end);
    // The records back for the next lines; those beyond the spares are freed outside the mutex.
    std::size_t kept = 0;
    queue_mutex_.lock();
    for (; kept < taken_.size() && spare_.size() < max_spare; ++kept)
      spare_.push_back(taken_[kept]);
    queue_mutex_.unlock();
    for (std::size_t i = kept; i < taken_.size(); ++i) delete taken_[i];
    taken_.clear();
  }
  unlock();
  return true;
}

off_t applog::cut_if_long(off_t end) {
  const auto size = static_cast<std::int32_t>(end);
  if (size <= cut_threshold) return end;
  std::cerr << "Das Logfile ist ganz schoen lang: " << size << std::endl;
  std::size_t from = 0;
  const std::string& last = read_last(cut_keep, from);
  const std::size_t kept = last.size() - from;
  if (pwrite(fd_, last.data() + from, kept, 0) < 0) {
    // Nothing to report to: the file stays as long as it was and is cut at the next line.
  }
  if (ftruncate(fd_, static_cast<off_t>(kept)) != 0) {
  }
  return lseek(fd_, 0, SEEK_END);
}

const std::string& applog::read_last(std::int64_t n, std::size_t& from) {
  const off_t end = lseek(fd_, 0, SEEK_END);
  const std::int64_t size = static_cast<std::int32_t>(end);
  std::int64_t k = n < size ? n : size;
  if (k < 0) k = 0;
  lseek(fd_, static_cast<off_t>(size - k), SEEK_SET);
  read_bytes(fd_, k, tail_);
  const std::size_t nl = tail_.find('\n');
  from = nl == std::string::npos ? tail_.size() : nl + 1;
  return tail_;
}

std::string applog::read_tail(std::int64_t n) {
  std::size_t from = 0;
  return read_last(n, from).substr(from);
}

std::ostream& applog::write_tail(std::ostream& os, int n) {
  {
    sth::scoped_lock w(writer_mutex_);
    if (!lock_read()) return os;
    queue_mutex_.lock();
    const std::string text = read_tail(n);
    os << text;
    queue_mutex_.unlock();
    unlock();
  }
  write_left_over();  // lines finished meanwhile found this thread reading
  return os;
}

namespace {

// Drops every escape sequence: ESC up to and including the next 'm', or to the end.
std::string strip_escapes(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\033') {
      out += s[i];
      continue;
    }
    const std::size_t m = s.find('m', i);
    if (m == std::string::npos) break;
    i = m;
  }
  return out;
}

void write_xml_line(std::ostream& os, const std::string& line) {
  double time = 0;
  char hhmmss[512], host[512], proc[512];
  int pid = 0, level = 0, pos = -1;
  std::string message = line;
  std::ostringstream t;
  t << std::setprecision(16);
  std::string fields[6];
  if (std::sscanf(line.c_str(), "%lf %511s %511s %d %d %511s%n", &time, hhmmss, host, &pid,
                  &level, proc, &pos) == 6 &&
      pos >= 0) {
    t << time;
    fields[0] = t.str();
    fields[1] = hhmmss;
    fields[2] = host;
    fields[3] = std::to_string(pid);
    fields[4] = std::to_string(level);
    fields[5] = proc;
    message = line.substr(static_cast<std::size_t>(pos));
  }
  // A line without the header (the continuation of a message with a line feed) keeps its
  // whole text as the message and leaves the other fields empty.
  os << "<line><time>" << fields[0] << "</time><hhmmss>" << fields[1] << "</hhmmss><host>"
     << fields[2] << "</host><pid>" << fields[3] << "</pid><level>" << fields[4]
     << "</level><proc>" << fields[5] << "</proc><message>"
     << xml_escape(strip_escapes(message)) << "</message></line>\n";
}

}  // namespace

std::ostream& applog::write_xml(std::ostream& os, int n) {
  {
    sth::scoped_lock w(writer_mutex_);
    if (!lock_read()) return os;
    queue_mutex_.lock();
    const std::string text = read_tail(n);
    os << "<logfile>\n";
    std::size_t start = 0;
    while (start < text.size()) {
      const std::size_t nl = text.find('\n', start);
      if (nl == std::string::npos || nl - start > 511) break;
      write_xml_line(os, text.substr(start, nl - start));
      start = nl + 1;
    }
    os << "</logfile>\n";
    os.flush();
    queue_mutex_.unlock();
    unlock();
  }
  write_left_over();  // lines finished meanwhile found this thread reading
  return os;
}

bool applog::lock_write() { return set_lock(fd_, F_WRLCK); }

bool applog::lock_read() {
  if (set_lock(fd_, F_RDLCK)) return true;
  std::cerr << "qbn::applog: fcntl failed: " << std::strerror(errno) << ", _fd: " << fd_
            << std::endl;
  return false;
}

bool applog::unlock() {
  if (set_lock(fd_, F_UNLCK)) return true;
  std::cerr << "qbn::applog: fcntl failed: " << std::strerror(errno) << ", _fd: " << fd_
            << std::endl;
  return false;
}

std::size_t applog::queued() {
  sth::scoped_lock l(queue_mutex_);
  return queue_.size();
}

}  // namespace qbn
