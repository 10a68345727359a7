#include "core/sync/ph_anpassung_sync.h"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <string>
#include <vector>

#include "core/congruence/ph_congruence_np.h"
#include "core/objects/ph_motion.h"

namespace ph_anpassung_sync_test {

constexpr double kTight = 1e-9;  // poses and points from exact rays
constexpr int kFrames = 12;
constexpr int kObj = 8;
constexpr int kCpg = 0, kObjPg = 1;
constexpr double kArc = 35 * M_PI / 180;

ph::vec3 shape(int i) { return {0.8 * std::sin(1.7 * i), 0.6 * std::cos(1.1 * i), 0.4 * (i % 3 - 1)}; }
// The object's rigid motion in the scene at frame f.
ph::igl3 motion(int f) {
  return {ph::rotation_of_vector(ph::vec3{0.05 * f, 0.02 * f, -0.03 * f}),
          ph::vec3{0.1 * f, -0.05 * f, 0.02 * f}};
}
ph::vec3 cam_pos(int c, int f) {
  const double a = 0.02 * f + kArc * c;
  return {10 * std::cos(a), 10 * std::sin(a), 1};
}
// Looks along its own -z at the origin.
ph::mat3 cam_orn(const ph::vec3& c) {
  const ph::vec3 z = umath::unit(c);
  const ph::vec3 x = umath::unit(ph::vec3{0, 0, 1} ^ z);
  const ph::vec3 y = z ^ x;
  return {x[0], y[0], z[0], x[1], y[1], z[1], x[2], y[2], z[2]};
}
using ph::bundle;

// Synchronised cameras on arcs 35 degrees apart, CALCULATED at their true poses in the camera
// point group, seeing the object's eight points move rigidly.
// `sees`(c, f) tells whether camera c sees the object at frame f (always by default).
struct object_scene {
  explicit object_scene(int n_cams = 2, bool (*sees)(int, int) = nullptr) {
    for (int c = 0; c < n_cams; ++c) {
      cams.emplace_back();
      ph_kgsequenz& k = cams.back();
      k.init(2, kFrames, 0, false, false, c);
      for (int f = 0; f < kFrames; ++f) {
        const ph::vec3 pos = cam_pos(c, f);
        const ph::mat3 orn = cam_orn(pos);
        for (int p = 0; p < kObj && (sees == nullptr || sees(c, f)); ++p) {
          const ph::vec3 x = motion(f).m * shape(p) + motion(f).t;
          k.u_orig_insert(kObjPg, f, p, umath::unit(umath::trans(orn) * (x - pos)));
        }
        ph_sbuendel& s = bundle(k, kCpg, f);
        s.transformieren_absolut({orn, pos});
        s.status = ph::CALCULATED;
        k.sbs[kCpg].set_defd(static_cast<unsigned long>(f), true);
      }
    }
    pgi.init(kObjPg, false, kObj, kObj);
  }
  anpassung_sync run() {
    anpassung_sync a(kCpg);
    a.insert_pg(pg, pgi, false);
    for (ph_kgsequenz& k : cams) a.insert_kgs(k);
    a.build_all();
    return a;
  }

  std::deque<ph_kgsequenz> cams;
  ph_pgruppe pg;
  ph::pginfo pgi;
};

// The largest residual of the best similarity carrying the group's points onto the shape.
double shape_residual(const ph_pgruppe& g) {
  ph::congruence_np_3d fit;
  for (const auto& [i, p] : g.points) fit.entries.push_back({shape(i), p.p_trf, 1, 0});
  if (!ph::congruence_np_3d_calc(fit, 0, ~0u)) return INFINITY;
  const ph::igl3 t = fit.get_transformation();
  double m = 0;
  for (const auto& e : fit.entries) m = std::max(m, umath::norm2(t.m * e.q + t.t - e.p));
  return m;
}

TEST(AnpassungSync, ObjectBecomesRigidAndItsFramesCalculated) {
  object_scene s;
  s.run();
  ASSERT_EQ(s.pg.points.size(), static_cast<std::size_t>(kObj));
  EXPECT_LT(shape_residual(s.pg), kTight);
  for (ph_kgsequenz& k : s.cams)
    for (int f = 0; f < kFrames; ++f) {
      const ph_sbuendel& d = bundle(k, kObjPg, f);
      EXPECT_EQ(d.status, ph::CALCULATED) << f;
      EXPECT_TRUE(k.sbs[kObjPg].entries[f].first) << f;
      EXPECT_FALSE(d.linked_to_pg) << f;
      // The carried pose sees the object's points along its rays.
      EXPECT_LT(ph::dev(d, s.pg), kTight) << "camera " << k.i_kgs << " frame " << f;
    }
}

TEST(AnpassungSync, FixedPointsDisableScalingAndComeBackFromThree) {
  struct Case {
    int n_fixed;
    bool flags_back;
  };
  const Case cases[] = {{1, false}, {2, false}, {3, true}};
  for (const Case& c : cases) {
    object_scene s;
    for (int i = 0; i < c.n_fixed; ++i) {
      s.pgi.record(i)._fixed = true;
      s.pgi.pinfos_align[i].pos = shape(i);
      s.pgi.pinfos_align[i].fixed = true;
    }
    const anpassung_sync a = s.run();
    const bool several = c.n_fixed > 1;
    EXPECT_EQ(a.pgs.at(kObjPg).has_fixed, several) << c.n_fixed;
    EXPECT_EQ(s.pgi.restriction.scaling_enabled, !several) << c.n_fixed;
    EXPECT_EQ(s.pgi.restriction.scaling_encouraged, !several) << c.n_fixed;
    EXPECT_EQ(a.has_sums, several) << c.n_fixed;
    for (int i = 0; i < kObj; ++i) {
      EXPECT_EQ(s.pgi.record(i)._fixed, c.flags_back && i < c.n_fixed) << c.n_fixed << " " << i;
      if (c.flags_back && i < c.n_fixed) {
        EXPECT_EQ(umath::norm2(s.pgi.record(i).pos - shape(i)), 0) << i;
      }
    }
  }
}

// Only poses calculated in the camera point group are carried into the object.
TEST(AnpassungSync, UncalculatedCameraFrameIsNotCarried) {
  object_scene s(3);
  bundle(s.cams[2], kCpg, 4).status = ph::EXTRAPOLATED;
  s.run();
  EXPECT_FALSE(s.cams[2].sbs[kObjPg].entries[4].first);
  EXPECT_NE(bundle(s.cams[2], kObjPg, 4).status, ph::CALCULATED);
  for (int c = 0; c < 3; ++c)
    for (int f = 0; f < kFrames; ++f) {
      if (c == 2 && f == 4) continue;
      EXPECT_EQ(bundle(s.cams[c], kObjPg, f).status, ph::CALCULATED) << c << " " << f;
      EXPECT_LT(ph::dev(bundle(s.cams[c], kObjPg, f), s.pg), kTight) << c << " " << f;
    }
}

// A frame in which a camera sees none of the object's points is not calculated in the
// object: it keeps its state, whatever the camera point group holds there.
TEST(AnpassungSync, FrameWithoutTheObjectsPointsKeepsItsState) {
  struct Row {
    const char* name;
    bool (*sees)(int, int);
  };
  const Row rows[] = {
      {"camera 2 blind at frame 4", [](int c, int f) { return c != 2 || f != 4; }},
      {"camera 1 blind from frame 6", [](int c, int f) { return c != 1 || f < 6; }},
      {"an object no camera sees", [](int, int) { return false; }},
  };
  for (const Row& r : rows) {
    object_scene s(3, r.sees);
    s.run();
    for (int c = 0; c < 3; ++c)
      for (int f = 0; f < kFrames; ++f) {
        const bool seen = r.sees(c, f);
        EXPECT_EQ(s.cams[c].sbs[kObjPg].entries[f].first, seen) << r.name << " " << c << " " << f;
        EXPECT_EQ(bundle(s.cams[c], kObjPg, f).status, seen ? ph::CALCULATED : ph::UNDEFINED)
            << r.name << " " << c << " " << f;
      }
  }
}

TEST(AnpassungSync, DegenerateFramesAndGroups) {
  {
    // One calculated camera at frame 5: no points triangulated there.
    object_scene s;
    bundle(s.cams[1], kCpg, 5).status = ph::FAILED;
    const anpassung_sync a = s.run();
    EXPECT_EQ(a.pgs.at(kObjPg).kg[5].pg.points.size(), 0u);
    EXPECT_EQ(a.pgs.at(kObjPg).kg[4].pg.points.size(), static_cast<std::size_t>(kObj));
    EXPECT_FALSE(bundle(s.cams[0], kObjPg, 5).linked_to_pg);
    EXPECT_LT(shape_residual(s.pg), kTight);
  }
  {
    // No camera: a group of three or more points keeps them.
    object_scene s(0);
    for (int i = 0; i < 3; ++i) s.pg.p_orig_insert(i, shape(i), 1, false);
    const anpassung_sync a = s.run();
    EXPECT_EQ(a.num_frames, 0);
    EXPECT_EQ(s.pg.points.size(), 3u);
  }
  {
    object_scene s;
    anpassung_sync a(kCpg);
    testing::internal::CaptureStderr();
    a.build(7);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "anpassung_sync::build: couldnt't find pgroup for index 7 (internal)\n");
  }
}

}  // namespace
