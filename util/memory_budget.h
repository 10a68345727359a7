// kiv::memory_budget: the bound on the heap one job's run holds. Once a service sets it, the
// program's operator new and delete (util/budget_new.h) count every block a run's threads make
// or give back, by its usable size (block_bytes), for that run alone: the run's worker thread
// and the threads the run starts through the thread library (a scan's pool) count for it. An
// allocation of the worker thread that would take its run past the bound is refused:
// std::bad_alloc, counted for the thread. A run's started threads are counted, not refused, and
// threads outside every run (the service's conversation, its reporter) are neither, so a run
// beyond the bound fails alone and its siblings and the service go on. Without the replaced
// operators nothing is counted.
//
// The count keeps off shared lines: a thread sums its blocks in its own counter and folds the
// sum into its run's total once it passes fold_bytes either way, so the total a refusal reads
// may lag the truth by fold_bytes for each of the run's other threads.
#ifndef MRV_UTIL_MEMORY_BUDGET_H
#define MRV_UTIL_MEMORY_BUDGET_H

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace kiv::memory_budget {

// The bound that one service may set at most, so that bound and grace stay far from overflow.
inline constexpr std::int64_t max_bound = std::int64_t{1} << 52;
// What a thread counts on its own before it folds the sum into its run's total.
inline constexpr std::int64_t fold_bytes = std::int64_t{256} << 10;

namespace detail {
// Whether block_bytes reads the size word (see below); set by set_bound.
inline std::atomic<bool> size_word_read{false};

#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// Where the C library's own malloc keeps the size word of the block `p`: just before it. The
// word lies outside the block on purpose: the pointer is passed through an empty asm, so that
// the compiler takes no bounds of the block for it.
inline const char* size_word_at(const void* p) {
  const char* q = static_cast<const char*>(p);
  asm("" : "+r"(q));
  return q - sizeof(std::size_t);
}
// The bytes of the block a size word tells (flags in its low three bits; a mapped block's
// header is twice as long).
constexpr std::size_t size_word_value(std::size_t word) {
  constexpr std::size_t mapped = 2;
  return (word & ~std::size_t{7}) - ((word & mapped) != 0 ? 2 : 1) * sizeof(std::size_t);
}
inline std::size_t size_word_bytes(const void* p) {
  std::size_t word;
  std::memcpy(&word, size_word_at(p), sizeof word);
  return size_word_value(word);
}

// Whether the size word gives malloc_usable_size for blocks of a few sizes, small, page-sized
// and mapped, plain and aligned, as the operators make them. Another allocator (one preloaded,
// say) keeps data of its own there, or nothing: the word is copied through a pipe, whose write
// fails on an address that is not mapped instead of faulting.
inline bool size_word_agrees() {
  int pipe_ends[2];
  if (pipe2(pipe_ends, O_CLOEXEC) != 0) return false;
  bool agrees = true;
  for (const std::size_t align : {std::size_t{0}, std::size_t{64}, std::size_t{4096}}) {
    for (const std::size_t n : {std::size_t{1}, std::size_t{24}, std::size_t{1000},
                                std::size_t{4096}, std::size_t{200000}, std::size_t{4} << 20}) {
      if (!agrees) break;
      void* p = align == 0 ? std::malloc(n) : std::aligned_alloc(align, n);
      if (p == nullptr) {
        agrees = false;
        break;
      }
      std::size_t word = 0;
      agrees = write(pipe_ends[1], size_word_at(p), sizeof word) ==
                   static_cast<ssize_t>(sizeof word) &&
               read(pipe_ends[0], &word, sizeof word) == static_cast<ssize_t>(sizeof word) &&
               size_word_value(word) == malloc_usable_size(p);
      std::free(p);
    }
  }
  close(pipe_ends[0]);
  close(pipe_ends[1]);
  return agrees;
}
#endif
}  // namespace detail

// The bytes a block of malloc's holds, as malloc_usable_size gives them. With the C library's
// own malloc, once set_bound has found the size word before a block to agree with the call, it
// is read from there: the call through the library cost more than the rest of the count
// together. With another allocator, or under a sanitizer, whose allocator keeps its blocks
// otherwise, it is the library's call.
inline std::size_t block_bytes(void* p) {
#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  if (detail::size_word_read.load(std::memory_order_relaxed)) return detail::size_word_bytes(p);
#endif
  return malloc_usable_size(p);
}

// Whether block_bytes reads the size word.
inline bool reads_size_word() { return detail::size_word_read.load(std::memory_order_relaxed); }

// The bytes one run's threads hold, on a line of its own.
struct alignas(64) run_total {
  std::atomic<std::int64_t> held{0};
};

namespace detail {
inline std::atomic<bool> counting{false};
inline std::atomic<std::int64_t> bound{max_bound};
inline std::atomic<std::int64_t> grace{0};

// What the calling thread counts, together.
struct thread_count {
  run_total* run = nullptr;  // the run the thread counts for; none while counting is off
  // The run again where the size word is read, none where blocks are counted by the call:
  // chosen as the thread joins the run, so that the operators test nothing more per block.
  run_total* word_run = nullptr;
  std::int64_t unfolded = 0;  // counted, not yet in run->held
  std::int64_t limit = 0;     // what its refusable run may hold: the bound, after a refusal more
  int refusable = 0;          // open refusable scopes of the thread
  std::uint64_t refusals = 0;
};
constinit inline thread_local thread_count self{};

inline void fold(thread_count& t) {
  if (t.run != nullptr && t.unfolded != 0)
    t.run->held.fetch_add(t.unfolded, std::memory_order_relaxed);
  t.unfolded = 0;
}

// The thread counts for `run` (null: for none) from now on, what it counted before folded.
inline void join(thread_count& t, run_total* run) {
  fold(t);
  t.run = run;
  t.word_run = size_word_read.load(std::memory_order_relaxed) ? run : nullptr;
}
}  // namespace detail

// From now on counts the blocks of every run and refuses a run's worker beyond `bytes` (at
// least 1, at most max_bound). After its first refusal in a run a thread may go a grace of an
// eighth of the bound beyond it, so that the unwinding of its job (destructors that log, say)
// meets no second refusal where no exception may leave; beyond that it is refused again. A
// service sets it before it starts a thread.
inline void set_bound(std::int64_t bytes) {
  using namespace detail;
  if (bytes < 1) bytes = 1;
  if (bytes > max_bound) bytes = max_bound;
  bound.store(bytes, std::memory_order_relaxed);
  grace.store(bytes / 8, std::memory_order_relaxed);
#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  static const bool word_agrees = size_word_agrees();  // asked once, before any block counts
  size_word_read.store(word_agrees, std::memory_order_relaxed);
#endif
  counting.store(true, std::memory_order_relaxed);
}

// The bound set (max_bound before set_bound).
inline std::int64_t bound_bytes() { return detail::bound.load(std::memory_order_relaxed); }

// Refusals of the calling thread so far.
inline std::uint64_t thread_refusals() { return detail::self.refusals; }

// The run the calling thread counts for, or null: what a thread the run starts joins.
inline run_total* current_run() { return detail::self.run; }

// The reason a run that was refused memory gives.
inline constexpr const char* refusal_text = "out of memory";

// While one lives, the calling thread counts its blocks for `run` (null: for none), not
// refused: a thread that a run starts. The run outlives it.
class run_member {
 public:
  explicit run_member(run_total* run) : saved_(detail::self.run) {
    detail::join(detail::self, run);
  }
  ~run_member() { detail::join(detail::self, saved_); }
  run_member(const run_member&) = delete;
  run_member& operator=(const run_member&) = delete;

 private:
  run_total* saved_;
};

// One job's run on the calling thread, while it lives: its blocks, and those of the threads it
// starts, count for a total of its own, and the thread's allocations are refused beyond the
// bound. At its end `refused` tells whether the thread was refused memory in the run: a run
// refused memory has failed, also where the code that met the refusal caught it and went on.
// Not nested. run_job below is the form a service uses.
class job_run {
 public:
  explicit job_run(bool& refused)
      : refused_(refused),
        start_(detail::self.refusals),
        member_(detail::counting.load(std::memory_order_relaxed) ? &total_ : nullptr) {
    ++detail::self.refusable;
    detail::self.limit = detail::bound.load(std::memory_order_relaxed);
  }
  ~job_run() {
    --detail::self.refusable;
    refused_ = detail::self.refusals != start_;
  }
  job_run(const job_run&) = delete;
  job_run& operator=(const job_run&) = delete;

 private:
  bool& refused_;
  std::uint64_t start_;
  run_total total_;
  run_member member_;
};

// Calls body() as one job's run (job_run) and sets `refused` when it ends, also when body
// throws: the exception leaves once the run is over, so that what the caller then does (its
// log line, say) always gets its memory.
template <class Body>
void run_job(bool& refused, Body&& body) {
  const job_run run(refused);
  body();
}

// While one lives, the calling thread is not refused, inside a refusable scope as well: for code
// that must not fail half-way (the log, which holds its locks across allocations, and a report
// line, which is sent from its destructor).
class unrefused_scope {
 public:
  unrefused_scope() : saved_(detail::self.refusable) { detail::self.refusable = 0; }
  ~unrefused_scope() { detail::self.refusable = saved_; }
  unrefused_scope(const unrefused_scope&) = delete;
  unrefused_scope& operator=(const unrefused_scope&) = delete;

 private:
  int saved_;
};

// The operators' steps. admit: false (a refusal, counted) when an allocation of n bytes may not
// be made, also asked ahead of allocations that are sure to come; count and uncount: a block
// made or given back (null ignored).
inline bool admit(std::size_t n) {
  detail::thread_count& t = detail::self;
  if (t.refusable == 0 || t.run == nullptr) return true;
  if (n <= static_cast<std::uint64_t>(t.limit) &&
      t.run->held.load(std::memory_order_relaxed) + t.unfolded <=
          t.limit - static_cast<std::int64_t>(n))
    return true;
  ++t.refusals;
  t.limit = detail::bound.load(std::memory_order_relaxed) +
            detail::grace.load(std::memory_order_relaxed);
  return false;
}
inline void count_bytes(detail::thread_count& t, std::int64_t bytes) {
  t.unfolded += bytes;
  if (t.unfolded >= fold_bytes || t.unfolded <= -fold_bytes) detail::fold(t);
}
namespace detail {
// Counts the block p, made (sign 1) or given back (-1), by the library's call, off the
// operators' path. It hands p back, so that the operators keep nothing of theirs across it.
[[gnu::cold, gnu::noinline]] inline void* count_by_call(thread_count& t, void* p, int sign) {
  count_bytes(t, sign * static_cast<std::int64_t>(malloc_usable_size(p)));
  return p;
}
inline void count_block(void*& p, int sign) {
  thread_count& t = self;
  if (p == nullptr) return;
#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  if (t.word_run != nullptr) {
    count_bytes(t, sign * static_cast<std::int64_t>(size_word_bytes(p)));
    return;
  }
#endif
  if (t.run != nullptr) p = count_by_call(t, p, sign);
}
}  // namespace detail
// The pointer is taken by reference for the fallback to hand it back (count_by_call).
inline void count(void*& p) { detail::count_block(p, 1); }
inline void uncount(void*& p) { detail::count_block(p, -1); }

}  // namespace kiv::memory_budget

#endif
