/*
 * Gathers known hosts into one network with this node as chief, and serves the RLNC request that
 * moves a host there. collect first makes the node chief if needed, then runs two passes through
 * run_pass: GKNH fills the sets of collector_status, and RLNC goes to the hosts worked out from
 * them. The collector's write and read steps handle one connection each and share that status, so
 * the second pass depends on the first having finished.
 */
#include "membership/collect.h"

#include <memory>

#include "membership/check_in.h"
#include "membership/dispatcher.h"
#include "membership/known_hosts.h"
#include "membership/shared_steps.h"
#include "membership/relink.h"
#include "node/applog.h"
#include "node/locked_tables.h"
#include "node/lockfile.h"
#include "node/server.h"
#include "protocol/catalogue.h"
#include "protocol/property_access.h"
#include "protocol/sockapi.h"

namespace ph::padj {

namespace p = qbn::prop;

bool collector::cswsr_write_gknh(sockapi::cswsr_host_entry& e, collector_status&) {
  return qbn::c2s_svar<qbn::msg::none>(qbn::cmd::GKNH).write(e.fd);
}

bool collector::cswsr_read_gknh(sockapi::cswsr_host_entry& e, collector_status& status) {
  qbn::s2c_c_gvar<qbn::msg::gknh_rep> reply;
  if (!reply.read(e.fd)) return false;
  // Entries are inserted under the text form of their id, so converting back gives the id to move.
  // What stays in known after the pass is the hosts that did not answer.
  const std::uint32_t id = sockapi::ip_addr_str_to_num(e.host);
  status.known.erase(id);
  status.scanned.insert(id);
  for (const unsigned int listed : field<p::known_hosts>(reply)) status.found.insert(listed);
  return true;
}

bool collector::cswsr_write_rlnc(sockapi::cswsr_host_entry& e, collector_status&) {
  qbn::c2s_svar<qbn::msg::rlnc_req> r(qbn::cmd::RLNC);
  qbn::field<p::chief_host>(r) = s_.host;
  qbn::field<p::chief_port>(r) = s_.port;
  return r.write(e.fd);
}

bool collector::cswsr_read_rlnc(sockapi::cswsr_host_entry& e, collector_status& status) {
  qbn::s2c_svar_rval reply;
  field<p::ret>(reply) = qbn::ret_unspecified;
  if (!reply.read(e.fd)) return false;
  // A refusal is still a finished conversation, hence true; the host stays in to_relink and is not
  // counted.
  if (field<p::ret>(reply) != qbn::ret_ok) return true;
  const std::uint32_t id = sockapi::ip_addr_str_to_num(e.host);
  status.to_relink.erase(id);
  status.relinked.insert(id);
  return true;
}

}  // namespace ph::padj

namespace qbn {
namespace {

using ph::padj::collector;
using ph::padj::collector_status;

// One pass over `ids` (this node's own id left out) with the two steps and the wait.
void run_pass(ph::padj::server& s, const std::set<std::uint32_t>& ids, collector_status& status,
              bool (collector::*write)(sockapi::cswsr_host_entry&, collector_status&),
              bool (collector::*read)(sockapi::cswsr_host_entry&, collector_status&),
              long wait_seconds, const char* before) {
  // The callbacks hold plain pointers to owner and status, so both must live until run() returns.
  collector owner(s);
  sockapi::cswsr_communicator c;
  // ids can be status.known itself, from which the read step erases; this loop is over before
  // run() starts those steps.
  for (const std::uint32_t id : ids)
    if (id != s.own_ip && id != 0) c.insert(sockapi::ip_addr_num_to_str(id), s.port);
  // before is used as the format and must take exactly one int.
  node_log.log(LOG_NOTICE, before, static_cast<int>(c.entries.size()));
  if (c.entries.empty()) return;
  c.timeout = {wait_seconds, 0};
  c.write_callback =
      std::make_unique<sockapi::cswsr_callback_write_bound<collector, collector_status>>(
          &owner, write, &status);
  c.read_callback =
      std::make_unique<sockapi::cswsr_callback_read_bound<collector, collector_status>>(
          &owner, read, &status);
  c.run();
}

}  // namespace

bool collect(ph::padj::server& s, std::string& status_text, int& count) {
  count = 0;
  collector_status status;
  for (const unsigned int id : known_host_ids(s)) status.known.insert(id);

  if (!node_is_chief(s)) {
    // Has to come before store_chief, since it asks the stored chief. Its result is not needed: an
    // old chief that does not answer does not stop the collect.
    check_out_chief(s);
    store_chief(s, s.host, s.port);
    node_log.log(LOG_NOTICE, "collect(%s:%d): Init host database", s.host, s.port);
    {
      // The tables are emptied before the check-in, because serving that ADDS enters this node in
      // the host database; clearing later would remove it again.
      writing<host_database> hdb(s);
      hdb->count = 0;
    }
    node_log.log(LOG_NOTICE, "collect(%s:%d): Init user/host database", s.host, s.port);
    {
      writing<user_host_table> uhdb(s);
      uhdb->count = 0;
    }
    node_log.log(LOG_NOTICE, "collect(%s:%d): Init user database", s.host, s.port);
    {
      writing<user_database> udb(s);
      udb->count = 0;
    }
    short ret = ret_unspecified;
    check_in(s, ret, s.host, s.port, relink_admin);
    if (ret != ret_ok) {
      status_text = "couldn't relink this host";
      return false;
    }
  }

  run_pass(s, status.known, status, &collector::cswsr_write_gknh, &collector::cswsr_read_gknh, 2,
           "collect: scanning %d hosts for known host lists");
  node_log.log(LOG_NOTICE, "collect: %d hosts scanned successfully, %d hosts found",
               static_cast<int>(status.scanned.size()), static_cast<int>(status.found.size()));

  // Targets are the hosts that answered or were listed, less the known ones that stayed silent.
  // With known 1, 2, 3, where 1 and 2 answer and 1 lists 3 and 4, the targets are 1, 2 and 4.
  for (const std::uint32_t id : status.scanned) status.to_relink.insert(id);
  for (const std::uint32_t id : status.found) status.to_relink.insert(id);
  for (const std::uint32_t id : status.known) status.to_relink.erase(id);
  // A fixed list for the pass, as the read step takes hosts out of to_relink.
  const std::set<std::uint32_t> targets = status.to_relink;
  // The wait is longer than for GKNH because a host answers RLNC only after its own check-out and
  // check-in.
  run_pass(s, targets, status, &collector::cswsr_write_rlnc, &collector::cswsr_read_rlnc, 6,
           "collect: sending RLNC to %d hosts");
  node_log.log(LOG_NOTICE, "collect: RLNC successfully sent to %d hosts",
               static_cast<int>(status.relinked.size()));
  status_text = "ok";
  count = static_cast<int>(status.relinked.size());
  return true;
}

void serve_rlnc(ph::padj::server& s, int fd) {
  c2s_svar<msg::rlnc_req> r(cmd::RLNC);
  if (!read_request(fd, r)) return;
  const std::string& host = field<prop::chief_host>(r);
  const int port = field<prop::chief_port>(r);
  // Sent to the old chief, so it must precede store_chief.
  check_out_chief(s);
  store_chief(s, host, port);
  short ret = ret_unspecified;
  // The answer waits for this result, so a ret of 0 tells the collecting node that this host has
  // really joined.
  if (!check_in(s, ret, host, port, relink_admin)) {
    node_log.log(LOG_ERR, "RLNC: check_in failed");
    reply_ret(fd, ret_unspecified);
    return;
  }
  s2c_svar_rval reply;
  field<prop::ret>(reply) = ret_ok;
  if (!reply.write(fd))
    node_log.log(LOG_ERR, "RLNC: write failed");
  else
    node_log.log(LOG_NOTICE, "RLNC(%s:%d): ok", host.c_str(), port);
}

}  // namespace qbn
