/*
 * Runs ph::inserter_stereo_npg on a scene of two point groups and four frames whose true secondary
 * poses are known, and compares poses, states, scales and log output with what that scene implies.
 * Each test builds its own npg_rig and takes an inserter that works on the rig's scene through
 * pointers, so results are read back from the scene. Policies and scales are set before the run;
 * place_secondary comes before refine_secondary, while opt_scale is called without either.
 */
#include "core/stereo/ph_inserter_stereo_npg.h"

#include <gtest/gtest.h>

#include <map>

#include "core/stereo/tests/stereo_scene.h"

namespace ph_inserter_stereo_npg_test {

using stereoscene::max_abs_diff;
using stereoscene::scene;

// The map holds pointers into s.pgs, so that vector must keep its size while an inserter is in
// use.
struct npg_rig {
  npg_rig() : s(2) {
    for (int g = 0; g < 2; ++g) groups[g] = &s.pgs[g];
  }
  ph::inserter_stereo_npg inserter() {
    ph::inserter_stereo_npg ins(&s.logger, s.log, &s.prim, &s.sec, groups, 0);
    ins.scalable[1] = true;
    return ins;
  }
  scene s;
  std::map<int, ph_pgruppe*> groups;
};

TEST(InserterStereoNpg, CommonRotationAndPositionsInEveryGroup) {
  struct Row {
    const char* name;
    int rot_policy;
  };
  for (const Row& r : {Row{"about y", ph::srp_y}, Row{"free", ph::srp_xyz}}) {
    npg_rig t;
    ph::inserter_stereo_npg ins = t.inserter();
    ins.rot_policy = r.rot_policy;
    ins.zoom_policy = ph::szp_ignore;
    // The secondary carries the offset 6.5, which fits group 0. Group 1 is the world scaled by 1.5
    // and needs 6.5 * 1.5 = 9.75, so its scale is given here instead of searched.
    ins.scales[1] = stereoscene::group_scale(1);
    ins.place_secondary();
    for (int pass = 0; pass < 3; ++pass) ins.refine_secondary();
    for (int g = 0; g < 2; ++g) {
      for (int f = 0; f < 4; ++f) {
        const ph_sbuendel& b = scene::sb(t.s.sec, g, f);
        EXPECT_EQ(b.status, ph::CALCULATED) << r.name << ", group " << g << ", frame " << f;
        EXPECT_LT(max_abs_diff(b.orn, t.s.truth_orn(g, f)), 1e-6)
            << r.name << ", group " << g << ", frame " << f;
        EXPECT_LT(max_abs_diff(b.pos, t.s.truth_pos(g, f)), 1e-4)
            << r.name << ", group " << g << ", frame " << f;
      }
    }
    EXPECT_LT(ins.dev_sum(), 1e-8) << r.name;
  }
}

TEST(InserterStereoNpg, PrimaryUndefinedInTheReferenceGroup) {
  npg_rig t;
  ph::inserter_stereo_npg ins = t.inserter();
  ins.zoom_policy = ph::szp_ignore;
  ins.place_secondary();
  // Cleared after the placement, so the secondary's frame 2 is already defined when the refinement
  // meets the missing primary. Group 1 keeps its primary at frame 2, which is why its secondary
  // must stay defined below.
  t.s.prim.sbs[0].set_defd(2, false);
  scene::sb(t.s.sec, 0, 2).status = ph::THREE_POINT;
  scene::sb(t.s.sec, 1, 2).status = ph::CALCULATED;
  ins.refine_secondary();
  EXPECT_FALSE(t.s.sec.sbs[0].entries[2].first);
  EXPECT_TRUE(t.s.sec.sbs[1].entries[2].first);
  EXPECT_TRUE(t.s.sec.sbs[0].entries[1].first);
}

// A secondary that sees none of group 1's points in frame 2 follows its primary there but
// keeps its state; in group 0 and in the other frames it is calculated.
TEST(InserterStereoNpg, FrameWithoutTheGroupsPointsKeepsItsState) {
  npg_rig t;
  ph_sbuendel& blind = scene::sb(t.s.sec, 1, 2);
  for (int p = 0; p < stereoscene::kPoints; ++p) blind.rays.erase(p);
  ph::inserter_stereo_npg ins = t.inserter();
  ins.zoom_policy = ph::szp_ignore;
  ins.scales[1] = stereoscene::group_scale(1);
  ins.place_secondary();
  ins.refine_secondary();
  EXPECT_EQ(blind.status, ph::UNDEFINED);
  // No ray of this group contributes at frame 2; the position can still be exact because it
  // follows from the primary's pose and the scaled offset.
  EXPECT_LT(max_abs_diff(blind.pos, t.s.truth_pos(1, 2)), 1e-4);
  for (int g = 0; g < 2; ++g)
    for (int f = 0; f < 4; ++f) {
      if (g == 1 && f == 2) continue;
      EXPECT_EQ(scene::sb(t.s.sec, g, f).status, ph::CALCULATED)
          << "group " << g << ", frame " << f;
    }
}

TEST(InserterStereoNpg, ScaleSearchOfTheScalableGroup) {
  npg_rig t;
  ph::inserter_stereo_npg ins = t.inserter();
  ins.zoom_policy = ph::szp_ignore;
  ins.opt_scale();
  EXPECT_NEAR(ins.scales[1], stereoscene::group_scale(1), 3e-3);
  EXPECT_EQ(ins.scales[0], 1.0);
  // The expected record has 1 + 32 + 14 = 47 values: the start, the scan 0 ... 31 and the search
  // 36 ... 49.
  std::vector<int> want{0};
  for (int i = 0; i < 32; ++i) want.push_back(i);
  for (int k = 36; k <= 49; ++k) want.push_back(k);
  EXPECT_EQ(t.s.logger.progress, want);
  // Group names arrive through the string form of set_msg and are kept in names, so they are
  // absent from the appended text.
  EXPECT_EQ(t.s.logger.text, " [optimizing scale for point group : pass /48]");
  EXPECT_EQ(t.s.logger.names, (std::vector<std::string>{"<no name: pg 0>", "<no name: pg 1>"}));
  EXPECT_EQ(t.s.logger.deleted, 7);
  const std::string text = t.s.log_text();
  EXPECT_NE(text.find("i_fspg: 0\n\ni_pg: 0\ni_pg: 1\nprescale: "), std::string::npos) << text;
}

TEST(InserterStereoNpg, NothingToSearch) {
  struct Row {
    const char* name;
    bool scalable;
    bool zero_offsets;
  };
  for (const Row& r : {Row{"no scalable group", false, false},
                       Row{"zero offsets", true, true}}) {
    npg_rig t;
    ph::inserter_stereo_npg ins = t.inserter();
    ins.scalable[1] = r.scalable;
    if (r.zero_offsets)
      for (ph_kgeometrie& g : t.s.sec.kg) ph::set_stereo_offset(g, {});
    ins.opt_scale();
    EXPECT_EQ(ins.scales[1], 1.0) << r.name;
    // The single 0 is the start value; a scan would have added 0 ... 31 behind it.
    EXPECT_EQ(t.s.logger.progress, std::vector<int>{0}) << r.name;
    EXPECT_EQ(t.s.log_text().find("Exponentielle"), std::string::npos) << r.name;
    // Compared as two truth values, so the message must appear for zero offsets and must be absent
    // when no group is scalable.
    EXPECT_EQ(t.s.log_text().find("no stereo offset") != std::string::npos, r.zero_offsets)
        << r.name;
  }
}

}  // namespace
