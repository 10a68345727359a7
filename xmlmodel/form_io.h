// Helpers shared by the node forms of kivxml (not part of the interface): raw little-endian
// values of the binary node form, with every read checked against the end of the input, the
// TAB indentation of the text forms and the number scanners of the text reader.
#ifndef MRV_XMLMODEL_FORM_IO_H
#define MRV_XMLMODEL_FORM_IO_H

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <istream>
#include <limits>
#include <ostream>
#include <streambuf>
#include <string>

namespace kivxml::form {

static_assert(std::endian::native == std::endian::little, "the binary node form is little-endian");

// ---- Binary node form ----------------------------------------------------------------------

inline void write_bytes(std::ostream& os, const void* p, std::size_t n) {
  std::streambuf* sb = os.rdbuf();
  if (sb == nullptr || static_cast<std::size_t>(sb->sputn(static_cast<const char*>(p),
                                                          static_cast<std::streamsize>(n))) != n)
    os.setstate(std::ios_base::badbit);
}

template <typename T>
void write_value(std::ostream& os, T v) {
  write_bytes(os, &v, sizeof v);
}

// Marks the stream and throws error::bad_index_value: the input ended inside a value.
[[noreturn]] void input_ends_early(std::istream& in);

// The get area of a stream buffer, reached through member pointers taken in a derived class,
// so that a value held in the buffer is copied without the virtual call of sgetn.
struct get_area : std::streambuf {
  static char* next(std::streambuf* sb) { return (sb->*&get_area::gptr)(); }
  static char* end(std::streambuf* sb) { return (sb->*&get_area::egptr)(); }
  static void skip(std::streambuf* sb, int n) { (sb->*&get_area::gbump)(n); }
};

inline void read_bytes(std::istream& in, void* p, std::size_t n) {
  std::streambuf* sb = in.rdbuf();
  if (sb != nullptr) {
    const char* next = get_area::next(sb);
    if (next != nullptr && n <= static_cast<std::size_t>(std::numeric_limits<int>::max()) &&
        static_cast<std::size_t>(get_area::end(sb) - next) >= n) {
      std::memcpy(p, next, n);
      get_area::skip(sb, static_cast<int>(n));
      return;
    }
  }
  if (sb == nullptr || static_cast<std::size_t>(sb->sgetn(static_cast<char*>(p),
                                                          static_cast<std::streamsize>(n))) != n)
    input_ends_early(in);
}

template <typename T>
T read_value(std::istream& in) {
  T v;
  read_bytes(in, &v, sizeof v);
  return v;
}

// Room to reserve for `count` items of at least `item_bytes` each: the whole count when the
// buffered input holds that much, otherwise a small start, so that an absurd count in a short
// input never allocates beyond what the input can fill.
std::size_t reserve_hint(std::istream& in, std::int64_t count, std::size_t item_bytes);

// A 32-bit count of the form; more than the form can carry throws error::bad_index_value.
std::int32_t count32(std::size_t n, const char* what);

// ---- Text forms ----------------------------------------------------------------------------

// `level` TAB characters; none for a level of 0 or less.
inline std::ostream& indent(std::ostream& os, int level) {
  for (int i = 0; i < level; ++i) os.put('\t');
  return os;
}

// An object id: "0x" and lower-case hexadecimal digits, "0" for the null id.
void write_object_id(std::ostream& os, const void* id);

// Scanners over [p, end): each skips leading white space, reads one value and advances p past
// it; on failure it returns false and leaves p and the value alone.
bool scan_double(const char*& p, const char* end, double& v);  // [sign] digits [. digits] [exp]
bool scan_int(const char*& p, const char* end, int& v);         // [sign] digits, in int range
bool scan_hex(const char*& p, const char* end, std::uintptr_t& v);  // [0x] hex digits

}  // namespace kivxml::form

#endif
