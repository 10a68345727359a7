/*
 * Checks how frames are grouped by the set of points they see and how one class is then picked.
 * The scan tests use camera frames from RfsScene and alter a ray weight; the selection tests fill
 * the class map or the bit filter by hand, so the expected scores can be counted on paper.
 */
#include "core/rootframes/ph_equiclass_scan.h"

#include <gtest/gtest.h>

#include "core/rootframes/tests/rfs_scene.h"

namespace ph_equiclass_scan_test {

TEST(EquiclassScan, FramesSeeingTheSamePointsShareAClass) {
  RfsScene sc(4, 6);
  ph::frame_index_classes q;
  ph::scan(q, sc.kgs, 0);
  ASSERT_EQ(q.size(), 1u);
  EXPECT_EQ(q.begin()->second.members, (std::set<int>{0, 1, 2, 3}));
  EXPECT_EQ(q.begin()->second.points.size(), 6u);
  ph::scan(q, sc.kgs, 0);  // a second scan changes nothing
  EXPECT_EQ(q.size(), 1u);
  // Weight 0 takes point 5 out of frame 2, which therefore leaves the class of frames 0, 1 and 3.
  sc.ref(2).sb().w_stat_orig(5, 0);
  ph::frame_index_classes q2;
  ph::scan(q2, sc.kgs, 0);
  ASSERT_EQ(q2.size(), 2u);
  ph::frame_classes qr;
  for (int f = 0; f < 4; ++f) ph::scan(qr, sc.ref(f));
  EXPECT_EQ(qr.size(), 2u);
  // The scene has frames 0 to 3 and one point group, so frame 4 and group 1 are out of range.
  EXPECT_THROW(ph::scan(q, sc.kgs, 0, 4), std::out_of_range);
  EXPECT_THROW(ph::scan(q, sc.kgs, 1), std::out_of_range);
}

TEST(EquiclassScan, StereoKeyTakesPointsOfEitherEye) {
  RfsScene left(2, 4), right(2, 5);
  ph::frame_index_classes q;
  ph::scan(q, left.kgs, right.kgs, 0);
  ASSERT_EQ(q.size(), 1u);
  EXPECT_EQ(q.begin()->second.points.size(), 5u);  // point 4 is seen by the right eye only
  EXPECT_EQ(q.begin()->second.members, (std::set<int>{0, 1}));
}

TEST(EquiclassScan, ConnectedClassNeedsTheOverlap) {
  ph::frame_index_classes q;
  for (unsigned long k : {1ul, 2ul, 3ul}) {
    q[k].points.insert(static_cast<int>(k));
    q[k].members.insert(0);
  }
  EXPECT_EQ(ph::find_best_connected_equiclass_at_least(q, 2), q.end());
  q[2].points.insert(1);
  q[2].points.insert(3);
  // Class 1 is now {1,2} and scores 2 as well; the tie goes to the lower key.
  q[1].points.insert(2);
  // Class 2 {1,2,3} shares two points with class 1 {1,2} and with itself: score 2.
  EXPECT_EQ(ph::find_best_connected_equiclass_at_least(q, 2)->first, 1u);
  // Class 4 {2,3} with three frames connects to class 2 only: class 2 scores 1 + 1 + 3.
  for (int m : {0, 1, 2}) q[4].members.insert(m);
  q[4].points.insert(2);
  q[4].points.insert(3);
  EXPECT_EQ(ph::find_best_connected_equiclass_at_least(q, 2)->first, 2u);
}

TEST(EquiclassScan, PickersFromTheBitFilter) {
  ph::incremental_bitfilter b;
  int count = 42;
  // Without samples both pickers return key 0, but this one leaves count alone while the other
  // sets it to -1.
  EXPECT_EQ(ph::find_best_equiclass(b, count), 0u);
  EXPECT_EQ(count, 42);
  EXPECT_EQ(ph::find_largest_equiclass(b, count), 0u);
  EXPECT_EQ(count, -1);
  b.samples[1].n_bits = 6;
  b.samples[1].n_filtered = 5;
  b.samples[2].n_bits = 9;
  b.samples[2].n_filtered = 5;
  // Both samples have 5 filtered: here the 9 bits of sample 2 decide, below the lower key stays.
  EXPECT_EQ(ph::find_best_equiclass(b, count), 2u);
  EXPECT_EQ(count, 5);
  EXPECT_EQ(ph::find_largest_equiclass(b, count), 1u);
  EXPECT_EQ(count, 5);
}

TEST(EquiclassScan, OrderByNumberOfPointsKeepsKeyOrderOnTies) {
  ph::frame_classes q;
  for (unsigned long k : {5ul, 3ul, 9ul}) q[k];
  q[9].points.insert(1);
  ph::equiclass_order o;
  ph::order_equiclasses_by_num_points(o, q);
  std::vector<std::uint64_t> keys;
  for (const auto& [n, k] : o) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::uint64_t>{9, 3, 5}));
}

}  // namespace
