// The global operator new and delete of a program whose job services keep a memory bound
// (util/memory_budget.h): include this header in exactly one source file of the program. Every
// form allocates with malloc (aligned_alloc for the aligned forms) and frees with free, as the
// standard library's own do; in between, the budget admits the allocation and counts the block.
// A refused allocation behaves as one that malloc could not make: the throwing forms throw
// std::bad_alloc, the nothrow forms return null. The new handler is not called for a refusal:
// it could only free memory of another kind.
#ifndef MRV_UTIL_BUDGET_NEW_H
#define MRV_UTIL_BUDGET_NEW_H

#include <cstdlib>
#include <new>

#include "util/memory_budget.h"

namespace kiv::memory_budget::detail {

// A block of n bytes (of the alignment `align`, 0 for malloc's), null when refused or when
// the system has none left after the new handlers.
inline void* allocate(std::size_t n, std::size_t align) {
  if (n == 0) n = 1;
  if (!admit(n)) return nullptr;
  for (;;) {
    void* p = align == 0 ? std::malloc(n)
                         : std::aligned_alloc(align, (n + align - 1) / align * align);
    if (p != nullptr) {
      count(p);
      return p;
    }
    const std::new_handler h = std::get_new_handler();
    if (h == nullptr) return nullptr;
    h();  // frees memory, or throws
  }
}

inline void release(void* p) noexcept {
  uncount(p);
  std::free(p);
}

inline void* allocate_or_throw(std::size_t n, std::size_t align) {
  void* p = allocate(n, align);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

inline void* allocate_or_null(std::size_t n, std::size_t align) noexcept {
  try {
    return allocate(n, align);
  } catch (...) {  // a new handler that threw
    return nullptr;
  }
}

}  // namespace kiv::memory_budget::detail

// Out of line, so that the compiler pairs new and delete expressions with these functions and
// not with malloc and free.
[[gnu::noinline]] void* operator new(std::size_t n) {
  return kiv::memory_budget::detail::allocate_or_throw(n, 0);
}
[[gnu::noinline]] void* operator new[](std::size_t n) {
  return kiv::memory_budget::detail::allocate_or_throw(n, 0);
}
[[gnu::noinline]] void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  return kiv::memory_budget::detail::allocate_or_null(n, 0);
}
[[gnu::noinline]] void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
  return kiv::memory_budget::detail::allocate_or_null(n, 0);
}
[[gnu::noinline]] void* operator new(std::size_t n, std::align_val_t a) {
  return kiv::memory_budget::detail::allocate_or_throw(n, static_cast<std::size_t>(a));
}
[[gnu::noinline]] void* operator new[](std::size_t n, std::align_val_t a) {
  return kiv::memory_budget::detail::allocate_or_throw(n, static_cast<std::size_t>(a));
}
[[gnu::noinline]] void* operator new(std::size_t n, std::align_val_t a,
                                     const std::nothrow_t&) noexcept {
  return kiv::memory_budget::detail::allocate_or_null(n, static_cast<std::size_t>(a));
}
[[gnu::noinline]] void* operator new[](std::size_t n, std::align_val_t a,
                                       const std::nothrow_t&) noexcept {
  return kiv::memory_budget::detail::allocate_or_null(n, static_cast<std::size_t>(a));
}

[[gnu::noinline]] void operator delete(void* p) noexcept {
  kiv::memory_budget::detail::release(p);
}
[[gnu::noinline]] void operator delete[](void* p) noexcept {
  kiv::memory_budget::detail::release(p);
}
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept {
  kiv::memory_budget::detail::release(p);
}
[[gnu::noinline]] void operator delete[](void* p, std::size_t) noexcept {
  kiv::memory_budget::detail::release(p);
}
[[gnu::noinline]] void operator delete(void* p, const std::nothrow_t&) noexcept {
  kiv::memory_budget::detail::release(p);
}
[[gnu::noinline]] void operator delete[](void* p, const std::nothrow_t&) noexcept {
  kiv::memory_budget::detail::release(p);
}
[[gnu::noinline]] void operator delete(void* p, std::align_val_t) noexcept {
  kiv::memory_budget::detail::release(p);
}
[[gnu::noinline]] void operator delete[](void* p, std::align_val_t) noexcept {
  kiv::memory_budget::detail::release(p);
}
[[gnu::noinline]] void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
  kiv::memory_budget::detail::release(p);
}
[[gnu::noinline]] void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
  kiv::memory_budget::detail::release(p);
}
[[gnu::noinline]] void operator delete(void* p, std::align_val_t,
                                       const std::nothrow_t&) noexcept {
  kiv::memory_budget::detail::release(p);
}
[[gnu::noinline]] void operator delete[](void* p, std::align_val_t,
                                         const std::nothrow_t&) noexcept {
  kiv::memory_budget::detail::release(p);
}

#endif
