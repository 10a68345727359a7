// A program of the memory bound without sanitizers, for the test to start with or without an
// allocator of its own preloaded: sets the bound, then prints whether block_bytes reads the
// size word ("word" or "call") and how many blocks, plain and aligned, it counted otherwise
// than malloc_usable_size ("mismatches N").
#include <malloc.h>

#include <cstdio>
#include <cstdlib>

#include "util/memory_budget.h"

int main() {
  namespace mb = kiv::memory_budget;
  mb::set_bound(mb::max_bound);
  int mismatches = 0;
  for (const std::size_t align : {std::size_t{0}, std::size_t{32}, std::size_t{256}}) {
    for (std::size_t n = 1; n < (std::size_t{8} << 20); n = n * 3 + 5) {
      void* p = align == 0 ? std::malloc(n) : std::aligned_alloc(align, n);
      if (p == nullptr) return 2;
      if (mb::block_bytes(p) != malloc_usable_size(p)) ++mismatches;
      std::free(p);
    }
  }
  std::printf("%s mismatches %d\n", mb::reads_size_word() ? "word" : "call", mismatches);
  return 0;
}
