/*
 * Small helpers that copy results into the shared tables and raise the counters that announce a
 * change, plus the plain reply of one return value.
 */
#include "membership/shared_steps.h"

#include <unistd.h>

#include <cstdint>

#include "node/applog.h"
#include "node/locked_tables.h"
#include "node/lockfile.h"
#include "node/server.h"
#include "protocol/catalogue.h"
#include "protocol/property_access.h"

namespace qbn {

void refresh_host_totals(ph::padj::server& s) {
  std::int32_t threads = 0, hosts = 0;
  {
    // Both totals come from one locked look at the table, so they match each other; the lock is
    // released before the shared variables are written.
    reading<host_database> hdb(s);
    for (const auto& e : *hdb) threads += e.value.num_threads_comm;
    hosts = hdb->count;
  }
  writing<shared_variables> vars(s);
  vars->num_threads_comm_total = threads;
  ++vars->news_transmission;
  vars->host_count = hosts;
  ++vars->news_transmission;
}

void mark_structure_modified(ph::padj::server& s, const char* text) {
  node_log.log(LOG_NOTICE, "%s", text);
  writing<shared_variables> vars(s);
  ++vars->structure_changes;
  ++vars->news_transmission;
}

void record_process_state(ph::padj::server& s, int state, const char* process_name) {
  node_log.set_process_name(process_name);
  writing<process_list> procs(s);
  // The entry is keyed by the calling process's id, so the process taking the role must call this
  // itself.
  procs->insert(static_cast<std::int32_t>(getpid()), process_entry{state});
}

void reply_ret(int fd, short ret) {
  s2c_svar_rval reply;
  field<prop::ret>(reply) = ret;
  reply.write(fd);
}

}  // namespace qbn
