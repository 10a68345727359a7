// The live heap bytes of a benchmark program and their peak over a span of its run: include
// this header in exactly one source file of the program. Every operator new and delete is
// counted by the block's usable size while a `heap_span` is open; outside one they cost what
// malloc and free cost, so timed runs are not slowed. C allocations (malloc from C code) are not
// counted. Only one span at a time.
#ifndef MRV_BENCH_SOLVE_HEAP_PEAK_H
#define MRV_BENCH_SOLVE_HEAP_PEAK_H

#include <malloc.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace bench_heap {

inline std::atomic<bool> counting{false};
inline std::atomic<std::int64_t> live{0};  // since the span opened; frees of older blocks lower it
inline std::atomic<std::int64_t> peak{0};

inline void counted_alloc(void* p) {
  if (p == nullptr || !counting.load(std::memory_order_relaxed)) return;
  const auto n = static_cast<std::int64_t>(malloc_usable_size(p));
  const std::int64_t now = live.fetch_add(n, std::memory_order_relaxed) + n;
  std::int64_t high = peak.load(std::memory_order_relaxed);
  while (now > high && !peak.compare_exchange_weak(high, now, std::memory_order_relaxed)) {
  }
}
inline void counted_free(void* p) {
  if (p == nullptr || !counting.load(std::memory_order_relaxed)) return;
  live.fetch_sub(static_cast<std::int64_t>(malloc_usable_size(p)), std::memory_order_relaxed);
}

// Counts from construction on: `now()` is the live bytes since then, `high()` their peak.
// Blocks allocated before the span and freed in it count negative, as they leave the heap.
class heap_span {
 public:
  heap_span() {
    live.store(0);
    peak.store(0);
    counting.store(true);
  }
  ~heap_span() { counting.store(false); }
  heap_span(const heap_span&) = delete;
  heap_span& operator=(const heap_span&) = delete;
  static std::int64_t now() { return live.load(); }
  static std::int64_t high() { return peak.load(); }
};

}  // namespace bench_heap

// Kept out of line so that the compiler pairs new and delete expressions with these functions,
// not with malloc and free.
[[gnu::noinline]] void* operator new(std::size_t n) {
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  bench_heap::counted_alloc(p);
  return p;
}
[[gnu::noinline]] void* operator new(std::size_t n, std::align_val_t a) {
  const auto align = static_cast<std::size_t>(a);
  void* p = std::aligned_alloc(align, n == 0 ? align : (n + align - 1) / align * align);
  if (p == nullptr) throw std::bad_alloc();
  bench_heap::counted_alloc(p);
  return p;
}
[[gnu::noinline]] void operator delete(void* p) noexcept {
  bench_heap::counted_free(p);
  std::free(p);
}
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
[[gnu::noinline]] void operator delete(void* p, std::align_val_t) noexcept { operator delete(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
  operator delete(p);
}

#endif
