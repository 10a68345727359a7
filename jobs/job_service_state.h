// The state of one job service (the project service SPRJ or the skill service SKPR): made by
// the connection's process when it turns into the service, handed to the service's threads,
// gone when the service ends. The node's process state (its tables, lock file, cores, own
// address) stays in the server and is reached through `node`.
#ifndef MRV_JOBS_JOB_SERVICE_STATE_H
#define MRV_JOBS_JOB_SERVICE_STATE_H

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "protocol/job_lists.h"
#include "skills/plugin_base.h"
#include "sth/sth_mutex.h"
#include "sth/sth_thread.h"

namespace ph::padj {
class server;
}

namespace qbn {

// What one job of the store counts against the memory bound: its modifier and a KiB for the
// record, its places in the store and its queues, and its lines on the way in (the service
// holds about that much per job of an SJOB of empty modifiers).
inline std::int64_t queued_job_bytes(std::size_t modifier_bytes) {
  return 1024 + static_cast<std::int64_t>(modifier_bytes);
}
inline std::int64_t queued_job_bytes(const std::string& modifier) {
  return queued_job_bytes(modifier.size());
}

// The ids of jobs refused by the store's bound, which are answered as failed jobs, in the
// order they came: runs of consecutive ids, so that a refused list of any length costs a few
// bytes when its ids count up, as a client's do. The first max_runs runs are kept in memory;
// the runs beyond them (ids that do not count up: every other id, say) are written as they
// come to a file of their own under `spill_dir` that no directory names, so that the ids of
// any list are kept within the bound. The file goes with its descriptor.
class refused_ids {
 public:
  // Runs the file takes or gives back at a time: its write buffer and its read block.
  static constexpr std::size_t spill_block = 4096;

  refused_ids() = default;
  refused_ids(std::size_t max_runs, std::string spill_dir)
      : max_runs_(max_runs), spill_dir_(std::move(spill_dir)) {}
  refused_ids(refused_ids&& o) noexcept { *this = std::move(o); }
  refused_ids& operator=(refused_ids&& o) noexcept {
    if (this != &o) {
      close_spill();
      runs_ = std::move(o.runs_);
      jobs_ = std::exchange(o.jobs_, 0);
      max_runs_ = o.max_runs_;
      spill_dir_ = std::move(o.spill_dir_);
      spill_fd_ = std::exchange(o.spill_fd_, -1);
      pending_ = std::move(o.pending_);
      open_ = std::exchange(o.open_, run{0, 0});
      spilled_ = std::exchange(o.spilled_, 0);
      spill_error_ = std::exchange(o.spill_error_, 0);
    }
    return *this;
  }
  refused_ids(const refused_ids&) = delete;
  refused_ids& operator=(const refused_ids&) = delete;
  ~refused_ids() { close_spill(); }

  void add(std::int32_t id) {
    ++jobs_;
    if (open_.count == 0) {
      if (!runs_.empty() && follows(runs_.back(), id)) {
        ++runs_.back().count;
        return;
      }
      if (runs_.size() < max_runs_) {
        runs_.push_back({id, 1});
        return;
      }
    }
    if (open_.count != 0 && follows(open_, id) && open_.count < max_spilled_count) {
      ++open_.count;
      return;
    }
    if (open_.count != 0) spill(open_);
    open_ = {id, 1};
  }
  // The list is complete: the runs still held for the file are written out. False when the
  // file could not be made or written (spill_error() tells why): its ids are lost.
  bool seal() {
    if (open_.count != 0) spill(open_);
    open_.count = 0;
    flush_spill();
    std::vector<spilled_run>().swap(pending_);
    return spill_error_ == 0;
  }
  // The errno of the file's failure, 0 while it has none.
  int spill_error() const { return spill_error_; }

  // The runs that the ids of refused lists may hold in memory at most under the bound: an
  // eighth of it, and at least a few thousand.
  static std::size_t max_runs(std::int64_t bound) {
    return static_cast<std::size_t>(std::max<std::int64_t>(bound / 8, 64 << 10)) / sizeof(run);
  }
  std::size_t jobs() const { return jobs_; }
  bool empty() const { return jobs_ == 0; }
  // The ids as runs ("1-1100, 1205"), the first `shown` of them, then how many more.
  std::string text(std::size_t shown) const {
    std::string t;
    for (std::size_t i = 0; i < runs_.size() && i < shown; ++i) {
      if (i != 0) t += ", ";
      t += std::to_string(runs_[i].first);
      if (runs_[i].count > 1) {
        t += '-';
        t += std::to_string(runs_[i].first + runs_[i].count - 1);
      }
    }
    const std::size_t all =
        runs_.size() + spilled_ + pending_.size() + (open_.count != 0 ? 1 : 0);
    if (all > shown) {
      t += " and ";
      t += std::to_string(all - shown);
      t += all - shown == 1 ? " run more" : " runs more";
    }
    return t;
  }
  // f(id) for the ids in the order they came. REQUIRES: sealed. False when the file could not
  // be read back; the ids from there on are not given.
  template <typename F>
  bool each(F f) const {
    for (const run& r : runs_) each_in(r.first, r.count, f);
    if (spilled_ == 0) return true;
    if (spill_fd_ < 0 || spill_error_ != 0) return false;
    std::vector<spilled_run> block(std::min(spilled_, spill_block));
    for (std::size_t done = 0; done < spilled_;) {
      const std::size_t n = std::min(spilled_ - done, block.size());
      if (!read_spilled(block.data(), n, done)) return false;
      for (std::size_t i = 0; i < n; ++i) each_in(block[i].first, block[i].count, f);
      done += n;
    }
    return true;
  }

 private:
  struct run {
    std::int32_t first;
    std::int64_t count;
  };
  // A run as the file holds it: one list has fewer than 2^31 jobs.
  struct spilled_run {
    std::int32_t first;
    std::int32_t count;
  };
  static constexpr std::int64_t max_spilled_count = std::numeric_limits<std::int32_t>::max();

  static bool follows(const run& r, std::int32_t id) {
    return std::int64_t{r.first} + r.count == id;
  }
  template <typename F>
  static void each_in(std::int32_t first, std::int64_t count, F& f) {
    for (std::int64_t i = 0; i < count; ++i) f(static_cast<std::int32_t>(first + i));
  }

  void spill(const run& r) {
    if (spill_error_ != 0) return;
    if (pending_.capacity() == 0) pending_.reserve(spill_block);
    pending_.push_back({r.first, static_cast<std::int32_t>(r.count)});
    if (pending_.size() == spill_block) flush_spill();
  }
  void flush_spill() {
    if (pending_.empty() || spill_error_ != 0) return;
    if (spill_fd_ < 0 && !open_spill()) return;
    const char* p = reinterpret_cast<const char*>(pending_.data());
    std::size_t left = pending_.size() * sizeof(spilled_run);
    while (left != 0) {
      const ssize_t k = write(spill_fd_, p, left);
      if (k < 0 && errno == EINTR) continue;
      if (k <= 0) {
        spill_error_ = k < 0 ? errno : ENOSPC;
        return;
      }
      p += k;
      left -= static_cast<std::size_t>(k);
    }
    spilled_ += pending_.size();
    pending_.clear();
  }
  // The file, unnamed where the file system allows it, else named only until it is open.
  bool open_spill() {
    const std::string dir = spill_dir_.empty() ? std::string("/tmp") : spill_dir_;
    spill_fd_ = open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (spill_fd_ < 0 && (errno == EOPNOTSUPP || errno == EISDIR)) {
      std::string path = dir + "/mrv4qbn.refused.XXXXXX";
      spill_fd_ = mkostemp(path.data(), O_CLOEXEC);
      if (spill_fd_ >= 0) unlink(path.c_str());
    }
    if (spill_fd_ < 0) spill_error_ = errno;
    return spill_fd_ >= 0;
  }
  bool read_spilled(spilled_run* to, std::size_t n, std::size_t at) const {
    char* p = reinterpret_cast<char*>(to);
    const std::size_t bytes = n * sizeof(spilled_run);
    for (std::size_t got = 0; got < bytes;) {
      const off_t offset = static_cast<off_t>(at * sizeof(spilled_run) + got);
      const ssize_t k = pread(spill_fd_, p + got, bytes - got, offset);
      if (k < 0 && errno == EINTR) continue;
      if (k <= 0) return false;
      got += static_cast<std::size_t>(k);
    }
    return true;
  }
  void close_spill() {
    if (spill_fd_ >= 0) close(spill_fd_);
    spill_fd_ = -1;
  }

  std::vector<run> runs_;  // the first runs, in memory
  std::size_t jobs_ = 0;
  std::size_t max_runs_ = 0;
  std::string spill_dir_;
  int spill_fd_ = -1;
  std::vector<spilled_run> pending_;  // written to the file when spill_block are held
  run open_{0, 0};                    // the run that ids may still extend, once beyond runs_
  std::size_t spilled_ = 0;           // runs in the file
  int spill_error_ = 0;
};

// A refused list waiting for its answers, placed after the first `after` ids of the finished
// queue as it stood at the refusal: the answers keep the order in which the jobs ended.
struct refused_batch {
  std::size_t after = 0;
  refused_ids ids;
};

// Takes the jobs of one incoming list (Job: m4x_job or skill_job) while the store, holding
// `held` bytes, can hold them under `bound`, each job costing queued_job_bytes of its text. The
// count is judged before any record is read, each record before its text. A list that would
// pass the bound is refused whole: the jobs taken so far are given up, the texts still to come
// are read past, and the ids of all its jobs are kept for their answers (refused_ids, its file
// under `spill_dir`).
template <typename Job>
class store_intake final : public job_record_sink {
 public:
  store_intake(std::int64_t held, std::int64_t bound, std::string spill_dir)
      : bound_(bound), bytes_(held), ids_(refused_ids::max_runs(bound), std::move(spill_dir)) {}

  void count(std::size_t records) override {
    records_ = records;
    if (bytes_ + queued_job_bytes(std::size_t{0}) * static_cast<std::int64_t>(records) > bound_)
      refuse();
  }
  bool want(std::int32_t id, std::size_t text_bytes) override {
    bytes_ += queued_job_bytes(text_bytes);
    if (!refused_ && bytes_ > bound_) refuse();
    if (!refused_) return true;
    ids_.add(id);
    return false;
  }
  void count_refused(std::int32_t records) override { refused_count_ = records; }
  // Refuses the list from its first record on (call before the list is read).
  void refuse_from_start() { refused_ = true; }
  void take(std::int32_t id, std::string& text) override {
    jobs_.push_back(Job{id, std::move(text)});
  }

  bool refused() const { return refused_; }
  std::size_t records() const { return records_; }
  // After a failed read, why the list was not read when its count is why (the wire takes no
  // such count); empty otherwise.
  std::string count_failure() const {
    if (!refused_count_) return {};
    std::string t = "its count of " + std::to_string(*refused_count_) + " jobs is ";
    if (*refused_count_ < 0) return t + "below 0";
    return t + "beyond the wire's bound of " + std::to_string(max_job_records);
  }
  // The store's bytes with every job of the list, as far as it was read.
  std::int64_t bytes() const { return bytes_; }
  std::vector<Job>& jobs() { return jobs_; }
  refused_ids& ids() { return ids_; }

 private:
  void refuse() {
    refused_ = true;
    for (const Job& j : jobs_) ids_.add(j.id_job);
    std::vector<Job>().swap(jobs_);
  }

  std::int64_t bound_;
  std::int64_t bytes_;
  bool refused_ = false;
  std::size_t records_ = 0;
  std::optional<std::int32_t> refused_count_;
  std::vector<Job> jobs_;
  refused_ids ids_;
};

// The answers of one delivery: its finished ones and those of the refused batches.
inline std::size_t answer_count(std::size_t finished, const std::deque<refused_batch>& refused) {
  for (const refused_batch& b : refused) finished += b.ids.jobs();
  return finished;
}
// The answers of one delivery as one list on the wire: its count, then the finished records in
// order with each refused batch's failed records at its place (failed(id) makes one). The
// refused records are made one at a time as they go out.
template <typename List, typename Failed>
bool write_answer_list(wire_out& out, const List& finished, const std::deque<refused_batch>& refused,
                       Failed failed) {
  const std::size_t total = answer_count(finished.size(), refused);
  if (total > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) return false;
  out.expect(4 + wire_min_size<typename List::value_type>::value * total);
  if (!write_obj(out, static_cast<std::int32_t>(total))) return false;
  std::size_t next = 0;
  bool ok = true;
  for (const refused_batch& b : refused) {
    for (; ok && next < b.after && next < finished.size(); ++next) ok = write_obj(out, finished[next]);
    if (ok && !b.ids.each([&](std::int32_t id) { ok = ok && write_obj(out, failed(id)); }))
      ok = false;
  }
  for (; ok && next < finished.size(); ++next) ok = write_obj(out, finished[next]);
  return ok;
}

// Megabytes with one decimal, rounded up so that a figure beyond a bound reads beyond it; a
// whole number without its decimal.
inline std::string store_megabytes(std::int64_t bytes) {
  const std::int64_t tenths = (bytes * 10 + (std::int64_t{1} << 20) - 1) >> 20;
  std::string t = std::to_string(tenths / 10);
  if (tenths % 10 != 0) {
    t += '.';
    t += std::to_string(tenths % 10);
  }
  return t;
}

// A queued skill job's input, once for every queued run of its id.
struct skill_input {
  std::string text;
  int queued = 0;
};

class job_service_state {
 public:
  explicit job_service_state(ph::padj::server& node_process) : node(node_process) {}
  job_service_state(const job_service_state&) = delete;
  job_service_state& operator=(const job_service_state&) = delete;

  // The process the service runs in.
  ph::padj::server& node;

  std::uint32_t id_user = 0;        // the client of the service
  std::string project_text;         // SPRJ: the project bytes; jobs copy it under project_mutex
  sth::mutex<true> project_mutex;
  std::string project;              // SKPR: the text of the request
  // The job store and its queues: an id stands in at most one queue and has its record here.
  std::map<std::int32_t, std::unique_ptr<job>> jobs;
  std::deque<std::int32_t> jobs_unprocessed;  // waiting for a worker, in arrival order
  std::set<std::int32_t> jobs_in_progress;    // being run
  std::deque<std::int32_t> jobs_finished;     // waiting for delivery, in finishing order
  // The store's jobs against the bound: SPRJ's records by queued_job_bytes from arrival to
  // delivery; SKPR's queued runs a KiB each, their inputs and the undelivered results a KiB
  // each and their outputs.
  std::int64_t store_bytes = 0;
  std::deque<refused_batch> jobs_refused;  // refused, waiting to be answered as failed jobs
  std::map<std::int32_t, skill_input> skill_jobs;                        // SKPR queued inputs
  std::map<std::int32_t, std::pair<std::string, double>> skill_results;  // SKPR results
  bool jobs_expected = false;  // false tells workers and updater to end
  sth::mutex<true> mutex_jobs;  // the store, the queues, jobs_expected (for the workers)
  // Whether answers wait for delivery: finished or refused jobs. REQUIRES: mutex_jobs held.
  bool answers_due() const { return !jobs_finished.empty() || !jobs_refused.empty(); }
  // The jobs whose answers the client would not get if the service ended now: queued (each
  // queued run), running, finished and not delivered, refused and not yet answered.
  // REQUIRES: mutex_jobs held.
  std::size_t jobs_unanswered() const {
    std::size_t n = jobs_unprocessed.size() + jobs_in_progress.size() + jobs_finished.size();
    for (const refused_batch& b : jobs_refused) n += b.ids.jobs();
    return n;
  }
  // SKPR: the finished jobs whose result a worker stored once the skill was cancelled (its run
  // returns at the cancel): jobs that end with the cancel, whose results no message carries.
  std::size_t results_after_cancel = 0;
  // The answers due that no message has carried yet: the finished jobs but those that ended
  // with a cancel, and the refused ones not yet answered. REQUIRES: mutex_jobs held.
  std::size_t answers_unwritten() const {
    std::size_t n = jobs_finished.size() > results_after_cancel
                        ? jobs_finished.size() - results_after_cancel
                        : 0;
    for (const refused_batch& b : jobs_refused) n += b.ids.jobs();
    return n;
  }
  // Queues the answers of a refused list after the jobs finished so far, the ids moved there;
  // false, with nothing queued, when they could not be kept (refused_ids::seal).
  // REQUIRES: mutex_jobs held.
  bool refuse_locked(refused_ids& ids) {
    if (!ids.seal()) return false;
    if (!ids.empty()) jobs_refused.push_back({jobs_finished.size(), std::move(ids)});
    return true;
  }
  sth::cond<true, false> cond_jobs;  // workers wait for queued jobs
  sth::cond<true, false> cond_exch;  // the fetcher waits for changes of the queues
  std::int32_t num_threads_used = 0;  // slots the service's workers hold now
  sth::mutex<true> mutex_update;      // num_threads_used, jobs_expected (for the updater)
  sth::cond<true, false> cond_update;
  std::unique_ptr<sth::thread_bound<job_service_state, std::uint32_t, std::string, std::string>>
      updater;
  std::vector<std::unique_ptr<sth::thread_bound<job_service_state, std::int32_t, std::uint32_t,
                                                std::string, std::string>>>
      workers;
  // The skill object of an SKPR service; null in a project service.
  plugin_base* skpr_plugin = nullptr;

  // Thread bodies: a project worker, the thread-use reporter of both services and a skill
  // worker.
  void sprj_worker(std::int32_t worker_index, std::uint32_t id_user, std::string user,
                   std::string host);
  void sprj_updater(std::uint32_t id_user, std::string user, std::string host);
  void skpr_worker(std::int32_t worker_index, std::uint32_t id_user, std::string user,
                   std::string host);
};

// Empties the finished queue and the refused batches for one delivery: take(id) for each
// finished id in order appends its answer to `list` (or nothing); the batches come back with
// their places counted in `list`. REQUIRES: mutex_jobs held.
template <typename List, typename Take>
std::deque<refused_batch> take_answers_locked(job_service_state& s, List& list, Take take) {
  std::deque<refused_batch> refused;
  refused.swap(s.jobs_refused);
  auto b = refused.begin();
  for (std::size_t i = 0; !s.jobs_finished.empty(); ++i) {
    for (; b != refused.end() && b->after <= i; ++b) b->after = list.size();
    const std::int32_t id = s.jobs_finished.front();
    s.jobs_finished.pop_front();
    take(id);
  }
  for (; b != refused.end(); ++b) b->after = list.size();
  return refused;
}

}  // namespace qbn

#endif
