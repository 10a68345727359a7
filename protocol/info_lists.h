// The information lists that nodes exchange, and the codecs of the shared tables and the
// resources record: records and wire forms. Records inside lists are property lists, each
// written and read as a reply frame; a list travels as its header, an int32 count and the
// records, and a reader leaves the list exactly count records long, growing it as they arrive.
// Byte images of the shared tables are checked on reading: a count outside the table's
// capacity fails, and every text field ends with a zero byte.
#ifndef MRV_PROTOCOL_INFO_LISTS_H
#define MRV_PROTOCOL_INFO_LISTS_H

#include <cstdint>
#include <iosfwd>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "protocol/catalogue.h"
#include "protocol/shared_tables.h"

namespace qbn {

// Codecs of the shared records. The resources travel as: num_clients, num_threads_comm_in_use,
// priv_in_use[4], num_cores, num_threads_comm, num_threads_priv, priv_users[4], then the used
// entries of clients and of comm_users; 52 bytes plus 4 per used entry.
bool write_obj(wire_out& out, const resources& r);
bool read_obj(wire_in& in, resources& r);
// Whole-table byte images (places beyond the count included).
bool write_obj(wire_out& out, const process_list& t);
bool read_obj(wire_in& in, process_list& t);
bool write_obj(wire_out& out, const host_database& t);
bool read_obj(wire_in& in, host_database& t);
bool write_obj(wire_out& out, const user_database& t);
bool read_obj(wire_in& in, user_database& t);

// The counted forms of the user table and the process list, which no message of the node uses:
// the count, then the first count entries as one block of byte images. The reader refuses a
// count outside 0 to the table's capacity before it stores anything.
bool write_counted(wire_out& out, const user_database& t);
bool read_counted(wire_in& in, user_database& t);
bool write_counted(wire_out& out, const process_list& t);
bool read_counted(wire_in& in, process_list& t);

template <>
struct wire_min_size<resources> : std::integral_constant<std::size_t, 52> {};
template <>
struct wire_min_size<process_list> : std::integral_constant<std::size_t, sizeof(process_list)> {};
template <>
struct wire_min_size<host_database> : std::integral_constant<std::size_t, sizeof(host_database)> {};
template <>
struct wire_min_size<user_database> : std::integral_constant<std::size_t, sizeof(user_database)> {};

// The user-host table in process memory; sent as a count and 12-byte entries in key order.
// Reading stores each entry under its key and keeps the keys the message does not name.
struct user_host_list : std::map<key_uhdb_type, value_uhdb_type> {
  static constexpr int max_entries = 131072;
};
bool write_obj(wire_out& out, const user_host_list& l);
bool read_obj(wire_in& in, user_host_list& l);

// Host lists.
using hdb_host_info = s2c_c_gvar<msg::hdb_host_info_rec>;
struct hdb_host_info_list {
  // A list describes one host database: a longer one read from a peer is refused.
  static constexpr int max_records = host_database::capacity;

  std::string host;  // header, filled by whoever publishes the list
  std::int32_t port = 0;
  std::string status;
  std::vector<hdb_host_info> records;

  hdb_host_info_list() = default;
  // One record per entry of the table, in table order; the header empty.
  explicit hdb_host_info_list(const host_database& db);
};
bool write_obj(wire_out& out, const hdb_host_info_list& l);
bool read_obj(wire_in& in, hdb_host_info_list& l);

// Host ids (IPv4 address numbers): a count and one block of unsigned int.
struct plain_host_list : std::vector<unsigned int> {};
bool write_obj(wire_out& out, const plain_host_list& l);
bool read_obj(wire_in& in, plain_host_list& l);

// Performance figures per host, unique by (host, port).
struct hdb_performance_entry {
  std::string host;
  std::int32_t port = 0;
  float performance = 0;
  friend bool operator<(const hdb_performance_entry& a, const hdb_performance_entry& b) {
    return a.host != b.host ? a.host < b.host : a.port < b.port;
  }
};
struct hdb_performance_report : std::set<hdb_performance_entry> {};
// Reading adds to the report; an entry whose key is present leaves the present one.
bool write_obj(wire_out& out, const hdb_performance_report& r);
bool read_obj(wire_in& in, hdb_performance_report& r);

// The host database and its reports; the caller holds lock byte 5 (shared to read the table,
// exclusive to change it).
// Empties the report, then one entry (host, port, performance) per table entry.
void fill_performance_report(const host_database& db, hdb_performance_report& r);
// For every table entry that the report names: a known figure p becomes 0.9 p + 0.1 r, an
// unknown one (0 or less) becomes r. Entries the report does not name stay; report entries
// of hosts not in the table are ignored.
void apply_performance_report(host_database& db, const hdb_performance_report& r);

// The host-database file: one line per entry in table order, "host port id_host sys_hostname
// num_threads_priv num_threads_comm version performance", ids and version in lowercase hex
// without leading zeros. Every line written reads back: an entry whose host or system name is
// empty or holds white space is left out, and a figure that is not finite is written as 0.
std::ostream& host_database_to_text(const host_database& db, std::ostream& os);
// Empties the table, then stores each line by its key. A line that is not eight fields of
// their types is passed over (and added to `unreadable`, when given); the others are kept. A
// line first removes every entry of the same address and port; texts are cut to 63 bytes; a
// full table drops new keys.
std::istream& host_database_from_text(host_database& db, std::istream& in,
                                      std::vector<std::string>* unreadable = nullptr);

// Process lists.
using process_info = s2c_c_gvar<msg::process_info_rec>;
struct process_info_list {
  // As many processes as the shared process list holds: a longer list read from a peer is
  // refused.
  static constexpr int max_records = process_list::capacity;

  std::string host;
  std::int32_t port = 0;
  std::string sys_hostname;
  std::string status;
  std::vector<process_info> records;

  // Refills the records from the system's process table (the processes whose listing line
  // holds "mrv4qbn", in process-id order, category 7) and sets status: "ok", or
  // "empty process list???" with false when none is found, or
  // "process_info_list: could not open pipe" with false when the table cannot be read.
  // host, port and sys_hostname stay. `table_dir` is the process table's directory.
  bool get_from_system(const std::string& table_dir = "/proc");
};
bool write_obj(wire_out& out, const process_info_list& l);
bool read_obj(wire_in& in, process_info_list& l);

struct key_host_port_type {
  std::string host;
  std::int32_t port = 0;
  friend bool operator<(const key_host_port_type& a, const key_host_port_type& b) {
    return a.host != b.host ? a.host < b.host : a.port < b.port;
  }
};
// The process lists of several nodes, by (host, port).
struct process_info_network_list : std::map<key_host_port_type, process_info_list> {};

// How a skill is linked.
enum linkage_enum { linkage_plugin = 0, linkage_static = 1, linkage_builtin = 2 };

// Lens-model and skill lists: header (host, port, status), then the records.
using ld_model_info = s2c_c_gvar<msg::ld_model_info_rec>;
using skill_info = s2c_c_gvar<msg::skill_info_rec>;
struct ld_model_info_list {
  std::string host;
  std::int32_t port = 0;
  std::string status;
  std::vector<ld_model_info> records;
};
struct skill_info_list {
  std::string host;
  std::int32_t port = 0;
  std::string status;
  std::vector<skill_info> records;

  void insert(const std::string& name, linkage_enum linking, const std::string& path,
              const std::string& filename);
};
bool write_obj(wire_out& out, const ld_model_info_list& l);
bool read_obj(wire_in& in, ld_model_info_list& l);

bool write_obj(wire_out& out, const skill_info_list& l);
bool read_obj(wire_in& in, skill_info_list& l);

template <>
struct wire_min_size<user_host_list> : std::integral_constant<std::size_t, 4> {};
template <>
struct wire_min_size<hdb_host_info_list> : std::integral_constant<std::size_t, 16> {};
template <>
struct wire_min_size<plain_host_list> : std::integral_constant<std::size_t, 4> {};
template <>
struct wire_min_size<hdb_performance_report> : std::integral_constant<std::size_t, 4> {};
template <>
struct wire_min_size<process_info_list> : std::integral_constant<std::size_t, 20> {};
template <>
struct wire_min_size<ld_model_info_list> : std::integral_constant<std::size_t, 16> {};
template <>
struct wire_min_size<skill_info_list> : std::integral_constant<std::size_t, 16> {};

}  // namespace qbn

#endif
