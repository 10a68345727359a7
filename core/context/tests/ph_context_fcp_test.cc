/*
 * Checks the solving of cameras that only turn, and perhaps zoom, about a fixed centre, and of
 * cameras locked in their position channels. tripod_pan feeds a fixture with synthetic rays from
 * known rotations and zooms, so that results can be compared with the truth. calc_fcp_kgs and
 * calc_fcp_zoom_kgs can work from rays alone, giving rotations relative to frame 0 and one ray
 * bundle, the hedgehog, in kgs_fcp; init_fcp_frames then spreads that bundle's pose over the
 * frames. calc_fcp_rot_zoom fits against solved points instead, and calc_pure_fcp solves a whole
 * group as directions.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <typeinfo>
#include <vector>

#include "core/context/ph_context_errors.h"
#include "core/adjust/tests/max_diff.h"
#include "core/context/tests/stage_fixture.h"
#include "core/stereo/ph_fcp_zoom_trial.h"
#include "core/sync/ph_ft_kgs_map.h"

namespace ph_context_fcp_test {

constexpr double kTight = 1e-9;
constexpr double kLoose = 1e-3;  // zoom fits: the refined zoom bracket and the pose fit

const stage_camera kFixed{ph::pcon_point_free};
const stage_camera kFixedZoom{ph::pcon_point_free, ph::rcon_none, ph::MODE_OFF, -1, ph::MODE_OFF,
                              true};
const ph::vec3 kCentre{0.2, 0.1, 1.0};
constexpr int kFrames = 8;
constexpr int kPoints = 16;

// A ring of points around the tripod, in front of every frame.
ph::vec3 ring(int p) {
  // For p = 0 to 15 the angle runs from -0.5 to 0.55 rad and the distance cycles through 6, 7 and
  // 8, so the points differ in depth; -cos puts them on the -z side of the centre.
  const double a = 0.07 * p - 0.5, d = 6 + p % 3;
  return kCentre + ph::vec3{d * std::sin(a), 0.3 * (p % 5) - 0.6, -d * std::cos(a)};
}
// turn(0) is the identity, and the rotation vector of frame 7 has a y part of 0.21 rad; the small
// x and z parts keep the motion from being a pure pan.
ph::mat3 turn(int f) { return umath::so3_map_so3alg(ph::vec3{0.003 * f, 0.03 * f, 0.0006 * f}); }
double true_zoom(int f, bool zooming) { return zooming ? 1.6 + 0.05 * f : 1.0; }

// Camera k pans on the tripod: frame f turned by turn(f), at true_zoom(f), sees every point
// of group g (frame `lone` none); the group holds the true points when `points` is
// set.
void tripod_pan(stage_fixture& s, int k, int g, bool zooming, bool points, int lone = -1) {
  ph_kgsequenz& kgs = s.c.get_kgs(k);
  for (int f = 0; f < kgs.n_kg(); ++f)
    for (int p = 0; p < (f == lone ? 0 : kPoints); ++p) {
      // The transposed rotation takes the direction from the centre into the frame's own
      // coordinates.
      ph::vec3 d = umath::trans(turn(f)) * (ring(p) - kCentre);
      // Dividing the depth by the zoom enlarges the image by it: (1, 0, -8) at zoom 1.6 becomes
      // (1, 0, -5), whose slope 0.2 is 1.6 times 0.125.
      d[2] /= true_zoom(f, zooming);
      kgs.u_orig_insert(g, f, p, d);
    }
  if (points)
    for (int p = 0; p < kPoints; ++p)
      s.c.point_groups().pg_entries[g].pg.p_orig_insert(p, ring(p), 1.0, false);
}


TEST(ContextFcp, FixedCameraTakesItsRotationsAndItsHedgehog) {
  struct Row {
    const char* name;
    bool rays;
  };
  for (const Row& r : {Row{"pan", true}, Row{"no rays", false}}) {
    stage_fixture s({kFixed}, {{kPoints}}, 0, kFrames);
    // Frame 5 sees no point: no fit reaches it, and its stale status must not count.
    if (r.rays) tripod_pan(s, 0, 0, false, false, 5);
    // With rays this must not get frame 5 defined; without rays it must survive the call.
    s.sb(0, 0, 5).status = ph::CALCULATED;
    s.c.calc_fcp_kgs(0, 0);
    const ph::kgs_entry& e = s.c.cameras().kgs_entries[0];
    const ph_sbsequenz& q = s.c.get_kgs(0).sbs[0];
    EXPECT_EQ(e.fcp_done, r.rays) << r.name;
    if (!r.rays) {
      EXPECT_TRUE(q.defined.empty()) << r.name;
      EXPECT_EQ(s.sb(0, 0, 5).status, ph::CALCULATED) << r.name;  // left as it was
      EXPECT_TRUE(e.kgs_fcp.sbs.empty()) << r.name;
      continue;
    }
    for (int f = 0; f < kFrames; ++f) {
      EXPECT_EQ(q.entries[f].first, f != 5) << f;
      if (f == 5) continue;
      EXPECT_EQ(s.sb(0, 0, f).status, ph::CALCULATED) << f;
      // Rotations come out relative to frame 0, since rays alone carry no absolute orientation.
      EXPECT_LT(max_diff(s.sb(0, 0, f).orn, umath::trans(turn(0)) * turn(f)), kTight) << f;
    }
    ASSERT_EQ(e.kgs_fcp.sbs.size(), 1u);
    // One ray for each of the 16 points, although seven frames give 7 * 16 = 112 observations.
    EXPECT_EQ(e.kgs_fcp.sbs[0].entries.at(0).second.rays.size(), std::size_t{kPoints});
  }
}

// The hedgehog frame stands where the start of the camera point group put it; every defined
// frame takes that pose composed with its own rotation.
TEST(ContextFcp, FramesOfAFixedCameraTakeTheHedgehogPose) {
  struct Row {
    const char* name;
    int i_pg;
  };
  for (const Row& r : {Row{"camera point group", 0}, Row{"another group", 1}}) {
    stage_fixture s({kFixed}, {{kPoints}, {kPoints}}, 0, kFrames);
    tripod_pan(s, 0, 0, false, true);
    tripod_pan(s, 0, 1, false, true);
    s.c.calc_fcp_kgs(0, 0);
    if (r.i_pg == 1) s.c.calc_fcp_kgs(0, 1);  // the other group's frames are defined too
    ph_sbuendel& h = s.c.cameras().kgs_entries[0].kgs_fcp.sbs.at(0).entries.at(0).second;
    // A pose set by hand plays the part of the solved start; it differs from the identity so that
    // its use shows in the frames.
    const ph::mat3 hr = umath::so3_map_so3alg(ph::vec3{0.1, -0.2, 0.05});
    h.rotieren_absolut(hr);
    h.translatieren_absolut(kCentre);
    ph_sbsequenz& q = s.c.get_kgs(0).sbs[r.i_pg];
    // Undefined after the solve, so init_fcp_frames must pass it over.
    q.set_defd(2, false);
    std::vector<ph::mat3> before;
    for (int f = 0; f < kFrames; ++f) before.push_back(s.sb(0, r.i_pg, f).orn);
    // Baseline, because the solves above may have reported frames too; for group 0 seven more are
    // expected, one per defined frame.
    const int n_sb = s.logger.n_sb;
    s.c.init_fcp_frames(r.i_pg);
    for (int f = 0; f < kFrames; ++f) {
      const ph_sbuendel& sb = s.sb(0, r.i_pg, f);
      if (r.i_pg != 0) {
        EXPECT_EQ(max_diff(sb.orn, before[f]), 0) << r.name << f;
        EXPECT_EQ(sb.status, ph::CALCULATED) << r.name << f;
      } else if (f == 2) {
        EXPECT_EQ(sb.status, ph::UNDEFINED) << r.name;
      } else {
        EXPECT_EQ(sb.status, ph::CALCULATED) << r.name << f;
        EXPECT_LT(max_diff(sb.orn, hr * umath::trans(turn(0)) * turn(f)), kTight) << f;
        EXPECT_LT(max_diff(sb.pos, kCentre), kTight) << f;
      }
    }
    EXPECT_EQ(s.logger.n_sb - n_sb, r.i_pg == 0 ? kFrames - 1 : 0) << r.name;
  }
}

TEST(ContextFcp, ZoomCameraFittedAgainstTheSolvedGroup) {
  stage_fixture s({kFixedZoom}, {{kPoints}}, 0, kFrames);
  tripod_pan(s, 0, 0, true, true);
  ph_sbsequenz& q = s.c.get_kgs(0).sbs[0];
  // Just frame 1 is defined, so both a set and a cleared flag can be seen to survive the fit.
  q.set_defd(1, true);
  ph::ft_kgs_map& ftm = s.map(0);
  s.c.calc_fcp_rot_zoom(ftm, 0);
  const ph_kgsequenz& kgs = s.c.get_kgs(0);
  for (int f = 0; f < kFrames; ++f) {
    const ph_sbuendel& sb = s.sb(0, 0, f);
    EXPECT_EQ(q.entries[f].first, f == 1) << f;  // the defined flags stay
    EXPECT_EQ(sb.status, ph::CALCULATED) << f;
    // Absolute here, without the factor of frame 0, because the group's points fix orientation and
    // centre.
    EXPECT_LT(max_diff(sb.orn, turn(f)), kLoose) << f;
    EXPECT_LT(max_diff(sb.pos, kCentre), kLoose) << f;
    // The ratio makes the tolerance relative: at zoom 1.6 it allows an error of 0.0016.
    EXPECT_NEAR(kgs.kg[f].zoom / true_zoom(f, true), 1, kLoose) << f;
  }
  EXPECT_EQ(s.logger.n_sb, kFrames);
  EXPECT_EQ(ftm.threshold, 0.0005);
  const ph::ft_kgs_entry* fe = ftm.find(kgs.id);
  ASSERT_NE(fe, nullptr);
  EXPECT_EQ(fe->sbs.size(), std::size_t{kFrames});
}

TEST(ContextFcp, ZoomCameraOnItsOwnRays) {
  stage_fixture s({kFixedZoom}, {{kPoints}}, 0, kFrames);
  tripod_pan(s, 0, 0, true, false);
  const int id = s.logger.new_msg(ph::msg_type_enum{});
  s.c.calc_fcp_zoom_kgs(0, 0, id);
  EXPECT_EQ(s.logger.items[id], " Inserting frames...");
  const ph::kgs_entry& e = s.c.cameras().kgs_entries[0];
  EXPECT_TRUE(e.fcp_done);
  const ph_kgsequenz& kgs = s.c.get_kgs(0);
  for (int f = 0; f < kFrames; ++f) {
    EXPECT_TRUE(kgs.sbs[0].entries[f].first) << f;
    EXPECT_EQ(s.sb(0, 0, f).status, ph::CALCULATED) << f;
    EXPECT_TRUE(kgs.kg[f].zoom_defd) << f;
    EXPECT_NEAR(kgs.kg[f].zoom / true_zoom(f, true), 1, kLoose) << f;
    EXPECT_LT(max_diff(s.sb(0, 0, f).orn, umath::trans(turn(0)) * turn(f)), kLoose) << f;
  }
  EXPECT_EQ(e.kgs_fcp.sbs.at(0).entries.at(0).second.rays.size(), std::size_t{kPoints});

  // A camera without rays has no frame to start from, so the call throws and must leave fcp_done
  // unset.
  stage_fixture bare({kFixedZoom}, {{kPoints}}, 0, kFrames);
  EXPECT_THROW(bare.c.calc_fcp_zoom_kgs(0, 0, id), ph::no_rootframe_fcp);
  EXPECT_FALSE(bare.c.cameras().kgs_entries[0].fcp_done);
}

}  // namespace

namespace ph_context_fcp_test {

// A group seen only from the tripod: the camera's rotations, its zooms, and the points as
// directions from the centre, up to the turn the finetuning's orientation of the camera
// point group gives them all (read in frame 0's coordinates); every frame ends unlinked.
TEST(ContextFcp, PureFixedPositionGroup) {
  struct Row {
    const char* name;
    stage_camera cam;
    bool zooming;
  };
  const Row rows[] = {{"known zoom", kFixed, false}, {"zoom camera", kFixedZoom, true}};
  for (const Row& r : rows) {
    stage_fixture s({r.cam}, {{kPoints}}, 0, kFrames);
    tripod_pan(s, 0, 0, r.zooming, false);
    s.c.calc_pure_fcp(0);
    EXPECT_TRUE(s.logger.has("\nPoint group: <no name: pg 0> - ")) << r.name;
    EXPECT_TRUE(s.logger.has(" done.   ")) << r.name;
    const ph_kgsequenz& kgs = s.c.get_kgs(0);
    // Frame 0's solved orientation holds the common turn, as turn(0) is the identity; its
    // transpose takes that turn out of frames and points before they are compared.
    const ph::mat3 gauge = s.sb(0, 0, 0).orn;
    for (int f = 0; f < kFrames; ++f) {
      const ph_sbuendel& sb = s.sb(0, 0, f);
      EXPECT_FALSE(sb.linked_to_pg) << r.name << f;
      EXPECT_EQ(sb.status, ph::CALCULATED) << r.name << f;
      EXPECT_LT(max_diff(umath::trans(gauge) * sb.orn, umath::trans(turn(0)) * turn(f)), kLoose)
          << r.name << f;
      EXPECT_NEAR(kgs.kg[f].zoom / true_zoom(f, r.zooming), 1, kLoose) << r.name << f;
    }
    const ph::pg_entry& pe = s.c.point_groups().pg_entries[0];
    ASSERT_EQ(pe.pg.points.size(), std::size_t{kPoints}) << r.name;
    for (const auto& [i, p] : pe.pg.points) {
      EXPECT_TRUE(p.inf) << r.name << i;
      // Points at infinity hold a direction, so the true point is reduced to a unit vector from
      // the centre and its distance drops out.
      const ph::vec3 d = umath::unit(ph::vec3(umath::trans(turn(0)) * (ring(i) - kCentre)));
      EXPECT_LT(max_diff(umath::trans(gauge) * p.p_trf, d), kLoose) << r.name << i;
    }
    // Directions do not change under translation, so that freedom has to be closed.
    EXPECT_FALSE(pe.pgi.restriction.translation_enabled) << r.name;
    EXPECT_FALSE(pe.pgi.restriction.translation_encouraged) << r.name;
  }
}

TEST(ContextFcp, PureGroupWithoutAStartClass) {
  stage_fixture s({kFixed}, {{kPoints, 3, 3}}, 0, kFrames);
  const ph::could_no_calc_fixed_camera_position_sequence expected;
  // Tells a missing throw from one that carries the expected text.
  std::string text = "none";
  try {
    s.c.calc_pure_fcp(0);
  } catch (const ph::could_no_calc_fixed_camera_position_sequence& e) {
    text = e.what();
  }
  EXPECT_EQ(text, expected.what());
  EXPECT_EQ(text, "");
  // The failed call must leave no points in the group and no point record flagged as fixed or
  // defined.
  const ph::pg_entry& pe = s.c.point_groups().pg_entries[0];
  EXPECT_TRUE(pe.pg.points.empty());
  for (const ph::pinfo& r : pe.pgi.pinfos) {
    EXPECT_FALSE(r._fixed);
    EXPECT_FALSE(r.pos_def);
  }
  EXPECT_FALSE(s.c.cameras().kgs_entries[0].fcp_done);
}

}  // namespace

namespace ph_context_fcp_test {

// Only cameras with all three channels locked are placed and turned: a camera locked in y and
// z keeps every frame as it was; one of kind 18 whose constraint is no path is refused.
TEST(ContextLockedPath, OnlyCamerasLockedInAllChannels) {
  struct Row {
    const char* name;
    ph::pos_constraint_enum kind;
    bool throws;
  };
  const Row rows[] = {{"y and z locked", ph::pcon_lock_yz, false},
                      {"x, y and z locked without a path", ph::pcon_lock_xyz, true}};
  for (const Row& r : rows) {
    for (const bool geometry : {false, true}) {
      stage_fixture s({{r.kind}}, {{8, 4, 4}}, 0, 4);
      s.place(0, 0, false);
      std::vector<ph::mat3> orn;
      std::vector<ph::vec3> pos;
      for (int f = 0; f < 4; ++f) orn.push_back(s.sb(0, 0, f).orn), pos.push_back(s.sb(0, 0, f).pos);
      auto run = [&] {
        if (geometry)
          s.c.calc_lcnt_geometry(0, 0);
        else
          s.c.calc_lcnt_rotation(0, 0);
      };
      if (r.throws) {
        // std::bad_cast is what a dynamic_cast to a reference throws when the object is of another
        // type, here a constraint that is no path.
        EXPECT_THROW(run(), std::bad_cast) << r.name;
      } else {
        EXPECT_NO_THROW(run()) << r.name;
      }
      for (int f = 0; f < 4; ++f) {
        EXPECT_EQ(max_diff(s.sb(0, 0, f).orn, orn[f]), 0) << r.name << f;
        EXPECT_EQ(max_diff(s.sb(0, 0, f).pos, pos[f]), 0) << r.name << f;
        EXPECT_FALSE(s.c.get_kgs(0).sbs[0].entries[f].first) << r.name << f;
      }
      // Checked after the throwing row too: translation is closed even when the call fails, and
      // rotation stays enabled for the geometry variant only.
      const ph::pg_transform_restriction& t = s.c.point_groups().pg_entries[0].pgi.restriction;
      EXPECT_FALSE(t.translation_enabled) << r.name;
      EXPECT_EQ(t.rotation_enabled, geometry) << r.name;
    }
  }
}

}  // namespace
