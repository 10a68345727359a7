// qbn::applog: the process-wide application log. One line per message, the header
// "%lf %.2d:%.2d:%.2d %s %d %d %s " (time, local hour, minute, second, host, process id, level,
// process name) before the text. Threads keep the order in which they entered `log` through a
// queue under a mutex; processes sharing the file serialise through a whole-file record lock.
// A file longer than 1,048,576 bytes is cut to its last 524,288 bytes or less, at a line start.
// A line at an error level (LOG_ERR and above) is in the file when `log` returns; the others may
// be left to a thread of the process that is writing meanwhile, or formatting a line queued
// before them, which writes them when its line is finished (within a hold of its lines too).
#ifndef MRV_NODE_APPLOG_H
#define MRV_NODE_APPLOG_H

#include <sys/types.h>
#include <syslog.h>  // the level names LOG_EMERG .. LOG_DEBUG, 0 .. 7

#include <atomic>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <ctime>
#include <deque>
#include <iosfwd>
#include <string>
#include <vector>

#include "sth/sth_mutex.h"

namespace qbn {

// One message on its way to the file.
struct logmsg {
  std::int32_t length = 0;  // 0 while the line is being formatted
  char text[512];
  double time = 0;
  std::tm local_time{};
};

class applog {
 public:
  static constexpr std::int64_t cut_threshold = 1048576;  // bytes; longer files are cut
  static constexpr std::int64_t cut_keep = 524288;        // at most this much is kept
  // Finished lines kept while the file cannot be locked; beyond this the oldest are dropped.
  static constexpr std::size_t max_unwritten = 1024;

  applog();
  ~applog();
  applog(const applog&) = delete;
  applog& operator=(const applog&) = delete;

  // Opens (creating with mode 0644) without truncation. On failure prints the reason on the
  // error stream and returns false; later messages then stay queued (bounded).
  bool open(const char* process_name, const char* path);
  void close();
  // At most 63 characters; blanks, tabs and line feeds become '_'.
  void set_process_name(const char* name);
  const char* process_name() const { return process_name_; }
  const std::string& path() const { return path_; }
  int fd() const { return fd_; }

  // One line; control characters of the message (texts from peers among them) become '?'.
  // At an error level it waits until the line, and every line queued before it, is written.
  void log(int level, const char* format, ...) __attribute__((format(printf, 3, 4)));
  // One line written at once, after the lines already in the file and past the queue: the last
  // line of a process that a fatal signal ends. It runs on a thread of its own (a job service's
  // signal relay), not in the handler, and is not async-signal-safe. It takes no lock that the
  // thread the signal stopped may hold: no mutex of the queue, and the writer's mutex only when
  // it comes free within a moment (a thread that writes meanwhile finishes first). It leaves
  // the file's record lock taken: a release would let another process write over a line that
  // a thread of this one writes meanwhile. Lines still queued may follow it or be lost with
  // the process.
  void log_at_once(int level, const char* format, ...) __attribute__((format(printf, 3, 4)));

  // The end of the file (at most n bytes, from the first line start in them): as text, or as
  // the `logfile` document. Both write nothing when the file cannot be locked.
  std::ostream& write_tail(std::ostream& os, int n);
  std::ostream& write_xml(std::ostream& os, int n);

  // Whole-file record locks, waiting until granted.
  bool lock_write();
  bool lock_read();
  bool unlock();

  // Bit n enables level n. The mask of a configured level L is every level up to L.
  static std::uint32_t mask_up_to(int level);
  std::uint32_t level_mask = 255;
  // Asked before each line below LOG_CRIT that the mask lets through: false leaves the line
  // out. So a process can judge whether its lines are written once it has one, and bound how
  // many it writes. Lines the filter logs itself pass unfiltered. For the whole process, any
  // thread; null sets none.
  using line_filter = bool (*)(int level);
  void filter_lines(line_filter f) { line_filter_.store(f, std::memory_order_relaxed); }
  // For its life, the lines of the calling thread pass the filter unasked.
  class unfiltered_lines {
   public:
    unfiltered_lines();
    ~unfiltered_lines();
    unfiltered_lines(const unfiltered_lines&) = delete;
    unfiltered_lines& operator=(const unfiltered_lines&) = delete;
  };

  // The formatted line (without writing it): header, message cut to fit, line end.
  // Exposed for the benchmark and the tests.
  void format_line(logmsg& m, int level, const char* format, std::va_list args) const;

  // Records still waiting for the file.
  std::size_t queued();

  // Writes every finished line now, after a thread that is writing: a line another thread
  // took over goes out before a process ends by a way that skips its threads.
  void flush();

  // Holds back the writing of the calling thread's lines for its life: they are queued in
  // order as always and go out together when the outermost hold of the thread ends (or at
  // write_now), by this thread or by one writing meanwhile. So no system call of the file is
  // made under a lock that other threads wait for, and lines logged close together cost one
  // write. One exception keeps other threads' lines from waiting for the hold: lines finished
  // behind a record of the thread while it was still being formatted were left to the thread,
  // which writes them, and its held lines before them, as soon as the record is finished. A
  // hold must not span a wait for another thread or a peer.
  class held_lines {
   public:
    explicit held_lines(applog& log);
    ~held_lines();
    held_lines(const held_lines&) = delete;
    held_lines& operator=(const held_lines&) = delete;
    // Writes the lines held so far; the hold goes on.
    void write_now();
    // Writes the lines the calling thread holds for `log` in any of its holds (before a wait
    // in code that does not see the hold).
    static void write_held(applog& log);

   private:
    friend class applog;
    applog& log_;
    held_lines* outer_;  // the thread's enclosing hold, or null
    int lines_ = 0;      // lines held since the last write
  };

 private:
  // Reads the bytes after the first line feed of the file's last n bytes; the caller holds
  // writer_mutex_ and the file lock.
  std::string read_tail(std::int64_t n);
  // The file's last n bytes (or all of it) in a buffer kept for the next cut; from is the
  // index after their first line feed (their size when there is none). Same locks as above.
  const std::string& read_last(std::int64_t n, std::size_t& from);
  // Writes the finished lines at the front of the queue and some rounds of those finished
  // meanwhile; the caller holds writer_mutex_ and looks again after releasing it. False when
  // the file could not be locked ("nope").
  bool write_queued();
  // The writing step of `log` after `lines` finished lines of this thread: writes unless
  // another thread is writing, which then writes them.
  void write_finished(int lines);
  // Whether a record queued after `m` is finished; the caller holds queue_mutex_ and `m` is
  // queued.
  bool finished_after(const logmsg* m) const;
  // The calling thread's holds of this log count no lines: they go out with the one it writes.
  void drop_held_counts();
  // The writing step of an error-level line, the `number`th queued: writes, waiting for the
  // writing thread and for the lines before it that other threads are still formatting.
  void write_through(std::uint64_t number);
  // Writes the finished lines at the front of the queue, if any, unless another thread is
  // writing: after this thread stopped writing or reading, for lines that found it busy.
  void write_left_over();
  // Cuts the file when `end`, its size, is over the threshold, and returns its end then;
  // same locks as above.
  off_t cut_if_long(off_t end);
  // A fork waits until no thread of the node's log writes or queues, so the child's copy of
  // either mutex is never held by a thread the child does not have.
  static void fork_prepare();
  static void fork_done();
  static void fork_child();

  std::atomic<line_filter> line_filter_{nullptr};
  bool tty_color_;
  char host_name_[32];
  char process_name_[64];
  std::string path_;
  int fd_ = -1;
  std::deque<logmsg*> queue_;
  // Written records kept for the next lines (guarded by queue_mutex_): a line then costs no
  // allocation, nor the page faults of fresh memory in a forked process.
  static constexpr std::size_t max_spare = 256;
  // Rounds of writing under one file lock (see write_queued).
  static constexpr int max_rounds_per_lock = 16;
  std::vector<logmsg*> spare_;
  sth::mutex<true> queue_mutex_;
  // Held by the one thread that writes the file or reads its end; it alone takes and
  // releases the file lock, which belongs to the process and not to a thread.
  sth::mutex<true> writer_mutex_;
  std::vector<char> batch_;  // the lines of one write (guarded by writer_mutex_)
  std::vector<logmsg*> taken_;  // their records, out of the queue (guarded by writer_mutex_)
  // Records queued so far, and records taken out of the queue again, to be written or dropped
  // while the file could not be locked (both guarded by queue_mutex_). To the thread holding
  // writer_mutex_, the record numbered n (the count queued after it) is gone from the queue
  // when n <= out_total_, as a writer always writes what it takes before letting go.
  std::uint64_t queued_total_ = 0;
  std::uint64_t out_total_ = 0;
  // The local time of the second of the last line (guarded by queue_mutex_), and its offset
  // from universal time in seconds for log_at_once, which takes no mutex.
  std::time_t local_second_ = -1;
  std::tm local_time_{};
  static constexpr long kNoOffset = LONG_MIN;
  std::atomic<long> utc_offset_{kNoOffset};
  std::string tail_;  // the bytes read by read_last
};

// The time of a log line as "%lf" writes it (six decimals); returns the length.
int time_text(char* out, std::size_t cap, double t);

// The node's log, built before the configuration.
extern applog node_log;

}  // namespace qbn

#endif
