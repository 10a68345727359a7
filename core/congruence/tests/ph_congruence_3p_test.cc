// The closed-form fits of three pairs, in 3-D and in the plane.
#include "core/congruence/ph_congruence_3p.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/congruence/tests/congruence_test_util.h"

namespace ph_congruence_3p_test {

using cgtest::kPi;
using cgtest::kTight;
using umath::mat2d;
using umath::mat3d;
using umath::vek2d;
using umath::vek3d;

// Each row names the targets a, the sources b and the similarity that carries b onto a. Scale,
// rotation and translation are compared one by one, which is only possible because three points
// off a line fix all of them; the collinear case below has to do without the rotation check.
TEST(Congruence3p, Fits) {
  const vek3d b[3] = {{1, 0, 0}, {0, 2, 0.5}, {-1, 0.3, 1}};
  // The length of the rotation vector is the angle, so the unit vector times kPi / 2 is a quarter
  // turn about (1, 1, 1).
  const vek3d axis = umath::unit(vek3d{1, 1, 1}) * (kPi / 2);
  const cgtest::similarity turned = cgtest::make_similarity(2, axis, {5, 0, -3});
  // The mirror image within the plane of the triangle: the same triangle, vertices running
  // the other way round (a reflection the fit cannot make, but the triangle is symmetric
  // under the swap of two vertices).
  const vek3d iso[3] = {{0, 0, 0}, {2, 0, 0}, {1, 3, 0}};
  // Swapping the first two vertices equals a half turn about the y axis followed by a shift of (2,
  // 0, 0): (x, y, 0) goes to (2 - x, y, 0), so (0, 0, 0) and (2, 0, 0) change places and (1, 3, 0)
  // stays. That is the transform the third row wants.
  const vek3d iso_mirror[3] = {{2, 0, 0}, {0, 0, 0}, {1, 3, 0}};
  struct row {
    const char* name;
    vek3d a[3], b[3];
    cgtest::similarity want;
  };
  const row rows[] = {
      {"identical", {b[0], b[1], b[2]}, {b[0], b[1], b[2]}, {}},
      {"2 R(90 about (1,1,1)) b + (5, 0, -3)",
       {turned(b[0]), turned(b[1]), turned(b[2])},
       {b[0], b[1], b[2]},
       turned},
      {"mirrored triangle",
       {iso_mirror[0], iso_mirror[1], iso_mirror[2]},
       {iso[0], iso[1], iso[2]},
       {1, umath::so3_map_aaa(kPi, vek3d{0, 1, 0}), {2, 0, 0}}},
  };
  for (const row& r : rows) {
    ph::congruence_3p f;
    for (int k = 0; k < 3; ++k) {
      f.a[k] = r.a[k];
      f.b[k] = r.b[k];
    }
    // ASSERT leaves the whole test on failure, so the fields of a refused fit are not compared and
    // later rows do not run.
    ASSERT_TRUE(ph::congruence_3p_calc(f)) << r.name;
    EXPECT_NEAR(f.dev_rel(), 0, kTight) << r.name;
    EXPECT_NEAR(f.scale, r.want.s, kTight) << r.name;
    EXPECT_TRUE(numtest::near(f.rotation, r.want.r, kTight)) << r.name;
    EXPECT_TRUE(numtest::near(f.translation, r.want.t, kTight)) << r.name;
    for (int k = 0; k < 3; ++k)
      EXPECT_TRUE(numtest::near(f.rotation * r.b[k] * f.scale + f.translation, r.a[k], kTight))
          << r.name << " " << k;
  }
}

// Coincident sources define neither scale nor rotation. The values 7 and (1, 2, 3) are markers:
// finding them unchanged shows that a refused fit does not write its results, while the rotation
// is still the identity it started with.
TEST(Congruence3p, EqualSourcesFail) {
  ph::congruence_3p f;
  f.a[0] = {1, 0, 0};
  f.a[1] = {0, 1, 0};
  f.a[2] = {0, 0, 1};
  for (vek3d& v : f.b) v = {2, 2, 2};
  f.scale = 7;
  f.translation = {1, 2, 3};
  EXPECT_FALSE(ph::congruence_3p_calc(f));
  EXPECT_EQ(f.scale, 7);
  EXPECT_EQ(f.rotation, mat3d::identity());
  EXPECT_EQ(f.translation, (vek3d{1, 2, 3}));
}

TEST(Congruence3p, CollinearAccepted) {
  // The turn about the line is arbitrary, but the points on it are matched.
  ph::congruence_3p f;
  // The targets become (1, 0, 0), (3, 2, 0) and (7, 6, 0), again on one line. The rotation itself
  // is not compared, only the scale and where the points land.
  const vek3d b[3] = {{0, 0, 0}, {1, 1, 0}, {3, 3, 0}};
  for (int k = 0; k < 3; ++k) {
    f.b[k] = b[k];
    f.a[k] = b[k] * 2.0 + vek3d{1, 0, 0};
  }
  ASSERT_TRUE(ph::congruence_3p_calc(f));
  EXPECT_NEAR(f.scale, 2, kTight);
  for (int k = 0; k < 3; ++k)
    EXPECT_TRUE(numtest::near(f.rotation * b[k] * f.scale + f.translation,
                              b[k] * 2.0 + vek3d{1, 0, 0}, kTight))
        << k;
}

TEST(Congruence3p, Planar) {
  const vek2d a[3] = {{1, 0}, {0, 2}, {-1, -1}};
  const double t = kPi / 6;
  const mat2d turn{std::cos(t), -std::sin(t), std::sin(t), std::cos(t)};
  struct row {
    const char* name;
    bool similarity;
    vek2d b[3];
    double angle, scale;
    vek2d translation;
  };
  // The fit carries b back onto a, so the wanted values are the inverse of how b was made: a turn
  // by +30 degrees wants -t, a shift by (3, 4) wants (-3, -4).
  const row rows[] = {
      {"b = a", false, {a[0], a[1], a[2]}, 0, 1, {}},
      {"b = a turned by +30", false, {turn * a[0], turn * a[1], turn * a[2]}, -t, 1, {}},
      {"b = a + (3, 4)",
       true,
       {a[0] + vek2d{3, 4}, a[1] + vek2d{3, 4}, a[2] + vek2d{3, 4}},
       0,
       1,
       {-3, -4}},
  };
  for (const row& r : rows) {
    ph::congruence_planar f;
    for (int k = 0; k < 3; ++k) {
      f.a[k] = a[k];
      f.b[k] = r.b[k];
    }
    // The flag picks the function under test; the rows without it also expect scale 1 and
    // translation 0.
    ASSERT_TRUE(r.similarity ? ph::congruence_planar_similarity(f)
                             : ph::congruence_planar_rotation(f))
        << r.name;
    EXPECT_NEAR(f.angle, r.angle, kTight) << r.name;
    EXPECT_NEAR(f.scale, r.scale, kTight) << r.name;
    EXPECT_TRUE(numtest::near(f.translation, r.translation, kTight)) << r.name;
  }
}

// With all points zero there is no size to relate the deviation to. The wanted answer is infinity
// and not NaN, since infinity still compares as larger than any finite deviation.
TEST(Congruence3p, DevRelOfZeros) {
  const ph::congruence_3p_base<vek3d> zero;
  EXPECT_EQ(zero.dev_rel(), std::numeric_limits<double>::infinity());
}

}  // namespace
