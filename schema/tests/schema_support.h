// Shared by the schema tests: the schema registered and initialised once per test program,
// and the binary node form of a node as bytes.
#ifndef MRV_SCHEMA_TESTS_SCHEMA_SUPPORT_H
#define MRV_SCHEMA_TESTS_SCHEMA_SUPPORT_H

#include <sstream>
#include <string>

#include "schema/mrv4xml.h"

namespace schema_test {

inline void register_once() {
  static const bool done = [] {
    mrv4xml_register_schema();
    kivxml::global_factory.init_node_classes();
    return true;
  }();
  (void)done;
}

inline std::string bytes_of(const kivxml::node& n) {
  std::ostringstream os;
  n.write(os, true);
  return os.str();
}

// The bytes of a hexadecimal text such as "CE 2C 01 00".
inline std::string hex(const std::string& text) {
  std::istringstream in(text);
  std::string out;
  unsigned v;
  while (in >> std::hex >> v) out.push_back(static_cast<char>(v));
  return out;
}

}  // namespace schema_test

#endif
