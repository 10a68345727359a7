// The registration of the project schema, in the order of schema/mrv4xml_table.def.
#include "schema/mrv4xml.h"

#include "schema/mrv4xml_register.h"

// Expands each leaf, enumeration, container and structure row into one call of its registration
// function, which hands that row's class object to the global factory; clearing empties the same
// factory.
void mrv4xml_register_schema() {
#define MRV4XML_ROW(name) mrv4xml::registration::name();
#define MRV4XML_LEAF(id, name, tag, kind, doc) MRV4XML_ROW(name)
#define MRV4XML_ENUM(id, name, tag, ns, type, doc) MRV4XML_ROW(name)
#define MRV4XML_CONTAINER(id, name, tag, elem, doc) MRV4XML_ROW(name)
#define MRV4XML_STRUCTURE(id, name, tag, cls, doc) MRV4XML_ROW(name)
#include "schema/mrv4xml_table.def"
#undef MRV4XML_ROW
}

void mrv4xml_clear_schema() { kivxml::global_factory.clear(); }
