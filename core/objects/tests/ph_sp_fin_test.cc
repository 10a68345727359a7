/*
 * Checks the weighted centre of the finite points in each form that sp_fin takes: group, slice,
 * several slices, with an index set or with a bundle's rays. One fixture offers the same four
 * points through all of these containers, and a small independent mean supplies the expected
 * values. The failing inputs follow: a selection whose weights sum to nothing and an index that no
 * point has.
 */
#include "core/objects/ph_sp_fin.h"

#include <functional>
#include <string>

#include <gtest/gtest.h>

namespace ph_sp_fin_test {

constexpr double kTight = 1e-12;  // rounding of a few weighted sums

// Points 0..3 with weights 1, 3, 2, 5; point 2 at infinity.
struct points {
  points() {
    g.p_orig_insert(0, ph::vec3{1, 0, 0}, 1, false);
    g.p_orig_insert(1, ph::vec3{0, 2, 0}, 3, false);
    g.p_orig_insert(2, ph::vec3{0, 0, 1}, 2, true);
    g.p_orig_insert(3, ph::vec3{0, 0, 4}, 5, false);
    ps.n = 4;
    // Taken by reference and after the last insert: the slices keep bare pointers into g, so a
    // copied fixture would still point into the group of the first.
    for (const auto& [i, p] : g.points) ps.points[i].p = &p;
    slices.slices.resize(2);
    slices.n_slices = 2;
    slices.n_per_slice = 4;
    for (const auto& [i, p] : g.points) {
      slices.slices[0].points[i].p = &p;
      slices.slices[1].points[i].p = &p;
    }
    // Rays to 1 (w_stat 2) and 3 (w_stat 0.5), and to 7, which the group lacks.
    sb.rays[1].trf.w = 2;
    sb.rays[3].trf.w = 0.5;
    sb.rays[7].trf.w = 9;
  }
  ph_pgruppe g;
  ph::pslice ps;
  ph::pslices slices{4, 2};
  ph_sbuendel sb;
};

ph::vec3 mean(std::initializer_list<std::pair<ph::vec3, double>> terms, double* w_out) {
  ph::vec3 s{};
  double w = 0;
  for (const auto& [p, wp] : terms) {
    s += p * wp;
    w += wp;
  }
  if (w_out != nullptr) *w_out = w;
  return s / w;
}

TEST(SpFinTest, WeightedCentresOfEveryForm) {
  points d;
  kiv::set_interval<int> s13;
  s13.insert(1);
  s13.insert(3);
  double w13 = 0, w_all = 0;
  const ph::vec3 c13 = mean({{{0, 2, 0}, 3}, {{0, 0, 4}, 5}}, &w13);
  const ph::vec3 c_all = mean({{{1, 0, 0}, 1}, {{0, 2, 0}, 3}, {{0, 0, 4}, 5}}, &w_all);
  // The weight is w_stat times the point's weight: 6 and 2.5 give (0, 12, 10) / 8.5. Point 0 has
  // no ray and ray 7 no point, so both drop out.
  const ph::vec3 c_sb = mean({{{0, 2, 0}, 2 * 3}, {{0, 0, 4}, 0.5 * 5}}, nullptr);
  const struct {
    const char* name;
    std::function<ph::vec3(double&)> f;
    ph::vec3 want;
    double want_w;  // -1: not returned
  } cases[] = {
      {"group", [&](double& w) { return ph::sp_fin(d.g, w); }, c_all, w_all},
      {"slice", [&](double& w) { return ph::sp_fin(d.ps, w); }, c_all, w_all},
      {"bundle, group", [&](double&) { return ph::sp_fin(d.sb, d.g, 0.0); }, c_sb, -1},
      {"bundle, slice", [&](double&) { return ph::sp_fin(d.sb, d.ps, 0.0); }, c_sb, -1},
      {"group, index set", [&](double& w) { return ph::sp_fin(d.g, s13, w); }, c13, w13},
      {"slices, index set", [&](double& w) { return ph::sp_fin(d.slices, s13, w); }, c13,
       2 * w13},
  };
  for (const auto& c : cases) {
    // Forms that return no weight leave the -1, which matches want_w in the table.
    double w = -1;
    const ph::vec3 got = c.f(w);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], c.want[i], kTight) << c.name << " " << i;
    EXPECT_NEAR(w, c.want_w, kTight) << c.name;
  }
}

TEST(SpFinTest, EmptyOrUnknownPointsThrow) {
  points d;
  kiv::set_interval<int> only_inf, unknown;
  only_inf.insert(2);
  unknown.insert(8);
  double w = 0;
  // Point 2 exists but lies at infinity, so the sum of weights is 0; index 8 below fails earlier,
  // at the lookup.
  EXPECT_THROW(ph::sp_fin(d.g, only_inf, w), ph_division_by_zero);
  EXPECT_THROW(ph::sp_fin(d.g, unknown, w), ph_undefined_index);
  EXPECT_THROW(ph::sp_fin(d.slices, unknown, w), ph_undefined_index);
  ph_sbuendel none;
  EXPECT_THROW(ph::sp_fin(none, d.g, 0.0), ph_division_by_zero);
}

}  // namespace
