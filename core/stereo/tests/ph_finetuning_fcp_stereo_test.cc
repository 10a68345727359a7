/*
 * Checks the passes that improve the poses of a stereo pair already linked to a point group. The
 * fixture puts both eyes at their true poses, turns the pair by a small rotation and links it; a
 * finetuner built on pointers into the fixture then pulls it back, one iter() at a time. A pass
 * takes frames out of the group while it adjusts them and must link them again, even when it
 * fails. Progress is read from the finetuner's deviation and stall counter, the poses from the
 * fixture's sequences.
 */
#include "core/stereo/ph_finetuning_fcp_stereo.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "core/objects/ph_sbs_stat.h"
#include "core/stereo/tests/stereo_scene.h"
#include "numerics/umath_error.h"

namespace ph_finetuning_fcp_stereo_test {

using stereoscene::scene;

// The rig of the stereo scene at its true poses, both sequences defined and linked, turned
// about the primary's position by `turn` in every frame.
struct rig_fixture {
  explicit rig_fixture(const ph::vec3& turn = {}) {
    s.pgi.init(0, false, stereoscene::kPoints, stereoscene::kPoints);
    for (int f = 0; f < 4; ++f) {
      ph_sbuendel& a = scene::sb(s.prim, 0, f);
      ph_sbuendel& b = scene::sb(s.sec, 0, f);
      b.transformieren_absolut(ph::igl3{s.truth_orn(0, f), s.truth_pos(0, f)});
      s.sec.sbs[0].set_defd(static_cast<unsigned long>(f), true);
      // A copy of the pivot, taken before either eye is turned. Both eyes turn about this one
      // point, so the pair moves as a rigid body and keeps its inner offset and rotation.
      const ph::vec3 c = a.pos;
      a.rotieren(turn, c);
      b.rotieren(turn, c);
      s.pgi.add(s.prim, 0, f);
      s.pgi.add(s.sec, 0, f);
    }
    // Runs once, after the turned poses of the four frames have been linked for both eyes.
    s.pgi.update_points(s.pgs[0], 2, false, 1e-7);
  }
  finetuning_fcp_stereo make(std::vector<ph::stereo_pair_entry> pairs) {
    return finetuning_fcp_stereo(s.logger, s.log, 0, s.pgs[0], s.pgi, std::move(pairs));
  }
  // The entry holds plain pointers to the fixture's sequences, so the fixture must outlive the
  // finetuner that receives it.
  ph::stereo_pair_entry pair(int rot_policy) {
    return {&s.prim, &s.sec, 0, false, rot_policy, ph::szp_ignore, nullptr};
  }
  // Looks at the 8 combinations of camera and frame without stopping at the first failure, so a
  // message appears for each unlinked one.
  bool all_linked(const std::string& name) {
    bool ok = true;
    for (int f = 0; f < 4; ++f) {
      for (ph_kgsequenz* k : {&s.prim, &s.sec}) {
        const bool linked = scene::sb(*k, 0, f).linked_to_pg;
        EXPECT_TRUE(linked) << name << ", camera " << k->i_kgs << ", frame " << f;
        ok = ok && linked;
      }
    }
    return ok;
  }
  scene s;
};

TEST(FinetuningFcpStereo, EmptyPairListDoesNothing) {
  rig_fixture r;
  finetuning_fcp_stereo ft = r.make({});
  ft.iter();
  EXPECT_EQ(r.s.log_text(), "");
  EXPECT_EQ(ft.num_no_progress, 0);
  EXPECT_EQ(ft.dev(), 0.0);
}

// The rotation policies a pass adjusts the eyes by.
struct policy_row {
  const char* name;
  int rot_policy;
};
const policy_row kPolicies[] = {
    {"srp_y", ph::srp_y}, {"srp_xyz", ph::srp_xyz}, {"srp_none", ph::srp_none}};

TEST(FinetuningFcpStereo, PassesBringTheTurnedRigBack) {
  for (const policy_row& row : kPolicies) {
    // A new fixture for each policy, because the passes change the poses in place.
    rig_fixture r(ph::vec3{0.004, -0.003, 0.002});
    finetuning_fcp_stereo ft = r.make({r.pair(row.rot_policy)});
    const double start = ft.dev();
    EXPECT_GT(start, 0) << row.name;
    // dev_orig is already set before the first pass and equals the deviation of the turned rig.
    EXPECT_EQ(ft.dev_orig, start) << row.name;
    for (int pass = 0; pass < 4; ++pass) ft.iter();
    EXPECT_LT(ft.dev_cur, 1e-6 * start) << row.name;
    EXPECT_GT(ft.dev_change_pct, 99.0) << row.name;
    // Four passes could stall at most four times, so at least one of them must have counted as
    // progress.
    EXPECT_LT(ft.num_no_progress, 4) << row.name;
    r.all_linked(row.name);
    const std::string text = r.s.log_text();
    EXPECT_NE(text.find("* finetuning_fcp_stereo::iter()"), std::string::npos) << row.name;
    EXPECT_NE(text.find(std::string("stereo_rotation_policy: ") +
                        ph::stereo_rotation_policy_name(row.rot_policy)),
              std::string::npos)
        << row.name;
    EXPECT_NE(text.find("stereo_zoom_policy: szp_ignore"), std::string::npos) << row.name;
  }
}

TEST(FinetuningFcpStereo, UnchangedDeviationCountsAsAStall) {
  rig_fixture r(ph::vec3{0.004, 0, 0});
  finetuning_fcp_stereo ft = r.make({r.pair(ph::srp_y)});
  ft.threshold = 2.0;  // no pass can gain that much
  ft.iter();
  // The counter carries over from pass to pass: two stalls in a row give 1, then 2.
  EXPECT_EQ(ft.num_no_progress, 1);
  ft.iter();
  EXPECT_EQ(ft.num_no_progress, 2);
}

TEST(FinetuningFcpStereo, FrameOfThePrimaryAloneIsSkipped) {
  rig_fixture r(ph::vec3{0.004, 0, 0});
  // The secondary's frame leaves the group and is undefined but keeps its rays. That separates
  // this case from the next test, where the rays are cleared and the frame is adjusted through its
  // primary.
  r.s.pgi.sub(r.s.sec, 0, 2);
  r.s.sec.sbs[0].set_defd(2, false);
  const ph::mat3 before = scene::sb(r.s.prim, 0, 2).orn;
  finetuning_fcp_stereo ft = r.make({r.pair(ph::srp_y)});
  ft.iter();
  // Exactly 0.0, with no tolerance: a skipped frame must not be touched, not even by rounding.
  EXPECT_EQ(stereoscene::max_abs_diff(scene::sb(r.s.prim, 0, 2).orn, before), 0.0);
  EXPECT_TRUE(scene::sb(r.s.prim, 0, 2).linked_to_pg);
}

// A secondary that sees nothing in a frame follows its primary there: the pass brings the
// primary back as in the other frames, the secondary keeps its turn and its offset against
// it and stays undefined and out of the group.
TEST(FinetuningFcpStereo, SecondaryWithoutRaysFollowsItsPrimary) {
  constexpr int kBlind = 2;
  constexpr double kTight = 1e-9;
  for (const policy_row& row : kPolicies) {
    rig_fixture r(ph::vec3{0.004, -0.003, 0.002});
    ph_sbuendel& a = scene::sb(r.s.prim, 0, kBlind);
    ph_sbuendel& b = scene::sb(r.s.sec, 0, kBlind);
    // The frame leaves the group while its rays are still there; only then are they cleared and
    // the frame undefined.
    r.s.pgi.sub(r.s.sec, 0, kBlind);
    b.rays.clear();
    r.s.sec.sbs[0].set_defd(kBlind, false);
    b.status = ph::UNDEFINED;
    // The secondary's rotation as seen from the primary. A common turn R cancels out, since
    // trans(R * a) * (R * b) = trans(a) * b, so it must survive the passes.
    const ph::mat3 turn = umath::trans(a.orn) * b.orn;
    // The deviation of this one frame of the primary, since the secondary has no rays left to
    // contribute.
    const double start = ph::dev(a, r.s.pgs[0]);
    ASSERT_GT(start, 0) << row.name;
    finetuning_fcp_stereo ft = r.make({r.pair(row.rot_policy)});
    for (int pass = 0; pass < 4; ++pass) ft.iter();
    EXPECT_LT(ph::dev(a, r.s.pgs[0]), 1e-6 * start) << row.name;
    EXPECT_TRUE(a.linked_to_pg) << row.name;
    EXPECT_LT(stereoscene::max_abs_diff(umath::trans(a.orn) * b.orn, turn), kTight) << row.name;
    // Compares lengths, not components, because the offset vector turns together with the rig.
    EXPECT_NEAR(umath::norm2(b.pos - a.pos), umath::norm2(stereoscene::kOffset), kTight)
        << row.name;
    EXPECT_FALSE(b.linked_to_pg) << row.name;
    EXPECT_FALSE(r.s.sec.sbs[0].entries[kBlind].first) << row.name;
    EXPECT_EQ(b.status, ph::UNDEFINED) << row.name;
  }
}

TEST(FinetuningFcpStereo, FailedPassRelinksWhatItUnlinked) {
  rig_fixture r(ph::vec3{0.004, 0, 0});
  // Frame 2 sees no point: its rig Hessian is singular.
  for (ph_kgsequenz* k : {&r.s.prim, &r.s.sec}) {
    // Unlink, clear, link again: the group's links then match the empty frame, which still counts
    // as linked when the pass begins.
    r.s.pgi.sub(*k, 0, 2);
    scene::sb(*k, 0, 2).rays.clear();
    r.s.pgi.add(*k, 0, 2);
  }
  finetuning_fcp_stereo ft = r.make({r.pair(ph::srp_y)});
  // The exception must reach the caller, but only after the pass has restored the links, those of
  // the empty frame 2 included.
  EXPECT_THROW(ft.iter(), umath::divnull);
  r.all_linked("after the failed pass");
}

}  // namespace
