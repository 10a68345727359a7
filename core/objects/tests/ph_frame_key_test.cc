#include "core/objects/ph_frame_key.h"

#include <gtest/gtest.h>

#include <string>

namespace {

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
  EXPECT_EQ(ph::crc64_update(ph::crc64_start, nullptr, 0), ~0ULL);
  ph::track_info_track t;
  t.frames.insert(0);
  t.frames.insert(1);
  t.frames.insert(2);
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

}  // namespace
