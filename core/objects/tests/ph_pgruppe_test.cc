// Point transforms and point groups: composed motions with their golden values, points kept in
// step with the transform, fixed points, slices following a sampled group, the reports.
#include "core/objects/ph_pgruppe.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "core/objects/ph_info.h"
#include "core/objects/tests/core_test_util.h"

namespace ph_pgruppe_test {

using coretest::kTight;
using coretest::squeeze;
using coretest::near;
using ph::mat3;
using ph::vec3;

// Counts update_trf and checks that the composite is already refreshed when it runs.
struct counting_transform : ph_ptransform {
  void update_trf() override {
    ++updates;
    // Stays false after one failure, so a later good update cannot hide it. An update_trf that ran
    // before the composite was refreshed would move dependent points with the old pose.
    ok = ok && composite.t == translation;
  }
  int updates = 0;
  bool ok = true;
};

const mat3 kQuarterZ = umath::so3_map_so3alg(vec3{0, 0, M_PI / 2});

TEST(PhPtransform, MotionsComposeAfterThePresentPose) {
  // Each case starts from a fresh transform. A motion about a centre c leaves the translation c -
  // M * c: scaling by 2 about (1,0,0) gives (-1,0,0), and the quarter turn about (1,1,0) gives
  // (1,1,0) - (-1,1,0) = (2,0,0).
  const struct {
    const char* name;
    std::function<void(ph_ptransform&)> apply;
    double scale;
    vec3 t;
    mat3 r;
  } cases[] = {
      {"translatieren", [](ph_ptransform& p) { p.translatieren(vec3{1, 2, 3}); }, 1, {1, 2, 3},
       mat3::identity()},
      {"skalieren about (1,0,0)", [](ph_ptransform& p) { p.skalieren(2, vec3{1, 0, 0}); }, 2,
       {-1, 0, 0}, mat3::identity()},
      {"quarter turn about (1,1,0)", [](ph_ptransform& p) { p.rotieren(kQuarterZ, vec3{1, 1, 0}); },
       1, {2, 0, 0}, kQuarterZ},
      {"zero rotation vector", [](ph_ptransform& p) { p.rotieren(vec3{}, vec3{4, 4, 4}); }, 1, {},
       mat3::identity()},
      {"transformieren 2I", [](ph_ptransform& p) { p.transformieren({2 * mat3::identity(), {}}); },
       2, {}, mat3::identity()},
      {"transformieren_absolut 2I",
       [](ph_ptransform& p) { p.transformieren_absolut({2 * mat3::identity(), {}}); }, 2, {},
       mat3::identity()},
      {"skalieren_absolut", [](ph_ptransform& p) { p.skalieren_absolut(3); }, 3, {},
       mat3::identity()},
      {"rotieren_absolut quaternion",
       [](ph_ptransform& p) {
         // A unit quaternion holds the cosine and sine of half the angle; sqrt(0.5) for both means
         // 45 degrees, thus a quarter turn about z.
         p.rotieren_absolut(ph::quat{std::sqrt(0.5), {0, 0, std::sqrt(0.5)}});
       },
       1, {}, kQuarterZ},
  };
  for (const auto& c : cases) {
    counting_transform p;
    c.apply(p);
    // One motion, one update, even where the rotation vector is zero and the pose does not change.
    EXPECT_EQ(p.updates, 1) << c.name;
    EXPECT_TRUE(p.ok) << c.name;
    EXPECT_NEAR(p.scale, c.scale, kTight) << c.name;
    EXPECT_TRUE(near(p.translation, c.t, kTight)) << c.name;
    EXPECT_TRUE(near(p.rotation, c.r, kTight)) << c.name;
    EXPECT_TRUE(near(p.composite.m, mat3(p.scale * p.rotation), kTight)) << c.name;
  }
  // A point at the pivot stays where it is.
  counting_transform p;
  p.rotieren(kQuarterZ, vec3{1, 1, 0});
  EXPECT_TRUE(near(p.composite * vec3{1, 1, 0}, vec3{1, 1, 0}, kTight));
  // Slightly off orthonormal is stored orthonormal, the first row keeping its direction.
  mat3 off = kQuarterZ;
  // The first row becomes (0.001,-1,0), no longer of unit length nor at right angles to the
  // second.
  off(0, 0) += 1e-3;
  p.rotieren_absolut(off);
  EXPECT_TRUE(coretest::orthonormal(p.rotation, kTight));
  EXPECT_TRUE(near(p.rotation.row(0), umath::unit(off.row(0)), kTight));
}

TEST(PhPtransform, RefusesLinearPartsWithoutPositiveDeterminant) {
  // A mirror with determinant -1, the zero matrix, and a NaN. Comparisons with NaN are false, so a
  // test for "determinant <= 0" alone would let the last one through.
  const mat3 bad[] = {{-1, 0, 0, 0, 1, 0, 0, 0, 1}, {}, {NAN, 0, 0, 0, 1, 0, 0, 0, 1}};
  for (int i = 0; i < 3; ++i) {
    counting_transform p;
    // Gives the transform a pose that could be damaged. The count of 1 below comes from this call,
    // so a refused motion neither changes the pose nor runs update_trf.
    p.translatieren(vec3{1, 0, 0});
    EXPECT_THROW(p.transformieren({bad[i], vec3{}}), umath::illop) << "case " << i;
    EXPECT_THROW(p.transformieren_absolut({bad[i], vec3{}}), umath::illop) << "case " << i;
    EXPECT_EQ(p.updates, 1) << "case " << i;
    EXPECT_EQ(p.scale, 1) << "case " << i;
    EXPECT_EQ(p.translation, (vec3{1, 0, 0})) << "case " << i;
  }
}

TEST(PhPgruppe, PointsFollowTheTransform) {
  ph_pgruppe g;
  g.p_orig_insert(5, vec3{1, 2, 3}, 0.5, false);
  EXPECT_TRUE(g.good(5));
  // The index range grows to 16 beyond the inserted index: 5 + 16 = 21.
  EXPECT_EQ(g.points.index_size(), 21u);
  EXPECT_EQ(g.points[5].p_trf, (vec3{1, 2, 3}));
  EXPECT_EQ(g.points[5].w, 0.5);
  g.translatieren(vec3{1, 0, 0});
  EXPECT_EQ(g.points[5].p_trf, (vec3{2, 2, 3}));
  EXPECT_EQ(g.points[5].p_orig, (vec3{1, 2, 3}));

  g.p_orig_insert(2, vec3{0, 0, 2}, 1, true);
  // Points at infinity are stored as unit directions, so (0,0,2) becomes (0,0,1).
  EXPECT_EQ(g.points[2].p_orig, (vec3{0, 0, 1}));
  g.skalieren(3, vec3{1, 1, 1});
  g.translatieren(vec3{5, 5, 5});
  // Translations do not act on a direction, and the factor 3 is removed by normalising again.
  EXPECT_TRUE(near(g.points[2].p_trf, vec3{0, 0, 1}, kTight));
  g.rotieren(vec3{M_PI / 2, 0, 0}, vec3{});
  EXPECT_TRUE(near(g.points[2].p_trf, vec3{0, -1, 0}, kTight));
  for (const auto& [i, p] : g.points) {
    const vec3 expected = p.inf ? umath::unit(g.composite.m * p.p_orig) : g.composite * p.p_orig;
    EXPECT_TRUE(near(p.p_trf, expected, kTight)) << "point " << i;
  }
}

TEST(PhPgruppe, LookupsAndRefusals) {
  ph_pgruppe g;
  g.p_orig_insert(3, vec3{1, 0, 0}, 1, false);
  try {
    g.find_or_throw(7);
    ADD_FAILURE() << "no throw";
  } catch (const ph_undefined_index& e) {
    EXPECT_STREQ(e.what(), "undefined index: 7");
  }
  EXPECT_THROW(g.dir_trf(7, vec3{}), ph_undefined_index);
  // The direction runs from the given position to the point. Here both coincide, and a zero vector
  // cannot be normalised.
  EXPECT_THROW(g.dir_trf(3, vec3{1, 0, 0}), umath::divnull);
  EXPECT_TRUE(near(g.dir_trf(3, vec3{0, 0, 0}), vec3{1, 0, 0}, kTight));
  EXPECT_THROW(g.p_orig_insert(-1, vec3{}, 1, false), ph_undefined_index);
  // The same zero vector is fine for a finite point, but at infinity it has no direction.
  EXPECT_THROW(g.p_orig_insert(4, vec3{}, 1, true), umath::divnull);

  g.points[3].fixed = true;
  int calls = 0;
  struct counter : ph::pg_callback {
    int* n;
    // call is const, so the count is kept outside and reached through a pointer.
    explicit counter(int* c) : n(c) {}
    void call(int, ph::pg_cb_action_enum) const override { ++*n; }
  } hook(&calls);
  g.insert_hook = &hook;
  // The refusal comes before the point, its weight or the hook is touched, so listeners never hear
  // of a change that did not happen.
  EXPECT_THROW(g.p_orig_insert(3, vec3{9, 9, 9}, 2, false), ph_moving_fixed_point);
  EXPECT_EQ(g.points[3].p_orig, (vec3{1, 0, 0}));
  EXPECT_EQ(g.points[3].w, 1);
  EXPECT_EQ(calls, 0);
  // hook is declared after g and so destroyed first; the group must not keep a pointer to it.
  g.insert_hook = nullptr;
}

TEST(PhPgruppe, CopiesAndTheWeightedPointsConstructor) {
  ph_pgruppe src;
  src.p_orig_insert(0, vec3{1, 0, 0}, 1, false);
  src.p_orig_insert(1, vec3{0, 1, 0}, 0, false);
  src.p_orig_insert(2, vec3{0, 0, 2}, -1, false);
  src.p_orig_insert(3, vec3{0, 0, 4}, 2, true);
  src.points[0].fixed = true;
  src.transformieren({2 * kQuarterZ, vec3{0, 0, 1}});

  // Keeps the points with positive weight, here 0 and 3; weights 0 and -1 drop out. Point 3 turns
  // finite and sits at its unit direction, while the transform and the fixed flag are carried
  // over.
  ph_pgruppe w(src, ph_pgruppe::weighted_points);
  EXPECT_EQ(w.points.size(), 2u);
  EXPECT_TRUE(w.points[0].fixed);
  EXPECT_FALSE(w.points[3].inf);
  EXPECT_EQ(w.points[3].p_orig, (vec3{0, 0, 1}));
  EXPECT_TRUE(near(w.points[0].p_trf, src.points[0].p_trf, kTight));
  EXPECT_NEAR(w.scale, 2, kTight);

  ph_pgruppe copy(src);
  copy.p_orig_insert(9, vec3{}, 1, false);
  copy.points[0].w = 5;
  EXPECT_FALSE(src.good(9));
  EXPECT_EQ(src.points[0].w, 1);
  EXPECT_EQ(copy.composite.t, src.composite.t);
}

TEST(PhPgruppe, SlicesFollowASampledGroup) {
  ph_pgruppe g;
  g.points_per_sample = 10;
  // Three slices of 10 points each. A group index splits into slice and local index: 23 = 2 * 10 +
  // 3 lands in slice 2 as point 3.
  ph::pslices ps(10, 3);
  ps.bind(g);
  g.p_orig_insert(23, vec3{1, 2, 3}, 1, false);
  ASSERT_NE(ps.slices[2].points.find(3), nullptr);
  // The slice holds a pointer to the group's own point, not a copy, which is why later motions
  // show up in it.
  EXPECT_EQ(ps.slices[2].points.find(3)->p, g.points.find(23));
  g.translatieren(vec3{1, 0, 0});  // seen through the slice without a call
  EXPECT_EQ(ps.slices[2].points.find(3)->p->p_trf, (vec3{2, 2, 3}));
  // 35 would belong to slice 3, but the slices end at 2.
  EXPECT_THROW(g.p_orig_insert(35, vec3{}, 1, false), std::out_of_range);

  ph_pgruppe other;
  other.assign_slice(ps.slices[2]);
  other.p_orig_insert(1, vec3{}, 1, false);
  // A second assignment merges into the points already held instead of replacing them.
  other.assign_slice(ps.slices[2]);
  EXPECT_TRUE(other.good(1));  // kept
  EXPECT_EQ(other.points[3].p_trf, (vec3{2, 2, 3}));
  EXPECT_EQ(other.points_per_sample, 10);

  g.p_erase(23);
  EXPECT_EQ(ps.slices[2].points.find(3), nullptr);
  g.p_erase(17);  // not held: the hook still runs, nothing else changes
  g.p_orig_insert(4, vec3{}, 1, false);
  g.p_orig_insert(14, vec3{}, 1, false);
  // Clearing empties the bound slices too, whose pointers would otherwise dangle, and resets the
  // pose and points_per_sample.
  g.clear();
  for (const auto& s : ps.slices) EXPECT_EQ(s.points.size(), 0u);
  EXPECT_EQ(g.points.size(), 0u);
  EXPECT_EQ(g.composite.t, vec3{});
  EXPECT_EQ(g.points_per_sample, 0);

  ph_pgruppe assigned;
  assigned = g;
  // Hooks do not travel with an assignment; otherwise two groups would report into the same
  // slices.
  EXPECT_EQ(assigned.insert_hook, nullptr);
  ph::pslices big(100, 1);
  big.slices[0].points[7];
  ph_pgruppe h;
  big.bind(h);
  h.p_orig_insert(40, vec3{}, 1, false);
  // Growth past an entry made before binding follows the same rule: 40 + 16 = 56.
  EXPECT_EQ(big.slices[0].points.index_size(), 56u);
}

TEST(PhPgruppe, GroupAndSlicesDetachOnDestruction) {
  auto* g = new ph_pgruppe;
  {
    // The slices die first here and must take their hooks out of the group, which lives on.
    ph::pslices ps(4, 2);
    ps.bind(*g);
  }
  EXPECT_EQ(g->insert_hook, nullptr);
  EXPECT_EQ(g->clear_hook, nullptr);
  g->p_orig_insert(1, vec3{}, 1, false);  // no stale hook runs
  ph::pslices ps(4, 2);
  ps.bind(*g);
  // Now the group dies first. It clears the back pointers in the callbacks, so that the slices'
  // destructor does not reach into freed memory.
  delete g;
  EXPECT_EQ(ps.cb_insert.pg, nullptr);
  EXPECT_EQ(ps.cb_clear.pg, nullptr);
}

TEST(PhPgruppe, ReportTables) {
  ph_pgruppe g;
  g.p_orig_insert(3, vec3{1, 2, 3}, 1, false);
  std::ostringstream os;
  os << g;
  const std::string t = squeeze(os.str());
  EXPECT_NE(t.find("| index | pos | fin | wp | fixed |"), std::string::npos) << os.str();
  EXPECT_NE(t.find("| 3 | {1 2 3} | ja | 1 | nein |"), std::string::npos) << os.str();
  std::ostringstream named;
  // With a group index the table gains a name column, and a point without a name shows the
  // placeholder built from group and point index.
  g.out_tab(named, 77);
  EXPECT_NE(squeeze(named.str()).find("| 3 | <no name: p 77,3> | {1 2 3} |"), std::string::npos)
      << named.str();
}

TEST(PhInfo, PlaceholdersAndNames) {
  ph_info info;
  info.pg_names[1] = "Boden";
  info.p_names[0][5] = "";
  info.p_names[1][2] = "Ecke";
  info.kgs_names[0] = "cam A";
  // The third argument of get_name_p is the number of points per sample. The index is reduced by
  // it, 26 to 6, while 0 leaves it as it is. The remainder keeps its sign: -12 with 10 gives -2.
  const struct {
    std::string got, expected;
  } cases[] = {
      {info.get_name_pg(5), "<no name: pg 5>"},
      {info.get_name_pg(-1), "<no name: pg -1>"},
      {info.get_name_pg(1), "Boden"},
      {info.get_name_p(0, 25, 10), ""},
      {info.get_name_p(0, 26, 10), "<no name: p 0,6>"},
      {info.get_name_p(0, 25, 0), "<no name: p 0,25>"},
      {info.get_name_p(1, -12, 10), "<no name: p 1,-2>"},
      {info.get_name_p(2, 2, 0), "<no name: p 2,2>"},
      {info.get_name_p(1, 2, 0), "Ecke"},
      {info.get_name_kgs(0), "cam A"},
      {info.get_name_kgs(2), "<no name: kgs 2>"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.expected);
  EXPECT_EQ(&ph_info::instance(), &ph_info::instance());
}

TEST(PhInfo, ReportOfTheWholeTables) {
  ph_info empty;
  std::ostringstream os;
  os << empty;
  std::string t = squeeze(os.str());
  // The headings are printed even if the tables hold no entries.
  for (const char* s : {"Kgsgruppen", "Kgsequenzen", "Pgruppen", "Punkte", "| Id | Name |"})
    EXPECT_NE(t.find(s), std::string::npos) << s << "\n" << os.str();

  ph_info info;
  // Group 4 is entered before group 1, yet the report must list 1 first: the tables follow the
  // index, not the order of insertion.
  info.p_names[4][0] = "a";
  info.p_names[1][3] = "b";
  info.pg_names[1] = "eins";
  info.lens_names[0] = "Objektiv";
  std::ostringstream full;
  full << info;
  t = squeeze(full.str());
  // A caption never widens its table: the placeholder is cut to the width of the rows.
  const auto first = t.find("Pgruppe: eins"), second = t.find("Pgruppe: <no na");
  EXPECT_NE(first, std::string::npos) << full.str();
  EXPECT_NE(second, std::string::npos) << full.str();
  EXPECT_LT(first, second);
  EXPECT_LT(t.find("| 3 | b |"), t.find("| 0 | a |"));
  EXPECT_NE(t.find("| 0 | Objektiv |"), std::string::npos);
}

}  // namespace
