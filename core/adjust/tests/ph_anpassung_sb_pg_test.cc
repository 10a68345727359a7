#include "core/adjust/ph_anpassung_sb_pg.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <thread>

#include "numerics/num_random.h"

namespace ph_anpassung_sb_pg_test {

constexpr double kExact = 1e-9;  // a pose from exact rays

// n points in a box in front of a camera at `pos` with orientation `orn`; the bundle holds the
// exact camera-frame directions and starts at the identity pose.
struct PoseScene {
  explicit PoseScene(int n) {
    num::random g(77);
    for (int i = 0; i < n; ++i) {
      const ph::vec3 p{4 * g() - 2, 4 * g() - 2, 4 * g() - 2};
      pts.p_orig_insert(i, p, 1.0, false);
      sb.rays[i].orig.dir = umath::unit(umath::trans(orn) * (p - pos));
    }
    sb.update_rays();
  }
  ph::mat3 orn = umath::so3_map_so3alg(ph::vec3{0.3, -0.2, 0.5});
  ph::vec3 pos{0.5, -0.4, 9.0};
  ph_pgruppe pts;
  ph_sbuendel sb;
};

double max_diff(const ph::igl3& t, const ph::mat3& orn, const ph::vec3& pos) {
  double m = 0;
  for (int i = 0; i < 9; ++i) m = std::max(m, std::fabs(t.m.m[i] - orn.m[i]));
  for (int i = 0; i < 3; ++i) m = std::max(m, std::fabs(t.t[i] - pos[i]));
  return m;
}

TEST(AnpassungSbPg, TwelveExactPointsGiveThePose) {
  PoseScene sc(12);
  num::thread_random().seed(1103);
  ph_anpassung_sb_pg a;
  a.init(sc.sb, sc.pts);
  ASSERT_TRUE(a.opt());
  EXPECT_LT(max_diff(a.trf, sc.orn, sc.pos), kExact);
  EXPECT_EQ(sc.sb.pos, ph::vec3{});  // the caller's bundle is left alone
}

TEST(AnpassungSbPg, TooFewCommonPointsFail) {
  struct Row {
    const char* name;
    int n;
    int n_inf;
  };
  for (const Row& r : {Row{"three points", 3, 0}, Row{"one finite of four", 4, 3}}) {
    PoseScene sc(r.n);
    for (int i = 0; i < r.n_inf; ++i) {
      const ph::vec3 p = sc.pts.points.find(i)->p_orig;
      sc.pts.p_orig_insert(i, umath::unit(p), 1.0, true);
    }
    ph_anpassung_sb_pg a;
    a.init(sc.sb, sc.pts);
    EXPECT_FALSE(a.opt()) << r.name;
    EXPECT_EQ(a.trf.m, ph::mat3::identity()) << r.name;
    EXPECT_EQ(a.trf.t, ph::vec3{}) << r.name;
    EXPECT_EQ(a.dev, std::numeric_limits<double>::infinity()) << r.name;
  }
}

TEST(AnpassungSbPg, FixedStaticWeightIsKeptByTheRobustWeights) {
  PoseScene sc(8);
  sc.sb.rays[2].trf.fixed = true;
  sc.sb.rays[2].trf.w = 0.7;
  ph_anpassung_sb_pg a;
  a.init(sc.sb, sc.pts);
  a.w_robust[2] = 0.1;
  a.w_robust[3] = 0.2;
  ph_sbuendel b = sc.sb;
  a.apply_weights(b);
  EXPECT_EQ(b.rays[2].w_stat(), 0.7);
  EXPECT_EQ(b.rays[3].w_stat(), 0.2);
  EXPECT_EQ(b.rays[3].w_stat_orig(), 0.2);
}

// A ray that makes the deviation NaN: the refinement fails at once instead of taking its 2000
// steps, and the fit keeps its start pose rather than a pose of NaNs.
TEST(AnpassungSbPg, NanDeviationFailsTheRefinement) {
  struct Row {
    const char* name;
    void (*spoil)(ph_sbuendel&);
  };
  const Row rows[] = {
      {"fixed static weight NaN",
       [](ph_sbuendel& b) {
         b.rays[5].trf.w = std::numeric_limits<double>::quiet_NaN();
         b.rays[5].trf.fixed = true;
       }},
      {"direction NaN", [](ph_sbuendel& b) {
         b.rays[5].orig.dir = ph::vec3{std::numeric_limits<double>::quiet_NaN(), 0, -1};
         b.update_rays();
       }}};
  for (const Row& r : rows) {
    PoseScene sc(12);
    r.spoil(sc.sb);
    ph_anpassung_sb_pg a;
    a.init(sc.sb, sc.pts);
    EXPECT_FALSE(a.opt_newton(sc.sb)) << r.name;
    EXPECT_EQ(a.trf.m, ph::mat3::identity()) << r.name;  // not written
    num::thread_random().seed(1103);
    ph_anpassung_sb_pg b;
    b.init(sc.sb, sc.pts);
    ASSERT_TRUE(b.opt()) << r.name;
    for (int i = 0; i < 9; ++i) EXPECT_TRUE(std::isfinite(b.trf.m.m[i])) << r.name;
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(std::isfinite(b.trf.t[i])) << r.name;
  }
}

TEST(AnpassungSbPg, SameGeneratorStateOnAnotherThreadGivesTheSamePose) {
  PoseScene sc(15);
  // Disturb the directions a little so the robust stages have work to do.
  int k = 0;
  for (auto& [i, r] : sc.sb.rays)
    r.orig.dir = umath::unit(r.orig.dir + ph::vec3{1e-3 * (k++ % 3), 0, 0});
  sc.sb.update_rays();
  auto run = [&](ph::igl3& out, double& dev) {
    num::thread_random().seed(4711);
    ph_anpassung_sb_pg a;
    a.init(sc.sb, sc.pts);
    a.opt();
    out = a.trf;
    dev = a.dev;
  };
  ph::igl3 here, there;
  double dev_here = 0, dev_there = 0;
  run(here, dev_here);
  std::thread t([&] { run(there, dev_there); });
  t.join();
  EXPECT_EQ(std::memcmp(&here, &there, sizeof here), 0);
  EXPECT_EQ(dev_here, dev_there);
}

TEST(AnpassungSbPg, StopFractionByFiniteCount) {
  const std::pair<int, double> rows[] = {{8, 0.15}, {9, 0.15}, {10, 0.3},
                                         {11, 0.3}, {12, 0.2}, {13, 0.3}};
  for (const auto& [n, s] : rows) EXPECT_EQ(ph_anpassung_sb_pg::stop_fraction(n), s) << n;
}

}  // namespace
