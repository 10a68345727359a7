/*
 * Checks the sources of addresses for a scan: a chain of phases, the known_hosts files and the
 * ranges of a subnet. Generators are pulled through gen until they return their terminal value, 0,
 * and the results are compared with lists worked out in the tests. A known-hosts generator learns
 * its path by reading, then takes found and given ids, and merges them into the file on an
 * explicit write or, unless read-only, on destruction. The scratch directory is declared ahead of
 * the generator using it, so it still exists at that moment.
 */
#include "protocol/ip_generators.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace ip_generators_test {

namespace fs = std::filesystem;

// A fresh directory under /tmp, removed with its contents at the end of the scope.
class scratch {
 public:
  scratch() {
    char tmpl[] = "/tmp/ip_generators_test.XXXXXX";
    if (mkdtemp(tmpl)) path_ = tmpl;
  }
  ~scratch() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  std::string dir() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  void write(const std::string& name, const std::string& text) const {
    std::ofstream(file(name), std::ios::binary) << text;
  }
  std::string read(const std::string& name) const {
    std::ifstream in(file(name), std::ios::binary);
    std::ostringstream os;
    os << in.rdbuf();
    return os.str();
  }

 private:
  std::string path_;
};

struct capture_log : qbn::generator_log {
  void log(int level, const std::string& text) override { lines.emplace_back(level, text); }
  bool has(const std::string& text) const {
    for (const auto& l : lines)
      if (l.second == text) return true;
    return false;
  }
  std::vector<std::pair<int, std::string>> lines;
};

// The set gives ascending order and %x drops leading zeros, so 0x0a0b0c20 becomes a0b0c20; the
// files written by the generators are compared with this form.
std::string hex_lines(const std::set<std::uint32_t>& ids) {
  std::string s;
  char line[16];
  for (std::uint32_t id : ids) {
    std::snprintf(line, sizeof line, "%x\n", id);
    s += line;
  }
  return s;
}

// Every value up to the terminal one, at most `limit` of them.
std::vector<unsigned int> drain(kiv::generator_base<unsigned int>& g, std::size_t limit) {
  std::vector<unsigned int> out;
  // The limit is tested before gen is called, so a full result takes no further value out of the
  // generator. The terminal value is used up but not returned.
  for (unsigned int v; out.size() < limit && (v = g.gen()) != g.terminal();) out.push_back(v);
  return out;
}

// A generator of a fixed list of values, terminal 0.
struct list_gen : kiv::generator_base<unsigned int> {
  explicit list_gen(std::vector<unsigned int> v) : values(std::move(v)) {}
  unsigned int terminal() const override { return 0; }
  void reset() override { next = 0; }
  unsigned int gen() override { return next < values.size() ? values[next++] : 0; }
  std::vector<unsigned int> values;
  std::size_t next = 0;
};

struct phase_holder : kiv::phase_generator<unsigned int> {};

TEST(PhaseGenerator, RunsPhasesInOrderThenStaysExhausted) {
  // b is empty: its terminal value must lead on to c and not end the run. The 1 in c repeats one
  // from a to show that nothing is filtered.
  list_gen a({1, 2}), b({}), c({3, 1});
  phase_holder p;
  p.insert(a);
  p.insert(b);
  p.insert(c);
  p.reset();
  EXPECT_EQ(drain(p, 10), (std::vector<unsigned int>{1, 2, 3, 1})) << "repeats stay";
  EXPECT_EQ(p.gen(), 0u);
  EXPECT_EQ(p.gen(), 0u);
  p.reset();
  EXPECT_EQ(drain(p, 10), (std::vector<unsigned int>{1, 2, 3, 1})) << "after reset";
  phase_holder empty;
  EXPECT_EQ(empty.gen(), 0u);
}

TEST(KnownHosts, ReadingFiles) {
  struct read_case {
    const char* name;
    const char* text;  // null: no file
    std::set<std::uint32_t> ids;
  };
  const read_case cases[] = {
      {"missing file", nullptr, {}},
      {"empty file", "", {}},
      {"zero is dropped", "c0a8010a\n0\nc0a8010b\n", {0xc0a8010au, 0xc0a8010bu}},
      {"a bad third line ends reading", "a\nb\nzz\nc\n", {0xau, 0xbu}},
      {"any white space", " 7f000002\t7f000001 \n\n7F000003", {0x7f000001u, 0x7f000002u, 0x7f000003u}},
      {"an id beyond 32 bits ends reading", "1\n100000000\n2\n", {1u}},
  };
  for (const auto& c : cases) {
    scratch s;
    const std::string home = s.file("home");
    fs::create_directory(home);
    if (c.text) std::ofstream(home + "/known_hosts.0") << c.text;
    qbn::ip_gen_known_hosts g;
    read_known_hosts(g, home, "known_hosts.0");
    EXPECT_EQ(g.known, c.ids) << c.name;
    EXPECT_EQ(g.path, home + "/known_hosts.0") << c.name;
    EXPECT_EQ(drain(g, 100), std::vector<unsigned int>(c.ids.begin(), c.ids.end())) << c.name;
  }
}

TEST(KnownHosts, ReadingMakesTheDirectory) {
  scratch s;
  qbn::ip_gen_known_hosts g;
  read_known_hosts(g, s.file("home"), "known_hosts.1");
  EXPECT_TRUE(fs::is_directory(s.file("home")));
  EXPECT_TRUE(g.known.empty());
}

TEST(KnownHosts, FullWriteKeepsFoundAndGivenAndTheLargestOthers) {
  // The expectations rest on a limit of 64. Five found ids leave room for 59 of the seventy known,
  // the largest: 0x0a00000c (12) to 0x0a000046 (70).
  std::set<std::uint32_t> seventy, five, ten;
  for (std::uint32_t i = 1; i <= 70; ++i) seventy.insert(0x0a000000u + i);
  for (std::uint32_t i = 1; i <= 5; ++i) five.insert(0x0a010000u + i);
  for (std::uint32_t i = 1; i <= 10; ++i) ten.insert(0x0a020000u + i);
  std::set<std::uint32_t> five_and_59_largest = five;
  for (std::uint32_t i = 12; i <= 70; ++i) five_and_59_largest.insert(0x0a000000u + i);
  std::set<std::uint32_t> seventy_and_zero = seventy;
  seventy_and_zero.insert(0);

  struct write_case {
    const char* name;
    std::set<std::uint32_t> known, found, given, written;
  };
  // Found and given ids are kept even beyond the limit: 70 found are written in full, and then the
  // ten known ones are dropped although their numbers are larger.
  const write_case cases[] = {
      {"70 known, 5 found", seventy, five, {}, five_and_59_largest},
      {"70 found, 10 known", ten, seventy, {}, seventy},
      {"found and given count alike", seventy, {}, five, five_and_59_largest},
      {"zero is never written", {0, 1, 2}, {}, {}, {1, 2}},
      {"zero among the found", {}, seventy_and_zero, {}, seventy},
  };
  for (const auto& c : cases) {
    scratch s;
    qbn::ip_gen_known_hosts g;
    // Reading comes first to set the path; the known set it yields is replaced on the next line.
    read_known_hosts(g, s.dir(), "known_hosts.0");
    g.known = c.known;
    g.found = c.found;
    g.given = c.given;
    write_known_hosts(g);
    EXPECT_EQ(g.known, c.written) << c.name;
    EXPECT_EQ(s.read("known_hosts.0"), hex_lines(c.written)) << c.name;
  }
}

TEST(KnownHosts, SubnetGeneratorWritesWhenDestroyedAndGeneratesItsSubnetOnly) {
  scratch s;
  s.write("known_hosts.0", "c0a80205\nc0a8010b\n0\nc0a8010a\n");
  {
    // The host part 0x63 is masked off, so net is 192.168.1.0. Leaving the inner block destroys g,
    // and that is when the file is written.
    qbn::ip_gen_known_hosts g(nullptr, 24, 0xc0a80163u);
    EXPECT_EQ(g.net, 0xc0a80100u);
    read_known_hosts(g, s.dir(), "known_hosts.0");
    // found is filled after the read and is not generated by the drain below, but it does reach
    // the file, next to c0a80205 from another subnet. Only the 0 disappears.
    g.found = {0xc0a80101u};
    EXPECT_EQ(drain(g, 10), (std::vector<unsigned int>{0xc0a8010au, 0xc0a8010bu}));
    EXPECT_EQ(g.gen(), 0u);
  }
  EXPECT_EQ(s.read("known_hosts.0"), "c0a80101\nc0a8010a\nc0a8010b\nc0a80205\n");
  {
    qbn::ip_gen_known_hosts list;
    read_known_hosts(list, s.dir(), "known_hosts.0");
    list.found = {1};
  }
  EXPECT_EQ(s.read("known_hosts.0"), "c0a80101\nc0a8010a\nc0a8010b\nc0a80205\n")
      << "a read-only list never writes";
  qbn::ip_gen_known_hosts unset(nullptr, 0, 0);
  unset.known = {0xc0a8010au, 1};
  unset.reset();
  // Keeps the destructor from writing for an object that has read no file.
  unset.read_only = true;
  EXPECT_EQ(unset.gen(), 0u) << "an unset subnet holds no id";
}

TEST(KnownHosts, Appending) {
  const qbn::subnet_type lan{0xc0a80100u, 24};
  struct append_case {
    const char* name;
    qbn::subnet_type subnet;
    std::uint32_t id;
    std::string after;
  };
  // Zero, an id outside the subnet and an unset subnet report success but leave the file alone;
  // only the two other cases append. The 5 already there is not checked against the subnet.
  const append_case cases[] = {
      {"inside", lan, 0xc0a80114u, "5\nc0a80114\n"},
      {"zero", lan, 0, "5\n"},
      {"outside", lan, 0xc0a80705u, "5\n"},
      {"unset subnet", {0, 0}, 0xc0a80114u, "5\n"},
      {"subnet given with host bits", {0xc0a8014du, 24}, 0xc0a80114u, "5\nc0a80114\n"},
  };
  for (const auto& c : cases) {
    scratch s;
    s.write("known_hosts.2", "5\n");
    EXPECT_TRUE(qbn::add_known_host(s.dir(), "known_hosts.2", c.subnet, c.id)) << c.name;
    EXPECT_EQ(s.read("known_hosts.2"), c.after) << c.name;
  }
  scratch s;
  EXPECT_FALSE(qbn::add_known_host(s.file("missing"), "known_hosts.0", lan, 0xc0a80114u))
      << "the directory is not made";
}

TEST(KnownHosts, AppendCompactsBeyondTheLimit) {
  // Prefix 1 covers the upper half of the address space, so ids from 0xf0000000 are inside; prefix
  // 0 would mean an unset subnet.
  const qbn::subnet_type all{0x80000000u, 1};
  // 255 lines of nine bytes (2,295), unsorted with a repeat.
  std::string text;
  char line[16];
  for (int i = 0; i < 255; ++i) {
    // 7 and 254 have no common factor, so i = 0 to 253 gives each offset once in mixed order, and
    // i = 254 gives 1778 % 254 = 0, the one repeat.
    std::snprintf(line, sizeof line, "%x\n", 0xf0000000u + static_cast<unsigned>((i * 7) % 254));
    text += line;
  }
  ASSERT_EQ(text.size(), 2295u);
  scratch s;
  s.write("known_hosts.0", text);
  ASSERT_TRUE(qbn::add_known_host(s.dir(), "known_hosts.0", all, 0xfffffff0u));
  EXPECT_EQ(s.read("known_hosts.0").size(), 2304u) << "at the limit: kept as appended";
  // The next nine bytes make 2313, past the limit of 2304, and the file is rewritten. The id is
  // one already present, so 254 + 1 distinct ids remain, more than the 64 that a full write aims
  // at.
  ASSERT_TRUE(qbn::add_known_host(s.dir(), "known_hosts.0", all, 0xf0000001u));
  qbn::ip_gen_known_hosts g;
  read_known_hosts(g, s.dir(), "known_hosts.0");
  std::set<std::uint32_t> expected;
  for (int i = 0; i < 254; ++i) expected.insert(0xf0000000u + static_cast<unsigned>(i));
  expected.insert(0xfffffff0u);
  EXPECT_EQ(g.known, expected);
  EXPECT_EQ(s.read("known_hosts.0"), hex_lines(expected)) << "rewritten sorted and unique";
}

TEST(KnownHosts, SeedingFromTheSetting) {
  struct seed_case {
    const char* name;
    int prefix;
    std::uint32_t base;
    std::string setting;
    std::set<std::uint32_t> given;
    std::vector<std::string> lines;
  };
  const seed_case cases[] = {
      {"two commas", 8, 0x7f000000u, "127.0.0.7,,127.0.0.9", {0x7f000007u, 0x7f000009u},
       {"resolving 127.0.0.7...", "subnet[127.0.0.0]: inserting host 127.0.0.7 as 127.0.0.7",
        "subnet[127.0.0.0]: inserting host 127.0.0.9 as 127.0.0.9"}},
      {"other subnet", 24, 0xc0a80100u, "127.0.0.7", {},
       {"subnet[192.168.1.0]: not inserting host: 127.0.0.7 as 127.0.0.7, incompatible subnet"}},
      {"unset subnet", 0, 0, "127.0.0.7", {},
       {"subnet[0.0.0.0]: not inserting host: 127.0.0.7 as 127.0.0.7, incompatible subnet"}},
      {"empty setting", 8, 0x7f000000u, ",", {}, {}},
  };
  for (const auto& c : cases) {
    capture_log log;
    qbn::ip_gen_known_hosts g(&log, c.prefix, c.base);
    g.read_only = true;
    g.insert_known_hosts_as_given(c.setting);
    EXPECT_EQ(g.given, c.given) << c.name;
    for (const std::string& line : c.lines) EXPECT_TRUE(log.has(line)) << c.name << ": " << line;
    if (c.lines.empty()) {
      EXPECT_TRUE(log.lines.empty()) << c.name;
    }
  }
}

TEST(KnownHosts, HostIds) {
  EXPECT_EQ(qbn::get_host_id("192.168.1.10"), 0xc0a8010au);
  EXPECT_EQ(qbn::get_host_id("127.0.0.1"), 0x7f000001u);
  EXPECT_EQ(qbn::get_host_id(""), 0u);
}

// Sets or clears one variable for the life of the object.
class scoped_env {
 public:
  // Clearing matters as much as setting: a variable inherited from the caller would otherwise
  // change the ranges under test.
  scoped_env(const char* name, bool set) : name_(name) {
    if (set) {
      ::setenv(name, "1", 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~scoped_env() { ::unsetenv(name_); }

 private:
  const char* name_;
};

// The walk of one range: offsets start, start + step, ... modulo its size, inside its block.
std::vector<unsigned int> walk(std::uint32_t block, std::uint32_t size, std::uint32_t start,
                               std::uint32_t step) {
  std::vector<unsigned int> out;
  // size has to be a power of two for the mask to act as a modulo, and an odd step then reaches
  // every offset once. With size 256 and step 41 the offsets run 0, 41, ..., 246, 31, since 287 -
  // 256 = 31. Overflow of i * step does no harm, as 2^32 is a multiple of size.
  for (std::uint32_t i = 0; i < size; ++i) out.push_back(block | ((start + i * step) & (size - 1)));
  return out;
}

std::vector<unsigned int> join(std::initializer_list<std::vector<unsigned int>> parts) {
  std::vector<unsigned int> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(SubnetGenerator, RangesAroundTheOwnAddress) {
  const std::uint32_t own = 0x0a0b0c0du;  // 10.11.12.13
  struct range_case {
    const char* name;
    std::uint32_t subnet;
    int prefix;
    bool skip8, skip16;
    std::vector<unsigned int> expected;
  };
  // Ranges widen around the own address and start again at offset 0, so earlier addresses return.
  // For the own /23 that is 256 addresses, then all 512 twice. Skipping the 8-bit range also drops
  // the 1024-address walk, as the own /16 shows with and without it. Step 66841 in a /16 block
  // acts as 66841 - 65536 = 1305.
  const range_case cases[] = {
      {"own /24", 0x0a0b0c00u, 24, false, false, walk(0x0a0b0c00u, 256, 0, 41)},
      {"own /23", 0x0a0b0c00u, 23, false, false,
       join({walk(0x0a0b0c00u, 256, 0, 41), walk(0x0a0b0c00u, 512, 0, 263),
             walk(0x0a0b0c00u, 512, 0, 263)})},
      {"own /16", 0x0a0b0000u, 16, false, false,
       join({walk(0x0a0b0c00u, 256, 0, 41), walk(0x0a0b0c00u, 1024, 0, 263),
             walk(0x0a0b0000u, 65536, 0, 263)})},
      {"own /16 without the 8-bit range", 0x0a0b0000u, 16, true, false,
       walk(0x0a0b0000u, 65536, 0, 263)},
      {"own /14 without the 8-bit range", 0x0a080000u, 14, true, false,
       join({walk(0x0a0b0000u, 65536, 0, 263), walk(0x0a080000u, 1u << 18, 0, 66841),
             walk(0x0a080000u, 1u << 18, 0, 66841)})},
      {"other private /16", 0x0a010000u, 16, false, false, walk(0x0a010000u, 65536, 0, 66841)},
      {"other 172.16/12 is not private", 0xac100000u, 12, false, false, {}},
      {"other public /24", 0x08080800u, 24, false, false, {}},
  };
  for (const auto& c : cases) {
    scoped_env e8("MRV4QBN_SCANNER_SKIP_8BIT_RANGE", c.skip8);
    scoped_env e16("MRV4QBN_SCANNER_SKIP_16BIT_RANGE", c.skip16);
    scratch s;
    capture_log log;
    qbn::ip_generator2 g;
    g.init(c.subnet, c.prefix, own, s.dir(), 0, &log);
    // One value more than expected is allowed, so a generator that runs on too long shows up in
    // the size.
    const auto got = drain(g, c.expected.size() + 1);
    EXPECT_EQ(got.size(), c.expected.size()) << c.name;
    EXPECT_TRUE(got == c.expected) << c.name;
    EXPECT_EQ(g.gen(), 0u) << c.name;
    EXPECT_EQ(g.gen(), 0u) << c.name;
  }
}

TEST(SubnetGenerator, OwnSlashEightWithoutThe16BitRange) {
  scoped_env e16("MRV4QBN_SCANNER_SKIP_16BIT_RANGE", true);
  scratch s;
  qbn::ip_generator2 g;
  g.init(0x0a000000u, 8, 0x0a0b0c0du, s.dir(), 1, nullptr);
  // Only the 16-bit variable is set here, yet the 8-bit range is gone too.
  ASSERT_EQ(g.generators.size(), 2u) << "known hosts, then the whole /8";
  EXPECT_EQ(g.r5.host_mask, 0x00ffffffu);
  EXPECT_EQ(g.r5.step, 66841u);
  const auto head = drain(g, 4);
  EXPECT_EQ(head, (std::vector<unsigned int>{0x0a000000u, 0x0a000000u + 66841u,
                                             0x0a000000u + 2 * 66841u, 0x0a000000u + 3 * 66841u}));
}

TEST(SubnetGenerator, KnownHostsFirstAndWrittenBackWithWhatWasAppended) {
  scratch s;
  s.write("known_hosts.1", "a0b0c20\nc0a80101\n");
  {
    capture_log log;
    qbn::ip_generator2 g;
    g.init(0x0a0b0c00u, 24, 0x0a0b0c0du, s.dir(), 1, &log);
    EXPECT_TRUE(log.has("scanning (own) network 10.11.12.0"));
    EXPECT_TRUE(log.has("8 or less variable bits"));
    EXPECT_EQ(g.gen(), 0x0a0b0c20u) << "the known host of the subnet first";
    EXPECT_EQ(g.gen(), 0x0a0b0c00u) << "then the range";
    g.known_hosts.found.insert(0x0a0b0c21u);
    // This line is appended while g is alive and has already read the file. It survives the write
    // at the end of the block, so the destructor must take in the file's present content and not
    // just overwrite it.
    ASSERT_TRUE(qbn::add_known_host(s.dir(), "known_hosts.1", {0x0a0b0c00u, 24}, 0x0a0b0c22u));
  }
  EXPECT_EQ(s.read("known_hosts.1"), "a0b0c20\na0b0c21\na0b0c22\nc0a80101\n");
  {
    qbn::ip_generator2 never_initialised;
  }
  EXPECT_EQ(s.read("known_hosts.1"), "a0b0c20\na0b0c21\na0b0c22\nc0a80101\n");
}

TEST(SubnetGenerator, RandomOffsetsOfTheFirstThirdAndFifthRange) {
  scratch s;
  qbn::ip_generator2 g;
  g.init(0x0a000000u, 8, 0x0a0b0c0du, s.dir(), 0, nullptr);
  g.draw_random_offsets();
  EXPECT_EQ(g.r2.start, 0u);
  EXPECT_EQ(g.r4.start, 0u);
  // current moves with start and wrapped stays clear, so each walk begins at its new offset.
  for (const qbn::ip_gen_n_bit* r : {&g.r1, &g.r3, &g.r5}) {
    EXPECT_LE(r->start, r->host_mask);
    EXPECT_EQ(r->current, r->start);
    EXPECT_FALSE(r->wrapped);
  }
  // From a random offset the first range still visits its 256 addresses once each.
  std::set<unsigned int> seen;
  // No known_hosts file exists in this directory, so the first 256 values all come from r1, and
  // one full turn modulo 256 gives no repeat.
  for (int i = 0; i < 256; ++i) seen.insert(g.gen());
  EXPECT_EQ(seen.size(), 256u);
  EXPECT_EQ(*seen.begin() & 0xffffff00u, 0x0a0b0c00u);
}

}  // namespace
