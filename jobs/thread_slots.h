// The thread accounting of the job services over the node's shared resources table: which
// clients are registered, which thread slot a worker may take, and the figures a service
// derives from the table (allowance, reserved threads, demand). Every function here works on
// the table alone; the caller holds it through a view of node/locked_tables.h (writing to
// change, reading to read), which takes lock byte 1 and then mutex_resources.
#ifndef MRV_JOBS_THREAD_SLOTS_H
#define MRV_JOBS_THREAD_SLOTS_H

#include <cstdint>

#include "protocol/shared_tables.h"

namespace qbn {

// Registration. Clears what an earlier service of the user left (its clients entry, the count
// of its privileged slot, its community entries), then lists it once in clients. False when
// clients is full: the user is then not listed (and what was left is cleared all the same).
bool register_client(resources& r, std::uint32_t id_user);
// The clearing half of register_client: the end of a service.
void withdraw_client(resources& r, std::uint32_t id_user);

// The user's privileged slot (the first priv_users entry of the id), or -1.
int privileged_slot(const resources& r, std::uint32_t id_user);
// The user's entries among the used comm_users entries.
int community_count(const resources& r, std::uint32_t id_user);
// The count of the user's privileged slot, 0 without one.
int privileged_count(const resources& r, std::uint32_t id_user);

enum class slot_result { taken, none_free, no_threads };
// A slot for one job: a privileged slot of the user with room, else a community thread within
// the user's fair share of the community threads among the clients; no_threads when the node
// has neither kind. A full comm_users table has no free community thread.
slot_result take_thread_slot(resources& r, std::uint32_t id_user);
// Gives back the user's first community entry, else one count of its privileged slot.
void give_thread_slot_back(resources& r, std::uint32_t id_user);

// Threads the fetcher plans with: the privileged threads of a privileged user plus
// ceil(num_threads_comm / clients), with at least one client counted.
int thread_allowance(const resources& r, std::uint32_t id_user);
// Threads reserved for the user: its share of the community threads it does not hold, plus
// the free privileged threads (in the service reply only for a privileged user).
int reserved_threads(const resources& r, std::uint32_t id_user, bool in_reply);

// How many jobs a fetcher asks for and how many queued or running ones are enough.
struct demand {
  int threshold = 0;
  int want = 0;
};
demand job_demand(int allowance, int load, bool strict_demand);

}  // namespace qbn

#endif
