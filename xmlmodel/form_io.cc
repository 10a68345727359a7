/*
 * Converts text to numbers, prints object ids and guards the counts of the binary form. The
 * scanners share one pattern: a local cursor marks the longest run that fits the grammar,
 * from_chars converts that run, and the caller's position and value are written together as the
 * last step.
 */
#include "xmlmodel/form_io.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>
#include <system_error>

#include "xmlmodel/error.h"

namespace kivxml::form {

namespace {

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

const char* skip_space(const char* p, const char* end) {
  while (p != end && is_space(*p)) ++p;
  return p;
}

const char* skip_digits(const char* p, const char* end) {
  while (p != end && is_digit(*p)) ++p;
  return p;
}

}  // namespace

void input_ends_early(std::istream& in) {
  // If the stream has exceptions enabled for these bits, setstate itself throws
  // std::ios_base::failure and the error below is not reached.
  in.setstate(std::ios_base::failbit | std::ios_base::eofbit);
  throw error::bad_index_value() << "node::read: input ends early";
}

std::size_t reserve_hint(std::istream& in, std::int64_t count, std::size_t item_bytes) {
  if (count <= 0) return 0;
  std::streambuf* sb = in.rdbuf();
  // in_avail may give 0 or -1 when it cannot tell how much is left; both lead to the small start.
  const std::streamsize avail = sb != nullptr ? sb->in_avail() : 0;
  // count and item_bytes are small enough that the product cannot overflow 64 bits.
  if (avail > 0 && count <= std::numeric_limits<std::int32_t>::max() &&
      static_cast<std::uint64_t>(count) * item_bytes <= static_cast<std::uint64_t>(avail))
    return static_cast<std::size_t>(count);
  // With 8-byte items and 100 bytes buffered, a count of 1000 gives 256 and a count of 20 gives
  // 20.
  return static_cast<std::size_t>(std::min<std::int64_t>(count, 256));
}

std::int32_t count32(std::size_t n, const char* what) {
  if (n > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
    throw error::bad_index_value() << what << ": " << n << " items exceed the binary node form";
  return static_cast<std::int32_t>(n);
}

void write_object_id(std::ostream& os, const void* id) {
  const auto v = reinterpret_cast<std::uintptr_t>(id);
  if (v == 0) {
    os.put('0');
    return;
  }
  // Room for "0x" and two digits per byte of the address. No terminator is stored, so the length
  // comes from r.ptr.
  char buf[2 + 2 * sizeof v] = {'0', 'x'};
  auto r = std::to_chars(buf + 2, buf + sizeof buf, v, 16);
  os.write(buf, r.ptr - buf);
}

bool scan_double(const char*& p, const char* end, double& v) {
  const char* q = skip_space(p, end);
  const char* start = q;
  if (q != end && (*q == '+' || *q == '-')) ++q;
  const char* digits = q;
  q = skip_digits(q, end);
  bool mantissa = q != digits;
  if (q != end && *q == '.') {
    const char* frac = ++q;
    q = skip_digits(q, end);
    // Digits on one side of the point are enough: "5." and ".5" pass, "." alone does not.
    mantissa = mantissa || q != frac;
  }
  if (!mantissa) return false;
  if (q != end && (*q == 'e' || *q == 'E')) {
    const char* e = q + 1;
    if (e != end && (*e == '+' || *e == '-')) ++e;
    const char* exp_end = skip_digits(e, end);
    // An exponent mark counts only with digits behind it: "2em" reads as 2 and leaves p at the
    // "e".
    if (exp_end != e) q = exp_end;
  }
  // from_chars accepts a minus sign but no plus. Reading *start stays in range because digits were
  // found.
  if (*start == '+') ++start;
  double x;
  auto r = std::from_chars(start, q, x);
  if (r.ec != std::errc() || r.ptr != q) return false;
  v = x;
  p = q;
  return true;
}

bool scan_int(const char*& p, const char* end, int& v) {
  const char* q = skip_space(p, end);
  const char* start = q;
  if (q != end && (*q == '+' || *q == '-')) ++q;
  const char* digits = q;
  q = skip_digits(q, end);
  if (q == digits) return false;
  if (*start == '+') ++start;
  int x;
  auto r = std::from_chars(start, q, x);
  // A number outside the int range, such as 2147483648 with a 32-bit int, fails here instead of
  // being clamped.
  if (r.ec != std::errc() || r.ptr != q) return false;
  v = x;
  p = q;
  return true;
}

bool scan_hex(const char*& p, const char* end, std::uintptr_t& v) {
  const char* q = skip_space(p, end);
  // The prefix is skipped only with a hex digit behind it; otherwise "0x" reads as 0 and the scan
  // stops at the "x".
  if (end - q > 2 && q[0] == '0' && (q[1] == 'x' || q[1] == 'X') && is_hex(q[2])) q += 2;
  const char* digits = q;
  while (q != end && is_hex(*q)) ++q;
  if (q == digits) return false;
  std::uintptr_t x;
  auto r = std::from_chars(digits, q, x, 16);
  if (r.ec != std::errc() || r.ptr != q) return false;
  v = x;
  p = q;
  return true;
}

}  // namespace kivxml::form
