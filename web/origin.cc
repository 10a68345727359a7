// Actions that change a node answer only requests that a sender inside the node's network
// sent from a page of this network: the connection names the sender, the browser names the
// page's origin in Origin, or without it in Referer.
#include <strings.h>

#include <algorithm>
#include <array>
#include <vector>

#include "node/applog.h"
#include "node/locked_tables.h"
#include "node/lockfile.h"
#include "node/connection_lines.h"
#include "node/server.h"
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

}  // namespace

bool is_known_node(ph::padj::server& s, const std::string& host, int port) {
  if (port == s.port && (same_host(host, s.host) || host == qbn::dotted(s.own_ip))) return true;
  // A name a check-in gave counts only when it leads to that node: to the entry's address
  // inside the node's network or, for a node of this machine (its host id is this node's),
  // to this machine. On one machine every node has the same host id and the ports tell the
  // nodes apart. Only names of entries are resolved, so a foreign name costs no query.
  const std::array<qbn::subnet_type, 3> subnets = qbn::current_subnets(s);
  std::vector<std::uint32_t> named;
  bool on_this_machine = false;
  {
    qbn::reading<qbn::host_database> hdb(s);
    for (const auto& e : *hdb) {
      if (e.key.port != port ||
          !(same_host(host, e.key.host) || host == qbn::dotted(e.value.id_host)))
        continue;
      if (e.value.id_host == s.own_ip)
        on_this_machine = true;
      else if (qbn::inside_network(subnets, e.value.id_host))
        named.push_back(e.value.id_host);
    }
  }
  if (named.empty() && !on_this_machine) return false;
  const std::uint32_t address = qbn::get_host_id(host);
  if (on_this_machine && ((address >> 24) == 127 || address == s.own_ip)) return true;
  return std::find(named.begin(), named.end(), address) != named.end();
}

bool same_origin(const web_request& r) {
  std::string host;
  int port = 0;
  if (r.has_origin)
    return parse_http_origin(r.origin, false, host, port) && is_known_node(r.s, host, port);
  return r.has_referer && parse_http_origin(r.referer, true, host, port) &&
         is_known_node(r.s, host, port);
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
