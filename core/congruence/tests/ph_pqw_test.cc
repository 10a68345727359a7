// The pair record and the fit base: measures, the rotation update, the affine export, the
// pairs table and the derivatives against central differences.
#include "core/congruence/ph_pqw.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>

#include "core/congruence/ph_congruence_newton.h"
#include "core/congruence/tests/congruence_test_util.h"

namespace ph_pqw_test {

using cgtest::kPi;
using cgtest::kTight;
using ph::congruence_np_3d_weighted_base;
using umath::mat3d;
using umath::vek3d;

constexpr double kDifference = 1e-6;  // central-difference step
constexpr double kDiffTol = 1e-7;     // its error on unit-size values
// Rounding errors of about 1e-16 are divided by the step squared: a step of 1e-6 would leave about
// 1e-4, above kSecondTol, while 1e-4 leaves about 1e-8.
constexpr double kSecondStep = 1e-4;  // second differences
constexpr double kSecondTol = 1e-5;

constexpr auto with = &cgtest::with<congruence_np_3d_weighted_base>;

TEST(PqwBase, Measures) {
  struct row {
    const char* name;
    std::vector<ph::pqw_entry<vek3d>> entries;
    double dev, dev_mean;
  };
  const std::vector<row> rows = {
      {"fresh: sum of w |q - p|^2",
       {{{1, 0, 0}, {0, 0, 0}, 2, 0}, {{0, 3, 0}, {0, 1, 0}, 1, 0}},
       2 * 1 + 1 * 4, 6.0 / 3},
      {"weight 0 adds nothing",
       {{{1, 0, 0}, {0, 0, 0}, 2, 0}, {{0, 3, 0}, {0, 1, 0}, 1, 0}, {{9, 9, 9}, {0, 0, 0}, 0, 0}},
       6, 6.0 / 3},
  };
  for (const row& r : rows) {
    const auto f = with(r.entries);
    // Exact comparison works on these small integers: 2 * 1 + 1 * 4 = 6, and 6 over the weight sum
    // 3 is 2. The distant third pair of the second row has w = 0, so it may move neither sum.
    EXPECT_EQ(f.dev(), r.dev) << r.name;
    EXPECT_EQ(f.dev_mean(), r.dev_mean) << r.name;
    const auto g = f.get_transformation();
    EXPECT_EQ(g.m, mat3d::identity()) << r.name;
    EXPECT_EQ(g.t, vek3d{}) << r.name;
  }
  // The zero weight also leaves the variance tensor alone.
  auto two = with({{{}, {0, 0, 0}, 1, 0}, {{}, {2, 0, 0}, 1, 0}});
  // The weighted mean of q is (1, 0, 0), so the offsets in x are -1 and 1, and the xx entry is (1
  // + 1) / 2 = 1.
  EXPECT_TRUE(numtest::near(two.var_ten_q(), mat3d{1, 0, 0, 0, 0, 0, 0, 0, 0}, kTight));
  two.entries.push_back({{}, {7, 7, 7}, 0, 0});
  EXPECT_TRUE(numtest::near(two.var_ten_q(), mat3d{1, 0, 0, 0, 0, 0, 0, 0, 0}, kTight));
  auto same = with({{{}, {1, 2, 3}, 1, 0}, {{}, {1, 2, 3}, 2, 0}});
  EXPECT_TRUE(numtest::near(same.var_ten_q(), mat3d{}, kTight));
  // The tensor follows the transform: s^2 R V R^T.
  two.scale = 3;
  // Scale 3 turns the variance 1 into 9, and the quarter turn about z carries it from x to y, the
  // middle entry.
  two.rotate({0, 0, kPi / 2});
  EXPECT_TRUE(numtest::near(two.var_ten_q(), mat3d{0, 0, 0, 0, 9, 0, 0, 0, 0}, kTight));
}

TEST(PqwBase, RotateAndTransformation) {
  congruence_np_3d_weighted_base f;
  f.rotate({0, 0, 0});
  EXPECT_EQ(f.rotation, (umath::quaternion<double>{1, {}}));
  f.rotate({0, 0, kPi});
  EXPECT_TRUE(numtest::near(f.rotation, umath::quaternion<double>{0, {0, 0, 1}}, kTight));
  EXPECT_TRUE(numtest::near(f.get_transformation() * vek3d{1, 2, 3}, vek3d{-1, -2, 3}, kTight));
  // R becomes exp(w) R: a quarter turn about x after the half turn about z.
  f.rotate({kPi / 2, 0, 0});
  // The factors do not commute, so this pins their order: this product sends y to -z, the reversed
  // one would send y to z.
  const mat3d want = umath::so3_map_so3alg(vek3d{kPi / 2, 0, 0}) *
                     umath::so3_map_so3alg(vek3d{0, 0, kPi});
  EXPECT_TRUE(numtest::near(f.get_transformation().m, want, kTight));

  congruence_np_3d_weighted_base g;
  g.scale = 2;
  g.centre = {1, 0, 0};
  // The centre is the fixed point of the scaling: (1, 0, 0) stays, while (2, 0, 0) has its offset
  // of 1 doubled and lands at 1 + 2 = 3.
  EXPECT_EQ(g.get_transformation() * vek3d({1, 0, 0}), (vek3d{1, 0, 0}));
  EXPECT_EQ(g.get_transformation() * vek3d({2, 0, 0}), (vek3d{3, 0, 0}));
}

TEST(PqwBase, EntriesTable) {
  const auto f = with({{{}, {}, 1, 0.5}, {{}, {}, 0, 2}, {{}, {}, 0.25, 0}});
  std::ostringstream os;
  f.out_tab_entries(os);
  const std::string text = os.str();
  EXPECT_NE(text.find("pqw_entries"), std::string::npos);
  EXPECT_NE(text.find("sqrt_dev"), std::string::npos);
  // Rows 0, 1, 2 in order, each with its w and sqrt_dev.
  std::size_t at = 0;
  for (const char* r : {"| 0 |", "| 1 |", "| 2 |"}) {
    const std::size_t k = text.find(r, at);
    ASSERT_NE(k, std::string::npos) << r << "\n" << text;
    // The next search starts at this hit, so a row printed out of order is not found.
    at = k;
  }
  EXPECT_NE(text.find("0.25"), std::string::npos);
  std::ostringstream none;
  with({}).out_tab_entries(none);
  EXPECT_NE(none.str().find("pqw_entries"), std::string::npos);
  EXPECT_EQ(none.str().find("| 0 |"), std::string::npos);
}

TEST(PqwBase, DerivativesAgainstDifferences) {
  const cgtest::similarity m = cgtest::make_similarity(1.3, {0.2, -0.4, 0.3}, {0.5, 1, -2});
  auto f = with(cgtest::pairs_of(m, cgtest::sources(5)));
  for (std::size_t i = 0; i < f.entries.size(); ++i) {
    f.entries[i].p += vek3d{0.1, -0.2, 0.05} * double(i);  // off the optimum
    f.entries[i].w = 0.5 + 0.25 * double(i);
  }
  f.scale = 0.9;
  f.rotate({0.1, 0.2, -0.1});
  f.centre = {0.2, 0.1, 0};
  const double h = kDifference;

  double ds, dds;
  f.ds_dds_dev(ds, dds);
  // The step is relative, so ds is scale times the derivative by scale, and dds is scale squared
  // times the second derivative, here factors of 0.9 and 0.81.
  auto at_scale = [&](double e) {
    auto g = f;
    g.scale *= 1 + e;
    return g.dev();
  };
  EXPECT_NEAR(ds, (at_scale(h) - at_scale(-h)) / (2 * h), kDiffTol);
  const double e2 = kSecondStep;
  EXPECT_NEAR(dds, (at_scale(e2) - 2 * at_scale(0) + at_scale(-e2)) / (e2 * e2), kSecondTol);

  vek3d gx, gw;
  mat3d hx, hw;
  f.dx_ddx_dev(gx, hx);
  ph::sum_dw_ddw_dev(f, gw, hw);
  double w = 0;
  for (const auto& e : f.entries) w += e.w;
  // dev is quadratic in the translation, so this Hessian depends on the weights alone and needs no
  // differences.
  EXPECT_TRUE(numtest::near(hx, mat3d::identity() * (2 * w), kTight));
  for (int k = 0; k < 3; ++k) {
    vek3d d{};
    d[k] = h;
    auto shifted = [&](const vek3d& x) {
      auto g = f;
      g.translation += x;
      return g.dev();
    };
    auto turned = [&](const vek3d& x) {
      auto g = f;
      g.rotate(x);
      return g.dev();
    };
    EXPECT_NEAR(gx[k], (shifted(d) - shifted(-d)) / (2 * h), kDiffTol) << k;
    EXPECT_NEAR(gw[k], (turned(d) - turned(-d)) / (2 * h), kDiffTol) << k;
    // The Hessian by second differences of dev along single rotation vectors.
    const double hh = kSecondStep;
    for (int j = 0; j < 3; ++j) {
      vek3d a{}, b{};
      a[k] = hh;
      b[j] = hh;
      // For j == k the two middle terms are both dev at rest, leaving a plain second difference of
      // step 2 hh, which the divisor 4 hh^2 fits. Adding a and b before the turn, instead of
      // turning twice, keeps the result symmetric in j and k.
      const double second =
          (turned(a + b) - turned(a - b) - turned(b - a) + turned(-(a + b))) / (4 * hh * hh);
      EXPECT_NEAR(hw(j, k), second, kSecondTol) << j << " " << k;
    }
  }
}

TEST(PqwBase, Compare) {
  const std::vector<ph::pqw_entry<vek3d>> e = {{{}, {}, 1, 3}, {{}, {}, 1, 1}, {{}, {}, 1, 2}};
  std::vector<int> order = {0, 1, 2};
  // The comparison takes indices into e and orders them by sqrt_dev: the values 3, 1, 2 give 1, 2,
  // 0.
  std::sort(order.begin(), order.end(), ph::pqw_compare<vek3d>(e));
  EXPECT_EQ(order, (std::vector<int>{1, 2, 0}));
}

}  // namespace
