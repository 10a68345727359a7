// The local network scanner: in automatic network mode a per-connection child turns into the
// node's scanner. It walks the three configured subnets in passes of 32 generated addresses,
// pings each address (not its own, nor a subnet's network and broadcast address), asks every
// node that answered for its node properties, counts the chiefs they name and, once there is
// a candidate, asks its own node to relink to it (or, as a chief, to resign in its favour).
// Only the configured subnets are ever sent to. One scanner is valid at a time: the one whose
// id the shared variables hold; any other ends at its next check.
#ifndef MRV_MEMBERSHIP_SCANNER_H
#define MRV_MEMBERSHIP_SCANNER_H

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "protocol/info_xml.h"
#include "protocol/ip_generators.h"
#include "util/kiv_set_interval.h"

namespace sockapi {
struct cswsr_host_entry;
}
namespace ph::padj {
class server;
}

namespace qbn {

// One node to probe, ordered by its address.
struct lns_host_entry {
  std::string host;
  std::uint32_t ip = 0;
  std::int32_t port = 0;
  friend bool operator<(const lns_host_entry& a, const lns_host_entry& b) { return a.ip < b.ip; }
};

// Chief name -> number of probed nodes naming it.
using chief_references = std::map<std::string, int>;

// The scanner's state for its whole life.
class local_network_scanner {
 public:
  static constexpr int subnets = 3;
  static constexpr int pass_size = 32;

  void init(std::uint32_t own, int ping_port, const std::string& home);
  // Initialises the generator of every configured subnet around `local_ip` and draws its
  // start offsets. A prefix below 8 bits (0 for one written without "/n") is walked through
  // its known hosts only, as anything else could leave the studio network.
  void start_subnet_generators(std::uint32_t local_ip, generator_log* log,
                               known_hosts_lock* lock);
  // One ping sweep over the next `count` generated addresses of subnet i; true while the
  // subnet may have addresses left.
  bool run(int i, int count);

  // The ping: "SVAR" "PING" out, and the eight bytes "SVAR" "PONG" back within the wait.
  bool cswsr_write(sockapi::cswsr_host_entry& e, int& unused);
  bool cswsr_read(sockapi::cswsr_host_entry& e, int& unused);

  std::uint32_t own_address = 0;
  std::int32_t ping_port = 0;
  std::array<std::uint32_t, subnets> subnet_address{};
  std::array<std::int32_t, subnets> subnet_prefix{};
  std::array<std::unique_ptr<ip_generator2>, subnets> generators;
  std::string home_dir;
  kiv::set_interval<unsigned int> found;
  std::set<lns_host_entry> probe_list;
  // Seconds a ping sweep waits.
  long ping_wait_seconds = 1;
};

// Whether `a` is a host address of the subnet of `prefix` bits: not its network or broadcast
// address. Prefixes outside 1..31 have no such addresses to leave out.
bool is_host_address(std::uint32_t a, int prefix);

// Counts one probed node's chief when it names the chief port in use.
void count_chief_reference(chief_references& refs, const node_property_list& list,
                           int chief_port);
// The candidate: the chief named most often, among equals the greatest name in byte order;
// this node's own name does not count. Empty when there is none.
std::string choose_candidate(chief_references refs, const std::string& own_host);

// What the pass loop does between passes; tests shorten it.
struct scanner_seams {
  std::function<void(int seconds)> pause;
};

// The pass loop over the three subnets; returns when the scanner should end.
void scan_subnets(ph::padj::server& s, local_network_scanner& lns, int chief_port,
                  const scanner_seams& seams);

// True when the shared variables name this process as the scanner (lock byte 4 shared).
bool scanner_process_valid(ph::padj::server& s);
// The scanner process's body; ends the process.
[[noreturn]] void loop_scanner(ph::padj::server& s);
// LSCN: in automatic network mode relinks a member to itself, answers 0 and scans.
void serve_lscn(ph::padj::server& s, int fd);
// The web interface's scan: any network mode.
[[noreturn]] void start_scanner(ph::padj::server& s);
void scanner_signal_handler(int sig);

}  // namespace qbn

#endif
