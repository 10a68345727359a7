/*
 * Turns the shared tables, the resources record and the exchanged lists into wire bytes and back.
 * Each writer has a reader that takes the same fields in the same order, so both must change
 * together. Small templates do the common work: counted records for the lists, and whole images or
 * counted blocks for the tables. Readers check a count before using it as a length, and text
 * fields that arrive inside table images are closed with a zero byte before the table is handed
 * on. A false result means that the object was not completely written or read.
 */
#include "protocol/info_lists.h"

#include <climits>

namespace qbn {

namespace {

// Header values, count, records.
template <typename Rec>
bool write_records(wire_out& out, const std::vector<Rec>& records) {
  if (!write_obj(out, static_cast<std::int32_t>(records.size()))) return false;
  return write_obj(out, records.data(), static_cast<int>(records.size()));
}

// A count beyond `limit` (or beyond what the wire may size) is refused before anything grows;
// the records then grow as they arrive.
template <typename Rec>
bool read_records(wire_in& in, std::vector<Rec>& records, std::int64_t limit = INT32_MAX) {
  std::int32_t c;
  if (!read_obj(in, c) || !wire_count_ok(c, sizeof(Rec)) || c > limit) return false;
  // Passes on the least number of bytes that c records can take, before the first of them is read.
  in.expect(wire_min_size<Rec>::value * static_cast<std::size_t>(c));
  return read_elements(records, static_cast<std::size_t>(c),
                       [&](Rec& r) { return read_obj(in, r); });
}

template <typename T>
bool write_image(wire_out& out, const T& t) {
  return out.put(&t, sizeof t);
}

// The image lands in place as its bytes arrive; one whose count lies outside the capacity is
// refused and left empty, so that nobody walks places that are not there.
template <typename T>
bool read_image(wire_in& in, T& t) {
  if (!in.get(&t, sizeof t)) return false;
  if (t.count_valid()) return true;
  t.count = 0;
  return false;
}

// Overwrites the last byte whatever it holds: a text that fills all n bytes loses its last
// character, a shorter one is unchanged.
void terminate(char* field, std::size_t n) { field[n - 1] = '\0'; }

// Must run after the count has been checked, because the loop relies on it to find the entries.
// Both ways of reading a user table, image and counted, end here.
void terminate_texts(user_database& t) {
  for (auto& e : t) {
    terminate(e.value.name, sizeof e.value.name);
    terminate(e.value.host, sizeof e.value.host);
  }
}

template <typename T>
bool write_counted_table(wire_out& out, const T& t) {
  // The count is tested first and && stops at the first failure, so a table with a bad count puts
  // no bytes on the wire and no place outside the array is read.
  return t.count_valid() && write_obj(out, t.count) && write_obj(out, t.places, t.count);
}

template <typename T>
bool read_counted_table(wire_in& in, T& t) {
  std::int32_t c;
  if (!read_count(in, c, T::capacity)) return false;
  // The count stays 0 while the places are overwritten and is set only once the whole block is in.
  // A read that breaks off thus leaves an empty table instead of a mix of old and new entries. A
  // refused count returns earlier and leaves the old table as it was.
  t.count = 0;
  if (!read_obj(in, t.places, c)) return false;
  t.count = c;
  return true;
}

}  // namespace

bool write_obj(wire_out& out, const resources& r) {
  int clients = r.num_clients, comm = r.num_threads_comm_in_use;
  // Both counts serve as array lengths below, so they are checked before the first byte goes out;
  // a record with a bad count writes nothing.
  if (clients < 0 || clients > resources::max_clients || comm < 0 ||
      comm > resources::max_comm_users)
    return false;
  return write_obj(out, r.num_clients) && write_obj(out, r.num_threads_comm_in_use) &&
         write_obj(out, r.priv_in_use, resources::num_priv) && write_obj(out, r.num_cores) &&
         write_obj(out, r.num_threads_comm) && write_obj(out, r.num_threads_priv) &&
         write_obj(out, r.priv_users, resources::num_priv) && write_obj(out, r.clients, clients) &&
         write_obj(out, r.comm_users, comm);
}

bool read_obj(wire_in& in, resources& r) {
  if (!read_count(in, r.num_clients, resources::max_clients) ||
      !read_count(in, r.num_threads_comm_in_use, resources::max_comm_users))
    return false;
  // The counts travel first because they size the two arrays at the end. With 3 clients and 2 comm
  // users this is 4 * 5 = 20 bytes, and the whole record takes 52 + 20 = 72.
  in.expect(4 * static_cast<std::size_t>(r.num_clients + r.num_threads_comm_in_use));
  return read_obj(in, r.priv_in_use, resources::num_priv) && read_obj(in, r.num_cores) &&
         read_obj(in, r.num_threads_comm) && read_obj(in, r.num_threads_priv) &&
         read_obj(in, r.priv_users, resources::num_priv) &&
         read_obj(in, r.clients, r.num_clients) &&
         read_obj(in, r.comm_users, r.num_threads_comm_in_use);
}

bool write_obj(wire_out& out, const process_list& t) { return write_image(out, t); }
bool read_obj(wire_in& in, process_list& t) { return read_image(in, t); }
bool write_obj(wire_out& out, const host_database& t) { return write_image(out, t); }
bool read_obj(wire_in& in, host_database& t) {
  // An image with a bad count returns here, before the loop below could walk its entries.
  if (!read_image(in, t)) return false;
  for (auto& e : t) {
    terminate(e.key.host, sizeof e.key.host);
    terminate(e.value.sys_hostname, sizeof e.value.sys_hostname);
  }
  return true;
}
bool write_obj(wire_out& out, const user_database& t) { return write_image(out, t); }
bool read_obj(wire_in& in, user_database& t) {
  if (!read_image(in, t)) return false;
  terminate_texts(t);
  return true;
}

bool write_counted(wire_out& out, const user_database& t) { return write_counted_table(out, t); }
bool read_counted(wire_in& in, user_database& t) {
  if (!read_counted_table(in, t)) return false;
  terminate_texts(t);
  return true;
}
bool write_counted(wire_out& out, const process_list& t) { return write_counted_table(out, t); }
bool read_counted(wire_in& in, process_list& t) { return read_counted_table(in, t); }

bool write_obj(wire_out& out, const user_host_list& l) {
  if (!write_obj(out, static_cast<std::int32_t>(l.size()))) return false;
  for (const auto& [k, v] : l)
    if (!write_obj(out, k) || !write_obj(out, v)) return false;
  return true;
}

bool read_obj(wire_in& in, user_host_list& l) {
  std::int32_t c;
  if (!read_obj(in, c) || c > user_host_list::max_entries) return false;
  // A count of zero or less is accepted as an empty message and leaves the map as it was.
  if (c < 1) return true;
  in.expect(12 * static_cast<std::size_t>(c));
  for (std::int32_t i = 0; i < c; ++i) {
    key_uhdb_type k;
    value_uhdb_type v;
    if (!read_obj(in, k) || !read_obj(in, v)) return false;
    // Assignment replaces the value of a key that is already present, so the last of several equal
    // keys wins. If a later entry fails to read, the ones stored before it remain.
    l[k] = v;
  }
  return true;
}

hdb_host_info_list::hdb_host_info_list(const host_database& db) {
  records.resize(static_cast<std::size_t>(db.count_valid() ? db.count : 0));
  std::size_t i = 0;
  for (const auto& e : db) {
    // The records were sized beforehand, so each one is filled in place. The slot numbers are the
    // field order of the record, and the table printer reads them by the same numbers.
    hdb_host_info& r = records[i++];
    r.at<0>().assign(e.key.host, ::strnlen(e.key.host, sizeof e.key.host));
    r.at<1>() = e.key.port;
    r.at<2>() = e.value.id_host;
    r.at<3>().assign(e.value.sys_hostname,
                     ::strnlen(e.value.sys_hostname, sizeof e.value.sys_hostname));
    r.at<4>() = e.value.num_threads_priv;
    r.at<5>() = e.value.num_threads_comm;
    r.at<6>() = e.value.version;
    r.at<7>() = e.value.performance;
  }
}

bool write_obj(wire_out& out, const hdb_host_info_list& l) {
  return write_obj(out, l.host) && write_obj(out, l.port) && write_obj(out, l.status) &&
         write_records(out, l.records);
}
bool read_obj(wire_in& in, hdb_host_info_list& l) {
  return read_obj(in, l.host) && read_obj(in, l.port) && read_obj(in, l.status) &&
         read_records(in, l.records, hdb_host_info_list::max_records);
}

bool write_obj(wire_out& out, const plain_host_list& l) {
  return write_obj(out, static_cast<std::int32_t>(l.size())) &&
         write_obj(out, l.data(), static_cast<int>(l.size()));
}
bool read_obj(wire_in& in, plain_host_list& l) {
  std::int32_t c;
  // A refused count returns before the list is touched.
  if (!read_obj(in, c) || !wire_count_ok(c, sizeof(unsigned int))) return false;
  return read_grown(in, l, static_cast<std::size_t>(c));
}

bool write_obj(wire_out& out, const hdb_performance_report& r) {
  if (!write_obj(out, static_cast<std::int32_t>(r.size()))) return false;
  // Host texts differ in length, so entries go out one by one, not as a block. The set's order
  // makes the output sorted by host, then port.
  for (const auto& e : r)
    if (!write_obj(out, e.host) || !write_obj(out, e.port) || !write_obj(out, e.performance))
      return false;
  return true;
}
bool read_obj(wire_in& in, hdb_performance_report& r) {
  std::int32_t c;
  if (!read_obj(in, c) || !wire_count_ok(c, 12)) return false;
  // 12 bytes is the least an entry takes: 4 for the port, 4 for the figure and 4 for an empty host
  // text. A count below zero is passed on as 0, since the cast would make it huge.
  in.expect(12 * static_cast<std::size_t>(c > 0 ? c : 0));
  for (std::int32_t i = 0; i < c; ++i) {
    // A fresh entry is made on each pass because its host text is moved into the set.
    hdb_performance_entry e;
    if (!read_obj(in, e.host) || !read_obj(in, e.port) || !read_obj(in, e.performance))
      return false;
    r.insert(std::move(e));
  }
  return true;
}

bool write_obj(wire_out& out, const process_info_list& l) {
  return write_obj(out, l.host) && write_obj(out, l.port) && write_obj(out, l.sys_hostname) &&
         write_obj(out, l.status) && write_records(out, l.records);
}
bool read_obj(wire_in& in, process_info_list& l) {
  // The limit is the capacity of the shared process list, so a longer list is refused before any
  // record is read.
  return read_obj(in, l.host) && read_obj(in, l.port) && read_obj(in, l.sys_hostname) &&
         read_obj(in, l.status) && read_records(in, l.records, process_info_list::max_records);
}

void skill_info_list::insert(const std::string& name, linkage_enum linking, const std::string& path,
                             const std::string& filename) {
  // Appends without looking for the name, so inserting a skill twice gives two records. The
  // reference holds only until the vector grows again, which cannot happen within this call.
  skill_info& r = records.emplace_back();
  r.at<0>() = name;
  r.at<1>() = static_cast<short>(linking);
  r.at<2>() = path;
  r.at<3>() = filename;
}

bool write_obj(wire_out& out, const ld_model_info_list& l) {
  return write_obj(out, l.host) && write_obj(out, l.port) && write_obj(out, l.status) &&
         write_records(out, l.records);
}
bool read_obj(wire_in& in, ld_model_info_list& l) {
  // No shared table bounds this list, so read_records keeps its default limit and wire_count_ok
  // alone caps the count. The skill list below is read the same way.
  return read_obj(in, l.host) && read_obj(in, l.port) && read_obj(in, l.status) &&
         read_records(in, l.records);
}
bool write_obj(wire_out& out, const skill_info_list& l) {
  return write_obj(out, l.host) && write_obj(out, l.port) && write_obj(out, l.status) &&
         write_records(out, l.records);
}
bool read_obj(wire_in& in, skill_info_list& l) {
  return read_obj(in, l.host) && read_obj(in, l.port) && read_obj(in, l.status) &&
         read_records(in, l.records);
}

}  // namespace qbn
