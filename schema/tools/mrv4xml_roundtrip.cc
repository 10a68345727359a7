// mrv4xml_roundtrip: checks that a project or modifier survives the trip binary -> tree ->
// XML text (17 digits) -> tree -> binary byte for byte.
//   mrv4xml_roundtrip FILE                       checks a binary document
//   mrv4xml_roundtrip --generate ROOT [OUT]      builds a full document of ROOT ("project" or
//                                                "modifier"), writes it to OUT, checks it
// Prints "identical", or the first differing offset and the element path there. Exit status
// 0 when identical, 1 when different, 2 for unreadable input.
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>

#include "schema/mrv4xml.h"
#include "schema/tools/full_document.h"
#include "xmlmodel/error.h"
#include "xmlmodel/factory.h"
#include "xmlmodel/reader.h"

namespace {

std::string binary_form(const kivxml::node& n) {
  std::ostringstream os;
  n.write(os, true);
  return os.str();
}

// The children of an inner node, null for a leaf.
const kivxml::child_list* children_of(const kivxml::node& n) {
  if (auto* s = dynamic_cast<const kivxml::structure*>(&n)) return &s->children;
  if (auto* c = dynamic_cast<const kivxml::container*>(&n)) return &c->children;
  return nullptr;
}

// The path of the innermost element whose binary form covers `offset`, the form of `n`
// starting at `start`: tags joined by '/', container elements with their position.
std::string path_at(const kivxml::node& n, std::size_t start, std::size_t offset) {
  std::string path = n.tag() != nullptr ? n.tag() : "?";
  const kivxml::child_list* children = children_of(n);
  if (children == nullptr) return path;
  const bool is_container = dynamic_cast<const kivxml::container*>(&n) != nullptr;
  // Element id, then a 16-bit count in a structure or a 32-bit count in a container.
  std::size_t at = start + 2 + (is_container ? 4 : 2);
  int i = 0;
  for (const auto& c : *children) {
    if (!c) continue;
    // A container's elements carry no element id of their own.
    const std::size_t size = binary_form(*c).size() - (is_container ? 2 : 0);
    const std::size_t child_start = is_container ? at - 2 : at;
    if (offset >= at && offset < at + size) {
      std::string inner = path_at(*c, child_start, offset);
      if (is_container) inner.insert(inner.find('/') == std::string::npos ? inner.size()
                                                                          : inner.find('/'),
                                     '[' + std::to_string(i) + ']');
      return path + "/" + inner;
    }
    at += size;
    ++i;
  }
  return path;
}

std::size_t first_difference(const std::string& a, const std::string& b) {
  std::size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  return i;
}

// The tree of a binary document: its root class from the first element id.
std::unique_ptr<kivxml::node> read_binary(const std::string& bytes) {
  if (bytes.size() < 2) throw std::runtime_error("shorter than an element id");
  std::int16_t id;
  std::memcpy(&id, bytes.data(), 2);
  if (id != mrv4xml::ids::project && id != mrv4xml::ids::modifier)
    throw std::runtime_error("element id " + std::to_string(id) +
                             " is neither a project nor a modifier");
  std::unique_ptr<kivxml::node> root(kivxml::global_factory.gen(id, nullptr));
  std::istringstream in(bytes);
  root->read(in, true);
  if (in.peek() != std::char_traits<char>::eof())
    throw std::runtime_error("bytes after the document's end at offset " +
                             std::to_string(static_cast<long long>(in.tellg())));
  return root;
}

int report_difference(const kivxml::node& tree, const std::string& want, const std::string& got,
                      const char* stage) {
  const std::size_t at = first_difference(want, got);
  std::cout << "different after " << stage << " at offset " << at << ": "
            << path_at(tree, 0, at) << "\n";
  return 1;
}

int check(const std::string& bytes) {
  std::unique_ptr<kivxml::node> tree;
  try {
    tree = read_binary(bytes);
  } catch (const std::exception& e) {
    std::cerr << "mrv4xml_roundtrip: unreadable input: " << e.what() << "\n";
    return 2;
  }
  const std::string again = binary_form(*tree);
  if (again != bytes) return report_difference(*tree, bytes, again, "the binary form");

  std::ostringstream xml;
  xml.precision(17);
  try {
    tree->out(xml, 0);
  } catch (const kivxml::error::base& e) {
    std::cout << "different: the XML form fails: " << e.what() << "\n";
    return 1;
  }
  std::unique_ptr<kivxml::node> back;
  try {
    std::istringstream in(xml.str());
    back.reset(kivxml::read_xml(in));
  } catch (const kivxml::error::base& e) {
    std::cout << "different: the XML form does not read back: " << e.what() << "\n";
    return 1;
  }
  if (!back) {
    std::cout << "different: the XML form holds no element\n";
    return 1;
  }
  const std::string final_form = binary_form(*back);
  if (final_form != bytes) return report_difference(*tree, bytes, final_form, "the XML form");
  std::cout << "identical\n";
  return 0;
}

int usage() {
  std::cerr << "usage: mrv4xml_roundtrip FILE\n"
               "       mrv4xml_roundtrip --generate project|modifier [OUT]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  mrv4xml_register_schema();
  kivxml::global_factory.init_node_classes();
  std::string bytes;
  if (argc >= 3 && argc <= 4 && std::strcmp(argv[1], "--generate") == 0) {
    const std::string root = argv[2];
    if (root != "project" && root != "modifier") return usage();
    bytes = binary_form(*mrv4xml::full_document(root));
    if (argc == 4) {
      std::ofstream out(argv[3], std::ios::binary);
      out << bytes;
      if (!out.flush()) {
        std::cerr << "mrv4xml_roundtrip: cannot write " << argv[3] << "\n";
        return 2;
      }
    }
  } else if (argc == 2 && argv[1][0] != '-') {
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
      std::cerr << "mrv4xml_roundtrip: cannot open " << argv[1] << "\n";
      return 2;
    }
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  } else {
    return usage();
  }
  return check(bytes);
}
