#include "node/trusted_sender.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdio>

#include "node/config.h"
#include "node/local_host.h"
#include "node/locked_tables.h"
#include "node/lockfile.h"
#include "node/server.h"
#include "protocol/ip_generators.h"
#include "protocol/property_access.h"

namespace qbn {
namespace {

bool contains(const std::vector<std::uint32_t>& v, std::uint32_t a) {
  return std::find(v.begin(), v.end(), a) != v.end();
}

std::vector<std::uint32_t> interface_addresses() {
  std::vector<std::uint32_t> out;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return out;
  for (const ifaddrs* i = list; i != nullptr; i = i->ifa_next)
    if (i->ifa_addr != nullptr && i->ifa_addr->sa_family == AF_INET)
      out.push_back(ntohl(reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr));
  freeifaddrs(list);
  return out;
}

}  // namespace

bool inside_network(const std::array<subnet_type, 3>& subnets, std::uint32_t address) {
  if ((address >> 24) == 127) return true;
  for (const subnet_type& n : subnets) {
    if (n.address == 0) continue;
    const std::uint32_t mask = subnet_net_mask(n.prefix);
    if ((address & mask) == (n.address & mask)) return true;
  }
  return false;
}

bool is_own_side(const trusted_hosts& t, std::uint32_t address) {
  if ((address >> 24) == 127) return true;
  if (address == 0) return false;
  return address == t.chief || contains(t.own, address);
}

bool inside_node_network(const trusted_hosts& t, std::uint32_t address) {
  return is_own_side(t, address) || (address != 0 && inside_network(t.subnets, address));
}

bool is_trusted_sender(const trusted_hosts& t, std::uint32_t address) {
  if (is_own_side(t, address)) return true;
  return address != 0 && contains(t.host_db, address) && inside_network(t.subnets, address);
}

const char* adds_refusal(const trusted_hosts& t, std::uint32_t sender, std::uint32_t id_host) {
  if (is_own_side(t, sender)) return nullptr;
  if (sender == 0) return "sender unknown";
  if (!inside_node_network(t, sender)) return "sender outside the node's subnets";
  if (id_host != sender) return "id_host names another host";
  return nullptr;
}

std::array<subnet_type, 3> current_subnets(ph::padj::server& s) {
  reading<shared_variables> vars(s);
  return {vars->subnet_a, vars->subnet_b, vars->subnet_c};
}

trusted_hosts gather_trusted_hosts(ph::padj::server& s) {
  trusted_hosts t;
  t.own = interface_addresses();
  if (s.own_ip != 0) t.own.push_back(s.own_ip);
  std::string chief;
  {
    reading<shared_variables> vars(s);
    chief = text_of(vars->chief_host, sizeof vars->chief_host);
  }
  t.chief = get_host_id(chief);
  t.subnets = current_subnets(s);
  {
    reading<host_database> hdb(s);
    for (const auto& e : *hdb) t.host_db.push_back(e.value.id_host);
  }
  return t;
}

connection_peer peer_of(int fd) {
  connection_peer p;
  sockaddr_storage a{};
  socklen_t len = sizeof a;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) return p;
  if (a.ss_family == AF_UNIX) p.local = true;
  if (a.ss_family == AF_INET)
    p.address = ntohl(reinterpret_cast<const sockaddr_in*>(&a)->sin_addr.s_addr);
  return p;
}

std::string peer_text(const connection_peer& p) {
  if (p.address != 0) return text_id_host(p.address);
  return p.local ? "local" : "unknown";
}

namespace {

bool sender_passes(ph::padj::server& s, const connection_peer& p,
                   bool (*test)(const trusted_hosts&, std::uint32_t)) {
  if (p.local) return true;
  if (p.address == 0) return false;
  if (test(trusted_hosts{}, p.address)) return true;
  return test(gather_trusted_hosts(s), p.address);
}

}  // namespace

bool sender_is_trusted(ph::padj::server& s, const connection_peer& p) {
  return sender_passes(s, p, is_trusted_sender);
}

bool sender_inside_node_network(ph::padj::server& s, const connection_peer& p) {
  // Every connection asks this: the subnets, in the shared variables, admit most senders of
  // the network without a look at the system's interfaces and the resolver.
  const bool other_machine = p.address != 0 && (p.address >> 24) != 127;
  if (other_machine && inside_network(current_subnets(s), p.address)) return true;
  return sender_passes(s, p, inside_node_network);
}

}  // namespace qbn
