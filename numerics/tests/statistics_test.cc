#include "numerics/statistics.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "numerics/tests/numerics_test_util.h"
#include "numerics/umath_direct_product.h"

namespace statistics_test {

using umath::mat3d;
using umath::mat4d;
using umath::vek3d;

constexpr double kTight = 1e-15;

struct entry {
  vek3d x;
  double weight;
  double w() const { return weight; }
};

const std::vector<entry> entries = {{{1, 0, 0}, 1}, {{0, 2, 0}, 3}, {{0, 0, -4}, 0.5}};

TEST(DirectProduct, ScaleAndSum) {
  auto p = umath::make_tupel(2.0, -1.0);
  p += umath::make_tupel(1.0, 4.0) * 2;
  EXPECT_EQ(p.first, 4);
  EXPECT_EQ(p.second, 7);
  auto g = umath::make_tupel(vek3d{1, 2, 3}, mat3d::identity());
  g += g * 0.5;
  EXPECT_EQ(g.first, (vek3d{1.5, 3, 4.5}));
  EXPECT_EQ(g.second, mat3d::identity() * 1.5);
  static_assert(sizeof(umath::direct_product<vek3d, mat3d>) == 12 * sizeof(double));
  const auto h = umath::make_tupel(mat3d::identity(), vek3d{1, 0, 0});
  EXPECT_EQ(h.second[0], 1);
  const num::dirprod2<double, double> step{0.5, -2};
  const num::dirprod2<double, double> half = step * 0.5;
  EXPECT_EQ(half.first, 0.25);
  EXPECT_EQ(half.second, -1);
  const num::dirprod2<vek3d, mat3d> t =
      num::dirprod2<vek3d, mat3d>{{1, 0, 0}, mat3d::identity()} * 3;
  EXPECT_EQ(t.first, (vek3d{3, 0, 0}));
  EXPECT_EQ(t.second, mat3d::identity() * 3);
}

TEST(Accumulators, ThroughForEach) {
  // Sum of w x over a for-each; the functor's copies all add into `sum`.
  vek3d sum{9, 9, 9};
  std::for_each(entries.begin(), entries.end(),
                statistics::compose_sum_weighted(sum, &entry::x, &entry::w));
  EXPECT_EQ(sum, (vek3d{1, 6, -2}));

  // Pair-valued sums: a gradient and a Hessian per entry.
  umath::direct_product<vek3d, mat3d> gh;
  std::for_each(
      entries.begin(), entries.end(),
      statistics::compose_sum_weighted(
          gh, [](const entry& e) { return umath::make_tupel(e.x, umath::tensq(e.x)); }, &entry::w));
  EXPECT_EQ(gh.first, (vek3d{1, 6, -2}));
  EXPECT_EQ(gh.second(1, 1), 12);
  EXPECT_EQ(gh.second(2, 2), 8);

  mat4d m4;
  std::for_each(entries.begin(), entries.end(),
                statistics::compose_sum_weighted(
                    m4, [](const entry& e) { return mat4d::identity() * e.x[1]; }, &entry::w));
  EXPECT_EQ(m4, mat4d::identity() * 6);

  // The mean is written when the last copy ends.
  vek3d mean{};
  {
    using acc = statistics::mean_weighted<vek3d>;
    std::for_each(entries.begin(), entries.end(),
                  statistics::binary_compose<acc, decltype(&entry::x), decltype(&entry::w)>(
                      acc(mean), &entry::x, &entry::w));
  }
  EXPECT_TRUE(numtest::near(mean, vek3d{1, 6, -2} / 4.5, kTight));

  double var = 0;
  {
    using acc = statistics::variance_2_weighted<vek3d>;
    std::for_each(entries.begin(), entries.end(),
                  statistics::binary_compose<acc, decltype(&entry::x), decltype(&entry::w)>(
                      acc(var, mean), &entry::x, &entry::w));
  }
  double want = 0;
  for (const entry& e : entries) want += e.weight * umath::skalquad(e.x - mean);
  EXPECT_NEAR(var, want / 4.5, kTight);
}

TEST(Accumulators, VarianceTensor) {
  // Against the two-pass form about the weighted mean; a zero weight adds nothing, and a root
  // that ends before its copy hands the sums on.
  using acc = statistics::variance_tensor_1_weighted<vek3d>;
  struct row {
    const char* name;
    std::vector<entry> in;
  };
  const std::vector<row> rows = {
      {"three weighted", entries},
      {"with a zero weight", {{{1, 0, 0}, 1}, {{0, 2, 0}, 3}, {{0, 0, -4}, 0.5}, {{50, 9, 9}, 0}}},
      {"two points", {{{0, 0, 0}, 1}, {{2, 0, 0}, 1}}},
      {"coincident", {{{1, 2, 3}, 1}, {{1, 2, 3}, 2}}},
  };
  for (const row& r : rows) {
    mat3d v;
    std::for_each(r.in.begin(), r.in.end(),
                  statistics::binary_compose<acc, decltype(&entry::x), decltype(&entry::w)>(
                      acc(v), &entry::x, &entry::w));
    double w = 0;
    vek3d m{};
    for (const entry& e : r.in) {
      w += e.weight;
      m += e.x * e.weight;
    }
    m /= w;
    mat3d want{};
    for (const entry& e : r.in) want += umath::tensq(e.x - m) * (e.weight / w);
    EXPECT_TRUE(numtest::near(v, want, 1e-14)) << r.name;
  }
  mat3d v;
  auto* root = new acc(v);
  root->add({0, 0, 0}, 1);
  auto* copy = new acc(*root);
  delete root;
  copy->add({2, 0, 0}, 1);
  delete copy;
  EXPECT_EQ(v, (mat3d{1, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(Accumulators, Empty) {
  double s = 5;
  const std::vector<entry> none;
  std::for_each(none.begin(), none.end(),
                statistics::compose_sum_weighted(
                    s, [](const entry&) { return 1.0; }, &entry::w));
  EXPECT_EQ(s, 0);
  double m = 0;
  { statistics::mean_weighted<double> acc(m); }
  EXPECT_TRUE(std::isnan(m));
  vek3d mv{};
  { statistics::mean_weighted<vek3d> acc(mv); }
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(std::isnan(mv[i])) << i;
}

TEST(Accumulators, RootEndsBeforeItsCopies) {
  // The root ends while a copy and a copy of that copy live: both move to the new storage
  // (run under the address sanitizer, a stale pointer shows as a use after free).
  double m = 0;
  auto* root = new statistics::mean_weighted<double>(m);
  root->add(1, 1);
  auto* c1 = new statistics::mean_weighted<double>(*root);
  auto* c2 = new statistics::mean_weighted<double>(*c1);
  EXPECT_EQ(root->child, c1);
  EXPECT_EQ(c1->child, c2);
  EXPECT_EQ(c2->up.link, c1);
  delete root;
  EXPECT_EQ(c1->up.link, nullptr);
  c2->add(3, 1);
  c1->add(5, 2);
  EXPECT_EQ(c1->own_value_sum, 14);
  delete c1;  // a middle member: its child moves up to the root
  EXPECT_EQ(m, 0);
  EXPECT_EQ(c2->up.link, nullptr);
  delete c2;
  EXPECT_EQ(m, 14.0 / 4);
}

TEST(Accumulators, ChainMessages) {
  double s = 0;
  statistics::sum_weighted<double> root(s);
  testing::internal::CaptureStderr();
  statistics::sum_weighted<double> a(root);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  testing::internal::CaptureStderr();
  statistics::sum_weighted<double> b(root);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "stat::parent: object chain failure\n");
  EXPECT_EQ(root.child, &b);
  testing::internal::CaptureStderr();
  statistics::parent<statistics::sum_weighted<double>> p(&b, nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "stat::parent: bad call\n");
  b.child = nullptr;
  // Unlink a from the root by hand, as if it had been the only copy, so the ends stay sound.
  a.up.link = nullptr;
  a.weight_sum = &a.own_weight_sum;
}

}  // namespace
