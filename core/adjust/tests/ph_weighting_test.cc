/*
 * Checks the reweighting of a bundle's rays by how far each deviates from the mean deviation.
 * Creating a weighting object in its own scope does the whole job, and the tests read the rays
 * after that scope has closed. Fixed rays keep their weight, and the reference form also carries
 * the result into the sequence's own observations.
 */
#include "core/adjust/ph_weighting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/objects/ph_kgsequenz.h"

namespace ph_weighting_test {

constexpr double kTight = 1e-12;

// A bundle at the origin looking down -z with one ray per point; point i sits at lateral
// offset sqrt(dev[i]) at depth 5, so its ray deviation is dev[i] (w_dyn 1).
struct Scene {
  Scene(const std::vector<double>& dev, const std::vector<double>& w) {
    for (std::size_t i = 0; i < dev.size(); ++i) {
      pg.p_orig_insert(static_cast<int>(i), ph::vec3{std::sqrt(dev[i]), 0, -5}, w[i], false);
      sb.rays[static_cast<int>(i)].orig.dir = ph::vec3{0, 0, -1};
    }
    sb.update_rays();
  }
  ph_pgruppe pg;
  ph_sbuendel sb;
};

TEST(Weighting, WeightsFollowTheDeviationRatio) {
  struct Row {
    const char* name;
    std::vector<double> dev, w, expect;
  };
  const double e05 = std::exp(-0.5);
  // With 6 as the last deviation the mean is (4 + 6) / 5 = 2, the ratio 3 and the weight exp(-(3 /
  // 2 - 1)) = exp(-0.5). With 16 the mean is 4 and the ratio exactly 4, which already gives 0. A
  // zero mean leaves the weights at 1.
  const Row rows[] = {
      {"equal deviations", {1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}},
      {"three times the mean", {1, 1, 1, 1, 6}, {1, 1, 1, 1, 1}, {1, 1, 1, 1, e05}},
      {"four times the mean", {1, 1, 1, 1, 16}, {1, 1, 1, 1, 1}, {1, 1, 1, 1, 0}},
      {"far outlier", {1, 1, 1, 1, 1e6}, {1, 1, 1, 1, 1}, {1, 1, 1, 1, 0}},
      {"all deviations zero", {0, 0, 0}, {1, 1, 1}, {1, 1, 1}},
      // The outlier's point has weight 0: it gets 0 and stays out of the mean.
      {"point of weight zero", {1, 1, 1, 100}, {1, 1, 1, 0}, {1, 1, 1, 0}},
  };
  for (const Row& r : rows) {
    Scene sc(r.dev, r.w);
    const ph::logstream log;
    { ph::weighting wt(sc.sb, sc.pg, log); }
    for (std::size_t i = 0; i < r.expect.size(); ++i) {
      const ph_strahl_eintrag& ray = *sc.sb.rays.find(static_cast<int>(i));
      EXPECT_NEAR(ray.w_stat(), r.expect[i], kTight) << r.name << ", ray " << i;
      EXPECT_NEAR(ray.w_stat_orig(), r.expect[i], kTight) << r.name << ", ray " << i;
    }
  }
}

TEST(Weighting, CurveIsContinuousAtTwiceTheMean) {
  EXPECT_EQ(ph::weighting::weight_of(1.999999, 1), 1);
  EXPECT_NEAR(ph::weighting::weight_of(2.0, 1), 1, kTight);
  // The curve is 1 up to ratio 2, falls as exp(-(ratio / 2 - 1)) and drops from about 0.37 to 0 at
  // ratio 4. A deviation that is not a number gets 0.
  EXPECT_NEAR(ph::weighting::weight_of(3.9999999, 1), std::exp(-1.0), 1e-7);
  EXPECT_EQ(ph::weighting::weight_of(4, 1), 0);
  EXPECT_EQ(ph::weighting::weight_of(NAN, 1), 0);
}

TEST(Weighting, FixedRayKeepsItsWeight) {
  Scene sc({1, 1, 1, 1, 16, 1}, {1, 1, 1, 1, 1, 1});
  const ph::logstream log;
  ph_strahl_eintrag& fixed = *sc.sb.rays.find(1);
  // Both copies of the weight and of the flag are set, since w_stat and w_stat_orig are checked
  // separately below.
  fixed.orig.w = fixed.trf.w = 0.7;
  fixed.orig.fixed = fixed.trf.fixed = true;
  { ph::weighting wt(sc.sb, sc.pg, log); }
  EXPECT_EQ(sc.sb.rays.find(1)->w_stat(), 0.7);
  EXPECT_EQ(sc.sb.rays.find(1)->w_stat_orig(), 0.7);
  // Mean (5 + 16) / 6 = 3.5: the outlier at ratio 16 / 3.5 > 4, the rest at 1.
  EXPECT_EQ(sc.sb.rays.find(4)->w_stat(), 0);
  EXPECT_EQ(sc.sb.rays.find(5)->w_stat(), 1);
  EXPECT_EQ(sc.sb.rays.find(0)->w_stat(), 1);
}

TEST(Weighting, ReferenceFormWritesThroughTheTrack) {
  const ph::logstream log;
  ph_kgsequenz kgs;
  kgs.init(1, 2, 0, false, false, 0);
  ph_pgruppe pg;
  const double dev[] = {1, 1, 1, 1, 16};
  for (int i = 0; i < 5; ++i) {
    pg.p_orig_insert(i, ph::vec3{std::sqrt(dev[i]), 0, -5}, 1.0, false);
    kgs.u_orig_insert(0, 1, i, ph::vec3{0, 0, -1});
  }
  const ph::sb_ref ref{&kgs, 0, 1};
  { ph::weighting wt(ref, pg, log); }
  const ph_sbuendel& sb = ref.sb();
  // Mean (4 + 16) / 5 = 4, so the ratio is 4 and the weight 0, which must also arrive in the
  // observation the ray refers to.
  EXPECT_EQ(sb.rays.find(4)->u_orig.w, 0);
  EXPECT_EQ(sb.rays.find(4)->w_stat(), 0);
  EXPECT_EQ(sb.rays.find(4)->w_stat_orig(), 0);
  EXPECT_EQ(sb.rays.find(0)->w_stat(), 1);
  // The sequence has one group and two frames, so frame 2 and group 1 are each the first index
  // past the end.
  EXPECT_THROW((ph::weighting(ph::sb_ref{&kgs, 0, 2}, pg, log)), std::out_of_range);
  EXPECT_THROW((ph::weighting(ph::sb_ref{&kgs, 1, 0}, pg, log)), std::out_of_range);
}

}  // namespace
