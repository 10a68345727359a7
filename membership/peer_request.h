// One request from this node to another node, and its reply: connect, wait until writable,
// write, wait until readable, read, close; each wait bounded by the same time-out, nothing
// retried. The first step that fails ends the exchange. With texts given, that step's text is
// logged at LOG_ERR and a finished exchange at LOG_NOTICE; without, the caller reads the
// outcome from the result alone. Every later send to a peer (check-in, check-out, relink,
// resign, the scanner's requests) goes through here.
#ifndef MRV_MEMBERSHIP_PEER_REQUEST_H
#define MRV_MEMBERSHIP_PEER_REQUEST_H

#include <functional>
#include <string>

#include "protocol/sockapi.h"

namespace qbn {

// The wait of the SVAR exchanges, in seconds.
inline constexpr double peer_wait_seconds = 2.0;

// Where an exchange stopped; `done` when every step worked.
enum class peer_step { done, connect, select_write, write, select_read, read };

// One log text per step. A text that holds "%s" gets the reason (the connection status for
// connect, the system's error text otherwise). A null text logs nothing for its step.
struct peer_texts {
  const char* connect = nullptr;
  const char* select_write = nullptr;
  const char* write = nullptr;
  const char* select_read = nullptr;
  const char* read = nullptr;
  const char* done = nullptr;
};

struct peer_result {
  peer_step step = peer_step::done;
  slct_status_enum status = slct_ok;  // the connection's status when it ended
  int error = 0;                      // errno of the failed step
  bool ok() const { return step == peer_step::done; }
};

// Writes (reads) one message on the connected descriptor; true when it all passed.
using peer_io = std::function<bool(int fd)>;

// Runs the exchange with `host`:`port`. An empty `read` expects no reply: the exchange is
// done after the write. A failed write sets the status to "write failed", a failed read to
// "read failed". `texts` may be null.
peer_result peer_request(const std::string& host, int port, double timeout_seconds,
                         const peer_io& write, const peer_io& read, const peer_texts* texts);

// The same for a framed request (anything with write(fd)) and an optional framed reply
// (anything with read(fd)); `reply` null expects none.
template <typename Request, typename Reply>
peer_result peer_request(const std::string& host, int port, double timeout_seconds,
                         const Request& request, Reply* reply, const peer_texts* texts) {
  peer_io w = [&request](int fd) { return request.write(fd); };
  peer_io r;
  if (reply != nullptr) r = [reply](int fd) { return reply->read(fd); };
  return peer_request(host, port, timeout_seconds, w, r, texts);
}

}  // namespace qbn

#endif
