/*
 * Checks how undefined frames of a camera path are filled from the defined ones. ph::interpolate
 * and the post filter's interpolation step run on equal scenes and are compared in the gap, where
 * they agree, and at both ends, where one eases to rest and the other goes straight on. The
 * remaining tests cover which filled frames become anchors, resection under a fixed position, and
 * a group index out of range. Results are read from the camera, which run() changes in place.
 */
#include "core/filter/ph_interpolate.h"

#include <gtest/gtest.h>

#include "core/constraints/tests/fake_constraints.h"
#include "core/filter/ph_postfilter_sync.h"
#include "core/filter/tests/filter_scene.h"

namespace ph_interpolate_test {

using filterscene::diff;
using filterscene::kTight;
using filterscene::scene;
using ph::vec3;

bool in(int f, int a, int b) { return f >= a && f < b; }

// Frames 3..5 and 9..14 of 18 defined; the others see no point.
ph_kgsequenz& path(scene& s) {
  return s.camera(
      18, [](int f, int) { return in(f, 3, 6) || in(f, 9, 15); },
      [](int f) { return in(f, 3, 6) || in(f, 9, 15); });
}

TEST(CameraPathInterpolation, BothFillsShareTheGapAndDifferAtTheEnds) {
  // Two identical scenes, because each fill writes into its own camera.
  scene s1, s2;
  ph_kgsequenz& a = path(s1);
  ph_kgsequenz& b = path(s2);
  ph::logger_ignore logger;
  ph::logstream log;
  ph::constraint_info ci;
  ph::interpolate ip(logger, log, a, s1.pg, s1.pgi, 0, true, ci);
  // Called ahead of run() so that the end intervals can be copied; the copies supply the tangents
  // for the expected curves below.
  ip.fill_pos_defd_set();
  const ph::pos_interval first = ip.defd_set.intervals.front();
  const ph::pos_interval last = ip.defd_set.intervals.back();
  ip.run();

  ph::postfilter_sync eng(logger, log);
  eng.insert(0, s2.pg, s2.pgi, true);
  eng.async_mono.push_back({&b, &ci, false});
  // The camera must be registered before done(), and the interpolation step runs on the finished
  // engine.
  eng.done();
  eng.interpol_async_mono(eng.async_mono[0], eng.pg_primary);

  for (int f = 6; f < 9; ++f) {
    EXPECT_LT(diff(scene::bundle(a, f).pos, scene::bundle(b, f).pos), kTight) << "gap " << f;
    EXPECT_EQ(scene::bundle(a, f).status, ph::INTERPOLATED) << f;
  }
  // Head: the parabola at rest at frame -1 against the straight line.
  const vec3 d = first.tl * 4.0;
  for (int f = 0; f < 3; ++f) {
    const double t = (f + 1) / 4.0;
    const vec3 parabola = first.pos.front() - d / 2.0 + d * (t * t / 2);
    const vec3 line = first.pos.front() - first.tl * double(3 - f);
    EXPECT_LT(diff(scene::bundle(a, f).pos, parabola), kTight) << "head " << f;
    EXPECT_LT(diff(scene::bundle(b, f).pos, line), kTight) << "head " << f;
    EXPECT_EQ(scene::bundle(a, f).status, ph::EXTRAPOLATED) << f;
  }
  // The mirror image of the head: it leaves frame 14 with slope tr and would come to rest at frame
  // 18.
  const vec3 e = last.tr * 4.0;
  for (int f = 15; f < 18; ++f) {
    const double t = (f - 14) / 4.0;
    EXPECT_LT(diff(scene::bundle(a, f).pos, last.pos.back() + e * t - e * (t * t / 2)), kTight)
        << "tail " << f;
    EXPECT_LT(diff(scene::bundle(b, f).pos, last.pos.back() + last.tr * double(f - 14)), kTight)
        << "tail " << f;
  }
  // Frames without rays: the camera-path interpolation leaves them to its caller, the post
  // filter's step defines them by their status.
  for (int f : {0, 7, 16}) {
    EXPECT_FALSE(a.sbs[0].entries[f].first) << f;
    EXPECT_TRUE(b.sbs[0].entries[f].first) << f;
  }
}

TEST(CameraPathInterpolation, ProjectedRotationConstraintMakesAnchorsInTheCameraGroup) {
  struct Row {
    const char* name;
    bool is_cpg;
    int kind;
    bool anchors;
  };
  const Row rows[] = {
      {"camera group, constant rotation", true, ph::rcon_const, true},
      {"camera group, no rotation constraint", true, ph::rcon_none, false},
      {"another group", false, ph::rcon_const, false},
  };
  for (const Row& r : rows) {
    scene s;
    ph_kgsequenz& k = path(s);
    ph::constraint_info ci;
    // Present in all rows, so the group flag and rot_kind alone decide the outcome.
    ci.rot_constraint.reset(new pntc2test::fake_rot_constraint);
    ci.rot_kind = static_cast<ph::rot_constraint_enum>(r.kind);
    ph::logger_ignore logger;
    ph::logstream log;
    ph::interpolate ip(logger, log, k, s.pg, s.pgi, 0, r.is_cpg, ci);
    ip.run();
    // Frame 7 lies in the gap and frame 0 in the head. Both start undefined, so a set flag shows
    // that run() made them anchors.
    EXPECT_EQ(k.sbs[0].entries[7].first, r.anchors) << r.name;
    EXPECT_EQ(k.sbs[0].entries[0].first, r.anchors) << r.name;
  }
}

TEST(CameraPathInterpolation, FixedPositionResectsFramesWithThreePoints) {
  scene s;
  // Frames 0 to 2 are defined. The later ones have rays to resect from, except that frame 6 sees
  // just points 0 and 1, fewer than the three needed.
  ph_kgsequenz& k = s.camera(
      10, [](int f, int i) { return f != 6 || i < 2; }, [](int f) { return f < 3; });
  ph::constraint_info ci;
  ci.pos_kind = ph::pcon_point_free;
  ph::logger_ignore logger;
  ph::logstream log;
  ph::interpolate ip(logger, log, k, s.pg, s.pgi, 0, false, ci);
  ip.run();
  for (int f = 3; f < 10; ++f) {
    if (f == 6) continue;
    EXPECT_TRUE(k.sbs[0].entries[f].first) << f;
    EXPECT_LT(diff(scene::bundle(k, f).pos, filterscene::true_pos(f)), 1e-6) << f;
  }
  // Two weighted points: not resected, but its rotation check still accepts it.
  EXPECT_GT(diff(scene::bundle(k, 6).pos, filterscene::true_pos(6)), 1e-3);
}

TEST(CameraPathInterpolation, BadGroupIndex) {
  scene s;
  ph_kgsequenz& k = path(s);
  ph::logger_ignore logger;
  ph::logstream log;
  ph::constraint_info ci;
  ph::interpolate ip(logger, log, k, s.pg, s.pgi, 3, false, ci);
  // The constructor accepts group index 3; the exception has to come from run().
  EXPECT_THROW(ip.run(), std::out_of_range);
}

}  // namespace
