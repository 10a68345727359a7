/*
 * Carries one request to a peer over a connection of its own and reports where it stopped. The
 * steps form a single else-if chain, so a failed step skips the later ones and control still
 * reaches the common end that copies the status and closes the descriptor. Only a failed connect
 * returns early.
 */
#include "membership/peer_request.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "node/applog.h"

namespace qbn {
namespace {

void log_step(const char* text, int level, const char* reason) {
  if (text != nullptr) node_log.log(level, text, reason);
}

}  // namespace

peer_result peer_request(const std::string& host, int port, double timeout_seconds,
                         const peer_io& write, const peer_io& read, const peer_texts* texts) {
  const peer_texts none;
  // A null `texts` becomes a set of null texts, for which log_step stays silent.
  const peer_texts& t = texts != nullptr ? *texts : none;
  peer_result r;
  sockapi::connection c;
  c.timeout = timeout_seconds;

  auto fail = [&](peer_step step, const char* text, const char* reason) {
    r.step = step;
    log_step(text, LOG_ERR, reason);
  };
  if (sockapi::connect_to(c, host, port) != 0) {
    // errno is saved before anything is logged, since logging may change it.
    r.error = errno;
    r.status = c.status;
    fail(peer_step::connect, t.connect, slct_status_text(c.status));
    return r;
  }
  if (sockapi::select_write(c) <= 0) {
    r.error = errno;
    fail(peer_step::select_write, t.select_write,
         c.status == slct_timeout ? "timeout" : std::strerror(r.error));
  } else if (!write(c.fd)) {
    r.error = errno;
    c.status = slct_write_failed;
    fail(peer_step::write, t.write, std::strerror(r.error));
  } else if (read && sockapi::select_read(c) <= 0) {
    r.error = errno;
    fail(peer_step::select_read, t.select_read,
         c.status == slct_timeout ? "timeout" : std::strerror(r.error));
  } else if (read && !read(c.fd)) {
    r.error = errno;
    c.status = slct_read_failed;
    fail(peer_step::read, t.read, r.error != 0 ? std::strerror(r.error) : "peer closed");
  } else {
    log_step(t.done, LOG_NOTICE, "");
  }
  // Copied only here because the write and read branches change c.status after the failure.
  r.status = c.status;
  if (c.fd >= 0) close(c.fd);
  return r;
}

}  // namespace qbn
