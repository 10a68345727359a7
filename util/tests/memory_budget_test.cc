// The memory bound in a program of its own, with the replaced operator new and delete: a
// block's bytes as the C library gives them, one run refused beyond the bound beside a
// sibling that holds as much, and a run's own threads counting for it.
#include "util/memory_budget.h"

#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "util/budget_new.h"

namespace memory_budget_test {

namespace mb = kiv::memory_budget;

constexpr std::size_t kMiB = std::size_t{1} << 20;

// The bytes of small, page-sized and mapped blocks, plain and aligned, once counting is on:
// with the C library's own malloc read from its size word, under a sanitizer by the call.
TEST(MemoryBudget, BlockBytesAreTheUsableSize) {
  mb::set_bound(mb::max_bound);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  EXPECT_FALSE(mb::reads_size_word());
#else
  EXPECT_TRUE(mb::reads_size_word());
#endif
  for (const std::size_t align : {std::size_t{0}, std::size_t{64}, std::size_t{4096}}) {
    for (const std::size_t n : {std::size_t{1}, std::size_t{24}, std::size_t{25},
                                std::size_t{1000}, std::size_t{4096}, std::size_t{200000},
                                16 * kMiB}) {
      void* p = align == 0 ? std::malloc(n)
                           : std::aligned_alloc(align, (n + align - 1) / align * align);
      ASSERT_NE(p, nullptr);
      EXPECT_EQ(mb::block_bytes(p), malloc_usable_size(p)) << n << " bytes aligned " << align;
      std::free(p);
    }
  }
}

// What the unsanitized check program prints, started with `preload` (none when empty).
std::string size_word_check(const std::string& preload) {
  int out[2];
  if (pipe(out) != 0) return "no pipe";
  const pid_t child = fork();
  if (child == 0) {
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    std::string env = "LD_PRELOAD=" + preload;
    char* const argv[] = {const_cast<char*>(SIZE_WORD_CHECK), nullptr};
    char* const envp[] = {preload.empty() ? nullptr : env.data(), nullptr};
    execve(SIZE_WORD_CHECK, argv, envp);
    _exit(127);
  }
  close(out[1]);
  std::string text;
  char buf[256];
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) text.append(buf, n);
  close(out[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) text += " status " + std::to_string(status);
  return text;
}

// Under an allocator of its own, whose word before a block is its own data, every block is
// counted by the call; with the C library's own the size word is read, and agrees. Either
// way the operators count a run's blocks, made and given back, by their usable size.
TEST(MemoryBudget, AnotherAllocatorIsAskedForItsBlocksBytes) {
  const struct {
    const char* what;
    std::string preload;
    std::string printed;
  } rows[] = {{"the C library's allocator", "", "word mismatches 0, counted right\n"},
              {"an allocator preloaded", FOREIGN_ALLOCATOR, "call mismatches 0, counted right\n"}};
  for (const auto& r : rows) EXPECT_EQ(size_word_check(r.preload), r.printed) << r.what;
}

// Allocates `bytes` in one block inside the calling thread's run; false when refused.
bool allocate(std::unique_ptr<char[]>& block, std::size_t bytes) {
  try {
    block.reset(new char[bytes]);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

// Two runs that each hold three quarters of the bound at once both get it; one that asks
// for more than the bound is refused, says so, and its sibling keeps its memory.
TEST(MemoryBudget, EachRunMeetsTheBoundAlone) {
  mb::set_bound(8 * kMiB);
  std::unique_ptr<char[]> first, second, over;
  bool first_refused = true, second_refused = true, over_refused = false;
  bool first_got = false, second_got = false, over_got = true;
  std::thread sibling([&] {
    mb::run_job(first_refused, [&] { first_got = allocate(first, 6 * kMiB); });
  });
  sibling.join();  // the first block stays held while the second run asks
  mb::run_job(second_refused, [&] { second_got = allocate(second, 6 * kMiB); });
  mb::run_job(over_refused, [&] { over_got = allocate(over, 9 * kMiB); });
  EXPECT_TRUE(first_got);
  EXPECT_FALSE(first_refused);
  EXPECT_TRUE(second_got);
  EXPECT_FALSE(second_refused);
  EXPECT_FALSE(over_got);
  EXPECT_TRUE(over_refused);
  EXPECT_NE(first, nullptr);
}

// What a thread that the run starts holds counts for the run, once the thread has folded
// it in, and is not refused there; a thread outside every run counts for none.
TEST(MemoryBudget, ThreadsTheRunStartsCountForIt) {
  mb::set_bound(8 * kMiB);
  std::vector<std::unique_ptr<char[]>> pool_blocks(2);
  std::unique_ptr<char[]> outside, after;
  bool refused = false, got_after = true, pool_got = false;
  std::thread([&] { allocate(outside, 7 * kMiB); }).join();  // no run's
  mb::run_job(refused, [&] {
    mb::run_total* run = mb::current_run();
    ASSERT_NE(run, nullptr);
    std::thread pool([&] {
      const mb::run_member member(run);
      pool_got = allocate(pool_blocks[0], 5 * kMiB) && allocate(pool_blocks[1], 5 * kMiB);
    });
    pool.join();
    got_after = allocate(after, kMiB);
  });
  EXPECT_TRUE(pool_got) << "a run's own thread is counted, not refused";
  EXPECT_FALSE(got_after) << "the run holds its pool's 10 MiB";
  EXPECT_TRUE(refused);
  EXPECT_EQ(mb::current_run(), nullptr);
}

}  // namespace memory_budget_test
