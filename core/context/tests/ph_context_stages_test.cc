/*
 * Drives the calculation through small contexts built from a list of cameras and a list of point
 * groups, and checks which stage ends it and how. The tables run either the whole calculation or a
 * single stage and compare the text of the exception, where an empty text means that the call
 * completed. One table reads the recorded place after a failure instead of the text. The remaining
 * tests set zooms or poses by hand, call the interpolation or the position postfilter directly and
 * compare the frames afterwards. Table rows get a fresh fixture, because a calculation changes its
 * context.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <typeinfo>

#include "core/context/ph_context_errors.h"
#include "core/objects/ph_no_rootframes.h"
#include "core/stereo/ph_fcp_zoom_trial.h"
#include "core/sync/ph_ft_kgs_map.h"
#include "core/context/tests/stage_fixture.h"
#include "core/stereo/ph_stereo_errors.h"

namespace ph_context_stages_test {

using cams = std::vector<stage_camera>;
using groups = std::vector<stage_group>;

const stage_camera kMono{};
const stage_camera kLocked{ph::pcon_point_fixed_by_plane, ph::rcon_const};
const stage_camera kFixed{ph::pcon_point_free};
const stage_camera kFixedZoom{ph::pcon_point_free, ph::rcon_none, ph::MODE_OFF, -1, ph::MODE_OFF,
                              true};
const stage_camera kZoom{ph::pcon_none, ph::rcon_none, ph::MODE_OFF, -1, ph::MODE_OFF, true};
const stage_camera kStereoPrimary{ph::pcon_none, ph::rcon_none, ph::MODE_PRIMARY};
// The 0 is the index of the primary in the row's camera list, so a row with this secondary has to
// put its primary first.
const stage_camera kStereoFixedSecondary{ph::pcon_point_free, ph::rcon_none, ph::MODE_SECONDARY,
                                         0};
const stage_camera kStereoSecondary{ph::pcon_none, ph::rcon_none, ph::MODE_SECONDARY, 0};
const stage_camera kSyncPrimary{ph::pcon_none, ph::rcon_none, ph::MODE_OFF, -1, ph::MODE_PRIMARY};

// One context per row; the call ends with the row's text: the driver's own exception, or ""
// for a calculation that completes.
TEST(ContextStages, TheStagesSelectedByTheProject) {
  const stage_group empty_cpg{0};
  // The third number counts the fixed points. With six the mocap rows below can complete, while
  // the row with five ends in cannot_calculate_mpg_1.
  const stage_group mocap6{6, 0, 6, true}, mocap5{6, 0, 5, true}, mocap0{6, 0, 0, true};
  struct Row {
    const char* name;
    cams c;
    groups g;
    int i_cpg;
    std::string text;
  };
  // Built only for their what() texts. The rows compare texts, not types, so another exception
  // with the same text would pass as well.
  const ph::cannot_calculate_mpg_1 mpg;
  const ph::could_no_calc_fixed_camera_position_sequence no_start;
  // The huge number in the range errors is -1 converted to an unsigned 64-bit index: these rows
  // pass i_cpg -1, and the checked access to the point groups rejects it. The size in the text is
  // the row's number of groups, 1 for the single mocap group and 2 for the rows with two, so
  // changing a row's groups changes its text.
  const Row rows[] = {
      {"camera group without points, mocap with 6 fixed: the insertion pass ends it", {kMono},
       {empty_cpg, mocap6}, 0, ""},
      {"camera group without points, mocap with 5 fixed", {kMono, kLocked}, {empty_cpg, mocap5},
       0, mpg.what()},
      {"two locked cameras", {kLocked, kLocked}, {empty_cpg, mocap0}, 0,
       ph::no_rootframes(ph::no_rootframes::too_few_common_points, -1).what()},
      {"a secondary stereo camera: the convergence scan ends the calculation",
       {kStereoPrimary, kStereoSecondary}, {empty_cpg, mocap0}, 0, ""},
      {"camera group of 3 points beside 6 fixed: the insertion pass ends it", {kMono},
       {{3, 3}, mocap6}, 0, ""},
      {"camera group of 4 points beside 6 fixed", {kMono}, {{4, 4}, mocap6}, 0,
       ph::no_rootframes(ph::no_rootframes::insufficient_common_points, 0).what()},
      {"only mocap groups: no camera point group to carry poses from", {kMono}, {mocap0}, -1,
       "vector::_M_range_check: __n (which is 18446744073709551615) >= this->size() (which is 1)"},
      {"one fixed camera, camera group of 3 points", {kFixed}, {{3, 3}}, 0, no_start.what()},
      {"stereo on a fixed position", {kStereoPrimary, kStereoFixedSecondary}, {{3, 3}}, 0,
       ph::fcp_stereo_failed_text},
      {"fixed zoom camera without rootframes", {kFixedZoom, kMono}, {{6}}, 0,
       ph::no_rootframe_fcp().what()},
      {"fixed camera of the camera group", {kFixed, kMono}, {{6}}, 0, no_start.what()},
      {"stereo without camera group, two groups", {kStereoPrimary, kStereoSecondary, kSyncPrimary},
       {{6}, {6}}, -1,
       "vector::_M_range_check: __n (which is 18446744073709551615) >= this->size() (which is 2)"},
      {"synchronised groups", {kSyncPrimary}, {{6}, {6}}, -1,
       "vector::_M_range_check: __n (which is 18446744073709551615) >= this->size() (which is 2)"},
  };
  for (const Row& r : rows) {
    stage_fixture s(r.c, r.g, r.i_cpg);
    EXPECT_EQ(thrown_text([&] { s.c.calc_all_objects(); }), r.text) << r.name;
  }
}

// A failed calculation leaves where it was: the stage, its point group and camera, for the
// job's reason to name.
TEST(ContextStages, AFailureLeavesWhereTheCalculationWas) {
  using stage = ph_context::calc_stage;
  const stage_group empty_cpg{0};
  const stage_group mocap5{6, 0, 5, true}, mocap0{6, 0, 0, true};
  struct Row {
    const char* name;
    cams c;
    groups g;
    int i_cpg;
    stage at;
    // Indices into the row's groups and cameras; i_kgs is -1 where the stage had no single camera
    // in hand.
    int i_pg, i_kgs;
  };
  // The mocap rows expect point group 0, the empty camera group, although the mocap points are in
  // group 1.
  const Row rows[] = {
      {"mocap without a camera group to start from", {kMono, kLocked}, {empty_cpg, mocap5}, 0,
       stage::mocap_from_cameras, 0, -1},
      {"one fixed camera, camera group of 3 points", {kFixed}, {{3, 3}}, 0,
       stage::start_on_fixed_position, 0, 0},
      {"fixed camera of the camera group", {kFixed, kMono}, {{6}}, 0,
       stage::start_on_fixed_position, 0, 0},
      {"stereo on a fixed position", {kStereoPrimary, kStereoFixedSecondary}, {{3, 3}}, 0,
       stage::stereo_on_fixed_position, 0, 0},
      {"two locked cameras", {kLocked, kLocked}, {empty_cpg, mocap0}, 0,
       stage::mocap_from_cameras, 0, -1},
  };
  for (const Row& r : rows) {
    stage_fixture s(r.c, r.g, r.i_cpg);
    EXPECT_EQ(s.c.place().stage, stage::none) << r.name << ": before the calculation";
    // Without this flag a row whose calculation completes could pass just because the last place
    // happens to match.
    bool failed = false;
    try {
      s.c.calc_all_objects();
    } catch (const std::exception&) {
      failed = true;
    }
    EXPECT_TRUE(failed) << r.name;
    // Read only after the exception has been caught, so the place has to survive the unwinding
    // through the handlers on the way out.
    EXPECT_EQ(s.c.place().stage, r.at) << r.name;
    EXPECT_EQ(s.c.place().i_pg, r.i_pg) << r.name;
    EXPECT_EQ(s.c.place().i_kgs, r.i_kgs) << r.name;
  }
}

TEST(ContextStages, BannerAndTheStereoWarning) {
  stage_fixture s({kStereoPrimary, kStereoSecondary, kSyncPrimary}, {{6}, {6}}, -1);
  // This project ends in the range error that the first table expects. The text is dropped here
  // because only the output written before it matters.
  thrown_text([&] { s.c.calc_all_objects(); });
  const std::string stars(64, '*');
  // Three lines of 64 characters, each with its newline, make 3 * 65 = 195. The title line is 32
  // characters of text, 31 spaces and the closing star.
  EXPECT_EQ(s.log_text().substr(0, 3 * 65),
            stars + "\n* ph_context::calc_all_objects()" + std::string(31, ' ') + "*\n" +
                stars + "\n");
  EXPECT_TRUE(s.logger.has("\nWarning! This is a stereo project, but there is no camera point "
                           "group.\nPlease add at least an empty camera point group.\n"));
  stage_fixture formal({kStereoPrimary, kStereoSecondary, kSyncPrimary}, {{6}, {6}}, -1);
  // This flag alone silences the warning: the camera group index is still -1 and the cameras are
  // the same.
  formal.c.point_groups().has_formal_cpg = true;
  thrown_text([&] { formal.c.calc_all_objects(); });
  EXPECT_EQ(formal.logger.text().find("Warning!"), std::string::npos);
}

// Single stages, and the starts the initial calculation takes: each ends
// the job with its own text, through every handler on its way.
TEST(ContextStages, EveryStageEndsWithItsOwnText) {
  struct Row {
    const char* name;
    cams c;
    groups g;
    std::function<void(stage_fixture&)> run;
    std::string text;
  };
  auto primary = [](stage_fixture& s) {
    s.track_all(0, 0);
    s.c.calc_simple_pg_primary_kgs(0);
  };
  // The texts of std::bad_cast and of the failed vector access are taken from the library itself
  // instead of being spelled out, so these rows do not depend on its wording.
  const Row rows[] = {
      {"one locked channel: rotation scan passes it, the survey start solves", {{ph::pcon_lock_y}},
       {{8, 4, 4}}, primary, ""},
      {"locked path with one surveyed point but no path constraint", {{ph::pcon_lock_xyz}},
       {{8, 1, 1}}, primary, std::bad_cast().what()},
      {"geometry scan passes a free camera", {kMono}, {{8}},
       [](stage_fixture& s) { s.c.calc_lcnt_geometry(0, 0); }, ""},
      {"overall motion without mocap groups", {kMono}, {{8}},
       [](stage_fixture& s) { s.c.extract_overall_motion(); }, ""},
      {"synchronous postfilter", {kMono}, {{8}},
       [](stage_fixture& s) { s.c.apply_postfilter_sync(); }, ""},
      {"frames of a solved fixed camera without its hedgehog", {kFixed}, {{8}},
       [](stage_fixture& s) {
         // Marks the camera as solved and frame 0 as defined without storing anything a solution
         // would have left. The call then ends in a checked access to element 0 of an empty
         // vector, which is the text expected below.
         s.c.cameras().kgs_entries[0].fcp_done = true;
         s.c.get_kgs(0).sbs[0].set_defd(0, true);
         s.c.init_fcp_frames(0);
       },
       thrown_text([] { return std::vector<int>().at(0); })},
      {"rotation and zoom of a fixed zoom camera without rays", {kFixedZoom}, {{8}},
       [](stage_fixture& s) { s.c.calc_fcp_rot_zoom(s.map(0), 0); },
       ph::no_rootframe_fcp().what()},
  };
  for (const Row& r : rows) {
    stage_fixture s(r.c, r.g);
    EXPECT_EQ(thrown_text([&] { r.run(s); }), r.text) << r.name;
  }
}

TEST(ContextStages, FixedPositionLoopsPassOverOtherCameras) {
  stage_fixture s({kMono, kFixedZoom}, {{8}, {8}});
  EXPECT_EQ(thrown_text([&] { s.c.init_fcp_frames(0); }), "");
  // The same stage throws in the table above for a lone fixed zoom camera without rays; here it
  // has to return quietly.
  EXPECT_EQ(thrown_text([&] { s.c.calc_fcp_rot_zoom(s.map(1), 1); }), "");
}

TEST(ContextStages, ZoomInterpolationFillsTheCameraBeforeItsPositions) {
  stage_fixture s({kFixedZoom}, {{8}});
  ph_kgsequenz& k = s.c.get_kgs(0);
  // Frame 1 will be the only one with a zoom. With at least three frames the value has to travel
  // both ways, back to frame 0 and on to frame 2.
  ASSERT_GE(k.n_kg(), 3);
  for (ph_kgeometrie& g : k.kg) g.zoom_defd = false;
  k.kg[1].zoom = 2.5;
  k.kg[1].zoom_defd = true;
  EXPECT_EQ(thrown_text([&] { s.c.interpolate_camera(0, 0); }), "");
  for (const ph_kgeometrie& g : k.kg) {
    EXPECT_TRUE(g.zoom_defd);
    EXPECT_DOUBLE_EQ(g.zoom, 2.5);
  }
}

// The camera path of the undefined frames is filled from the calculated ones, and every
// filled frame becomes defined; a camera without a calculated frame stays as it was.
TEST(ContextStages, InterpolationDefinesTheFilledFrames) {
  for (const bool calculated : {true, false}) {
    stage_fixture s({kMono}, {{8}});
    ph_kgsequenz& k = s.c.get_kgs(0);
    ASSERT_GE(k.n_kg(), 3);
    if (calculated) {
      // Only the status and the position of frame 1 are set, not its defined flag. That the flag
      // is set for this frame too is therefore part of what the loop below checks.
      s.sb(0, 0, 1).status = ph::CALCULATED;
      s.sb(0, 0, 1).translatieren_absolut({1, 2, 3});
    }
    EXPECT_EQ(thrown_text([&] { s.c.interpolate_cameras(0); }), "") << calculated;
    for (int f = 0; f < k.n_kg(); ++f) {
      EXPECT_EQ(k.sbs[0].entries[f].first, calculated) << f;
      if (calculated) {
        EXPECT_EQ(s.sb(0, 0, f).pos, (ph::vec3{1, 2, 3})) << f;
        // With a single calculated frame there is no second one to interpolate towards, so the
        // others take its position unchanged and are marked EXTRAPOLATED, while frame 1 keeps its
        // own status.
        EXPECT_EQ(s.sb(0, 0, f).status, f == 1 ? ph::CALCULATED : ph::EXTRAPOLATED) << f;
      }
    }
  }
}

}  // namespace

namespace ph_context_stages_test {

// The position postfilter smooths a bump out of a calculated path and keeps its ends; the
// gate (a cutoff of 1.0 or less) leaves the path alone.
TEST(ContextStages, PositionPostfilterSmoothsTheCalculatedPath) {
  struct Row {
    const char* name;
    double cutoff;
    bool smoothed;
  };
  const Row rows[] = {{"cutoff 2", 2.0, true}, {"cutoff 1 is off", 1.0, false}};
  for (const Row& r : rows) {
    stage_fixture s({kMono}, {{8}}, 0, 8);
    s.place(0, 0, true);
    ph_kgsequenz& k = s.c.get_kgs(0);
    for (int f = 0; f < k.n_kg(); ++f) s.sb(0, 0, f).status = ph::CALCULATED;
    // Saved before the bump goes in, as the reference for the ends and for frame 4. The placed
    // path rises by 0.05 per frame in y, so the bump lifts frame 4 from 0.2 to 0.4.
    const ph::vec3 p0 = s.sb(0, 0, 0).pos, p7 = s.sb(0, 0, 7).pos, p4 = s.sb(0, 0, 4).pos;
    s.sb(0, 0, 4).translatieren_absolut(p4 + ph::vec3{0, 0.2, 0});
    ph::pg_entry& pe = s.c.point_groups().pg_entries[0];
    pe.filter_mode = 1;
    pe.position_cutoff = r.cutoff;
    EXPECT_EQ(thrown_text([&] { s.c.apply_position_postfilter(0, -1); }), "") << r.name;
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(s.sb(0, 0, 0).pos[i], p0[i], 1e-12) << r.name;
      EXPECT_NEAR(s.sb(0, 0, 7).pos[i], p7[i], 1e-12) << r.name;
    }
    // What is left of the 0.2 added above. Smoothing has to take away more than a quarter of it,
    // yet not push the frame below its old height; with the filter off the full 0.2 remains.
    const double bump = s.sb(0, 0, 4).pos[1] - p4[1];
    if (r.smoothed) {
      EXPECT_LT(bump, 0.15) << r.name;
      EXPECT_GT(bump, 0.0) << r.name;
    } else {
      EXPECT_DOUBLE_EQ(bump, 0.2) << r.name;
    }
    for (int f = 0; f < k.n_kg(); ++f) EXPECT_TRUE(k.sbs[0].entries[f].first) << r.name << f;
  }
}

}  // namespace
