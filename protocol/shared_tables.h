// The records of the node's shared tables and of the fixed-size values that travel as their byte
// image. Every layout here is a wire format as well as the layout in the shared segment:
// little-endian integers, no padding beyond what the offsets below fix. The sizes are checked
// at compile time; a change of any of them breaks every peer.
#ifndef MRV_PROTOCOL_SHARED_TABLES_H
#define MRV_PROTOCOL_SHARED_TABLES_H

#include <cstdint>
#include <cstring>
#include <iosfwd>

#include "protocol/shm_map.h"

namespace qbn {

// An IPv4 subnet: address with the first dotted octet in the most significant byte, and the
// prefix length. An address of 0 means "not set". Text form "a.b.c.d/prefix".
struct subnet_type {
  std::uint32_t address = 0;
  std::int32_t prefix = 0;
};
std::ostream& operator<<(std::ostream& os, const subnet_type& s);

// The shared resources record (lock byte 1 and the server's resources mutex). Its wire order
// differs from the field order (see the resources codec).
struct resources {
  static constexpr int max_clients = 32;
  static constexpr int max_comm_users = 256;
  static constexpr int num_priv = 4;

  std::int32_t num_clients = 0;              // used entries of clients
  std::int32_t num_threads_comm_in_use = 0;  // used entries of comm_users
  std::int32_t num_cores = 0;
  std::int32_t num_threads_comm = 0;
  std::int32_t num_threads_priv = 0;
  std::uint32_t priv_users[num_priv] = {};        // the privileged user ids, written at check-in
  std::int32_t priv_in_use[num_priv] = {};        // privileged threads in use, per privileged id
  std::uint32_t clients[max_clients] = {};        // users running a job service here
  std::uint32_t comm_users[max_comm_users] = {};  // one user id per communal thread in use
};

// The process list: process id (signed) to state; the low four bits of the state are the
// process category.
struct process_entry {
  std::int32_t state = 0;
};
using process_list = shm_map<std::int32_t, process_entry, 1023>;

// Process states as the roles set them.
enum process_state_enum {
  ps_parent = 0,
  ps_computational = 1,
  ps_responder = 2,
  ps_undefined = 3,
  ps_news = 4,
  ps_updater = 5,
  ps_scanner = 6,
  ps_ended_service = 7,
  ps_terminated = 8,
  ps_updater_udp = 9,
};

// Host database key: host name (zero-terminated, at most 63 characters, compared byte-wise over
// at most 64 bytes), then port.
struct key_hdb_type {
  char host[64] = {};
  std::int32_t port = 0;
  friend bool operator<(const key_hdb_type& a, const key_hdb_type& b) {
    int c = std::strncmp(a.host, b.host, sizeof a.host);
    return c != 0 ? c < 0 : a.port < b.port;
  }
};
struct value_hdb_type {
  std::uint32_t id_host = 0;
  char sys_hostname[64] = {};
  std::int16_t num_threads_priv = 0;
  std::int16_t num_threads_comm = 0;
  std::uint32_t version = 0;
  float performance = 0;  // 0 or less: none known
};
using host_database = shm_map<key_hdb_type, value_hdb_type, 512>;

// User database: user id to name, host, colour 0xRRGGBB and reserved threads. Texts hold at
// most 31 bytes and a zero; the bytes after it are zero.
struct key_udb_type {
  std::uint32_t id_user = 0;
  friend bool operator<(const key_udb_type& a, const key_udb_type& b) {
    return a.id_user < b.id_user;
  }
};
struct value_udb_type {
  char name[32] = {};
  char host[32] = {};
  std::uint32_t color = 0;
  std::uint32_t num_threads_reserved = 0;
};
using user_database = shm_map<key_udb_type, value_udb_type, 256>;

// User-host table: (user id, host id), both unsigned, to the threads the user holds there.
struct key_uhdb_type {
  std::uint32_t id_user = 0;
  std::uint32_t id_host = 0;
  friend bool operator<(const key_uhdb_type& a, const key_uhdb_type& b) {
    return a.id_user != b.id_user ? a.id_user < b.id_user : a.id_host < b.id_host;
  }
};
struct value_uhdb_type {
  std::int16_t num_threads_priv_reserved = 0;
  std::int16_t num_threads_comm_reserved = 0;
};
// The shared user-host table; it travels as a qbn::user_host_list, never as an image.
using user_host_table = shm_map<key_uhdb_type, value_uhdb_type, 131072>;

// Copies the text s into a fixed field of n bytes: at most n-1 bytes, zero-filled behind.
void copy_text_field(char* field, std::size_t n, const char* s);

static_assert(sizeof(subnet_type) == 8);
static_assert(sizeof(resources) == 1204);
static_assert(sizeof(process_list) == 8188);
static_assert(sizeof(key_hdb_type) == 68 && sizeof(value_hdb_type) == 80);
static_assert(sizeof(host_database::pair_type) == 148 && sizeof(host_database) == 75780);
static_assert(sizeof(user_database::pair_type) == 76 && sizeof(user_database) == 19460);
static_assert(sizeof(key_uhdb_type) == 8 && sizeof(value_uhdb_type) == 4);
static_assert(sizeof(user_host_table::pair_type) == 12 && sizeof(user_host_table) == 1572868);

}  // namespace qbn

#endif
