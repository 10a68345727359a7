/*
 * Checks how align_pg turns surveyed positions of a group's points into a similarity transform and
 * a pg_transform_restriction that tells which freedoms remain. Each test builds a group of five
 * known points, mostly enters survey targets made by one known similarity, then calls align_pg and
 * compares the outcome. What decides it is how many targets are exact, how many are approximate,
 * and whether their points are usable.
 */
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/context/ph_context.h"

namespace ph_context_align_test {

constexpr double kTight = 1e-12;
constexpr double kLoose = 1e-7;  // after a fit

// The first three points are not collinear, so they fix a similarity without mirroring; the last
// two lie off their plane z = 0.
const ph::vec3 kCurrent[5] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 1}};

// The survey frame: x -> 2 R_z(0.3) x + (1, 2, 3).
ph::vec3 surveyed(const ph::vec3& x) {
  const double c = std::cos(0.3), s = std::sin(0.3);
  const ph::mat3 r{c, -s, 0, s, c, 0, 0, 0, 1};
  return 2 * (r * x) + ph::vec3{1, 2, 3};
}

double dist(const ph::vec3& a, const ph::vec3& b) {
  const ph::vec3 d = a - b;
  return std::sqrt(d * d);
}

// One group of five points; logger and log are declared before c because c is constructed from
// them.
struct group {
  ph::logger_ignore logger;
  ph::logstream log;
  ph_context c{logger, log};
  group() {
    c.init(0, {}, 1);
    c.init_pg(0, 5, false);
    for (int p = 0; p < 5; ++p)
      c.set_point(0, p, kCurrent[p], false, false, true, false, ph::RELIABLE, true, 1.0);
  }
  // Writes the target straight into the group's record; survey(1, true) gives point 1 the exact
  // target 2 (cos 0.3, sin 0.3, 0) + (1, 2, 3), about (2.911, 2.591, 3).
  void survey(int p, bool exact) {
    c.point_groups().pg_entries[0].pgi.pinfos_align[p] =
        ph::pinfo_align{surveyed(kCurrent[p]), false, 1, exact};
  }
};

TEST(ContextAlignTest, SurveyPointsDecideTransformAndRestriction) {
  // Translation stays enabled only in the row without an exact point, and rotation is encouraged
  // only in rows with at most two surveyed points.
  const struct {
    const char* name;
    std::vector<int> exact, approx;
    std::vector<int> landing;  // points that must land on their survey positions
    bool translation_enabled, rotation_enabled, rotation_encouraged, pivot_fixed;
  } cases[] = {
      {"one exact", {0}, {}, {0}, false, true, true, true},
      {"one exact one approximate", {2}, {1}, {2, 1}, false, true, true, true},
      {"one exact three approximate", {0}, {1, 2, 3}, {0, 1, 2, 3}, false, true, false, true},
      {"one exact four approximate", {0}, {1, 2, 3, 4}, {0, 1, 2, 3, 4}, false, true, false, true},
      {"two exact", {0, 1}, {}, {0, 1}, false, true, true, true},
      {"two exact one approximate", {0, 1}, {2}, {0, 1, 2}, false, true, false, true},
      {"three exact", {0, 1, 2}, {}, {0, 1, 2, 3}, false, false, false, true},
      {"approximate only", {}, {0, 1, 2, 3}, {0, 1, 2, 3}, true, true, false, false},
  };
  for (const auto& cs : cases) {
    group g;
    for (const int p : cs.exact) g.survey(p, true);
    for (const int p : cs.approx) g.survey(p, false);
    ph::pg_transform_restriction r;
    const ph::igl3 t = g.c.align_pg(0, r);
    // Point 3 is not surveyed in the row with three exact points, so its landing there tests the
    // whole transform.
    for (const int p : cs.landing)
      EXPECT_LT(dist(t * kCurrent[p], surveyed(kCurrent[p])), kLoose) << cs.name << " point " << p;
    EXPECT_EQ(r.translation_enabled, cs.translation_enabled) << cs.name;
    EXPECT_EQ(r.rotation_enabled, cs.rotation_enabled) << cs.name;
    EXPECT_EQ(r.rotation_encouraged, cs.rotation_encouraged) << cs.name;
    EXPECT_EQ(r.pivot_fixed, cs.pivot_fixed) << cs.name;
    if (cs.exact.size() == 1 || cs.exact.size() == 2) {
      EXPECT_LT(dist(r.pivot, surveyed(kCurrent[cs.exact[0]])), kTight) << cs.name;
    }
  }
}

TEST(ContextAlignTest, ThreeExactPointsFixEverything) {
  group g;
  for (int p = 0; p < 3; ++p) g.survey(p, true);
  ph::pg_transform_restriction r;
  g.c.align_pg(0, r);
  EXPECT_FALSE(r.scaling_enabled || r.scaling_encouraged || r.rotation_enabled ||
               r.rotation_encouraged || r.translation_enabled || r.translation_encouraged);
  EXPECT_TRUE(r.pivot_fixed && r.pivot_recommended && r.axis_fixed && r.axis_recommended);
  // With no freedom left, pivot and axis become the origin and z instead of survey positions.
  EXPECT_EQ(r.pivot, (ph::vec3{0, 0, 0}));
  EXPECT_EQ(r.axis, (ph::vec3{0, 0, 1}));
}

TEST(ContextAlignTest, NothingUsableGivesIdentityAndKeepsRestriction) {
  group g;
  g.survey(0, true);
  g.c.point_groups().pg_entries[0].pgi.pinfos[0].hdi = false;  // no depth: not usable
  g.survey(1, false);
  g.c.point_groups().pg_entries[0].pgi.pinfos[1].pos_def = false;
  ph::pg_transform_restriction r;
  // Set by hand so that a reset inside align_pg would show.
  r.axis = ph::vec3{1, 2, 3};
  r.scaling_enabled = false;
  const ph::igl3 t = g.c.align_pg(0, r);
  EXPECT_EQ(t.m, ph::mat3::identity());
  EXPECT_EQ(t.t, (ph::vec3{}));
  EXPECT_FALSE(r.scaling_enabled);
  EXPECT_TRUE(r.translation_enabled && r.rotation_enabled && !r.pivot_fixed);
  EXPECT_EQ(r.axis, (ph::vec3{1, 2, 3}));
}

// Two exact points leave the axis unnormalised, from the first survey point to the second.
TEST(ContextAlignTest, TwoExactPointsFixAxisBetweenThem) {
  group g;
  g.survey(0, true);
  g.survey(1, true);
  ph::pg_transform_restriction r;
  g.c.align_pg(0, r);
  // The rotation keeps lengths and the scale is 2, so this axis has length 2; a normalised one
  // would miss it by 1.
  const ph::vec3 want = surveyed(kCurrent[1]) - surveyed(kCurrent[0]);
  EXPECT_LT(dist(r.axis, want), kTight);
  EXPECT_FALSE(r.scaling_enabled);
  EXPECT_TRUE(r.axis_fixed);
}

TEST(ContextAlignTest, BadGroupIndexIsRefused) {
  group g;
  ph::pg_transform_restriction r;
  EXPECT_THROW(g.c.align_pg(1, r), std::out_of_range);
}

}  // namespace
