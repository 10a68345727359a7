// The connection responder: what every forked connection child runs. It enters the child in
// the process list as a responder, reads the four-byte magic and serves by it: "GVAR" and
// "QVAR" as value queries, "SVAR" through the command dispatcher, "GET " and "POST" as HTTP.
// Any other magic is closed without a reply. The child always ends here.
#ifndef MRV_WEB_RESPONDER_H
#define MRV_WEB_RESPONDER_H

namespace ph::padj {
class server;
}

// Serves the connected socket `fd` and ends the process with status 0.
[[noreturn]] void responder(ph::padj::server& s, int fd);

// Reads the first four bytes of the connection as one little-endian word, accepting partial
// reads. False when the peer closed or the read failed first (errno tells).
bool read_magic(int fd, unsigned int& magic);

#endif
