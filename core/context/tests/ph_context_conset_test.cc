/*
 * Checks how camera poses are loaded into a conset_camera, refreshed, and weighted by the
 * constraint fits. The scene supplies one camera with ten frames, of which 2 to 7 are defined. The
 * tests call init_conset_camera first; after it update_conset_camera and reload_conset_camera both
 * take new positions but differ in what they do to the weights, and calc_weights_for_conset runs
 * the position and rotation fits.
 */
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "core/context/ph_context.h"

namespace ph_context_conset_test {

constexpr double kTight = 1e-12;

// One camera of 10 frames in the camera point group, frames 2 to 7 defined at (f, 1, 0).
struct scene {
  ph::logger_ignore logger;
  ph::logstream log;
  ph_context c{logger, log};
  scene() {
    c.init(1, {0}, 1);
    c.point_groups().i_pg_camera = 0;
    c.set_kgsgruppe(0, 1, new ph_zd_identity_func, 3.6, 2.4, 3.5);
    c.cameras().kgs_entries.resize(1);
    c.add_kgsequenz(0, 10, 0, 1920, 1080, 1.0, ph::constraint_info());
    c.init_pg(0, 1, false);
    c.clear_pg_sets();
    c.rebuild_camera_sets();
    ph_sbsequenz& s = c.get_kgs(0).sbs[0];
    // Clears the flags first, so that exactly the frames set below count as defined.
    s.undefine_all();
    for (int f = 2; f <= 7; ++f) {
      s.set_defd(f, true);
      s.entries[f].second.pos = ph::vec3{1.0 * f, 1, 0};
    }
  }
};

TEST(ContextConsetTest, InitLoadsDefinedFramesWithWeightOne) {
  scene s;
  pntc2::conset_camera set;
  s.c.init_conset_camera(set);
  ASSERT_EQ(set.cameras.size(), 1u);
  const auto& r = set.cameras.at(0);
  EXPECT_TRUE(r.enabled);
  ASSERT_EQ(r.pos_path.entries.size(), 10u);
  ASSERT_EQ(r.rot_path.entries.size(), 10u);
  for (int f = 0; f < 10; ++f) {
    const bool defd = f >= 2 && f <= 7;
    const std::string name = "frame " + std::to_string(f);
    EXPECT_EQ(r.pos_path.entries[f].enabled, defd) << name;
    EXPECT_EQ(r.rot_path.entries[f].enabled, defd) << name;
    EXPECT_EQ(r.pos_path.entries[f].weight, 1.0) << name;
    if (defd) {
      EXPECT_EQ(r.pos_path.entries[f].pos_orig, (ph::vec3{1.0 * f, 1, 0})) << name;
    } else {
      EXPECT_TRUE(std::isinf(r.pos_path.entries[f].dev_sq)) << name;
    }
  }
  // The defined x values 2 to 7 sum to 27, and 27 / 6 = 4.5; counting the four undefined frames as
  // 0 would give 2.7.
  EXPECT_LT(std::abs(r.pos_path.center_orig[0] - 4.5), kTight);
  EXPECT_LT(std::abs(r.pos_path.center_orig[1] - 1), kTight);
}

TEST(ContextConsetTest, UpdateKeepsWeightsReloadResetsThem) {
  const struct {
    const char* name;
    bool reload;
    double want;
  } cases[] = {{"update", false, 0.25}, {"reload", true, 1.0}};
  for (const auto& cs : cases) {
    scene s;
    pntc2::conset_camera set;
    s.c.init_conset_camera(set);
    // 0.25 differs from the loaded weight 1.0, which tells a kept weight from a reset one; the
    // moved position below must arrive in both cases.
    set.cameras.at(0).pos_path.entries[4].weight = 0.25;
    s.c.get_kgs(0).sbs[0].entries[4].second.pos = ph::vec3{9, 9, 9};
    if (cs.reload) {
      s.c.reload_conset_camera(set);
    } else {
      s.c.update_conset_camera(set);
    }
    const auto& e = set.cameras.at(0).pos_path.entries[4];
    EXPECT_EQ(e.weight, cs.want) << cs.name;
    EXPECT_EQ(e.pos_orig, (ph::vec3{9, 9, 9})) << cs.name;
  }
}

// Plays a fit that breaks down: opt throws instead of returning false.
struct failing_fit : pntc2::pos_constraint_id {
  pntc2::pos_constraint_base* clone() const override { return new failing_fit(*this); }
  bool opt(pntc2::pos_path&) override { throw std::runtime_error("no fit"); }
};
// Counts calls on the instance itself, so a fit run on a clone would not show in the original's
// counter.
struct counting_fit : pntc2::rot_constraint_id {
  pntc2::rot_constraint_base* clone() const override { return new counting_fit(*this); }
  bool opt_rot(pntc2::rot_path&) override {
    ++calls;
    return true;
  }
  int calls = 0;
};

// A failed position fit is reported and swallowed; the rotation fit still runs.
TEST(ContextConsetTest, FailedPositionFitIsSwallowed) {
  scene s;
  s.c.cameras().kgs_entries[0].ci.pos_constraint.reset(new failing_fit);
  // The raw pointer stays usable for reading the count after reset hands ownership over, as long
  // as the scene keeps the constraint.
  auto* rot = new counting_fit;
  s.c.cameras().kgs_entries[0].ci.rot_constraint.reset(rot);
  pntc2::conset_camera set;
  set.debug = true;
  s.c.init_conset_camera(set);
  testing::internal::CaptureStdout();
  EXPECT_NO_THROW(s.c.calc_weights_for_conset(set));
  const std::string out = testing::internal::GetCapturedStdout();
  // The text must match exactly, with two spaces before "failed".
  EXPECT_NE(out.find("opt for position constraint  failed, will use weight 1 for all frames."),
            std::string::npos)
      << out;
  EXPECT_EQ(rot->calls, 1);
  EXPECT_EQ(set.cameras.at(0).pos_path.entries[3].weight, 1.0);
}

TEST(ContextConsetTest, IdentityConstraintsFitAndFixNoRotation) {
  scene s;
  pntc2::conset_camera set;
  s.c.init_conset_camera(set);
  EXPECT_NO_THROW(s.c.calc_weights_for_conset(set));
  EXPECT_FALSE(s.c.any_rotation_fixing_camera());
}

}  // namespace
