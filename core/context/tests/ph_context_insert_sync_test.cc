#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/context/tests/stage_fixture.h"

namespace ph_context_insert_sync_test {

constexpr double kTight = 1e-6;  // poses from exact rays
constexpr int kCpg = 0, kMocap = 1;
constexpr int kPoints = 8, kMocapPoints = 6, kFrames = 4;

const stage_camera kMono{};
const stage_camera kStereoPrimary{ph::pcon_none, ph::rcon_none, ph::MODE_PRIMARY};
const stage_camera kStereoSecondary{ph::pcon_none, ph::rcon_none, ph::MODE_SECONDARY, 0};

// The pose stage_fixture::place gives frame f, and the secondary's beside it.
ph::igl3 primary_pose(int f) {
  return {umath::so3_map_so3alg(ph::vec3{0.01 * f, -0.02 * f, 0.015 * f}),
          ph::vec3{0.3 * f, 0.05 * f, 0}};
}
const ph::vec3 kOffset{0.5, 0.0, 0.0};
ph::vec3 secondary_position(int f) {
  const ph::igl3 p = primary_pose(f);
  return p.t + p.m * kOffset;
}

// A camera point group of eight known points and a mocap group without rays; the primary's
// frames are solved in the camera point group, the secondary only sees the points.
struct pair_scene {
  pair_scene()
      : s({kStereoPrimary, kStereoSecondary},
          {stage_group{kPoints}, stage_group{kMocapPoints * kFrames, 0, 0, true}}, kCpg,
          kFrames) {
    s.c.point_groups().pg_entries[kMocap].pgi.num_p = kMocapPoints;
    s.place(0, kCpg, true);
    ph_kgsequenz& k1 = s.c.get_kgs(0);
    ph_kgsequenz& k2 = s.c.get_kgs(1);
    for (int f = 0; f < kFrames; ++f) {
      k1.sbs[kCpg].set_defd(static_cast<unsigned long>(f), true);
      s.sb(0, kCpg, f).status = ph::CALCULATED;
      k2.kg[f].iocular = kOffset[0];
      const ph::igl3 p = primary_pose(f);
      for (int i = 0; i < kPoints; ++i)
        k2.u_orig_insert(kCpg, f, i,
                         umath::trans(p.m) * (stage_fixture::point(i) - secondary_position(f)));
    }
  }
  stage_fixture s;
};

// Only insert_sync takes an unsynchronised stereo pair in: its secondary is placed beside the
// primary in every frame; insert_sync_pending leaves it undefined.
TEST(InsertSync, OnlyTheFirstPassEntersAnUnsynchronisedPair) {
  struct Row {
    const char* name;
    bool pending;
  };
  const Row rows[] = {{"insert_sync", false}, {"insert_sync_pending", true}};
  for (const Row& r : rows) {
    pair_scene p;
    ph_context& c = p.s.c;
    EXPECT_EQ(thrown_text([&] { r.pending ? c.insert_sync_pending() : c.insert_sync(); }), "")
        << r.name;
    for (int f = 0; f < kFrames; ++f) {
      const bool placed = c.get_kgs(1).sbs[kCpg].entries[f].first;
      EXPECT_EQ(placed, !r.pending) << r.name << " " << f;
      if (!placed) continue;
      const ph_sbuendel& sb = p.s.sb(1, kCpg, f);
      EXPECT_EQ(sb.status, ph::CALCULATED) << r.name << " " << f;
      for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(sb.pos[i], secondary_position(f)[i], kTight) << r.name << " " << f;
    }
  }
}

// Without a mocap group the pending pass returns at once: no pose, point or report changes.
TEST(InsertSync, PendingPassWithoutMocapGroupsChangesNothing) {
  stage_fixture s({kMono}, {stage_group{kPoints}});
  s.place(0, kCpg, true);
  s.c.get_kgs(0).sbs[kCpg].set_defd(1, true);
  const ph::vec3 before = s.sb(0, kCpg, 1).pos;
  s.c.insert_sync_pending();
  EXPECT_TRUE(s.c.get_kgs(0).sbs[kCpg].entries[1].first);
  EXPECT_EQ(s.c.get_kgs(0).sbs[kCpg].defined.size(), 1u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(s.sb(0, kCpg, 1).pos[i], before[i]) << i;
  EXPECT_EQ(s.logger.n_pg, 0);
  EXPECT_EQ(s.logger.n_sb, 0);
  EXPECT_TRUE(s.logger.items.empty());
}

// Without synchronised or stereo cameras insert_sync still completes the engine, runs the
// re-initialisation over the groups and the finetuning.
TEST(InsertSync, WithoutCamerasStillFinetunes) {
  stage_fixture s({kMono}, {stage_group{3, 3}, stage_group{6, 0, 6, true}});
  EXPECT_EQ(thrown_text([&] { s.c.insert_sync(); }), "");
  EXPECT_TRUE(s.logger.has("\nFinetuning"));
  EXPECT_GT(s.logger.n_pg, 0);
}

}  // namespace
