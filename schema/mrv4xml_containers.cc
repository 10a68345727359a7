// The registration functions of the schema's container classes.
#include "schema/mrv4xml_register.h"

#define MRV4XML_CONTAINER(id, name, tag, elem, doc) \
  MRV4XML_DEFINE_REGISTRATION(id, name, tag, doc)
#include "schema/mrv4xml_table.def"
