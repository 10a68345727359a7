/*
 * Checks the 64-bit CRC keys that stand for the points a frame sees and for the points of a group.
 * A frame's key depends on the camera object and on the points with non-zero static weight in that
 * frame, so frames of one camera that see the same points share it and copies of the camera do
 * not. A group's key is the CRC over the indices of its points with non-zero weight, kept in
 * point_set_key_cache until a point changes; 0 there means not computed. Seq supplies the small
 * camera used for the frame keys.
 */
#include "core/objects/ph_frame_key.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace ph_frame_key_test {

// Frames 0 and 1 see points 0..3, frame 2 only points 0..2.
struct Seq {
  Seq() {
    kgs.init(1, 3, 0, false, false, 0);
    for (int f = 0; f < 3; ++f)
      for (int p = 0; p < (f < 2 ? 4 : 3); ++p)
        kgs.u_orig_insert(0, f, p, ph::vec3{0.1 * p, 0.05 * f, -1});
  }
  ph::sb_ref ref(int f) const { return {&kgs, 0, f}; }
  ph_kgsequenz kgs;
};

TEST(FrameKey, CrcOfKnownInputs) {
  const std::string abc = "abc";
  EXPECT_EQ(ph::crc64_update(ph::crc64_start, abc.data(), abc.size()), 0x46465AFFFFFFFFF9ULL);
  // With no bytes the start value comes back unchanged, all ones, and a null pointer is accepted
  // for length 0.
  EXPECT_EQ(ph::crc64_update(ph::crc64_start, nullptr, 0), ~0ULL);
  ph::track_info_track t;
  t.frames.insert(0);
  t.frames.insert(1);
  t.frames.insert(2);
  // Frames 0, 1 and 2 go into the hash as eight bytes, fewer than three 4-byte numbers would take,
  // so a run of frames is not hashed frame by frame.
  const unsigned char bytes[8] = {0, 0, 0, 0, 3, 0, 0, 0};
  EXPECT_EQ(ph::track_hash(t), ph::crc64_update(ph::crc64_start, bytes, 8));
  EXPECT_EQ(t.hash, ph::track_hash(t));  // cached
}

TEST(FrameKey, FramesSeeingTheSamePointsShareAKey) {
  Seq s;
  EXPECT_EQ(s.ref(0).hash(), s.ref(1).hash());
  EXPECT_NE(s.ref(0).hash(), s.ref(2).hash());
  // A static weight of 0 takes the point out of the frame's key.
  s.ref(1).sb().w_stat_orig(3, 0);
  EXPECT_NE(s.ref(0).hash(), s.ref(1).hash());
}

TEST(FrameKey, CopiesAndOtherCamerasHaveTheirOwnKeys) {
  Seq s;
  const std::uint64_t k0 = s.ref(0).hash();
  const ph_kgsequenz copy(s.kgs);
  const ph::sb_ref c0{&copy, 0, 0};
  EXPECT_NE(c0.hash(), k0);
  Seq other;
  EXPECT_NE(other.ref(0).hash(), k0);
  ph_kgsequenz assigned;
  assigned = other.kgs;
  EXPECT_NE((ph::sb_ref{&assigned, 0, 0}.hash()), other.ref(0).hash());
  EXPECT_THROW((ph::sb_ref{&s.kgs, 1, 0}.hash()), std::out_of_range);
  EXPECT_THROW((ph::sb_ref{&s.kgs, 0, 3}.hash()), std::out_of_range);
}

TEST(PointSetKey, KnownSetsAndWeights) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    std::vector<std::pair<int, double>> points;  // index, weight
    std::uint64_t key;
  };
  const Case cases[] = {
      {{}, 0xFFFFFFFFFFFFFFFFULL},
      {{{0, 1}}, 0xBD0BD0BDFFFFFFF0ULL},
      {{{0, 1}, {1, 1}, {2, 1}}, 0xBA245DBA17A17A18ULL},
      {{{0, 1}, {1, 0}, {2, 1}, {5, 0}}, 0},  // weight-0 points left out: the key of {0, 2}
      {{{0, 1}, {1, nan}, {2, 1}}, 0xBA245DBA17A17A18ULL},
  };
  ph_pgruppe ref02;
  ref02.p_orig_insert(0, {}, 1, false);
  ref02.p_orig_insert(2, {}, 1, false);
  for (const Case& c : cases) {
    ph_pgruppe g;
    for (const auto& [i, w] : c.points) g.p_orig_insert(i, ph::vec3{1.0 * i, 0, 0}, w, false);
    // A 0 in the table means the key of ref02, which was built without points 1 and 5. The NaN row
    // has the key of three points of weight 1, because NaN is not equal to 0 and so counts as a
    // weight.
    const std::uint64_t want = c.key != 0 ? c.key : ph::point_set_key(ref02);
    EXPECT_EQ(ph::point_set_key(g), want) << c.points.size();
    EXPECT_EQ(g.point_set_key_cache, want);
  }
}

TEST(PointSetKey, CacheResetByEveryPointChange) {
  ph_pgruppe g;
  g.p_orig_insert(0, {}, 1, false);
  const std::uint64_t k0 = ph::point_set_key(g);
  const auto reset = [&](const char* what, auto&& change) {
    // Fills the cache first; without this, a change made on an already empty cache would leave 0
    // and pass unnoticed.
    ph::point_set_key(g);
    change();
    EXPECT_EQ(g.point_set_key_cache, 0u) << what;
  };
  reset("insert", [&] { g.p_orig_insert(1, {}, 1, false); });
  EXPECT_EQ(ph::point_set_key(g),
            ph::crc64_update_u32(ph::crc64_update_u32(ph::crc64_start, 0), 1));
  reset("erase", [&] { g.p_erase(1); });
  // The key depends on the present points, not on their history: after the erase only index 0 is
  // left and k0 returns.
  EXPECT_EQ(ph::point_set_key(g), k0);
  ph::pslice slice;
  reset("slice", [&] { g.assign_slice(slice); });
  reset("clear", [&] { g.clear(); });
  EXPECT_EQ(ph::point_set_key(g), ph::crc64_start);
  // A copy carries the cached key.
  g.p_orig_insert(0, {}, 1, false);
  const std::uint64_t k = ph::point_set_key(g);
  ph_pgruppe copy(g);
  EXPECT_EQ(copy.point_set_key_cache, k);
}

}  // namespace
