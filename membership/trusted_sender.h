// Who may send a control command: the test is one function of the sender's IPv4 address over
// the facts of this node (its own addresses, its chief's, the host ids of its host database
// and of its known-hosts files). Loopback is always trusted. The facts are gathered from the
// system and the shared tables only when a control command arrives from another address.
#ifndef MRV_MEMBERSHIP_TRUSTED_SENDER_H
#define MRV_MEMBERSHIP_TRUSTED_SENDER_H

#include <cstdint>
#include <string>
#include <vector>

namespace ph::padj {
class server;
}

namespace qbn {

// Addresses as host ids: the first dotted octet in the most significant byte; 0 is no host.
struct trusted_hosts {
  std::vector<std::uint32_t> own;         // the addresses of this machine's interfaces
  std::uint32_t chief = 0;                // what chief_host resolves to
  std::vector<std::uint32_t> host_db;     // id_host of every host-database entry
  std::vector<std::uint32_t> known;       // the ids of the known-hosts files
};

// True for 127.0.0.0/8 and for any non-zero address among the facts.
bool is_trusted_sender(const trusted_hosts& t, std::uint32_t address);

// The facts of this node: interfaces from the system, the chief's address from the resolver,
// the host database (lock byte 5) and the known-hosts files (lock byte 10), one at a time.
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

// The whole test for one connection; facts are gathered only when the address needs them.
bool sender_is_trusted(ph::padj::server& s, const connection_peer& p);

}  // namespace qbn

#endif
