/*
 * Answers requests for node values: GVAR takes a list of property ids, QVAR asks about one user.
 * The serve functions read a request from the connection, give up on one they cannot accept, and
 * pass the rest to the handle functions, which fill a reply without touching the descriptor; the
 * reply is then written back. Values come from the shared tables under their record locks, from
 * the global node_config, or from lists built for the occasion. An id that is not answered adds
 * nothing to the reply.
 */
#include "node/locked_tables.h"
#include "node/value_queries.h"

#include <sys/time.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "node/applog.h"
#include "node/config.h"
#include "node/connection.h"
#include "node/peer_queries.h"
#include "node/server.h"
#include "protocol/ip_generators.h"
#include "util/kiv_time.h"

using qbn::node_config;
using qbn::node_log;

namespace {

// The ids answered with the origin code of a setting.
struct origin_id {
  int id;
  // Index into node_config.origins, where the code of the setting's source is kept.
  int item;
};
// Searched before the switch in answer_id, so an id listed here is answered with an origin code
// and never reaches a case there.
constexpr origin_id origin_ids[] = {
    {qbn::prop::def_chief_host::id, qbn::item_chief_host},
    {qbn::prop::def_chief_port::id, qbn::item_chief_port},
    {qbn::prop::def_config_path::id, qbn::item_config_file},
    {qbn::prop::def_exec_path::id, qbn::item_exec_path},
    {qbn::prop::def_fileserver_base::id, qbn::item_fileserver_base},
    {qbn::prop::def_home_dir::id, qbn::item_home_dir},
    {qbn::prop::def_host::id, qbn::item_host},
    {qbn::prop::def_http_dir::id, qbn::item_http_dir},
    {qbn::prop::def_install_dir::id, qbn::item_install_dir},
    {qbn::prop::def_launched_by::id, qbn::item_launched_by},
    {qbn::prop::def_logfile::id, qbn::item_logfile},
    {qbn::prop::def_loglevel::id, qbn::item_loglevel},
    {qbn::prop::def_network_mode::id, qbn::item_network_mode},
    {qbn::prop::def_num_threads_priv::id, qbn::item_num_threads_priv},
    {qbn::prop::def_num_threads_comm::id, qbn::item_num_threads_comm},
    {qbn::prop::def_owned_by::id, qbn::item_owned_by},
    {qbn::prop::def_plugin_dir::id, qbn::item_plugin_dir},
    {qbn::prop::def_port::id, qbn::item_port},
    {qbn::prop::def_process_mode::id, qbn::item_process_mode},
    {qbn::prop::def_subnet_a::id, qbn::item_subnet_a},
    {qbn::prop::def_subnet_b::id, qbn::item_subnet_b},
    {qbn::prop::def_subnet_c::id, qbn::item_subnet_c},
    {qbn::prop::def_tmp_dir::id, qbn::item_tmp_dir},
};

// The host ids of the three known-hosts files of home_dir, each file's ids ascending.
qbn::plain_host_list known_hosts(ph::padj::server& s) {
  qbn::plain_host_list list;
  // One lock spans the three reads, so a writer that takes the same lock cannot change one file
  // between them.
  qbn::scoped_record_lock l(s.lock, qbn::lock_known_hosts, false);
  for (int i = 0; i < 3; ++i) {
    // A fresh generator for each file keeps the ids sorted per file and not merged; a host named
    // in two files therefore appears twice.
    qbn::ip_gen_known_hosts g;
    qbn::read_known_hosts(g, node_config.home_dir, qbn::known_hosts_file_name(i));
    list.insert(list.end(), g.known.begin(), g.known.end());
  }
  return list;
}

void answer_chief_values(ph::padj::server& s, qbn::s2c_s_gvar& reply,
                         const qbn::gvar_request& r) {
  // Held for the whole walk, so that the chief's flag, name and port in one reply belong to the
  // same state. Other ids are passed over here and left to the second walk.
  qbn::reading<shared_variables> vars(s);
  for (int id : r.ids) {
    if (id == 200) {
      reply.answer(static_cast<int>(vars->chief_port));
    } else if (id == 4000) {
      reply.answer(static_cast<short>(vars->is_chief != 0 ? 1 : 0));
    } else if (id == 100) {
      // The length is bounded by the field, so a name that fills it without a terminating zero is
      // not read past its end.
      reply.answer(std::string(vars->chief_host,
                               ::strnlen(vars->chief_host, sizeof vars->chief_host)));
    }
  }
}

// One id of the second walk; false when the node does not answer it.
bool answer_id(ph::padj::server& s, qbn::s2c_s_gvar& reply, int id) {
  for (const origin_id& o : origin_ids)
    if (o.id == id) {
      // Origin codes go out as two-byte values, whatever type the setting itself has.
      reply.answer(static_cast<short>(node_config.origins[o.item]));
      return true;
    }
  switch (id) {
    case qbn::prop::fileserver_base::id:
      reply.answer(node_config.fileserver_base);
      return true;
    case qbn::prop::hdb_host_info_list::id: {
      // The braces of such a case give the lock its lifetime: the value is handed to the reply
      // before the table is released.
      qbn::reading<qbn::host_database> hdb(s);
      reply.answer(qbn::hdb_host_info_list(*hdb));
      return true;
    }
    case qbn::prop::home_dir::id:
      reply.answer(node_config.home_dir);
      return true;
    case qbn::prop::host_database::id: {
      qbn::reading<qbn::host_database> hdb(s);
      reply.answer(*hdb);
      return true;
    }
    case qbn::prop::known_hosts::id:
      reply.answer(known_hosts(s));
      return true;
    case qbn::prop::ld_model_info_list::id: {
      qbn::ld_model_info_list models;
      build_ld_model_info_list(s, models);
      reply.answer(models);
      return true;
    }
    case qbn::prop::num_threads_reserved::id: {
      // The sum is kept in 32 bits and cut only for the reply. Reservations of 30000 and 40000
      // make 70000, answered as 4464; a sum of 40000 fits the 16 bits but reads as -25536 if taken
      // as signed.
      std::uint32_t sum = 0;
      {
        qbn::reading<qbn::user_database> udb(s);
        for (const auto& e : *udb) sum += e.value.num_threads_reserved;
      }
      reply.answer(static_cast<short>(sum & 0xffff));
      return true;
    }
    case qbn::prop::process_info_list::id: {
      qbn::process_info_list procs;
      build_gprc(s, procs);
      reply.answer(procs);
      return true;
    }
    case qbn::prop::process_list::id: {
      qbn::reading<qbn::process_list> procs(s);
      reply.answer(*procs);
      return true;
    }
    case qbn::prop::resources::id: {
      qbn::reading<qbn::resources> res(s);
      reply.answer(*res);
      return true;
    }
    case qbn::prop::skill_info_list::id: {
      qbn::skill_info_list skills;
      s.get_skill_info_list(skills);
      reply.answer(skills);
      return true;
    }
    case qbn::prop::tmp_dir::id:
      reply.answer(node_config.tmp_dir);
      return true;
    case qbn::prop::uptime_seconds::id:
      // start_time has to come from the same clock as now_seconds for the difference to mean
      // anything.
      reply.answer(kiv::now_seconds() - s.start_time);
      return true;
    case qbn::prop::user_database::id: {
      qbn::reading<qbn::user_database> udb(s);
      reply.answer(*udb);
      return true;
    }
    case qbn::prop::user_host_database::id: {
      // The entries are copied into a table ordered by key, so the reply does not depend on the
      // order in which they were inserted, and the lock is gone before the answer is made.
      qbn::user_host_list table;
      {
        qbn::reading<qbn::user_host_table> uhdb(s);
        for (const auto& e : *uhdb) table[e.key] = e.value;
      }
      reply.answer(table);
      return true;
    }
    case qbn::prop::version::id:
      reply.answer(qbn::node_version);
      return true;
    default: return false;
  }
}

// The unknown ids of a QVAR its line lists; it counts the others.
constexpr std::size_t unknown_ids_listed = 16;

// "name,name,..." of the ids; an id without a registered name shows as "prop_<id>".
std::string id_names(const std::vector<int>& ids) {
  std::string names;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    // The comma goes before every name but the first, so an empty request gives an empty text.
    if (i > 0) names += ',';
    names += qbn::property_name(ids[i]);
  }
  return names;
}

}  // namespace

void handle_gvar(ph::padj::server& s, qbn::s2c_s_gvar& reply, const qbn::gvar_request& r) {
  // Bit 0 of the query asks for the chief's values, which thus precede all others: for 5900, 4000
  // the flag comes before tmp_dir. An empty list is turned away here, before the lock is taken.
  if ((r.query & 1u) != 0 && !r.ids.empty()) answer_chief_values(s, reply, r);
  // The result is ignored on purpose: ids the node does not know, and the chief ids of the first
  // walk, simply add nothing.
  for (int id : r.ids) answer_id(s, reply, id);
}

void handle_qvar(ph::padj::server& s, qbn::s2c_s_gvar& reply, const qbn::gvar_request& sub,
                 const qbn::qvar_request& q) {
  // serve_qvar makes the same test while reading; this one covers callers that come with a request
  // already built. The reply stays empty.
  if (q.query != 1) {
    node_log.log(LOG_ERR, "QVAR: invalid request: query = %d", q.query);
    return;
  }
  // The ids not answered go in one line for the request, however many it asks for.
  std::string unknown;
  std::size_t unknown_ids = 0;
  for (int id : sub.ids) {
    if (id != 5960) {
      // The counter goes on after the list is full. With 20 unknown ids the line names the first
      // 16, then ",..." and the total of 20.
      if (++unknown_ids <= unknown_ids_listed) {
        if (!unknown.empty()) unknown += ',';
        unknown += std::to_string(id);
      }
      continue;
    }
    // Set anew for each id, so a user without an entry is answered with 0 and the reply still has
    // one value for each 5960 asked.
    std::uint32_t reserved = 0;
    {
      // The lock covers only the lookup and is released before the answer. A repeated id looks
      // again, so its values may differ if the table changes in between.
      qbn::reading<qbn::user_database> udb(s);
      if (const qbn::value_udb_type* v = udb->lookup(qbn::key_udb_type{q.id_user}))
        reserved = v->num_threads_reserved;
    }
    // Sent as a full 32-bit value, unlike the node-wide sum in answer_id, which is cut to 16 bits.
    reply.answer(reserved);
  }
  if (unknown_ids == 1)
    node_log.log(LOG_ERR, "QVAR: invalid request: prid = %s", unknown.c_str());
  else if (unknown_ids > 1)
    node_log.log(LOG_ERR, "QVAR: invalid request: prid = %s%s (%zu ids)", unknown.c_str(),
                 unknown_ids > unknown_ids_listed ? ",..." : "", unknown_ids);
}

void serve_gvar(ph::padj::server& s, int fd) {
  node_log.log(LOG_NOTICE, "GVAR");
  qbn::gvar_request r;
  qbn::gvar_read_status read;
  {
    qbn::wire_in in(fd);
    read = qbn::read_gvar_request(in, r);  // what did not arrive is not asked for
  }
  // A request the deadline, or a cut to make room, ended before it was whole is not answered:
  // only one whose sender ended it is answered for what arrived.
  if (read == qbn::gvar_read_status::short_ids &&
      (qbn::request_cut_for_room() || qbn::request_deadline_passed())) {
    node_log.log(LOG_ERR, "GVAR: the request was not whole when %s; closing.",
                 qbn::request_cut_for_room() ? "it was ended to make room for another sender"
                                             : "its deadline passed");
    return;
  }
  // Reached only by a request that will be answered; one that was cut off has returned above.
  qbn::request_whole();
  node_log.log(LOG_NOTICE, "GVAR %s", id_names(r.ids).c_str());
  qbn::s2c_s_gvar reply;
  handle_gvar(s, reply, r);
  reply.write(fd);
}

void serve_qvar(ph::padj::server& s, int fd) {
  node_log.log(LOG_NOTICE, "QVAR");
  qbn::qvar_request q;
  qbn::gvar_request sub;
  {
    // The query number is read alone first, so an unsupported query is turned away before the next
    // eight bytes are asked for.
    qbn::wire_in in(fd, 4);
    if (!qbn::read_obj(in, q.query)) {
      node_log.log(LOG_ERR, "error reading QVAR-request (q_any)");
      return;
    }
    if (q.query != 1) {
      node_log.log(LOG_ERR, "error reading QVAR-request");
      return;
    }
    in.expect(8);
    // Read only to move past the word in front of the subrequest, so that read_gvar_request starts
    // at the right byte.
    unsigned int magic = 0;
    qbn::read_obj(in, q.id_user);  // a cut-off request fails at the next read
    qbn::read_obj(in, magic);
    // Stricter than serve_gvar: only a complete subrequest is accepted, and ids that arrived
    // before a cut are not answered. This also catches a failure of the two reads above.
    if (qbn::read_gvar_request(in, sub) != qbn::gvar_read_status::ok) {
      node_log.log(LOG_ERR, "QVAR: error reading GVAR-subrequest");
      return;
    }
  }
  qbn::request_whole();
  qbn::s2c_s_gvar reply;
  handle_qvar(s, reply, sub, q);
  if (!reply.write(fd)) node_log.log(LOG_ERR, "QVAR: error writing GVAR-subrequest");
  node_log.log(LOG_NOTICE, "QVAR done");
}
