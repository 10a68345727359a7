// The projected fits of rank 2 (in the plane normal to a direction) and rank 1 (along it):
// the draw, exact and robust fits, the invariances of the measure, the weight rule, the
// tables, and the identity answer to input that cannot be sampled.
#include "core/congruence/ph_congruence_proj.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>

#include "core/congruence/ph_index_draw.h"
#include "core/congruence/tests/congruence_test_util.h"
#include "numerics/umath_error.h"

namespace ph_congruence_proj_test {

using cgtest::kLoose;
using cgtest::kTight;
using ph::pqw_entry;
using umath::vek3d;

constexpr double kRoundingDev = 1e-20;  // relative squared residual at rounding level

const vek3d kDirection{0.3, -0.5, 0.8};
const cgtest::similarity kTruth = cgtest::make_similarity(1.4, {0.5, 0.2, -0.7}, {1, -2, 0.5});

template <int K>
ph::congruence_np_3d_proj_ransac<K> fit_of(const std::vector<pqw_entry<vek3d>>& e) {
  ph::congruence_np_3d_proj_ransac<K> f;
  f.set_direction(kDirection);
  f.entries = e;
  f.calc();
  return f;
}

// The projected distance of a vector for the fit's subspace.
template <int K>
double along(const ph::congruence_np_3d_proj_ransac<K>& f, const vek3d& x) {
  return umath::norm2(f.subspace.base * x);
}

TEST(ProjFit, Draws) {
  struct row {
    int n, attempts;
    bool early;  // the tenth repeat ends the draw before the attempts
  };
  for (const row& r : {row{4, 50, true}, row{7, 50, true}, row{100, 50, false},
                       row{401, 200, false}, row{1000, 200, false}}) {
    EXPECT_EQ(ph::congruence_np_3d_proj_rank_2_ransac::attempts(r.n), r.attempts) << r.n;
    EXPECT_EQ(ph::congruence_np_3d_proj_rank_1_ransac::attempts(r.n), r.attempts) << r.n;
    int made = 0;
    const auto tuples = ph::draw_index_tuples<4>(r.n, r.attempts, &made);
    EXPECT_EQ(made < r.attempts, r.early) << r.n;
    if (r.n == 4) {
      EXPECT_EQ(made, 11);
      EXPECT_EQ(tuples.size(), 1u);
    }
  }
  // n = 4: one sample, the consensus is its fit.
  const auto f = fit_of<2>(cgtest::pairs_of(kTruth, cgtest::sources(4)));
  ASSERT_EQ(f.samples.size(), 1u);
  EXPECT_EQ(f.samples[0].w, 1);
  EXPECT_NEAR(f.scale, f.samples[0].scale, kLoose);
}

template <int K>
void exact_and_moves(const char* name) {
  const auto pairs = cgtest::pairs_of(kTruth, cgtest::sources(30));
  const auto f = fit_of<K>(pairs);
  ASSERT_FALSE(f.samples.empty()) << name;
  // A sample whose search reached rounding level keeps weight 1. (The search alternates
  // rotation and scale steps, which converge only linearly on nearly flat quadruples: 20
  // iterations leave some of them near 1e-6, and the weighting cuts those.)
  int exact = 0;
  for (std::size_t k = 0; k < f.samples.size(); ++k)
    if (f.samples[k].dev < kRoundingDev) {
      ++exact;
      EXPECT_EQ(f.samples[k].w, 1) << name << " " << k;
    }
  EXPECT_GT(exact, 0) << name;
  for (const auto& e : f.entries) EXPECT_LT(e.sqrt_dev, kLoose) << name;
  // Samples listed in lexicographic order of their indices.
  for (std::size_t k = 1; k < f.samples.size(); ++k) {
    const auto &a = f.samples[k - 1], &b = f.samples[k];
    EXPECT_LT((std::array<int, 4>{a.i0, a.i1, a.i2, a.i3}),
              (std::array<int, 4>{b.i0, b.i1, b.i2, b.i3}))
        << name << k;
  }

  // A shift of every p that the measure does not see (rank 1: normal to d; rank 2: along d)
  // moves only the translation, by the shift. For rank 1 the turn about d and the translation
  // normal to it are not measured at all, so only the measured rows are compared: b1^T A and
  // b1 . b of the map x -> A x + b.
  const vek3d k = umath::unit(kDirection);
  const vek3d shift = K == 1 ? umath::unit(k ^ vek3d{1, 0, 0}) * 2.5 : k * 2.5;
  auto moved_pairs = pairs;
  for (auto& e : moved_pairs) e.p += shift;
  const auto g = fit_of<K>(moved_pairs);
  const auto mf = f.get_transformation(), mg = g.get_transformation();
  EXPECT_NEAR(g.scale, f.scale, kLoose) << name;
  if constexpr (K == 2) {
    EXPECT_TRUE(numtest::near(g.rotation, f.rotation, kLoose)) << name;
    EXPECT_TRUE(numtest::near(mg.t, mf.t + shift, kLoose)) << name;
  } else {
    const vek3d b1 = f.subspace.base.row(0);
    EXPECT_TRUE(numtest::near(umath::trans(mg.m) * b1, umath::trans(mf.m) * b1, kLoose)) << name;
    EXPECT_NEAR(b1 * mg.t, b1 * mf.t, kLoose) << name;
  }
  // The deviations stay. So do the weights for rank 2; for rank 1 the shift changes the
  // rounding that decides between a grid direction and its antipode, hence the unmeasured
  // parts of the samples, and the consensus differs at rounding level, where the relative
  // weight rule (rho near 1e-7 here) reads noise.
  for (std::size_t i = 0; i < f.entries.size(); ++i) {
    if (K == 2) {
      EXPECT_NEAR(g.entries[i].w, f.entries[i].w, kLoose) << name << " " << i;
    }
    EXPECT_NEAR(g.entries[i].sqrt_dev, f.entries[i].sqrt_dev, kLoose) << name << " " << i;
  }
}

TEST(ProjFit, ExactAndMovesRank2) { exact_and_moves<2>("rank 2"); }
TEST(ProjFit, ExactAndMovesRank1) { exact_and_moves<1>("rank 1"); }

template <int K>
void robust(const char* name) {
  // Every tenth p moved by 40 within the measured subspace: each outlier then lies beyond
  // 1.5 times the RMS distance of all pairs and is cut; the rest carry the fit.
  ph::congruence_np_3d_proj_ransac<K> probe;
  probe.set_direction(kDirection);
  auto pairs = cgtest::pairs_of(kTruth, cgtest::sources(100, 9));
  for (std::size_t i = 0; i < pairs.size(); i += 10) {
    const vek3d b = probe.subspace.base.row(i % 20 == 0 || K == 1 ? 0 : 1);
    pairs[i].p += b * (i % 30 == 0 ? -40.0 : 40.0);
  }
  const auto f = fit_of<K>(pairs);
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    if (i % 10 == 0) {
      EXPECT_EQ(f.entries[i].w, 0) << name << " " << i;
      continue;
    }
    EXPECT_LT(along(f, f.get_transformation() * pairs[i].q - pairs[i].p), kLoose)
        << name << " " << i;
  }
}

TEST(ProjFit, RobustRank2) { robust<2>("rank 2"); }
TEST(ProjFit, RobustRank1) { robust<1>("rank 1"); }

TEST(ProjFit, WeightRule) {
  struct row {
    double d, r, k, want;
  };
  const double s = 0.4;
  for (const row& x : {row{s, s, 1, 1}, row{1.5 * s, s, 1, 0}, row{1.2 * s, s, 1, std::exp(-0.2 * s)},
                       row{s, s, 2, 1}, row{1.5 * s, s, 2, 0},
                       row{1.25 * s, s, 2, std::exp(-2 * 0.25 * s)}, row{5e-13, 0, 2, 1}})
    EXPECT_NEAR(ph::robust_weight(x.d, x.r, x.k), x.want, kTight) << x.d << " " << x.r;
}

TEST(ProjFit, DebugAndTables) {
  const auto pairs = cgtest::pairs_of(kTruth, cgtest::sources(12));
  struct row {
    const char* name;
    int rank;
    bool samples_printed;
    const char* translation_head;
  };
  for (const row& r : {row{"rank 2", 2, false, "translation"},
                       row{"rank 1", 1, true, "map(translation)"}}) {
    std::string printed, table;
    auto run = [&](auto f) {
      f.set_direction(kDirection);
      f.entries = pairs;
      f.debug = true;
      testing::internal::CaptureStdout();
      f.calc();
      printed = testing::internal::GetCapturedStdout();
      std::ostringstream os;
      os << *f.table_samples();
      table = os.str();
    };
    if (r.rank == 2)
      run(ph::congruence_np_3d_proj_rank_2_ransac());
    else
      run(ph::congruence_np_3d_proj_rank_1_ransac());
    EXPECT_NE(printed.find("pqw_entries"), std::string::npos) << r.name;
    EXPECT_EQ(printed.find("samples") != std::string::npos, r.samples_printed) << r.name;
    for (const char* head : {"samples", "index", "i3", "dev", "rotation", r.translation_head, "avg"})
      EXPECT_NE(table.find(head), std::string::npos) << r.name << ": " << head;
    EXPECT_EQ(table.find("map(") != std::string::npos, r.rank == 1) << r.name;
  }
  // Without the switch nothing is printed.
  ph::congruence_np_3d_proj_rank_1_ransac quiet;
  quiet.debug = false;
  quiet.entries = pairs;
  testing::internal::CaptureStdout();
  quiet.calc();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(ProjFit, IdentityForUnsampledInput) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  auto coincident = cgtest::pairs_of(kTruth, cgtest::sources(8));
  for (auto& e : coincident) e.q = {1, 2, 3};
  auto with_nan = cgtest::pairs_of(kTruth, cgtest::sources(8));
  with_nan[3].q[1] = nan;
  struct row {
    const char* name;
    std::vector<pqw_entry<vek3d>> e;
  };
  const std::vector<row> rows = {
      {"no pairs", {}},
      {"three pairs", cgtest::pairs_of(kTruth, cgtest::sources(3))},
      {"coincident q", coincident},
      {"NaN q", with_nan},
  };
  auto check = [](const auto& f, const char* name) {
    EXPECT_EQ(f.scale, 1) << name;
    EXPECT_EQ(f.rotation, (umath::quaternion<double>{1, {}})) << name;
    EXPECT_EQ(f.translation, vek3d{}) << name;
    EXPECT_EQ(f.centre, vek3d{}) << name;
    EXPECT_TRUE(f.samples.empty()) << name;
    for (const auto& e : f.entries) {
      EXPECT_EQ(e.w, 1) << name;
      if (std::isfinite(e.q[1])) {
        EXPECT_NEAR(e.sqrt_dev, along(f, e.q - e.p), kTight) << name;
      }
    }
  };
  for (const row& r : rows) {
    EXPECT_NO_THROW(check(fit_of<2>(r.e), r.name));
    EXPECT_NO_THROW(check(fit_of<1>(r.e), r.name));
  }
  // Before calc the transform is already the identity.
  const ph::congruence_np_3d_proj_rank_2_ransac fresh;
  EXPECT_EQ(fresh.get_transformation().m, umath::mat3d::identity());
  // A zero direction is refused and leaves the subspace.
  ph::congruence_np_3d_proj_rank_1_ransac f;
  const auto before = f.subspace.proj;
  EXPECT_EQ(numtest::what_of([&] { f.set_direction({0, 0, 0}); }), "umath::unit: error: Division by zero.");
  EXPECT_EQ(f.subspace.proj, before);
}

}  // namespace
