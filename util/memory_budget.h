// kiv::memory_budget: the bound on the heap a job service's process holds. Once a service sets
// it, the program's operator new and delete (util/budget_new.h) count every block by its usable
// size, and an allocation of a job's run (a refusable scope) that would pass the bound is
// refused: std::bad_alloc, counted for the thread. The scope is the thread's own: the threads a
// run starts (a scan's pool, a skill's workers) are counted but not refused, and the service's
// other threads are never refused, so the service goes on. Without the replaced operators
// nothing is counted.
#ifndef MRV_UTIL_MEMORY_BUDGET_H
#define MRV_UTIL_MEMORY_BUDGET_H

#include <malloc.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace kiv::memory_budget {

// The bound that one service may set at most, so that bound and grace stay far from overflow.
inline constexpr std::int64_t max_bound = std::int64_t{1} << 52;

namespace detail {
inline std::atomic<bool> counting{false};
inline std::atomic<std::int64_t> held{0};
inline std::atomic<std::int64_t> bound{max_bound};
inline std::atomic<std::int64_t> grace{0};
constinit inline thread_local int refusable = 0;       // open scopes of the thread
constinit inline thread_local bool refused_once = false;  // in the thread's scope
constinit inline thread_local std::uint64_t refusals = 0;
}  // namespace detail

// From now on counts every block and refuses the runs of jobs beyond `bytes` (at least 1, at
// most max_bound). Blocks of the process from before count negative when freed. After its
// first refusal in a scope a thread may go a grace of an eighth of the bound beyond it, so that
// the unwinding of its job (destructors that log, say) meets no second refusal where no
// exception may leave; beyond that it is refused again. A service sets it before it starts a
// thread.
inline void set_bound(std::int64_t bytes) {
  using namespace detail;
  if (bytes < 1) bytes = 1;
  if (bytes > max_bound) bytes = max_bound;
  bound.store(bytes, std::memory_order_relaxed);
  grace.store(bytes / 8, std::memory_order_relaxed);
  held.store(0, std::memory_order_relaxed);
  counting.store(true, std::memory_order_relaxed);
}

// Bytes held since set_bound (0 before).
inline std::int64_t held_bytes() { return detail::held.load(std::memory_order_relaxed); }

// Refusals of the calling thread so far.
inline std::uint64_t thread_refusals() { return detail::refusals; }

// The reason a run that was refused memory gives.
inline constexpr const char* refusal_text = "out of memory";

// Whether the calling thread has been refused since the watch began: a run refused memory has
// failed, also where the code that met the refusal caught it and went on.
class refusal_watch {
 public:
  bool refused() const { return thread_refusals() != start_; }

 private:
  std::uint64_t start_ = thread_refusals();
};

// While one lives, the calling thread's allocations are refused beyond the bound: the run of a
// job. Not nested.
class refusable_scope {
 public:
  refusable_scope() {
    ++detail::refusable;
    detail::refused_once = false;
  }
  ~refusable_scope() { --detail::refusable; }
  refusable_scope(const refusable_scope&) = delete;
  refusable_scope& operator=(const refusable_scope&) = delete;
};

// While one lives, the calling thread is not refused, inside a refusable scope as well: for code
// that must not fail half-way (the log, which holds its locks across allocations, and a report
// line, which is sent from its destructor).
class unrefused_scope {
 public:
  unrefused_scope() : saved_(detail::refusable) { detail::refusable = 0; }
  ~unrefused_scope() { detail::refusable = saved_; }
  unrefused_scope(const unrefused_scope&) = delete;
  unrefused_scope& operator=(const unrefused_scope&) = delete;

 private:
  int saved_;
};

// The operators' steps. admit: false (a refusal, counted) when an allocation of n bytes may not
// be made, also asked ahead of allocations that are sure to come; count and uncount: a block
// made or given back (null ignored).
inline bool admit(std::size_t n) {
  using namespace detail;
  if (refusable == 0 || !counting.load(std::memory_order_relaxed)) return true;
  std::int64_t limit = bound.load(std::memory_order_relaxed);
  if (refused_once) limit += grace.load(std::memory_order_relaxed);
  if (n <= static_cast<std::uint64_t>(limit) &&
      held.load(std::memory_order_relaxed) <= limit - static_cast<std::int64_t>(n))
    return true;
  ++refusals;
  refused_once = true;
  return false;
}
inline void count(void* p) {
  if (p == nullptr || !detail::counting.load(std::memory_order_relaxed)) return;
  detail::held.fetch_add(static_cast<std::int64_t>(malloc_usable_size(p)),
                         std::memory_order_relaxed);
}
inline void uncount(void* p) {
  if (p == nullptr || !detail::counting.load(std::memory_order_relaxed)) return;
  detail::held.fetch_sub(static_cast<std::int64_t>(malloc_usable_size(p)),
                         std::memory_order_relaxed);
}

}  // namespace kiv::memory_budget

#endif
