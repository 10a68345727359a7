// Framed text tables ('+' frame) of the shared tables and information lists, for debugging
// and the tests: a caption, the column titles and one row per entry, then a line end. Texts
// are shown as they are; ids in hexadecimal, versions as text.
#ifndef MRV_PROTOCOL_INFO_TABLES_H
#define MRV_PROTOCOL_INFO_TABLES_H

#include <iosfwd>

#include "protocol/info_lists.h"

namespace qbn {

std::ostream& out_table(const user_database& t, std::ostream& os);
std::ostream& out_table(const user_host_list& l, std::ostream& os);
std::ostream& out_table(const host_database& t, std::ostream& os);
std::ostream& out_table(const hdb_host_info_list& l, std::ostream& os);
std::ostream& out_table(const plain_host_list& l, std::ostream& os);
std::ostream& out_table(const hdb_performance_report& r, std::ostream& os);
std::ostream& out_table(const process_list& t, std::ostream& os);
std::ostream& out_table(const ld_model_info_list& l, std::ostream& os);
std::ostream& out_table(const skill_info_list& l, std::ostream& os);

}  // namespace qbn

#endif
