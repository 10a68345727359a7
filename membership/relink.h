// Moving nodes between chiefs. RLNK relinks the receiving node to a new chief (checking out at
// the old one if asked); RSGN makes a chief hand its whole network to another node. Both rest
// on send_rlnk_network, which relinks every host of a host list to one designated chief at
// once and holds lock byte 8 for its whole run, so two network relinks of a node never
// overlap. Two chiefs are the same when host text (byte for byte) and port are equal.
#ifndef MRV_MEMBERSHIP_RELINK_H
#define MRV_MEMBERSHIP_RELINK_H

#include <string>

#include "protocol/catalogue.h"
#include "protocol/info_lists.h"

namespace ph::padj {
class server;
}

namespace qbn {

// Characters of a chief's host name that the shared variables keep.
inline constexpr std::size_t chief_host_chars = 255;

// The handlers on the receiving node.
void serve_rlnk(ph::padj::server& s, int fd);
void serve_rsgn(ph::padj::server& s, int fd);

// The chief a node names and whether it is one itself, asked with a value query; false when
// the exchange failed at some step, which is logged with `prefix` (": chief info, <step>
// failed.").
struct chief_info {
  std::string chief_host;
  int chief_port = 0;
  bool is_chief = false;
};
bool ask_chief_info(const std::string& host, int port, const char* prefix, chief_info& info);

// RLNK (RSGN) to host:port; the reply's ret lands in `reply`, which the caller presets to
// -128. True when a reply was read, whatever its ret.
bool send_rlnk(ph::padj::server& s, s2c_svar_rval& reply, const std::string& host, int port,
               const std::string& chief_host_old, int chief_port_old,
               const std::string& chief_host_new, int chief_port_new, bool with_check_out,
               short relink_reason, bool enforce);
bool send_rsgn(ph::padj::server& s, s2c_svar_rval& reply, const std::string& host, int port,
               const std::string& chief_host_new, int chief_port_new, short relink_reason);

// Relinks the hosts of `hosts` (all but the designated chief and this node, at once) to the
// designated chief; first makes it chief when it names this node, and with `also_chief`
// relinks this node last. True when the designated chief was accepted and, with `also_chief`,
// this node relinked itself. Answers of single hosts are not examined.
bool send_rlnk_network(ph::padj::server& s, const hdb_host_info_list& hosts,
                       const std::string& chief_host, int chief_port, bool with_check_out,
                       short relink_reason, bool enforce, bool also_chief);

// The host database as a host list (lock byte 5 shared).
hdb_host_info_list host_database_list(ph::padj::server& s);
// Stores a new chief in the shared variables (lock byte 4), its host cut to 255 characters.
void store_chief(ph::padj::server& s, const std::string& host, int port);
// The chief the shared variables name (lock byte 4 shared).
void current_chief(ph::padj::server& s, std::string& host, int& port);
bool node_is_chief(ph::padj::server& s);

}  // namespace qbn

#endif
