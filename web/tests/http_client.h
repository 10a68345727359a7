// A plain HTTP client of the web tests: one request on a fresh connection to 127.0.0.1, every
// byte of the answer until the node closes (bounded in time), and the answer taken apart.
#ifndef MRV_WEB_TESTS_HTTP_CLIENT_H
#define MRV_WEB_TESTS_HTTP_CLIENT_H

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "node/tests/node_process.h"

namespace web_test {

// Sends `request` on the connected socket `fd`, ends the sending side unless `keep_open`, and
// returns the answer (at most `seconds` long); closes `fd`. "<no connection>" when `fd` is -1.
inline std::string talk_over(int fd, const std::string& request, double seconds = 15,
                             bool keep_open = false) {
  if (fd < 0) return "<no connection>";
  for (std::size_t sent = 0; sent < request.size();) {
    const ssize_t n = write(fd, request.data() + sent, request.size() - sent);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  if (!keep_open) shutdown(fd, SHUT_WR);
  std::string reply;
  const auto end = std::chrono::steady_clock::now() +
                   std::chrono::milliseconds(static_cast<long>(seconds * 1000));
  char buf[65536];
  while (std::chrono::steady_clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    const ssize_t r = read(fd, buf, sizeof buf);
    if (r <= 0) break;
    reply.append(buf, static_cast<std::size_t>(r));
  }
  close(fd);
  return reply;
}

// The same on a fresh connection to 127.0.0.1:port.
inline std::string talk(int port, const std::string& request, double seconds = 15,
                        bool keep_open = false) {
  return talk_over(node_test::connect_loopback(port), request, seconds, keep_open);
}

// A GET of `target` with the given extra header lines (each ending in CR LF).
inline std::string get(int port, const std::string& target, const std::string& headers = "") {
  return talk(port, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers + "\r\n");
}

struct reply {
  std::vector<std::string> head;  // the status line and the header lines, without LF
  std::string body;
  bool framed = false;  // an empty line ended the head
};

inline reply parse(const std::string& text) {
  reply r;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t lf = text.find('\n', start);
    if (lf == std::string::npos) break;
    const std::string line = text.substr(start, lf - start);
    start = lf + 1;
    if (line.empty()) {
      r.framed = true;
      r.body = text.substr(start);
      return r;
    }
    r.head.push_back(line);
  }
  return r;
}

// The head of the common 200 reply for a body of `type` and `length` bytes.
inline std::vector<std::string> ok_head(const std::string& type, std::size_t length) {
  return {"HTTP/1.1 200 OK", "Content-Type: " + type, "Content-Length: " + std::to_string(length),
          "Connection: Close"};
}

}  // namespace web_test

#endif
