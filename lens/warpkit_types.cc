/*
 * Defines the error classes' virtual members: what() returns a fixed text, while out() writes the
 * details, here the offending index and its permitted range.
 */
#include "lens/warpkit_types.h"

#include <ostream>

namespace warpkit {

error_base::~error_base() {}

std::ostream& error_base::out(std::ostream& os) const { return os; }

error_index_out_of_range::~error_index_out_of_range() {}

const char* error_index_out_of_range::what() const noexcept {
  return "warpkit::error: index out of range";
}

std::ostream& error_index_out_of_range::out(std::ostream& os) const {
  return os << index_ << ", range [" << lowest_ << "," << highest_ << "]";
}

}  // namespace warpkit
