// The node pool's free lists: size classes, reuse, slabs, and the hand-back of an ended
// thread's blocks. (Under AddressSanitizer the nodes themselves use the plain heap.)
#include "xmlmodel/node_pool.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <thread>
#include <vector>

namespace node_pool_test {

using namespace kivxml::pool;

TEST(NodePoolTest, SizeClasses) {
  const std::pair<std::size_t, std::size_t> cases[] = {
      {1, 0}, {16, 0}, {17, 1}, {48, 2}, {512, 31}, {513, classes}, {0, classes}};
  for (const auto& [bytes, c] : cases) EXPECT_EQ(class_of(bytes), c) << bytes;
}

TEST(NodePoolTest, BlocksAreDistinctAlignedAndReusedLastInFirstOut) {
  shared_lists shared;
  free_lists own;
  std::set<void*> seen;
  const std::size_t c = class_of(40);  // 48-byte blocks
  const std::size_t per_slab = slab_bytes / 48;
  std::vector<void*> got;
  for (std::size_t i = 0; i < per_slab + 10; ++i) {  // into a second slab
    void* p = take(own, shared, c);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % grain, 0u);
    EXPECT_TRUE(seen.insert(p).second);
    got.push_back(p);
  }
  for (std::size_t i = 0; i + 1 < got.size(); ++i) {
    const auto a = reinterpret_cast<std::uintptr_t>(got[i]);
    const auto b = reinterpret_cast<std::uintptr_t>(got[i + 1]);
    EXPECT_GE(a > b ? a - b : b - a, 48u);  // never overlapping
  }
  give(own, got[3], c);
  EXPECT_EQ(take(own, shared, c), got[3]);
  void* small = take(own, shared, class_of(16));
  EXPECT_EQ(seen.count(small), 0u);
}

TEST(NodePoolTest, AnEndedThreadsBlocksGoToTheOthers) {
  shared_lists shared;
  const std::size_t c = class_of(100);
  std::vector<void*> made;
  std::thread maker([&] {
    free_lists own;
    for (int i = 0; i < 1000; ++i) made.push_back(take(own, shared, c));
    shared.hand_back(own);  // the rest of its slab
  });
  maker.join();
  std::thread freer([&] {
    free_lists own;
    for (void* p : made) give(own, p, c);
    shared.hand_back(own);
    EXPECT_EQ(own.lists[c], nullptr);
  });
  freer.join();
  free_lists mine;
  std::set<void*> again;
  for (int i = 0; i < 1000; ++i) again.insert(take(mine, shared, c));
  for (void* p : made) EXPECT_EQ(again.count(p), 1u);
}

}  // namespace
