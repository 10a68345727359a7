// Stopping processes of a node and the node itself: KILL and KILT end one process of this
// node's process list that runs the node program; TERM, TRMN and RSTT signal the node's parent
// (SIGTERM stops it, SIGUSR1 restarts it), TRMN after handing a chief's network over and RSTT
// after writing the settings a restart carries over. Answers are 0, or -127 when a signal
// could not be sent or did not work.
#ifndef MRV_MEMBERSHIP_PROCESS_CONTROL_H
#define MRV_MEMBERSHIP_PROCESS_CONTROL_H

#include <sys/types.h>

#include <string>

#include "protocol/catalogue.h"

namespace ph::padj {
class server;
}

namespace qbn {

// The handlers on the receiving node.
void serve_kill(ph::padj::server& s, int fd);
void serve_kilt(ph::padj::server& s, int fd);
void serve_term(ph::padj::server& s, int fd);
void serve_trmn(ph::padj::server& s, int fd);
void serve_rstt(ph::padj::server& s, int fd);

// SIGTERM to pid when it runs the node program; true when the signal was sent.
bool raise_term_signal(ph::padj::server& s, pid_t pid);
// SIGKILL to pid when it runs the node program; true when it is gone (or a zombie) within
// kill_check_seconds.
bool raise_kill_signal(ph::padj::server& s, pid_t pid);
inline constexpr double kill_check_seconds = 1.0;

// Whether pid is in this node's process list (lock byte 3 shared).
bool in_process_list(ph::padj::server& s, pid_t pid);

// TERM to host:port; the reply's ret lands in `reply` (preset to -128 by the caller). True
// when a reply was read.
bool send_term(ph::padj::server& s, s2c_svar_rval& reply, const std::string& host, int port);

// The legacy file's text for the settings as they stand (locks 4 and 1, one at a time).
std::string legacy_text(ph::padj::server& s);
// Writes `text` as a new private file (mode 0600, no link followed) renamed onto `path`, so a
// reader sees the old file or the whole new one. False with the reason in `err`.
bool replace_private_file(const std::string& path, const std::string& text, std::string& err);

}  // namespace qbn

#endif
