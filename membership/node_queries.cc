// PING, GHVN, GHIN, GLOY and CHRL: what a node tells about itself and its standing. None of
// them changes a table; CHRL only looks up the chief's host database.
#include <cstring>
#include <string>

#include "membership/commands.h"
#include "membership/dispatcher.h"
#include "membership/peer_steps.h"
#include "lens/ldp_database.h"
#include "node/applog.h"
#include "node/config.h"
#include "node/local_host.h"
#include "node/locked_tables.h"
#include "node/lockfile.h"
#include "node/server.h"
#include "protocol/catalogue.h"
#include "protocol/property_access.h"
#include "util/kiv_time.h"
#include "protocol/sockapi.h"

namespace qbn {
namespace {

namespace p = prop;

// The lock is held only inside this call and released on return, so serve_chrl does not hold it
// together with the one on the host database.
bool node_is_chief(ph::padj::server& s) {
  reading<shared_variables> vars(s);
  return vars->is_chief != 0;
}

}  // namespace

void serve_ping(ph::padj::server&, int fd) { c2s_svar<msg::none>(cmd::PONG).write(fd); }

void serve_ghvn(ph::padj::server&, int fd) {
  s2c_c_gvar<msg::ghvn_rep> reply;
  field<p::version>(reply) = node_version;
  reply.write(fd);
}

// Gathers the answer under two locks taken one after the other, each released at the end of its
// block, so neither is held while the reply is written to a peer that may be slow.
void serve_ghin(ph::padj::server& s, int fd) {
  const double now = kiv::now_seconds();
  s2c_c_gvar<msg::ghin_rep> r;
  {
    reading<resources> res(s);
    field<p::num_threads_comm>(r) = static_cast<short>(res->num_threads_comm);
    field<p::num_threads_priv>(r) = static_cast<short>(res->num_threads_priv);
  }
  {
    reading<shared_variables> vars(s);
    field<p::chief_host>(r) = text_of(vars->chief_host, sizeof vars->chief_host);
    field<p::chief_port>(r) = vars->chief_port;
    field<p::is_chief>(r) = vars->is_chief != 0 ? 1 : 0;
  }
  field<p::num_cores>(r) = s.num_cores;
  field<p::host>(r) = s.host;
  field<p::port>(r) = s.port;
  field<p::uptime_seconds>(r) = now - s.start_time;
  field<p::num_ld_models>(r) = static_cast<int>(ph::ldp::database::models.size());
  field<p::version>(r) = node_version;
  field<p::process_mode>(r) = node_config.process_mode;
  field<p::sys_hostname>(r) = host_name();
  field<p::launched_by>(r) = node_config.launched_by;
  r.write(fd);
}

void serve_gloy(ph::padj::server& s, int fd) {
  // One object serves every queried host: its host and port are what a reply is compared with, and
  // its count starts at 0. With three hosts queried, two naming this node and one not answering,
  // the reply carries 2.
  chief_reference_count refs{s.host, s.port};
  sockapi::cswsr_communicator c;
  {
    // Only addresses are copied under this lock. It is gone before c.run() waits for the network.
    reading<host_database> hdb(s);
    for (const auto& e : *hdb) {
      const std::string host = text_of(e.key.host, sizeof e.key.host);
      node_log.log(LOG_DEBUG, "GLOY: query host %s:%d", host.c_str(), e.key.port);
      c.insert(host, e.key.port);
    }
  }
  c.timeout = timeval{2, 0};
  using step = sockapi::cswsr_callback_function<chief_reference_count>;
  c.write_callback = std::make_unique<step>(cswsr_write_gvar_chief, &refs);
  c.read_callback = std::make_unique<step>(cswsr_read_count_chief_refs, &refs);
  c.run();
  s2c_c_gvar<msg::gloy_rep> reply;
  field<p::num_hosts>(reply) = refs.count;
  reply.write(fd);
}

void serve_chrl(ph::padj::server& s, int fd) {
  c2s_svar<msg::chrl_req> req(cmd::CHRL);
  // A request that cannot be read gets no answer at all; one with too long a name still gets
  // ret_unspecified.
  const names_read read = read_names_request(s, fd, req);
  if (read == names_read::unreadable) return;
  s2c_svar_rval reply;
  if (read == names_read::too_long) {
    field<p::ret>(reply) = ret_unspecified;
  } else if (!node_is_chief(s)) {
    field<p::ret>(reply) = ret_not_chief;
  } else {
    key_hdb_type key;
    copy_text_field(key.host, sizeof key.host, field<p::host>(req).c_str());
    key.port = field<p::port>(req);
    reading<host_database> hdb(s);
    // Host and port must both match an entry. Of the version only the bits above the lowest 24
    // count: 0x04010203 and 0x04020000 both give 4 and match, 0x05000000 gives 5 and does not.
    if (hdb->lookup(key) == nullptr)
      field<p::ret>(reply) = ret_not_checked_in;
    else
      field<p::ret>(reply) =
          (field<p::version>(req) >> 24) == (node_version >> 24) ? ret_ok : ret_version_mismatch;
  }
  reply.write(fd);
}

}  // namespace qbn
