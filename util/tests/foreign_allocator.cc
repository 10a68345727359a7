// An allocator of its own for a program the tests start with it preloaded: blocks from one
// arena, each after a header of its requested size and a word of its own data where the C
// library's allocator keeps its size word. Nothing is given back.
#include <errno.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <sys/mman.h>

namespace {

constexpr size_t arena_bytes = size_t{1} << 30;  // reserved, touched as used
constexpr size_t header = 2 * sizeof(size_t);
constexpr size_t foreign_word = 0x5a5a5a5a5a5a5a5aull;

char* arena = nullptr;
size_t used = 0;
volatile int lock_word = 0;

void lock() {
  while (__sync_lock_test_and_set(&lock_word, 1) != 0) {
  }
}
void unlock() { __sync_lock_release(&lock_word); }

void* take(size_t align, size_t n) {
  if (align < 16) align = 16;
  lock();
  if (arena == nullptr) {
    void* m = mmap(nullptr, arena_bytes, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    arena = m == MAP_FAILED ? nullptr : static_cast<char*>(m);
  }
  char* block = nullptr;
  if (arena != nullptr) {
    const uintptr_t start = reinterpret_cast<uintptr_t>(arena) + used + header;
    const uintptr_t at = (start + align - 1) / align * align;
    const size_t end = at + n - reinterpret_cast<uintptr_t>(arena);
    if (end <= arena_bytes) {
      block = reinterpret_cast<char*>(at);
      used = end;
      const size_t words[2] = {n, foreign_word};
      memcpy(block - header, words, sizeof words);
    }
  }
  unlock();
  if (block == nullptr) errno = ENOMEM;
  return block;
}

size_t size_of(const void* p) {
  size_t n;
  memcpy(&n, static_cast<const char*>(p) - header, sizeof n);
  return n;
}

}  // namespace

extern "C" {

void* malloc(size_t n) { return take(16, n); }
void free(void*) {}
void* calloc(size_t k, size_t n) {
  if (n != 0 && k > SIZE_MAX / n) {
    errno = ENOMEM;
    return nullptr;
  }
  return take(16, k * n);  // the arena's pages come zeroed and are never used twice
}
void* realloc(void* p, size_t n) {
  void* q = take(16, n);
  if (p != nullptr && q != nullptr) {
    const size_t old = size_of(p);
    memcpy(q, p, old < n ? old : n);
  }
  return q;
}
void* aligned_alloc(size_t align, size_t n) { return take(align, n); }
void* memalign(size_t align, size_t n) { return take(align, n); }
int posix_memalign(void** out, size_t align, size_t n) {
  void* p = take(align, n);
  if (p == nullptr) return ENOMEM;
  *out = p;
  return 0;
}
void* valloc(size_t n) { return take(4096, n); }
void* pvalloc(size_t n) { return take(4096, (n + 4095) / 4096 * 4096); }
size_t malloc_usable_size(void* p) { return p == nullptr ? 0 : size_of(p); }
}
