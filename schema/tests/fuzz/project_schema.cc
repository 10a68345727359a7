// The project schema as the schema of the kivxml fuzz harnesses: the roots "project" and
// "modifier", seeded with full documents of both and with single elements.
#include <cstring>

#include "schema/mrv4xml.h"
#include "schema/tools/full_document.h"
#include "xmlmodel/tests/fuzz/fuzz_schema.h"

namespace fuzz_schema {

void register_schema() {
  static const bool done = [] {
    mrv4xml_register_schema();
    kivxml::global_factory.init_node_classes();
    return true;
  }();
  (void)done;
}

// The modifier when the input starts with its element id, the project otherwise.
std::unique_ptr<kivxml::node> new_root(const std::uint8_t* data, std::size_t size) {
  std::int16_t id = 0;
  if (size >= 2) std::memcpy(&id, data, 2);
  if (id == mrv4xml::ids::modifier) return std::make_unique<mrv4xml::modifier_cls>();
  return std::make_unique<mrv4xml::project_cls>();
}

std::vector<std::unique_ptr<kivxml::node>> seed_documents() {
  std::vector<std::unique_ptr<kivxml::node>> docs;
  docs.push_back(mrv4xml::full_document("project", 1));
  docs.push_back(mrv4xml::full_document("modifier", 2));
  docs.push_back(std::make_unique<mrv4xml::project_cls>());
  docs.push_back(std::make_unique<mrv4xml::modifier_cls>());
  auto camera_only = std::make_unique<mrv4xml::project_cls>();
  unsigned counter = 0;
  mrv4xml::fill_node(*camera_only->cameras->gen_typed(), 2, counter);
  docs.push_back(std::move(camera_only));
  return docs;
}

}  // namespace fuzz_schema
