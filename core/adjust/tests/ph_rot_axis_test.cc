/*
 * Checks the fit of a turn about a given axis through a pivot: one point group is moved by a known
 * turn and the fitted matrix is compared with it. Points of the two groups are paired by index, so
 * both sides insert under the same numbers. Degenerate input comes last.
 */
#include "core/adjust/ph_rot_axis.h"

#include <gtest/gtest.h>

#include <cmath>

namespace ph_rot_axis_test {

constexpr double kTight = 1e-12;

TEST(RotAxis, ATurnAboutTheAxisIsFoundAtAnyHeight) {
  struct Row {
    const char* name;
    double angle;
    double expected;
  };
  const Row rows[] = {{"30 degrees", M_PI / 6, M_PI / 6},
                      {"near a half turn", M_PI - 1e-3, M_PI - 1e-3}};
  const ph::vec3 pivot{1, 2, 3}, axis = umath::unit(ph::vec3{0.2, 0.1, 1});
  for (const Row& r : rows) {
    const ph::mat3 turn = umath::so3_map_aaa<double>(r.angle, axis);
    ph_pgruppe from, to;
    const ph::vec3 pts[3] = {{1, 0, 0}, {0, 1, 5}, {-1, 0.5, -7}};
    for (int i = 0; i < 3; ++i) {
      from.p_orig_insert(i, pivot + pts[i], 1.0, false);
      to.p_orig_insert(i, pivot + turn * pts[i], 1.0, false);
    }
    ph::anpassung_pg_pg_rot_axis a{&from, &to, pivot, axis};
    a.opt();
    for (int k = 0; k < 9; ++k) EXPECT_NEAR(a.trf.m.m[k], turn.m[k], 1e-9) << r.name;
    // The true motion is p -> pivot + turn * (p - pivot), so trf.m acts on offsets from the pivot
    // and trf.t stays zero.
    EXPECT_EQ(a.trf.t, ph::vec3{}) << r.name;
  }
}

TEST(RotAxis, AnglesNearPlusAndMinusPiAverageToPi) {
  ph_pgruppe from, to;
  const ph::vec3 z{0, 0, 1};
  // The plain mean of these angles is 0, yet they lie 0.02 apart across the half turn, so they
  // must be averaged on the circle.
  const double turns[2] = {M_PI - 0.01, -(M_PI - 0.01)};
  for (int i = 0; i < 2; ++i) {
    from.p_orig_insert(i, {1, 0, double(i)}, 1.0, false);
    to.p_orig_insert(i, umath::so3_map_aaa<double>(turns[i], z) * ph::vec3{1, 0, double(i)}, 1.0,
                     false);
  }
  ph::anpassung_pg_pg_rot_axis a{&from, &to, {}, z};
  a.opt();
  EXPECT_NEAR(a.trf.m(0, 0), -1.0, kTight);  // cos pi
}

TEST(RotAxis, NoSharedPointIsTheIdentityAndAZeroAxisRaises) {
  ph_pgruppe from, to;
  from.p_orig_insert(0, {1, 0, 0}, 1.0, false);
  to.p_orig_insert(1, {0, 1, 0}, 1.0, false);
  ph::anpassung_pg_pg_rot_axis a{&from, &to, {}, {0, 0, 1}};
  a.opt();
  EXPECT_EQ(a.trf.m, ph::mat3::identity());
  to.p_orig_insert(0, {0, 1, 0}, 1.0, false);
  ph::anpassung_pg_pg_rot_axis zero{&from, &to, {}, {0, 0, 0}};
  EXPECT_THROW(zero.opt(), umath::divnull);
}

}  // namespace
