// What the web interface asks of the node's membership services: the node-property list, the
// commands that relink, resign, terminate and set attributes of nodes, the collection and the
// scanner. A call that this build cannot make returns false and leaves `status` saying so.
#ifndef MRV_WEB_MEMBERSHIP_CALLS_H
#define MRV_WEB_MEMBERSHIP_CALLS_H

#include <cstdint>
#include <string>

#include "protocol/info_lists.h"
#include "protocol/info_xml.h"

namespace ph::padj {
class server;
}

namespace web {

// The answer of an action whose service this build lacks.
constexpr const char* not_served_text = "not served by this build";

// The services below, by the action that needs them.
enum class service { term, relink, collect, scanner };
// False while this build lacks the service; the action then answers not_served_text.
bool served(service what);

// build_ghpr with the ask-chief flag set; always there.
bool node_properties(ph::padj::server& s, qbn::node_property_list& list);
// send_term; `ret` holds the reply's result code.
bool term_node(ph::padj::server& s, std::int16_t& ret, const std::string& host, int port);
// send_rlnk_network.
bool relink_network(ph::padj::server& s, const qbn::hdb_host_info_list& hosts,
                    const std::string& chief_host, int chief_port, int with_check_out,
                    int relink_reason, int enforce, int also_chief);
// send_rlnk and send_rsgn.
bool relink_node(ph::padj::server& s, std::int16_t& ret, const std::string& host, int port,
                 const std::string& old_host, int old_port, const std::string& new_host,
                 int new_port, int with_check_out, int relink_reason, int enforce);
bool resign_chief(ph::padj::server& s, std::int16_t& ret, const std::string& host, int port,
                  const std::string& new_host, int new_port, int relink_reason);
// send_satt with the request's values; `status` gets its text: the connection's status, or
// the target's refusal. Always there.
bool set_attributes(ph::padj::server& s, std::string& status, const std::string& host, int port,
                    std::uint32_t flags, std::int16_t loglevel, std::int16_t num_threads_comm,
                    std::int16_t num_threads_priv);
// collect.
bool collect_hosts(ph::padj::server& s, std::string& status, int& count);
// The scanner; never returns.
[[noreturn]] void run_scanner(ph::padj::server& s);

}  // namespace web

#endif
