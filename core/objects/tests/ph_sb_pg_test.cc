// Bundle and point-group relations: the merge walk, counts and thresholds, redundancies, the
// closed-form turn and convergence point, and the point-group measures.
#include "core/objects/ph_sb_pg.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "core/objects/tests/core_test_util.h"
#include "core/objects/tests/rel_fixtures.h"

namespace ph_sb_pg_test {

using coretest::kLoose;
using coretest::kTight;
using coretest::near;
using ph::mat3;
using ph::vec3;
using reltest::bundle;
using reltest::group;

const double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(PhCcDiag, VisitsTheCommonKeysInOrder) {
  const struct {
    const char* name;
    std::vector<int> a, b, common;
  } cases[] = {
      {"both empty", {}, {}, {}},
      {"first empty", {}, {1, 2}, {}},
      {"second empty", {1, 2}, {}, {}},
      {"disjoint", {1, 3, 5}, {2, 4, 6}, {}},
      {"interleaved", {0, 2, 3, 7, 9}, {1, 2, 7, 8, 9, 10}, {2, 7, 9}},
      {"equal", {4, 5}, {4, 5}, {4, 5}},
      {"one side runs out first", {1, 2, 3}, {3, 40, 50}, {3}},
      // The index cursor walks the smaller side: here the group's.
      {"second smaller", {1, 2, 3, 4, 5, 6}, {2, 6, 9}, {2, 6}},
      {"key past the other's index", {1, 500}, {1, 2, 3}, {1}},
      {"key past the other's index, walking the second", {1, 2, 3}, {3, 700}, {3}},
  };
  for (const auto& c : cases) {
    ph_sbuendel sb;
    for (int i : c.a) sb.rays[i];
    ph_pgruppe pg;
    for (int i : c.b) pg.p_orig_insert(i, vec3{}, 1, false);
    // The index cursor of the kernels: keys and both values of each.
    std::vector<int> seen;
    ph::cc_sb_pg it;
    for (ph::init(it, sb, pg); !it.at_end(); ++it) {
      seen.push_back(it.key());
      EXPECT_EQ(&it.first(), sb.rays.find(it.key())) << c.name;
      EXPECT_EQ(&it.second(), pg.points.find(it.key())) << c.name;
    }
    EXPECT_EQ(seen, c.common) << c.name;
    EXPECT_EQ(ph::n_common(sb, pg), static_cast<int>(c.common.size())) << c.name;
    // The merge walk over the same maps visits the same keys; at the end both of its sides
    // stand at their ends.
    std::vector<int> merged;
    ph_cc_diag_iterator<int, ph::ray_citer, ph::point_citer> m;
    for (ph::init_maps(m, sb.rays, pg.points); !m.at_end(); ++m) merged.push_back(m.key());
    EXPECT_EQ(merged, c.common) << c.name;
    EXPECT_TRUE(m.i1 == m.end1 && m.i2 == m.end2) << c.name;
  }
}

TEST(PhCcDiag, WalksMutableMaps) {
  // A cursor over the bundle's own iterators can change the rays it visits.
  ph_sbuendel sb = bundle({}, {{1, {0, 0, -1}}, {2, {0, 0, -1}}, {4, {0, 0, -1}}});
  const ph_pgruppe pg = group({{2, {0, 0, -1}}, {4, {0, 0, -2}}});
  ph_cc_diag_iterator<int, ph_sbuendel::ray_handle, ph::point_citer> it;
  for (ph::init_maps(it, sb.rays, pg.points); !it.at_end(); ++it) it.first().w_dyn = 0;
  EXPECT_EQ(sb.rays.find(1)->w_dyn, 1);
  EXPECT_EQ(sb.rays.find(2)->w_dyn, 0);
  EXPECT_EQ(sb.rays.find(4)->w_dyn, 0);
}

// Two bundles that see points 1 and 2 of a group of points 1 to 4; bundle one also sees 5.
struct two_bundles : ::testing::Test {
  ph_pgruppe pg = group({{1, {0, 0, -5}}, {2, {1, 0, -5}}, {3, {0, 1, -5}, 1, true},
                         {4, {0, 0, -1}, 1, true}});
  ph_sbuendel sb1 = bundle({}, {{1, {0, 0, -1}}, {2, {0, 0, -1}}, {5, {0, 0, -1}}});
  ph_sbuendel sb2 = bundle({}, {{1, {0, 0, -1}}, {2, {0, 0, -1}}});
};

TEST_F(two_bundles, ThresholdPredicates) {
  const struct {
    const char* name;
    bool (*pred)(const ph_sbuendel&, const ph_sbuendel&, const ph_pgruppe&, int);
    int n;
    bool want;
  } cases[] = {
      {"excl n=2", ph::common_weighted_excl_at_least, 2, true},
      {"excl n=3", ph::common_weighted_excl_at_least, 3, false},
      {"common2 n=4", ph::common2_weighted_at_least, 4, true},
      {"common2 n=5", ph::common2_weighted_at_least, 5, false},
      {"excl n=0", ph::common_weighted_excl_at_least, 0, true},
      {"common2 n=-3", ph::common2_weighted_at_least, -3, true},
  };
  for (const auto& c : cases) EXPECT_EQ(c.pred(sb1, sb2, pg, c.n), c.want) << c.name;
  // A point seen only by a weighted ray of the second bundle counts in the exclusive form.
  sb1.rays[2].trf.w = 0;
  EXPECT_TRUE(ph::common_weighted_excl_at_least(sb1, sb2, pg, 2));
}

TEST_F(two_bundles, WeightsAndKindsOfPoints) {
  ph_sbuendel sb = bundle({}, {{1, {0, 0, -1}}, {2, {0, 0, -1}, 0}, {3, {0, 0, -1}, kNaN},
                               {4, {0, 0, -1}, 0}});
  const struct {
    const char* name;
    bool (*pred)(const ph_sbuendel&, const ph_pgruppe&, int);
    int n;
    bool want;
  } cases[] = {
      // Weighted: 1 (finite) and 3 (NaN weight, at infinity); 2 and 4 have w_stat 0.
      {"all n=2", ph::common_weighted_at_least, 2, true},
      {"all n=3", ph::common_weighted_at_least, 3, false},
      {"fin n=1", ph::common_weighted_fin_at_least, 1, true},
      {"fin n=2", ph::common_weighted_fin_at_least, 2, false},
      {"inf n=1", ph::common_weighted_inf_at_least, 1, true},
      {"inf n=2", ph::common_weighted_inf_at_least, 2, false},
      {"all n=0", ph::common_weighted_at_least, 0, true},
  };
  for (const auto& c : cases) EXPECT_EQ(c.pred(sb, pg, c.n), c.want) << c.name;
  // No weighted common point: false for every threshold, n <= 0 included.
  ph_sbuendel none = bundle({}, {{1, {0, 0, -1}, 0}, {9, {0, 0, -1}}});
  for (int n : {-1, 0, 1})
    EXPECT_FALSE(ph::common_weighted_at_least(none, pg, n)) << "n=" << n;
}

TEST_F(two_bundles, ListFormCountsOverAllPairs) {
  std::vector<std::pair<const ph_sbuendel*, int>> entries = {{&sb1, 0}, {&sb2, 1}};
  std::vector<const ph_pgruppe*> pgs = {&pg, &pg};
  EXPECT_TRUE(ph::common_weighted_at_least(entries, pgs, 4));
  EXPECT_FALSE(ph::common_weighted_at_least(entries, pgs, 5));
  EXPECT_FALSE(ph::common_weighted_at_least(decltype(entries){}, pgs, 0));
  pgs.pop_back();
  EXPECT_THROW(ph::common_weighted_at_least(entries, pgs, 5), std::out_of_range);
}

TEST(PhSbPg, Redundancies) {
  const ph_sbuendel sb = bundle({}, {{0, {0, 0, -1}}, {1, {0, 0, -1}}, {2, {0, 0, -1}}});
  const struct {
    const char* name;
    ph_pgruppe pg;
    int pose, rot;
  } cases[] = {
      {"three finite", group({{0, {0, 0, -1}}, {1, {1, 0, -1}}, {2, {0, 1, -1}}}), 0, 3},
      {"three at infinity",
       group({{0, {0, 0, -1}, 1, true}, {1, {1, 0, 0}, 1, true}, {2, {0, 1, 0}, 1, true}}), -3,
       3},
      {"weight 0 and NaN points left out",
       group({{0, {0, 0, -1}}, {1, {1, 0, -1}, 0}, {2, {0, 1, -1}, kNaN}}), -4, -1},
      {"no common point", group({{7, {0, 0, -1}}}), -6, -3},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ph::redundancy_sb_pg(sb, c.pg), c.pose) << c.name;
    EXPECT_EQ(ph::redundancy_rot_sb_pg(sb, c.pg), c.rot) << c.name;
  }
}

TEST(PhSbPg, AusrichtenRestoresATurnedBundle) {
  const std::vector<vec3> pts = {{0, 0, -5}, {2, 1, -6}, {-1, 2, -4}, {1, -2, -7}};
  const vec3 c{0.5, -0.2, 1};
  const ph_pgruppe pg = group(pts);
  const ph_sbuendel right = reltest::bundle_at(c, pts);
  // Rays already at their points: nothing turns.
  ph_sbuendel same = right;
  ASSERT_TRUE(ph::ausrichten_sb_pg(same, pg));
  EXPECT_TRUE(near(same.orn, mat3::identity(), kTight));
  // A turned copy comes back.
  ph_sbuendel turned = right;
  turned.rotieren(umath::so3_map_so3alg(vec3{0.2, -0.3, 0.4}), c);
  ASSERT_TRUE(ph::ausrichten_sb_pg(turned, pg));
  EXPECT_TRUE(near(turned.orn, right.orn, kLoose));
  for (const auto& [i, r] : turned.rays)
    EXPECT_TRUE(near(r.trf.dir, right.rays.find(i)->trf.dir, kLoose)) << "ray " << i;
  // Nothing in common: false, untouched.
  ph_sbuendel lone = bundle({}, {{9, {1, 0, 0}}});
  EXPECT_FALSE(ph::ausrichten_sb_pg(lone, pg));
  EXPECT_TRUE(near(lone.orn, mat3::identity(), 0.0));
}

TEST(PhSbPg, ConvergencePoint) {
  // All points on one ray: the point at the harmonic mean of their distances.
  const ph_sbuendel sb = bundle({}, {{0, {0, 0, -1}}, {1, {0, 0, -1}}});
  EXPECT_TRUE(near(ph::hsp_sb_pg(sb, group({{0, {0, 0, -1}}, {1, {0, 0, -3}}})),
                   vec3{0, 0, -1.5}, kTight));
  const struct {
    const char* name;
    ph_pgruppe pg;
  } failing[] = {
      {"only points at infinity", group({{0, {0, 0, -1}, 1, true}})},
      {"point at the camera", group({{0, {0, 0, 0}}})},
      {"no common point", group({{5, {0, 0, -1}}})},
  };
  for (const auto& c : failing)
    EXPECT_THROW(ph::hsp_sb_pg(sb, c.pg), ph_cannot_compute_hsp) << c.name;
}

TEST(PhPgMeasures, CentresAndRadii) {
  const ph_pgruppe line = group({{0, {0, 0, 0}}, {1, {1, 0, 0}}, {2, {2, 0, 0}}, {3, {100, 0, 0}}});
  EXPECT_TRUE(near(ph::sp_fin(line), vec3{25.75, 0, 0}, kTight));
  EXPECT_TRUE(near(ph::sp_fin_robust(line), vec3{1, 0, 0}, kTight));
  EXPECT_TRUE(near(ph::sp_fin_robust(group({{4, {3, 2, 1}}})), vec3{3, 2, 1}, kTight));
  // Equal distances: the smaller index first (2 of 3 entries visited).
  EXPECT_TRUE(near(ph::sp_fin_robust(group({{0, {-1, 0, 0}}, {1, {1, 0, 0}}, {2, {0, 0, 0}}})),
                   vec3{-0.5, 0, 0}, kTight));
  EXPECT_DOUBLE_EQ(ph::radius_fin(group({{0, {0, 0, 0}}, {1, {2, 0, 0}}})), 1);
  EXPECT_DOUBLE_EQ(ph::radius_fin(group({{0, {1, 1, 1}}, {1, {1, 1, 1}}})), 0);
  EXPECT_DOUBLE_EQ(ph::radius_fin(line, std::set<int>{0, 2}),
                   std::sqrt((25.75 * 25.75 + 23.75 * 23.75) / 2));
  std::map<int, std::pair<double, int>> m = {{0, {1, 0}}, {1, {3, 0}}, {3, {0, 0}}, {7, {5, 0}}};
  EXPECT_TRUE(near(ph::sp_fin_wght(line, m), vec3{0.75, 0, 0}, kTight));
  for (auto& [i, e] : m) e.first *= 4;
  EXPECT_TRUE(near(ph::sp_fin_wght(line, m), vec3{0.75, 0, 0}, kTight));

  // Three of five entries visited, all directions at infinity at distance 1 from the centre.
  const ph_pgruppe inf_near = group({{0, {5, 0, 0}}, {1, {-5, 0, 0}}, {2, {1, 0, 0}, 1, true},
                                     {3, {0, 1, 0}, 1, true}, {4, {0, 0, 1}, 1, true}});
  const struct {
    const char* name;
    std::function<void()> call;
  } failing[] = {
      {"sp_fin of an empty group", [] { ph::sp_fin(ph_pgruppe{}); }},
      {"radius_fin of an empty group", [] { ph::radius_fin(ph_pgruppe{}); }},
      {"restricted radius over no index", [&] { ph::radius_fin(line, std::set<int>{}); }},
      {"robust centre of a nearest point at infinity", [&] { ph::sp_fin_robust(inf_near); }},
      {"sp_fin_wght without common index",
       [&] { ph::sp_fin_wght(line, std::map<int, std::pair<double, int>>{}); }},
  };
  for (const auto& c : failing) EXPECT_THROW(c.call(), ph_division_by_zero) << c.name;
}

}  // namespace
