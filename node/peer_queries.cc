/*
 * Gathers what the node tells others about its users, threads, processes and lens models, with
 * small helpers for writing bytes, deriving colours and testing white space. The shared tables are
 * reached through reading views, whose scope decides how long a lock byte is held. The load
 * document is built in two phases: the tables are copied one at a time, then joined and written
 * with no lock held.
 */
#include "node/locked_tables.h"
#include "node/peer_queries.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <map>
#include <ostream>

#include "node/applog.h"
#include "node/hash_id.h"
#include "node/local_host.h"
#include "node/server.h"
#include "protocol/property_access.h"
#include "protocol/sys_io.h"
#include "util/xml_status.h"

using qbn::node_log;
namespace p = qbn::prop;

bool write_plain_string(int fd, const char* bytes, std::int32_t length) {
  const std::size_t n = length > 0 ? static_cast<std::size_t>(length) : 0;
  if (qbn::write_full(fd, bytes, n)) return true;
  node_log.log(LOG_ERR, "write_plain_string failed: %s", std::strerror(errno));
  return false;
}

// The circle has six sectors of 255 steps, in each of which one channel moves and two stand still.
// For id_user mod 1530 = 600 the sector is 2 and p is 90, giving (0, 255, 90).
void make_user_id_and_color(const std::string& user, const std::string& host, int n,
                            std::uint32_t& id_user, std::uint32_t& color) {
  id_user = qbn::hash_id(user, host, static_cast<std::uint32_t>(n));
  const std::uint32_t h = id_user % 1530u, p = h % 255u;
  std::uint32_t c[3];
  switch (h / 255u) {
    case 0: c[0] = 255, c[1] = p, c[2] = 0; break;
    case 1: c[0] = 255 - p, c[1] = 255, c[2] = 0; break;
    case 2: c[0] = 0, c[1] = 255, c[2] = p; break;
    case 3: c[0] = 0, c[1] = 255 - p, c[2] = 255; break;
    case 4: c[0] = p, c[1] = 0, c[2] = 255; break;
    default: c[0] = 255, c[1] = 0, c[2] = 255 - p; break;
  }
  // The count is a shift: outside 0 to 8 it would be undefined, so it stops at the ends.
  const int fade = n < 0 ? 0 : (n > 8 ? 8 : n);
  // w is the share of white out of 255: 0 for n = 0, 15 for n = 4, 255 for n = 8. With n = 4, (0,
  // 255, 90) becomes (15, 255, 99).
  const std::uint32_t w = (256u >> (8 - fade)) - 1;
  for (std::uint32_t& v : c) v = (v * (255 - w) + 255 * w) / 255;
  color = (c[0] << 16) | (c[1] << 8) | c[2];
}

bool is_space_char(int c) {
  if (c >= 0 && c <= 127)
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
  // isspace is defined only for EOF and the values of an unsigned char, so anything outside -1 to
  // 255 answers false without the call.
  return c >= -1 && c <= 255 && std::isspace(c) != 0;
}

void build_ld_model_info_list(ph::padj::server&, qbn::ld_model_info_list& list) {
  qbn::fill_ld_model_info_list(list);
}

void build_gprc(ph::padj::server& s, qbn::process_info_list& list) {
  list.host = s.host;
  list.port = s.port;
  list.sys_hostname = qbn::host_name();
  if (!list.get_from_system()) {
    node_log.log(LOG_ERR, "build_gprc: qbn::process_info_list::get_from_system failed: %s.",
                 std::strerror(errno));
    return;
  }
  // Taken only after the system listing is done, so the byte is not held during it. Processes
  // missing from the shared list keep the category the listing gave them.
  qbn::reading<qbn::process_list> procs(s);
  for (qbn::process_info& r : list.records)
    if (const qbn::process_entry* e = procs->lookup(field<p::pid>(r)))
      field<p::process_category>(r) = static_cast<short>(e->state & 15);
}

namespace {

// Threads of one host: the users holding them, as id and count in id order.
struct host_threads {
  std::string sys_hostname;
  std::map<std::uint32_t, long> comm, priv;
};

long total(const std::map<std::uint32_t, long>& m) {
  long n = 0;
  for (const auto& [id, count] : m) n += count;
  return n;
}

// Writes one element per thread, not per user: id 26 with count 2 appears as 1a twice. The map's
// order puts id 0, the free threads, first.
void clients_line(qbn::xml_writer& w, const std::map<std::uint32_t, long>& m) {
  w.indent();
  std::ostream& os = w.stream();
  char buf[16];
  for (const auto& [id, count] : m) {
    std::snprintf(buf, sizeof buf, "%x", id);
    for (long i = 0; i < count; ++i) os << "<clnt>" << buf << "</clnt>";
  }
  os << '\n';
}

// strnlen stops at the field's size, so a field filled to its end without a null is read
// correctly.
std::string text_of(const char* field, std::size_t n) { return {field, ::strnlen(field, n)}; }

}  // namespace

// Each block ends its view before the next begins, so no two table bytes are held together. The
// copies may therefore stem from slightly different moments, and the join has to allow for that.
std::ostream& build_load_xml(ph::padj::server& s, std::ostream& os) {
  std::map<std::uint32_t, qbn::value_udb_type> users;
  {
    qbn::reading<qbn::user_database> udb(s);
    for (const auto& e : *udb) users.emplace(e.key.id_user, e.value);
  }
  std::map<std::uint32_t, qbn::host_database::pair_type> hosts;
  {
    qbn::reading<qbn::host_database> hdb(s);
    for (const auto& e : *hdb) hosts.emplace(e.value.id_host, e);
  }
  std::map<qbn::key_hdb_type, host_threads> threads;
  {
    qbn::reading<qbn::user_host_table> uhdb(s);
    for (const auto& e : *uhdb) {
      const auto h = hosts.find(e.key.id_host);
      // The reservation's host is not in the copy taken earlier, so there is no entry to show it
      // under.
      if (h == hosts.end()) continue;
      host_threads& t = threads[h->second.key];
      if (e.value.num_threads_comm_reserved > 0)
        t.comm[e.key.id_user] += e.value.num_threads_comm_reserved;
      if (e.value.num_threads_priv_reserved > 0)
        t.priv[e.key.id_user] += e.value.num_threads_priv_reserved;
    }
  }
  for (const auto& [id, e] : hosts) {
    // Creates the entry when no one has reserved threads there, so an idle host is listed too.
    host_threads& t = threads[e.key];
    t.sys_hostname = text_of(e.value.sys_hostname, sizeof e.value.sys_hostname);
    // Every free thread shows as client 0.
    const long free_comm = e.value.num_threads_comm - total(t.comm);
    const long free_priv = e.value.num_threads_priv - total(t.priv);
    // With 8 communal threads and 5 reserved, client 0 gets 3. Reservations above the host's count
    // give a negative difference, and no free thread is shown.
    if (free_comm > 0) t.comm[0] += free_comm;
    if (free_priv > 0) t.priv[0] += free_priv;
  }

  qbn::xml_writer w(os);
  w.open("load");
  w.open("users");
  for (const auto& [id, v] : users) {
    w.open("user");
    w.leaf_hex("id_user", id);
    w.leaf("user", text_of(v.name, sizeof v.name));
    w.leaf("host", text_of(v.host, sizeof v.host));
    char color[16];
    std::snprintf(color, sizeof color, "%06x", v.color);
    w.leaf("color", color, false);
    w.close("user");
  }
  w.close("users");
  for (const auto& [key, t] : threads) {
    w.open("threads");
    w.leaf("status", "ok", false);
    w.leaf("host", text_of(key.host, sizeof key.host));
    w.leaf("port", key.port);
    w.leaf("sys_hostname", t.sys_hostname);
    w.open("comm");
    clients_line(w, t.comm);
    w.close("comm");
    w.open("priv");
    clients_line(w, t.priv);
    w.close("priv");
    w.close("threads");
  }
  w.close("load");
  w.flush();
  return os;
}
