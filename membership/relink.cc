/*
 * Moves nodes from one chief to another. send_rlnk_network drives the change from the present
 * chief: it questions the designated chief, makes it chief if it belongs to this network, sends
 * the other hosts over, and on request relinks this node last. serve_rlnk is the receiving end on
 * every node that moves, and serve_rsgn starts the whole sequence when a chief is told to resign.
 * The chief's address and the role flag live in the shared variables, the members in the host
 * database; both are copied out under their locks before any network exchange.
 */
#include "membership/relink.h"

#include <unistd.h>

#include <cstring>

#include "membership/check_in.h"
#include "membership/dispatcher.h"
#include "membership/peer_request.h"
#include "membership/peer_steps.h"
#include "membership/shared_steps.h"
#include "node/applog.h"
#include "node/locked_tables.h"
#include "node/lockfile.h"
#include "node/server.h"
#include "node/startup.h"
#include "protocol/property_access.h"
#include "protocol/sockapi.h"

namespace qbn {
namespace {

namespace p = prop;

// Compares the text exactly, so another name or address for the same machine does not count as
// this node.
bool is_self(const ph::padj::server& s, const std::string& host, int port) {
  return host == s.host && port == s.port;
}

// Unlike the texts of send_ret_request these hold no "%s", so the reason handed to the log is not
// printed.
std::string step_text(const char* prefix, const char* step) {
  return std::string(prefix) + ": chief info, " + step + " failed.";
}

// One RLNK or RSGN exchange, logged as `name`.
template <typename Request>
bool send_ret_request(const char* name, s2c_svar_rval& reply, const std::string& host,
                      int port, const Request& request, const char* done) {
  node_log.log(LOG_NOTICE, "%s", name);
  // peer_texts keeps bare pointers, so the strings they point into must live until peer_request
  // returns. For "send_rlnk" the first becomes "send_rlnk: connect failed: %s".
  const std::string n = name;
  const std::string connect = n + ": connect failed: %s", select_write = n + ": select_write failed: %s",
                    write = n + ": write failed: %s", select_read = n + ": select_read failed: %s",
                    read = n + ": read failed: %s";
  const peer_texts texts = {connect.c_str(), select_write.c_str(), write.c_str(),
                            select_read.c_str(), read.c_str(), done};
  return peer_request(host, port, peer_wait_seconds, request, &reply, &texts).ok();
}

}  // namespace

// Returns a copy, so callers can loop over the hosts and talk to them without holding the lock.
hdb_host_info_list host_database_list(ph::padj::server& s) {
  reading<host_database> hdb(s);
  return hdb_host_info_list(*hdb);
}

void store_chief(ph::padj::server& s, const std::string& host, int port) {
  const std::string kept = host.substr(0, chief_host_chars);
  writing<shared_variables> vars(s);
  // The whole field is cleared because the copy below adds no zero: writing "n2" over "node10"
  // would otherwise leave "n2de10". Host and port change under one lock, so current_chief never
  // reads a mixed pair.
  std::memset(vars->chief_host, 0, sizeof vars->chief_host);
  std::memcpy(vars->chief_host, kept.data(), kept.size());
  vars->chief_port = port;
}

void current_chief(ph::padj::server& s, std::string& host, int& port) {
  reading<shared_variables> vars(s);
  host = text_of(vars->chief_host, sizeof vars->chief_host);
  port = vars->chief_port;
}

bool node_is_chief(ph::padj::server& s) {
  reading<shared_variables> vars(s);
  return vars->is_chief != 0;
}

// Asks a node who its chief is and whether it is one itself. On failure `info` is left untouched,
// so it may be used only after true.
bool ask_chief_info(const std::string& host, int port, const char* prefix, chief_info& info) {
  const std::string connect = step_text(prefix, "connect"),
                    select_write = step_text(prefix, "select_write"),
                    write = step_text(prefix, "write"),
                    select_read = step_text(prefix, "select_read"),
                    read = step_text(prefix, "read"),
                    done = std::string(prefix) + ": chief info, done.";
  const peer_texts texts = {connect.c_str(), select_write.c_str(), write.c_str(),
                            select_read.c_str(), read.c_str(), done.c_str()};
  const c2s_c_gvar<msg::gvar_chief_is_chief> query;
  s2c_c_gvar<msg::gvar_chief_is_chief> reply;
  if (!peer_request(host, port, peer_wait_seconds, query, &reply, &texts).ok()) return false;
  info.chief_host = field<p::chief_host>(reply);
  info.chief_port = field<p::chief_port>(reply);
  info.is_chief = field<p::is_chief>(reply) != 0;
  return true;
}

bool send_rlnk(ph::padj::server&, s2c_svar_rval& reply, const std::string& host, int port,
               const std::string& chief_host_old, int chief_port_old,
               const std::string& chief_host_new, int chief_port_new, bool with_check_out,
               short relink_reason, bool enforce) {
  c2s_svar_rlnk r(cmd::RLNK);
  field<p::chief_host_old>(r) = chief_host_old;
  field<p::chief_port_old>(r) = chief_port_old;
  field<p::chief_host_new>(r) = chief_host_new;
  field<p::chief_port_new>(r) = chief_port_new;
  field<p::with_check_out>(r) = with_check_out ? 1 : 0;
  field<p::relink_reason>(r) = relink_reason;
  field<p::enforce>(r) = enforce ? 1 : 0;
  // True only says that a reply was read. The peer's verdict is in the reply's ret, which callers
  // must test separately.
  return send_ret_request("send_rlnk", reply, host, port, r, "send_rlnk: done.");
}

bool send_rsgn(ph::padj::server&, s2c_svar_rval& reply, const std::string& host, int port,
               const std::string& chief_host_new, int chief_port_new, short relink_reason) {
  c2s_svar<msg::rsgn_req> r(cmd::RSGN);
  field<p::chief_host_new>(r) = chief_host_new;
  field<p::chief_port_new>(r) = chief_port_new;
  field<p::relink_reason>(r) = relink_reason;
  return send_ret_request("send_rsgn", reply, host, port, r, "send_rsgn: done");
}

// Example with chief A, members B, C and D, and B designated: RLNK goes to B alone, then to C and
// D at once, then with also_chief to A itself. A failure at B ends it before any other host is
// touched.
bool send_rlnk_network(ph::padj::server& s, const hdb_host_info_list& hosts,
                       const std::string& chief_host, int chief_port, bool with_check_out,
                       short relink_reason, bool enforce, bool also_chief) {
  // Held until the function returns, across all network waits, so that two relinks that both come
  // through here cannot overlap.
  scoped_record_lock relinking(s.lock, lock_relink, true);
  const char* d = chief_host.c_str();
  node_log.log(LOG_NOTICE,
               "send_rlnk_network(%s:%d), with_check_out = %d, enforce = %d, also_chief = %d", d,
               chief_port, with_check_out ? 1 : 0, enforce ? 1 : 0, also_chief ? 1 : 0);
  s2c_svar_rval reply;
  field<p::ret>(reply) = ret_unspecified;

  chief_info info;
  if (!ask_chief_info(chief_host, chief_port, "send_rlnk_network", info)) {
    node_log.log(LOG_ERR, "send_rlnk_network(%s:%d): couldn't fetch properties of designated chief.",
                 d, chief_port);
    return false;
  }
  const std::string self = s.host;
  // A member of this network must become chief before the others are sent to it: on taking the
  // role, serve_rlnk empties its host database, which would drop hosts that had already checked in
  // there. A node that is already chief of another network needs no RLNK and goes straight to the
  // broadcast.
  if (is_self(s, info.chief_host, info.chief_port)) {
    node_log.log(LOG_NOTICE, "send_rlnk_network(%s:%d): designated chief belongs to us.", d,
                 chief_port);
    if (!send_rlnk(s, reply, chief_host, chief_port, self, s.port, chief_host, chief_port,
                   with_check_out, relink_reason, false)) {
      node_log.log(LOG_ERR, "send_rlnk_network(%s:%d): send_rlnk failed, connection error.", d,
                   chief_port);
      return false;
    }
    // The exchange worked, but the peer may still have refused, for instance because its chief had
    // changed since it was asked.
    if (field<p::ret>(reply) != ret_ok) {
      node_log.log(LOG_ERR,
                   "send_rlnk_network(%s:%d): send_rlnk failed, connection ok, but %s (1).", d,
                   chief_port, ret_text(field<p::ret>(reply)));
      return false;
    }
  } else if (!info.is_chief) {
    node_log.log(LOG_ERR,
                 "send_rlnk_network(%s:%d): send_rlnk failed, connection ok, but target neither "
                 "part of our network nor a chief.",
                 d, chief_port);
    return false;
  }

  // The broadcast: one request for every other host, all at once.
  c2s_svar_rlnk request(cmd::RLNK);
  // This node is named as the old chief and enforce stays 0, so a host that has meanwhile moved to
  // another chief refuses and keeps its link.
  field<p::chief_host_old>(request) = self;
  field<p::chief_port_old>(request) = s.port;
  field<p::chief_host_new>(request) = chief_host;
  field<p::chief_port_new>(request) = chief_port;
  field<p::with_check_out>(request) = with_check_out ? 1 : 0;
  field<p::relink_reason>(request) = relink_reason;
  field<p::enforce>(request) = 0;
  sockapi::cswsr_communicator c;
  for (const auto& h : hosts.records) {
    const std::string& host = field<p::host>(h);
    const int port = field<p::port>(h);
    // The designated chief is already in place, and this node is handled separately below.
    if ((host == chief_host && port == chief_port) || is_self(s, host, port)) continue;
    c.insert(host, port);
  }
  if (!c.entries.empty()) {
    c.timeout = {2, 0};
    c.write_callback = std::make_unique<sockapi::cswsr_callback_function<c2s_svar_rlnk>>(
        cswsr_write_rlnk, &request);
    // All hosts write their answer into the same reply, and it is not examined: a host that fails
    // or refuses does not change the result of this function.
    c.read_callback = std::make_unique<sockapi::cswsr_callback_function<s2c_svar_rval>>(
        cswsr_read_ret, &reply);
    c.run();
  }
  if (!also_chief) return true;

  // Clears what the broadcast left behind, so the test below sees only this node's own answer.
  field<p::ret>(reply) = ret_unspecified;
  // This node sends the request to its own address and so moves through serve_rlnk like the
  // others. Coming last, it keeps its present chief when an earlier step fails. Only here does
  // `enforce` take effect.
  if (!send_rlnk(s, reply, self, s.port, self, s.port, chief_host, chief_port, with_check_out,
                 relink_reason, enforce)) {
    node_log.log(LOG_ERR, "send_rlnk_network(%s:%d): send_rlnk failed, connection error(2).", d,
                 chief_port);
    return false;
  }
  if (field<p::ret>(reply) != ret_ok) {
    node_log.log(LOG_ERR, "send_rlnk_network(%s:%d): send_rlnk failed, connection ok, but %s (2).",
                 d, chief_port, ret_text(field<p::ret>(reply)));
    return false;
  }
  return true;
}

void serve_rlnk(ph::padj::server& s, int fd) {
  c2s_svar_rlnk r(cmd::RLNK);
  if (!read_request(fd, r)) return;
  const std::string& old_host = field<p::chief_host_old>(r);
  const int old_port = field<p::chief_port_old>(r);
  const std::string& new_host = field<p::chief_host_new>(r);
  const int new_port = field<p::chief_port_new>(r);
  const short reason = field<p::relink_reason>(r);
  std::string cur_host;
  int cur_port = 0;
  current_chief(s, cur_host, cur_port);
  // A request naming A as old chief is refused when this node now follows C, which stops a late or
  // repeated command from moving it again. With enforce set the comparison is skipped.
  if (field<p::enforce>(r) == 0 && !(old_host == cur_host && old_port == cur_port)) {
    node_log.log(LOG_ERR, "RLNK(%s:%d->%s:%d): inconsistent, chief is currently %s,%d",
                 old_host.c_str(), old_port, new_host.c_str(), new_port, cur_host.c_str(),
                 cur_port);
    reply_ret(fd, ret_inconsistent_command);
    return;
  }
  // Must come before store_chief: check_out_chief is given no address, and after the store the
  // shared variables name the new chief.
  if (field<p::with_check_out>(r) != 0) check_out_chief(s);
  store_chief(s, new_host, new_port);
  if (is_self(s, new_host, new_port)) {
    node_log.log(LOG_WARNING, "RLNK(%s:%d): I'm chief now, init host database", new_host.c_str(),
                 new_port);
    // The lock ends with this block, before check_in runs. Setting the count to 0 drops all
    // entries, so the members have to check in anew.
    writing<host_database> hdb(s);
    hdb->count = 0;
  }
  short ret = ret_unspecified;
  // When this fails, the sender gets the code check_in left in `ret`, or ret_unspecified if it set
  // none. The old chief is not put back here.
  if (!check_in(s, ret, new_host, new_port, reason)) {
    node_log.log(LOG_ERR, "RLNK(%s:%d) failed", new_host.c_str(), new_port);
    reply_ret(fd, ret);
    return;
  }
  node_log.log(LOG_NOTICE, "RLNK(%s:%d): ok, relink reason: %s", new_host.c_str(), new_port,
               relink_reason_text(reason));
  reply_ret(fd, ret_ok);
}

void serve_rsgn(ph::padj::server& s, int fd) {
  c2s_svar<msg::rsgn_req> r(cmd::RSGN);
  if (!read_request(fd, r)) return;
  const std::string& new_host = field<p::chief_host_new>(r);
  const int new_port = field<p::chief_port_new>(r);
  const short reason = field<p::relink_reason>(r);
  const char* n = new_host.c_str();
  node_log.log(LOG_NOTICE, "RSGN(%s:%d)", n, new_port);
  // Only a chief can resign, since the hosts to be moved come from its own database.
  if (!node_is_chief(s)) {
    node_log.log(LOG_ERR, "RSGN(%s:%d): was sent to a non-chief %s:%d.", n, new_port, s.host,
                 s.port);
    reply_ret(fd, ret_not_chief);
    return;
  }
  if (is_self(s, new_host, new_port)) {
    node_log.log(LOG_WARNING,
                 "RSGN(%s:%d): new chief and old chief are identical, will not resign.", n,
                 new_port);
    reply_ret(fd, ret_nothing_to_do);
    ::close(fd);
    exit_process();
  }
  chief_info info;
  if (!ask_chief_info(new_host, new_port, "RSGN", info)) {
    node_log.log(LOG_ERR, "RSGN(%s:%d): cannot retrieve properties from new chief.", n, new_port);
    reply_ret(fd, ret_unspecified);
    return;
  }
  // The new chief must either belong to this node's network or be a chief already.
  // send_rlnk_network asks again and applies the same rule; testing it here gives the sender a
  // code of its own instead of ret_unspecified.
  if (!is_self(s, info.chief_host, info.chief_port) && !info.is_chief) {
    node_log.log(LOG_ERR, "RSGN(%s:%d): none of the two conditions fulfilled for new chief.", n,
                 new_port);
    reply_ret(fd, ret_resign_conditions);
    return;
  }
  const hdb_host_info_list hosts = host_database_list(s);
  // The last argument makes this node move along with its hosts. When the reason is relink_admin,
  // its own step is enforced, so it goes even if its stored chief is not itself.
  if (send_rlnk_network(s, hosts, new_host, new_port, true, reason, reason == relink_admin,
                        true)) {
    node_log.log(LOG_NOTICE, "RSGN(%s:%d): ok", n, new_port);
    reply_ret(fd, ret_ok);
  } else {
    node_log.log(LOG_ERR, "RSGN(%s:%d): send_rlnk_network() failed", n, new_port);
    reply_ret(fd, ret_unspecified);
  }
}

}  // namespace qbn
