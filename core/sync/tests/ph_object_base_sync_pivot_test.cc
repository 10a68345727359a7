/*
 * Checks which pivot the engine chooses for a camera bundle and how per-frame pivots become a row
 * without gaps. The first test thins out rays or zeroes weights, calls done(), runs one build
 * function and reads the result from the group's pivot maps. The second fills pivot_info by hand,
 * so that only the step into pivot_info_sync is exercised. In both, done() comes before the
 * entries of pgis are used.
 */
#include <string>

#include <gtest/gtest.h>

#include "core/sync/ph_object_base_sync.h"
#include "core/sync/tests/sync_scene.h"

namespace ph_object_base_sync_pivot_test {

using syncscene::kLoose;
using syncscene::kTight;
using syncscene::max_abs_diff;
using syncscene::scene;

using sem = ph::pgi_pivot_info::semantics_enum;

// Unweighted mean of the named scene points; the list must not be empty, because its size is the
// divisor.
ph::vec3 centre_of(std::initializer_list<int> points) {
  ph::vec3 c{};
  for (int p : points) c += syncscene::kPts[p];
  return c / static_cast<double>(points.size());
}

TEST(ObjectBaseSyncPivotTest, FallbacksRunFromSeenPointsToGroupToPosition) {
  enum path { frame_path, static_path, hsync_path };
  const struct {
    const char* name;
    path via;
    bool rays_weighted;  // else every ray's w_stat is 0
    bool points_weighted;  // else every point's weight is 0
    int want_semantics;
    bool want_position;  // camera position, else origin, where the centres fail
  } cases[] = {
      {"frame: seen points", frame_path, true, true, sem::some_points, false},
      {"frame: group centre", frame_path, false, true, sem::all_points, false},
      {"frame: camera position", frame_path, true, false, sem::sb_position, true},
      {"static: seen points", static_path, true, true, sem::some_points, false},
      {"static: origin", static_path, true, false, sem::sb_position, false},
      {"hsync: seen points", hsync_path, true, true, sem::some_points, false},
      {"hsync: group centre", hsync_path, false, true, sem::all_points, false},
      {"hsync: origin", hsync_path, true, false, sem::sb_position, false},
  };
  for (const auto& c : cases) {
    scene s(1);
    ph_kgsequenz& k = s.camera(1, 1);
    ph_sbuendel& sb = scene::bundle(k, 0, 0);
    // The bundle now sees points 0 to 2 while the group still holds 0 to 3, so the two centres
    // differ and a wrong fallback level shows in the pivot as well as in the semantics.
    sb.rays.erase(3);
    for (int p = 0; p < 3; ++p) k.u_orig_insert(0, 0, p, ph::vec3{0, 0, -1});
    if (!c.rays_weighted) {
      for (auto& [i, r] : sb.rays) r.trf.w = 0;
    }
    if (!c.points_weighted) {
      for (auto& [i, p] : s.pgs[0].points) p.w = 0;
    }
    ph::constraint_info ci;
    // Constant rotation with a free point position selects the static path inside
    // build_pivot_info_mono; the default constraint information leads to the frame path.
    if (c.via == static_path) {
      ci.rot_kind = ph::rcon_const;
      ci.pos_kind = ph::pcon_point_free;
    }
    const ph::mono_entry m{&k, &ci, c.via == hsync_path};
    if (c.via == hsync_path) s.engine.sync_mono.push_back(m);
    s.engine.done();
    if (c.via == hsync_path) {
      s.engine.build_pivot_info_hsync(s.engine.pgs.begin());
    } else {
      s.engine.build_pivot_info_mono(s.engine.pgs.begin(), m);
    }
    const ph::sb_ref ref{&k, 0, 0};
    const ph::pginfo& pgi = s.pgis[0];
    const ph::pgi_pivot_info& r = pgi.pivot_info[ref];
    EXPECT_EQ(r.semantics, c.want_semantics) << c.name;
    // Stays at the origin where the static and hsync paths run out of centres; only the frame path
    // ends at the camera position.
    ph::vec3 want{};
    if (c.want_semantics == sem::some_points) want = centre_of({0, 1, 2});
    if (c.want_semantics == sem::all_points) want = centre_of({0, 1, 2, 3});
    if (c.want_position) want = sb.pos;
    EXPECT_LT(max_abs_diff(r.pivot, want), kLoose) << c.name;
    const bool in_sync_map = pgi.pivot_info_sync.find_ref(ref) != nullptr;
    EXPECT_EQ(in_sync_map, c.via != hsync_path) << c.name;
    EXPECT_EQ(pgi.pivot_info_hsync.find_ref(ref) != nullptr, c.via == hsync_path) << c.name;
  }
}

TEST(ObjectBaseSyncPivotTest, SyncPivotsCopyTheEndsAndInterpolateTheGaps) {
  scene s(1);
  ph_kgsequenz& k = s.camera(1, 12);
  const ph::mono_entry m{&k, nullptr, true};
  s.engine.sync_mono.push_back(m);
  s.engine.done();
  ph::pginfo& pgi = s.pgis[0];
  const ph::vec3 p5{1, 2, 3}, p9{5, -2, 7};
  for (int f = 0; f < 12; ++f) {
    ph::pgi_pivot_info r;
    r.semantics = sem::sb_position;
    // Frames 5 and 9 alone carry a seen-point pivot; the sb_position entries count as gaps to be
    // filled.
    if (f == 5 || f == 9) {
      r.pivot = f == 5 ? p5 : p9;
      r.weight = f == 5 ? 2.0 : 6.0;
      r.semantics = sem::some_points;
    }
    pgi.pivot_info.insert({&k, 0, f}, r);
  }
  s.engine.build_pivot_info_mono_sync(m);
  for (int f = 0; f < 12; ++f) {
    const std::string row = "frame " + std::to_string(f);
    const ph::pgi_pivot_info& r = pgi.pivot_info_sync[ph::sb_ref{&k, 0, f}];
    // Frames up to 5 copy p5 and frames from 9 on copy p9. Between them the blend is linear: frame
    // 7 has l = 0.5, hence pivot (3, 0, 5) and weight 4. The copied ends are marked interpolated
    // too.
    const double l = f <= 5 ? 0.0 : f >= 9 ? 1.0 : (f - 5) / 4.0;
    EXPECT_LT(max_abs_diff(r.pivot, (1 - l) * p5 + l * p9), kTight) << row;
    EXPECT_NEAR(r.weight, (1 - l) * 2.0 + l * 6.0, kTight) << row;
    EXPECT_EQ(r.semantics, f == 5 || f == 9 ? sem::some_points : sem::interpolated) << row;
  }
}

}  // namespace
