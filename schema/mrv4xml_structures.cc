// The registration functions of the schema's structure classes.
#include "schema/mrv4xml_register.h"

#define MRV4XML_STRUCTURE(id, name, tag, cls, doc) \
  MRV4XML_DEFINE_REGISTRATION(id, name, tag, doc)
#include "schema/mrv4xml_table.def"
