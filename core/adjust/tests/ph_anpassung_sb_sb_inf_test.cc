#include "core/adjust/ph_anpassung_sb_sb_inf.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/objects/ph_expect_common.h"
#include "core/adjust/tests/max_diff.h"
#include "numerics/num_random.h"

namespace ph_anpassung_sb_sb_inf_test {

constexpr double kExact = 1e-9;   // a rotation fixed by noise-free infinite rays
constexpr double kLoose = 1e-5;   // a rotation refined by 24 golden-section steps

// The second camera at the origin, the first at `pos` turned by `orn`, both bundles at the
// identity pose holding camera-frame directions. Points 0 .. n_fin-1 are finite, the next
// n_inf are directions; the pginfo marks those.
struct InfScene {
  InfScene(int n_fin, int n_inf, const ph::mat3& o = umath::so3_map_so3alg(ph::vec3{0.1, -0.2, 0.15}))
      : orn(o) {
    num::random g(11);
    pgi.init(0, false, n_fin + n_inf, n_fin + n_inf);
    for (int i = 0; i < n_fin + n_inf; ++i) {
      if (i < n_fin) {
        const ph::vec3 p{4 * g() - 2, 4 * g() - 2, -6 - 6 * g()};
        first.rays[i].orig.dir = umath::unit(umath::trans(orn) * (p - pos));
        second.rays[i].orig.dir = umath::unit(p);
      } else {
        const ph::vec3 d = umath::unit(ph::vec3{g() - 0.5, g() - 0.5, -1});
        first.rays[i].orig.dir = umath::trans(orn) * d;
        second.rays[i].orig.dir = d;
        pgi.record(i).inf = true;
      }
    }
    first.update_rays();
    second.update_rays();
  }
  ph::mat3 orn;
  ph::vec3 pos{1.0, 0.3, 0.2};
  ph::pginfo pgi;
  ph_sbuendel first, second;
};

TEST(AnpassungSbSbInf, TwoInfiniteRaysFixTheRotation) {
  InfScene sc(4, 3);
  ph::logstream log;
  ph_anpassung_sb_sb_ge_2_fin_ge_2_inf s(sc.pgi, log);
  s.init(sc.first, sc.second);
  ASSERT_TRUE(s.opt());
  EXPECT_LT(max_diff(s.trf().m, sc.orn), kExact);
  // The first bundle sat at the origin: it is moved 10 along the baseline, away from B.
  EXPECT_LT(max_diff(s.trf().t, umath::unit(sc.pos) * 10.0), kExact);
}

TEST(AnpassungSbSbInf, AlignedInfiniteRaysTakeThreeIterations) {
  InfScene sc(0, 3, ph::mat3::identity());
  ph::logstream log;
  ph::anpassung_sb_sb_rot_newton rn(log, sc.first, sc.second);
  rn.opt();
  EXPECT_EQ(rn.n_iter, 3);
  EXPECT_LT(max_diff(rn.r, ph::mat3::identity()), kExact);
}

TEST(AnpassungSbSbInf, OneWeightedInfiniteRayIsTooFew) {
  InfScene sc(4, 2);
  sc.first.w_stat_orig(5, 0);
  ph::logstream log;
  ph_anpassung_sb_sb_ge_2_fin_ge_2_inf s(sc.pgi, log);
  s.init(sc.first, sc.second);
  EXPECT_THROW(s.opt(), ph::expect_2_common);
  EXPECT_EQ(s.trf().m, ph::mat3::identity());
}

TEST(AnpassungSbSbInf, OneInfiniteRayAndTheScannedAngle) {
  InfScene sc(5, 1);
  ph::logstream log;
  ph_anpassung_sb_sb_ge_4_fin_eq_1_inf s(sc.pgi, log);
  s.init(sc.first, sc.second);
  ASSERT_TRUE(s.opt());
  EXPECT_LT(max_diff(s.trf().m, sc.orn), kLoose);
  EXPECT_LT(max_diff(s.trf().t, umath::unit(sc.pos) * 10.0), 10 * kLoose);
}

TEST(AnpassungSbSbInf, BestSampleAtHalfTurnIsKeptExactly) {
  // The first camera is turned by pi about the infinite direction: its ray is parallel to the
  // second's already, and the angle left is the end sample of the scan.
  const ph::vec3 d = umath::unit(ph::vec3{0.2, -0.1, -1});
  const ph::mat3 half = umath::so3_map_aaa(M_PI, d);
  InfScene sc(5, 0, half);
  sc.first.rays[5].orig.dir = umath::trans(half) * d;
  sc.second.rays[5].orig.dir = d;
  sc.first.update_rays();
  sc.second.update_rays();
  sc.pgi.init(0, false, 6, 6);
  sc.pgi.record(5).inf = true;
  ph::logstream log;
  ph_anpassung_sb_sb_ge_4_fin_eq_1_inf s(sc.pgi, log);
  s.init(sc.first, sc.second);
  ASSERT_TRUE(s.opt());
  EXPECT_TRUE(s.angle() == -M_PI || s.angle() == M_PI) << s.angle();
  EXPECT_LT(max_diff(s.trf().m, half), kExact);
}

TEST(AnpassungSbSbInf, NoCommonInfiniteRayIsReported) {
  InfScene sc(6, 0);
  ph::logstream log;
  ph_anpassung_sb_sb_ge_4_fin_eq_1_inf s(sc.pgi, log);
  s.init(sc.first, sc.second);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(s.opt());
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "ph_anpassung_sb_sb_ge_4_fin_eq_1_inf: no common infinite ray found, "
            "internal error, need to be fixed.\n");
  EXPECT_EQ(s.trf().m, ph::mat3::identity());
}

}  // namespace
