// Placeholders for the subsystems above the node library. Each body is replaced when its
// subsystem is built (and this definition removed); until then the node starts and stops in
// full, but offers none of their services.
#include "node/hooks.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cctype>
#include <string>

#include "node/applog.h"
#include "node/lockfile.h"
#include "node/safe_file.h"
#include "node/server.h"
#include "node/startup.h"

// Project schema: mrv4xml_register_schema and init_node_class of every factory class.
void register_project_schema() {}

// Network membership: the known-hosts generators of the three subnets.
void seed_known_hosts(ph::padj::server&) {}

// Host lists: qbn::host_database_from_text over the file. Until it exists the file is only
// checked to be the node's own and the table stays empty.
bool load_host_database_file(ph::padj::server&, const std::string& path) {
  std::string text, err;
  return qbn::read_private_file(path, false, text, err);
}

// Network membership: the SVAR ADDS exchange with the chief.
bool check_in_chief(ph::padj::server&, short& ret) {
  ret = 0;
  return false;
}

// Network membership: the SVAR REMS exchange with the chief.
bool check_out_chief(ph::padj::server&) { return false; }

// Web interface, value queries and SVAR dispatch: until they exist the child enters itself as
// a responder, reads the four-byte magic, logs it and closes the connection.
void responder(ph::padj::server& s, int fd) {
  {
    qbn::scoped_record_lock l(s.lock, qbn::lock_process_list, true);
    s.procs->insert(static_cast<std::int32_t>(getpid()), qbn::process_entry{qbn::ps_responder});
  }
  qbn::node_log.set_process_name("responder");
  struct sigaction sa {};
  sa.sa_handler = log_caught_signal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGPIPE, &sa, nullptr);

  // A peer that never sends does not keep the process forever.
  timeval limit{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  char magic[4];
  std::size_t got = 0;
  while (got < sizeof magic) {
    const ssize_t r = read(fd, magic + got, sizeof magic - got);
    if (r <= 0) break;
    got += static_cast<std::size_t>(r);
  }
  std::string shown;
  for (std::size_t i = 0; i < got; ++i)
    shown += std::isprint(static_cast<unsigned char>(magic[i])) ? magic[i] : '.';
  qbn::node_log.log(5, "responder: magic '%s' (%d bytes), no service for it yet; closing.",
                    shown.c_str(), static_cast<int>(got));
  close(fd);
  exit_process();
}
