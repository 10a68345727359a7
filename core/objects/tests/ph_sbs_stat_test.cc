// Statistics of a bundle sequence: mean orientation and spread, mean viewing direction,
// deviations against a group and against per-frame slices, best frame and depth counts.
#include "core/objects/ph_sbs_stat.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/objects/tests/core_test_util.h"
#include "core/objects/tests/rel_fixtures.h"

namespace ph_sbs_stat_test {

using coretest::kTight;
using coretest::near;
using ph::mat3;
using ph::vec3;
using reltest::bundle;
using reltest::group;

// A sequence of n defined frames whose bundles are copies of sb.
ph_sbsequenz sequence(int n, const ph_sbuendel& sb = ph_sbuendel{}) {
  ph_sbsequenz s;
  s.resize(static_cast<unsigned long>(n), sb);
  return s;
}

TEST(PhSbsStat, MeanOrientationAndSpread) {
  ph_sbsequenz s = sequence(3);
  const ph::quat mean = ph::rot_mean_sbs(s);
  EXPECT_NEAR(std::fabs(mean.w), 1, kTight);
  EXPECT_NEAR(ph::rot_var_sbs(s, {1, {}}), 0, kTight);
  EXPECT_TRUE(near(ph::dir_mean_sbs(s), vec3{0, 0, -1}, kTight));

  // +90 and -90 degrees about one axis; the third frame is left out.
  s.entries[0].second.orn = umath::so3_map_so3alg(vec3{0, M_PI / 2, 0});
  s.entries[1].second.orn = umath::so3_map_so3alg(vec3{0, -M_PI / 2, 0});
  s.set_defd(2, false);
  EXPECT_NEAR(ph::rot_var_sbs(s, {1, {}}), 2 - std::sqrt(2.0), kTight);
  // A sign-flipped mean changes nothing.
  EXPECT_NEAR(ph::rot_var_sbs(s, {-1, {}}), 2 - std::sqrt(2.0), kTight);
  // The third columns (1, 0, 0) and (-1, 0, 0) cancel: the fallback.
  EXPECT_TRUE(near(ph::dir_mean_sbs(s), vec3{0, 0, -1}, 0.0));
  s.set_defd(1, false);
  EXPECT_TRUE(near(ph::dir_mean_sbs(s), vec3{-1, 0, 0}, kTight));

  ph_sbsequenz none = sequence(2);
  none.undefine_all();
  EXPECT_TRUE(near(ph::dir_mean_sbs(none), vec3{0, 0, -1}, 0.0));
  EXPECT_TRUE(std::isnan(ph::rot_var_sbs(none, {1, {}})));
}

// Frame bundles at the origin looking down -z at points 0 (1 off the ray), 1 (on it) and 2
// (at infinity, sin^2 = 1/2 off it).
struct deviations : ::testing::Test {
  ph_pgruppe pg = group({{0, {1, 0, -5}}, {1, {0, 0, -3}}, {2, {1, 0, -1}, 1, true}});
  ph_sbuendel sb = bundle({}, {{0, {0, 0, -1}, 2}, {1, {0, 0, -1}}, {2, {0, 0, -1}}, {7, {1, 0, 0}}});
  void SetUp() override { sb.rays[0].w_dyn = 0.5; }
};

TEST_F(deviations, AgainstGroupAndSlices) {
  ph_sbsequenz s = sequence(3, sb);
  s.set_defd(1, false);
  const double per_frame = 2 * 0.5 * 1 + 0 + 0.5;
  EXPECT_NEAR(ph::dev_sbs_pg(s, pg), 2 * per_frame, kTight);
  EXPECT_NEAR(ph::dev_mean_sbs_pg(s, pg), 2 * per_frame / (2 * 4), kTight);
  // Dynamic weight 0 leaves the static weight in the divisor.
  s.entries[0].second.rays[0].w_dyn = 0;
  EXPECT_NEAR(ph::dev_mean_sbs_pg(s, pg), (2 * per_frame - 1) / 8, kTight);
  ph_sbuendel unweighted = sb;
  for (auto& [i, r] : unweighted.rays) r.trf.w = 0;
  EXPECT_EQ(ph::dev_mean_sbs_pg(sequence(1, unweighted), pg), 0);
  unweighted.rays[0].trf.w = 1;
  unweighted.rays[1].trf.w = -1;
  EXPECT_EQ(ph::dev_mean_sbs_pg(sequence(1, unweighted), pg),
            std::numeric_limits<double>::infinity());

  // Slices: frame k sees the points of slice k only.
  ph::pslices ps(3, 3);
  ps.slices[0].points[0].p = pg.points.find(0);
  ps.slices[2].points[2].p = pg.points.find(2);
  ph_sbsequenz t = sequence(3, sb);
  t.set_defd(1, false);
  EXPECT_NEAR(ph::dev_sbs_pslices(t, ps), 1 + 0.5, kTight);
  EXPECT_EQ(ph::n_in_front_sbs_pslices(t, ps), 2);
  EXPECT_EQ(ph::n_behind_sbs_pslices(t, ps), 0);
  ph_sbsequenz longer = sequence(4, sb);
  EXPECT_THROW(ph::dev_sbs_pslices(longer, ps), std::out_of_range);
  EXPECT_THROW(ph::n_behind_sbs_pslices(longer, ps), std::out_of_range);
}

TEST_F(deviations, BestFrameAndCommonCounts) {
  ph_sbuendel one = bundle({}, {{0, {0, 0, -1}}});
  ph_sbsequenz s = sequence(2, one);
  int frame = -7;
  EXPECT_EQ(ph::best_frame_sbs_pg(frame, s, pg), 0);
  EXPECT_EQ(frame, -7);
  s.entries[1].second = sb;  // three usable points
  s.entries[0].second = sb;
  s.entries[0].second.rays[2].w_dyn = 0;  // two usable points
  EXPECT_EQ(ph::best_frame_sbs_pg(frame, s, pg), 3);
  EXPECT_EQ(frame, 1);
  EXPECT_EQ(ph::max_common_sbs_pg(s, pg), 3);
  EXPECT_EQ(ph::max_common_sbs_pg(ph_sbsequenz{}, pg), 0);
}

}  // namespace
