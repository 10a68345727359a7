// UHDB, PFRP and GUID: the chief's host entries follow their nodes' thread counts and the
// clients' performance figures; any node hands out user ids and colours.
#include <cmath>
#include <string>

#include "membership/commands.h"
#include "membership/dispatcher.h"
#include "membership/shared_steps.h"
#include "node/applog.h"
#include "node/locked_tables.h"
#include "node/lockfile.h"
#include "node/peer_queries.h"
#include "node/connection_lines.h"
#include "node/server.h"
#include "node/trusted_sender.h"
#include "protocol/catalogue.h"
#include "protocol/property_access.h"

namespace qbn {
namespace {

namespace p = prop;

// The thread counts a host entry can hold.
constexpr int max_host_threads = 256;

bool thread_count_ok(int n) { return n >= 0 && n <= max_host_threads; }

}  // namespace

void serve_uhdb(ph::padj::server& s, int fd) {
  c2s_svar<msg::uhdb_req> req(cmd::UHDB);
  if (!req.read(fd)) return;
  const short priv = field<p::num_threads_priv>(req), comm = field<p::num_threads_comm>(req);
  if (!thread_count_ok(priv) || !thread_count_ok(comm)) {
    node_log.log(LOG_ERR, "UHDB: thread counts out of range (%d, %d), request refused.", priv,
                 comm);
    reply_ret(fd, ret_out_of_range);
    return;
  }
  {
    key_hdb_type key;
    copy_text_field(key.host, sizeof key.host, field<p::host>(req).c_str());
    key.port = field<p::port>(req);
    writing<host_database> hdb(s);
    if (value_hdb_type* v = hdb->lookup(key)) {
      v->num_threads_priv = priv;
      v->num_threads_comm = comm;
    }
  }
  refresh_host_totals(s);
  reply_ret(fd, ret_ok);
  node_log.log(LOG_NOTICE, "UHDB: inc_news_transmission_id");
  writing<shared_variables> vars(s);
  ++vars->news_transmission;
}

void serve_pfrp(ph::padj::server& s, int fd) {
  bool chief = false;
  {
    reading<shared_variables> vars(s);
    chief = vars->is_chief != 0;
  }
  if (!chief) {
    reply_ret(fd, ret_not_chief);
    return;
  }
  c2s_svar<msg::pfrp_req> req(cmd::PFRP);
  if (!read_request(fd, req)) return;
  // A figure is a measured speed: anything but a finite positive number refuses the report,
  // which would otherwise reach the host database and its file.
  for (const hdb_performance_entry& e : field<p::performance_report>(req))
    if (!std::isfinite(e.performance) || e.performance <= 0) {
      node_log.log(LOG_WARNING, "PFRP(%s:%d): performance %g is no finite positive figure, "
                   "report refused.", e.host.substr(0, sizeof(key_hdb_type::host)).c_str(), e.port,
                   static_cast<double>(e.performance));
      reply_ret(fd, ret_out_of_range);
      return;
    }
  {
    writing<host_database> hdb(s);
    apply_performance_report(*hdb, field<p::performance_report>(req));
  }
  node_log.log(LOG_NOTICE, "PFRP: host database updated.");
  reply_ret(fd, ret_ok);
}

// A user from outside the node's network is answered but not entered: the table never forgets,
// and strangers would fill it for good. Such a sender is named once a minute, within the
// node's bound on such lines.
void serve_guid(ph::padj::server& s, int fd) {
  c2s_svar<msg::guid_req> req(cmd::GUID);
  if (read_names_request(s, fd, req) != names_read::whole) return;
  const std::string& user = field<p::user>(req);
  const std::string& host = field<p::host>(req);
  std::uint32_t id = 0, color = 0;
  make_user_id_and_color(user, host, field<p::color_fade>(req), id, color);
  const connection_peer peer = peer_of(fd);
  if (sender_inside_node_network(s, peer)) {
    {
      value_udb_type v;
      copy_text_field(v.name, sizeof v.name, user.c_str());
      copy_text_field(v.host, sizeof v.host, host.c_str());
      v.color = color;
      v.num_threads_reserved = 0;
      writing<user_database> udb(s);
      udb->insert(key_udb_type{id}, v);  // a full table takes no new user
    }
    node_log.log(LOG_NOTICE, "GUID(%s@%s): %x", user.c_str(), host.c_str(), id);
  } else if (name_refused_sender(s, refusal_kind::guid, peer.address)) {
    node_log.log(LOG_WARNING,
                 "GUID(%s@%s): not entered, sender %s: outside the node's network.",
                 user.c_str(), host.c_str(), peer_text(peer).c_str());
  }
  s2c_c_gvar<msg::guid_rep> reply;
  field<p::id_user>(reply) = id;
  reply.write(fd);
}

}  // namespace qbn
