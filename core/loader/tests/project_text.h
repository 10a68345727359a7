// Shared by the loader tests: projects read from XML text, with the schema registered once per
// test program.
#ifndef MRV_CORE_LOADER_TESTS_PROJECT_TEXT_H
#define MRV_CORE_LOADER_TESTS_PROJECT_TEXT_H

#include <memory>
#include <sstream>
#include <string>

#include "schema/mrv4xml.h"
#include "schema/tests/schema_support.h"
#include "xmlmodel/reader.h"

namespace loader_test {

using schema_test::register_once;

// The project of an XML text; the test fails on a text that is no project.
inline std::unique_ptr<mrv4xml::project_cls> read_project(const std::string& xml) {
  register_once();
  std::istringstream in(xml);
  std::unique_ptr<kivxml::node> n(kivxml::read_xml(in));
  auto* p = kivxml::node_cast<mrv4xml::project_cls>(n.get());
  if (p == nullptr) return nullptr;
  n.release();
  return std::unique_ptr<mrv4xml::project_cls>(p);
}

inline void* id(std::uintptr_t v) { return reinterpret_cast<void*>(v); }

// A curve element with vertices (px, py) and unit flat handles.
inline std::string curve_xml(double f_default, std::initializer_list<std::pair<double, double>> vs) {
  std::ostringstream os;
  os << "<curve><f_default>" << f_default << "</f_default>";
  if (vs.size() != 0) {
    os << "<vertices>";
    for (const auto& [x, y] : vs)
      os << "<vertex><px>" << x << "</px><py>" << y << "</py><t1x>-1</t1x><t1y>0</t1y>"
         << "<t2x>1</t2x><t2y>0</t2y><mode>LINEAR</mode><fixed>false</fixed>"
         << "<selected>false</selected></vertex>";
    os << "</vertices>";
  }
  os << "</curve>";
  return os.str();
}

}  // namespace loader_test

#endif
