// Which host:port names a node of this network, one rule for the target of an action and for
// the page an action comes from (its Origin): this node at an address it listens at, or a node
// of its host database where the name leads to it. A page of a loopback host is the page of
// the sender's own machine, so it counts only for a sender on this machine. The rule reads the
// facts given whole; web_request.h applies it to the running node. Nothing asks the resolver.
#ifndef MRV_WEB_ORIGIN_H
#define MRV_WEB_ORIGIN_H

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "protocol/shared_tables.h"

namespace web {

// A host-database entry: the name it checked in with, its port and host id, and the address
// its name leads to (a dotted name or "localhost" its own; another as the parent resolved it,
// 0 while none is known).
struct node_entry {
  std::string name;
  int port = 0;
  std::uint32_t id_host = 0;
  std::uint32_t leads_to = 0;
};

// What the rule reads of the node. Addresses as host ids (first dotted octet most significant).
struct node_view {
  std::string host;                 // the node's -host
  int port = 0;
  std::uint32_t own_ip = 0;         // the node's own address
  std::uint32_t listening = 0;      // the one address it listens at; 0: every interface
  std::vector<std::uint32_t> own;   // this machine's addresses (read for every interface only)
  std::array<qbn::subnet_type, 3> subnets{};
  std::vector<node_entry> entries;  // at least those at the port asked about
};

// The address a host names without the resolver: a dotted one, or "localhost" (127.0.0.1); 0
// for any other name.
std::uint32_t address_named(const std::string& host);

// This node: at its port, by its name or its own address, or at an address it listens at (the
// one it is bound to; on every interface any of 127.0.0.0/8 and of this machine).
bool names_this_node(const node_view& v, const std::string& host, int port);
// This node, or an entry at `port` by its address, or by its name where that leads to the
// entry: for an entry of this machine (its host id is the node's own) the name as given, for
// another the name that leads to its host id inside the subnets. Names without regard to case.
bool names_known_node(const node_view& v, const std::string& host, int port);
// A page of this network for a sender on this machine (`from_this_machine`) or elsewhere: a
// known node, where a loopback host counts only from this machine.
bool names_page_of_network(const node_view& v, const std::string& host, int port,
                           bool from_this_machine);

}  // namespace web

#endif
