// The node's side of the known-hosts files (format and generators: protocol/ip_generators.h):
// the node's log and lock byte 10 handed to the generators, GKNH, the start-up pass that
// seeds the files from the known_hosts setting, the chief's appends at a check-in and the
// update of a leaving node from the network's host list. Files: home_dir/known_hosts.0..2,
// one per subnet setting a, b, c.
#ifndef MRV_MEMBERSHIP_KNOWN_HOSTS_H
#define MRV_MEMBERSHIP_KNOWN_HOSTS_H

#include <cstdint>
#include <string>

#include "protocol/info_lists.h"
#include "protocol/ip_generators.h"

namespace ph::padj {
class server;
}

namespace qbn {

// The node's log as the generators' log.
generator_log& node_generator_log();

// Byte 10 of the node's lock file.
class node_known_hosts_lock final : public known_hosts_lock {
 public:
  explicit node_known_hosts_lock(ph::padj::server& s) : s_(s) {}
  bool lock(bool exclusive) override;
  void unlock() override;

 private:
  ph::padj::server& s_;
};

// The ids of the three files in file order, each file ascending (lock byte 10 shared).
plain_host_list known_host_ids(ph::padj::server& s);

// GKNH: replies the ids of the three files.
void serve_gknh(ph::padj::server& s, int fd);

// The start-up pass: in each file, the hosts of the setting inside its subnet; older ids
// beyond 64 dropped. Runs before other processes of the node exist, so takes no lock.
void seed_known_hosts(ph::padj::server& s);

// The chief's appends for a node that checked in (lock byte 10 exclusive across the three
// files); a file that cannot be appended to is logged and the next one tried. `who` is
// "user@host:port" for the log line.
void add_checked_in_host(ph::padj::server& s, const std::string& who, std::uint32_t id_host);

// A leaving node keeps the hosts of the network's list that lie in its own network, per
// subnet whose address is set (lock byte 10 exclusive for each file).
void check_out_update_known_hosts(ph::padj::server& s, const hdb_host_info_list& hosts);

}  // namespace qbn

#endif
