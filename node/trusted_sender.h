// Who may send what to this node. Every word a port serves (the value queries, the SVAR
// commands, the job services' words, the web's requests and the datagrams) has one row in one
// table that names who may send it: anyone (the read-only queries), the node's network, or a
// trusted sender; a word without a row is not served. One rule decides every row, over the
// facts of this node: its own addresses, its chief's, its subnets and the host ids of its host
// database, each read only when the answer needs it (node/sender_facts.h keeps those that come
// from the system). Loopback is always trusted; a host-database entry only inside the subnets.
// The known-hosts files are a discovery list and grant nothing.
#ifndef MRV_NODE_TRUSTED_SENDER_H
#define MRV_NODE_TRUSTED_SENDER_H

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "node/sender_facts.h"
#include "protocol/shared_tables.h"
#include "protocol/wire.h"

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

// Who may send a word.
enum class sender_rule : std::uint8_t {
  anyone,        // a query that changes nothing: readable from anywhere, as the pages are
  node_network,  // inside_node_network: a client word that changes state or holds a process
  trusted,       // is_trusted_sender: a control word
  check_in,      // the own side, and from inside the network a host for itself (adds_refusal,
                 // which needs the request's id_host, so the handler applies it)
};

// The web's requests, by their first four bytes as the connection reads them.
inline constexpr unsigned int web_get = tag("GET ");
inline constexpr unsigned int web_post = tag("POST");

// One row of the table: a word and who may send it.
struct word_sender {
  unsigned int word;
  sender_rule rule;
};

// The table, one row per word served (the value queries, the SVAR commands in dispatch order,
// the job services' words, the web's requests, then the datagrams), and the row of one word
// (null: the word is not served).
const word_sender* word_senders();
extern const int word_sender_count;
const word_sender* find_word_sender(unsigned int word);

// Whether the rule admits `address` by the facts `t` (check_in: as node_network; the handler
// applies the rest). The same rule as sender_passes, over facts given whole.
bool rule_admits(sender_rule r, const trusted_hosts& t, std::uint32_t address);

// The three subnet settings as they stand now (lock byte 4).
std::array<subnet_type, 3> current_subnets(ph::padj::server& s);

// The facts of this node as the shared record holds them: interfaces (at most a second old)
// and the chief's address with the subnets (lock byte 4), and with `with_host_db` the host
// database (lock byte 5). Nothing is asked of the resolver. Without the record (a process that
// did not open it) the own address is the node's and the chief is known only by a dotted name.
trusted_hosts known_trusted_hosts(ph::padj::server& s, bool with_host_db = true);

// The sender of a connection. `local` is true for a socket that cannot come from another
// machine (a Unix-domain socket); `address` is 0 when the peer is no IPv4 host.
struct connection_peer {
  bool local = false;
  std::uint32_t address = 0;
};
connection_peer peer_of(int fd);

// The sender as the refusal line names it: dotted, or "local" / "unknown".
std::string peer_text(const connection_peer& p);

// The whole tests for one connection: a local peer passes every rule, no address passes only
// `anyone`; the facts are read from the node only when the address needs them.
bool sender_passes(ph::padj::server& s, sender_rule r, const connection_peer& p);
bool sender_is_trusted(ph::padj::server& s, const connection_peer& p);
bool sender_inside_node_network(ph::padj::server& s, const connection_peer& p);

}  // namespace qbn

#endif
