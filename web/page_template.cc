/*
 * Expands page templates and maps file extensions to content types. A handler first fills named
 * entries through insert_tag, then copy_to pulls the page out one character at a time through get.
 * That reads from the template until a placeholder makes an entry the current source, and goes
 * back to the template when the entry runs out.
 */
#include "web/page_template.h"

namespace http {

const mime_mapper& mime_mapper::node_types() {
  // Built once, on the first call, and shared by later callers as a const object.
  static const mime_mapper m = [] {
    mime_mapper t;
    t.insert(".css", "text/css");
    t.insert(".html", "text/html");
    t.insert(".txt", "text/plain");
    t.insert(".xml", "text/xml");
    t.insert(".js", "text/x-js");
    t.insert(".jpg", "image/jpeg");
    t.insert(".png", "image/png");
    return t;
  }();
  return m;
}

std::string extension_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::size_t start = slash == std::string::npos ? 0 : slash + 1;
  const std::size_t dot = path.rfind('.');
  // A dot before the last slash belongs to a directory: "a.b/c" gives an empty result, while
  // "x/y.tar.gz" gives ".gz".
  if (dot == std::string::npos || dot < start) return std::string();
  return path.substr(dot);
}

std::ostream& insert_responder::insert_tag(const std::string& name) {
  std::unique_ptr<tag_entry>& e = tags_[name];
  if (!e) e = std::make_unique<tag_entry>();
  return e->stream;
}

bool insert_responder::from_current(int& c) {
  c = current_->get();
  if (c != std::char_traits<char>::eof()) return true;
  // Reading past the end sets failbit, and seekg does nothing while that is set, so clear has to
  // come first. The rewind lets a placeholder that occurs twice yield its text twice.
  current_->clear();
  current_->seekg(0);
  current_ = nullptr;
  return false;
}

namespace {

// The template's end is an exception also when the stream does not raise one itself.
int take(std::istream& in) {
  const int c = in.get();
  if (c == std::char_traits<char>::eof()) throw std::ios_base::failure("end of template");
  return c;
}
int look(std::istream& in) {
  const int c = in.peek();
  if (c == std::char_traits<char>::eof()) throw std::ios_base::failure("end of template");
  return c;
}

}  // namespace

int insert_responder::get() {
  int c;
  if (current_ != nullptr && from_current(c)) return c;
  for (;;) {
    c = take(source_);
    if (c != '<') return c;
    // Only peeked at, so in "<b>" the 'b' stays in the template for the next call.
    if (look(source_) != ':') return '<';
    source_.get();
    std::string name;
    for (int n = take(source_); n != ':'; n = take(source_)) name += static_cast<char>(n);
    if (take(source_) != '>') throw ir_closing_bracket_expected();
    const auto it = tags_.find(name);
    if (it == tags_.end()) throw ir_undefined_tag();
    current_ = &it->second->stream;
    // An empty entry yields nothing, and the loop goes on with the template. With "n1" under host,
    // "a<:host:>b" comes out as "an1b".
    if (from_current(c)) return c;
  }
}

void insert_responder::copy_to(std::string& out) {
  try {
    // This loop has no other exit than an exception, so an unfilled placeholder cuts the page off
    // at that point just as the template's end does.
    for (;;) out += static_cast<char>(get());
  } catch (...) {
  }
}

}  // namespace http
