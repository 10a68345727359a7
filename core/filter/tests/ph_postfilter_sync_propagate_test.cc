#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/filter/ph_postfilter_sync.h"
#include "core/sync/tests/sync_scene.h"

namespace ph_postfilter_sync_propagate_test {

using syncscene::kLoose;
using syncscene::max_abs_diff;
using syncscene::scene;

constexpr int kFrames = 10;

// Group 0 (primary) and group 1, which group_map(1) carries out of group 0; synchronised mono
// cameras of kFrames frames, CALCULATED in the primary group, registered in the post filter.
struct fixture {
  explicit fixture(int n_cams = 1, bool primary = true) : s(2, primary), pf(s.log, stream) {
    for (int g = 0; g < 2; ++g) pf.insert(g, s.pgs[g], s.pgis[g], primary && g == 0);
    for (int c = 0; c < n_cams; ++c) {
      ph_kgsequenz& k = s.camera(2, kFrames, 0.7 * c);
      for (int f = 0; f < kFrames; ++f) scene::bundle(k, 0, f).status = ph::CALCULATED;
      pf.sync_mono.push_back({&k, nullptr, true});
    }
    pf.done();
  }
  ph_kgsequenz& cam(int c) { return s.cams[static_cast<std::size_t>(c)]; }
  ph_sbuendel& sb(int c, int g, int f) { return scene::bundle(cam(c), g, f); }
  void undefine(int c, int f) { cam(c).sbs[1].set_defd(static_cast<unsigned long>(f), false); }
  void run(bool newton) { pf.propagate_l_sync_mono(pf.pgs.find(1), newton); }

  scene s;
  ph::logstream stream;
  ph::postfilter_sync pf;
};

// The pose (R, c) of the camera in group 0, carried by t.
void expect_pose(const ph_sbuendel& got, const ph_sbuendel& prim, const ph::igl3& t,
                 const std::string& name) {
  EXPECT_LT(max_abs_diff(got.pos, t.m * prim.pos + t.t), kLoose) << name;
  EXPECT_LT(max_abs_diff(got.orn, t.m * prim.orn), kLoose) << name;
}

TEST(PropagateLSyncMono, EndRunsCarryTheBoundaryTransform) {
  struct Case {
    const char* name;
    std::vector<int> gap;  // frames undefined in group 1
  };
  const Case cases[] = {{"leading", {0, 1, 2}}, {"trailing", {7, 8, 9}}, {"both", {0, 9}}};
  for (const Case& c : cases) {
    fixture x;
    for (int f : c.gap) x.undefine(0, f);
    x.run(false);
    for (int f : c.gap) {
      const std::string name = std::string(c.name) + " frame " + std::to_string(f);
      ASSERT_TRUE(ph::sb_defd(x.cam(0), 1, f)) << name;
      EXPECT_EQ(x.sb(0, 1, f).status, ph::EXTRAPOLATED) << name;
      expect_pose(x.sb(0, 1, f), x.sb(0, 0, f), syncscene::group_map(1), name);
    }
  }
}

TEST(PropagateLSyncMono, NothingToCompleteOrNothingToCarryFrom) {
  struct Case {
    const char* name;
    bool primary;
    bool all_undefined;
  };
  const Case cases[] = {{"all defined", true, false},
                        {"every frame missing", true, true},
                        {"no primary group", false, true}};
  for (const Case& c : cases) {
    fixture x(1, c.primary);
    if (c.all_undefined)
      for (int f = 0; f < kFrames; ++f) x.undefine(0, f);
    const ph_kgsequenz before = x.cam(0);
    x.run(false);
    for (int f = 0; f < kFrames; ++f) {
      EXPECT_EQ(ph::sb_defd(x.cam(0), 1, f), !c.all_undefined) << c.name << " " << f;
      EXPECT_EQ(x.sb(0, 1, f).status, before.sbs[1].entries[f].second.status) << c.name;
      EXPECT_EQ(max_abs_diff(x.sb(0, 1, f).pos, before.sbs[1].entries[f].second.pos), 0)
          << c.name;
    }
  }
}

// An interior gap blends the secondary group's origin (seen from the primary one) linearly
// between its boundary frames: here both have the same turn and the origin moves by delta.
TEST(PropagateLSyncMono, InteriorGapsBlendTheirBoundaries) {
  struct Case {
    int l, r;
    std::vector<double> w;
  };
  const Case cases[] = {{3, 6, {0, 0.5, 1}}, {4, 6, {0, 1}}, {5, 6, {0.5}}};
  const ph::vec3 delta{0.4, -0.2, 0.3};
  for (const Case& c : cases) {
    fixture x;
    const ph::igl3 ta = syncscene::group_map(1);
    x.sb(0, 1, c.r).pos = x.sb(0, 1, c.r).pos - ta.m * delta;
    for (int f = c.l; f < c.r; ++f) x.undefine(0, f);
    x.run(false);
    for (int f = c.l; f < c.r; ++f) {
      const std::string name = std::to_string(c.l) + ".." + std::to_string(c.r) + " frame " +
                               std::to_string(f);
      ph::igl3 t = ta;
      t.t = t.t - ta.m * delta * c.w[static_cast<std::size_t>(f - c.l)];
      expect_pose(x.sb(0, 1, f), x.sb(0, 0, f), t, name);
      EXPECT_EQ(x.sb(0, 1, f).status, ph::EXTRAPOLATED) << name;
    }
  }
}

TEST(PropagateLSyncMono, FramesWithoutPrimaryStatusOrPose) {
  fixture x(2);
  // Frame 4 has no status in the primary group: carried although defined in group 1.
  x.sb(0, 0, 4).status = 0;
  x.sb(0, 1, 4).pos = x.sb(0, 1, 4).pos + ph::vec3{1, 1, 1};
  // Camera 1 has no primary pose at frame 2, where camera 0 lacks its group-1 pose.
  x.undefine(0, 2);
  x.cam(1).sbs[0].set_defd(2, false);
  const ph::vec3 kept = x.sb(1, 1, 2).pos;
  x.run(false);
  expect_pose(x.sb(0, 1, 4), x.sb(0, 0, 4), syncscene::group_map(1), "status 0");
  expect_pose(x.sb(0, 1, 2), x.sb(0, 0, 2), syncscene::group_map(1), "undefined");
  EXPECT_EQ(max_abs_diff(x.sb(1, 1, 2).pos, kept), 0);
  EXPECT_EQ(x.sb(1, 1, 2).status, ph::EXTRAPOLATED);
}

// With refinement a frame is kept only when the engine's step holds; what failed is undefined
// again and the second call, without refinement, carries it.
TEST(PropagateLSyncMono, RefinedThenPlainCallsLeaveEveryFrameCarried) {
  fixture x;
  for (int f : {0, 1, 5, 9}) x.undefine(0, f);
  x.s.link_all();
  x.run(true);
  for (int f : {0, 1, 5, 9}) {
    const bool d = ph::sb_defd(x.cam(0), 1, f);
    EXPECT_EQ(x.sb(0, 1, f).status, d ? ph::EXTRAPOLATED : ph::UNDEFINED) << f;
  }
  x.run(false);
  for (int f : {0, 1, 5, 9}) {
    EXPECT_TRUE(ph::sb_defd(x.cam(0), 1, f)) << f;
    EXPECT_EQ(x.sb(0, 1, f).status, ph::EXTRAPOLATED) << f;
  }
}

}  // namespace
