#include "web/responder.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "node/applog.h"
#include "node/hooks.h"
#include "node/lockfile.h"
#include "node/server.h"
#include "node/startup.h"
#include "node/value_queries.h"
#include "protocol/catalogue.h"
#include "web/http_service.h"

namespace {

// How long a peer may take to send its magic and its value query. The command dispatcher
// gets the connection without a limit: its long-lived roles wait on their clients.
constexpr timeval request_limit{10, 0};

void set_receive_limit(int fd, const timeval& limit) {
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
}

}  // namespace

bool read_magic(int fd, unsigned int& magic) {
  unsigned char b[4];
  std::size_t got = 0;
  while (got < sizeof b) {
    const ssize_t r = ::read(fd, b + got, sizeof b - got);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    got += static_cast<std::size_t>(r);
  }
  magic = b[0] | b[1] << 8 | b[2] << 16 | static_cast<unsigned int>(b[3]) << 24;
  return true;
}

void responder(ph::padj::server& s, int fd) {
  {
    qbn::scoped_record_lock l(s.lock, qbn::lock_process_list, true);
    qbn::node_log.set_process_name("responder");
    // A full list takes no entry; the child serves all the same.
    s.procs->insert(static_cast<std::int32_t>(getpid()), qbn::process_entry{qbn::ps_responder});
  }
  struct sigaction sa {};
  sa.sa_handler = log_caught_signal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGPIPE, &sa, nullptr);

  set_receive_limit(fd, request_limit);
  unsigned int magic = 0;
  if (!read_magic(fd, magic)) {
    qbn::node_log.log(3, "read_magic failed: %s", std::strerror(errno));
  } else if (magic == qbn::magic_qvar) {
    serve_qvar(s, fd);
  } else if (magic == qbn::magic_gvar) {
    serve_gvar(s, fd);
  } else if (magic == qbn::magic_svar) {
    qbn::node_log.log(5, "SVAR");
    set_receive_limit(fd, timeval{0, 0});
    handle_svar(s, fd);
  } else if (magic == qbn::tag("GET ") || magic == qbn::tag("POST")) {
    serve_http(s, fd, magic);
  }
  close(fd);
  exit_process();
}
