// The random draws of the synthetic scenes: one stream per use, from a seed and a salt.
// std::mt19937_64's sequence is fixed by the standard; the uniform and Gaussian draws are
// our own so that no library's distribution changes a scene.
#ifndef MRV_CORE_SCENE_SCENE_STREAM_H
#define MRV_CORE_SCENE_SCENE_STREAM_H

#include <cmath>
#include <cstdint>
#include <random>

namespace ph::scene::detail {

class stream {
 public:
  stream(std::uint64_t seed, std::uint64_t salt) : g_(mix(seed ^ salt)) {}
  // In [0, 1), 53 random bits.
  double uniform() { return static_cast<double>(g_() >> 11) * 0x1.0p-53; }
  double uniform(double a, double b) { return a + (b - a) * uniform(); }
  // In [a, b].
  int integer(int a, int b) {
    const int n = b - a + 1;
    const int k = static_cast<int>(uniform() * n);
    return a + (k < n ? k : n - 1);
  }
  // Box-Muller; 1 - uniform() lies in (0, 1], so the logarithm is finite.
  double normal() {
    if (has_spare_) {
      has_spare_ = false;
      return spare_;
    }
    const double r = std::sqrt(-2.0 * std::log(1.0 - uniform()));
    const double t = 2.0 * 3.14159265358979323846 * uniform();
    spare_ = r * std::sin(t);
    has_spare_ = true;
    return r * std::cos(t);
  }

 private:
  // splitmix64's finaliser: nearby seeds give unrelated streams.
  static std::uint64_t mix(std::uint64_t z) {
    z += 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  std::mt19937_64 g_;
  double spare_ = 0;
  bool has_spare_ = false;
};

}  // namespace ph::scene::detail

#endif
