// Who may send a control command, check in, be entered as a user, have a web action obeyed or
// be served by a job service: the test is one function of the sender's IPv4 address over the
// facts of this node (its own addresses, its chief's, its subnets and the host ids of its host
// database). Loopback is always trusted; a host-database entry only inside the subnets. The
// known-hosts files are a discovery list and grant nothing. The facts are gathered from the
// system and the shared tables only when a command arrives from another address (for the
// node's network, from an address outside the subnets).
#ifndef MRV_NODE_TRUSTED_SENDER_H
#define MRV_NODE_TRUSTED_SENDER_H

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "protocol/shared_tables.h"

namespace ph::padj {
class server;
}

namespace qbn {

// Addresses as host ids: the first dotted octet in the most significant byte; 0 is no host.
struct trusted_hosts {
  std::vector<std::uint32_t> own;         // the addresses of this machine's interfaces
  std::uint32_t chief = 0;                // what chief_host resolves to
  std::vector<std::uint32_t> host_db;     // id_host of every host-database entry
  std::array<subnet_type, 3> subnets{};   // subnet_a, subnet_b, subnet_c
};

// True for 127.0.0.0/8 and for an address inside one of the subnets whose address is set.
bool inside_network(const std::array<subnet_type, 3>& subnets, std::uint32_t address);

// True for 127.0.0.0/8, this machine and the chief: a sender that speaks for this node.
bool is_own_side(const trusted_hosts& t, std::uint32_t address);

// True for the own side and for any address inside the subnets: the node's own network, from
// which a user may be entered (GUID), a web action sent and a job service's client served.
bool inside_node_network(const trusted_hosts& t, std::uint32_t address);

// True for the own side and for a host-database entry inside the network.
bool is_trusted_sender(const trusted_hosts& t, std::uint32_t address);

// Why a check-in naming `id_host` from `sender` does not count, or null when it does: apart
// from the own side, a host checks in only itself and only from inside the network.
const char* adds_refusal(const trusted_hosts& t, std::uint32_t sender, std::uint32_t id_host);

// The three subnet settings as they stand now (lock byte 4).
std::array<subnet_type, 3> current_subnets(ph::padj::server& s);

// The facts of this node: interfaces from the system, the chief's address from the resolver,
// the subnets (lock byte 4) and the host database (lock byte 5), one at a time.
trusted_hosts gather_trusted_hosts(ph::padj::server& s);

// The sender of a connection. `local` is true for a socket that cannot come from another
// machine (a Unix-domain socket); `address` is 0 when the peer is no IPv4 host.
struct connection_peer {
  bool local = false;
  std::uint32_t address = 0;
};
connection_peer peer_of(int fd);

// The sender as the refusal line names it: dotted, or "local" / "unknown".
std::string peer_text(const connection_peer& p);

// The whole tests for one connection; facts are gathered only when the address needs them.
bool sender_is_trusted(ph::padj::server& s, const connection_peer& p);
bool sender_inside_node_network(ph::padj::server& s, const connection_peer& p);

}  // namespace qbn

#endif
