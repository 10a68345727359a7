/*
 * Keeps the books on who may use the node's threads, all of it in one resources table that the
 * caller has locked. Registration first clears what the user left, then lists it; workers take and
 * give back slots in between, and withdrawal clears again. The used entries of clients and
 * comm_users stay packed at the front, which the counting and appending code relies on.
 */
#include "jobs/thread_slots.h"

#include <algorithm>
#include <cmath>

namespace qbn {
namespace {

// The clamp keeps a count outside the array's range from leading the loops past its end.
int used_comm(const resources& r) {
  return std::clamp(r.num_threads_comm_in_use, 0, resources::max_comm_users);
}

int used_clients(const resources& r) {
  return std::clamp(r.num_clients, 0, resources::max_clients);
}

// Moves the last used community entry into place i and empties the last one.
void remove_comm_entry(resources& r, int i) {
  const int last = used_comm(r) - 1;
  r.comm_users[i] = r.comm_users[last];
  r.comm_users[last] = 0;
  r.num_threads_comm_in_use = last;
}

}  // namespace

// Only the counts and entries go; priv_users keeps the user's slot for its next service.
void withdraw_client(resources& r, std::uint32_t id_user) {
  for (int i = 0; i < used_clients(r); ++i)
    if (r.clients[i] == id_user) {
      const int last = used_clients(r) - 1;
      r.clients[i] = r.clients[last];
      r.clients[last] = 0;
      r.num_clients = last;
      break;
    }
  const int slot = privileged_slot(r, id_user);
  if (slot >= 0) r.priv_in_use[slot] = 0;
  // Runs from the end because a removal moves the last used entry into place i; going downwards,
  // that entry has already been checked.
  for (int i = used_comm(r) - 1; i >= 0; --i)
    if (r.comm_users[i] == id_user) remove_comm_entry(r, i);
}

bool register_client(resources& r, std::uint32_t id_user) {
  // Withdrawing first lets a user who is already listed register again even when clients is full.
  withdraw_client(r, id_user);
  const int n = used_clients(r);
  if (n >= resources::max_clients) return false;
  r.clients[n] = id_user;
  r.num_clients = n + 1;
  return true;
}

int privileged_slot(const resources& r, std::uint32_t id_user) {
  for (int i = 0; i < resources::num_priv; ++i)
    if (r.priv_users[i] == id_user) return i;
  return -1;
}

int community_count(const resources& r, std::uint32_t id_user) {
  return static_cast<int>(std::count(r.comm_users, r.comm_users + used_comm(r), id_user));
}

int privileged_count(const resources& r, std::uint32_t id_user) {
  const int slot = privileged_slot(r, id_user);
  return slot < 0 ? 0 : r.priv_in_use[slot];
}

slot_result take_thread_slot(resources& r, std::uint32_t id_user) {
  const int T = r.num_threads_comm;
  const int P = r.num_threads_priv;
  if (T + P == 0) return slot_result::no_threads;
  const int priv_sum = r.priv_in_use[0] + r.priv_in_use[1] + r.priv_in_use[2] + r.priv_in_use[3];
  for (int i = 0; i < resources::num_priv; ++i)
    if (r.priv_users[i] == id_user && priv_sum < P) {
      ++r.priv_in_use[i];
      return slot_result::taken;
    }
  // A user within its share T/c always gets its next thread, even beyond T in use; past its
  // last whole share only while one is free.
  const int n = used_comm(r);
  const long c = r.num_clients;
  const long k = community_count(r, id_user);
  // Whole-number products stand in for k < T/c and k + 1 <= T/c without rounding. With T = 7 and c
  // = 2, a user holding 3 passes 6 < 7 but not 8 <= 7, so it needs n + 1 <= 7.
  if (n < resources::max_comm_users && k * c < T && ((k + 1) * c <= T || n + 1 <= T)) {
    r.comm_users[n] = id_user;
    r.num_threads_comm_in_use = n + 1;
    return slot_result::taken;
  }
  return slot_result::none_free;
}

void give_thread_slot_back(resources& r, std::uint32_t id_user) {
  for (int i = 0; i < used_comm(r); ++i)
    if (r.comm_users[i] == id_user) {
      remove_comm_entry(r, i);
      return;
    }
  const int slot = privileged_slot(r, id_user);
  if (slot >= 0 && r.priv_in_use[slot] > 0) --r.priv_in_use[slot];
}

int thread_allowance(const resources& r, std::uint32_t id_user) {
  const int priv = privileged_slot(r, id_user) >= 0 ? r.num_threads_priv : 0;
  const double clients = std::max(r.num_clients, 1);
  // Rounding up lets the allowances add up to more than there is: 5 threads for 2 clients plan 3
  // each.
  return priv + static_cast<int>(std::ceil(r.num_threads_comm / clients));
}

int reserved_threads(const resources& r, std::uint32_t id_user, bool in_reply) {
  // Integer division rounds down, unlike in thread_allowance.
  const int share = (r.num_threads_comm - community_count(r, id_user)) / std::max(r.num_clients, 1);
  const int priv_free = std::max(
      r.num_threads_priv - (r.priv_in_use[0] + r.priv_in_use[1] + r.priv_in_use[2] + r.priv_in_use[3]),
      0);
  if (in_reply && privileged_slot(r, id_user) < 0) return share;
  return share + priv_free;
}

demand job_demand(int allowance, int load, bool strict_demand) {
  // The load does not lower want here: allowance 4 at load 7 still asks for 8.
  if (!strict_demand) return {2 * allowance, 2 * allowance};
  return {allowance, std::max(allowance - load, 0)};
}

}  // namespace qbn
