/*
 * Carries a refusal's function name and text up the constructor chain into message, where they
 * stay separate until error::what() joins them; the two classes outside that chain return literals
 * instead.
 */
#include "numerics/umath_error.h"

#include <utility>

namespace umath {

message::message(std::string function, std::string text)
    : function_(std::move(function)), text_(std::move(text)) {}
message::~message() = default;

error::error(std::string function, std::string text)
    : message(std::move(function), std::move(text)) {}
error::~error() = default;

const char* error::what() const noexcept {
  // The join may allocate, and an exception leaving a noexcept function would end the program
  // through std::terminate.
  try {
    what_ = "umath::" + function_ + ": error: " + text_;
  } catch (...) {
    return "umath::error";  // no memory to join the pieces
  }
  return what_.c_str();
}

// With the empty text, what() ends right after ": error: ".
illop::illop(std::string function) : error(std::move(function), std::string()) {}
illop::illop(std::string function, std::string text)
    : error(std::move(function), std::move(text)) {}
illop::~illop() = default;

divnull::divnull(std::string function) : illop(std::move(function), "Division by zero.") {}
divnull::~divnull() = default;
// For "solve_lower_triangle", what() gives "umath::solve_lower_triangle: error: Division by zero."
void throw_divnull(const char* function) { throw divnull(function); }

incompatible::incompatible(std::string function)
    : illop(std::move(function), "Incompatible objects.") {}
incompatible::~incompatible() = default;

sqrtneg::sqrtneg(std::string function)
    : illop(std::move(function), "Sqrt of negative argument.") {}
sqrtneg::~sqrtneg() = default;

newton_fail::~newton_fail() = default;
// A literal needs no allocation and stays valid after the exception is gone.
const char* newton_fail::what() const noexcept { return "umath::error: newton fail"; }

bad_index_combination::~bad_index_combination() = default;
const char* bad_index_combination::what() const noexcept {
  return "umath::error: bad index combination";
}

}  // namespace umath
