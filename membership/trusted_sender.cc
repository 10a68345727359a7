/*
 * Decides whether the peer of a connection may send control commands, by comparing its IPv4
 * address with those this node knows. peer_of turns a socket into a connection_peer;
 * sender_is_trusted settles the cheap cases first and otherwise has gather_trusted_hosts collect
 * the facts for is_trusted_sender to search. The facts are not kept between calls, so a changed
 * table counts at the next check.
 */
#include "membership/trusted_sender.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdio>

#include "membership/known_hosts.h"
#include "node/config.h"
#include "node/local_host.h"
#include "node/locked_tables.h"
#include "node/lockfile.h"
#include "node/server.h"
#include "protocol/property_access.h"

namespace qbn {
namespace {

bool contains(const std::vector<std::uint32_t>& v, std::uint32_t a) {
  return std::find(v.begin(), v.end(), a) != v.end();
}

// Empty when the system cannot list the interfaces; the other facts still count.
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

// The first IPv4 address of a name; 0 when it has none.
std::uint32_t resolve(const std::string& name) {
  if (name.empty()) return 0;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (getaddrinfo(name.c_str(), nullptr, &hints, &res) != 0 || res == nullptr) return 0;
  const std::uint32_t a =
      ntohl(reinterpret_cast<const sockaddr_in*>(res->ai_addr)->sin_addr.s_addr);
  freeaddrinfo(res);
  return a;
}

}  // namespace

bool is_trusted_sender(const trusted_hosts& t, std::uint32_t address) {
  if ((address >> 24) == 127) return true;
  // Must come before the comparisons: t.chief is also 0 when the chief's name does not resolve,
  // and a sender without an address would match it.
  if (address == 0) return false;
  return address == t.chief || contains(t.own, address) || contains(t.host_db, address) ||
         contains(t.known, address);
}

trusted_hosts gather_trusted_hosts(ph::padj::server& s) {
  trusted_hosts t;
  t.own = interface_addresses();
  if (s.own_ip != 0) t.own.push_back(s.own_ip);
  // Copied out under the lock and resolved after it is released, since a name lookup can take
  // long.
  std::string chief;
  {
    reading<shared_variables> vars(s);
    chief = text_of(vars->chief_host, sizeof vars->chief_host);
  }
  t.chief = resolve(chief);
  {
    reading<host_database> hdb(s);
    for (const auto& e : *hdb) t.host_db.push_back(e.value.id_host);
  }
  const plain_host_list known = known_host_ids(s);
  t.known.assign(known.begin(), known.end());
  return t;
}

// When the peer cannot be read, the result is neither local nor has an address, which
// sender_is_trusted refuses.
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

bool sender_is_trusted(ph::padj::server& s, const connection_peer& p) {
  if (p.local) return true;
  if (p.address == 0) return false;
  // With empty facts this is true for loopback alone, which spares such a sender the gathering.
  if (is_trusted_sender(trusted_hosts{}, p.address)) return true;
  return is_trusted_sender(gather_trusted_hosts(s), p.address);
}

}  // namespace qbn
