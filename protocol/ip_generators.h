// Sources of IPv4 host ids (first dotted octet in the most significant byte) that the network
// scanner walks, and the known-hosts files that feed them. Every generator returns its
// terminal value (0 for all of them here) once it has nothing left, so 0 is never handed out.
//   kiv::phase_generator     runs the generators inserted into it one after the other
//   qbn::ip_gen_known_hosts  the known host ids of one subnet, ascending, with their file
//   qbn::ip_gen_n_bit        one aligned range of 2^k addresses, walked with an odd step
//   qbn::ip_generator2       one subnet: its known hosts, then growing ranges around the node
// A known-hosts file holds one id per line in lower-case hexadecimal; the node's processes
// share the files under one lock (byte 10 of the lock file), which the holder takes.
#ifndef MRV_PROTOCOL_IP_GENERATORS_H
#define MRV_PROTOCOL_IP_GENERATORS_H

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "protocol/shared_tables.h"

namespace kiv {

// Generators are members or locals of their holders and never deleted through this type.
template <typename T>
class generator_base {
 public:
  // The value gen returns when nothing is left.
  virtual T terminal() const = 0;
  // Back to the first value.
  virtual void reset() = 0;
  virtual T gen() = 0;

 protected:
  ~generator_base() = default;
};

// Runs its phases in insertion order; a phase ends when it returns its terminal value. Repeats
// across phases are handed out again. The phases are not owned and must outlive this object.
template <typename T>
class phase_generator : public generator_base<T> {
 public:
  // The last phase's terminal value (T() while there is no phase).
  T terminal() const override { return generators.empty() ? T() : generators.back()->terminal(); }
  void reset() override {
    phase = 0;
    for (generator_base<T>* g : generators) g->reset();
  }
  T gen() override {
    while (phase < static_cast<std::int32_t>(generators.size())) {
      generator_base<T>* g = generators[static_cast<std::size_t>(phase)];
      const T v = g->gen();
      if (v != g->terminal()) return v;
      ++phase;
    }
    return terminal();
  }
  virtual void insert(generator_base<T>& g) { generators.push_back(&g); }

  std::vector<generator_base<T>*> generators;
  std::int32_t phase = 0;

 protected:
  ~phase_generator() = default;
};

}  // namespace kiv

namespace qbn {

// Where the generators' lines go (the node hands in its log). Levels are LOG_ERR .. LOG_DEBUG.
class generator_log {
 public:
  virtual void log(int level, const std::string& text) = 0;

 protected:
  ~generator_log() = default;
};

// The lock that guards the known-hosts files among the node's processes; the node hands in
// byte 10 of its lock file. lock waits until granted and is false when that failed.
class known_hosts_lock {
 public:
  virtual bool lock(bool exclusive) = 0;
  virtual void unlock() = 0;

 protected:
  ~known_hosts_lock() = default;
};

// The mask of the top `prefix` bits; a prefix of 0 (an unset subnet) gives the mask of 32, so
// such a subnet holds no id but its own address. Prefixes above 32 count as 32.
std::uint32_t subnet_net_mask(int prefix);
// "%d.%d.%d.%d" from the most significant byte down.
std::string dotted(std::uint32_t id);

// The known hosts of one subnet. Built either as a read-only list (no subnet: every id is
// generated, the file is never written) or as a subnet generator, which writes its file back
// with write_known_hosts when it is destroyed unless read_only was set meanwhile.
class ip_gen_known_hosts final : public kiv::generator_base<unsigned int> {
 public:
  // Read-only list.
  ip_gen_known_hosts() = default;
  // Subnet generator of the subnet of `prefix` bits around `base`.
  ip_gen_known_hosts(generator_log* log, int prefix, std::uint32_t base);
  ~ip_gen_known_hosts();
  ip_gen_known_hosts(const ip_gen_known_hosts&) = delete;
  ip_gen_known_hosts& operator=(const ip_gen_known_hosts&) = delete;

  // Makes this a subnet generator (to be written when destroyed) and resets it.
  void set_subnet(generator_log* log, int prefix, std::uint32_t base);

  unsigned int terminal() const override { return 0; }
  // The cursor to the smallest known id; needed after `known` changed.
  void reset() override { cursor = known.begin(); }
  // The next known id inside the subnet, ascending; found and given ids are not generated.
  unsigned int gen() override;

  // Puts each comma-separated piece of a `known_hosts` setting that resolves to an id inside
  // the subnet into `given`. Pieces are not trimmed; empty ones are skipped.
  void insert_known_hosts_as_given(const std::string& list);
  // Whether id lies inside the subnet.
  bool contains(std::uint32_t id) const { return (id & net_mask) == net; }

  generator_log* log = nullptr;  // not owned; null logs nothing
  std::int32_t prefix_bits = 0;
  std::uint32_t net = 0;  // masked
  std::uint32_t host_mask = 0;
  std::uint32_t net_mask = 0;
  bool read_only = true;
  std::string path;  // set by read_known_hosts
  std::set<std::uint32_t> known;
  std::set<std::uint32_t> found;
  std::set<std::uint32_t> given;
  std::set<std::uint32_t>::const_iterator cursor = known.begin();
};

// Known-hosts files. A file written whole holds at most this many ids, unless its found and
// given ids alone are more; appends rewrite it sorted once it is longer than compact_bytes.
inline constexpr std::size_t known_hosts_max_ids = 64;
inline constexpr long known_hosts_compact_bytes = 2304;

// "known_hosts.%d" of subnet index 0, 1, 2.
std::string known_hosts_file_name(int index);
// Sets g.path to directory/file_name, makes the directory (last component only, mode 0777
// under the umask; errors ignored), adds the file's ids to g.known up to the first word that
// is no 32-bit hexadecimal number, drops 0, and resets g. A missing file adds nothing.
void read_known_hosts(ip_gen_known_hosts& g, const std::string& directory,
                      const std::string& file_name);
// Merges found and given into known, drops the smallest other ids while more than 64 remain,
// and writes known ascending to g.path. An unwritable file is left as it was, silently.
void write_known_hosts(ip_gen_known_hosts& g);
// Appends id to directory/file_name when it lies inside `subnet` (its address masked first);
// compacts the file once it is longer than compact_bytes. False only when the file cannot
// be opened for appending; id 0 and ids outside the subnet write nothing and give true.
bool add_known_host(const std::string& directory, const std::string& file_name,
                    const subnet_type& subnet, std::uint32_t id);
// The first IPv4 address the resolver gives for name (a dotted address is itself); 0 when
// there is none.
std::uint32_t get_host_id(const std::string& name);

// One aligned range of 2^k addresses from `start`, each exactly once (the step is odd), then
// the terminal value 0. A range of k = 0 (or 32, by the arithmetic modulo 32) is one address.
class ip_gen_n_bit final : public kiv::generator_base<unsigned int> {
 public:
  // The block of k bits that holds `address`, walked with `step`; then reset.
  void configure(std::uint32_t address, int k, std::uint32_t step);
  // Start of the walk at offset (cut to the range).
  void set_start(std::uint32_t offset);

  unsigned int terminal() const override { return 0; }
  void reset() override {
    current = 0;
    start = 0;
    wrapped = false;
  }
  unsigned int gen() override;

  std::int32_t bits = 0;  // 32 - k, for information
  std::uint32_t base = 0;
  std::uint32_t host_mask = 0;
  std::uint32_t net_mask = 0;
  std::uint32_t current = 0;
  std::uint32_t start = 0;
  bool wrapped = false;
  std::uint32_t step = 0;
};

// The generator of one configured subnet: its known hosts, then, on the node's own network,
// ranges of growing size around the own address (vb = 32 - prefix variable bits):
//   vb <= 8         R1 the subnet, step 41
//   9 <= vb <= 16   R1 own /24 step 41, R2 min(vb, 10) bits step 263, R3 the subnet step 263
//   vb >= 17        R1, R2 as above, R3 16 bits step 263, R4 min(vb, 18) bits and R5 the
//                   subnet, both step 66841
// The variables MRV4QBN_SCANNER_SKIP_8BIT_RANGE (from R3 on) and ..._16BIT_RANGE (R5 only)
// leave out the small ranges. Another network is walked whole (R5) only when it is private
// (192.168/16 with vb <= 8, 172.16/12 with vb <= 16, 10/8 with vb <= 24), else known hosts
// only. An initialised generator writes its known-hosts file back when destroyed, under an
// exclusive lock and after reading the file again, so ids appended meanwhile survive.
class ip_generator2 final : public kiv::phase_generator<unsigned int> {
 public:
  ip_generator2() = default;
  ~ip_generator2();
  ip_generator2(const ip_generator2&) = delete;
  ip_generator2& operator=(const ip_generator2&) = delete;

  // Configures ranges and phases; reads the subnet's known-hosts file under a shared lock.
  // The log and the lock are not owned (either may be null).
  void init(std::uint32_t subnet_address, int prefix, std::uint32_t own_address,
            const std::string& home_directory, int index, generator_log* log,
            known_hosts_lock* lock = nullptr);
  // Random start offsets of R1, R3 and R5, each from the C generator seeded with the clock's
  // microseconds; R2 and R4 start at 0.
  void draw_random_offsets();

  generator_log* log = nullptr;
  known_hosts_lock* lock = nullptr;
  std::int32_t prefix_bits = 0;
  std::int32_t variable_bits = 0;
  std::uint32_t network = 0;
  std::uint32_t host_mask = 0;
  std::uint32_t net_mask = 0;
  std::string home_dir;
  std::int32_t subnet_index = 0;
  ip_gen_n_bit r1, r2, r3, r4, r5;
  ip_gen_known_hosts known_hosts;  // read-only until init
};

}  // namespace qbn

#endif
