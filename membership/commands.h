// The SVAR commands this layer serves, each after the dispatcher has read its submagic,
// logged its entry and checked its sender; the caller closes the connection.
#ifndef MRV_MEMBERSHIP_COMMANDS_H
#define MRV_MEMBERSHIP_COMMANDS_H

namespace ph::padj {
class server;
}

namespace qbn {

// Queries about this node and its network.
void serve_ping(ph::padj::server& s, int fd);
void serve_ghvn(ph::padj::server& s, int fd);
void serve_ghin(ph::padj::server& s, int fd);
void serve_gloy(ph::padj::server& s, int fd);
void serve_chrl(ph::padj::server& s, int fd);

// Updates of the chief's databases and user identities.
void serve_uhdb(ph::padj::server& s, int fd);
void serve_pfrp(ph::padj::server& s, int fd);
void serve_guid(ph::padj::server& s, int fd);

// Node properties, attributes and the log tail.
void serve_ghpr(ph::padj::server& s, int fd);
void serve_satt(ph::padj::server& s, int fd);
void serve_glog(ph::padj::server& s, int fd);

// Commands whose services other layers bring: the entry is logged, nothing else happens.
void serve_not_built(ph::padj::server& s, int fd);

}  // namespace qbn

#endif
