// The registration of the project schema's element classes, one function per row of
// schema/mrv4xml_table.def. The class objects of the rows are spread over units by kind
// (mrv4xml_leaves.cc, mrv4xml_containers.cc, mrv4xml_structures.cc), since one unit with all
// of them compiles for minutes; mrv4xml_register_schema() calls the functions in table order.
// Used only by the schema library's own units.
#ifndef MRV_SCHEMA_MRV4XML_REGISTER_H
#define MRV_SCHEMA_MRV4XML_REGISTER_H

#include "schema/mrv4xml.h"

namespace mrv4xml::registration {

// Registers the class name of one row with kivxml::global_factory.
#define MRV4XML_ROW(name) void name();
#define MRV4XML_LEAF(id, name, tag, kind, doc) MRV4XML_ROW(name)
#define MRV4XML_ENUM(id, name, tag, ns, type, doc) MRV4XML_ROW(name)
#define MRV4XML_CONTAINER(id, name, tag, elem, doc) MRV4XML_ROW(name)
#define MRV4XML_STRUCTURE(id, name, tag, cls, doc) MRV4XML_ROW(name)
#include "schema/mrv4xml_table.def"
#undef MRV4XML_ROW

}  // namespace mrv4xml::registration

// The definition of one row's registration function, for the units that hold them.
#define MRV4XML_DEFINE_REGISTRATION(id, name, tag, doc)                              \
  void mrv4xml::registration::name() {                                              \
    kivxml::global_factory.insert(kivxml::cls_obj<mrv4xml::types::name>(#name, tag), \
                                  id, doc);                                         \
  }

#endif
