// A program of the memory bound without sanitizers, for the test to start with or without an
// allocator of its own preloaded: sets the bound, then prints whether block_bytes reads the
// size word ("word" or "call"), how many blocks, plain and aligned, it counted otherwise than
// malloc_usable_size ("mismatches N"), and whether the operators, counting for a run, counted
// the blocks made and given back as malloc_usable_size gives them ("counted right").
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <new>
#include <vector>

#include "util/budget_new.h"
#include "util/memory_budget.h"

namespace {

namespace mb = kiv::memory_budget;

// Whether a run's total after blocks made and half of them given back, through the operators,
// is the usable size of the blocks still held.
bool counted_right() {
  std::vector<char*> blocks;
  blocks.reserve(64);
  std::int64_t held = 0;
  mb::run_total total;
  {
    const mb::run_member member(&total);
    // Small and page-sized blocks, every eighth one mapped (a megabyte and more).
    for (std::size_t i = 0; i < 64; ++i)
      blocks.push_back(new char[i % 8 == 7 ? (i + 1) << 17 : 1 + i * 997]);
    for (std::size_t i = 0; i < blocks.size(); i += 2) {
      delete[] blocks[i];
      blocks[i] = nullptr;
    }
    for (char* b : blocks)
      if (b != nullptr) held += static_cast<std::int64_t>(malloc_usable_size(b));
  }  // folds what the thread counted into the total
  for (char* b : blocks) delete[] b;
  return total.held.load() == held;
}

}  // namespace

int main() {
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
  std::printf("%s mismatches %d, counted %s\n", mb::reads_size_word() ? "word" : "call",
              mismatches, counted_right() ? "right" : "wrong");
  return 0;
}
