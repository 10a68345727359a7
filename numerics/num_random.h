// num::random: the 48-bit linear congruential generator of POSIX drand48, one per thread
// (num::thread_random). Each draw sets state = (0x5DEECE66D state + 0xB) mod 2^48 and yields
// state 2^-48, a double in [0, 1). A thread's generator starts with state 0 at its first use;
// work that is to repeat reseeds it to a fixed state first. num::rand_int_func adapts a
// generator to shuffling, num::random_shuffle is the shuffle the selections are built on.
#ifndef MRV_NUMERICS_NUM_RANDOM_H
#define MRV_NUMERICS_NUM_RANDOM_H

#include <cstdint>
#include <iterator>
#include <utility>

namespace num {

class random {
 public:
  static constexpr std::uint64_t mask = (std::uint64_t(1) << 48) - 1;

  random() = default;
  explicit random(std::uint64_t s) : state(s & mask) {}

  // The state srand48(s) gives: the low 32 bits of s above 0x330E.
  void seed(std::int64_t s) {
    state = ((static_cast<std::uint64_t>(s) & 0xFFFFFFFFu) << 16 | 0x330E) & mask;
  }
  // Advances the state and returns it scaled to [0, 1).
  double operator()() {
    state = (state * 0x5DEECE66DULL + 0xB) & mask;
    return static_cast<double>(state) * (1.0 / 281474976710656.0);  // 2^-48
  }

  std::uint64_t state = 0;
};

// The calling thread's generator, created with state 0 on the thread's first call.
random& thread_random();

// Called with m, draws once and returns the integer part of draw * m, in [0, m).
class rand_int_func {
 public:
  explicit rand_int_func(random& g) : gen_(&g) {}
  long operator()(long m) { return static_cast<long>((*gen_)() * static_cast<double>(m)); }

 private:
  random* gen_;
};

// For i = 1 to n - 1 in ascending order, exchanges entries i and r(i + 1).
template <typename It, typename R>
void random_shuffle(It first, It last, R&& r) {
  const auto n = std::distance(first, last);
  for (decltype(std::distance(first, last)) i = 1; i < n; ++i) {
    using std::swap;
    swap(first[i], first[r(i + 1)]);
  }
}

}  // namespace num

#endif
