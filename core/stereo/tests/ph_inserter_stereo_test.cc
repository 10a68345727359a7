/*
 * Tests ph::inserter_stereo on a scene of one point group and four frames: the poses after
 * placement and refinement, the handling of a frame that cannot be fitted, the search for the
 * offset scale and its cost function. Every case starts from a fresh scene, because the inserter
 * writes poses, definedness and offsets into the secondary and messages into the logger. Tests of
 * the poses call place_secondary and then refine_secondary; opt_interocular does its own placing
 * and refining.
 */
#include "core/stereo/ph_inserter_stereo.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "core/objects/ph_sbs_stat.h"
#include "core/stereo/tests/stereo_scene.h"

namespace ph_inserter_stereo_test {

using stereoscene::max_abs_diff;
using stereoscene::scene;

// Bound for the entries of a rotation matrix. For small turns an entry differs by about the angle
// in radians, so this is a ten-thousandth of the scene's toe-in of 0.01.
constexpr double kPose = 1e-6;

// Counts the lines that begin with start. The search is pinned to position 0, so "prescale: 2"
// does not count as a "scale: " line.
int count_lines(const std::string& text, const std::string& start) {
  std::istringstream in(text);
  int n = 0;
  for (std::string l; std::getline(in, l);) n += l.rfind(start, 0) == 0 ? 1 : 0;
  return n;
}

TEST(InserterStereo, PlacedAndRefinedOntoTheTruth) {
  struct Row {
    const char* name;
    int rot_policy;
    bool exact_orientation;  // the policy can reach the true toe-in
  };
  // The toe-in is a turn about the secondary's own y axis, so srp_y reaches it as well as srp_xyz
  // does. Without rotation the secondary keeps the primary's orientation, and the true position
  // and deviation, which belong to the toed-in pose, are not compared.
  const Row rows[] = {{"about y", ph::srp_y, true},
                      {"free", ph::srp_xyz, true},
                      {"no rotation", ph::srp_none, false}};
  for (const Row& r : rows) {
    scene s;
    ph::inserter_stereo ins = s.inserter(r.rot_policy, ph::szp_ignore);
    ins.place_secondary();
    for (int pass = 0; pass < 3; ++pass) ins.refine_secondary();
    for (int f = 0; f < 4; ++f) {
      const ph_sbuendel& b = scene::sb(s.sec, 0, f);
      EXPECT_TRUE(s.sec.sbs[0].entries[f].first) << r.name << ", frame " << f;
      EXPECT_EQ(b.status, ph::CALCULATED) << r.name << ", frame " << f;
      if (r.exact_orientation) {
        EXPECT_LT(max_abs_diff(b.orn, s.truth_orn(0, f)), kPose) << r.name << ", frame " << f;
        EXPECT_LT(max_abs_diff(b.pos, s.truth_pos(0, f)), 1e-4) << r.name << ", frame " << f;
      } else {
        EXPECT_LT(max_abs_diff(b.orn, scene::sb(s.prim, 0, f).orn), 1e-12) << r.name;
      }
    }
    if (r.exact_orientation) {
      EXPECT_LT(ph::dev_sbs_pg(s.sec.sbs[0], s.pgs[0]), 1e-8) << r.name;
    }
  }
}

TEST(InserterStereo, ThrowingRotationFitUndefinesThatFrameOnly) {
  scene s;
  // Frame 1 of the secondary keeps a ray to one point only: the rotation fit has too few.
  ph_sbuendel& b1 = scene::sb(s.sec, 0, 1);
  for (int p = 1; p < stereoscene::kPoints; ++p) b1.rays.erase(p);
  ph::inserter_stereo ins = s.inserter(ph::srp_y, ph::szp_ignore);
  ins.place_secondary();
  ins.refine_secondary();
  for (int f = 0; f < 4; ++f) {
    // Definedness is held twice, as the entry's flag and as membership in the set, and both must
    // agree.
    EXPECT_EQ(s.sec.sbs[0].entries[f].first, f != 1) << "frame " << f;
    EXPECT_EQ(s.sec.sbs[0].defined.contains(static_cast<unsigned long>(f)), f != 1);
  }
  // Frame 2 comes after the failing frame 1, so this shows that the run went on past the failure.
  EXPECT_EQ(scene::sb(s.sec, 0, 2).status, ph::CALCULATED);
}

TEST(InserterStereo, InterocularSearchFindsTheGroupScale) {
  struct Row {
    const char* name;
    double prescribed;  // the offset the secondary carries; the group needs 6.5
    double scale;       // the scale the search must find
  };
  // Both rows lead back to the true offset: 3.25 * 2 = 6.5 and -6.5 * -1 = 6.5. The second needs a
  // search that also covers negative scales.
  for (const Row& r : {Row{"half the offset", 3.25, 2.0}, Row{"mirrored offset", -6.5, -1.0}}) {
    scene s;
    for (ph_kgeometrie& g : s.sec.kg) ph::set_stereo_offset(g, {r.prescribed, 0, 0});
    ph::inserter_stereo ins = s.inserter(ph::srp_y, ph::szp_ignore);
    ins.opt_interocular(1);
    EXPECT_TRUE(ins.scale_found) << r.name;
    // The tolerance is relative, 4e-3 for scale 2; the absolute value keeps it positive for scale
    // -1.
    EXPECT_NEAR(ins.scale, r.scale, 2e-3 * std::fabs(r.scale)) << r.name;
    // Uses the scale as found, not the expected one, so the search's inaccuracy does not enter and
    // the tight bound holds.
    EXPECT_NEAR(s.sec.kg[0].iocular, r.prescribed * ins.scale, 1e-12) << r.name;
    EXPECT_EQ(ins.offset_base.size(), 4u) << r.name;
    // The base must come out of the search unscaled, since the scale counts from the prescribed
    // offset and not from the last one tried.
    EXPECT_EQ(ins.offset_base[0][0], r.prescribed) << r.name;
    // Progress 0 at the start, 0 ... 31 in the scan, 36 ... 49 in the search, of 48.
    std::vector<int> want{0};
    for (int i = 0; i < 32; ++i) want.push_back(i);
    for (int k = 36; k <= 49; ++k) want.push_back(k);
    EXPECT_EQ(s.logger.progress, want) << r.name;
    EXPECT_EQ(s.logger.text, " [optimizing interocular /48]") << r.name;
    EXPECT_EQ(s.logger.deleted, 5) << r.name;
    EXPECT_EQ(s.logger.n_pg, 1) << r.name;
    const std::string text = s.log_text();
    // Fourteen lines match the fourteen progress values 36 ... 49 of the search.
    EXPECT_EQ(count_lines(text, "scale: "), 14) << r.name;
    EXPECT_EQ(count_lines(text, "Exponentielle Abtastung"), 1) << r.name;
    EXPECT_EQ(count_lines(text, "Fibonacci-Optimierung"), 1) << r.name;
  }
}

TEST(InserterStereo, NoScaleToFind) {
  struct Row {
    const char* name;
    bool zero_offsets;  // else: no primary frame, so every sample costs +infinity
  };
  for (const Row& r : {Row{"zero offsets", true}, Row{"no finite sample", false}}) {
    scene s;
    if (r.zero_offsets) {
      for (ph_kgeometrie& g : s.sec.kg) ph::set_stereo_offset(g, {});
    } else {
      for (int f = 0; f < 4; ++f) s.prim.sbs[0].set_defd(static_cast<unsigned long>(f), false);
    }
    ph::inserter_stereo ins = s.inserter(ph::srp_y, ph::szp_ignore);
    ins.opt_interocular(1);
    EXPECT_FALSE(ins.scale_found) << r.name;
    EXPECT_EQ(ins.scale, 1.0) << r.name;
    EXPECT_EQ(count_lines(s.log_text(), "Fibonacci-Optimierung"), 0) << r.name;
    EXPECT_EQ(count_lines(s.log_text(), "no "), 1) << r.name;
    // The same count as after a successful search: the messages are also removed when no scale is
    // found.
    EXPECT_EQ(s.logger.deleted, 5) << r.name;
    // Placed and refined at scale 1 when there is a primary to place from.
    const bool placed = r.zero_offsets;
    EXPECT_EQ(s.sec.sbs[0].defined.size(), placed ? 4u : 0u) << r.name;
  }
}

TEST(InserterStereo, DevWithoutPrimaryFramesIsInfinite) {
  scene s;
  for (int f = 0; f < 4; ++f) s.prim.sbs[0].set_defd(static_cast<unsigned long>(f), false);
  ph::inserter_stereo ins = s.inserter(ph::srp_y, ph::szp_ignore);
  // opt_interocular does not run here, so the base offsets that dev scales are filled in by hand,
  // one for each of the four frames.
  ins.offset_base.assign(4, stereoscene::kOffset);
  EXPECT_TRUE(std::isinf(ins.dev(1.0)));
  EXPECT_TRUE(std::isinf(ins.dev(-2.0)));
  // The last call leaves -2 * 6.5 = -13 in the camera, so the offset is written even though the
  // cost is infinite.
  EXPECT_EQ(s.sec.kg[2].iocular, -13.0);
}

}  // namespace
