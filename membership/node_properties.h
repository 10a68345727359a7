// The node-property list: 56 values that describe this node (identity, every setting with its
// origin, the live shared values, uptime, operating system, standing at the chief), and the
// client side of SATT, which changes a node's attributes while it runs.
#ifndef MRV_MEMBERSHIP_NODE_PROPERTIES_H
#define MRV_MEMBERSHIP_NODE_PROPERTIES_H

#include <string>

#include "protocol/catalogue.h"

namespace ph::padj {
class server;
}

namespace qbn {

using node_property_list = s2c_c_gvar<msg::node_properties>;
using satt_request = c2s_svar<msg::satt_req>;

// The attr_flags bits of SATT: which of its values are applied.
enum satt_flag : unsigned int {
  satt_loglevel = 0x01,
  satt_num_threads_comm = 0x02,
  satt_num_threads_priv = 0x04,
  satt_network_mode = 0x08,
  satt_subnet_a = 0x10,
  satt_subnet_b = 0x20,
  satt_subnet_c = 0x40,
};

// The largest log level (LOG_DEBUG) and thread count SATT applies; both start at 0.
inline constexpr int satt_max_loglevel = 7;
inline constexpr int satt_max_threads = 256;

// The time-out of the chief's standing query, in seconds.
inline constexpr double chief_status_wait_seconds = 1.0;

// Fills every value from the node's state. With ask_chief, chief_status is this node's
// standing at its chief ("ok" on the chief itself, else one CHRL exchange with the chief's
// kept address: the text of its ret, or the step that failed); without, "undefined".
void build_ghpr(ph::padj::server& s, node_property_list& list, bool ask_chief);

// "uname -mrs" as the system names itself: system name, release and machine, cut to 256
// characters and trimmed. False (text unchanged) when the system call fails.
bool system_uname(std::string& text);

// Sends a prepared SATT request to host:port and reads the reply list; the text of the
// connection's status ("ok", "could not resolve host", "timeout", ...) tells how it ended.
// A reply that lacks a value the request set means the target refused it: the text is then
// "refused: <name> <value> out of range" for a value out of SATT's range, else "refused by
// the target", logged at warning level.
std::string send_satt(ph::padj::server& s, const std::string& host, int port,
                      const satt_request& request);

}  // namespace qbn

#endif
