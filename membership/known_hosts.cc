/*
 * Maintains the node's three lists of known hosts, one file per subnet, and answers GKNH from
 * them. The start-up pass fills the files, a check-in appends to them and a check-out rewrites
 * them from the network's host list. File i belongs to the same subnet throughout, so the order a,
 * b, c must stay the same in each function. Apart from the start-up pass, reading and changing the
 * files happens under lock_known_hosts.
 */
#include "membership/known_hosts.h"

#include <sys/stat.h>

#include "membership/dispatcher.h"
#include "node/applog.h"
#include "node/config.h"
#include "node/locked_tables.h"
#include "node/lockfile.h"
#include "node/server.h"
#include "node/trusted_sender.h"
#include "protocol/catalogue.h"
#include "protocol/property_access.h"

namespace qbn {
namespace {

struct applog_sink final : generator_log {
  void log(int level, const std::string& text) override {
    // The text goes in as an argument, not as the format, so a percent sign in a generator's
    // message is printed as it stands.
    node_log.log(level, "%s", text.c_str());
  }
};

}  // namespace

generator_log& node_generator_log() {
  // One sink for the whole process, made at the first call, so the address handed to a generator
  // stays valid however long it is kept.
  static applog_sink sink;
  return sink;
}

bool node_known_hosts_lock::lock(bool exclusive) {
  return exclusive ? lockfile_write_lock(s_.lock, lock_known_hosts)
                   : lockfile_read_lock(s_.lock, lock_known_hosts);
}

void node_known_hosts_lock::unlock() { lockfile_unlock(s_.lock, lock_known_hosts); }

plain_host_list known_host_ids(ph::padj::server& s) {
  plain_host_list list;
  // One shared lock spans the three reads, so the append of add_checked_in_host, which holds its
  // exclusive lock over all three files, cannot fall between them.
  scoped_record_lock l(s.lock, lock_known_hosts, false);
  for (int i = 0; i < 3; ++i) {
    ip_gen_known_hosts g;
    read_known_hosts(g, node_config.home_dir, known_hosts_file_name(i));
    list.insert(list.end(), g.known.begin(), g.known.end());
  }
  return list;
}

void serve_gknh(ph::padj::server& s, int fd) {
  s2c_c_gvar<msg::gknh_rep> reply;
  field<prop::known_hosts>(reply) = known_host_ids(s);
  reply.write(fd);
}

void seed_known_hosts(ph::padj::server&) {
  const config& c = node_config;
  const subnet_type subnets[3] = {c.subnet_a, c.subnet_b, c.subnet_c};
  for (int i = 0; i < 3; ++i) {
    ip_gen_known_hosts g(&node_generator_log(), subnets[i].prefix, subnets[i].address);
    read_known_hosts(g, c.home_dir, known_hosts_file_name(i));
    node_log.log(LOG_NOTICE, "inserting known hosts: %s", c.known_hosts.c_str());
    g.insert_known_hosts_as_given(c.known_hosts);
  }  // the generator writes its file as it goes
}

void add_checked_in_host(ph::padj::server& s, const std::string& who, std::uint32_t id_host) {
  const std::array<subnet_type, 3> subnets = current_subnets(s);
  scoped_record_lock l(s.lock, lock_known_hosts, true);
  // The directory as a first read of the files makes it: a chief that has read none yet
  // still notes its first members.
  ::mkdir(node_config.home_dir.c_str(), 0777);
  for (int i = 0; i < 3; ++i)
    if (!add_known_host(node_config.home_dir, known_hosts_file_name(i), subnets[i], id_host))
      node_log.log(LOG_ERR, "ADDS(%s): couldn't id %x to known hosts file", who.c_str(),
                   id_host);
}

void check_out_update_known_hosts(ph::padj::server& s, const hdb_host_info_list& hosts) {
  node_log.log(LOG_NOTICE, "check_out: updating list of known hosts.");
  const std::array<subnet_type, 3> subnets = current_subnets(s);
  for (int i = 0; i < 3; ++i) {
    // An address of 0 means the subnet is not set; its file is left as it is.
    if (subnets[i].address == 0) continue;
    ip_gen_known_hosts g(&node_generator_log(), subnets[i].prefix, s.own_ip);
    g.read_only = true;  // written below, under the lock
    // Read and rewrite share one exclusive lock, so an append by another process cannot be lost
    // between them. The lock is released after each file.
    scoped_record_lock l(s.lock, lock_known_hosts, true);
    read_known_hosts(g, node_config.home_dir, known_hosts_file_name(i));
    for (const hdb_host_info& r : hosts.records) {
      const std::uint32_t id = field<prop::id_host>(r);
      if (id != 0 && g.contains(id)) g.found.insert(id);
    }
    write_known_hosts(g);
  }
}

}  // namespace qbn
