#include "protocol/properties.h"

#include <memory>
#include <vector>

namespace qbn {

// Both containers are created on first use and never destroyed: the property objects outlive
// every static destructor that might still look a name up.
std::map<int, property_base*>& property_registry() {
  static auto* registry = new std::map<int, property_base*>;
  return *registry;
}

property_base* register_property(property_base* p) {
  static auto* owned = new std::vector<std::unique_ptr<property_base>>;
  owned->emplace_back(p);
  property_registry()[p->get_prop_id()] = p;
  return p;
}

const property_base* find_property(int id) {
  const auto& r = property_registry();
  auto it = r.find(id);
  return it == r.end() ? nullptr : it->second;
}

std::string property_name(int id) {
  const property_base* p = find_property(id);
  return p != nullptr ? std::string(p->get_name()) : "prop_" + std::to_string(id);
}

void register_named_properties() {
#define QBN_X(id, name, type) prop::name::make(#name);
  QBN_NAMED_PROPERTIES(QBN_X)
#undef QBN_X
}

}  // namespace qbn
