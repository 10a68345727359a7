// Registration and member tables of the project schema, produced from schema/mrv4xml_table.def.
#include "schema/mrv4xml.h"

namespace mrv4xml {

// Each constructor fills its class's member table on its first run, in row order.
#define MRV4XML_STRUCT_BEGIN(name, cls) cls::cls() { members(this
#define MRV4XML_MEMBER(cls, member) , &cls::member
#define MRV4XML_STRUCT_END(name, cls) ); }
#include "schema/mrv4xml_table.def"

}  // namespace mrv4xml

void mrv4xml_register_schema() {
  using namespace mrv4xml;
#define MRV4XML_ROW(id, name, tag, doc) \
  kivxml::global_factory.insert(kivxml::cls_obj<types::name>(#name, tag), id, doc);
#define MRV4XML_LEAF(id, name, tag, kind, doc) MRV4XML_ROW(id, name, tag, doc)
#define MRV4XML_ENUM(id, name, tag, ns, type, doc) MRV4XML_ROW(id, name, tag, doc)
#define MRV4XML_CONTAINER(id, name, tag, elem, doc) MRV4XML_ROW(id, name, tag, doc)
#define MRV4XML_STRUCTURE(id, name, tag, cls, doc) MRV4XML_ROW(id, name, tag, doc)
#include "schema/mrv4xml_table.def"
#undef MRV4XML_ROW
}

void mrv4xml_clear_schema() { kivxml::global_factory.clear(); }
