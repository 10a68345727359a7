// Storage of the nodes of kivxml trees. Every job rebuilds its whole project from the binary
// form, hundreds of thousands of small nodes at a time; the pool hands them out from per-thread
// free lists of 16-byte size classes (16 to 512 bytes), carved from 64 KiB slabs, instead of
// the general heap. A node may be freed by another thread than the one that made it; the free
// lists of an ending thread go to shared lists, and freed blocks stay in the process for the
// next tree. Under AddressSanitizer allocate and release use the plain heap, so that the
// sanitizer sees every node.
#ifndef MRV_XMLMODEL_NODE_POOL_H
#define MRV_XMLMODEL_NODE_POOL_H

#include <cstddef>
#include <mutex>
#include <vector>

namespace kivxml::pool {

void* allocate(std::size_t bytes);
void release(void* p, std::size_t bytes) noexcept;

constexpr std::size_t grain = 16;
constexpr std::size_t classes = 32;
constexpr std::size_t slab_bytes = 64 * 1024;

// The size class of a block of `bytes`, or `classes` for sizes the pool does not serve.
constexpr std::size_t class_of(std::size_t bytes) {
  return bytes == 0 || bytes > classes * grain ? classes : (bytes - 1) / grain;
}

struct block {
  block* next;
};

// Free blocks, one list per class. No lock: one thread's own lists.
struct free_lists {
  block* lists[classes] = {};
};

// The lists handed back by ended threads, and the slabs; destroying it frees the slabs.
class shared_lists {
 public:
  shared_lists() = default;
  shared_lists(const shared_lists&) = delete;
  shared_lists& operator=(const shared_lists&) = delete;
  ~shared_lists();

  // Moves all of `from` here.
  void hand_back(free_lists& from);
  // Fills the empty list `to` of class c: the shared list when it has blocks, else a new slab.
  void refill(free_lists& to, std::size_t c);
  void give(block* b, std::size_t c);

 private:
  std::mutex mutex_;
  block* lists_[classes] = {};
  std::vector<char*> slabs_;
};

inline void* take(free_lists& own, shared_lists& shared, std::size_t c) {
  if (own.lists[c] == nullptr) shared.refill(own, c);
  block* b = own.lists[c];
  own.lists[c] = b->next;
  return b;
}

inline void give(free_lists& own, void* p, std::size_t c) {
  auto* b = static_cast<block*>(p);
  b->next = own.lists[c];
  own.lists[c] = b;
}

}  // namespace kivxml::pool

#endif
