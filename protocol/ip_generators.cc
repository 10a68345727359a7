/*
 * Yields candidate addresses of a subnet for a scan and keeps the ids of known hosts in small text
 * files. ip_generator2::init reads the file and queues the known ids and the ranges as phases,
 * which the base class runs in turn; 0 ends a phase. draw_random_offsets belongs between init and
 * the first gen, because configure and reset put the starts back to 0. Ids placed in found or
 * given reach the file when the generator is destroyed.
 */
#include "protocol/ip_generators.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <syslog.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "protocol/sockapi.h"
#include "util/kiv_replace_file.h"
#include "util/kiv_split.h"

namespace qbn {

std::uint32_t subnet_net_mask(int prefix) {
  // A 32-bit value must not be shifted by 32, so the border prefixes return early. For 24 the
  // shift is 8 and the mask 0xffffff00.
  if (prefix <= 0 || prefix >= 32) return ~0u;
  return ~0u << (32 - prefix);
}

std::string dotted(std::uint32_t id) {
  char text[16];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", id >> 24, (id >> 16) & 255u, (id >> 8) & 255u,
                id & 255u);
  return text;
}

namespace {

void log_line(generator_log* log, int level, const std::string& text) {
  if (log) log->log(level, text);
}

// Whitespace-separated hexadecimal ids up to the first word that is none (or exceeds 32 bits).
void read_ids(std::istream& in, std::set<std::uint32_t>& ids) {
  std::string word;
  while (in >> word) {
    // Eight digits fill 32 bits, so the shift below cannot overflow. Leading zeros count too: the
    // nine digits 000000001 end the reading, and ids read before them stay.
    if (word.size() > 8) return;
    std::uint32_t id = 0;
    for (char c : word) {
      int d;
      if (c >= '0' && c <= '9')
        d = c - '0';
      else if (c >= 'a' && c <= 'f')
        d = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F')
        d = c - 'A' + 10;
      else
        return;
      id = id << 4 | static_cast<std::uint32_t>(d);
    }
    ids.insert(id);
  }
}

// Truncates and writes ids ascending, one lower-case hexadecimal id per line.
// The file replaced whole: a full disk leaves the old ids.
bool write_ids(const std::string& path, const std::set<std::uint32_t>& ids) {
  std::string text;
  char line[16];
  for (std::uint32_t id : ids) {
    std::snprintf(line, sizeof line, "%x\n", id);
    text += line;
  }
  std::string err;
  return kiv::replace_file(path, text, 0666, err);
}

}  // namespace

ip_gen_known_hosts::ip_gen_known_hosts(generator_log* l, int prefix, std::uint32_t base) {
  set_subnet(l, prefix, base);
}

ip_gen_known_hosts::~ip_gen_known_hosts() {
  if (!read_only) write_known_hosts(*this);
}

void ip_gen_known_hosts::set_subnet(generator_log* l, int prefix, std::uint32_t base) {
  log = l;
  prefix_bits = prefix;
  net_mask = subnet_net_mask(prefix);
  host_mask = ~net_mask;
  net = base & net_mask;
  read_only = false;
  reset();
}

// Ids outside the subnet are passed over but stay in known. A default-built list has net_mask and
// net 0, so contains holds for each id.
unsigned int ip_gen_known_hosts::gen() {
  while (cursor != known.end()) {
    const std::uint32_t id = *cursor++;
    if (contains(id)) return id;
  }
  return terminal();
}

void ip_gen_known_hosts::insert_known_hosts_as_given(const std::string& list) {
  std::vector<std::string> pieces;
  kiv::split_nonempty(std::back_inserter(pieces), list, ",");
  for (const std::string& piece : pieces) {
    log_line(log, LOG_DEBUG, "resolving " + piece + "...");
    const std::uint32_t id = get_host_id(piece);
    if (id == 0) continue;
    const std::string where = "subnet[" + dotted(net) + "]: ";
    if (contains(id)) {
      given.insert(id);
      log_line(log, LOG_NOTICE, where + "inserting host " + piece + " as " + dotted(id));
    } else {
      log_line(log, LOG_NOTICE,
               where + "not inserting host: " + piece + " as " + dotted(id) +
                   ", incompatible subnet");
    }
  }
}

std::string known_hosts_file_name(int index) {
  char name[32];
  std::snprintf(name, sizeof name, "known_hosts.%d", index);
  return name;
}

void read_known_hosts(ip_gen_known_hosts& g, const std::string& directory,
                      const std::string& file_name) {
  g.path = directory + "/" + file_name;
  ::mkdir(directory.c_str(), 0777);
  std::ifstream in(g.path);
  if (in) {
    read_ids(in, g.known);
    // 0 is the terminal value; left in, it would end the walk at once, being the smallest id.
    g.known.erase(0u);
  }
  g.reset();
}

// Only ids that are neither found nor given are cut, smallest first. With 60 known ids and 10 new
// ones, 4 of them already known, 56 others remain; 56 + 10 is 66, so two go and 64 are written.
void write_known_hosts(ip_gen_known_hosts& g) {
  std::set<std::uint32_t> u = g.found;
  u.insert(g.given.begin(), g.given.end());
  std::set<std::uint32_t> d;
  for (std::uint32_t id : g.known)
    if (!u.count(id)) d.insert(id);
  while (d.size() + u.size() > known_hosts_max_ids && !d.empty()) d.erase(d.begin());
  d.insert(u.begin(), u.end());
  g.known.swap(d);
  g.known.erase(0u);
  // After the swap the cursor still points into the old set, which is destroyed on return.
  g.reset();
  write_ids(g.path, g.known);
}

bool add_known_host(const std::string& directory, const std::string& file_name,
                    const subnet_type& subnet, std::uint32_t id) {
  if (id == 0) return true;
  // The subnet setting may hold host bits (it is stored as given): compare with its network.
  const std::uint32_t mask = subnet_net_mask(subnet.prefix);
  if ((id & mask) != (subnet.address & mask)) return true;
  const std::string path = directory + "/" + file_name;
  std::FILE* f = std::fopen(path.c_str(), "a");
  if (!f) return false;
  // The flush makes a failed write show up here and leaves ftell at the end of the file, so length
  // is the file's size.
  const bool written = std::fprintf(f, "%x\n", id) > 0 && std::fflush(f) == 0;
  const long length = std::ftell(f);
  if (std::fclose(f) != 0 || !written) return false;
  // A line takes at most 9 bytes, so lines written here get this far only after more than 256 of
  // them. The set drops duplicates, but the 64-id limit is not applied. The caller must hold the
  // lock, or an append between read and replace is lost.
  if (length > known_hosts_compact_bytes) {
    std::set<std::uint32_t> ids;
    std::ifstream in(path);
    read_ids(in, ids);
    in.close();
    write_ids(path, ids);
  }
  return true;
}

std::uint32_t get_host_id(const std::string& name) {
  if (name.empty()) return 0;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (::getaddrinfo(name.c_str(), nullptr, &hints, &res) != 0 || !res) return 0;
  std::uint32_t id = 0;
  for (addrinfo* a = res; a; a = a->ai_next) {
    if (a->ai_family != AF_INET || !a->ai_addr) continue;
    const auto* in = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
    id = sockapi::ip_addr_str_to_num(sockapi::ip_addr_num_to_str(ntohl(in->sin_addr.s_addr)));
    break;
  }
  ::freeaddrinfo(res);
  return id;
}

void ip_gen_n_bit::configure(std::uint32_t address, int k, std::uint32_t s) {
  bits = 32 - k;
  // For k = 8 this is 255. For k = 32 the shift becomes 0 and so does the mask, which leaves one
  // address; a shift by 32 would be undefined.
  host_mask = (1u << (static_cast<unsigned>(k) % 32u)) - 1u;
  net_mask = ~host_mask;
  base = address & net_mask;
  step = s;
  reset();
}

void ip_gen_n_bit::set_start(std::uint32_t offset) {
  start = current = offset & host_mask;
  wrapped = false;
}

// An odd step meets each offset of a power-of-two range once before it returns to start. With 4
// bits and step 41 the walk goes 0, 9, 2, 11 and on to 7, then 0 again. The first visit to start
// sets wrapped; the second ends the walk, and later calls keep giving the terminal value.
unsigned int ip_gen_n_bit::gen() {
  const std::uint32_t c = current;
  if (c == start) {
    if (wrapped) return terminal();
    wrapped = true;
  }
  current = (c + step) & host_mask;
  return (c & host_mask) | base;
}

namespace {

// These have to stay odd, or gen would miss addresses. 263 is 0x107, so one step moves on by a /24
// and 7 addresses.
constexpr std::uint32_t step_r1 = 41, step_r23 = 263, step_r45 = 66841;

bool in_block(std::uint32_t address, std::uint32_t block, int prefix) {
  return (address & subnet_net_mask(prefix)) == block;
}

}  // namespace

void ip_generator2::init(std::uint32_t subnet_address, int prefix, std::uint32_t own_address,
                         const std::string& home_directory, int index, generator_log* l,
                         known_hosts_lock* lk) {
  if (prefix < 0) prefix = 0;
  if (prefix > 32) prefix = 32;
  log = l;
  lock = lk;
  subnet_index = index;
  prefix_bits = prefix;
  variable_bits = 32 - prefix;
  host_mask = (1u << (static_cast<unsigned>(variable_bits) % 32u)) - 1u;
  net_mask = ~host_mask;
  network = subnet_address & net_mask;
  home_dir = home_directory;

  known_hosts.set_subnet(log, prefix, network);  // the same masks: prefix 0 masks like 32
  {
    const bool locked = lock && lock->lock(false);
    read_known_hosts(known_hosts, home_dir, known_hosts_file_name(index));
    if (locked) lock->unlock();
  }
  insert(known_hosts);

  const int vb = variable_bits;
  if ((own_address & net_mask) == network) {
    log_line(log, LOG_NOTICE, "scanning (own) network " + dotted(network));
    const bool skip8 = std::getenv("MRV4QBN_SCANNER_SKIP_8BIT_RANGE") != nullptr;
    const bool skip16 = std::getenv("MRV4QBN_SCANNER_SKIP_16BIT_RANGE") != nullptr;
    if (vb <= 8) {
      log_line(log, LOG_NOTICE, "8 or less variable bits");
      r1.configure(own_address, vb, step_r1);
      insert(r1);
    } else if (vb <= 16) {
      log_line(log, LOG_NOTICE, "16 or less variable bits");
      r1.configure(own_address, 8, step_r1);
      // Capped by vb to stay inside the subnet. For prefix 20, vb is 12 and the three ranges hold
      // 256, 1024 and 4096 addresses.
      r2.configure(own_address, vb < 10 ? vb : 10, step_r23);
      r3.configure(own_address, vb, step_r23);
      if (!skip8) {
        insert(r1);
        insert(r2);
      }
      insert(r3);
    } else {
      log_line(log, LOG_NOTICE, "24 or less variable bits");
      r1.configure(own_address, 8, step_r1);
      r2.configure(own_address, 10, step_r23);
      r3.configure(own_address, 16, step_r23);
      r4.configure(own_address, vb < 18 ? vb : 18, step_r45);
      r5.configure(own_address, vb, step_r45);
      if (!skip16) {
        if (!skip8) {
          insert(r1);
          insert(r2);
        }
        insert(r3);
        insert(r4);
      }
      insert(r5);
    }
    return;
  }
  log_line(log, LOG_NOTICE, "scanning (other) network " + dotted(network));
  const bool is_private = (vb <= 8 && in_block(network, 0xC0A80000u, 16)) ||
                          (vb <= 16 && in_block(network, 0xAC100000u, 12)) ||
                          (vb <= 24 && in_block(network, 0x0A000000u, 8));
  if (is_private) {
    r5.configure(network, vb, step_r45);
    insert(r5);
  }
}

void ip_generator2::draw_random_offsets() {
  for (ip_gen_n_bit* r : {&r1, &r3, &r5}) {
    timeval tv;
    ::gettimeofday(&tv, nullptr);
    std::srand(static_cast<unsigned>(tv.tv_usec));
    r->set_start(static_cast<std::uint32_t>(std::rand()));
  }
}

ip_generator2::~ip_generator2() {
  if (known_hosts.read_only) return;
  const bool locked = lock && lock->lock(true);
  read_known_hosts(known_hosts, home_dir, known_hosts_file_name(subnet_index));
  write_known_hosts(known_hosts);
  if (locked) lock->unlock();
  // The member's own destructor runs after this body and would otherwise write the file a second
  // time, after the lock was released.
  known_hosts.read_only = true;
}

}  // namespace qbn
