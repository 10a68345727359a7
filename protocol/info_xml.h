// The XML status documents of the information lists, all written by the one writer of
// util/xml_status.h: users, ld_models, skills, processes, hosts, properties and host_info.
// Every text leaf is escaped, including host names, process names and status texts, which
// come from other users and other nodes and are embedded in the node's pages. Each writer
// writes the whole document, flushes and returns the stream; none takes a lock.
#ifndef MRV_PROTOCOL_INFO_XML_H
#define MRV_PROTOCOL_INFO_XML_H

#include <iosfwd>

#include "protocol/info_lists.h"

namespace qbn {

// The node-property list (56 values) and the host-info list (14 values).
using node_property_list = s2c_c_gvar<msg::node_properties>;
using host_info_list = s2c_c_gvar<msg::host_info>;

// <users>: one <user> per entry in table order (id in hex, name, host, colour as 6 digits).
std::ostream& out_xml_users(const user_database& t, std::ostream& os);
// Table documents <ld_models> and <skills> with the list's host and port in the header.
std::ostream& out_xml_ld_models(const ld_model_info_list& l, std::ostream& os);
std::ostream& out_xml_skills(const skill_info_list& l, std::ostream& os);
// <processes> at `base_indent` TABs (0 to 16); the column labels, when asked for, come first
// and without the base indentation.
std::ostream& out_xml_processes(const process_info_list& l, std::ostream& os, int base_indent,
                                bool with_labels);
// <hosts>: per node in key order its host, port, system name, status and processes.
std::ostream& out_xml_hosts(const process_info_network_list& l, std::ostream& os);
// <properties>: the table header and 32 property rows of name, value and origin.
std::ostream& out_xml_properties(const node_property_list& l, std::ostream& os);
// <host_info> at `base_indent` TABs, with `performance` as its last leaf.
std::ostream& out_xml_host_info(const host_info_list& l, std::ostream& os, int base_indent,
                                float performance);

}  // namespace qbn

#endif
