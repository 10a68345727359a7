// The umath error family: every refused numeric operation throws one of these by value.
// umath::message carries the refusing function's name and a text; what() of umath::error and of
// every class below it joins "umath::", the name, ": error: " and the text, rebuilt on each call.
// umath::newton_fail and umath::bad_index_combination stand apart, with fixed texts.
#ifndef MRV_NUMERICS_UMATH_ERROR_H
#define MRV_NUMERICS_UMATH_ERROR_H

#include <exception>
#include <string>

namespace umath {

// Function name and text of a refusal; what() is the standard class's own.
class message : public std::exception {
 public:
  message(std::string function, std::string text);
  ~message() override;

  const std::string& function() const { return function_; }
  const std::string& text() const { return text_; }

 protected:
  std::string function_;
  std::string text_;
  mutable std::string what_;  // filled by what() of the derived classes
};

class error : public message {
 public:
  error(std::string function, std::string text);
  ~error() override;
  // The joined text; valid until the next call or the destruction of the exception.
  const char* what() const noexcept override;
};

// An operation without meaning for its operands; the text is empty unless a subclass sets it.
class illop : public error {
 public:
  explicit illop(std::string function);
  ~illop() override;

 protected:
  illop(std::string function, std::string text);
};

// "Division by zero.": an exactly zero divisor, determinant or norm.
class divnull : public illop {
 public:
  explicit divnull(std::string function);
  ~divnull() override;
};

// "Incompatible objects.": operands of different run-time sizes.
class incompatible : public illop {
 public:
  explicit incompatible(std::string function);
  ~incompatible() override;
};

// "Sqrt of negative argument.".
class sqrtneg : public illop {
 public:
  explicit sqrtneg(std::string function);
  ~sqrtneg() override;
};

// A Newton step without a solution: "umath::error: newton fail".
class newton_fail : public std::exception {
 public:
  ~newton_fail() override;
  const char* what() const noexcept override;
};

// A Jacobi pivot with equal row and column: "umath::error: bad index combination".
class bad_index_combination : public std::exception {
 public:
  ~bad_index_combination() override;
  const char* what() const noexcept override;
};

// Throws divnull(function). Out of line, so that the inline operations that may refuse stay
// small enough to be inlined at their call sites.
[[noreturn]] void throw_divnull(const char* function);

}  // namespace umath

#endif
