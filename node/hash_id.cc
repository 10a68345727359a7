/*
 * Shifts n and two strings bit by bit through one 32-bit remainder, carried from each feed call to
 * the next.
 */
#include "node/hash_id.h"

namespace qbn {

namespace {

inline std::uint32_t feed(std::uint32_t reg, unsigned char byte) {
  for (int bit = 0; bit < 8; ++bit) {
    const std::uint32_t in = (byte >> bit) & 1u;
    const std::uint32_t top = reg >> 31;
    reg <<= 1;
    // From reg 0, byte 0x80 feeds seven zero bits that change nothing, then a 1 that leaves
    // 0x04C11DB7.
    if (top != in) reg ^= 0x04C11DB7u;
  }
  return reg;
}

}  // namespace

std::uint32_t hash_id(std::string_view first, std::string_view second, std::uint32_t n) {
  std::uint32_t reg = 0;
  for (int i = 0; i < 4; ++i) reg = feed(reg, static_cast<unsigned char>(n >> (8 * i)));
  // No separator is fed: second "a" with first "b" hashes like second "ab" with first empty.
  for (char c : second) reg = feed(reg, static_cast<unsigned char>(c));
  for (char c : first) reg = feed(reg, static_cast<unsigned char>(c));
  return reg;
}

}  // namespace qbn
