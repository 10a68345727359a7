// Angular divergence and the means of rotations and angles.
#include "core/objects/ph_ang_div.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <vector>

#include "core/objects/ph_so3_mean.h"
#include "core/objects/tests/core_test_util.h"
#include "core/objects/tests/rel_fixtures.h"
#include "numerics/num_random.h"

namespace ph_ang_div_test {

using coretest::kLoose;
using coretest::kTight;
using coretest::near;
using ph::mat3;
using ph::vec3;
using reltest::bundle_at;

std::vector<vec3> scatter(int n) {
  std::vector<vec3> p;
  // z runs through -4 to -8 with i % 5, so no point lies at the origin, where the first bundle of
  // each test stands, and every ray has a direction.
  for (int i = 0; i < n; ++i)
    p.push_back({std::sin(1.3 * i) * 3, std::cos(0.7 * i) * 2, -4.0 - (i % 5)});
  return p;
}

TEST(PhAngDiv, Scores) {
  const std::vector<vec3> pts = scatter(10);
  const ph_sbuendel a = bundle_at({}, pts);
  ph_sbuendel turned = a;
  // Turning about the bundle's own position leaves that position as it was and changes the
  // directions alone, so a score of 0 shows that a pure rotation is taken out of the comparison.
  turned.rotieren(umath::so3_map_so3alg(vec3{0.3, -0.4, 0.2}), turned.pos);
  EXPECT_NEAR(ph::ang_div_score(a, turned), 0, kTight);

  const ph_sbuendel moved = bundle_at({1, 0.5, 0}, pts);
  ph::ang_div_info info;
  info.a = &a;
  info.b = &moved;
  info.calc(0.5);
  EXPECT_EQ(info.n, 10);
  ASSERT_EQ(info.entries.size(), 10u);
  EXPECT_EQ(info.n_out, 3);
  // The dropped three lead, largest first, and are no smaller than any kept one.
  for (int i = 0; i < 10; ++i) {
    if (i > 0 && i < 3) {
      EXPECT_GE(info.entries[i - 1].div, info.entries[i].div) << i;
    }
    if (i >= 3) {
      EXPECT_GE(info.entries[2].div, info.entries[i].div) << i;
    }
  }
  double sum = 0;
  for (int i = 3; i < 10; ++i) sum += info.entries[i].div;
  EXPECT_DOUBLE_EQ(info.sum, sum);
  EXPECT_DOUBLE_EQ(info.mean, sum / 7);
  const double score = ph::ang_div_score(a, moved);
  // The sum over the seven kept entries is scaled by log2(n / 6 + 1) with n = 10, the count before
  // dropping: log2(2.667) is about 1.415. It matches calc(0.5), so the score drops the same
  // entries.
  EXPECT_DOUBLE_EQ(score, sum * std::log(10 / 6.0 + 1) / std::log(2.0));
  EXPECT_GT(score, 0);

  // The same again, and the thread's generator untouched.
  num::thread_random().seed(77);
  const double before = num::thread_random()();
  // Seeding again and drawing once must give the value seen before; had the score drawn from this
  // generator, the next number would be a later one of the sequence.
  num::thread_random().seed(77);
  EXPECT_EQ(ph::ang_div_score(a, moved), score);
  EXPECT_EQ(num::thread_random()(), before);

  std::ostringstream os;
  info.out_tab(os);
  EXPECT_NE(os.str().find("ang.div., n_out: 3"), std::string::npos) << os.str();
  EXPECT_NE(os.str().find("i1_s"), std::string::npos) << os.str();
}

TEST(PhAngDiv, FewRays) {
  const ph_sbuendel a = bundle_at({}, scatter(3));
  ph_sbuendel b = bundle_at({1, 0, 0}, scatter(3));
  // Zero weight in one of the bundles is enough to lose the pair, so of three shared indices only
  // 2 remains. One pair, and later none, scores 0 instead of failing.
  b.rays[0].trf.w = 0;
  b.rays[1].trf.w = 0;
  ph::ang_div_info one;
  one.a = &a;
  one.b = &b;
  one.calc(0.5);
  EXPECT_EQ(one.n, 1);
  ASSERT_EQ(one.entries.size(), 1u);
  EXPECT_EQ(one.entries[0].i1, 2);
  EXPECT_EQ(one.entries[0].i2, 2);
  EXPECT_EQ(ph::ang_div_score(a, b), 0);
  b.rays[2].trf.w = 0;
  EXPECT_EQ(ph::ang_div_score(a, b), 0);
}

TEST(PhSo3Mean, MeansOfRotations) {
  const vec3 axis = umath::unit(vec3{1, 2, -1});
  ph_so3_mean one;
  const ph::quat q = umath::h_exp_so3(vec3(axis * 0.7));
  one.insert(q * 3.0, 2);
  EXPECT_TRUE(near(umath::to_vektor(one.M), umath::to_vektor(q), kTight));
  one.iterate();  // the entry sits on the mean: factor 1
  EXPECT_TRUE(near(umath::to_vektor(one.M), umath::to_vektor(q), kTight));
  EXPECT_EQ(one.entries[0].f, 1);

  ph_so3_mean two;
  two.insert({1, {}}, 1);
  two.insert(umath::h_exp_so3(vec3(axis * 0.8)), 1);
  const umath::vek4d half = umath::to_vektor(umath::h_exp_so3(vec3(axis * 0.4)));
  // The mean of two different unit quaternions is shorter than 1, so M has to be normalised before
  // it is compared with the half-way rotation: 0.4 about the shared axis for turns of 0 and 0.8 at
  // equal weights.
  EXPECT_GT(std::fabs(umath::norm2(umath::to_vektor(two.M)) - 1), 1e-3);
  EXPECT_TRUE(near(umath::to_vektor(umath::unit(two.M)), half, kTight));
  for (int i = 0; i < 2; ++i) {
    two.iterate();
    EXPECT_TRUE(near(umath::to_vektor(umath::unit(two.M)), half, kTight)) << "step " << i;
  }
  EXPECT_TRUE(two.is_local_min(1e-3));

  ph_so3_mean zero;
  zero.insert({1, {}}, 0);
  EXPECT_TRUE(near(umath::to_vektor(zero.M), umath::vek4d{}, 0.0));
  // A quaternion of length 0 cannot be normalised. The entry count stays 1 after the throw, so a
  // refused insert leaves the list as it was; with a total weight of 0 there is no mean to iterate
  // from either.
  EXPECT_THROW(zero.insert({0, {}}, 1), umath::divnull);
  EXPECT_EQ(zero.entries.size(), 1u);
  EXPECT_THROW(zero.iterate(), umath::divnull);
}

TEST(AngleStatistics, WindowOfLeastVariance) {
  const struct {
    const char* name;
    std::vector<double> angles;
    double mean, variance;
  } cases[] = {
      {"close angles", {0.1, 0.2, 0.3}, 0.2, 1.0 / 150},
      {"across the cut", {3.0, -2.9}, (3.0 + 2 * M_PI - 2.9) / 2 - 2 * M_PI,
       std::pow((2 * M_PI - 2.9 - 3.0) / 2, 2)},
      {"pi stays", {M_PI}, M_PI - 2 * M_PI, 0},
      {"none", {}, 0, std::numeric_limits<double>::infinity()},
  };
  for (const auto& c : cases) {
    angle_statistics s;
    s.angles = c.angles;
    // Adding 2 pi to negative angles can shrink the spread: 3.0 and -2.9 have variance 8.7025 as
    // they stand, but 3.0 and 3.3832 have mean 3.1916 and variance 0.0367, and the mean is brought
    // back to -3.0916. A lone pi comes out as -pi.
    normalize_angle_branch(s);
    EXPECT_NEAR(s.mean, c.mean, kLoose) << c.name;
    if (std::isinf(c.variance)) {
      EXPECT_EQ(s.variance, c.variance) << c.name;
    } else {
      EXPECT_NEAR(s.variance, c.variance, kLoose) << c.name;
    }
  }
}

}  // namespace
