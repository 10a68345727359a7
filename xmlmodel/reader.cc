/*
 * Turns XML text into a node tree in one forward pass. parse_stream hands the stream's buffer to a
 * scanner, which calls start_element, characters and end_element on a handler as soon as it
 * recognises each piece. sax_handler answers with a stack of open nodes: an opening element pushes
 * a node, a closing one pops it, and text goes to the node on top. read_xml joins the two and
 * takes the root with release_root. The pcdata methods convert a leaf's trimmed, decoded text into
 * its typed value.
 */
#include "xmlmodel/reader.h"

#include <cstdint>
#include <iostream>

#include "util/kiv_report.h"
#include "xmlmodel/error.h"
#include "xmlmodel/factory.h"
#include "xmlmodel/form_io.h"
#include "xmlmodel/leaf.h"
#include "xmlmodel/textenum.h"

namespace kivxml {

namespace {

// Takes an int so that the end-of-input value can be passed in; it matches no range here, which
// ends the loops that call this.
bool is_name_char(int c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}
bool is_space(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

constexpr int eof = std::char_traits<char>::eof();

// Reads straight from the stream buffer with one character of look-ahead.
class scanner {
 public:
  scanner(handler_base& handler, std::streambuf& sb) : h_(handler), sb_(sb) {}

  void run() {
    for (int c = peek(); c != eof; c = peek()) {
      if (c == '<') {
        get();
        if (peek() == '/')
          scan_close_tag();
        else
          scan_open_tag();
      } else {
        scan_text();
      }
    }
  }

 private:
  // The buffer returns bytes as non-negative ints, so a byte 0xFF in the text stays distinct from
  // eof. Compare before narrowing to char.
  int peek() { return sb_.sgetc(); }
  int get() { return sb_.sbumpc(); }
  void skip_space() {
    while (is_space(peek())) get();
  }

  void scan_text() {
    std::string t;
    for (int c = peek(); c != eof && c != '<'; c = peek()) t.push_back(static_cast<char>(get()));
    if (!t.empty()) h_.characters(t);
  }

  std::string scan_name() {
    std::string name;
    while (is_name_char(peek())) name.push_back(static_cast<char>(get()));
    return name;
  }

  void scan_open_tag() {
    const std::string name = scan_name();
    // Markup such as "<?" or "<!" ends up here too, because neither character can be part of a
    // name.
    if (name.empty()) throw error::parsing_open_tag() << "empty tag found";
    skip_space();
    attribute_list attributes;
    scan_attributes(name, attributes);
    h_.start_element(name, attributes);
    // scan_attributes has already skipped the blanks, so this is the first character that cannot
    // begin an attribute. For "<a/>" it is '/', and the element is closed at once.
    int c = get();
    if (c == '/') {
      h_.end_element(name);
      c = get();
    }
    if (c != '>') throw error::parsing_open_tag() << "expected '>'";
  }

  void scan_attributes(const std::string& element, attribute_list& attributes) {
    for (;;) {
      skip_space();
      if (!is_name_char(peek())) return;
      std::string name = scan_name();
      skip_space();
      if (get() != '=') throw error::parsing_attribute() << "expected '='";
      skip_space();
      const int quote = get();
      if (quote != '"' && quote != '\'')
        throw error::parsing_attribute()
            << "expected single or double quote in tag '" << element << "'";
      attributes.emplace_back(std::move(name), scan_until(quote, element));
    }
  }

  // The opening quote is already consumed. Only the same quote ends the value, so "it's" in double
  // quotes keeps its apostrophe; references are left undecoded.
  std::string scan_until(int quote, const std::string& element) {
    std::string value;
    for (int c = get(); c != quote; c = get()) {
      if (c == eof)
        throw error::parsing_attribute() << "end of input in a value in tag '" << element << "'";
      value.push_back(static_cast<char>(c));
    }
    return value;
  }

  void scan_close_tag() {
    if (get() != '/') throw error::parsing_close_tag() << "expected '/'";
    const std::string name = scan_name();
    if (name.empty()) throw error::parsing_close_tag() << "empty tag found";
    h_.end_element(name);
    if (get() != '>') throw error::parsing_close_tag() << "parse error in tag '" << name << "'";
  }

  handler_base& h_;
  std::streambuf& sb_;
};

// Without blanks, TABs, line feeds and carriage returns at both ends.
std::string trim(const std::string& s) {
  const char* ws = " \t\n\r";
  const auto first = s.find_first_not_of(ws);
  if (first == std::string::npos) return std::string();
  return s.substr(first, s.find_last_not_of(ws) - first + 1);
}

// One pass from left to right: "&lt;", "&gt;", "&amp;" become their characters, any other
// reference up to the next ';' one '?', and an '&' without a later ';' a '?' on its own.
std::string decode(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '&') {
      out.push_back(s[i]);
      continue;
    }
    const std::size_t semi = s.find(';', i);
    if (semi == std::string::npos) {
      out.push_back('?');
      continue;
    }
    const std::string_view ref(s.data() + i, semi - i + 1);
    if (ref == "&lt;")
      out.push_back('<');
    else if (ref == "&gt;")
      out.push_back('>');
    else if (ref == "&amp;")
      out.push_back('&');
    else
      out.push_back('?');
    // Continues after the ';'. Everything from the '&' is replaced, blanks included: "a & b; c"
    // gives "a ? c".
    i = semi;
  }
  return out;
}

}  // namespace

// ---- handlers ------------------------------------------------------------------------------

handler_base::~handler_base() = default;

void handler_base::start_element(const std::string& name, const attribute_list& attributes) {
  std::cout << "start_element(\"" << name << '"';
  for (const auto& [n, v] : attributes) std::cout << ',' << n << " = " << v;
  std::cout << ')' << std::endl;
}
void handler_base::end_element(const std::string& name) {
  std::cout << "end_element(\"" << name << "\")" << std::endl;
}
void handler_base::characters(const std::string& text) {
  std::cout << "characters(\"" << text << "\")" << std::endl;
}

void parse_stream(handler_base& handler, std::istream& in) {
  std::streambuf* sb = in.rdbuf();
  if (!in.good() || sb == nullptr) return;
  scanner(handler, *sb).run();
  // The scanner bypasses the stream object, so the stream would not otherwise know that its input
  // is used up. An exception from run() skips this.
  in.setstate(std::ios_base::eofbit);
}

sax_handler::sax_handler() = default;
sax_handler::~sax_handler() { delete root_; }

node* sax_handler::release_root() {
  node* r = root_;
  root_ = nullptr;
  // The stack points into the tree that now belongs to the caller, so it must not outlive the
  // release.
  open_.clear();
  return r;
}

void sax_handler::start_element(const std::string& name, const attribute_list&) {
  if (open_.empty()) {
    // Created before the old tree is deleted: if the factory throws, root_ still owns a valid
    // tree.
    node* tree = global_factory.gen(name, nullptr);
    delete root_;  // an earlier outermost element: its tree is replaced
    root_ = tree;
    open_.push_back(tree);
    return;
  }
  node* top = open_.back();
  node* child = top->gen(name);
  if (child == nullptr)
    throw error::bad_string_value()
        << "sax_handler::start_element: '" << top->tag() << "' cannot hold element '" << name
        << "'";
  // The parent's gen has already put the child into the tree, so the stack holds just a borrowed
  // pointer.
  open_.push_back(child);
}

void sax_handler::end_element(const std::string&) {
  if (!open_.empty()) open_.pop_back();
}

void sax_handler::characters(const std::string& text) {
  if (open_.empty()) return;
  node* top = open_.back();
  // Blank text between child elements is normal indentation and passes silently; other text is
  // reported and dropped, and reading goes on.
  if (top->can_have_children()) {
    if (!trim(text).empty())
      kiv::report_line(LOG_WARNING) << "warning: junk found in element '" << top->tag() << "'.";
    return;
  }
  // An element without any text, such as "<a></a>", never gets here and keeps its initial value,
  // while a blank run arrives as an empty string.
  top->pcdata(decode(trim(text)));
}

node* read_xml(std::istream& in) {
  // Owns the partial tree, so an exception during parsing frees it on the way out.
  sax_handler handler;
  parse_stream(handler, in);
  return handler.release_root();
}

// ---- character data of the leaves ----------------------------------------------------------

void numeric::pcdata(const std::string& data) {
  const char* p = data.data();
  double v;
  // Text that does not scan leaves the old value in place without an error, unlike boolean and
  // enumeration, which throw. v is uninitialised until the scan succeeds.
  if (form::scan_double(p, p + data.size(), v)) value = v;
}

void integer::pcdata(const std::string& data) {
  const char* p = data.data();
  int v;
  if (form::scan_int(p, p + data.size(), v)) value = v;
}

void pointer::pcdata(const std::string& data) {
  const char* p = data.data();
  std::uintptr_t v;
  if (form::scan_hex(p, p + data.size(), v)) value = reinterpret_cast<object_id>(v);
}

void boolean::pcdata(const std::string& data) {
  if (data == "true" || data == "True")
    value = true;
  else if (data == "false" || data == "False")
    value = false;
  else
    throw error::bad_string_value()
        << "boolean::pcdata: '" << data << "' is not valid for element '" << tag() << "'";
}

void text::pcdata(const std::string& data) { value = data; }

void enumeration::pcdata(const std::string& data) {
  const textenum& names = *tags();
  if (!names.exists(data))
    throw error::bad_enum_value()
        << "enumeration::pcdata: '" << data << "' is not valid for element '" << tag() << "'";
  value = names[data];
}

}  // namespace kivxml
