/*
 * Exercises the checks that shift or turn a camera bundle, or a stereo pair, until it agrees with
 * the points it sees. The row tests build a fresh scene per row, move the bundle off its pose,
 * call out_tab() and then check(), and read the outcome in two places: the bundle, which check()
 * changes in place, and the last row of the rendered table. How many points the camera sees
 * selects the branch, from a full Newton fit down to no correction. Further tests cover the
 * projection onto a constraint and references outside the camera's data.
 */
#include "core/filter/ph_consistency.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "core/adjust/ph_newton_fits.h"
#include "core/constraints/tests/fake_constraints.h"
#include "core/filter/tests/filter_scene.h"

namespace ph_consistency_test {

using filterscene::capture;
using filterscene::diff;
using filterscene::kTight;
using filterscene::scene;
using ph::mat3;
using ph::vec3;

// acos(-1.0) is pi, so this is three degrees in radians, about 0.0524.
const double kDeg3 = 3 * std::acos(-1.0) / 180;

std::string render(const tab_table& t) {
  std::ostringstream os;
  os << t;
  return os.str();
}

// The trimmed cells of the last row of a rendered table.
std::vector<std::string> last_row(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream is(text);
  // Lines that do not start with a bar, such as titles or rules, are skipped, so lines.back() is
  // the last line that holds cells.
  for (std::string l; std::getline(is, l);)
    if (!l.empty() && l[0] == '|') lines.push_back(l);
  std::vector<std::string> cells;
  if (lines.empty()) return cells;
  std::istringstream row(lines.back());
  for (std::string c; std::getline(row, c, '|');) {
    // A blank piece gives npos and is dropped: "| a | b |" splits into "", " a " and " b " and
    // yields a, b. An empty cell inside a row would vanish as well and shift the indices after it,
    // which is why callers assert the cell count first.
    const auto b = c.find_first_not_of(' '), e = c.find_last_not_of(' ');
    if (b != std::string::npos) cells.push_back(c.substr(b, e - b + 1));
  }
  return cells;
}

enum class sees { all, one, none };

// A camera with a single frame, defined by the second predicate. The first predicate gets frame
// and point index; with sees::one only point 3 is observed.
ph_kgsequenz& camera(scene& s, sees what, int cam = 0) {
  return s.camera(
      1,
      [what](int, int i) { return what == sees::all || (what == sees::one && i == 3); },
      [](int) { return true; }, cam);
}

TEST(ConsistencyChecks, PositionRows) {
  struct Row {
    const char* name;
    sees what;
    bool changed;
    int passes;  // -1: at least 2
    const char* verdict;
    bool at_truth;
  };
  const Row rows[] = {
      {"every point: Newton fit back to the truth", sees::all, true, -1, "good", true},
      {"one point: the shift across its ray", sees::one, true, 1, "good", false},
      {"no point: untouched, equal deviations are bad", sees::none, false, 0, "bad", false},
  };
  for (const Row& r : rows) {
    scene s;
    ph_kgsequenz& k = camera(s, r.what);
    ph_sbuendel& b = scene::bundle(k, 0);
    // Kept as a copy because check() moves b in place; the row without points is compared with it
    // exactly.
    const vec3 start = b.pos + vec3{0.05, -0.03, 0.02};
    b.translatieren_absolut(start);
    capture log;
    ph::consistency_sb_pos c(log.owner, {&k, 0, 0}, s.pg, false, nullptr);
    c.out_tab();
    c.check();
    EXPECT_EQ(c.changed, r.changed) << r.name;
    const std::string t = render(c.table);
    EXPECT_NE(t.find("ph::consistency_sb_pos"), std::string::npos) << r.name;
    const std::vector<std::string> row = last_row(t);
    // ASSERT rather than EXPECT, since the cells are indexed up to 4 below. A failure here ends
    // the whole test, not just this row.
    ASSERT_EQ(row.size(), 5u) << r.name << "\n" << t;
    EXPECT_EQ(row[0], "[id_tspec: " + std::to_string(k.id) + ";0,0]") << r.name;
    EXPECT_EQ(row[3], r.verdict) << r.name;
    // The number of Newton passes depends on convergence, so that row gives just a lower bound;
    // the other two rows have fixed counts.
    if (r.passes >= 0) {
      EXPECT_EQ(row[4], std::to_string(r.passes)) << r.name;
    } else {
      EXPECT_GE(std::stoi(row[4]), 2) << r.name;
    }
    if (r.at_truth) {
      EXPECT_LT(diff(b.pos, filterscene::true_pos(0)), kTight) << r.name;
    } else if (!r.changed) {
      EXPECT_EQ(b.pos, start) << r.name;
    } else {
      // With the orientation held, one ray leaves the position free along a line, so the truth
      // cannot be demanded. The test asks instead that the deviation vanishes and that the bundle
      // really moved.
      EXPECT_LT(ph::dev(b, s.pg), 1e-20) << r.name;
      EXPECT_GT(diff(b.pos, start), 0.001) << r.name;
    }
  }
}

TEST(ConsistencyChecks, RotationRows) {
  struct Row {
    const char* name;
    sees what;
    bool constraint;
    bool align_first;
    bool changed;
    const char* verdict;
  };
  const Row rows[] = {
      {"every point: Newton fit", sees::all, false, false, true, "good"},
      {"every point, aligned first", sees::all, false, true, true, "good"},
      {"one point: the one-point turn", sees::one, false, false, true, "good"},
      {"no point: untouched", sees::none, false, false, false, "bad"},
      {"no point, constraint: its projection", sees::none, true, false, true, "bad"},
  };
  // Declared outside the loop because the projection lambda below captures it by reference.
  const mat3 fixed = ph::rotation_of_vector(vec3{0.1, 0.2, -0.3});
  for (const Row& r : rows) {
    scene s;
    ph_kgsequenz& k = camera(s, r.what);
    ph_sbuendel& b = scene::bundle(k, 0);
    const mat3 truth = b.orn;
    const mat3 start = ph::turn_about(vec3{1, 2, 3}, kDeg3) * truth;
    b.rotieren_absolut(start);
    ph::constraint_info ci;
    auto* fake = new pntc2test::fake_rot_constraint;
    // The projection ignores its input and returns the same rotation, so the expected result does
    // not depend on where the bundle started. It is set through the concrete type before reset()
    // takes ownership of the object.
    fake->proj_fn = [&](const pntc2::quat&, int) { return umath::hunit_map_so3(fixed); };
    ci.rot_constraint.reset(fake);
    // The constraint object is attached in all rows; rot_kind decides whether it takes effect. In
    // the last row it moves the bundle, yet the verdict stays "bad", as without points there is no
    // deviation to improve.
    ci.rot_kind = r.constraint ? ph::rcon_const : ph::rcon_none;
    capture log;
    ph::consistency_sb_rot c(log.owner, {&k, 0, 0}, s.pg, true, &ci, r.align_first);
    c.out_tab();
    c.check();
    EXPECT_EQ(c.changed, r.changed) << r.name;
    const std::string t = render(c.table);
    const std::vector<std::string> row = last_row(t);
    ASSERT_EQ(row.size(), 5u) << r.name << "\n" << t;
    EXPECT_EQ(row[3], r.verdict) << r.name;
    if (r.what == sees::all) {
      EXPECT_LT(diff(b.orn, truth), kTight) << r.name;
    } else if (r.what == sees::one) {
      // One point leaves a turn about its own ray undetermined, so the deviation is checked and
      // not the orientation.
      EXPECT_LT(ph::dev(b, s.pg), 1e-20) << r.name;
    } else {
      EXPECT_LT(diff(b.orn, r.constraint ? fixed : start), kTight) << r.name;
    }
  }
}

TEST(ConsistencyChecks, ConstraintProjectionOfTheFittedPosition) {
  // The fit to the points comes first and reaches the truth. An established constraint then
  // projects that position onto z = 0, while one not established leaves the fitted position as it
  // is.
  for (const bool established : {true, false}) {
    scene s;
    ph_kgsequenz& k = camera(s, sees::all);
    ph_sbuendel& b = scene::bundle(k, 0);
    b.translatieren_absolut(b.pos + vec3{0.05, 0, 0});
    ph::constraint_info ci;
    auto* fake = new pntc2test::fake_pos_constraint;
    fake->established = established;
    fake->proj_fn = [](const vec3& x, int) { return vec3{x[0], x[1], 0}; };
    ci.pos_constraint.reset(fake);
    ci.pos_kind = ph::pcon_plane_fixed;
    const ph::logstream none;
    ph::consistency_sb_pos c(none, {&k, 0, 0}, s.pg, true, &ci);
    c.out_tab();
    c.check();
    const vec3 truth = filterscene::true_pos(0);
    const vec3 want = established ? vec3{truth[0], truth[1], 0} : truth;
    EXPECT_LT(diff(b.pos, want), kTight) << "established " << established;
    EXPECT_TRUE(c.table.rows().empty()) << "no stream, no table";
  }
}

TEST(ConsistencyChecks, StereoRows) {
  struct Row {
    const char* name;
    sees what;
    int which;
    const char* verdict;
  };
  // The second number is the case the table reports. Unlike the single-bundle checks above, equal
  // deviations count as good here.
  const Row rows[] = {
      {"both see every point: the common Newton turn", sees::all, 2, "good"},
      {"one point: the one-point turn of the pair", sees::one, 1, "good"},
      {"no point: nothing, equal deviations are good", sees::none, 0, "good"},
  };
  for (const Row& r : rows) {
    scene s;
    ph_kgsequenz& p = camera(s, r.what, 0);
    ph_kgsequenz& q = camera(s, r.what, 1);
    ph_sbuendel& a = scene::bundle(p, 0);
    ph_sbuendel& b = scene::bundle(q, 0);
    const vec3 mid = (a.pos + b.pos) * 0.5;
    // The product of two vec3 is their dot product, so this is the length of the base between the
    // two cameras.
    const double dist = std::sqrt((a.pos - b.pos) * (a.pos - b.pos));
    const mat3 turn = ph::turn_about(vec3{0, 1, 0}, kDeg3);
    const vec3 pa = a.pos, pb = b.pos;
    // Both bundles turn as one rigid body about mid. As (pa - mid) + (pb - mid) is zero, the
    // midpoint and the base length survive the displacement, and the check must preserve them too.
    a.transformieren_absolut({turn * a.orn, mid + turn * (pa - mid)});
    b.transformieren_absolut({turn * b.orn, mid + turn * (pb - mid)});
    capture log;
    tab_table t;
    // The caller owns this table and passes it in by pointer, so its header is set up by a static
    // call before the check adds its row.
    ph::consistency_sb_rot_stereo::out_tab(t);
    ph::consistency_sb_rot_stereo c(log.owner, 0, 0, p, q, s.pg, false, &t);
    c.check();
    const std::string text = render(t);
    EXPECT_NE(text.find("n_s/case"), std::string::npos) << r.name;
    const std::vector<std::string> row = last_row(text);
    ASSERT_EQ(row.size(), 7u) << r.name << "\n" << text;
    EXPECT_EQ(row[4], std::to_string(r.which)) << r.name;
    EXPECT_EQ(row[5], r.verdict) << r.name;
    const vec3 mid2 = (a.pos + b.pos) * 0.5;
    EXPECT_LT(diff(mid2, mid), kTight) << r.name << ": the midpoint stays";
    EXPECT_NEAR(std::sqrt((a.pos - b.pos) * (a.pos - b.pos)), dist, kTight) << r.name;
    // Only when both cameras see every point is the turn fully determined, so only then is the
    // true pose required.
    if (r.which == 2) {
      EXPECT_LT(diff(a.orn, filterscene::true_orn(0, 0)), kTight) << r.name;
      EXPECT_LT(diff(b.pos, filterscene::true_pos(0, 1)), kTight) << r.name;
    }
  }
}

TEST(ConsistencyChecks, ReferenceOutsideTheSequence) {
  scene s;
  ph_kgsequenz& k = s.camera(2);
  const ph::logstream none;
  ph::consistency_sb_pos p(none, {&k, 0, 5}, s.pg, false, nullptr);
  // The camera has two frames, so index 5 is out of range. The constructor stands outside the
  // EXPECT_THROW and must accept the bad reference; the exception has to come from check().
  EXPECT_THROW(p.check(), std::out_of_range);
  ph::consistency_sb_rot r(none, {&k, 1, 0}, s.pg, false, nullptr, false);
  EXPECT_THROW(r.check(), std::out_of_range);
}

}  // namespace
