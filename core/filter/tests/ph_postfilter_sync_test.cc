/*
 * Tests single steps of the synchronised post filter on small generated scenes: filling undefined
 * frames of a mono camera, fitting a turn to one point, and carrying poses to the secondary camera
 * of a stereo pair. A test builds cameras from two predicates, one for which points a frame sees
 * and one for which frames are defined, and then disturbs or undefines some poses. It inserts the
 * point groups into an engine, adds the cameras and calls done() before it runs the step under
 * test. The engine works on the cameras through pointers, so results are read back from the
 * scene's own frames.
 */
#include "core/filter/ph_postfilter_sync.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/adjust/ph_newton_fits.h"
#include "core/filter/tests/filter_scene.h"
#include "core/objects/ph_expect_common.h"

namespace ph_postfilter_sync_test {

using filterscene::diff;
using filterscene::kTight;
using filterscene::scene;
using ph::mat3;
using ph::vec3;

// An engine over the scene's group with one unsynchronised mono camera.
struct mono_fixture {
  explicit mono_fixture(scene& s) : eng(logger, log) { eng.insert(0, s.pg, s.pgi, true); }
  void add(ph_kgsequenz& k) {
    eng.async_mono.push_back({&k, &ci, false});
    eng.done();
  }
  ph::logger_ignore logger;
  ph::logstream log;
  ph::constraint_info ci;
  // Declared last: members are built in declaration order, and the constructor passes logger and
  // log to eng.
  ph::postfilter_sync eng;
};

// Half-open range: in(4, 4, 8) holds and in(8, 4, 8) does not.
bool in(int f, int a, int b) { return f >= a && f < b; }

TEST(PostfilterSyncInterpolation, FramesWithRaysBecomeAnchorsOthersAreFilled) {
  // Frames 4..7 are undefined; they see every point, or none.
  struct Row {
    const char* name;
    bool gap_sees_points;
  };
  const Row rows[] = {{"gap frames resected from their rays", true},
                      {"gap frames without rays filled from the path", false}};
  for (const Row& r : rows) {
    scene s;
    // The first predicate takes frame and point, the second only the frame. In the second row
    // frames 4..7 are therefore both undefined and without rays, while the other twelve frames
    // keep theirs.
    ph_kgsequenz& k = s.camera(
        16, [&](int f, int) { return r.gap_sees_points || !in(f, 4, 8); },
        [](int f) { return !in(f, 4, 8); });
    // Takes the generated position out of the gap frames, so that the comparisons with true_pos()
    // below cannot simply read back what the camera was built with.
    for (int f = 4; f < 8; ++f) scene::bundle(k, f).translatieren_absolut({0, 0, 0});
    mono_fixture m(s);
    m.add(k);
    m.eng.interpol_async_mono(m.eng.async_mono[0], m.eng.pg_primary);
    for (int f = 0; f < 16; ++f) EXPECT_TRUE(k.sbs[0].entries[f].first) << r.name << " " << f;
    for (int f = 4; f < 8; ++f) {
      const ph_sbuendel& b = scene::bundle(k, f);
      // Frames with rays are held to the true pose within 1e-6. Filled frames only have to lie
      // near the path, because their position comes from the neighbouring frames alone.
      if (r.gap_sees_points) {
        EXPECT_LT(diff(b.pos, filterscene::true_pos(f)), 1e-6) << r.name << " " << f;
        EXPECT_LT(diff(b.orn, filterscene::true_orn(f)), 1e-6) << r.name << " " << f;
      } else {
        EXPECT_EQ(b.status, ph::INTERPOLATED) << r.name << " " << f;
        // The Hermite gap of a smooth quadratic path stays near it.
        EXPECT_LT(diff(b.pos, filterscene::true_pos(f)), 0.01) << r.name << " " << f;
      }
    }
  }
}

// The defined run 3..8 gives one interval with an end slope per frame on each side. Frame 0 lies
// three steps before frame 3, so it is expected at pos.front() - 3 * tl; frame 11 lies three steps
// after frame 8, at pos.back() + 3 * tr.
TEST(PostfilterSyncInterpolation, HeadAndTailAreStraightLinesAlongTheEndSlopes) {
  scene s;
  // Frames 3..8 defined, none of the others sees a point.
  ph_kgsequenz& k = s.camera(
      12, [](int f, int) { return in(f, 3, 9); }, [](int f) { return in(f, 3, 9); });
  mono_fixture m(s);
  m.add(k);
  ph::pos_defd_set set;
  m.eng.collect_pos_defd(set, k, m.eng.pg_primary);
  ASSERT_EQ(set.intervals.size(), 1u);
  // Copied before the call, so the expected values do not depend on what the call does to the set.
  const ph::pos_interval iv = set.intervals[0];
  // Runs the position step alone. It writes positions and status but leaves the frames undefined,
  // which the check on entries[f].first pins down.
  m.eng.interpol_pos_async_mono(set, m.eng.async_mono[0], m.eng.pg_primary);
  for (int f = 0; f < 3; ++f) {
    const vec3 want = iv.pos.front() - iv.tl * double(3 - f);
    EXPECT_LT(diff(scene::bundle(k, f).pos, want), kTight) << f;
    EXPECT_EQ(scene::bundle(k, f).status, ph::EXTRAPOLATED) << f;
    EXPECT_FALSE(k.sbs[0].entries[f].first) << "defined only by the final marking";
  }
  for (int f = 9; f < 12; ++f) {
    const vec3 want = iv.pos.back() + iv.tr * double(f - 8);
    EXPECT_LT(diff(scene::bundle(k, f).pos, want), kTight) << f;
  }
}

TEST(PostfilterSyncInterpolation, GapBlendTakesTheShortWay) {
  scene s;
  ph_kgsequenz& k = s.camera(
      5, [](int, int) { return false; }, [](int f) { return f == 0 || f == 4; });
  // The quaternions of frames 0 and 4 lie in opposite half-spaces by the scalar-first rule:
  // turns of 170 and 190 degrees about z are 20 degrees apart.
  const double pi = std::acos(-1.0);
  // A quaternion holds half the angle: 170 degrees gives the scalar cos 85 > 0, and 190 degrees
  // gives cos 95 < 0. Making both scalars positive flips the second one, after which a plain blend
  // would run 340 degrees the wrong way round.
  scene::bundle(k, 0).rotieren_absolut(umath::so3_map_aaa(pi * 170 / 180, vec3{0, 0, 1}));
  scene::bundle(k, 4).rotieren_absolut(umath::so3_map_aaa(pi * 190 / 180, vec3{0, 0, 1}));
  mono_fixture m(s);
  m.add(k);
  ph::pos_defd_set set;
  m.eng.collect_pos_defd(set, k, m.eng.pg_primary);
  m.eng.interpol_rot_async_mono(set, m.eng.async_mono[0], m.eng.pg_primary);
  // Frame 2 is halfway between 0 and 4, so the short way gives (170 + 190) / 2 = 180 degrees. The
  // long way would pass through 0 degrees here.
  EXPECT_LT(diff(scene::bundle(k, 2).orn, umath::so3_map_aaa(pi, vec3{0, 0, 1})), kTight);
}

// With neither a defined frame nor a ray there is nothing to fill from, so the full interpolation
// must return without marking or moving a frame.
TEST(PostfilterSyncInterpolation, NoDefinedFrameChangesNothingWithoutRays) {
  scene s;
  ph_kgsequenz& k = s.camera(6, [](int, int) { return false; }, [](int) { return false; });
  const vec3 p3 = scene::bundle(k, 3).pos;
  mono_fixture m(s);
  m.add(k);
  m.eng.interpol_async_mono(m.eng.async_mono[0], m.eng.pg_primary);
  EXPECT_TRUE(k.sbs[0].defined.empty());
  EXPECT_EQ(scene::bundle(k, 3).pos, p3);
}

// Each row turns the true orientation by a known angle about an axis and asks the fit for the turn
// about that axis which brings the ray back onto its point. Two rows have no answer and must
// throw: without a ray there is no common point, and a turn about the ray's own direction does not
// move the ray.
TEST(RotationAboutAxisFromOnePoint, Rows) {
  struct Row {
    const char* name;
    vec3 axis;
    double turn;  // about the axis, applied to the true orientation
    bool sees;
    bool parallel;
  };
  const double pi = std::acos(-1.0);
  const Row rows[] = {
      {"a small turn about y is undone", {0, 1, 0}, 0.1, true, false},
      {"the ray pointing away is turned by a half turn", {0, 1, 0}, pi, true, false},
      {"no common point", {0, 1, 0}, 0.1, false, false},
      {"axis along the ray", {0, 1, 0}, 0.1, true, true},
  };
  for (const Row& r : rows) {
    scene s(1);
    ph_kgsequenz& k = s.camera(1, [&](int, int) { return r.sees; }, [](int) { return true; });
    ph_sbuendel& b = scene::bundle(k, 0);
    // Read before the camera is turned; a turn about this direction leaves the ray where it is.
    const vec3 axis = r.parallel ? b.rays.begin()->second.trf.dir : r.axis;
    const mat3 truth = b.orn;
    b.rotieren_absolut(ph::turn_about(axis, r.turn) * truth);
    ph::anpassung_sb_pg_rot1d_1p f;
    f.sb = &b;
    f.pg = &s.pg;
    f.axis = axis;
    if (!r.sees) {
      EXPECT_THROW(f.opt(), ph::expect_1_common) << r.name;
      continue;
    }
    if (r.parallel) {
      EXPECT_THROW(f.opt(), umath::divnull) << r.name;
      continue;
    }
    f.opt();
    EXPECT_EQ(f.i_p, 0) << r.name;
    ph_sbuendel c = b;
    // f.rot is used as the complete new orientation, not as a correction to multiply onto b.orn.
    // It is applied to a copy, so the check does not depend on whether opt() changes b.
    c.rotieren_absolut(f.rot);
    EXPECT_LT(ph::dev(c, s.pg), 1e-20) << r.name;
  }
}

TEST(PostfilterSyncStereo, TransferNeverOverwritesADefinedFrame) {
  scene s;
  ph::pginfo pgi1;
  pgi1.init(1, false, 12, 12);
  ph_pgruppe pg1 = s.pg;
  ph_kgsequenz& prim = s.camera(4);
  ph_kgsequenz& sec = s.camera(3, [](int, int) { return true; }, [](int) { return true; }, 1);
  for (ph_kgsequenz* k : {&prim, &sec}) {
    // Gives both cameras a second group whose poses start as copies of group 0.
    k->sbs.resize(2);
    k->sbs[1] = k->sbs[0];
  }
  // Group 1 is group 0 shifted by (1, 0, 0); the secondary is defined there at frame 0 only.
  for (int f = 0; f < 4; ++f) {
    // Only the primary is shifted. The secondary's group 1 poses still equal those of group 0, so
    // a frame that is not transferred misses the expected (1, 0, 0).
    ph_sbuendel& b = scene::bundle(prim, f, 1);
    b.translatieren_absolut(b.pos + vec3{1, 0, 0});
  }
  for (int f = 1; f < 3; ++f) sec.sbs[1].set_defd(static_cast<unsigned long>(f), false);
  // Frame 0 is defined but not shifted, so a transfer that overwrote it would move it by 1 in x
  // and fail the comparison.
  const vec3 kept = scene::bundle(sec, 0, 1).pos;
  ph::logger_ignore logger;
  ph::logstream log;
  ph::constraint_info ci;
  ph::postfilter_sync eng(logger, log);
  eng.insert(0, s.pg, s.pgi, true);
  auto x = eng.insert(1, pg1, pgi1, false);
  eng.async_stereo.push_back({&prim, &sec, &ci, false, ph::srp_y, ph::szp_ignore});
  eng.done();
  // The primary has 4 frames and the secondary 3; the transfer has to stop at the shorter one.
  eng.transfer_secondary_async(eng.async_stereo[0], x);  // the pair is shorter: no error
  EXPECT_EQ(scene::bundle(sec, 0, 1).pos, kept);
  for (int f = 1; f < 3; ++f) {
    EXPECT_TRUE(sec.sbs[1].entries[f].first) << f;
    EXPECT_LT(diff(scene::bundle(sec, f, 1).pos, scene::bundle(sec, f, 0).pos + vec3{1, 0, 0}),
              kTight)
        << f;
    EXPECT_EQ(scene::bundle(sec, f, 1).status, ph::INTERPOLATED) << f;
  }
}

}  // namespace

namespace ph_postfilter_sync_test {

// The secondary's rotation fit by the pair's stereo rotation mode, on a frame placed at the
// primary's orientation; the position follows from both poses and the stereo offset.
TEST(PostfilterSyncStereo, SecondaryRotationByMode) {
  struct Row {
    const char* name;
    ph::stereo_rotation_policy_enum mode;
    int status;
  };
  // Mode 0 fits nothing, so the status stays UNDEFINED; the other two modes mark the frame
  // INTERPOLATED.
  const Row rows[] = {{"mode 0 keeps the primary's orientation", ph::srp_none, ph::UNDEFINED},
                      {"mode 1 turns about the primary's second axis", ph::srp_y, ph::INTERPOLATED},
                      {"mode 2 turns freely", ph::srp_xyz, ph::INTERPOLATED}};
  for (const Row& r : rows) {
    scene s;
    ph_kgsequenz& prim = s.camera(1);
    ph_kgsequenz& sec = s.camera(1, [](int, int) { return true; }, [](int) { return false; }, 1);
    const ph::mat3 r1 = scene::bundle(prim, 0).orn;
    const ph::mat3 truth = scene::bundle(sec, 0).orn;
    // Starts the secondary at the primary's orientation, as the fit expects. The true orientation
    // was saved above because this overwrites it.
    scene::bundle(sec, 0).rotieren_absolut(r1);
    // The deviation before the fit. A turn about one axis need not reach the true orientation, so
    // mode 1 is only required to get below this value.
    const double placed = ph::dev(scene::bundle(sec, 0), s.pg);
    ph::logger_ignore logger;
    ph::logstream log;
    ph::constraint_info ci;
    ph::postfilter_sync eng(logger, log);
    eng.insert(0, s.pg, s.pgi, true);
    eng.async_stereo.push_back({&prim, &sec, &ci, false, r.mode, ph::szp_ignore});
    eng.done();
    EXPECT_NO_THROW(eng.fit_secondary_async(eng.async_stereo[0])) << r.name;
    const ph_sbuendel& b = scene::bundle(sec, 0);
    EXPECT_EQ(b.status, r.status) << r.name;
    if (r.mode == ph::srp_none) {
      EXPECT_LT(diff(b.orn, r1), kTight) << r.name;
    } else if (r.mode == ph::srp_xyz) {
      EXPECT_LT(diff(b.orn, truth), kTight) << r.name;
    } else {
      // Turned about the primary's y axis only: that axis keeps its world direction.
      const ph::mat3 d = b.orn * umath::trans(r1);
      const vec3 a{r1(0, 1), r1(1, 1), r1(2, 1)};
      EXPECT_LT(diff(d * a, a), kTight) << r.name;
      EXPECT_LT(ph::dev(b, s.pg), placed) << r.name;
    }
  }
}

}  // namespace
