// The heap allocations of a benchmark program, counted: include this header in exactly one
// source file of the program; `heap_allocations` then counts every call of operator new.
#ifndef MRV_BENCH_HEAP_COUNT_H
#define MRV_BENCH_HEAP_COUNT_H

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

inline std::atomic<std::uint64_t> heap_allocations{0};

// Kept out of line so that the compiler pairs new and delete expressions with these functions,
// not with malloc and free.
[[gnu::noinline]] void* operator new(std::size_t n) {
  heap_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }

#endif
