// Actions that change a node answer only requests that a sender inside the node's network
// sent from a page of this network: the connection names the sender, the browser names the
// page's origin in Origin, or without it in Referer. Which host:port is a page of this network,
// and which a node an action may address, is one rule (web/origin.h), here over the running
// node's facts.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "node/applog.h"
#include "node/locked_tables.h"
#include "node/connection_lines.h"
#include "node/lockfile.h"
#include "node/sender_facts.h"
#include "node/server.h"
#include "node/startup.h"
#include "node/trusted_sender.h"
#include "protocol/ip_generators.h"
#include "web/origin.h"
#include "web/web_request.h"

namespace web {
namespace {

// "http://host[:port]" and, for a Referer, what follows from '/', '?' or '#' on. False for
// anything else; a missing port is 80.
bool parse_http_origin(const std::string& text, bool path_allowed, std::string& host,
                       int& port) {
  const std::string scheme = "http://";
  if (text.compare(0, scheme.size(), scheme) != 0) return false;
  std::size_t i = scheme.size();
  const std::size_t host_start = i;
  while (i < text.size() && text[i] != ':' && text[i] != '/' && text[i] != '?' && text[i] != '#')
    ++i;
  host = text.substr(host_start, i - host_start);
  if (host.empty()) return false;
  port = 80;
  if (i < text.size() && text[i] == ':') {
    ++i;
    long p = 0;
    std::size_t digits = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 6; ++i, ++digits)
      p = p * 10 + (text[i] - '0');
    if (digits == 0 || p > 65535) return false;
    port = static_cast<int>(p);
  }
  if (i == text.size()) return true;
  return path_allowed && (text[i] == '/' || text[i] == '?' || text[i] == '#');
}

bool same_host(const std::string& a, const std::string& b) {
  return strcasecmp(a.c_str(), b.c_str()) == 0;
}

bool is_loopback(std::uint32_t address) { return (address >> 24) == 127; }

// Whether the connection comes from this machine: over loopback or from one of its addresses.
bool from_this_machine(ph::padj::server& s, const qbn::connection_peer& sender) {
  if (sender.local || is_loopback(sender.address)) return true;
  return sender.address != 0 &&
         (sender.address == s.own_ip || qbn::is_own_address(s, sender.address));
}

// The rule's facts of the running node for a host:port asked about: the interfaces only where
// the node listens on every interface, the host database's entries at that port (lock byte 5)
// with the addresses their names lead to as the parent keeps them.
node_view view_of(ph::padj::server& s, int port) {
  node_view v;
  v.host = s.host;
  v.port = s.port;
  v.own_ip = s.own_ip;
  v.listening = listening_address;
  if (v.listening == 0) v.own = qbn::own_addresses(s);
  v.subnets = qbn::current_subnets(s);
  {
    qbn::reading<qbn::host_database> hdb(s);
    for (const auto& e : *hdb)
      if (e.key.port == port)
        v.entries.push_back(
            {std::string(e.key.host, strnlen(e.key.host, sizeof e.key.host)), port,
             e.value.id_host, 0});
  }
  for (node_entry& e : v.entries) {
    e.leads_to = address_named(e.name);
    std::uint32_t kept = 0;
    if (e.leads_to == 0 && e.id_host != s.own_ip &&
        qbn::kept_name_address(s, e.name.c_str(), kept) == qbn::kept_address::known)
      e.leads_to = kept;
  }
  return v;
}

}  // namespace

std::uint32_t address_named(const std::string& host) {
  if (same_host(host, "localhost")) return INADDR_LOOPBACK;
  in_addr a{};
  return inet_pton(AF_INET, host.c_str(), &a) == 1 ? ntohl(a.s_addr) : 0;
}

bool names_this_node(const node_view& v, const std::string& host, int port) {
  if (port != v.port) return false;
  if (same_host(host, v.host)) return true;
  const std::uint32_t address = address_named(host);
  if (address == 0) return false;
  if (address == v.own_ip || address == v.listening) return true;
  // A socket bound to one address serves that one alone; on every interface the kernel hands
  // it each address of this machine, loopback's among them.
  return v.listening == 0 && (is_loopback(address) || std::find(v.own.begin(), v.own.end(),
                                                                address) != v.own.end());
}

bool names_known_node(const node_view& v, const std::string& host, int port) {
  if (names_this_node(v, host, port)) return true;
  // A name a check-in gave counts only where it leads to that node: to the entry's address
  // inside the node's network. An entry of this machine (its host id is this node's) was
  // checked in from this machine or by the chief, so its name counts as given; on one machine
  // the ports tell the nodes apart.
  for (const node_entry& e : v.entries) {
    if (e.port != port) continue;
    const bool by_address = host == qbn::dotted(e.id_host);
    if (!by_address && !same_host(host, e.name)) continue;
    if (e.id_host == v.own_ip) return true;
    if (!qbn::inside_network(v.subnets, e.id_host)) continue;
    if (by_address || (e.leads_to != 0 && e.leads_to == e.id_host)) return true;
  }
  return false;
}

bool names_page_of_network(const node_view& v, const std::string& host, int port,
                           bool from_this_machine) {
  // A loopback host names the sender's own machine: from another host it is that host's.
  if (is_loopback(address_named(host)) && !from_this_machine) return false;
  return names_known_node(v, host, port);
}

bool is_known_node(ph::padj::server& s, const std::string& host, int port) {
  return names_known_node(view_of(s, port), host, port);
}

bool same_origin(const web_request& r) {
  std::string host;
  int port = 0;
  const std::string* text = r.has_origin ? &r.origin : r.has_referer ? &r.referer : nullptr;
  if (text == nullptr || !parse_http_origin(*text, !r.has_origin, host, port)) return false;
  const bool here = from_this_machine(r.s, qbn::peer_of(r.fd));
  return names_page_of_network(view_of(r.s, port), host, port, here);
}

bool allow_action(web_request& r, const char* what) {
  // The Origin is what the sender writes; the connection says who sent it. Both must be of
  // this network, or the web port would obey a stranger on behalf of this machine.
  const qbn::connection_peer peer = qbn::peer_of(r.fd);
  if (!qbn::sender_inside_node_network(r.s, peer)) {
    if (qbn::name_refused_sender(r.s, qbn::refusal_kind::web_action, peer.address))
      qbn::node_log.log(LOG_WARNING, "%s refused: sender %s is outside the node's network", what,
                        qbn::peer_text(peer).c_str());
  } else if (same_origin(r)) {
    return true;
  } else if (qbn::name_refused_sender(r.s, qbn::refusal_kind::web_action, peer.address)) {
    // A foreign page can make a browser of the network send any number of these.
    qbn::node_log.log(LOG_WARNING, "%s refused: not sent from a page of this network (%s)", what,
                      r.has_origin    ? r.origin.c_str()
                      : r.has_referer ? r.referer.c_str()
                                      : "no Origin or Referer");
  }
  write_http_refusal(r.fd, "HTTP/1.1 403 Forbidden", "<status>forbidden</status>\n");
  return false;
}

}  // namespace web
