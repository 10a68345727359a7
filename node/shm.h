// The node's shared-memory segment and the six tables in it. One private System V segment of
// 1,678,076 bytes, created before the first fork and marked for removal at once, so it goes
// away with the last process of the node family. The tables lie one after another from its
// start: shared variables, resources, process list, host database, user database, user-host
// table; each is guarded by one byte of the lock file (see lockfile.h). The last 256 bytes
// hold the warnings of refused senders (lock byte 6, with the user database).
#ifndef MRV_NODE_SHM_H
#define MRV_NODE_SHM_H

#include <cstdint>

#include "node/sender_warnings.h"
#include "protocol/shared_tables.h"

// Node-wide values shared by all processes of the node (lock byte 4).
struct shared_variables {
  std::int32_t loglevel = 7;
  std::int16_t is_chief = 0;
  char chief_host[256] = {};
  std::int32_t chief_port = 0;
  std::int16_t relink_reason = 2;  // 1 admin, 2 dynamic, 3 client
  std::int16_t network_mode = 0;
  qbn::subnet_type subnet_a{}, subnet_b{}, subnet_c{};
  std::int32_t num_threads_comm_total = 0;
  std::int32_t host_count = 0;
  std::int32_t news_transmission = 0;
  std::int32_t structure_changes = 0;
  std::int32_t scanner_pid = 0;  // any other value than its own makes the scanner end
  std::int32_t updater_pid = 0;
};

// One shared segment: size, identifier and attached address.
class dynshm_device {
 public:
  // Creates a private segment (mode 0600), attaches it and marks it for removal. Prints the
  // failing step and the system's reason on the error stream and returns false on failure.
  bool init(std::uint32_t bytes);

  std::uint32_t size = 0;
  std::int32_t id = -1;
  void* address = nullptr;
};

namespace qbn {

constexpr std::uint32_t node_segment_size = 1678076;

// Pointers to the tables in the segment.
struct node_tables {
  shared_variables* vars = nullptr;
  resources* res = nullptr;
  process_list* procs = nullptr;
  host_database* hdb = nullptr;
  user_database* udb = nullptr;
  user_host_table* uhdb = nullptr;
  node_sender_warnings* refused_senders = nullptr;
};

// Constructs the six tables in order from `base`, then the refused senders' warnings. When one
// does not fit into `size` bytes, `failed` names it ("shared_variables", "qbn::resources",
// "process_list", "host_database", "user_database", "user_host_database",
// "node_sender_warnings") and the result is false.
bool place_node_tables(void* base, std::uint32_t size, node_tables& t, const char*& failed);

}  // namespace qbn

#endif
