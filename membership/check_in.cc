/*
 * Both ends of joining and leaving a chief's network. check_in sends ADDS with the node's name,
 * address, thread counts and version; serve_adds judges the sender, its own role and the major
 * version, enters the node in the host database and answers, and check_in writes that answer into
 * the resources and shared variables. check_out sends REMS; serve_rems removes the node with its
 * user/host rows and answers with the hosts that remain. A node that checks in at its own name and
 * port is on both ends, which is how it becomes chief. Tables are opened in short blocks that
 * close before a reply is written.
 */
#include "membership/check_in.h"

#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "membership/dispatcher.h"
#include "membership/known_hosts.h"
#include "membership/peer_request.h"
#include "membership/relink.h"
#include "membership/shared_steps.h"
#include "node/applog.h"
#include "node/connection_lines.h"
#include "node/hash_id.h"
#include "node/local_host.h"
#include "node/locked_tables.h"
#include "node/lockfile.h"
#include "node/server.h"
#include "node/trusted_sender.h"
#include "protocol/catalogue.h"
#include "protocol/property_access.h"

namespace qbn {
namespace {

namespace p = prop;

// The major number is the top byte, the minor the next byte, the last the low 16 bits: 0x01020003
// gives 1.2.3.
std::string version_text(std::uint32_t v) {
  char t[32];
  std::snprintf(t, sizeof t, "%u.%u.%u", v >> 24, (v >> 16) & 255u, v & 0xffffu);
  return t;
}

// Refusals carry this node's name as chief_host too; check_in uses that field only after ret_ok.
void reply_adds(ph::padj::server& s, int fd, short ret, short is_chief) {
  s2c_c_gvar<msg::adds_rep> reply;
  field<p::ret>(reply) = ret;
  field<p::is_chief>(reply) = is_chief;
  field<p::chief_host>(reply) = s.host;
  reply.write(fd);
}

// ADDS and REMS both build their key here, so a name is fitted to the key's field the same way and
// a leaving node finds the entry it made.
key_hdb_type hdb_key(const std::string& host, std::int32_t port) {
  key_hdb_type k;
  copy_text_field(k.host, sizeof k.host, host.c_str());
  k.port = port;
  return k;
}

void send_lua2_to_self(ph::padj::server& s) {
  // The two null texts in the middle belong to the read steps and go with the null reply below,
  // whose cast only gives the call a reply type.
  static const peer_texts texts = {"send LUA2: connect failed.", "send LUA2: select_write failed.",
                                   "send LUA2: write failed.", nullptr, nullptr,
                                   "send LUA2: done."};
  const c2s_svar<msg::none> request(cmd::LUA2);
  peer_request(s.host, s.port, peer_wait_seconds, request,
               static_cast<s2c_c_gvar<msg::none>*>(nullptr), &texts);
}

}  // namespace

const char* relink_reason_text(int reason) {
  switch (reason) {
    case relink_admin: return "admin";
    case relink_dynamic: return "dynamic";
    case relink_client: return "client";
    default: return "undefined";
  }
}

void serve_adds(ph::padj::server& s, int fd) {
  c2s_svar<msg::adds_req> r(cmd::ADDS);
  // An unreadable request gets no reply from here, while a name that is too long is answered;
  // check_in reports -128 in both cases.
  switch (read_names_request(s, fd, r)) {
    case names_read::whole: break;
    case names_read::unreadable: return;
    case names_read::too_long: reply_adds(s, fd, ret_unspecified, 0); return;
  }
  const std::string& user = field<p::user>(r);
  const std::string& host = field<p::host>(r);
  const std::int32_t port = field<p::port>(r);
  const std::uint32_t id_host = field<p::id_host>(r);
  const std::uint32_t version = field<p::version>(r);
  const connection_peer peer = peer_of(fd);
  if (!peer.local) {
    const trusted_hosts t = known_trusted_hosts(s, false);
    // Both the connection's address and the id_host claimed in the request are judged; a null
    // result means no objection. A local peer skips this test.
    if (const char* why = adds_refusal(t, peer.address, id_host)) {
      // A refused sender inside the node's network is logged each time, one from outside only when
      // name_refused_sender agrees, which bounds the lines strangers can cause.
      if (inside_node_network(t, peer.address) ||
          name_refused_sender(s, refusal_kind::check_in, peer.address))
        node_log.log(LOG_WARNING, "ADDS(%s:%d): refused, sender %s: %s.", host.c_str(), port,
                     peer_text(peer).c_str(), why);
      reply_adds(s, fd, ret_unspecified, 0);
      return;
    }
  }
  const bool from_self = host == s.host && port == s.port;
  bool chief;
  {
    reading<shared_variables> vars(s);
    chief = vars->is_chief != 0;
  }
  // A node may check in at itself before it is chief: is_chief is set by check_in only after this
  // reply, so without the exception no node could take the role.
  if (!chief && !from_self) {
    node_log.log(LOG_ERR, "ADDS(%s:%d): refused, I'm not a chief.", host.c_str(), port);
    reply_adds(s, fd, ret_not_chief, 0);
    return;
  }
  node_log.log(LOG_NOTICE, "ADDS(%s@%s:%d): id_host is %x (%s), version is %x (%s)",
               user.c_str(), host.c_str(), port, id_host, dotted(id_host).c_str(), version,
               version_text(version).c_str());
  const key_hdb_type key = hdb_key(host, port);
  // Only the top byte has to match: 1.2.3 and 1.9.0 can share a network, 1.2.3 and 2.0.0 cannot.
  // An entry left from an earlier check-in under this key is erased, so a refused node is not
  // still listed as a member.
  if ((version >> 24) != (node_version >> 24)) {
    node_log.log(LOG_ERR,
                 "ADDS(%s@%s:%d): failed, inconsistent major version: this node %d.bb.cccc <-> "
                 "chief %d.bb.cccc",
                 user.c_str(), host.c_str(), port, static_cast<int>(version >> 24),
                 static_cast<int>(node_version >> 24));
    {
      writing<host_database> hdb(s);
      hdb->erase(key);
    }
    reply_adds(s, fd, ret_version_mismatch, 0);
    return;
  }
  bool entered;
  {
    writing<host_database> hdb(s);
    // The same address and port under another name is the same node renamed.
    for (int i = hdb->count - 1; i >= 0; --i) {
      // A copy, so the key passed to erase does not lie in the table being changed. Walking down
      // from the end means that closing a gap moves only entries already looked at.
      const auto e = hdb->places[i];
      if (e.key.port == port && e.value.id_host == id_host) hdb->erase(e.key);
    }
    value_hdb_type v;
    v.id_host = id_host;
    copy_text_field(v.sys_hostname, sizeof v.sys_hostname, field<p::sys_hostname>(r).c_str());
    v.num_threads_priv = field<p::num_threads_priv>(r);
    v.num_threads_comm = field<p::num_threads_comm>(r);
    v.version = version;
    v.performance = 0;
    entered = hdb->insert(key, v);
  }
  if (!entered) {
    // A full host database: the node is not a member, so it must not believe it is.
    node_log.log(LOG_ERR, "ADDS(%s@%s:%d): refused, host database is full.", user.c_str(),
                 host.c_str(), port);
    reply_adds(s, fd, ret_no_resources, 0);
    return;
  }
  refresh_host_totals(s);
  // The reply goes out before LUA2, because the node checking in waits at most 5 seconds for it
  // and LUA2 is a further conversation with its own wait. Only the node itself is told that it is
  // chief.
  reply_adds(s, fd, ret_ok, from_self ? 1 : 0);
  if (from_self) send_lua2_to_self(s);
  mark_structure_modified(s, "ADDS: inc_news_transmission_id [structure_modified]");
  add_checked_in_host(s, user + "@" + host + ":" + std::to_string(port), id_host);
}

void serve_rems(ph::padj::server& s, int fd) {
  c2s_svar<msg::rems_req> r(cmd::REMS);
  if (!read_request(fd, r)) return;
  const std::string& host = field<p::host>(r);
  const std::int32_t port = field<p::port>(r);
  std::uint32_t id_host = 0;
  std::int32_t threads = 0, hosts = 0;
  {
    writing<host_database> hdb(s);
    const key_hdb_type key = hdb_key(host, port);
    // The id has to be taken before the erase: the user/host rows below are keyed by it, not by
    // name and port.
    if (const value_hdb_type* v = hdb->lookup(key)) id_host = v->id_host;
    hdb->erase(key);
    // The total is counted afresh from the remaining entries instead of subtracting, so removing a
    // key that is not there leaves it right.
    for (const auto& e : *hdb) threads += e.value.num_threads_comm;
    hosts = hdb->count;
  }
  {
    writing<user_host_table> uhdb(s);
    user_host_table& t = *uhdb;
    int kept = 0;
    // Closes the gaps in place. kept never passes i, so no row is overwritten before it is read:
    // ids 5, 7, 5, 9 with id_host 5 become 7, 9 and count 2.
    for (int i = 0; i < t.count; ++i)
      if (t.places[i].key.id_host != id_host) t.places[kept++] = t.places[i];
    t.count = kept;
  }
  {
    writing<shared_variables> vars(s);
    vars->num_threads_comm_total = threads;
    ++vars->news_transmission;
    vars->host_count = hosts;
    ++vars->news_transmission;
  }
  node_log.log(LOG_NOTICE, "REMS(%s:%d)", host.c_str(), port);
  s2c_c_gvar<msg::rems_rep> reply;
  {
    // Read after the removal, so the list the leaving node folds into its known hosts no longer
    // has its own entry.
    reading<host_database> hdb(s);
    field<p::hdb_host_info_list>(reply) = hdb_host_info_list(*hdb);
  }
  reply.write(fd);
  const std::string text =
      "REMS(" + host + ":" + std::to_string(port) + "): inc_news_transmission_id [structure_modified]";
  mark_structure_modified(s, text.c_str());
}

bool check_in(ph::padj::server& s, short& ret, const std::string& chief_host, int chief_port,
              int reason) {
  node_log.log(LOG_NOTICE, "check_in at %s:%d, reason: %s", chief_host.c_str(), chief_port,
               relink_reason_text(reason));
  // The same name goes into the request and later into the privileged user ids.
  const std::string user = get_user_name();
  s2c_c_gvar<msg::adds_rep> reply;
  field<p::ret>(reply) = ret_unspecified;
  field<p::is_chief>(reply) = 0;
  // peer_request runs this once the connection can be written, which is why the two earlier steps
  // are logged as ok only here.
  const peer_io write = [&](int fd) {
    node_log.log(LOG_DEBUG, "check_in: connect: ok");
    node_log.log(LOG_DEBUG, "check_in: select_write: ok");
    c2s_svar<msg::adds_req> r(cmd::ADDS);
    field<p::user>(r) = user;
    field<p::host>(r) = s.host;
    field<p::port>(r) = s.port;
    field<p::id_host>(r) = s.own_ip;
    field<p::sys_hostname>(r) = host_name();
    {
      reading<resources> res(s);
      field<p::num_threads_priv>(r) = static_cast<short>(res->num_threads_priv);
      field<p::num_threads_comm>(r) = static_cast<short>(res->num_threads_comm);
    }
    field<p::version>(r) = node_version;
    return r.write(fd);
  };
  const peer_io read = [&](int fd) {
    node_log.log(LOG_DEBUG, "check_in: write: ok");
    node_log.log(LOG_DEBUG, "check_in: select_read: ok");
    return reply.read(fd);
  };
  static const peer_texts texts = {"check_in: connect failed: %s",
                                   "check_in: select_write failed: %s",
                                   "check_in: write failed: %s",
                                   "check_in: select_read failed: %s",
                                   "check_in: read failed: %s", nullptr};
  const peer_result result =
      peer_request(chief_host, chief_port, check_in_wait_seconds, write, read, &texts);
  // Without a complete exchange the reply's fields mean nothing, so ret is set to -128 whatever
  // was read; with one, ret is the chief's own verdict.
  ret = result.ok() ? field<p::ret>(reply) : static_cast<short>(ret_unspecified);
  if (!result.ok()) return false;
  if (ret != ret_ok) {
    if (ret == ret_not_chief) node_log.log(LOG_ERR, "check_in: tried to connect to non-chief.");
    return false;
  }
  {
    writing<resources> res(s);
    // The ids differ only in the number hashed along with user and host, so this user on this host
    // gets the same set at every check-in.
    for (int i = 0; i < resources::num_priv; ++i)
      res->priv_users[i] = hash_id(user, s.host, static_cast<std::uint32_t>(i));
  }
  node_log.log(LOG_NOTICE, "check_in: success, %s", relink_reason_text(reason));
  {
    // Role, chief and reason change under one write access and only after ret_ok; a failed
    // check-in leaves them as they were.
    writing<shared_variables> vars(s);
    vars->is_chief = field<p::is_chief>(reply) != 0 ? 1 : 0;
    if (vars->is_chief == 0) vars->updater_pid = 0;
    copy_text_field(vars->chief_host, sizeof vars->chief_host,
                    field<p::chief_host>(reply).c_str());
    vars->relink_reason = static_cast<std::int16_t>(reason);
  }
  ret = ret_ok;
  return true;
}

bool check_in_chief(ph::padj::server& s, short& ret) {
  std::string host;
  int port = 0;
  current_chief(s, host, port);
  return check_in(s, ret, host, port, relink_client);
}

bool check_out(ph::padj::server& s, const std::string& chief_host, int chief_port) {
  node_log.log(LOG_NOTICE, "check_out");
  c2s_svar<msg::rems_req> request(cmd::REMS);
  field<p::host>(request) = s.host;
  field<p::port>(request) = s.port;
  s2c_c_gvar<msg::rems_rep> reply;
  static const peer_texts texts = {"check_out: connect failed: %s",
                                   "check_out: select_write failed: %s",
                                   "check_out: write failed: %s",
                                   "check_out: select_read failed: %s",
                                   "check_out: read failed: %s", nullptr};
  // A failed exchange returns before the known hosts are touched, since there is no host list to
  // fold in.
  if (!peer_request(chief_host, chief_port, check_in_wait_seconds, request, &reply, &texts).ok())
    return false;
  check_out_update_known_hosts(s, field<p::hdb_host_info_list>(reply));
  node_log.log(LOG_NOTICE, "check_out: done.");
  return true;
}

bool check_out_chief(ph::padj::server& s) {
  std::string host;
  int port = 0;
  // The chief is the one stored at this moment, so a caller that changes the stored chief has to
  // check out first.
  current_chief(s, host, port);
  return check_out(s, host, port);
}

}  // namespace qbn
