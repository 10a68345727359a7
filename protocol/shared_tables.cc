/*
 * Writes a subnet as dotted text and fills fixed text fields up to their last byte.
 */
#include "protocol/shared_tables.h"

#include <ostream>

namespace qbn {

std::ostream& operator<<(std::ostream& os, const subnet_type& s) {
  return os << ((s.address >> 24) & 255) << '.' << ((s.address >> 16) & 255) << '.'
            << ((s.address >> 8) & 255) << '.' << (s.address & 255) << '/' << s.prefix;
}

void copy_text_field(char* field, std::size_t n, const char* s) {
  if (n == 0) return;
  // One byte stays free for the zero: with n 4, "abcdef" gives 3.
  std::size_t len = s == nullptr ? 0 : ::strnlen(s, n - 1);
  std::memcpy(field, s, len);
  std::memset(field + len, 0, n - len);
}

}  // namespace qbn
