/*
 * Pins the memory layout of the shared tables and the behaviour of the sorted, fixed-capacity map
 * they are built on. Offsets and total size are fixed numbers, so moving or resizing a field shows
 * up here. The map tests use the process list: lookups rely on the keys being in ascending order,
 * which insert and erase have to keep.
 */
#include "protocol/shared_tables.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <sstream>

namespace shared_tables_test {

using qbn::host_database;
using qbn::process_list;

TEST(SharedTables, FieldOffsetsOfTheByteImages) {
  using hp = host_database::pair_type;
  // Each offset is the one before plus that field's room: 64 + 4 = 68 for id_host, 68 + 4 = 72 for
  // sys_hostname, 72 + 64 = 136 for num_threads_priv.
  EXPECT_EQ(offsetof(hp, key.port), 64u);
  EXPECT_EQ(offsetof(hp, value.id_host), 68u);
  EXPECT_EQ(offsetof(hp, value.sys_hostname), 72u);
  EXPECT_EQ(offsetof(hp, value.num_threads_priv), 136u);
  EXPECT_EQ(offsetof(hp, value.num_threads_comm), 138u);
  EXPECT_EQ(offsetof(hp, value.version), 140u);
  EXPECT_EQ(offsetof(hp, value.performance), 144u);
  EXPECT_EQ(offsetof(host_database, places), 4u);
  using up = qbn::user_database::pair_type;
  EXPECT_EQ(offsetof(up, value.name), 4u);
  EXPECT_EQ(offsetof(up, value.host), 36u);
  EXPECT_EQ(offsetof(up, value.color), 68u);
  EXPECT_EQ(offsetof(up, value.num_threads_reserved), 72u);
  using uh = qbn::user_host_table::pair_type;
  EXPECT_EQ(offsetof(uh, value.num_threads_priv_reserved), 8u);
  EXPECT_EQ(offsetof(uh, value.num_threads_comm_reserved), 10u);
  EXPECT_EQ(offsetof(qbn::resources, clients), 52u);
  EXPECT_EQ(offsetof(qbn::resources, comm_users), 180u);
}

TEST(SharedTables, SixTablesFillTheSegmentButItsLast256Bytes) {
  // The shared variables record takes 320 bytes; the segment is 1,678,076 bytes.
  std::size_t tables = 320 + sizeof(qbn::resources) + sizeof(process_list) + sizeof(host_database) +
                       sizeof(qbn::user_database) + sizeof(qbn::user_host_table);
  // This also catches a field added at the end of a structure, which leaves the offsets checked
  // above unchanged.
  EXPECT_EQ(tables + 256, 1678076u);
}

process_list with_pids(std::initializer_list<int> pids) {
  process_list l;
  for (int p : pids) l.insert(p, qbn::process_entry{p / 100});
  return l;
}

TEST(ShmMap, InsertKeepsOrderAndReplacesExistingKeys) {
  process_list l = with_pids({700, 100, 300});
  ASSERT_TRUE(l.insert(500, {5}));
  ASSERT_EQ(l.count, 4);
  int expect[] = {100, 300, 500, 700};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(l.places[i].key, expect[i]);
  ASSERT_TRUE(l.insert(300, {9}));
  EXPECT_EQ(l.count, 4);
  EXPECT_EQ(l.lookup(300)->state, 9);
}

TEST(ShmMap, LowerBoundFindAndErase) {
  process_list l = with_pids({100, 300, 700});
  struct {
    // lower is the index of the first key not below the one sought: 101 gives 1, the place of 300.
    // For 900 it is 3, equal to count, so it is a place to insert at and not an entry. find gives
    // -1 unless the key at that place is equal.
    int key, lower, found;
  } cases[] = {{-5, 0, -1}, {100, 0, 0}, {101, 1, -1}, {300, 1, 1}, {700, 2, 2}, {900, 3, -1}};
  for (auto c : cases) {
    EXPECT_EQ(l.lower_bound(c.key), c.lower) << c.key;
    EXPECT_EQ(l.find(c.key), c.found) << c.key;
  }
  EXPECT_EQ(process_list().lower_bound(42), 0);
  EXPECT_FALSE(l.erase(200));
  EXPECT_EQ(l.count, 3);
  EXPECT_TRUE(l.erase(700));
  EXPECT_EQ(l.count, 2);
  EXPECT_EQ(l.places[1].key, 300);
  // Erasing the first entry has to move the rest down: 300 goes from place 1 to place 0.
  EXPECT_TRUE(l.erase(100));
  EXPECT_EQ(l.places[0].key, 300);
}

TEST(ShmMap, FullTableIgnoresNewKeys) {
  auto l = std::make_unique<process_list>();
  // Even keys fill all 1023 places, which leaves 1 as a new key that would belong between 0 and 2.
  for (int i = 0; i < 1023; ++i) ASSERT_TRUE(l->insert(2 * i, {1}));
  EXPECT_FALSE(l->insert(1, {1}));
  EXPECT_EQ(l->count, 1023);
  EXPECT_EQ(l->find(1), -1);
  EXPECT_TRUE(l->insert(2, {7}));  // an existing key still takes its new value
  EXPECT_EQ(l->lookup(2)->state, 7);
}

TEST(SharedTables, KeyOrders) {
  qbn::key_hdb_type a, b;
  qbn::copy_text_field(a.host, sizeof a.host, "alpha");
  qbn::copy_text_field(b.host, sizeof b.host, "alphabet");
  a.port = 9;
  b.port = 1;
  EXPECT_TRUE(a < b);  // a shorter name sorts before its continuations, whatever the port
  b = a;
  b.port = 10;
  EXPECT_TRUE(a < b);
  EXPECT_TRUE((qbn::key_uhdb_type{1, 5} < qbn::key_uhdb_type{2, 0}));
  // The ids compare as unsigned: taken as signed, 0x80000000 would be negative and sort first.
  EXPECT_TRUE((qbn::key_uhdb_type{0x7fffffffu, 0} < qbn::key_uhdb_type{0x80000000u, 0}));
}

TEST(SharedTables, CopyTextFieldCutsAndZeroFills) {
  char field[8];
  std::memset(field, 'x', sizeof field);
  qbn::copy_text_field(field, sizeof field, "abcdefghij");
  EXPECT_STREQ(field, "abcdefg");
  // The field still holds "abcdefg", so writing just "ab" and a terminator would leave "defg"
  // behind it.
  qbn::copy_text_field(field, sizeof field, "ab");
  for (int i = 2; i < 8; ++i) EXPECT_EQ(field[i], 0);
}

TEST(SharedTables, SubnetTextForm) {
  std::ostringstream os;
  os << qbn::subnet_type{0xC0A80100u, 24} << ' ' << qbn::subnet_type{};
  EXPECT_EQ(os.str(), "192.168.1.0/24 0.0.0.0/0");
}

}  // namespace
