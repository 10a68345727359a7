#include "core/sync/ph_inserter_sync.h"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <string>
#include <vector>

#include "core/objects/ph_motion.h"
#include "core/sync/tests/sync_scene.h"

namespace ph_inserter_sync_test {

constexpr double kTight = 1e-6;  // poses and points from exact rays at the exact zoom
constexpr double kZoomTol = 0.02;  // the zoom scans' finer grids, as a log ratio
constexpr int kPoints = 10;
constexpr int kCpg = 0;

// The camera point group's points, in front of every camera below and spread in depth.
ph::vec3 point(int p) { return {0.35 * (p % 4) - 0.5, 0.3 * (p / 4) - 0.3, -6.0 - 0.4 * p}; }

ph::igl3 truth(int f) {
  return {ph::rotation_of_vector(ph::vec3{0.01 * f, -0.02 * f, 0.015 * f}),
          ph::vec3{0.2 * f, 0.05 * f, 0}};
}

using ph::bundle;
bool defd(const ph_kgsequenz& k, int id, int f) {
  return k.sbs.at(static_cast<std::size_t>(id)).entries.at(static_cast<std::size_t>(f)).first;
}

using syncscene::max_abs_diff;

// One frame of a camera: how it starts out.
struct frame_setup {
  bool placed = false;  // defined in the camera point group at its true pose
  bool zoom_known = true;
  double zoom = 1.0;  // the true zoom; the camera's zoom is set to it when known, else to 1
  int n_seen = kPoints;
};

// The camera point group and the cameras of one test, registered in an inserter.
struct scene {
  scene() : ins(logger, log) {
    pgi.init(kCpg, true, kPoints, kPoints);
    for (int p = 0; p < kPoints; ++p) pg.p_orig_insert(p, point(p), 1.0, false);
  }

  // A camera whose frame f sits at pose x(f) and sees the first n_seen points exactly at its
  // frame's true zoom (the identity zoom function stretches the z component by the zoom).
  ph_kgsequenz& camera(const std::vector<frame_setup>& frames, ph::igl3 (*x)(int)) {
    ph_kgsequenz& k = cams.emplace_back();
    const int n = static_cast<int>(frames.size());
    k.init(1, n, 0, false, false, static_cast<int>(cams.size()) - 1);
    for (int f = 0; f < n; ++f) {
      const frame_setup& s = frames[f];
      const ph::igl3 t = x(f);
      for (int p = 0; p < s.n_seen; ++p) {
        const ph::vec3 d = umath::trans(t.m) * (point(p) - t.t);
        k.u_orig_insert(kCpg, f, p, ph::vec3{d[0], d[1], d[2] / s.zoom});
      }
      k.set_zoom(f, s.zoom_known ? s.zoom : 1.0);
      k.kg[f].zoom_defd = s.zoom_known;
      if (s.placed) {
        bundle(k, kCpg, f).transformieren_absolut(t);
        k.sbs[kCpg].set_defd(static_cast<unsigned long>(f), true);
      }
    }
    return k;
  }

  void done() {
    ins.insert(kCpg, pg, pgi, true);
    ins.done();
  }

  ph::logger_ignore logger;
  ph::logstream log;
  ph_pgruppe pg;
  ph::pginfo pgi;
  std::deque<ph_kgsequenz> cams;
  ph::constraint_info ci;
  ph::inserter_sync ins;
};

// The true zoom is 1.5 wherever it is unknown; the frame before decides which scan finds
// it: the local scan around a known zoom reaches little beyond 1.1 times it, the global scan
// at frame 0 and after an unknown or failed zoom finds 1.5. A known zoom is kept and only the
// pose fitted.
TEST(InserterSync, ZoomScanAfterKnownUnknownAndFailedZooms) {
  struct Row {
    const char* name;
    frame_setup f0, f1;
    int checked;             // the frame that is solved
    bool f0_defd, f0_zoom;   // frame 0 afterwards: defined, zoom known
    double zoom_lo, zoom_hi;  // of the checked frame afterwards
  };
  const double z = 1.5, lo = z * std::exp(-kZoomTol), hi = z * std::exp(kZoomTol);
  const double local_hi = 1.1 * std::exp(std::log(1.21) / 15) * (1 + kTight);
  const Row rows[] = {
      {"after a known zoom: the local scan", {true, true, 1.0}, {false, false, z}, 1, true,
       true, 1.0, local_hi},
      {"after an unknown zoom: the global scan", {true, false, 1.0}, {false, false, z}, 1, true,
       false, lo, hi},
      {"after a failed scan: the global scan", {false, false, 1.0, 3}, {false, false, z}, 1,
       false, false, lo, hi},
      {"the first frame: the global scan", {false, false, z}, {true, true, z}, 0, true, true, lo,
       hi},
      {"a known zoom: the pose alone", {true, true, 1.0}, {false, true, z}, 1, true, true, z, z},
  };
  for (const Row& r : rows) {
    scene s;
    ph_kgsequenz& k = s.camera({r.f0, r.f1}, truth);
    s.ins.sync_mono.push_back({&k, &s.ci, true});
    s.done();
    ph::reinit_camera_sync(s.ins, k);
    EXPECT_EQ(defd(k, kCpg, 0), r.f0_defd) << r.name;
    EXPECT_EQ(k.kg[0].zoom_defd, r.f0_zoom) << r.name;
    const int c = r.checked;
    ASSERT_TRUE(defd(k, kCpg, c)) << r.name;
    EXPECT_TRUE(k.kg[c].zoom_defd) << r.name;
    EXPECT_EQ(bundle(k, kCpg, c).status, ph::CALCULATED) << r.name;
    EXPECT_GE(k.kg[c].zoom, r.zoom_lo) << r.name;
    EXPECT_LE(k.kg[c].zoom, r.zoom_hi) << r.name;
    if (r.zoom_lo == r.zoom_hi) {
      EXPECT_LT(max_abs_diff(bundle(k, kCpg, c).pos, truth(c).t), kTight) << r.name;
      EXPECT_LT(max_abs_diff(bundle(k, kCpg, c).orn, truth(c).m), kTight) << r.name;
    }
  }
}

// A frame that finds no pose stays out of the points: they come from the defined frames alone,
// and nothing is left linked. The failed frame's bundle keeps its start pose, which is not
// where its rays came from.
ph::igl3 moved_on(int f) { return truth(f + 1); }

TEST(InserterSync, PointsFromTheDefinedFramesOnly) {
  scene s;
  ph_kgsequenz& k = s.camera({{false, false, 1.0, 3}, {}, {}}, moved_on);
  s.ins.sync_mono.push_back({&k, &s.ci, true});
  s.done();
  ph::reinit_after_insertion(s.ins);
  EXPECT_FALSE(defd(k, kCpg, 0));
  for (int p = 0; p < kPoints; ++p)
    EXPECT_LT(max_abs_diff(s.pg.points.find(p)->p_orig, point(p)), kTight) << p;
  for (int f = 0; f < k.n_kg(); ++f) EXPECT_FALSE(bundle(k, kCpg, f).linked_to_pg) << f;
}

// A mocap group's slice of the frame joins the camera point group's points under the indices
// after them: three points of each give the pose that neither gives alone. The pose reaches
// both groups; a frame that sees none of the mocap group's points keeps its state there.
constexpr int kMocapId = 1, kMocapPoints = 3, kMocapFrames = 2;
ph::vec3 sample(int f, int p) { return point(p + 5) + ph::vec3{0.1 * f, -0.05 * f, 0.02 * f}; }

TEST(InserterSync, PoseFromTheCameraGroupAndTheMocapSliceTogether) {
  struct Row {
    const char* name;
    int n_cpg, n_mocap;  // points of each group the camera sees
  };
  const Row rows[] = {{"three of each group", 3, 3},
                      {"two of the camera group", 2, 3},
                      {"the camera group alone", kPoints, 0}};
  for (const Row& r : rows) {
    scene s;
    ph_pgruppe mocap;
    ph::pginfo mocap_info;
    mocap_info.init(kMocapId, false, kMocapPoints * kMocapFrames, kMocapPoints);
    for (int f = 0; f < kMocapFrames; ++f)
      for (int p = 0; p < kMocapPoints; ++p)
        mocap.p_orig_insert(f * kMocapPoints + p, sample(f, p), 1.0, false);
    ph_kgsequenz& k = s.cams.emplace_back();
    k.init(2, kMocapFrames, 0, false, false, 0);
    for (int f = 0; f < kMocapFrames; ++f) {
      const ph::igl3 t = truth(f);
      for (int p = 0; p < r.n_cpg; ++p)
        k.u_orig_insert(kCpg, f, p, umath::trans(t.m) * (point(p) - t.t));
      for (int p = 0; p < r.n_mocap; ++p)
        k.u_orig_insert(kMocapId, f, p, umath::trans(t.m) * (sample(f, p) - t.t));
    }
    s.ins.insert(kMocapId, mocap, mocap_info, false);
    s.ins.sync_mono.push_back({&k, &s.ci, true});
    s.done();
    ph::reinit_camera_sync(s.ins, k);
    for (int f = 0; f < kMocapFrames; ++f) {
      for (const int id : {kCpg, kMocapId}) {
        const bool seen = id == kCpg || r.n_mocap > 0;
        ASSERT_EQ(defd(k, id, f), seen) << r.name << " " << id << " " << f;
        EXPECT_EQ(bundle(k, id, f).status, seen ? ph::CALCULATED : ph::UNDEFINED)
            << r.name << " " << id << " " << f;
        EXPECT_LT(max_abs_diff(bundle(k, id, f).pos, truth(f).t), kTight) << r.name << " " << f;
        EXPECT_LT(max_abs_diff(bundle(k, id, f).orn, truth(f).m), kTight) << r.name << " " << f;
      }
    }
  }
}

// A stereo pair 0.6 apart along the primary's x axis, both parallel. The secondary is placed
// from its primary and refined where the primary has a pose in the camera point group, and
// left alone where it has none.
ph::vec3 offset() { return {0.6, 0.02, 0.0}; }
ph::igl3 secondary_truth(int f) {
  const ph::igl3 p = truth(f);
  return {p.m, p.t + p.m * offset()};
}

TEST(InserterSync, SecondaryFollowsOnlyADefinedPrimary) {
  struct Row {
    const char* name;
    bool primary_placed;
  };
  const Row rows[] = {{"primary defined: placed and refined", true},
                      {"primary undefined: left alone", false}};
  for (const Row& r : rows) {
    scene s;
    ph_kgsequenz& k1 = s.camera({{r.primary_placed}}, truth);
    ph_kgsequenz& k2 = s.camera({{false}}, secondary_truth);
    const ph::vec3 o = offset();
    k2.kg[0].iocular = o[0];
    k2.kg[0].vshift = o[1];
    k2.kg[0].dshift = o[2];
    const ph::vec3 start = bundle(k2, kCpg, 0).pos;
    s.ins.sync_stereo.push_back({&k1, &k2, &s.ci, true, ph::srp_y, ph::szp_common});
    s.done();
    ph::reinit_stereo_secondary(s.ins, s.ins.sync_stereo[0]);
    ASSERT_EQ(defd(k2, kCpg, 0), r.primary_placed) << r.name;
    if (r.primary_placed) {
      EXPECT_EQ(bundle(k2, kCpg, 0).status, ph::CALCULATED) << r.name;
      EXPECT_LT(max_abs_diff(bundle(k2, kCpg, 0).pos, secondary_truth(0).t), kTight) << r.name;
      EXPECT_LT(max_abs_diff(bundle(k2, kCpg, 0).orn, secondary_truth(0).m), kTight) << r.name;
    } else {
      EXPECT_EQ(bundle(k2, kCpg, 0).pos, start) << r.name;
    }
  }
}

}  // namespace
