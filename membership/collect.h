// Collect: gathers every node that a known host remembers into one network around this node.
// The node makes itself chief if it is not, asks each host of its known-hosts files for their
// known hosts (GKNH), and tells every host that answered or was listed, except known hosts
// that did not answer, to relink here (RLNC: check out at its chief, check in at this node).
// A host takes RLNC only from a sender it trusts, so collect gathers only hosts that know the
// collecting node or its chief. All nodes of a network are taken to listen on one port.
#ifndef MRV_MEMBERSHIP_COLLECT_H
#define MRV_MEMBERSHIP_COLLECT_H

#include <cstdint>
#include <set>
#include <string>

namespace sockapi {
struct cswsr_host_entry;
}

namespace ph::padj {
class server;

// The host ids of one collect run.
struct collector_status {
  std::set<std::uint32_t> known;      // of the three files; removed when the host answers
  std::set<std::uint32_t> scanned;    // answered GKNH
  std::set<std::uint32_t> found;      // listed in those answers
  std::set<std::uint32_t> to_relink;  // sent RLNC; removed when it answered 0
  std::set<std::uint32_t> relinked;   // answered RLNC with 0
};

// The steps of the two passes on one host's connection, bound to the node.
class collector {
 public:
  explicit collector(server& s) : s_(s) {}
  bool cswsr_write_gknh(sockapi::cswsr_host_entry& e, collector_status& status);
  bool cswsr_read_gknh(sockapi::cswsr_host_entry& e, collector_status& status);
  bool cswsr_write_rlnc(sockapi::cswsr_host_entry& e, collector_status& status);
  bool cswsr_read_rlnc(sockapi::cswsr_host_entry& e, collector_status& status);

 private:
  server& s_;
};

}  // namespace ph::padj

namespace qbn {

// Runs collect. True with "ok" and the number of relinked hosts; false with "couldn't
// relink this host" and 0 when this node's check-in at itself failed.
bool collect(ph::padj::server& s, std::string& status, int& count);

// RLNC on the receiving node.
void serve_rlnc(ph::padj::server& s, int fd);

}  // namespace qbn

#endif
