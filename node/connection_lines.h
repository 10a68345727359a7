// How the lines of a refused or unknown sender reach the log, over the sender warnings
// (node/sender_warnings.h) of this node.
//
// A connection from inside the node's network writes every line. Any other is judged at its
// first line below LOG_CRIT (a connection that writes none costs no name): named by the
// warnings (kind connection), it writes a line naming its sender and at most
// stranger_connection_lines lines more, for one interval, and at its end one line counting
// the lines it left out; otherwise it writes only LOG_CRIT and above, and adds to the count of
// unlogged connections. Whatever the connection's verdict, a refusal in it names its sender
// once a minute for each kind of refusal, on that kind's own clock (name_refused_sender).
#ifndef MRV_NODE_CONNECTION_LINES_H
#define MRV_NODE_CONNECTION_LINES_H

#include <cstdint>

#include "node/sender_warnings.h"
#include "node/trusted_sender.h"

namespace ph::padj {
class server;
}

namespace qbn {

// The lines a named connection from outside the node's network writes after the one naming
// its sender: its entry lines, its word, its refusal or failure (a news stream has five).
inline constexpr int stranger_connection_lines = 6;

// This process serves the connection `fd` (or one from `peer`): its lines are bounded as above.
// Called at the connection's start; loopback and local peers are not judged.
void bound_connection_lines(ph::padj::server& s, int fd);
void bound_connection_lines(ph::padj::server& s, const connection_peer& peer);

// At the end of the process: a named connection that left lines out logs their count, and the
// bound ends (every line is written from now on).
void end_connection_lines();

// Whether the line of a request from `sender` refused as `kind` names it: once a minute for
// each sender and kind, within the lines a minute of this node's table (lock byte 6), whose
// count lines it writes when due. The line then goes out whatever the connection's own
// verdict. A node without the table names every sender.
bool name_refused_sender(ph::padj::server& s, refusal_kind kind, std::uint32_t sender);

// Logs the verdict's counts of unnamed requests and unlogged connections, if it has them
// (LOG_WARNING); true when the request's own line, naming its sender, is due.
bool name_sender_after_counts(const refusal_verdict& v);

// For its life, when `quiet`, this process writes only the lines at LOG_CRIT and above: the
// lines of a datagram whose sender the bound left unnamed.
class critical_lines_only {
 public:
  explicit critical_lines_only(bool quiet);
  ~critical_lines_only();
  critical_lines_only(const critical_lines_only&) = delete;
  critical_lines_only& operator=(const critical_lines_only&) = delete;

 private:
  bool quiet_;
  std::uint32_t mask_;
};

}  // namespace qbn

#endif
