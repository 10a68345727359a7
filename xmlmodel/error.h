// kivxml::error: the exceptions of the XML data-model library. Every message starts with the
// fixed prefix of its class ("null pointer:", "bad index value:", ...); the thrower appends the
// details with operator<<, which prints through a fresh string stream and returns the error
// itself, so `throw error::null_pointer() << " " << name;` throws a null_pointer.
#ifndef MRV_XMLMODEL_ERROR_H
#define MRV_XMLMODEL_ERROR_H

#include <concepts>
#include <exception>
#include <sstream>
#include <string>
#include <type_traits>
#include <utility>

namespace kivxml::error {

class base : public std::exception {
 public:
  // A null text gives an empty message.
  explicit base(const char* text);
  base(const base& other);
  ~base() override;

  const char* what() const noexcept override;

  // Appends the text that an output stream prints for v; a null C string appends nothing.
  template <typename T>
  void append(const T& v) {
    using D = std::decay_t<T>;
    if constexpr (std::is_array_v<T>) {
      message_ += v;
    } else if constexpr (std::is_same_v<D, const char*> || std::is_same_v<D, char*>) {
      if (v != nullptr) message_ += v;
    } else if constexpr (std::is_same_v<D, std::string>) {
      message_ += v;
    } else {
      std::ostringstream os;
      os << v;
      message_ += os.str();
    }
  }

 private:
  std::string message_;
};

// Streams details into any error of the family and hands back the same object, of its own type.
template <typename E, typename T>
  requires std::derived_from<std::remove_cvref_t<E>, base>
E&& operator<<(E&& e, const T& v) {
  e.append(v);
  return std::forward<E>(e);
}

#define MRV_KIVXML_ERROR_CLASS(name)          \
  class name : public base {                  \
   public:                                    \
    name();                                   \
    name(const name& other) : base(other) {}  \
    ~name() override;                         \
  }

MRV_KIVXML_ERROR_CLASS(null_pointer);        // "null pointer:"
MRV_KIVXML_ERROR_CLASS(bad_index_value);     // "bad index value:"
MRV_KIVXML_ERROR_CLASS(bad_string_value);    // "bad string value:"
MRV_KIVXML_ERROR_CLASS(bad_enum_value);      // "bad enum value:"
MRV_KIVXML_ERROR_CLASS(bad_parent_pointer);  // "bad parent pointer:"
MRV_KIVXML_ERROR_CLASS(inconsistency);       // "inconsistency:"
MRV_KIVXML_ERROR_CLASS(expected_character);  // "expected character:"
MRV_KIVXML_ERROR_CLASS(end_of_string);       // no prefix; only ever travels as a copy
MRV_KIVXML_ERROR_CLASS(parsing_open_tag);    // "parsing open tag:"
MRV_KIVXML_ERROR_CLASS(parsing_attribute);   // "parsing attribute:"
MRV_KIVXML_ERROR_CLASS(parsing_close_tag);   // "parsing close tag:"

#undef MRV_KIVXML_ERROR_CLASS

}  // namespace kivxml::error

#endif
