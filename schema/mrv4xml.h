// The project schema: the 268 element classes of projects and modifiers, produced from the
// one table schema/mrv4xml_table.def. For every class name N there are
//   mrv4xml::ids::N     its element id,
//   mrv4xml::types::N   its node class (a structure's is mrv4xml::N_cls, except
//                       filter_in_mocap, whose class is filter_in_mocap_in_point_cls),
// and every structure class holds one member slot per member, a kivxml::ptr named after the
// member's class name (camera_cls::frames_in_camera, misc_cls::task, frame_range_cls::a).
// The start-up calls mrv4xml_register_schema() and then
// kivxml::global_factory.init_node_classes(), before any fork or thread.
#ifndef MRV_SCHEMA_MRV4XML_H
#define MRV_SCHEMA_MRV4XML_H

#include <string>

#include "schema/mrv4xml_enums.h"
#include "xmlmodel/binding.h"

// Registers every element class with kivxml::global_factory, in the table's order. A second
// registration reports each class twice on the standard error stream and changes nothing.
void mrv4xml_register_schema();
// Terminates every registered class in ascending id and empties the factory.
void mrv4xml_clear_schema();

// ---- Value names of the enumerations -------------------------------------------------------

#define MRV4XML_VALUES_BEGIN(ns, type)                 \
  template <>                                          \
  struct kivxml::enum_names<MRV4XML_QUAL_##ns::type> { \
    static constexpr kivxml::enum_name values[] = {
#define MRV4XML_VALUE(type, name, number) {#name, number},
#define MRV4XML_VALUES_END(ns, type) }; };
#include "schema/mrv4xml_table.def"

namespace mrv4xml {

// ---- Element ids, by class name ------------------------------------------------------------

namespace ids {
#define MRV4XML_ROW(id, name) inline constexpr int name = id;
#define MRV4XML_LEAF(id, name, tag, kind, doc) MRV4XML_ROW(id, name)
#define MRV4XML_ENUM(id, name, tag, ns, type, doc) MRV4XML_ROW(id, name)
#define MRV4XML_CONTAINER(id, name, tag, elem, doc) MRV4XML_ROW(id, name)
#define MRV4XML_STRUCTURE(id, name, tag, cls, doc) MRV4XML_ROW(id, name)
#include "schema/mrv4xml_table.def"
#undef MRV4XML_ROW
}  // namespace ids

// ---- Node classes, by class name -----------------------------------------------------------

#define MRV4XML_STRUCTURE(id, name, tag, cls, doc) struct cls;
#include "schema/mrv4xml_table.def"

namespace types {
#define MRV4XML_LEAF(id, name, tag, kind, doc) using name = kivxml::kind##_base<id>;
#define MRV4XML_ENUM(id, name, tag, ns, type, doc) \
  using name = kivxml::enumeration_base<id, MRV4XML_QUAL_##ns::type>;
#define MRV4XML_STRUCTURE(id, name, tag, cls, doc) using name = ::mrv4xml::cls;
#include "schema/mrv4xml_table.def"
// Containers after their element classes.
#define MRV4XML_CONTAINER(id, name, tag, elem, doc) using name = kivxml::container_base<id, elem>;
#include "schema/mrv4xml_table.def"
}  // namespace types

// ---- Structure classes ---------------------------------------------------------------------

// has_name compares the member "name"; has_dbid the object-id member and holds for a null id.
#define MRV4XML_STRUCT_BEGIN(name, cls)                      \
  struct cls final : kivxml::structure_cls<cls, ids::name> { \
    cls();
#define MRV4XML_MEMBER(cls, member) kivxml::ptr<cls, types::member> member;
#define MRV4XML_HAS_NAME(cls, member)                           \
  bool has_name(const std::string& s) const override {          \
    return member.get() != nullptr && member.get()->value == s; \
  }
#define MRV4XML_HAS_DBID(cls, member)                                                \
  bool has_dbid(kivxml::object_id id) const override {                               \
    return id == nullptr || (member.get() != nullptr && member.get()->value == id); \
  }
#define MRV4XML_STRUCT_END(name, cls) };
#include "schema/mrv4xml_table.def"

}  // namespace mrv4xml

#endif
