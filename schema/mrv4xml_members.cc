// The constructors of the schema's structure classes, produced from the member tables of
// schema/mrv4xml_table.def.
#include "schema/mrv4xml.h"

namespace mrv4xml {

// Each constructor fills its class's member table on its first run, in row order.
#define MRV4XML_STRUCT_BEGIN(name, cls) cls::cls() { members(this
#define MRV4XML_MEMBER(cls, member) , &cls::member
#define MRV4XML_STRUCT_END(name, cls) ); }
#include "schema/mrv4xml_table.def"

}  // namespace mrv4xml
