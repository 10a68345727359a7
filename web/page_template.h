// Page templates and content types of the web interface. A template is copied character by
// character with every placeholder "<:name:>" replaced by the text the page handler wrote
// under that name; the content type of a file comes from its extension.
#ifndef MRV_WEB_PAGE_TEMPLATE_H
#define MRV_WEB_PAGE_TEMPLATE_H

#include <exception>
#include <istream>
#include <map>
#include <memory>
#include <sstream>
#include <string>

namespace http {

// A placeholder whose name the page handler did not fill.
class ir_undefined_tag : public std::exception {};
// A placeholder name followed by ':' and then anything but '>'.
class ir_closing_bracket_expected : public std::exception {};

// Content types by file extension ("." included), exact and case-sensitive.
class mime_mapper {
 public:
  explicit mime_mapper(std::string default_type = "application/octet_stream")
      : default_(std::move(default_type)) {}
  // The first type entered for an extension stays.
  void insert(const std::string& extension, const std::string& type) {
    types_.emplace(extension, type);
  }
  const std::string& lookup(const std::string& extension) const {
    const auto it = types_.find(extension);
    return it == types_.end() ? default_ : it->second;
  }
  // The node's table: css, html, txt, xml, js, jpg, png.
  static const mime_mapper& node_types();

 private:
  std::map<std::string, std::string> types_;
  std::string default_;
};

// The extension of a path's last segment: from its last '.' to the end, or empty.
std::string extension_of(const std::string& path);

// The content of one placeholder.
struct tag_entry {
  std::stringstream stream;
};

// The expansion of one page over its template stream (not owned), whose failure exception
// marks the end of the template.
class insert_responder {
 public:
  explicit insert_responder(std::istream& source) : source_(source) {}

  // The entry of a name, created empty when absent; writing to it appends.
  std::ostream& insert_tag(const std::string& name);
  // The next character of the expanded page. The end of the template arrives as the template
  // stream's exception, a faulty placeholder as ir_undefined_tag or
  // ir_closing_bracket_expected.
  int get();
  // Copies the expansion into `out` until the first exception of any kind; what was copied
  // before it stays.
  void copy_to(std::string& out);

 private:
  // Reads from the current placeholder; false when it is exhausted (it is rewound).
  bool from_current(int& c);

  std::istream& source_;
  std::stringstream* current_ = nullptr;
  std::map<std::string, std::unique_ptr<tag_entry>> tags_;
};

}  // namespace http

#endif
