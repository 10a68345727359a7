/*
 * Checks the fit of a similarity between two point groups, using pairs of groups related by a
 * known rotation, scale and shift. Groups builds such a pair, and worst_miss measures how far a
 * fitted transformation leaves the first group from the second. The tests go from full recovery
 * through the small cases to the robust weights and the number of candidate tuples.
 */
#include "core/adjust/ph_anpassung_pg_pg.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "numerics/num_random.h"

namespace ph_anpassung_pg_pg_test {

constexpr double kExact = 1e-9;  // closed forms and converged passes on exact data

// B is A turned, scaled and moved by a known similarity; f finite points and i at infinity.
struct Groups {
  // The locally seeded generator gives the same points on every run. Points at infinity are
  // directions, so they take the rotation but neither scale nor shift.
  Groups(int f, int i, double s = 1.5) {
    num::random g(31);
    for (int k = 0; k < f + i; ++k) {
      const vec3 p{4 * g() - 2, 4 * g() - 2, 4 * g() - 2};
      const bool inf = k >= f;
      a.p_orig_insert(k, inf ? umath::unit(p) : p, 1.0, inf);
      b.p_orig_insert(k, inf ? umath::unit(rot * p) : vec3(rot * p * s + shift), 1.0, inf);
    }
    scale = s;
  }
  using vec3 = ph::vec3;
  ph::mat3 rot = umath::so3_map_so3alg(vec3{0.4, -0.3, 0.8});
  vec3 shift{1, -2, 0.5};
  double scale = 1;
  ph_pgruppe a, b;
};

double worst_miss(const ph_pgruppe& a, const ph_pgruppe& b, const ph::igl3& t) {
  double m = 0;
  for (const auto& [i, p] : a.points) {
    // The fitted matrix can include the scale, so a turned direction is brought back to unit
    // length before it is compared.
    const ph::vec3 q = p.inf ? umath::unit(ph::vec3(t.m * p.p_trf)) : t * p.p_trf;
    m = std::max(m, umath::norm2(ph::vec3(q - b.points.find(i)->p_trf)));
  }
  return m;
}

TEST(AnpassungPgPg, ExactSimilaritiesAreRecoveredByEveryCase) {
  struct Row {
    std::string name;
    int f, i;
  };
  const Row rows[] = {{"three finite", 3, 0},
                      {"eight finite", 8, 0},
                      {"two at infinity, one finite", 1, 2},
                      {"two at infinity, three finite", 3, 2},
                      {"two at infinity, five finite", 5, 2},
                      {"four at infinity, four finite", 4, 4}};
  for (const Row& r : rows) {
    Groups g(r.f, r.i);
    // Candidate sampling can draw from the thread's generator; a fixed seed for each row makes its
    // outcome independent of the rows before it.
    num::thread_random().seed(1103);
    ph_anpassung_pg_pg fit;
    fit.init(g.a, g.b, true, true);
    ASSERT_TRUE(fit.opt()) << r.name;
    EXPECT_LT(worst_miss(g.a, g.b, fit.trf), kExact) << r.name;
  }
}

TEST(AnpassungPgPg, SmallCasesFollowTheirClosedForms) {
  {
    Groups g(0, 1);
    ph_anpassung_pg_pg fit;
    fit.init(g.a, g.b, true, true);
    fit.opt();
    // Identity is expected even though the second group's direction is turned.
    EXPECT_EQ(fit.trf.m, ph::mat3::identity()) << "one at infinity";
    EXPECT_EQ(fit.trf.t, ph::vec3{}) << "one at infinity";
  }
  for (bool translate : {true, false}) {
    Groups g(1, 0);
    ph_anpassung_pg_pg fit;
    fit.init(g.a, g.b, translate, false);
    fit.opt();
    const ph::vec3 expected = translate ? g.b.points.find(0)->p_trf : g.a.points.find(0)->p_trf;
    EXPECT_LT(umath::norm2(ph::vec3(fit.trf * g.a.points.find(0)->p_trf - expected)), kExact)
        << "one finite, translation " << translate;
  }
  {
    Groups g(2, 0);
    ph_anpassung_pg_pg fit;
    fit.init(g.a, g.b, true, true);
    fit.opt();
    // The matrix is scale times rotation, so its first column has squared length 1.5^2 = 2.25.
    EXPECT_NEAR(fit.trf.m(0, 0) * fit.trf.m(0, 0) + fit.trf.m(1, 0) * fit.trf.m(1, 0) +
                    fit.trf.m(2, 0) * fit.trf.m(2, 0),
                g.scale * g.scale, kExact);
    const ph::vec3 e0 = fit.trf * g.a.points.find(0)->p_trf - g.b.points.find(0)->p_trf;
    const ph::vec3 e1 = fit.trf * g.a.points.find(1)->p_trf - g.b.points.find(1)->p_trf;
    // Opposite residuals mean that the midpoint of the two moved points falls on the midpoint of
    // their targets.
    EXPECT_LT(umath::norm2(ph::vec3(e0 + e1)), kExact) << "residuals equal and opposite";
  }
  {
    Groups g(0, 3);
    ph_anpassung_pg_pg fit;
    fit.init(g.a, g.b, true, true);
    fit.opt();
    EXPECT_EQ(fit.trf.t, ph::vec3{});
    // Directions carry no scale, so the matrix must be a pure rotation.
    EXPECT_NEAR(umath::det(fit.trf.m), 1.0, kExact);
    EXPECT_LT(worst_miss(g.a, g.b, fit.trf), kExact);
  }
}

TEST(AnpassungPgPg, RobustWeightsFromTheTwoThirdsRank) {
  ph_pgruppe a, b;
  const double offsets[] = {0, 1, 2};  // squared residuals 0, 1, 4
  for (int i = 0; i < 3; ++i) {
    a.p_orig_insert(i, {double(i), 0, 0}, 1.0, false);
    b.p_orig_insert(i, {double(i), offsets[i], 0}, 1.0, false);
  }
  ph_anpassung_pg_pg fit;
  // No fit is run first, so the residuals are the plain offsets between the groups. The expected
  // weights follow exp(-r / 8) for squared residuals r = 0, 1 and 4, where 8 is twice the largest.
  ASSERT_TRUE(fit.robust_weights_fin(a, b));
  EXPECT_DOUBLE_EQ(*fit.w_robust.find(0), 1.0);
  EXPECT_DOUBLE_EQ(*fit.w_robust.find(1), std::exp(-1.0 / 8));
  EXPECT_DOUBLE_EQ(*fit.w_robust.find(2), std::exp(-0.5));
  EXPECT_FALSE(fit.robust_weights_fin(a, a));  // no positive residual
  EXPECT_FALSE(fit.robust_weights_inf(a, b));  // none at infinity
}

TEST(AnpassungPgPg, CandidateCounts) {
  struct Row {
    int f, i;
    std::size_t triples, pairs;
  };
  // Up to these sizes every combination is expected: 7 finite points give 35 triples and 5
  // directions give 10 pairs.
  for (const Row& r : {Row{7, 5, 35, 10}, Row{4, 3, 4, 3}, Row{4, 4, 4, 6}}) {
    Groups g(r.f, r.i);
    ph_anpassung_pg_pg fit;
    fit.init(g.a, g.b, true, true);
    fit.gen_dpa();
    fit.gen_zpa();
    EXPECT_EQ(fit.dpa.size(), r.triples) << r.f << " finite";
    EXPECT_EQ(fit.zpa.size(), r.pairs) << r.i << " at infinity";
  }
  Groups g(9, 0);
  ph_anpassung_pg_pg fit;
  fit.init(g.a, g.b, true, true);
  fit.gen_dpa();
  // Nine points have 84 triples, but here they are sampled; a shuffled pass adds several at once
  // and may overshoot, hence a lower bound instead of an exact count.
  EXPECT_GE(fit.dpa.size(), 70u);
}

}  // namespace
