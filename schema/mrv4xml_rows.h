// The rows of the project schema's table (schema/mrv4xml_table.def) as constant arrays, for
// code that walks the schema as data: the element classes in registration order, the members
// of every structure in row order and the value names of every enumeration in insertion order.
#ifndef MRV_SCHEMA_MRV4XML_ROWS_H
#define MRV_SCHEMA_MRV4XML_ROWS_H

namespace mrv4xml::rows {

enum class kind { structure, container, enumeration, leaf };

struct class_row {
  int id;
  const char* name;
  const char* tag;
  rows::kind kind;
  // The leaf kind ("numeric" ... "mat3d"), the element class of a container, the enumeration
  // type of an enumeration, the node class of a structure.
  const char* detail;
  const char* doc;
};

struct member_row {
  const char* structure;  // node class of the structure (its row's detail)
  const char* member;     // class name of the member
};

struct value_row {
  const char* type;  // the enumeration type, without namespace
  const char* name;
  int number;
};

inline constexpr class_row classes[] = {
#define MRV4XML_LEAF(id, name, tag, leaf_kind, doc) {id, #name, tag, kind::leaf, #leaf_kind, doc},
#define MRV4XML_ENUM(id, name, tag, ns, type, doc) {id, #name, tag, kind::enumeration, #type, doc},
#define MRV4XML_CONTAINER(id, name, tag, elem, doc) {id, #name, tag, kind::container, #elem, doc},
#define MRV4XML_STRUCTURE(id, name, tag, cls, doc) {id, #name, tag, kind::structure, #cls, doc},
#include "schema/mrv4xml_table.def"
};

inline constexpr member_row members[] = {
#define MRV4XML_MEMBER(cls, member) {#cls, #member},
#include "schema/mrv4xml_table.def"
};

inline constexpr value_row values[] = {
#define MRV4XML_VALUE(type, name, number) {#type, #name, number},
#include "schema/mrv4xml_table.def"
};

}  // namespace mrv4xml::rows

#endif
