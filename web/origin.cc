// Actions that change a node answer only requests that a sender inside the node's network
// sent from a page of this network: the connection names the sender, the browser names the
// page's origin in Origin, or without it in Referer.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>

#include <array>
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

bool same_host(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

// A dotted address of 127.0.0.0/8, read without the resolver.
bool is_loopback_text(const std::string& host) {
  in_addr a{};
  return inet_pton(AF_INET, host.c_str(), &a) == 1 && (ntohl(a.s_addr) >> 24) == 127;
}

// The loopback address a page's host names without the resolver: a dotted one of 127.0.0.0/8,
// or "localhost" (127.0.0.1); 0 for any other host.
std::uint32_t loopback_named(const std::string& host) {
  if (same_host(host, "localhost")) return INADDR_LOOPBACK;
  in_addr a{};
  if (inet_pton(AF_INET, host.c_str(), &a) != 1) return 0;
  const std::uint32_t address = ntohl(a.s_addr);
  return (address >> 24) == 127 ? address : 0;
}

// Whether the connection comes from this machine: over loopback or from one of its addresses.
bool from_this_machine(ph::padj::server& s, const qbn::connection_peer& sender) {
  if (sender.local || (sender.address >> 24) == 127) return true;
  return sender.address != 0 &&
         (sender.address == s.own_ip || qbn::is_own_address(s, sender.address));
}

// This node by its name or address, or a node of the host database (lock byte 5) by its
// address or by a name that leads to it, as is_known_node says. With `this_machine_only` (a
// loopback host, named from this machine) only an entry of this machine counts.
bool known_by_name_or_entry(ph::padj::server& s, const std::string& host, int port,
                            bool this_machine_only) {
  if (port == s.port && (same_host(host, s.host) || host == qbn::dotted(s.own_ip))) return true;
  // A name a check-in gave counts only when it leads to that node: to the entry's address
  // inside the node's network as the parent resolved it, never waiting for the resolver here.
  // An entry of this machine (its host id is this node's) was checked in from this machine or
  // by the chief, so its name counts as given; on one machine the ports tell the nodes apart.
  const std::array<qbn::subnet_type, 3> subnets = qbn::current_subnets(s);
  std::vector<std::string> named;  // entries that count if their name leads to them
  std::vector<std::uint32_t> ids;
  {
    qbn::reading<qbn::host_database> hdb(s);
    for (const auto& e : *hdb) {
      if (e.key.port != port) continue;
      const bool by_address = host == qbn::dotted(e.value.id_host);
      if (!by_address && !same_host(host, e.key.host)) continue;
      if (e.value.id_host == s.own_ip) return true;
      if (this_machine_only) {
        if ((e.value.id_host >> 24) == 127) return true;
        continue;
      }
      if (!qbn::inside_network(subnets, e.value.id_host)) continue;
      if (by_address) return true;
      named.emplace_back(e.key.host, strnlen(e.key.host, sizeof e.key.host));
      ids.push_back(e.value.id_host);
    }
  }
  for (std::size_t i = 0; i < named.size(); ++i) {
    std::uint32_t address = 0;
    if (qbn::kept_name_address(s, named[i].c_str(), address) == qbn::kept_address::known &&
        address == ids[i])
      return true;
  }
  return false;
}

// Whether `host`:`port` is a page of this network for a request from `sender`. A loopback
// address names the sender's own machine: this node's page when the sender is on this
// machine and the node listens there (on all of 127.0.0.0/8 when it listens on every
// interface); from any other host it is that host's, not a node of this network.
bool is_page_of_network(ph::padj::server& s, const std::string& host, int port,
                        const qbn::connection_peer& sender) {
  const std::uint32_t loopback = loopback_named(host);
  if (loopback == 0) return known_by_name_or_entry(s, host, port, false);
  if (!from_this_machine(s, sender)) return false;
  if (port == s.port && (listening_address == 0 || listening_address == loopback)) return true;
  return known_by_name_or_entry(s, host, port, true);
}

}  // namespace

bool is_known_node(ph::padj::server& s, const std::string& host, int port) {
  // The node reaches what it names from this machine, where its own port on loopback is
  // itself or nothing.
  if (port == s.port && is_loopback_text(host)) return true;
  return known_by_name_or_entry(s, host, port, false);
}

bool same_origin(const web_request& r) {
  std::string host;
  int port = 0;
  const qbn::connection_peer sender = qbn::peer_of(r.fd);
  if (r.has_origin)
    return parse_http_origin(r.origin, false, host, port) &&
           is_page_of_network(r.s, host, port, sender);
  return r.has_referer && parse_http_origin(r.referer, true, host, port) &&
         is_page_of_network(r.s, host, port, sender);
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
