/*
 * Checks functions that turn, scale and shift points, segments or vector pairs onto others. The
 * tests build inputs whose image is known beforehand, then compare either mapped points, through
 * near, or the whole transform, through is_identity. Degenerate inputs get their own cases,
 * because there the geometry leaves the answer open and the expected result is a convention that
 * callers may rely on. The tests share only constants and helpers, so their order does not matter.
 */
#include "core/adjust/ph_closed_form.h"

#include <gtest/gtest.h>

#include <string>

namespace ph_closed_form_test {

constexpr double kTight = 1e-12;

::testing::AssertionResult near(const ph::vec3& a, const ph::vec3& b, double tol) {
  const ph::vec3 d = a - b;
  // A NaN component makes this comparison false, so it counts as a failure.
  if (std::sqrt(d * d) <= tol) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "(" << a[0] << ", " << a[1] << ", " << a[2] << ") vs ("
                                       << b[0] << ", " << b[1] << ", " << b[2] << ")";
}

// Matrix entries are compared one by one, the shift by its length; a tol of 0 admits no rounding
// at all.
bool is_identity(const ph::igl3& t, double tol) {
  for (int i = 0; i < 9; ++i)
    if (std::fabs(t.m.m[i] - ph::mat3::identity().m[i]) > tol) return false;
  return std::sqrt(t.t * t.t) <= tol;
}

TEST(ClosedForm, PerpendicularTakesTheLaterOfEqualLengths) {
  EXPECT_EQ(ph::perpendicular({1, 0, 0}), (ph::vec3{0, -1, 0}));
  // The result is not normalised: an input of length 2 gives a vector of length 2.
  EXPECT_EQ(ph::perpendicular({0, 0, 2}), (ph::vec3{2, 0, 0}));
}

TEST(ClosedForm, FitOfATripleOntoItselfIsTheIdentityForEveryFlagSet) {
  const ph::vec3 a[3] = {{1, 0.2, 0}, {-0.5, 1, 0.3}, {0.1, -0.7, 1.2}};
  // The three low bits drive the last three arguments, so 0 to 7 covers each combination of them.
  for (int flags = 0; flags < 8; ++flags) {
    ph::mat3 r;
    double s = 0;
    ph::vec3 d, ca, cb;
    const ph::igl3 t = ph::fit_3_points(a, a, 3, r, s, d, ca, cb, flags & 1, flags & 2, flags & 4);
    EXPECT_TRUE(is_identity(t, kTight)) << "flags " << flags;
    EXPECT_NEAR(s, 1.0, kTight) << "flags " << flags;
  }
}

TEST(ClosedForm, FitCarriesAMovedTurnedScaledTriple) {
  const ph::vec3 a[3] = {{1, 0.2, 0}, {-0.5, 1, 0.3}, {0.1, -0.7, 1.2}};
  const ph::mat3 r = umath::so3_map_so3alg(ph::vec3{0.4, -0.2, 0.9});
  ph::vec3 b[3];
  for (int i = 0; i < 3; ++i) b[i] = r * a[i] * 2.0 + ph::vec3{3, -1, 2};
  const ph::igl3 t = ph::trf_from_3_points(a, b, 3, true, true, true);
  // All three flags are on because b is a turned by r, doubled and shifted; comparing mapped
  // points tests the three parts together.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(near(t * a[i], b[i], 1e-9)) << "point " << i;
}

TEST(ClosedForm, DegenerateTriplesStillGiveATransform) {
  const ph::vec3 b[3] = {{1, 0.2, 0}, {-0.5, 1, 0.3}, {0.1, -0.7, 1.2}};
  // Points on one line have a zero cross product of their edges, so the triple defines no plane
  // normal.
  const ph::vec3 line[3] = {{0, 0, 0}, {1, 0, 0}, {3, 0, 0}};
  const ph::igl3 t = ph::trf_from_3_points(line, b, 3, true, true, false);
  EXPECT_FALSE(is_identity(t, kTight));
  ph::vec3 flipped[3] = {b[0], b[2], b[1]};  // antiparallel normal
  const ph::igl3 f = ph::trf_from_3_points(b, flipped, 3, true, true, false);
  EXPECT_TRUE(std::isfinite(f.m.m[0]));
  // Coincident points: the scale step refuses, trf_from_3_points gives the identity.
  const ph::vec3 one[3] = {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}};
  EXPECT_TRUE(is_identity(ph::trf_from_3_points(one, b, 3, true, true, true), 0));
  ph::mat3 r;
  double s;
  ph::vec3 d, ca, cb;
  // The same input that trf_from_3_points answers with the identity makes fit_3_points throw, so
  // its direct callers must expect divnull.
  EXPECT_THROW(ph::fit_3_points(one, b, 3, r, s, d, ca, cb, true, true, true), umath::divnull);
}

TEST(ClosedForm, PointsAndSegments) {
  const ph::vec3 c{1, 1, 1};
  // Seen from c the two points lie in opposite directions, (1,0,0) and (-1,0,0). A half turn has
  // no unique axis here, and the expected answer is the identity.
  EXPECT_TRUE(is_identity(ph::rot_about_from_points({2, 1, 1}, {0, 1, 1}, c), kTight));
  // A point on the centre has no direction to turn from.
  EXPECT_TRUE(is_identity(ph::rot_about_from_points(c, {0, 1, 1}, c), 0));
  const ph::igl3 q = ph::rot_scale_about_from_points({2, 1, 1}, {1, 3, 1}, c);
  // Relative to c, (1,0,0) goes to (0,2,0): a quarter turn and a factor of 2, both held in the
  // matrix.
  EXPECT_TRUE(near(q.m * ph::vec3{1, 0, 0}, {0, 2, 0}, kTight));
  EXPECT_EQ(ph::scale_about_from_points(c, {5, 5, 5}, c).m, ph::mat3::identity());

  const ph::vec3 a[2] = {{0, 0, 0}, {1, 0, 0}};
  const ph::vec3 moved[2] = {{2, 3, 4}, {3, 3, 4}};
  const ph::igl3 t = ph::rot_scale_from_segments(a, moved);
  EXPECT_TRUE(near(t.t, {2, 3, 4}, kTight));
  EXPECT_TRUE(is_identity(ph::rot_scale_from_segments(a, a), kTight));
  const ph::vec3 twice[2] = {{0, 0, 0}, {0, 2, 0}};
  const ph::igl3 s2 = ph::rot_scale_from_segments(a, twice);
  EXPECT_TRUE(near(s2 * a[1], twice[1], kTight));
  const ph::vec3 other[2] = {{5, 0, 0}, {5, 0, 7}};
  const ph::igl3 m = ph::trf_from_segments(a, other);
  // The segment grows from length 1 to 7, so its midpoint must land at 0.5 * 7 = 3.5 along the
  // target.
  EXPECT_TRUE(near(m * ph::vec3{0.5, 0, 0}, {5, 0, 3.5}, kTight));
}

TEST(ClosedForm, VectorPairsTurnThePlaneAndFallBackWhenCollinear) {
  const ph::mat3 r = umath::so3_map_so3alg(ph::vec3{0.1, 0.7, -0.3});
  const ph::vec3 a1{1, 0, 0}, a2{0, 1, 0};
  const ph::mat3 m = ph::rot_from_vector_pairs(a1, a2, r * a1, r * a2);
  EXPECT_TRUE(near(m * a1, r * a1, kTight));
  EXPECT_TRUE(near(m * a2, r * a2, kTight));
  // Equal vectors in a pair span no plane, so the turn about the target direction stays open and
  // only the image of a1 is checked.
  const ph::mat3 f = ph::rot_from_vector_pairs(a1, a1, a2, a2);
  EXPECT_TRUE(near(f * a1, a2, kTight));
}

}  // namespace
