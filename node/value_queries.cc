#include "node/value_queries.h"

#include <sys/time.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "node/applog.h"
#include "node/config.h"
#include "node/peer_queries.h"
#include "node/server.h"
#include "protocol/ip_generators.h"

using qbn::node_config;
using qbn::node_log;

namespace {

// The ids answered with the origin code of a setting.
struct origin_id {
  int id;
  int item;
};
constexpr origin_id origin_ids[] = {
    {700, qbn::item_chief_host},      {800, qbn::item_chief_port},
    {900, qbn::item_config_file},     {1000, qbn::item_exec_path},
    {1050, qbn::item_fileserver_base}, {1075, qbn::item_home_dir},
    {1200, qbn::item_host},           {1300, qbn::item_http_dir},
    {1400, qbn::item_install_dir},    {1500, qbn::item_launched_by},
    {1600, qbn::item_logfile},        {1700, qbn::item_loglevel},
    {1800, qbn::item_network_mode},   {1900, qbn::item_num_threads_priv},
    {2000, qbn::item_num_threads_comm}, {2100, qbn::item_owned_by},
    {2200, qbn::item_plugin_dir},     {2300, qbn::item_port},
    {2400, qbn::item_process_mode},   {2500, qbn::item_subnet_a},
    {2600, qbn::item_subnet_b},       {2700, qbn::item_subnet_c},
    {2800, qbn::item_tmp_dir},
};

double now_seconds() {
  timeval tv;
  gettimeofday(&tv, nullptr);
  return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1000000.0;
}

// The host ids of the three known-hosts files of home_dir, each file's ids ascending.
qbn::plain_host_list known_hosts(ph::padj::server& s) {
  qbn::plain_host_list list;
  qbn::scoped_record_lock l(s.lock, qbn::lock_known_hosts, false);
  for (int i = 0; i < 3; ++i) {
    qbn::ip_gen_known_hosts g;
    qbn::read_known_hosts(g, node_config.home_dir, qbn::known_hosts_file_name(i));
    list.insert(list.end(), g.known.begin(), g.known.end());
  }
  return list;
}

void answer_chief_values(ph::padj::server& s, qbn::s2c_s_gvar& reply,
                         const qbn::gvar_request& r) {
  qbn::scoped_record_lock l(s.lock, qbn::lock_shared_variables, false);
  for (int id : r.ids) {
    if (id == 200) {
      reply.answer(static_cast<int>(s.vars->chief_port));
    } else if (id == 4000) {
      reply.answer(static_cast<short>(s.vars->is_chief != 0 ? 1 : 0));
    } else if (id == 100) {
      reply.answer(std::string(s.vars->chief_host,
                               ::strnlen(s.vars->chief_host, sizeof s.vars->chief_host)));
    }
  }
}

// One id of the second walk; false when the node does not answer it.
bool answer_id(ph::padj::server& s, qbn::s2c_s_gvar& reply, int id) {
  for (const origin_id& o : origin_ids)
    if (o.id == id) {
      reply.answer(static_cast<short>(node_config.origins[o.item]));
      return true;
    }
  switch (id) {
    case 3410: reply.answer(node_config.fileserver_base); return true;
    case 3450: {
      qbn::scoped_record_lock l(s.lock, qbn::lock_host_database, false);
      reply.answer(qbn::hdb_host_info_list(*s.hdb));
      return true;
    }
    case 3475: reply.answer(node_config.home_dir); return true;
    case 3500: {
      qbn::scoped_record_lock l(s.lock, qbn::lock_host_database, false);
      reply.answer(*s.hdb);
      return true;
    }
    case 4100: reply.answer(known_hosts(s)); return true;
    case 4210: {
      qbn::ld_model_info_list models;
      build_ld_model_info_list(s, models);
      reply.answer(models);
      return true;
    }
    case 4750: {
      std::uint32_t sum = 0;
      {
        qbn::scoped_record_lock l(s.lock, qbn::lock_user_database, false);
        for (const auto& e : *s.udb) sum += e.value.num_threads_reserved;
      }
      reply.answer(static_cast<short>(sum & 0xffff));
      return true;
    }
    case 5367: {
      qbn::process_info_list procs;
      build_gprc(s, procs);
      reply.answer(procs);
      return true;
    }
    case 5375: {
      qbn::scoped_record_lock l(s.lock, qbn::lock_process_list, false);
      reply.answer(*s.procs);
      return true;
    }
    case 5525: {
      qbn::scoped_record_lock l(s.lock, qbn::lock_resources, false);
      sth::scoped_lock m(s.resources_mutex);
      reply.answer(*s.res);
      return true;
    }
    case 5577: {
      qbn::skill_info_list skills;
      s.get_skill_info_list(skills);
      reply.answer(skills);
      return true;
    }
    case 5900: reply.answer(node_config.tmp_dir); return true;
    case 6100: reply.answer(now_seconds() - s.start_time); return true;
    case 6200: {
      qbn::scoped_record_lock l(s.lock, qbn::lock_user_database, false);
      reply.answer(*s.udb);
      return true;
    }
    case 6250: {
      qbn::user_host_list table;
      {
        qbn::scoped_record_lock l(s.lock, qbn::lock_user_host_table, false);
        for (const auto& e : *s.uhdb) table[e.key] = e.value;
      }
      reply.answer(table);
      return true;
    }
    case 6300: reply.answer(qbn::node_version); return true;
    default: return false;
  }
}

// "name,name,..." of the ids; an id without a registered name shows as "prop_<id>".
std::string id_names(const std::vector<int>& ids) {
  std::string names;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i > 0) names += ',';
    names += qbn::property_name(ids[i]);
  }
  return names;
}

}  // namespace

void handle_gvar(ph::padj::server& s, qbn::s2c_s_gvar& reply, const qbn::gvar_request& r) {
  if ((r.query & 1u) != 0 && !r.ids.empty()) answer_chief_values(s, reply, r);
  for (int id : r.ids) answer_id(s, reply, id);
}

void handle_qvar(ph::padj::server& s, qbn::s2c_s_gvar& reply, const qbn::gvar_request& sub,
                 const qbn::qvar_request& q) {
  if (q.query != 1) {
    node_log.log(3, "QVAR: invalid request: query = %d", q.query);
    return;
  }
  for (int id : sub.ids) {
    if (id != 5960) {
      node_log.log(3, "QVAR: invalid request: prid = %d", id);
      continue;
    }
    std::uint32_t reserved = 0;
    {
      qbn::scoped_record_lock l(s.lock, qbn::lock_user_database, false);
      if (const qbn::value_udb_type* v = s.udb->lookup(qbn::key_udb_type{q.id_user}))
        reserved = v->num_threads_reserved;
    }
    reply.answer(reserved);
  }
}

void serve_gvar(ph::padj::server& s, int fd) {
  node_log.log(5, "GVAR");
  qbn::gvar_request r;
  {
    qbn::wire_in in(fd);
    qbn::read_gvar_request(in, r);  // what did not arrive is not asked for
  }
  node_log.log(5, "GVAR %s", id_names(r.ids).c_str());
  qbn::s2c_s_gvar reply;
  handle_gvar(s, reply, r);
  reply.write(fd);
}

void serve_qvar(ph::padj::server& s, int fd) {
  node_log.log(5, "QVAR");
  qbn::qvar_request q;
  qbn::gvar_request sub;
  {
    qbn::wire_in in(fd, 4);
    if (!qbn::read_obj(in, q.query)) {
      node_log.log(3, "error reading QVAR-request (q_any)");
      return;
    }
    if (q.query != 1) {
      node_log.log(3, "error reading QVAR-request");
      return;
    }
    in.expect(8);
    unsigned int magic = 0;
    qbn::read_obj(in, q.id_user);  // a cut-off request fails at the next read
    qbn::read_obj(in, magic);
    if (qbn::read_gvar_request(in, sub) != qbn::gvar_read_status::ok) {
      node_log.log(3, "QVAR: error reading GVAR-subrequest");
      return;
    }
  }
  qbn::s2c_s_gvar reply;
  handle_qvar(s, reply, sub, q);
  if (!reply.write(fd)) node_log.log(3, "QVAR: error writing GVAR-subrequest");
  node_log.log(5, "QVAR done");
}
