// One HTTP request as the handlers of the web interface see it: the parsed target, the chief
// values taken when the request began, whether the request came from a page of this network,
// and the two reply framings. Every handler answers at most once.
#ifndef MRV_WEB_WEB_REQUEST_H
#define MRV_WEB_WEB_REQUEST_H

#include <cstdint>
#include <string>

#include "protocol/http_request.h"

namespace ph::padj {
class server;
}

namespace web {

struct web_request {
  web_request(ph::padj::server& server, int socket) : s(server), fd(socket) {}

  ph::padj::server& s;
  int fd;
  http::request target;
  // From the shared variables at the start of the request (lock byte 4).
  bool is_chief = false;
  std::string chief_host;
  std::int32_t chief_port = 0;
  // The Origin and Referer header lines, when the request head held them.
  bool has_origin = false, has_referer = false;
  std::string origin, referer;

  // The value of the first query pair whose field is `name` exactly; null when none is.
  const std::string* query(const char* name) const;
};

// The common 200 reply: status, type, length, "Connection: Close", the body; then the
// connection is shut down. Header lines end with LF alone.
void write_http_reply(ph::padj::server& s, int fd, const std::string& type,
                      const std::string& body);
// "HTTP/1.1 302 Found" and the Location; no body. Control characters of the target become '?'.
void write_http_redirect(ph::padj::server& s, int fd, const std::string& target);
// A refusal framed like the common reply under another status line, with a text/xml body.
void write_http_refusal(int fd, const char* status_line, const std::string& body);

// The bytes of a name in hex form, two lower-case digits each, up to the first pair that is
// not two lower-case hex digits.
std::string decode_hex(const std::string& hex);
// Escapes '&', '<' and '>' and turns every control character into '?'.
std::string xml_text(const std::string& text);

// Every later read of `fd` waits at most `seconds` (a peer that stops part-way fails the read).
void bound_reads(int fd, double seconds);

// True when the request comes from a page of this network: its Origin, or without one its
// Referer, is "http://host:port" of a node is_known_node names, where a loopback host (a dotted
// address of 127.0.0.0/8 or "localhost") counts only for a connection from this machine
// (loopback or one of its addresses): elsewhere it names the sender's own machine.
bool same_origin(const web_request& r);
// A node that an action of this node may address, by the rule of web/origin.h: this node at
// its port by its name, its own address or an address it listens at (the loopback address it
// is bound to, or on every interface any of 127.0.0.0/8 and of this machine's addresses), or a
// node of the host database (lock byte 5) by its address or by a name that leads to it. Asks
// no resolver.
bool is_known_node(ph::padj::server& s, const std::string& host, int port);
// For an action that changes something: false after answering "403 Forbidden" to a request
// whose connection comes from outside the node's network (qbn::inside_node_network), or that
// no page of this network sent (same_origin). Logged at LOG_WARNING, each sender once a minute
// within the node's bound on such lines (node/connection_lines.h).
bool allow_action(web_request& r, const char* what);

}  // namespace web

#endif
