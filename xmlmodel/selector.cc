#include "xmlmodel/selector.h"

#include <charconv>
#include <climits>
#include <cstdint>

#include "xmlmodel/error.h"

namespace kivxml {

namespace {

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The parser follows the stream extractions it was built on: a failed extraction that stops
// before the end of the text leaves the parser unable to read on, so the next token fails.
class selector_parser {
 public:
  explicit selector_parser(const std::string& s) : s_(s) {}

  segment_list run() {
    segment_list list;
    if (s_.empty()) return list;
    list.emplace_back();
    for (;;) {
      if (failed_) no_token();
      while (i_ < s_.size() && is_space(s_[i_])) ++i_;
      if (i_ == s_.size()) break;
      if (s_[i_] == '.') {
        ++i_;
        list.emplace_back();
        continue;
      }
      token(list.back());
    }
    return list;
  }

 private:
  [[noreturn]] static void no_token() {
    throw error::expected_character()
        << " [0-9] or [a-zA-Z_], something that looks like a segment.";
  }

  void token(segment& seg) {
    const char c = s_[i_];
    if (is_digit(c)) {
      number(seg);
    } else if (c == '@') {
      ++i_;
      object_id(seg);
    } else if (c == '"') {
      const std::size_t close = s_.find('"', i_ + 1);
      seg.kind = segment::quoted_kind;
      if (close == std::string::npos) {
        seg.quoted = s_.substr(i_ + 1);
        i_ = s_.size();
      } else {
        seg.quoted = s_.substr(i_ + 1, close - i_ - 1);
        i_ = close + 1;
      }
    } else if (is_letter(c)) {
      const std::size_t start = i_;
      while (i_ < s_.size() && (is_letter(s_[i_]) || is_digit(s_[i_]))) ++i_;
      seg.kind = segment::name_kind;
      seg.name = s_.substr(start, i_ - start);
    } else {
      no_token();
    }
  }

  // A decimal int; one too large keeps its digits consumed and fails the parser, with the
  // index at INT_MAX as the stream extraction leaves it.
  void number(segment& seg) {
    const std::size_t start = i_;
    while (i_ < s_.size() && is_digit(s_[i_])) ++i_;
    int v = 0;
    auto r = std::from_chars(s_.data() + start, s_.data() + i_, v);
    seg.kind = segment::index_kind;
    if (r.ec == std::errc()) {
      seg.index = v;
    } else {
      seg.index = INT_MAX;
      fail();
    }
  }

  // After '@': white space, then hexadecimal digits with or without "0x".
  void object_id(segment& seg) {
    seg.kind = segment::object_id_kind;
    while (i_ < s_.size() && is_space(s_[i_])) ++i_;
    std::size_t p = i_;
    if (p + 2 < s_.size() && s_[p] == '0' && (s_[p + 1] == 'x' || s_[p + 1] == 'X') &&
        is_hex(s_[p + 2]))
      p += 2;
    const std::size_t digits = p;
    while (p < s_.size() && is_hex(s_[p])) ++p;
    std::uintptr_t v = 0;
    if (p == digits) {
      fail();
      return;
    }
    auto r = std::from_chars(s_.data() + digits, s_.data() + p, v, 16);
    i_ = p;
    // An id wider than a pointer names no element; refusing it here keeps it from turning
    // into the null id when it ends the selector.
    if (r.ec != std::errc()) no_token();
    seg.object_id = reinterpret_cast<void*>(v);
  }

  void fail() {
    if (i_ < s_.size()) failed_ = true;
  }

  const std::string& s_;
  std::size_t i_ = 0;
  bool failed_ = false;
};

}  // namespace

segment_list parse_selector(const std::string& selector) { return selector_parser(selector).run(); }

std::ostream& operator<<(std::ostream& os, const segment_list& segments) {
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (i != 0) os << " . ";
    const segment& s = segments[i];
    switch (s.kind) {
      case segment::name_kind: os << s.name; break;
      case segment::index_kind: os << s.index; break;
      case segment::quoted_kind: os << s.quoted; break;
      case segment::object_id_kind: os << s.object_id; break;
      default: break;
    }
    os.flush();
  }
  return os;
}

int split_indices(const std::string& name, int& count, int& first, int& second) {
  count = 0;
  first = -1;
  second = -1;
  std::size_t end = name.size();
  while (end > 0 && name[end - 1] == ']') {
    std::size_t d = end - 1;
    while (d > 0 && is_digit(name[d - 1])) --d;
    if (d == end - 1 || d == 0 || name[d - 1] != '[') return -1;
    end = d - 1;
    ++count;
  }
  if (count >= 1) {
    // Read the leftmost groups from `end` on: "[", first, "]" and "[", second, "]".
    const char* p = name.data() + end;
    const char* stop = name.data() + name.size();
    int* out[2] = {&first, &second};
    for (int g = 0; g < 2 && g < count; ++g) {
      ++p;  // '['
      const char* digits_end = p;
      while (digits_end < stop && is_digit(*digits_end)) ++digits_end;
      int v;
      if (std::from_chars(p, digits_end, v).ec == std::errc()) *out[g] = v;
      p = digits_end + 1;  // past ']'
    }
  }
  return static_cast<int>(end);
}

}  // namespace kivxml
