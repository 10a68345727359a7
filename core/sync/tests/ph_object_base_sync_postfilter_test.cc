/*
 * Tests the rotation derivatives of a pair's second camera and the postfilter steps, which move
 * the synchronised cameras of one frame and keep the result only if the deviation of the mono
 * cameras has not grown. Scenes are disturbed first, then prepared with done(), linked and given
 * pivots, since the postfilter works on linked bundles. Poses are copied before the step and
 * compared bit for bit afterwards, which separates a kept step from a restored one. Whatever the
 * outcome, the bundles must be linked again and the group sums must equal sums built anew.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/objects/ph_kernels.h"
#include "core/sync/ph_object_base_sync.h"
#include "core/sync/tests/sync_scene.h"

namespace ph_object_base_sync_postfilter_test {

using syncscene::max_abs_diff;
using syncscene::scene;
using sem = ph::pgi_pivot_info::semantics_enum;

constexpr double kStep = 1e-5;   // central-difference step
constexpr double kDiff = 1e-6;   // first derivatives against central differences
constexpr double kDiff2 = 1e-3;  // second derivatives: the difference of differences is coarser

const ph::vec3 kTurn{0.004, -0.006, 0.003};
const ph::vec3 kShift{0.05, -0.08, 0.11};
// Given in the coordinates of group 0; group 1 needs it mapped through group_map(1).
const ph::vec3 kPivot{0.2, 0.25, 0.45};

// The deviation summed over every linked group after the secondary turned by R_l w about its
// own position.
double secondary_dev(scene& s, ph_kgsequenz& k, int frame, const ph::vec3& w) {
  double d = 0;
  for (auto& [id, g] : s.engine.pgs) {
    if (!g->l_defd) continue;
    // Turning a copy keeps the scene unchanged between the many probes of one derivative.
    ph_sbuendel sb = scene::bundle(k, id, frame);
    sb.rotieren(g->l.m * w);
    d += ph::dev(sb, *g->pg);
  }
  return d;
}

TEST(ObjectBaseSyncPostfilterTest, SecondaryDerivativesMatchCentralDifferences) {
  scene s(3);
  ph_kgsequenz& a = s.camera(3, 1);
  ph_kgsequenz& b = s.camera(3, 1, 0.8);
  const ph::stereo_entry st{&a, &b, nullptr, true, ph::srp_y, ph::szp_ignore};
  s.engine.sync_stereo.push_back(st);
  s.engine.done();
  s.engine.build_l_stereo(st, 0);
  // Moves the second camera off its optimum, so that the gradient compared below is clearly
  // different from zero.
  s.engine.rotate_secondary_so3(st, 0, kTurn);
  ph::vec3 g{};
  ph::mat3 h{};
  ASSERT_TRUE(s.engine.dw_ddw_secondary(st, 0, g, h));
  for (int i = 0; i < 3; ++i) {
    ph::vec3 e{};
    e[i] = kStep;
    EXPECT_NEAR(g[i], (secondary_dev(s, b, 0, e) - secondary_dev(s, b, 0, -e)) / (2 * kStep),
                kDiff)
        << "gradient " << i;
    for (int j = 0; j < 3; ++j) {
      ph::vec3 f{};
      f[j] = kStep;
      // The mixed second difference over the four sign combinations of e and f; with i == j the
      // middle two cancel to the unturned pose.
      const double hn = (secondary_dev(s, b, 0, e + f) - secondary_dev(s, b, 0, e - f) -
                         secondary_dev(s, b, 0, f - e) + secondary_dev(s, b, 0, -e - f)) /
                        (4 * kStep * kStep);
      EXPECT_NEAR(h(i, j), hn, kDiff2) << "hessian " << i << j;
    }
  }
  // With no defined second half in any group there is nothing to sum. The function must return
  // false and also clear g and h, which still hold the values from the call above.
  for (int id = 0; id < 3; ++id) b.sbs[id].set_defd(0, false);
  EXPECT_FALSE(s.engine.dw_ddw_secondary(st, 0, g, h));
  EXPECT_TRUE(g == ph::vec3{} && h == ph::mat3{});
}

// A synchronised mono camera and a synchronised pair, two frames in two groups; the step runs
// on frame 0 (or the given one) of group 1 after `disturb` moved some of them there.
struct postfilter_case {
  const char* name;
  // Chooses both the kind of disturbance and the postfilter that is run, newton_rot_postfilter or
  // newton_pos_postfilter.
  bool rotation;
  bool move_mono;
  bool move_pair;
  // If false, the mono camera exists in the scene but is not registered, so the mono sums before
  // and after the step are both zero.
  bool with_mono;
  int frame;
  // The expected return value. It is not the opposite of `restored`: a rotation on a frame beyond
  // the cameras returns true although nothing moved.
  bool result;
  bool restored;  // every pose exactly as before the step
};

TEST(ObjectBaseSyncPostfilterTest, StepHoldsOnlyWhenTheMonoDeviationDoesNotGrow) {
  // When only the pair is off, its pull moves the exactly fitting mono camera away from its
  // optimum; the mono deviation grows and the step is taken back. Without a registered mono camera
  // 0 is compared with 0, which counts as not grown. Frame 2 lies beyond the two frames 0 and 1;
  // there translation answers false and rotation true.
  const postfilter_case cases[] = {
      {"translation, camera off", false, true, false, true, 0, true, false},
      {"translation, only a pair: equal zero sums hold", false, false, true, false, 0, true,
       false},
      {"translation, pair pulls the exact camera", false, false, true, true, 0, false, true},
      {"translation, frame beyond every camera", false, true, false, true, 2, false, true},
      {"rotation, camera off", true, true, false, true, 0, true, false},
      {"rotation, only a pair: equal zero sums hold", true, false, true, false, 0, true, false},
      {"rotation, pair pulls the exact camera", true, false, true, true, 0, false, true},
      {"rotation, frame beyond every camera", true, true, false, true, 2, true, true},
  };
  for (const auto& c : cases) {
    scene s(2);
    ph_kgsequenz& k = s.camera(2, 2, 0.3);
    ph_kgsequenz& a = s.camera(2, 2, 1.1);
    ph_kgsequenz& b = s.camera(2, 2, 1.9);
    if (c.with_mono) s.engine.sync_mono.push_back({&k, nullptr, true});
    s.engine.sync_stereo.push_back({&a, &b, nullptr, true, ph::srp_y, ph::szp_ignore});
    const ph::vec3 pivot1 = syncscene::apply(syncscene::group_map(1), kPivot);
    auto disturb = [&](ph_kgsequenz& cam) {
      ph_sbuendel& sb = scene::bundle(cam, 1, 0);
      if (c.rotation) {
        // Turning about the pivot that the step itself will use makes the disturbance one that a
        // rotation about that pivot can undo.
        sb.rotieren(kTurn * 5.0, pivot1);
      } else {
        sb.translatieren(kShift);
      }
    };
    if (c.move_mono) disturb(k);
    if (c.move_pair) {
      disturb(a);
      disturb(b);
    }
    // Disturbing comes before done() and link_all(), so the group sums are formed from the
    // disturbed poses. Moving a linked bundle afterwards would leave its old share in the sums.
    s.engine.done();
    s.link_all();
    for (ph_kgsequenz* cam : {&k, &a, &b}) syncscene::set_pivots(s, *cam, kPivot, sem::some_points);
    const auto pg = s.engine.pgs.find(1);
    // Copies in the order k, a, b; the loops below walk the cameras in the same order, and
    // before[0] is the mono camera.
    std::vector<ph_sbuendel> before;
    for (ph_kgsequenz* cam : {&k, &a, &b}) before.push_back(scene::bundle(*cam, 1, 0));
    const double e0 = ph::dev(before[0], *pg->second->pg);
    const bool held = c.rotation ? s.engine.newton_rot_postfilter(pg, c.frame)
                                 : s.engine.newton_pos_postfilter(pg, c.frame);
    EXPECT_EQ(held, c.result) << c.name;
    int i = 0;
    bool all_same = true;
    for (ph_kgsequenz* cam : {&k, &a, &b}) {
      const ph_sbuendel& now = scene::bundle(*cam, 1, 0);
      const ph_sbuendel& was = before[static_cast<std::size_t>(i++)];
      // Exact equality is intended: a rejected step has to put back the saved pose, not compute
      // its way back to it.
      all_same = all_same && now.pos == was.pos && now.orn == was.orn;
    }
    EXPECT_EQ(all_same, c.restored) << c.name;
    // A kept step may leave the mono deviation equal, but where the mono camera itself was off it
    // must really fall.
    if (c.with_mono && c.move_mono && !c.restored) {
      EXPECT_LT(ph::dev(scene::bundle(k, 1, 0), *pg->second->pg), e0) << c.name;
    }
    for (ph_kgsequenz* cam : {&k, &a, &b}) EXPECT_TRUE(syncscene::all_linked(*cam)) << c.name;
    syncscene::expect_sums_as_from_scratch(s, c.name);
  }
}

TEST(ObjectBaseSyncPostfilterTest, FailingMoveRelinksThenRestoresEveryPose) {
  for (const bool rotation : {false, true}) {
    const std::string name = rotation ? "rotation" : "translation";
    scene s(2);
    ph_kgsequenz& k = s.camera(2, 1, 0.3);
    ph_kgsequenz& a = s.camera(2, 1, 1.1);
    ph_kgsequenz& b = s.camera(2, 1, 1.9);
    s.engine.sync_mono.push_back({&k, nullptr, true});
    s.engine.sync_stereo.push_back({&a, &b, nullptr, true, ph::srp_y, ph::szp_ignore});
    scene::bundle(k, 1, 0).translatieren(kShift);
    s.engine.done();
    s.link_all();
    for (ph_kgsequenz* cam : {&k, &a, &b}) syncscene::set_pivots(s, *cam, kPivot, sem::some_points);
    // Linked but not defined: the unlink passes it over and its move refuses.
    b.sbs[1].set_defd(0, false);
    const auto pg = s.engine.pgs.find(1);
    std::vector<ph_sbuendel> before;
    for (ph_kgsequenz* cam : {&k, &a, &b}) before.push_back(scene::bundle(*cam, 1, 0));
    const bool held = rotation ? s.engine.newton_rot_postfilter(pg, 0)
                               : s.engine.newton_pos_postfilter(pg, 0);
    EXPECT_FALSE(held) << name;
    // The half is defined again before the checks, so the scene matches the state in which it was
    // linked when the sums are rebuilt for comparison.
    b.sbs[1].set_defd(0, true);
    int i = 0;
    for (ph_kgsequenz* cam : {&k, &a, &b}) {
      const ph_sbuendel& now = scene::bundle(*cam, 1, 0);
      const ph_sbuendel& was = before[static_cast<std::size_t>(i++)];
      // The index was already advanced above, so the message counts cameras from 1: k is 1, a is 2
      // and b is 3.
      EXPECT_TRUE(now.pos == was.pos && now.orn == was.orn) << name << " camera " << i;
      EXPECT_TRUE(now.linked_to_pg) << name << " camera " << i;
    }
    syncscene::expect_sums_as_from_scratch(s, name);
  }
}

}  // namespace
