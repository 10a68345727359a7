// Forwarding a page to the maker's support server: the POST body goes on unchanged as an
// HTTP/1.0 POST to the server named by the setting support_host, port 80, and the content of
// the server's answer comes back to the browser. Without a server the answer is "<id>0</id>".
#include <unistd.h>

#include <iostream>

#include "node/applog.h"
#include "node/config.h"
#include "node/peer_queries.h"
#include "protocol/sockapi.h"
#include "web/handlers.h"

namespace web {

// Relays one POST body to the support server and answers the browser in text/xml on each path.
// Connecting, sending and receiving form one chain in which the first step to fail sets failure
// and skips the rest; that text then goes to the log and the browser gets the fallback document.
// On success the answer is split at its line feeds, the head is dropped and the remaining lines
// are joined into the reply.
void send_page_to_kiv(web_request& r, const std::string& body) {
  const std::string& host = qbn::node_config.support_host;
  constexpr int port = 80;
  const std::string failed = "<id>0</id>";
  if (host.empty()) {
    qbn::node_log.log(LOG_NOTICE, "POST send_page_to_kiv.xml: no support_host is set");
    return write_http_reply(r.s, r.fd, "text/xml", failed);
  }
  const std::string request = "POST /qbn/qbn_support_request.php HTTP/1.0\r\n"
                              "User-Agent: mrv4qbnd\r\n"
                              "Accept: text/plain\r\n"
                              "Host: " + host + "\r\n"
                              "Content-Type: application/x-www-form-urlencoded\r\n"
                              "Connection: Keep-Alive\r\n"
                              "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  sockapi::connection c;
  c.timeout = 5.0;
  std::string answer;
  const char* failure = nullptr;
  // The order matters: a later condition is evaluated only when the earlier ones passed, so
  // nothing is written or read on a descriptor that failed to connect. A result of zero or less
  // from either select call counts as a failure.
  if (sockapi::connect_to(c, host, port) != 0) {
    failure = "couldn't connect to ";
  } else if (sockapi::select_write(c) <= 0) {
    failure = "select_write failed ";
  } else if (!write_plain_string(c.fd, request.data(), static_cast<std::int32_t>(request.size()))) {
    failure = "couldn't send post request to ";
  } else if (sockapi::select_read(c) <= 0) {
    failure = "select_read failed ";
  } else {
    char buf[1024];
    bound_reads(c.fd, c.timeout);
    const ssize_t n = read(c.fd, buf, sizeof buf);
    if (n <= 0) failure = "read failed from ";
    else answer.assign(buf, static_cast<std::size_t>(n));
  }
  // Success and failure meet here, so the descriptor is closed once, before the browser is
  // answered; a negative value means there is none to close.
  if (c.fd >= 0) close(c.fd);
  if (failure != nullptr) {
    qbn::node_log.log(LOG_ERR, "POST send_page_to_kiv.xml: %s%s:%d", failure, host.c_str(), port);
    return write_http_reply(r.s, r.fd, "text/xml", failed);
  }
  qbn::node_log.log(LOG_NOTICE, "POST send_page_to_kiv.xml: done");
  std::string reply;
  bool in_body = false;
  std::size_t start = 0;
  while (start < answer.size()) {
    std::size_t lf = answer.find('\n', start);
    const bool last = lf == std::string::npos;
    const std::string line = answer.substr(start, last ? std::string::npos : lf - start);
    start = last ? answer.size() : lf + 1;
    if (!in_body) {
      // Lines are cut at LF, so the empty CR LF line that ends the head arrives as a lone CR. For
      // "HTTP/1.0 200 OK\r\n\r\n<id>\n7</id>" the second line switches in_body on, and the reply
      // becomes "<id>7</id>".
      if (!line.empty() && line[0] == '\r') in_body = true;
      continue;
    }
    std::cout << "linE: " << line << "\n";
    reply += line;
  }
  std::cout << reply << std::endl;
  write_http_reply(r.s, r.fd, "text/xml", reply);
}

}  // namespace web
