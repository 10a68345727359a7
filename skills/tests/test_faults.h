// Faults of the code a job runs, for the tests of the services that must survive them and say
// so: a touch of a page that may not be touched, and a recursion that runs out of stack.
#ifndef MRV_SKILLS_TESTS_TEST_FAULTS_H
#define MRV_SKILLS_TESTS_TEST_FAULTS_H

#include <sys/mman.h>

namespace test_faults {

// A real fault of memory, not a signal sent.
inline void touch_forbidden_page() {
  void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (page != MAP_FAILED) *static_cast<volatile int*>(page) = 1;
}

// Calls itself without end, a frame each: the calling thread runs out of stack.
inline volatile bool recursion_ends = false;
[[gnu::noinline]] inline int recurse(int depth) {
  volatile char frame[512];
  frame[0] = static_cast<char>(depth);
  if (recursion_ends) return frame[0];
  return recurse(depth + 1) + frame[0];
}

}  // namespace test_faults

#endif
