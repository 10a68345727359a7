/*
 * Records in shared memory which process holds which client registration, so that the client of a
 * process that died can be withdrawn. Services write and clear entries under their own pid;
 * release_ended_service later matches that pid, empties the entry and withdraws the client under
 * the resources lock. While node_table is null, these node-level calls do nothing.
 */
#include "jobs/service_table.h"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <new>

#include "jobs/thread_slots.h"
#include "node/applog.h"
#include "node/locked_tables.h"
#include "node/server.h"

namespace qbn {
namespace {

service_table* node_table = nullptr;

// Withdraws the client of a service that has gone and says so once.
void release(resources& r, const service_entry& ended) {
  withdraw_client(r, ended.id_user);
  node_log.log(LOG_WARNING,
               "service %d ended without withdrawing: client %x released with its thread slots, "
               "num_clients is now %d.",
               static_cast<int>(ended.pid), ended.id_user, r.num_clients);
}

// Signal 0 delivers nothing and only probes the pid. A failure with EPERM still means a live
// process, so ESRCH alone counts as gone.
bool gone(std::int32_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

}  // namespace

void note_service(service_table& t, std::int32_t pid, std::uint32_t id_user) {
  service_entry* free_entry = nullptr;
  for (service_entry& e : t.entries) {
    // Clearing comes before the free check so one pass can reuse the entry: with {10, A} and {11,
    // B}, noting (11, A) empties both and fills the first.
    if (e.pid != 0 && (e.id_user == id_user || e.pid == pid)) e = service_entry{};
    if (e.pid == 0 && free_entry == nullptr) free_entry = &e;
  }
  if (free_entry != nullptr) *free_entry = service_entry{pid, id_user};
}

void forget_service(service_table& t, std::int32_t pid) {
  for (service_entry& e : t.entries)
    if (e.pid == pid) e = service_entry{};
}

bool take_service(service_table& t, std::int32_t pid, std::uint32_t& id_user) {
  for (service_entry& e : t.entries)
    if (e.pid == pid && pid != 0) {
      id_user = e.id_user;
      e = service_entry{};
      return true;
    }
  return false;
}

bool make_node_service_table() {
  if (node_table != nullptr) return true;
  // Children forked later inherit this mapping at the same address, so node_table stays valid in
  // them.
  void* m = ::mmap(nullptr, sizeof(service_table), PROT_READ | PROT_WRITE,
                   MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (m == MAP_FAILED) return false;
  node_table = new (m) service_table;
  return true;
}

void note_this_service(ph::padj::server&, std::uint32_t id_user) {
  if (node_table != nullptr) note_service(*node_table, ::getpid(), id_user);
}

void forget_this_service(ph::padj::server&) {
  if (node_table != nullptr) forget_service(*node_table, ::getpid());
}

void release_ended_service(ph::padj::server& s, int pid) {
  if (node_table == nullptr) return;
  writing<resources> res(s);
  if (pid != 0) {
    // The 0 is a placeholder that take_service fills in; a pid without an entry releases nothing.
    service_entry ended{pid, 0};
    if (take_service(*node_table, pid, ended.id_user)) release(*res, ended);
    return;
  }
  for (service_entry& e : node_table->entries)
    if (e.pid != 0 && gone(e.pid)) {
      // Copied first, because release needs the pid and user after the entry is cleared.
      const service_entry ended = e;
      e = service_entry{};
      release(*res, ended);
    }
}

}  // namespace qbn
