#include "core/adjust/ph_anpassung_sb_sb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/adjust/tests/max_diff.h"
#include "numerics/num_random.h"
#include "numerics/uebersaehung.h"
#include "numerics/umath_error.h"
#include "numerics/umath_fnkt.h"

namespace ph_anpassung_sb_sb_test {

constexpr double kExact = 1e-9;   // a pose from noise-free rays
constexpr double kDiff = 1e-6;    // step of the central differences
constexpr double kDiffTol = 1e-7;  // agreement of an analytic and a numerical derivative

// The second camera at the origin with the identity orientation, the first at `pos` turned by
// `orn`; n points in front of both. Both bundles hold the exact camera-frame directions and
// sit at the identity pose.
struct PairScene {
  explicit PairScene(int n,
                     const ph::mat3& o = umath::so3_map_so3alg(ph::vec3{0.05, -0.1, 0.08}))
      : orn(o) {
    num::random g(5);
    for (int i = 0; i < n; ++i) {
      const ph::vec3 p{4 * g() - 2, 4 * g() - 2, -6 - 6 * g()};
      first.rays[i].orig.dir = umath::unit(umath::trans(orn) * (p - pos));
      second.rays[i].orig.dir = umath::unit(p);
    }
    first.update_rays();
    second.update_rays();
  }
  ph::mat3 orn;
  ph::vec3 pos{1.0, 0.3, 0.2};
  ph_sbuendel first, second;
};

std::string log_of(const ph::logstream& log) {
  return static_cast<std::ostringstream*>(log.stream())->str();
}

TEST(AnpassungSbSbFin, NoiseFreePairsGiveTheRelativePose) {
  struct Row {
    const char* name;
    int n;  // 7 and 8 points: 7 tuples, best candidate; 9 and more: consensus
  };
  for (const Row& r : {Row{"seven tuples", 8}, Row{"nine tuples", 10}, Row{"twelve tuples", 20}}) {
    PairScene sc(r.n);
    ph::logstream log;
    ph_anpassung_sb_sb_fin s(log);
    s.init(sc.first, sc.second);
    ASSERT_EQ(static_cast<int>(s.common().size()), r.n) << r.name;
    ASSERT_TRUE(s.opt()) << r.name;
    const ph::igl3 t = s.trf();
    EXPECT_LT(max_diff(t.m, sc.orn), kExact) << r.name;
    EXPECT_LT(max_diff(t.t, umath::unit(sc.pos)), kExact) << r.name;
    EXPECT_NEAR(t.t * t.t, 1.0, kExact) << r.name;
    // Every candidate puts its baseline at unit length, scalar part of q not negative.
    for (const auto& l : s.candidates())
      for (const ph_fsf_nss_entry& e : l) {
        EXPECT_NEAR(e.n * e.n, 1.0, kExact) << r.name;
        EXPECT_GE(e.q.w, 0) << r.name;
        EXPECT_LE(e.k, 101) << r.name;
      }
  }
}

TEST(AnpassungSbSbFin, SameSeedSameResult) {
  PairScene sc(14);
  ph::igl3 t[2];
  for (ph::igl3& x : t) {
    ph::logstream log;
    ph_anpassung_sb_sb_fin s(log);
    num::thread_random().seed(99);  // init reseeds: what came before does not matter
    s.init(sc.first, sc.second);
    ASSERT_TRUE(s.opt());
    x = s.trf();
  }
  EXPECT_EQ(t[0].m, t[1].m);
  EXPECT_EQ(t[0].t, t[1].t);
}

// The identity sample started near the true rotation: a sample whose residual falls below
// 1e-12 in step s stores k = s + 5.
TEST(AnpassungSbSbFin, ConvergedSampleTakesFiveFurtherSteps) {
  struct Row {
    const char* name;
    double angle;
    int k;
  };
  for (const Row& r : {Row{"exact at the start", 0.0, 6}, Row{"third step", 1e-4, 8},
                       Row{"fifth step", 1e-2, 10}}) {
    PairScene sc(6, umath::so3_map_so3alg(ph::vec3{r.angle, -r.angle, 0.5 * r.angle}));
    ph::logstream log;
    ph_anpassung_sb_sb_fin s(log);
    s.init(sc.first, sc.second);
    ASSERT_TRUE(s.opt()) << r.name;
    const ph_fsf_nss_entry* e0 = nullptr;
    for (const ph_fsf_nss_entry& e : s.candidates()[0])
      if (e.i_so3 == 0) e0 = &e;
    ASSERT_NE(e0, nullptr) << r.name;
    EXPECT_EQ(e0->k, r.k) << r.name;
    EXPECT_LT(std::sqrt(e0->f * e0->f), 1e-12) << r.name;
  }
}

TEST(AnpassungSbSbFin, LogLinesAndPairWithoutCommonPoints) {
  std::string first, second;
  std::thread th([&] {
    ph::logstream log(new std::ostringstream);
    ph_anpassung_sb_sb_fin a(log);
    first = log_of(log);
    ph_sbuendel x, y;  // no rays
    a.init(x, y);
    EXPECT_FALSE(a.opt());
    EXPECT_EQ(a.trf().m, ph::mat3::identity());
    EXPECT_EQ(a.trf().t, ph::vec3{});
    const std::size_t before = log_of(log).size();
    ph_anpassung_sb_sb_fin b(log);
    second = log_of(log).substr(before);
    b.init(x, y);
    second += "|" + log_of(log).substr(before);
  });
  th.join();
  EXPECT_EQ(first, "u_so3: 795 Samples\n");
  // The second solver of the thread reuses the covering; init writes its check draw.
  EXPECT_EQ(second, "|drand-check: 0.225329\n");
  num::random g;
  g.seed(12345);
  EXPECT_EQ(g(), 0.22532851279629895);
}

TEST(AnpassungSbSbFin, OutTabListsTheCandidates) {
  PairScene sc(6);
  ph::logstream log;
    ph_anpassung_sb_sb_fin s(log);
  s.init(sc.first, sc.second);
  ASSERT_TRUE(s.opt());
  std::ostringstream os;
  s.out_tab(os);
  EXPECT_NE(os.str().find("ph_anpassung_sb_sb_fin"), std::string::npos);
  EXPECT_NE(os.str().find("norm2(f)"), std::string::npos);
}

// The five rays of points 0..4 of a scene, the first bundle's turned by `turn` and noisy by
// `noise` (radians) so that the lanes see a spread of iterations.
ph_fsf fsf_of(const PairScene& sc, const ph::vec3& turn, double noise) {
  num::random g(17);
  ph_fsf s;
  const ph::mat3 r = umath::so3_map_so3alg(turn);
  for (int k = 0; k < 5; ++k) {
    const ph::vec3 e{g() - 0.5, g() - 0.5, g() - 0.5};
    s.a[k] = umath::unit(r * sc.first.rays.find(k)->orig.dir + e * noise);
    s.u[k] = sc.second.rays.find(k)->orig.dir;
  }
  return s;
}

// Every rotation of the covering ends in the lanes of each width (as far as the processor
// runs it) as in the serial iteration, bit for bit: candidate or not, steps, rotation,
// baseline and residuals.
TEST(FsfIterateAll, LanesEndAsTheSerialIteration) {
  struct Row {
    const char* name;
    ph::vec3 turn;
    double noise;
  };
  const Row rows[] = {
      {"noise-free", {0, 0, 0}, 0},
      {"noisy", {0, 0, 0}, 1e-3},
      {"turned and noisy", {0.4, -1.1, 0.7}, 1e-2},
  };
  ph::logstream log;
  ph_anpassung_sb_sb_fin builds_the_covering(log);
  const auto& cover = thread_rotation_covering();
  const std::size_t n = static_cast<std::size_t>(cover.size());
  for (const Row& r : rows) {
    const PairScene sc(5);
    const ph_fsf start = fsf_of(sc, r.turn, r.noise);
    ph_fsf serial = start;
    std::vector<ph_fsf_end> want(n);
    int candidates = 0;
    for (std::size_t i = 0; i < n; ++i) {
      want[i] = ph_fsf_iterate(serial, cover.punkt(static_cast<int>(i)));
      candidates += want[i].candidate;
    }
    EXPECT_GT(candidates, 0) << r.name;
    for (const int width : {2, 4, 8}) {
      std::vector<ph_fsf_end> got(n);
      ASSERT_TRUE(ph_fsf_iterate_all(start, got.data(), width)) << r.name;
      for (std::size_t i = 0; i < n; ++i) {
        const std::string at = std::string(r.name) + ", width " + std::to_string(width) +
                               ", rotation " + std::to_string(i);
        ASSERT_EQ(got[i].candidate, want[i].candidate) << at;
        if (!want[i].candidate) continue;
        ASSERT_EQ(got[i].k, want[i].k) << at;
        ASSERT_EQ(got[i].R, want[i].R) << at;
        ASSERT_EQ(got[i].n, want[i].n) << at;
        ASSERT_EQ(got[i].f, want[i].f) << at;
      }
    }
  }
}

// Rays that coincide under the identity (the first rotation) leave no normal: ph_fsf keeps
// an earlier baseline there, so the lanes hand the tuple back to the serial iteration, and
// the solver's candidates are those of the serial iteration.
TEST(FsfIterateAll, CoincidentRaysGoBackToTheSerialIteration) {
  const PairScene sc(6);
  ph_fsf s;
  for (int k = 0; k < 5; ++k) s.a[k] = s.u[k] = sc.second.rays.find(k)->orig.dir;
  ph::logstream log;
  ph_anpassung_sb_sb_fin solver(log);
  const auto& cover = thread_rotation_covering();
  std::vector<ph_fsf_end> ends(static_cast<std::size_t>(cover.size()));
  for (const int width : {2, 4, 8})
    EXPECT_FALSE(ph_fsf_iterate_all(s, ends.data(), width)) << "width " << width;

  solver.init(sc.second, sc.second);
  try {
    solver.opt();
  } catch (const umath::divnull&) {
    // a pair without baseline may end in the refinement; the candidates are listed before
  }
  ASSERT_FALSE(solver.candidates().empty());
  const std::vector<ph_fsf_nss_entry>& got = solver.candidates()[0];
  ph_fsf serial;
  for (int k = 0; k < 5; ++k) {
    const int p = solver.common()[static_cast<std::size_t>(solver.tuples()[0].i[k])];
    serial.a[k] = serial.u[k] = sc.second.rays.find(p)->orig.dir;
  }
  std::vector<int> want;
  for (int i = 0; i < cover.size(); ++i)
    if (ph_fsf_iterate(serial, cover.punkt(i)).candidate) want.push_back(i);
  ASSERT_FALSE(want.empty());
  ASSERT_EQ(got.size(), want.size());
  std::vector<int> got_i;
  for (const ph_fsf_nss_entry& e : got) got_i.push_back(e.i_so3);
  std::sort(got_i.begin(), got_i.end());
  EXPECT_EQ(got_i, want);
}

// The Jacobian of the three triple products against central differences of a left rotation.
TEST(Fsf, JacobianMatchesCentralDifferences) {
  PairScene sc(5);
  ph_fsf s;
  for (int k = 0; k < 5; ++k) {
    s.a[k] = sc.first.rays.find(k)->orig.dir;
    s.u[k] = sc.second.rays.find(k)->orig.dir;
  }
  const ph::mat3 r0 = umath::so3_map_so3alg(ph::vec3{0.2, 0.1, -0.3});
  s.set_rotation(r0);
  const ph::mat3 j = s.jacobian();
  for (int c = 0; c < 3; ++c) {
    ph::vec3 w{};
    w[c] = kDiff;
    s.set_rotation(ph_exp_so3(w) * r0);
    const ph::vec3 fp = s.residuals();
    s.set_rotation(ph_exp_so3(-w) * r0);
    const ph::vec3 fm = s.residuals();
    for (int r = 0; r < 3; ++r)
      EXPECT_NEAR(j(r, c), (fp[r] - fm[r]) / (2 * kDiff), kDiffTol) << "row " << r << " col " << c;
  }
}

TEST(Fsf, ExpMatchesTheRotationOfAVector) {
  const ph::vec3 w{0.3, -0.7, 0.2};
  EXPECT_LT(max_diff(ph_exp_so3(w), umath::so3_map_so3alg(w)), kExact);
  EXPECT_EQ(ph_exp_so3(ph::vec3{}), ph::mat3::identity());
}

}  // namespace
