/*
 * Checks the three-point pose fit on a synthetic camera whose position and orientation are known.
 * Scene derives each ray from the true pose, so a correct fit must return that pose to rounding
 * error. One test covers which points are used, the other the failures and the case that falls
 * back on the bundle's own pose.
 */
#include "core/adjust/ph_anpassung_3p.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace ph_anpassung_3p_test {

constexpr double kExact = 1e-9;

// An infinite distance for every position leaves opt no candidate to accept.
struct Everywhere : ph::subspace {
  double dist(const ph::vec3&) const override { return std::numeric_limits<double>::infinity(); }
};

// A camera at `pos` with orientation `orn`; its bundle starts at pose `start` with world rays
// already turned by it.
struct Scene {
  Scene() {
    const ph::vec3 pts[5] = {
        {1, 0.5, 0}, {-1.2, 0.3, 0.4}, {0.2, -1.1, -0.6}, {0.7, 0.7, 0.7}, {-0.3, -0.3, 1}};
    for (int i = 0; i < 5; ++i) {
      g.p_orig_insert(i, pts[i], 1.0, false);
      // The transposed orientation turns the direction from camera to point into the camera's own
      // frame.
      sb.rays[i].orig.dir = umath::unit(umath::trans(orn) * (pts[i] - pos));
    }
    sb.update_rays();
  }
  ph::mat3 orn = umath::so3_map_so3alg(ph::vec3{0.2, 0.3, -0.1});
  ph::vec3 pos{0.3, -0.5, 7};
  ph_pgruppe g;
  ph_sbuendel sb;
};

TEST(Anpassung3p, TheThreeSmallestWeightedIndicesGiveThePose) {
  Scene sc;
  sc.g.points[0].w = 0;                 // index 0 takes no part: 1, 2, 3 decide
  sc.sb.rays[4].orig.dir = {0, 0, -1};  // a wrong ray beyond the three changes nothing
  sc.sb.update_rays();
  ph::anpassung_sb_pg_trans_rot_3p a;
  a.pg = &sc.g;
  a.sb = &sc.sb;
  // Three points can admit several poses; a judge placed at the true position favours the right
  // one.
  ASSERT_TRUE(a.opt(ph::subspace_point(sc.pos)));
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(a.trf.m.m[i], sc.orn.m[i], kExact) << i;
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(a.trf.t[i], sc.pos[i], kExact) << i;
}

TEST(Anpassung3p, FailuresAndTheOwnPose) {
  struct Row {
    const char* name;
    int n_inf;       // leading points made infinite
    int n_points;    // points kept
    bool judge_all;  // every candidate scored +infinity
    bool ok;
  };
  const Row rows[] = {{"fewer than three", 0, 2, false, false},
                      {"one finite of three", 2, 5, false, true},
                      {"judge refuses all", 0, 5, true, false}};
  for (const Row& r : rows) {
    Scene sc;
    for (int i = r.n_points; i < 5; ++i) sc.g.p_erase(i);
    for (int i = 0; i < r.n_inf; ++i)
      sc.g.p_orig_insert(i, umath::unit(sc.g.points.find(i)->p_orig), 1.0, true);
    // Differs from both the true position and the zero vector, so the checks below can tell the
    // bundle's own pose from a solved or an untouched one.
    sc.sb.pos = {1, 2, 3};
    ph::anpassung_sb_pg_trans_rot_3p a;
    a.pg = &sc.g;
    a.sb = &sc.sb;
    const bool ok = r.judge_all ? a.opt(Everywhere()) : a.opt(ph::subspace_point(sc.pos));
    EXPECT_EQ(ok, r.ok) << r.name;
    if (r.ok) {
      EXPECT_EQ(a.trf.t, sc.sb.pos) << r.name;
      EXPECT_EQ(a.trf.m, sc.sb.orn) << r.name;
    } else {
      EXPECT_EQ(a.trf.m, ph::mat3::identity()) << r.name;
      EXPECT_EQ(a.trf.t, ph::vec3{}) << r.name;
    }
  }
}

}  // namespace
