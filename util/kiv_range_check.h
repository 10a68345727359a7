// A position outside a container, refused by hand as std::vector::at refuses it: with
// std::out_of_range and the standard library's text, so that a caller that tells the refusal by
// its text sees the same whether a container or the code in front of it refused.
#ifndef MRV_UTIL_KIV_RANGE_CHECK_H
#define MRV_UTIL_KIV_RANGE_CHECK_H

#include <stdexcept>

namespace kiv {

// The text of the refusal, as the standard library's at() begins its own.
inline constexpr const char range_check_text[] = "vector::_M_range_check";

[[noreturn]] inline void throw_range_check() { throw std::out_of_range(range_check_text); }

}  // namespace kiv

#endif
