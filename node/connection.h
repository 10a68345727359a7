// One connection, as every forked connection child serves it: the child enters the process
// list as a responder, reads the four-byte magic within the request deadline and hands the
// connection to the handler registered for that magic ("GVAR" and "QVAR" are the node's own).
// Any other magic is closed without a reply. The child always ends here. A connection from
// outside the node's network writes its lines only when the sender bound names it
// (connection_lines.h), every line of every handler at once.
#ifndef MRV_NODE_CONNECTION_H
#define MRV_NODE_CONNECTION_H

#include <cstddef>

namespace ph::padj {
class server;
}

namespace qbn {

// How long a peer may take, from the accept, to send its whole one-shot request.
inline constexpr int request_deadline_seconds = 10;

// Serves the connected socket `fd` and ends the process with status 0.
[[noreturn]] void serve_connection(ph::padj::server& s, int fd);

// Reads the first four bytes of the connection as one little-endian word.
bool read_magic(int fd, unsigned int& magic);

// The request deadline: armed, it ends every read of `fd` still waiting when the time has
// passed (the socket's receiving side is shut down, so the read sees the peer's end), for all
// reads of the request together. A role that goes on talking disarms it first.
void arm_request_deadline(int fd, int seconds);
void disarm_request_deadline();
// True once an armed deadline has passed.
bool request_deadline_passed();

}  // namespace qbn

#endif
