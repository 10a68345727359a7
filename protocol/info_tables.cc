/*
 * Prints the shared tables and information lists as framed text. Each out_table overload collects
 * the caption, titles and rows in a local tab_table, and done then writes the finished table to
 * the stream. The titles and the cells of a row are matched by position only, so a column has to
 * be added or removed in both places. Texts from fixed-size fields go through field_text and ids
 * through hex_text.
 */
#include "protocol/info_tables.h"

#include <cstdio>
#include <cstring>
#include <ostream>

#include "protocol/texts.h"
#include "util/tab_table.h"

namespace qbn {

namespace {

// digits is a least width, not a limit: 0x1f gives "00001f" with 6 and "1f" with 0, and a longer
// value is shown in full. Eight hex digits are the most a 32-bit value needs, so the buffer
// suffices for the widths used here.
std::string hex_text(std::uint32_t v, int digits) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%0*x", digits, v);
  return buf;
}

std::string field_text(const char* field, std::size_t n) { return {field, ::strnlen(field, n)}; }

// Caption, separator, the titles, separator; the rows follow.
void head(tab_table& t, const std::string& caption, std::initializer_list<const char*> titles) {
  t << tab_new_caption << caption << tab_new_separator << tab_new_row;
  for (const char* title : titles) t << title;
  t << tab_new_separator;
}

// The output stream receives nothing before this call, as the table is built without it.
std::ostream& done(const tab_table& t, std::ostream& os) { return os << t << '\n'; }

}  // namespace

std::ostream& out_table(const user_database& db, std::ostream& os) {
  tab_table t('+');
  head(t, "qbn::user_database", {"id_user", "color", "num_threads_reserved"});
  // The name and host texts of an entry are left out of the table.
  for (const auto& e : db)
    t << tab_new_row << hex_text(e.key.id_user, 8) << hex_text(e.value.color, 6)
      << e.value.num_threads_reserved;
  return done(t, os);
}

std::ostream& out_table(const user_host_list& l, std::ostream& os) {
  tab_table t('+');
  head(t, "qbn::user_host_list",
       {"id_user", "id_host", "num_threads_priv_reserved", "num_threads_comm_reserved"});
  // The map yields the rows in key order. Host ids are padded to 8 digits here but not in the host
  // tables, so 0x0a000001 appears as "0a000001" here and as "a000001" there.
  for (const auto& [k, v] : l)
    t << tab_new_row << hex_text(k.id_user, 8) << hex_text(k.id_host, 8)
      << v.num_threads_priv_reserved << v.num_threads_comm_reserved;
  return done(t, os);
}

std::ostream& out_table(const host_database& db, std::ostream& os) {
  tab_table t('+');
  head(t, "qbn::host_database",
       {"host:port", "sys/hostname", "id_host", "num_threads_priv", "num_threads_comm",
        "version", "performance"});
  // The + operators bind tighter than <<, so host, colon and port form a single cell.
  for (const auto& e : db)
    t << tab_new_row
      << field_text(e.key.host, sizeof e.key.host) + ":" + std::to_string(e.key.port)
      << field_text(e.value.sys_hostname, sizeof e.value.sys_hostname)
      << hex_text(e.value.id_host, 0) << e.value.num_threads_priv << e.value.num_threads_comm
      << text_version(e.value.version) << e.value.performance;
  return done(t, os);
}

std::ostream& out_table(const hdb_host_info_list& l, std::ostream& os) {
  tab_table t('+');
  // Written out instead of calling head, which takes one caption text, while this table has a
  // second one with the list's own host, port and status.
  t << tab_new_caption << "qbn::hdb_host_info_list"
    << "host:port/status: " + l.host + ":" + std::to_string(l.port) + "/" + l.status
    << tab_new_separator << tab_new_row << "host" << "port" << "id_host" << "num_threads_priv"
    << "num_threads_comm" << "version" << "performance" << tab_new_separator;
  // Slot 3, the system host name, has no column, so the cells go from slot 2 to slot 4.
  for (const hdb_host_info& r : l.records)
    t << tab_new_row << r.at<0>() << r.at<1>() << hex_text(r.at<2>(), 0) << r.at<4>()
      << r.at<5>() << text_version(r.at<6>()) << r.at<7>();
  return done(t, os);
}

std::ostream& out_table(const plain_host_list& l, std::ostream& os) {
  tab_table t('+');
  t << tab_new_caption << "qbn::plain_host_list"
    << "entries: " + std::to_string(l.size()) << tab_new_separator << tab_new_row << "id_host"
    << "ip address" << tab_new_separator;
  for (unsigned int id : l) {
    char ip[32];
    // The highest byte is the first part of the address: 0xc0a80001 gives 192.168.0.1. The longest
    // result has 15 characters and fits the buffer.
    std::snprintf(ip, sizeof ip, "%u.%u.%u.%u", id >> 24, (id >> 16) & 255u, (id >> 8) & 255u,
                  id & 255u);
    t << tab_new_row << hex_text(id, 0) << ip;
  }
  return done(t, os);
}

std::ostream& out_table(const hdb_performance_report& r, std::ostream& os) {
  tab_table t('+');
  head(t, "qbn::hdb_performance_report", {"host", "port", "performance"});
  for (const hdb_performance_entry& e : r) t << tab_new_row << e.host << e.port << e.performance;
  return done(t, os);
}

std::ostream& out_table(const process_list& pl, std::ostream& os) {
  tab_table t('+');
  head(t, "process list", {"pid", "category"});
  // The category is the low four bits of state, so a state of 0x17 is shown as category 7; the
  // higher bits are not printed.
  for (const auto& e : pl)
    t << tab_new_row << e.key << process_category_text(e.value.state & 15);
  return done(t, os);
}

std::ostream& out_table(const ld_model_info_list& l, std::ostream& os) {
  tab_table t('+');
  head(t, "ld_model_list", {"name", "linking", "path", "filename", "header"});
  // Only the records are shown; the list's host, port and status do not appear, and the same holds
  // for the skill table below.
  for (const ld_model_info& r : l.records)
    t << tab_new_row << r.at<0>() << ld_model_linking_text(r.at<1>()) << r.at<2>() << r.at<3>()
      << r.at<4>();
  return done(t, os);
}

std::ostream& out_table(const skill_info_list& l, std::ostream& os) {
  tab_table t('+');
  head(t, "skill_list", {"name", "linking", "path", "filename"});
  for (const skill_info& r : l.records)
    t << tab_new_row << r.at<0>() << skill_linking_text(r.at<1>()) << r.at<2>() << r.at<3>();
  return done(t, os);
}

}  // namespace qbn
