// The enumeration types of the project schema, produced from its table
// (schema/mrv4xml_table.def): 27 in mrv4xml, ph::eom_mode_enum, ph::sb_status_enum and
// mrv4_ldp_ptype. Each enumerator is named and numbered as the element's value names. The
// binary node form carries a value as one signed byte, so every number fits one. This header
// stands alone: code that only needs the values includes it without the element classes.
#ifndef MRV_SCHEMA_MRV4XML_ENUMS_H
#define MRV_SCHEMA_MRV4XML_ENUMS_H

// The namespaces of the table's value tables ("global": the global namespace).
#define MRV4XML_OPEN_mrv4xml namespace mrv4xml {
#define MRV4XML_CLOSE_mrv4xml }
#define MRV4XML_QUAL_mrv4xml ::mrv4xml
#define MRV4XML_OPEN_ph namespace ph {
#define MRV4XML_CLOSE_ph }
#define MRV4XML_QUAL_ph ::ph
#define MRV4XML_OPEN_global
#define MRV4XML_CLOSE_global
#define MRV4XML_QUAL_global

#define MRV4XML_VALUES_BEGIN(ns, type) MRV4XML_OPEN_##ns enum class type : int {
#define MRV4XML_VALUE(type, name, number) name = number,
#define MRV4XML_VALUES_END(ns, type) }; MRV4XML_CLOSE_##ns
#include "schema/mrv4xml_table.def"

#define MRV4XML_VALUE(type, name, number)                \
  static_assert((number) >= -128 && (number) <= 127,     \
                #type "::" #name " must fit one signed byte");
#include "schema/mrv4xml_table.def"

#endif
