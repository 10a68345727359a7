// The services that hold a client registration, by process, so that the node's parent can
// release what a service held when it ended without withdrawing (a kill, a crash): its client
// entry and its thread slots. The table lies in memory shared by every process of the node,
// made before the first fork; it changes under the resources lock, as the registrations do.
#ifndef MRV_JOBS_SERVICE_TABLE_H
#define MRV_JOBS_SERVICE_TABLE_H

#include <cstdint>

#include "protocol/shared_tables.h"

namespace ph::padj {
class server;
}

namespace qbn {

struct service_entry {
  std::int32_t pid = 0;  // 0: a free entry
  std::uint32_t id_user = 0;
};
// One entry per registered client; a user's later service takes over its entry.
struct service_table {
  service_entry entries[resources::max_clients];
};

// The table on a table alone. REQUIRES: the resources lock held exclusive.
void note_service(service_table& t, std::int32_t pid, std::uint32_t id_user);
void forget_service(service_table& t, std::int32_t pid);
// Removes the entry of `pid`; false when it has none.
bool take_service(service_table& t, std::int32_t pid, std::uint32_t& id_user);

// The node's table: made once in the program before the node starts (false when the shared
// mapping failed; the node then only loses what a killed service held, as without it).
bool make_node_service_table();
// The calling service process as the holder of the registration of `id_user`, and its end.
void note_this_service(ph::padj::server& s, std::uint32_t id_user);
void forget_this_service(ph::padj::server& s);
// The parent's handler of a child's end: withdraws the client of a service that ended still
// registered (pid 0: of every noted service that is gone) and logs it once.
void release_ended_service(ph::padj::server& s, int pid);

}  // namespace qbn

#endif
