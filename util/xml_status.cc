/*
 * Turns tags and values into indented lines on a stream the caller owns. Opening and closing
 * elements moves a level counter, from which each line's tabs are computed; numbers become text
 * first and then pass through the same text leaf as strings. The writer keeps no stack of tags, so
 * the caller must close elements in reverse order with matching names.
 */
#include "util/xml_status.h"

#include <cstdio>

namespace qbn {

std::string xml_escape(std::string_view text) {
  std::string out;
  // Enough when nothing is escaped; otherwise the string grows.
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string xml_number(double v) {
  // The longest results, such as "-1.23457e-308", take 13 characters.
  char buf[64];
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

xml_writer::xml_writer(std::ostream& os, int base_indent)
    : os_(os), base_(base_indent < 0 ? 0 : (base_indent > 16 ? 16 : base_indent)) {}

void xml_writer::indent() {
  for (int i = 0; i < base_ + level_; ++i) os_ << '\t';
}

void xml_writer::open(std::string_view tag) {
  indent();
  os_ << '<' << tag << ">\n";
  ++level_;
}

void xml_writer::close(std::string_view tag) {
  // Lowered before indenting, so that the end tag stands under its start tag.
  --level_;
  indent();
  os_ << "</" << tag << ">\n";
}

void xml_writer::leaf(std::string_view tag, std::string_view text, bool escape) {
  indent();
  os_ << '<' << tag << '>';
  if (escape)
    os_ << xml_escape(text);
  else
    os_ << text;
  os_ << "</" << tag << ">\n";
}

void xml_writer::leaf(std::string_view tag, long long v) { leaf(tag, std::to_string(v), false); }

void xml_writer::leaf(std::string_view tag, unsigned long v) {
  leaf(tag, std::to_string(v), false);
}

void xml_writer::leaf(std::string_view tag, double v) { leaf(tag, xml_number(v), false); }

void xml_writer::leaf_hex(std::string_view tag, std::uint32_t v) {
  // 32 bits give at most eight digits and the end byte.
  char buf[16];
  std::snprintf(buf, sizeof buf, "%x", v);
  leaf(tag, buf, false);
}

void xml_writer::table_header(std::string_view caption, std::string_view host, int port,
                              std::initializer_list<std::string_view> labels, bool escape_host) {
  leaf("status", "ok", false);
  leaf("caption", caption, false);
  leaf("host", host, escape_host);
  leaf("port", port);
  open("cols");
  for (std::string_view l : labels) leaf("label", l, false);
  close("cols");
}

}  // namespace qbn
