// The value queries GVAR and QVAR as the node serves them: which ids each answers, where every
// value comes from, and the serving of one connection after its magic. Every value of a
// shared table is copied under that table's shared lock, taken for that one id only.
#ifndef MRV_NODE_VALUE_QUERIES_H
#define MRV_NODE_VALUE_QUERIES_H

#include "protocol/gvar_messages.h"

namespace ph::padj {
class server;
}

// With bit 0 of the query: chief port, is_chief and chief host first, in request order (lock
// byte 4); then every other id the node answers, in request order. Unknown ids add nothing.
void handle_gvar(ph::padj::server& s, qbn::s2c_s_gvar& reply, const qbn::gvar_request& r);
// Query 1 only: the asking user's reserved threads (5960) for each time it is asked; any
// other id is logged as invalid and answered with nothing.
void handle_qvar(ph::padj::server& s, qbn::s2c_s_gvar& reply, const qbn::gvar_request& sub,
                 const qbn::qvar_request& q);

// Read the rest of the request after the magic, answer it and write the reply; the caller
// closes the connection. A GVAR request that its sender ends before it is whole is answered
// for what arrived, one that the request deadline or a cut to make room ends is not; a QVAR
// request that cannot be read is logged and not answered.
void serve_gvar(ph::padj::server& s, int fd);
void serve_qvar(ph::padj::server& s, int fd);

#endif
