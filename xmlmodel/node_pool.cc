#include "xmlmodel/node_pool.h"

#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define MRV_KIVXML_POOL 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MRV_KIVXML_POOL 0
#endif
#endif
#ifndef MRV_KIVXML_POOL
#define MRV_KIVXML_POOL 1
#endif

namespace kivxml::pool {

namespace {

void push_all(block*& into, block* list) {
  while (list != nullptr) {
    block* next = list->next;
    list->next = into;
    into = list;
    list = next;
  }
}

}  // namespace

shared_lists::~shared_lists() {
  for (char* slab : slabs_) ::operator delete(slab);
}

void shared_lists::hand_back(free_lists& from) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (std::size_t c = 0; c < classes; ++c) {
    push_all(lists_[c], from.lists[c]);
    from.lists[c] = nullptr;
  }
}

void shared_lists::refill(free_lists& to, std::size_t c) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (lists_[c] != nullptr) {
      to.lists[c] = lists_[c];
      lists_[c] = nullptr;
      return;
    }
  }
  const std::size_t size = (c + 1) * grain;
  char* slab = static_cast<char*>(::operator new(slab_bytes));
  {
    std::lock_guard<std::mutex> lock(mutex_);
    try {
      slabs_.push_back(slab);
    } catch (...) {
      ::operator delete(slab);
      throw;
    }
  }
  for (std::size_t off = 0; off + size <= slab_bytes; off += size) pool::give(to, slab + off, c);
}

void shared_lists::give(block* b, std::size_t c) {
  std::lock_guard<std::mutex> lock(mutex_);
  b->next = lists_[c];
  lists_[c] = b;
}

#if MRV_KIVXML_POOL

namespace {

// Made on first use and never destroyed: nodes may be made during static initialisation and
// freed after every static destructor has run.
shared_lists& shared() {
  static shared_lists* lists = new shared_lists;
  return *lists;
}
thread_local free_lists own;
thread_local bool own_gone = false;

// At thread end the thread's blocks go to the shared lists; frees that come later on this
// thread (static trees destroyed at exit) go there directly.
struct hand_back_at_exit {
  ~hand_back_at_exit() {
    shared().hand_back(own);
    own_gone = true;
  }
};
thread_local hand_back_at_exit at_exit;

}  // namespace

void* allocate(std::size_t bytes) {
  const std::size_t c = class_of(bytes);
  if (c == classes) return ::operator new(bytes);
  (void)&at_exit;  // constructs this thread's hand-back
  if (own_gone) {
    free_lists temporary;
    void* p = take(temporary, shared(), c);
    shared().hand_back(temporary);
    return p;
  }
  return take(own, shared(), c);
}

void release(void* p, std::size_t bytes) noexcept {
  if (p == nullptr) return;
  const std::size_t c = class_of(bytes);
  if (c == classes) {
    ::operator delete(p);
  } else if (own_gone) {
    shared().give(static_cast<block*>(p), c);
  } else {
    give(own, p, c);
  }
}

#else

void* allocate(std::size_t bytes) { return ::operator new(bytes); }
void release(void* p, std::size_t) noexcept { ::operator delete(p); }

#endif

}  // namespace kivxml::pool
