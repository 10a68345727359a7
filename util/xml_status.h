// The one writer of the node's XML status documents: LF line ends, one TAB per nesting level
// after a base indentation, no declaration, no attributes, every element with start and end
// tag, and only '&', '<' and '>' escaped. Numbers: decimal integers, floating point as %g.
#ifndef MRV_UTIL_XML_STATUS_H
#define MRV_UTIL_XML_STATUS_H

#include <cstdint>
#include <initializer_list>
#include <ostream>
#include <string>
#include <string_view>

namespace qbn {

// '&' -> "&amp;", '<' -> "&lt;", '>' -> "&gt;"; every other byte unchanged.
std::string xml_escape(std::string_view text);
// %g with precision 6 (float values are widened to double by the caller's conversion).
std::string xml_number(double v);

// Streams one document. Every line gets the base indentation and one TAB per open element.
class xml_writer {
 public:
  // REQUIRES: 0 <= base_indent <= 16.
  xml_writer(std::ostream& os, int base_indent = 0);

  // Start tag on a line of its own; the children stand one level deeper.
  void open(std::string_view tag);
  void close(std::string_view tag);

  // A leaf on one line; text is escaped unless `escape` is false.
  void leaf(std::string_view tag, std::string_view text, bool escape = true);
  void leaf(std::string_view tag, const char* text, bool escape = true) {
    leaf(tag, std::string_view(text), escape);
  }
  void leaf(std::string_view tag, const std::string& text, bool escape = true) {
    leaf(tag, std::string_view(text), escape);
  }
  void leaf(std::string_view tag, long long v);
  void leaf(std::string_view tag, int v) { leaf(tag, static_cast<long long>(v)); }
  void leaf(std::string_view tag, unsigned v) { leaf(tag, static_cast<long long>(v)); }
  void leaf(std::string_view tag, long v) { leaf(tag, static_cast<long long>(v)); }
  void leaf(std::string_view tag, unsigned long v);
  void leaf(std::string_view tag, double v);
  // Lowercase hexadecimal without leading zeros (user and host ids).
  void leaf_hex(std::string_view tag, std::uint32_t v);

  // The header of a table document: status "ok", caption (the root's name), host, port and
  // the cols container of labels. The root itself must be open already.
  void table_header(std::string_view caption, std::string_view host, int port,
                    std::initializer_list<std::string_view> labels, bool escape_host = true);

  // Indentation for a line at the current level (for writers that put several elements on one
  // line, such as the load and logfile documents).
  void indent();
  int level() const { return level_; }
  std::ostream& stream() { return os_; }
  void flush() { os_.flush(); }

 private:
  std::ostream& os_;
  int base_;
  int level_ = 0;
};

}  // namespace qbn

#endif
