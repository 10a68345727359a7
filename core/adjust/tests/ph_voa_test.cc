/*
 * Checks how samples are weighted by their squared size relative to the spread of the whole set.
 * The distances are worked out first, and then a box cut or an exponential falloff turns them into
 * weights.
 */
#include "core/adjust/ph_voa.h"

#include <gtest/gtest.h>

#include <cmath>

namespace ph_voa_test {

constexpr double kTight = 1e-12;
using voa3 = ph_voa<umath::vek3d, umath::mat3d>;
using voa4 = ph_voa<umath::vek4d, umath::mat4d>;

TEST(Voa, OneLargeSampleAmongNineIsCutByTheBoxAndDampedByTheExponential) {
  voa3 box(10);
  for (int i = 0; i < 9; ++i) box.entries[i].x = {1, 0, 0};
  box.entries[9].x = {10, 0, 0};
  voa3 exp_profile = box;
  box.separate_box(3.0);
  // (9 * 1 + 100) / 10 = 10.9, with no mean subtracted. The large sample lies at 100 / 10.9 =
  // 9.17, beyond the limit of 3.
  EXPECT_NEAR(box.cov(0, 0), 10.9, kTight);
  EXPECT_NEAR(box.entries[9].d, 100 / 10.9, 1e-9);
  EXPECT_EQ(box.entries[9].w, 0.0);
  EXPECT_EQ(box.entries[0].w, 1.0);
  EXPECT_EQ(box.sum_w, 9.0);
  exp_profile.separate_const_exp(3.0);
  EXPECT_NEAR(exp_profile.entries[9].w, std::exp(-(100 / 10.9 / 3 - 1)), 1e-9);
  EXPECT_EQ(exp_profile.entries[0].w, 1.0);
}

TEST(Voa, TwoSmallSamplesKeepTheLargeOneInside) {
  voa3 v(3);
  v.entries[0].x = v.entries[1].x = {1, 0, 0};
  v.entries[2].x = {10, 0, 0};
  v.separate_box(3.0);
  // (1 + 1 + 100) / 3 = 34, so the large sample stretches the spread enough to stay at 2.94, under
  // 3.
  EXPECT_NEAR(v.entries[2].d, 100 / 34.0, 1e-9);
  EXPECT_EQ(v.entries[2].w, 1.0);
}

TEST(Voa, EqualSamplesAreAtDistanceOne) {
  voa4 v(4);
  for (auto& e : v.entries) e.x = {0.1, -0.2, 0.3, 0.05};
  v.separate_const_exp(3.0);
  for (const auto& e : v.entries) {
    EXPECT_NEAR(e.d, 1.0, 1e-9);
    EXPECT_EQ(e.w, 1.0);
  }
}

TEST(Voa, AllZeroSamples) {
  voa3 box(3);
  box.entries[1].w = 0.5;
  EXPECT_THROW(box.separate_box(3.0), umath::divnull);
  EXPECT_EQ(box.entries[1].w, 0.5);
  voa4 e(3);
  e.entries[1].w = 0.25;
  EXPECT_NO_THROW(e.separate_const_exp(3.0));
  EXPECT_EQ(e.entries[1].w, 0.25);
  // The weights are left as given: 1 + 0.25 + 1.
  EXPECT_EQ(e.sum_w, 2.25);
}

TEST(Voa, AnOutlierOfOnePassCanReturn) {
  voa3 v(3);
  v.entries[0].x = {1, 0, 0};
  v.entries[1].x = {0, 1, 0};
  v.entries[2].x = {};
  v.entries[2].w = 0;
  v.separate_box(3.0);
  // The new weight comes from the distance, so an earlier 0 does not persist.
  EXPECT_EQ(v.entries[2].d, 0.0);
  EXPECT_EQ(v.entries[2].w, 1.0);
}

}  // namespace
