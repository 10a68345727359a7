/*
 * Checks the geometry between the two eyes of a stereo pair, held as a primary and a secondary
 * sequence of the same shape. The fixture stores the prescribed offset with the secondary's frames
 * and sets poses per group and frame, marking them defined. The position computed from an offset
 * is fed back through the offset measurement and the deviation check, so the functions test each
 * other. The remaining cases cover the tolerance bounds, frames defined on one side, agreement
 * between point groups and the measures of convergence.
 */
#include "core/adjust/ph_stereo_geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "numerics/umath_error.h"
#include "numerics/umath_rot.h"

namespace ph_stereo_geometry_test {

constexpr double kTight = 1e-12;
const ph::vec3 kUp{0, 1, 0};

// A primary and a secondary sequence of n_pg groups and n_f frames, all undefined.
struct pair_fixture {
  pair_fixture(int n_pg, int n_f) {
    prim.init(n_pg, n_f, 0, false, false, 0);
    sec.init(n_pg, n_f, 0, false, false, 1);
  }
  ph_sbuendel& sb(ph_kgsequenz& k, int g, int f) { return k.sbs.at(g).entries.at(f).second; }
  // Sets the pose and marks the frame defined in one step. Frames not defined on both sides are
  // not compared, so a pose without the mark would go uncounted.
  void pose(ph_kgsequenz& k, int g, int f, const ph::mat3& r, const ph::vec3& p) {
    sb(k, g, f).transformieren_absolut(ph::igl3{r, p});
    k.sbs.at(g).set_defd(static_cast<unsigned long>(f), true);
  }
  void offset(int f, const ph::vec3& s) {
    sec.kg.at(f).iocular = s[0];
    sec.kg.at(f).vshift = s[1];
    sec.kg.at(f).dshift = s[2];
  }
  // Places the secondary of frame f where the offset puts it, turned by toe_in about the
  // primary's up axis.
  void place_secondary(int g, int f, double toe_in) {
    const ph_sbuendel& a = sb(prim, g, f);
    const ph::mat3 rb = umath::so3_map_aaa<double>(toe_in, a.orn * kUp) * a.orn;
    // The secondary gets its orientation first, with the primary's position as a placeholder,
    // because the position function below is handed the secondary as well. Moving it to the
    // computed place comes last.
    pose(sec, g, f, rb, a.pos);
    sb(sec, g, f).translatieren_absolut(
        ph::stereo_secondary_position({&prim, g, f}, {&sec, g, f}));
  }
  ph_kgsequenz prim, sec;
};

void expect_near(const ph::vec3& a, const ph::vec3& b, double tol, const char* name) {
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(a[i], b[i], tol) << name << ", component " << i;
}

TEST(StereoGeometry, SecondaryPositionAndOffsetRoundTrip) {
  struct Row {
    const char* name;
    ph::vec3 axis;  // primary rotation vector
    ph::vec3 pos;
    ph::vec3 s;
    double toe_in;
    ph::vec3 expected;  // second eye, when the primary is the identity at the origin
    bool check_expected;
  };
  const Row rows[] = {
      {"identity, parallel axes", {}, {}, {6.5, 0, 0}, 0.0, {6.5, 0, 0}, true},
      {"toe-in 2 degrees", {}, {}, {6.5, 0, 0}, 2.0 * M_PI / 180, {}, false},
      {"turned primary, toe-in", {0.2, -0.4, 0.1}, {10, 5, -3}, {6.5, 0, 0}, -0.05, {}, false},
      {"vertical and depth shift", {0.3, 0.1, 0}, {1, 2, 3}, {6.5, 0.4, -0.7}, 0.0, {}, false},
  };
  for (const Row& r : rows) {
    pair_fixture p(1, 1);
    p.offset(0, r.s);
    p.pose(p.prim, 0, 0, umath::so3_map_so3alg(r.axis), r.pos);
    p.place_secondary(0, 0, r.toe_in);
    const ph_sbuendel& b = p.sb(p.sec, 0, 0);
    if (r.check_expected) expect_near(b.pos, r.expected, kTight, r.name);
    const ph::vec3 o = ph::stereo_offset(p.sb(p.prim, 0, 0), b);
    // The depth shift is compared by size and not by sign: the last row, prescribed as (6.5, 0.4,
    // -0.7), is expected back as (6.5, 0.4, 0.7).
    expect_near({o[0], o[1], std::fabs(o[2])}, {r.s[0], std::fabs(r.s[1]), std::fabs(r.s[2])},
                1e-9, r.name);
    const ph::stereo_ivd_report rep = ph::stereo_ivd_check(p.prim, p.sec, r.name);
    EXPECT_EQ(rep.n_compared, 1) << r.name;
    EXPECT_EQ(rep.n_failed, 0) << r.name;
  }
}

TEST(StereoGeometry, DegenerateDirectionsFallBack) {
  pair_fixture p(1, 1);
  p.offset(0, {6.5, 0, 0});
  ph::mat3 zero{};
  p.sb(p.prim, 0, 0).orn = zero;  // no up axis to turn about, no axis to normalise
  // Without a usable direction the 6.5 offset cannot be applied, so the secondary's present
  // position comes back unchanged, hence the tolerance of 0.
  p.sb(p.sec, 0, 0).pos = {1, 2, 3};
  expect_near(ph::stereo_secondary_position({&p.prim, 0, 0}, {&p.sec, 0, 0}), {1, 2, 3}, 0,
              "secondary position");
  expect_near(ph::stereo_offset({}, zero, {1, 0, 0}, ph::mat3::identity()), {}, 0, "offset");
}

TEST(StereoGeometry, OffsetBoundsAreStrict) {
  // Primary at the origin, secondary at `realised` along the identity axes. A zero prescribed
  // offset makes the deviations exactly the bounds.
  struct Row {
    const char* name;
    ph::vec3 prescribed, realised;
    int failed;
  };
  // A deviation equal to the bound still passes: 5e-12 across and vertically, 7e-12 in depth,
  // while 6e-12 and 8e-12 fail. Sizes are compared without their signs, so -6.5 against 6.5 in the
  // last row counts as exact.
  const Row rows[] = {
      {"exact", {6.5, 0, 0}, {6.5, 0, 0}, 0},
      {"interocular deviation 5e-12", {}, {5e-12, 0, 0}, 0},
      {"vertical deviation 5e-12", {}, {0, 5e-12, 0}, 0},
      {"depth deviation 7e-12", {}, {0, 0, 7e-12}, 0},
      {"interocular deviation 6e-12", {}, {6e-12, 0, 0}, 1},
      {"vertical deviation 6e-12", {}, {0, 6e-12, 0}, 1},
      {"depth deviation 8e-12", {}, {0, 0, 8e-12}, 1},
      {"signs do not count", {-6.5, 0.5, 0}, {6.5, -0.5, 0}, 0},
  };
  for (const Row& r : rows) {
    pair_fixture p(1, 1);
    p.offset(0, r.prescribed);
    p.pose(p.prim, 0, 0, ph::mat3::identity(), {});
    p.pose(p.sec, 0, 0, ph::mat3::identity(), r.realised);
    const ph::stereo_ivd_report rep = ph::stereo_ivd_check(p.prim, p.sec, "pair");
    EXPECT_EQ(rep.n_compared, 1) << r.name;
    EXPECT_EQ(rep.n_failed, r.failed) << r.name;
    std::ostringstream os;
    os << rep;
    // A report without failures prints nothing, so it can be streamed unconditionally.
    EXPECT_EQ(os.str().empty(), r.failed == 0) << r.name;
  }
}

TEST(StereoGeometry, ReportText) {
  std::ostringstream os;
  // The fields hold compared before failed, but the text puts failed first: 2 / 12. The three
  // deviations are binary fractions and print exactly.
  os << ph::stereo_ivd_report{"ph::object_base_sync::iter (async)", 12, 2, 0.5, 0.25, 0.125};
  EXPECT_EQ(os.str(),
            "ph::object_base_sync::iter (async), ivd: *** fail ***\n"
            "ivd: 2 / 12: 0.5 0.25 0.125\n");
}

TEST(StereoGeometry, NoCommonFrameCountsNothing) {
  pair_fixture p(2, 3);
  // The primary has frame 0 and the secondary frame 1, so no frame is defined in both.
  p.pose(p.prim, 0, 0, ph::mat3::identity(), {});
  p.pose(p.sec, 0, 1, ph::mat3::identity(), {6.5, 0, 0});
  const ph::stereo_ivd_report rep = ph::stereo_ivd_check(p.prim, p.sec, "pair");
  EXPECT_EQ(rep.n_compared, 0);
  EXPECT_EQ(rep.n_failed, 0);
  // The counters start at -1 to show that they are written even when nothing is compared; the
  // answer is then true.
  int n = -1, other = -1;
  EXPECT_TRUE(ph::same_relative_rotation(p.prim, p.sec, n, other));
  EXPECT_EQ(n, 0);
  EXPECT_EQ(other, 0);
}

TEST(StereoGeometry, SameRelativeRotation) {
  struct Row {
    const char* name;
    int n_pg;
    double second_group_turn;  // extra turn of the secondary in group 1
    bool same;
    int compared;
  };
  // A single group has no other to be compared with and counts 0. Two groups with two frames give
  // one comparison per frame, so 2. The last row shows that 1e-6 rad is enough to be told apart.
  const Row rows[] = {
      {"one point group", 1, 0.0, true, 0},
      {"two groups, same relative rotation", 2, 0.0, true, 2},
      {"two groups, differing", 2, 1e-6, false, 2},
  };
  for (const Row& r : rows) {
    pair_fixture p(r.n_pg, 2);
    for (int g = 0; g < r.n_pg; ++g) {
      // Each group has its own frame; the pair's relative rotation is common.
      const ph::mat3 frame = umath::so3_map_so3alg(ph::vec3{0.3 * g, -0.2 * g, 0.1});
      for (int f = 0; f < 2; ++f) {
        const ph::mat3 ra = frame * umath::so3_map_so3alg(ph::vec3{0.01 * f, 0.02, 0});
        const double extra = g == 1 ? r.second_group_turn : 0.0;
        p.pose(p.prim, g, f, ra, {});
        // The turn multiplies from the right, so trans(ra) * rb is the turn itself and the group's
        // frame cancels out.
        p.pose(p.sec, g, f, ra * umath::so3_map_aaa<double>(0.04 + extra, kUp), {6.5, 0, 0});
      }
    }
    int n = -1, other = -1;
    EXPECT_EQ(ph::same_relative_rotation(p.prim, p.sec, n, other), r.same) << r.name;
    EXPECT_EQ(n, r.compared) << r.name;
    EXPECT_EQ(other, 0) << r.name;
  }
}

TEST(StereoGeometry, ConvergenceMeasures) {
  pair_fixture p(1, 1);
  // Symmetric toe-in: both axes meet at (0, 0, 100) in front of the pair.
  const double half = std::atan(3.25 / 100);
  p.pose(p.prim, 0, 0, umath::so3_map_aaa<double>(half, kUp), {-3.25, 0, 0});
  p.pose(p.sec, 0, 0, umath::so3_map_aaa<double>(-half, kUp), {3.25, 0, 0});
  double asym = -1, tilt = -1, cross = -1;
  ph::convergence_measures(p.sb(p.prim, 0, 0), p.sb(p.sec, 0, 0), asym, tilt, cross);
  EXPECT_NEAR(asym, 0, kTight);
  EXPECT_NEAR(tilt, 0, kTight);
  EXPECT_NEAR(cross, 0, kTight);

  // Parallel axes: the summed projectors are singular.
  p.pose(p.sec, 0, 0, ph::mat3::identity(), {3.25, 0, 0});
  p.pose(p.prim, 0, 0, ph::mat3::identity(), {-3.25, 0, 0});
  EXPECT_THROW(ph::convergence_measures(p.sb(p.prim, 0, 0), p.sb(p.sec, 0, 0), asym, tilt, cross),
               umath::divnull);

  // Coincident positions: the tilt is not a number.
  p.pose(p.sec, 0, 0, umath::so3_map_aaa<double>(0.1, ph::vec3{1, 0, 0}), {-3.25, 0, 0});
  ph::convergence_measures(p.sb(p.prim, 0, 0), p.sb(p.sec, 0, 0), asym, tilt, cross);
  EXPECT_TRUE(std::isnan(tilt));
}

}  // namespace
