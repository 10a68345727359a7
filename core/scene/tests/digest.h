// Shared by the digest tests: a 64-bit FNV-1a over the exact bytes of the values fed to it,
// so that any changed bit of a result changes the digest, and its hexadecimal text.
#ifndef MRV_CORE_SCENE_TESTS_DIGEST_H
#define MRV_CORE_SCENE_TESTS_DIGEST_H

#include <cstddef>
#include <cstdint>
#include <iomanip>
#include <sstream>
#include <string>

namespace scene_test {

struct digest {
  std::uint64_t h = 1469598103934665603ull;
  void bytes(const void* p, std::size_t n) {
    const auto* c = static_cast<const unsigned char*>(p);
    for (std::size_t i = 0; i < n; ++i) h = (h ^ c[i]) * 1099511628211ull;
  }
  void bytes(const std::string& s) { bytes(s.data(), s.size()); }
  void d(double v) { bytes(&v, sizeof v); }
  void i(std::int64_t v) { bytes(&v, sizeof v); }
};

// "0x" and sixteen hexadecimal digits, as the tests keep their expected digests.
inline std::string hex_of(std::uint64_t h) {
  std::ostringstream os;
  os << "0x" << std::hex << std::setw(16) << std::setfill('0') << h;
  return os.str();
}

}  // namespace scene_test

#endif
