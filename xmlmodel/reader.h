// The XML text reader: a small scanner that reports elements and text of a character stream to
// a handler, and kivxml::sax_handler, which builds a tree of registered classes from them: the
// outermost element by class name through the factory, every inner one by tag through its
// parent's gen, character data through the leaf's pcdata. Attributes and empty-element tags
// are accepted; declarations, comments, CDATA and document types are not. Errors end the
// reading with the library's error, and the partial tree is freed.
#ifndef MRV_XMLMODEL_READER_H
#define MRV_XMLMODEL_READER_H

#include <istream>
#include <string>
#include <utility>
#include <vector>

#include "xmlmodel/node.h"

namespace kivxml {

// (name, value) pairs in document order; duplicates stay.
using attribute_list = std::vector<std::pair<std::string, std::string>>;

// The events of the scanner. The base implementation traces them on the standard output.
class handler_base {
 public:
  virtual ~handler_base();
  virtual void start_element(const std::string& name, const attribute_list& attributes);
  // The name in the close tag (the element's own name for an empty-element tag).
  virtual void end_element(const std::string& name);
  // A raw run of text between tags.
  virtual void characters(const std::string& text);
};

// Reads the stream to its end (or to its first failure) and reports every element and text.
void parse_stream(handler_base& handler, std::istream& in);

// Builds one tree. The handler owns the tree until release_root(); an unreleased tree, and an
// earlier tree that a second outermost element replaces, are freed by the handler.
class sax_handler : public handler_base {
 public:
  sax_handler();
  ~sax_handler() override;

  void start_element(const std::string& name, const attribute_list& attributes) override;
  void end_element(const std::string& name) override;
  void characters(const std::string& text) override;

  // The root built so far, now owned by the caller; null when no element was read.
  node* release_root();

 private:
  std::vector<node*> open_;  // innermost last; owns nothing
  node* root_ = nullptr;
};

// The tree of the text (owned by the caller), or null for a text without an element.
node* read_xml(std::istream& in);

}  // namespace kivxml

#endif
