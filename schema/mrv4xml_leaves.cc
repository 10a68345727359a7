// The registration functions of the schema's leaf and enumeration classes.
#include "schema/mrv4xml_register.h"

#define MRV4XML_LEAF(id, name, tag, kind, doc) MRV4XML_DEFINE_REGISTRATION(id, name, tag, doc)
#define MRV4XML_ENUM(id, name, tag, ns, type, doc) MRV4XML_DEFINE_REGISTRATION(id, name, tag, doc)
#include "schema/mrv4xml_table.def"
