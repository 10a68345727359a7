#include "core/adjust/ph_anpassung_sb_pg_dreibein.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/adjust/tests/max_diff.h"
#include "numerics/umath_rot.h"

namespace ph_anpassung_sb_pg_dreibein_test {

constexpr double kPose = 1e-9;

// A camera truly at C with orientation R; its bundle currently stands at p with orientation
// M, so its rays' world directions are M times the camera-frame rays.
struct Scene {
  ph::mat3 r = umath::so3_map_so3alg(ph::vec3{0.3, -0.5, 0.2});
  ph::vec3 c{0.4, -1.0, 6.0};
  ph::mat3 m = umath::so3_map_so3alg(ph::vec3{-0.1, 0.2, 0.4});
  ph::vec3 p{2, 1, -1};
  std::vector<ph::vec3> pts = {{1, 0.5, 0}, {-1.2, 0.3, 0.4}, {0.2, -1.1, -0.6}, {0.7, 0.9, -1},
                               {-0.5, -0.4, 0.8}};
  ph_pgruppe pg;
  ph_sbuendel sb;

  // Points with a ray; `wrong` points stand elsewhere in the group than the ray says.
  Scene(const std::vector<int>& rays, const std::vector<double>& w, const std::vector<int>& wrong,
        int inf = -1) {
    sb.orn = m;
    sb.pos = p;
    for (int i = 0; i < static_cast<int>(pts.size()); ++i) {
      bool moved = false;
      for (int k : wrong) moved = moved || k == i;
      const ph::vec3 at = moved ? pts[i] + ph::vec3{0.5, 0, 0} : pts[i];
      pg.p_orig_insert(i, i == inf ? umath::unit(at) : at, w[i], i == inf);
    }
    for (int i : rays) sb.rays[i].trf.dir = m * umath::unit(ph::vec3(umath::trans(r) * (pts[i] - c)));
  }
};

TEST(AnpassungSbPgDreibein, TheFirstThreeWeightedPointsGiveTheTruePose) {
  struct Row {
    const char* name;
    std::vector<int> rays;
    std::vector<double> w;
    std::vector<int> wrong;  // points the three used must not include
    int inf;
    bool ok;
    bool true_pose;
  };
  const std::vector<double> ones(5, 1.0);
  const Row rows[] = {
      {"first three", {0, 1, 2, 3, 4}, ones, {3, 4}, -1, true, true},
      {"weight 0 passed over", {0, 1, 2, 3, 4}, {1, 0, 1, 1, 1}, {1, 4}, -1, true, true},
      {"NaN weight counts", {0, 1, 2, 3, 4}, {1, std::nan(""), 1, 1, 1}, {3, 4}, -1, true, true},
      {"point without ray", {0, 2, 3, 4}, ones, {1, 4}, -1, true, true},
      {"two shared", {0, 3}, ones, {}, -1, false, false},
      {"one at infinity", {0, 1, 2}, ones, {}, 1, true, false},
  };
  for (const Row& r : rows) {
    Scene sc(r.rays, r.w, r.wrong, r.inf);
    ph::anpassung_sb_pg_dreibein a(sc.pg, sc.sb);
    EXPECT_EQ(a.opt(), r.ok) << r.name;
    EXPECT_LE(a.n_trf, 4) << r.name;
    if (!r.true_pose) {
      EXPECT_EQ(a.n_trf, 0) << r.name;
      continue;
    }
    bool found = false;
    for (int k = 0; k < a.n_trf; ++k) {
      ph_sbuendel b = sc.sb;
      b.transformieren_absolut(a.trf[k]);
      found = found || (max_diff(b.orn, sc.r) < kPose && max_diff(b.pos, sc.c) < kPose);
    }
    EXPECT_TRUE(found) << r.name;
  }
}

}  // namespace
