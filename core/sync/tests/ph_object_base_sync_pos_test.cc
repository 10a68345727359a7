/*
 * Tests the Newton steps that move camera positions, for single cameras and stereo pairs, in one
 * group or synchronised over several. The pattern is to build a scene whose cameras fit their
 * points, shift bundles by a known amount, run one step and compare with the pose noted
 * beforehand. The analytic derivatives behind the steps are compared with differences of
 * moved_dev. Steps that work over linked groups rely on build_l_mono or build_l_stereo having set
 * the group maps for that frame. The remaining tests pin down what happens with an undefined half,
 * no common points, no primary group or no constraint information.
 */
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "core/constraints/tests/fake_constraints.h"
#include "core/objects/ph_kernels.h"
#include "core/sync/ph_object_base_sync.h"
#include "core/sync/tests/sync_scene.h"

namespace ph_object_base_sync_pos_test {

using syncscene::kLoose;
using syncscene::max_abs_diff;
using syncscene::scene;

constexpr double kStep = 1e-5;    // central-difference step
constexpr double kDiff = 1e-6;    // first derivatives against central differences
// The second difference is divided by 4 * kStep * kStep = 4e-10, so rounding noise of 1e-16 in the
// deviations already grows to about 2.5e-7, and larger deviations bring more.
constexpr double kDiff2 = 1e-3;   // second derivatives: the difference of differences is coarser
constexpr double kReturn = 1e-8;  // a quadratic returns in one exact Newton step

const ph::vec3 kShift{0.05, -0.08, 0.11};

// The deviation summed over every group after the frame's copies moved by R_l t.
double moved_dev(scene& s, ph_kgsequenz& k, int frame, const ph::vec3& t) {
  double d = 0;
  for (auto& [id, g] : s.engine.pgs) {
    // Groups without a map l take no part in the linked sums, so they must be left out here as
    // well.
    if (!g->l_defd) continue;
    // A copy, so that repeated probing leaves the scene's own bundle where it is.
    ph_sbuendel sb = scene::bundle(k, id, frame);
    // A displacement needs only the rotation part of l; the translation part would matter for a
    // point.
    sb.pos += g->l.m * t;
    d += ph::dev(sb, *g->pg);
  }
  return d;
}

TEST(ObjectBaseSyncPosTest, LinkedSumsMatchCentralDifferences) {
  scene s(3);
  ph_kgsequenz& k = s.camera(3, 2);
  // The same physical shift written in each group's coordinates. It takes the frame off its
  // optimum, where a gradient near zero would prove little.
  for (int g = 0; g < 3; ++g) scene::bundle(k, g, 1).pos += syncscene::group_map(g).m * kShift;
  const ph::mono_entry m{&k, nullptr, true};
  s.engine.sync_mono.push_back(m);
  s.engine.done();
  s.engine.build_l_mono(m, 1);
  ph::vec3 g{};
  ph::mat3 h{};
  ASSERT_TRUE(s.engine.dx_ddx_mono_lnkd(m, 1, g, h));
  for (int i = 0; i < 3; ++i) {
    ph::vec3 e{};
    e[i] = kStep;
    const double num = (moved_dev(s, k, 1, e) - moved_dev(s, k, 1, -e)) / (2 * kStep);
    EXPECT_NEAR(g[i], num, kDiff) << "gradient " << i;
    for (int j = 0; j < 3; ++j) {
      ph::vec3 f{};
      f[j] = kStep;
      // Four-point mixed difference. For i == j the two middle terms both fall on the unmoved
      // pose, which leaves the usual second difference with step 2 * kStep.
      const double hn = (moved_dev(s, k, 1, e + f) - moved_dev(s, k, 1, e - f) -
                         moved_dev(s, k, 1, f - e) + moved_dev(s, k, 1, -e - f)) /
                        (4 * kStep * kStep);
      EXPECT_NEAR(h(i, j), hn, kDiff2) << "hessian " << i << j;
    }
  }
}

TEST(ObjectBaseSyncPosTest, TranslatedFrameReturnsInOneStep) {
  const struct {
    const char* name;
    std::function<void(scene&, ph_kgsequenz&, ph_kgsequenz&)> step;
    bool stereo;
  } cases[] = {
      {"async mono",
       [](scene& s, ph_kgsequenz& a, ph_kgsequenz&) {
         s.engine.newton_pos_async_mono({&a, nullptr, false}, s.engine.pgs.find(1), 0);
       },
       false},
      {"async stereo",
       [](scene& s, ph_kgsequenz& a, ph_kgsequenz& b) {
         s.engine.newton_pos_async_stereo({&a, &b, nullptr, false, ph::srp_y, ph::szp_ignore},
                                          s.engine.pgs.find(1), 0);
       },
       true},
      {"sync stereo",
       [](scene& s, ph_kgsequenz& a, ph_kgsequenz& b) {
         const ph::stereo_entry st{&a, &b, nullptr, true, ph::srp_y, ph::szp_ignore};
         // The synchronised step reads the group maps of this frame, so they are built first, from
         // the poses already shifted.
         s.engine.build_l_stereo(st, 0);
         s.engine.newton_pos_sync_stereo(st, 0);
       },
       true},
  };
  for (const auto& c : cases) {
    scene s(2);
    ph_kgsequenz& a = s.camera(2, 1);
    ph_kgsequenz& b = s.camera(2, 1, 0.8);
    s.engine.done();
    // The targets are noted before the shift below, while the bundles still fit their points.
    const ph::vec3 want_a = scene::bundle(a, 1, 0).pos, want_b = scene::bundle(b, 1, 0).pos;
    const ph::vec3 want_a0 = scene::bundle(a, 0, 0).pos;
    for (int g = 0; g < 2; ++g) {
      scene::bundle(a, g, 0).pos += syncscene::group_map(g).m * kShift;
      if (c.stereo) scene::bundle(b, g, 0).pos += syncscene::group_map(g).m * kShift;
    }
    c.step(s, a, b);
    EXPECT_LT(max_abs_diff(scene::bundle(a, 1, 0).pos, want_a), kReturn) << c.name;
    if (c.stereo) {
      EXPECT_LT(max_abs_diff(scene::bundle(b, 1, 0).pos, want_b), kReturn) << c.name;
    }
    // The expectation hangs on the case name, so renaming that row changes what is checked.
    // Asynchronous steps treat group 1 only and leave group 0 shifted; the synchronised step
    // brings group 0 back too. Adding kShift unrotated relies on group_map(0) having no rotation.
    const bool synced = std::string(c.name) == "sync stereo";
    const ph::vec3 want0 = synced ? want_a0 : want_a0 + kShift;
    EXPECT_LT(max_abs_diff(scene::bundle(a, 0, 0).pos, want0), kReturn) << c.name;
  }
}

TEST(ObjectBaseSyncPosTest, UndefinedHalfOfAPairDoesNotMove) {
  scene s(2);
  ph_kgsequenz& a = s.camera(2, 1);
  ph_kgsequenz& b = s.camera(2, 1, 0.8);
  // Only the partner is undefined in group 1. The first camera is defined and displaced, so it
  // would have reason to move if it were solved alone.
  b.sbs[1].set_defd(0, false);
  s.engine.done();
  scene::bundle(a, 1, 0).pos += kShift;
  const ph::vec3 before = scene::bundle(a, 1, 0).pos;
  s.engine.newton_pos_async_stereo({&a, &b, nullptr, false, ph::srp_y, ph::szp_ignore},
                                   s.engine.pgs.find(1), 0);
  EXPECT_EQ(max_abs_diff(scene::bundle(a, 1, 0).pos, before), 0.0);
}

TEST(ObjectBaseSyncPosTest, NoCommonPointRaisesDivnull) {
  scene s(1);
  ph_kgsequenz& a = s.camera(1, 1);
  // With no rays the bundle shares no point with the group, and the step must report this by
  // throwing instead of returning a pose.
  scene::bundle(a, 0, 0).rays.clear();
  s.engine.done();
  EXPECT_THROW(s.engine.newton_pos_async_mono({&a, nullptr, false}, s.engine.pgs.begin(), 0),
               umath::divnull);
}

TEST(ObjectBaseSyncPosTest, ConstrainedStepOnItsConstraintReturns) {
  scene s(2);
  ph_kgsequenz& a = s.camera(2, 1);
  a.dynamic_zoom = true;
  ph::constraint_info ci;
  ci.pos_kind = ph::pcon_point_free;
  ci.pos_constraint.reset(new pntc2test::fake_pos_constraint);
  const ph::mono_entry m{&a, &ci, true};
  s.engine.sync_mono.push_back(m);
  s.engine.done();
  const ph::vec3 want = scene::bundle(a, 1, 0).pos;
  const double zoom = a.kg[0].zoom;
  // Both copies get the same physical shift, so they still agree with each other and the step has
  // one common displacement to undo.
  for (int g = 0; g < 2; ++g) scene::bundle(a, g, 0).pos += syncscene::group_map(g).m * kShift;
  s.engine.build_l_mono(m, 0);
  s.engine.newton_pos_pcon_sync_mono(m, 0, syncscene::kPts[3]);
  EXPECT_LT(max_abs_diff(scene::bundle(a, 1, 0).pos, want), kLoose);
  // Compared exactly: although dynamic_zoom is on, this step must not write the zoom.
  EXPECT_EQ(a.kg[0].zoom, zoom);
}

TEST(ObjectBaseSyncPosTest, ConstrainedStepsNeedAPrimaryGroup) {
  // The second argument leaves the scene without a primary group, which the constrained step looks
  // up and fails to find.
  scene s(1, false);
  ph_kgsequenz& a = s.camera(1, 1);
  ph::constraint_info ci;
  s.engine.done();
  EXPECT_THROW(s.engine.newton_pos_pcon_sync_mono({&a, &ci, true}, 0, ph::vec3{}),
               std::out_of_range);
}

}  // namespace

namespace ph_object_base_sync_pos_test {

// A constrained step reached without the camera's constraint information is a fault of the
// caller: a logic error naming the step.
TEST(ObjectBaseSyncPosTest, ConstrainedStepWithoutInfoIsALogicError) {
  scene s(2);
  ph_kgsequenz& a = s.camera(2, 1);
  const ph::mono_entry m{&a, nullptr, true};
  s.engine.done();
  s.engine.build_l_mono(m, 0);
  try {
    s.engine.newton_pos_pcon_sync_mono(m, 0, syncscene::kPts[3]);
    ADD_FAILURE() << "no exception";
  } catch (const std::logic_error& e) {
    // std::out_of_range is itself a logic_error, so the type alone would also accept the failure
    // for a missing primary group; the step's name in the message tells the two apart.
    EXPECT_NE(std::string(e.what()).find("newton_pos_pcon_sync"), std::string::npos) << e.what();
  }
}

}  // namespace
