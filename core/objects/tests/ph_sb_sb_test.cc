// Bundle-bundle relations and the relative-orientation search: counts, coplanarity and
// baseline with its sign rules, the direction deviation and the turned coplanarity deviation
// with their derivatives against central differences, the closed-form turn, triangulation and
// the two search drivers.
#include "core/objects/ph_sb_sb.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "core/objects/tests/core_test_util.h"
#include "core/objects/tests/rel_fixtures.h"
#include "numerics/num_simplex_3d.h"

namespace ph_sb_sb_test {

using coretest::kLoose;
using coretest::kTight;
using coretest::near;
using ph::mat3;
using ph::vec3;
using reltest::agrees;
using reltest::bundle;
using reltest::bundle_at;
using reltest::kDiffRel;

constexpr double kSearch = 1e-5;  // what the searches reach from a close start

const double kNaN = std::numeric_limits<double>::quiet_NaN();

mat3 symmetric_part(const mat3& m) { return (m + umath::trans(m)) * 0.5; }

// Takes the bundle by value, so the caller's bundle keeps its directions and one base can be
// turned by many trial vectors. The bundle's own position is the pivot, so the directions change
// while the baseline to another camera stays as it was.
ph_sbuendel turned(ph_sbuendel sb, const vec3& w) {
  sb.rotieren(umath::so3_map_so3alg(w), sb.pos);
  return sb;
}

// An index in this list is also the ray key in the bundles made from it, which lets the
// triangulation test look a point up by its key. The points have z between -4 and -8, below both
// stereo cameras.
const std::vector<vec3> kPoints = {{0, 0, -5},  {2, 1, -6},    {-1, 2, -4},  {1, -2, -7},
                                   {-2, -1, -5}, {0.5, 1.5, -8}, {3, -1, -4.5}};

TEST(PhSbSb, CountsAndCollections) {
  // Keys 2, 3, 5 and 8 are common. Key 5 has weight 0 in a and key 8 has weight 0 in b, which
  // leaves 2 and 3 as weighted; the NaN weight of key 3 counts because it is not equal to 0.
  const ph_sbuendel a = bundle({}, {{1, {0, 0, -1}}, {2, {0, 0, -1}}, {3, {0, 0, -1}, kNaN},
                                    {5, {0, 0, -1}, 0}, {8, {0, 0, -1}}});
  const ph_sbuendel b = bundle({}, {{0, {0, 0, -1}}, {2, {0, 0, -1}}, {3, {0, 0, -1}},
                                    {5, {0, 0, -1}}, {8, {0, 0, -1}, 0}});
  EXPECT_EQ(ph::n_common(a, b), 4);
  EXPECT_EQ(ph::n_common_weighted(a, b), 2);
  EXPECT_TRUE(ph::common_weighted_at_least(a, b, 2));
  EXPECT_FALSE(ph::common_weighted_at_least(a, b, 3));
  EXPECT_TRUE(ph::common_weighted_at_least(a, b, 0));
  // A threshold of 0 is no free pass: it holds above because weighted common rays exist, and fails
  // here because there is no common key.
  EXPECT_FALSE(ph::common_weighted_at_least(a, bundle({}, {{9, {0, 0, 1}}}), 0));
  // The 42 must be gone afterwards, so the call replaces the content of the container and does not
  // append to it.
  std::vector<int> v = {42};
  ph::common_weighted(v, a, b);
  EXPECT_EQ(v, (std::vector<int>{2, 3}));
  std::set<int> s = {42};
  EXPECT_TRUE(ph::common(s, a, b));
  EXPECT_EQ(s, (std::set<int>{2, 3, 5, 8}));
  EXPECT_TRUE(ph::common_weighted(s, a, b));
  EXPECT_EQ(s, (std::set<int>{2, 3}));
  // The vector starts longer than the result, so it has to shrink: from 5 to 4 for keys 2, 3, 5,
  // 8, then to 2 for the weighted keys 2 and 3.
  std::vector<ph::cc_sb_sb> cursors(5);
  ph::common(cursors, a, b);
  ASSERT_EQ(cursors.size(), 4u);
  EXPECT_EQ(cursors[2].key(), 5);
  ph::common_weighted(cursors, a, b);
  ASSERT_EQ(cursors.size(), 2u);
  EXPECT_EQ(cursors[1].key(), 3);
}

TEST(PhSbSb, NothingInCommon) {
  ph_sbuendel a = bundle({}, {{1, {0, 0, -1}}, {3, {1, 0, 0}}});
  const ph_sbuendel b = bundle({1, 0, 0}, {{2, {0, 0, -1}}, {4, {0, 1, 0}}});
  EXPECT_EQ(ph::n_common(a, b), 0);
  EXPECT_EQ(ph::n_common_weighted(a, b), 0);
  EXPECT_EQ(ph::dev_coplanar_sb_sb(a, b), 0);
  EXPECT_EQ(ph::dev_dir_sb_sb(a, b), 0);
  // The outputs start non-zero, so the zeros expected below must be written by the calls even when
  // no pair is visited.
  vec3 g{1, 1, 1};
  ph::dw_dev_dir_sb_sb(g, a, b);
  EXPECT_TRUE(near(g, vec3{}, 0.0));
  mat3 h = mat3::identity();
  ph::ddw_dev_dir_sb_sb(h, a, b);
  EXPECT_TRUE(near(h, mat3{}, 0.0));
  // Without any pair the side is 1, not 0: the value 0 is what a mix of pairs in front and behind
  // gives.
  EXPECT_EQ(ph::side_sb_sb(a, b, vec3{1, 0, 0}), 1);
  EXPECT_FALSE(ph::ausrichten_sb_sb(a, b));
  EXPECT_TRUE(near(a.orn, mat3::identity(), 0.0));
  // The group is emptied and its transform reset even so.
  ph_pgruppe g2;
  g2.p_orig_insert(5, vec3{1, 2, 3}, 1, false);
  g2.translatieren(vec3{1, 0, 0});
  ph::triangulate_sb_sb(a, b, g2);
  EXPECT_TRUE(g2.points.empty());
  EXPECT_TRUE(near(g2.translation, vec3{}, 0.0));
}

// Two exact views of kPoints from A at cA and B at cB.
struct stereo : ::testing::Test {
  vec3 ca{0.2, -0.1, 0.3}, cb{1.5, 0.4, 0.1};
  ph_sbuendel a = bundle_at(ca, kPoints);
  // B has a rotation of its own, so the relative orientation the search test looks for is not the
  // identity.
  ph_sbuendel b = bundle_at(cb, kPoints, umath::so3_map_so3alg(vec3{0.1, 0.3, -0.2}));
};

TEST_F(stereo, BaselineAndSides) {
  EXPECT_NEAR(ph::dev_sb_sb(a, b), 0, kLoose);
  EXPECT_NEAR(ph::dev_coplanar_sb_sb(a, b), 0, kLoose);
  const vec3 truth = umath::unit(vec3(cb - ca));
  vec3 d{0, 0, 1};
  ASSERT_TRUE(ph::basis_sb_sb(a, b, d));
  EXPECT_TRUE(near(d, truth, kLoose));
  d = vec3{0, 0, 1};
  EXPECT_TRUE(ph::basis_sb_sb(a, b, std::set<int>{}, d));
  EXPECT_TRUE(near(d, truth, kLoose));
  const int n = static_cast<int>(kPoints.size());
  const struct {
    const char* name;
    vec3 d;
    int vote, side, front, behind;
  } cases[] = {
      {"true baseline", truth, n, 1, n, 0},
      {"reversed baseline", truth * -1.0, -n, -1, 0, n},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ph::front_vote_sb_sb(a, b, {}, c.d), c.vote) << c.name;
    // The set names keys to leave out. Without 0 and 1 the vote of the true baseline falls from 7
    // to 5, and that of the reversed one rises from -7 to -5.
    EXPECT_EQ(ph::front_vote_sb_sb(a, b, {0, 1}, c.d), c.vote - 2 * c.side) << c.name;
    EXPECT_EQ(ph::side_sb_sb(a, b, c.d), c.side) << c.name;
    EXPECT_EQ(ph::n_front_sb_sb(a, b, c.d), c.front) << c.name;
    EXPECT_EQ(ph::n_behind_sb_sb(a, b, c.d), c.behind) << c.name;
  }
  // One point behind both cameras: no strict side, the vote still decides.
  ph_sbuendel a2 = a, b2 = b;
  // Negating a direction keeps the ray on its line, so pair 0 stays coplanar with the baseline and
  // only its depth changes sign. That leaves six pairs in front and one behind, enough to break
  // the strict side but not the majority.
  a2.rays[0].orig.dir = a2.rays[0].orig.dir * -1.0;
  b2.rays[0].orig.dir = b2.rays[0].orig.dir * -1.0;
  a2.update_rays();
  b2.update_rays();
  EXPECT_EQ(ph::side_sb_sb(a2, b2, truth), 0);
  d = truth * -1.0;
  EXPECT_FALSE(ph::basis_sb_sb(a2, b2, d));
  // Starting from the reversed baseline means that d can match the truth afterwards only if the
  // call has set its sign.
  d = truth * -1.0;
  EXPECT_TRUE(ph::basis_sb_sb(a2, b2, std::set<int>{}, d));
  EXPECT_TRUE(near(d, truth, kLoose));
}

TEST_F(stereo, TriangulationAndTurn) {
  ph_pgruppe g;
  // Key 99 belongs to no ray, so the size check below fails if the old content of the group
  // survives.
  g.p_orig_insert(99, vec3{}, 1, false);
  ph::triangulate_sb_sb(a, b, g);
  ASSERT_EQ(g.points.size(), kPoints.size());
  for (const auto& [i, p] : g.points) {
    EXPECT_TRUE(near(p.p_orig, kPoints[i], kLoose)) << "point " << i;
    EXPECT_EQ(p.w, 1) << "point " << i;
  }
  // A turned copy of A is turned back onto A.
  const ph_sbuendel ref = a;
  // The turn is about A's own camera, so the two positions still agree and a rotation alone can
  // bring the copy back.
  ph_sbuendel t = turned(a, {0.3, -0.2, 0.25});
  ASSERT_TRUE(ph::ausrichten_sb_sb(t, ref));
  EXPECT_TRUE(near(t.orn, ref.orn, kLoose));
  // Nothing in common: false and unchanged.
  ph_sbuendel lone = bundle({}, {{50, {1, 0, 0}}});
  EXPECT_FALSE(ph::ausrichten_sb_sb(lone, ref));
  EXPECT_TRUE(near(lone.orn, mat3::identity(), 0.0));
}

TEST(PhSbSb, TriangulationOfSkewAndParallelRays) {
  // The x axis and the line (0, 1, t): the shortest segment runs from (0,0,0) to (0,1,0).
  const ph_sbuendel a = bundle({}, {{0, {1, 0, 0}, 0}, {1, {1, 0, 0}}});
  // The rays of key 1 have the same direction, so no single shortest segment joins them and the
  // call throws. Key 0 comes first in key order, so its point is already stored by then.
  ph_sbuendel b = bundle({0, 1, 1}, {{0, {0, 0, -1}, 0}, {1, {1, 0, 0}}});
  // A dynamic weight of 1 does not make up for the weight 0 given in the bundle: the weight of the
  // new point is still 0.
  b.rays[0].w_dyn = 1;
  ph_pgruppe g;
  EXPECT_THROW(ph::triangulate_sb_sb(a, b, g), ph_division_by_zero);
  ASSERT_EQ(g.points.size(), 1u);  // the point before the parallel pair stays
  // The point is the midpoint of the shortest segment: halfway from (0,0,0) to (0,1,0) is (0, 0.5,
  // 0).
  EXPECT_TRUE(near(g.points.find(0)->p_orig, vec3{0, 0.5, 0}, kTight));
  EXPECT_EQ(g.points.find(0)->w, 0);  // no effective weight in either bundle
}

TEST(PhSbSb, NoPositiveTraceGivesZero) {
  // Only parallel pairs and a pair without weight in A.
  const ph_sbuendel a = bundle({}, {{0, {0, 0, -1}}, {1, {1, 0, 0}, 0}});
  // The pairs drop out for different reasons. The cross product of pair 0 is zero; that of pair 1
  // is (0,0,1), but it is multiplied by the weight 0.
  const ph_sbuendel b = bundle({1, 0, 0}, {{0, {0, 0, -1}}, {1, {0, 1, 0}}});
  EXPECT_EQ(ph::dev_sb_sb(a, b), 0);
  EXPECT_EQ(ph::dev_sb_sb_rot(a, b, vec3{}), 0);
  vec3 g{1, 1, 1};
  ph::dw_dev_sb_sb(g, a, b);
  EXPECT_TRUE(near(g, vec3{}, 0.0));
  g = vec3{1, 1, 1};
  ph::dw_dev_sb_sb_rot(g, a, b, vec3{});
  EXPECT_TRUE(near(g, vec3{}, 0.0));
  vec3 d{0, 0, 1};
  // A true return does not prove that a baseline was determined: here d comes back exactly as it
  // went in.
  EXPECT_TRUE(ph::basis_sb_sb(a, b, std::set<int>{}, d));
  EXPECT_TRUE(near(d, vec3{0, 0, 1}, 0.0));
}

TEST(PhSbSb, DirectionDeviationDerivatives) {
  // One camera position, A turned away from B, rays with unequal weights.
  ph_sbuendel b = bundle_at({}, kPoints);
  ph_sbuendel a = turned(b, {0.05, -0.08, 0.03});
  // Both kinds of weight are varied, and in both bundles, since a derivative that dropped one of
  // these factors would still agree if they were all 1.
  a.rays[1].w_dyn = 0.5;
  b.rays[2].w_dyn = 0.25;
  b.rays[3].trf.w = 3;
  // The trial turn is applied on top of A's present orientation, so the derivative is taken at w =
  // 0.
  auto f = [&](const vec3& w) { return ph::dev_dir_sb_sb(turned(a, w), b); };
  vec3 g;
  ph::dw_dev_dir_sb_sb(g, a, b);
  EXPECT_TRUE(agrees(g, reltest::num_grad(f, {}), kDiffRel));
  mat3 h;
  ph::ddw_dev_dir_sb_sb(h, a, b);
  // Turns do not commute, so differentiating a gradient that is itself taken at the turned bundle
  // leaves an antisymmetric part. Only the symmetric part is the second derivative of the
  // deviation, hence the comparison below.
  const mat3 jac = reltest::num_jac(
      [&](const vec3& w) {
        vec3 gw;
        ph::dw_dev_dir_sb_sb(gw, turned(a, w), b);
        return gw;
      },
      {});
  EXPECT_TRUE(agrees(h, symmetric_part(jac), kDiffRel));
  EXPECT_NEAR(ph::dev_dir_sb_sb(b, b), 0, kTight);
}

// A's world directions turned away from the truth by q.
struct relative : stereo {
  // Must stay declared before at, whose initialiser reads it; members are initialised in order of
  // declaration.
  vec3 q{0.04, -0.03, 0.05};
  ph_sbuendel at = turned(a, q);
};

TEST_F(relative, TurnedDeviationAndGradients) {
  const vec3 w{0.01, 0.02, -0.015};
  EXPECT_DOUBLE_EQ(ph::dev_sb_sb_rot(at, b, vec3{}), ph::dev_sb_sb(at, b));
  auto f = [&](const vec3& x) { return ph::dev_sb_sb_rot(at, b, x); };
  // Zero alone would not be enough: there the derivative of the exponential map is the identity,
  // so an error in that factor shows only at a turn such as w.
  for (const vec3& x : {vec3{}, w}) {
    vec3 g;
    ph::dw_dev_sb_sb_rot(g, at, b, x);
    EXPECT_TRUE(agrees(g, reltest::num_grad(f, x), kDiffRel)) << "at " << x;
  }
  vec3 g0, g_rot;
  ph::dw_dev_sb_sb(g0, at, b);
  ph::dw_dev_sb_sb_rot(g_rot, at, b, vec3{});
  EXPECT_TRUE(agrees(g0, reltest::num_grad(f, {}), kDiffRel));
  EXPECT_TRUE(agrees(g0, g_rot, kDiffRel));
  // The deviation vanishes where the turn undoes q.
  EXPECT_NEAR(ph::dev_sb_sb_rot(at, b, q * -1.0), 0, kLoose);
}

TEST_F(relative, SearchDrivers) {
  // The drivers return the turn they end at, times at.orn * trans(b.orn). Since at is a turned by
  // q, the turn -q gives exactly this product.
  const mat3 truth = a.orn * umath::trans(b.orn);
  // Nelder-Mead start simplex: four vertices at distance r from w0, edges sqrt(8/3) r.
  num::opt_spx_3d_nm<ph::fnkt_dev_sb_sb> spx;
  spx.init_para(vec3{}, 1);
  for (int i = 0; i < 4; ++i) {
    // norm2 is the length, not its square: the edges below are compared with sqrt(8/3), about
    // 1.633, for radius 1.
    EXPECT_NEAR(umath::norm2(spx.vertex[i]), 1, kTight) << "vertex " << i;
    for (int j = i + 1; j < 4; ++j)
      EXPECT_NEAR(umath::norm2(vec3(spx.vertex[i] - spx.vertex[j])), std::sqrt(8.0 / 3), kTight)
          << "edge " << i << j;
  }
  // The solution is -q = (-0.04, 0.03, -0.05), so each component starts 0.01 off, a distance of
  // about 0.017.
  const vec3 w0{-0.03, 0.02, -0.04};
  mat3 r;
  // With no steps allowed the result comes from the first start vertex, not from the centre. The
  // simplex above has the same centre and radius, so its vertex 0 gives the expected value.
  ph::opt_rot_sb_sb_spx(r, at, b, vec3{}, 0, 1);
  EXPECT_TRUE(near(r, mat3(umath::so3_map_so3alg(spx.vertex[0]) * at.orn * umath::trans(b.orn)),
                   kTight));
  ph::opt_rot_sb_sb_spx(r, at, b, w0, 300, 0.01);
  EXPECT_TRUE(near(r, truth, kSearch));

  ::testing::internal::CaptureStdout();
  ph::opt_rot_sb_sb_cg(r, at, b, w0, 0, 0.01);
  // Reading the output also ends the capture. This has to happen before the next CaptureStdout,
  // because only one capture may be active at a time.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_TRUE(near(r, mat3(umath::so3_map_so3alg(w0) * at.orn * umath::trans(b.orn)), kTight));
  ::testing::internal::CaptureStdout();
  ph::opt_rot_sb_sb_cg(r, at, b, w0, 40, 0.01);
  const std::string out = ::testing::internal::GetCapturedStdout();
  // rfind with start position 0 can match only at the beginning, so this is a prefix test and
  // leaves the printed numbers open.
  EXPECT_EQ(out.rfind("x_opt,f_opt: {", 0), 0u) << out;
  EXPECT_TRUE(near(r, truth, kSearch));
}

}  // namespace
