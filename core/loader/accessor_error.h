// mrv4xml::error: the exceptions of the project accessor and the code built on it. Each carries
// one text that grows as the failure travels outward: the thrower starts it with the class's
// leading word and appends details; a caller may append its own context and throw a copy.
// object_not_found, array_node_expected and null_pointer append any streamable value with
// operator<<, as printed by a fresh string stream; bad_modifier and implementation are given
// their details through append.
#ifndef MRV_CORE_LOADER_ACCESSOR_ERROR_H
#define MRV_CORE_LOADER_ACCESSOR_ERROR_H

#include <exception>
#include <sstream>
#include <string>
#include <type_traits>

namespace mrv4xml::error {

class base : public std::exception {
 public:
  // A null text gives an empty text.
  explicit base(const char* text) : text_(text != nullptr ? text : "") {}
  base(const base& other) = default;
  ~base() override;

  const char* what() const noexcept override { return text_.c_str(); }
  void append(const std::string& s) { text_ += s; }
  // Appends what a fresh output string stream prints for v; a null C string appends nothing.
  template <typename T>
  void append_streamed(const T& v) {
    if constexpr (std::is_pointer_v<T> && std::is_convertible_v<T, const char*>) {
      if (v == nullptr) return;
    }
    std::ostringstream os;
    os << v;
    text_ += os.str();
  }

 private:
  std::string text_;
};

// Default construction starts the text with the class's leading word; the text form carries a
// caught error's whole text on (the accessor turns the library's errors into its own this way).
#define MRV4XML_ACCESSOR_ERROR(name, lead)              \
  class name : public base {                            \
   public:                                              \
    name() : base(lead) {}                              \
    explicit name(const std::string& text) : base(text.c_str()) {} \
    name(const name& other) = default;                  \
    ~name() override;                                   \
    MRV4XML_ACCESSOR_ERROR_STREAM(name)                 \
  };

#define MRV4XML_ACCESSOR_ERROR_STREAM(name)             \
  template <typename T>                                 \
  name& operator<<(const T& v) {                        \
    append_streamed(v);                                 \
    return *this;                                       \
  }
MRV4XML_ACCESSOR_ERROR(object_not_found, "object not found:")
MRV4XML_ACCESSOR_ERROR(null_pointer, "null pointer:")
MRV4XML_ACCESSOR_ERROR(array_node_expected, "object not found:")
#undef MRV4XML_ACCESSOR_ERROR_STREAM
#define MRV4XML_ACCESSOR_ERROR_STREAM(name)
MRV4XML_ACCESSOR_ERROR(bad_modifier, "object not found:")
MRV4XML_ACCESSOR_ERROR(implementation, "implementation")
#undef MRV4XML_ACCESSOR_ERROR_STREAM
#undef MRV4XML_ACCESSOR_ERROR

}  // namespace mrv4xml::error

#endif
