/*
 * Checks rotation constraints on paths of unit quaternions: a constant rotation, and paths whose
 * frames have one, two or three of the angles phi, the and psi locked. Helpers build a path that
 * satisfies a constraint, then turn it by a known rotation that the fit has to recover. opt_rot
 * searches coarsely, refines and reweights; the simplex and Newton methods improve the rotation it
 * leaves in rotq_opt. The sign of a quaternion matters for the constant and three-angle classes
 * but not for the other two, which decides many expected distances.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/constraints/rot/pntc2_rot.h"
#include "core/constraints/rot/pntc2_rot_path.h"
#include "numerics/umath_rot.h"

namespace pntc2_rot_constraints_test {

using pntc2::mat3;
using pntc2::quat;
using pntc2::vec3;
using pntc2::vec4;

constexpr double kTight = 1e-12;
constexpr double kInf = std::numeric_limits<double>::infinity();

vec4 v4(const quat& q) { return umath::to_vektor(q); }
// The gap compares components, not rotations: q and -q describe the same turn but lie 2 apart.
// Tests use it where the sign is part of the result.
double gap(const quat& a, const quat& b) { return umath::norm2(v4(a) - v4(b)); }

// A path of enabled frames with the given rotations and weight 1.
pntc2::rot_path path_of(const std::vector<quat>& qs) {
  pntc2::rot_path p;
  for (const quat& q : qs) {
    pntc2::rot_path_entry e;
    // The original and the transformed rotation start out equal, so distances can be read without
    // applying a transformation first.
    e.rotq_orig = e.rotq_trf = q;
    e.enabled = true;
    p.entries.push_back(e);
  }
  return p;
}

// h_exp_so3 takes a rotation vector, axis times angle in radians. Two general turns with no part
// equal to zero keep mistakes in sign or order from cancelling.
const quat kQ = umath::h_exp_so3(vec3{0.3, -0.2, 0.5});
const quat kR = umath::h_exp_so3(vec3{-0.1, 0.7, 0.2});

// ---- constant rotation ------------------------------------------------------------------------

TEST(RotConstraintConst, MeanRotation) {
  // The mean axis does not depend on the signs of the frames, but the sign of the result does: it
  // follows the weighted majority. Frames q, -q, q give q, and -q, q, -q give -q. An empty path
  // gives the fixed answer (0, 0, 0, 1).
  const struct {
    const char* name;
    std::vector<quat> frames;
    std::vector<double> weights;  // empty: all 1
    quat want;
  } rows[] = {
      {"q, -q, q gives q", {kQ, -kQ, kQ}, {}, kQ},
      {"-q, -q, q gives q signed by the frames", {-kQ, kQ, -kQ}, {}, -kQ},
      {"weight 0 changes nothing", {kQ, kR}, {1, 0}, kQ},
      {"empty path: last eigenvector of zero", {}, {}, {0, {0, 0, 1}}},
  };
  for (const auto& r : rows) {
    pntc2::rot_path p = path_of(r.frames);
    // An empty weight list leaves the loop without a pass, so the frames keep their weight of 1.
    for (std::size_t i = 0; i < r.weights.size(); ++i) p.entries[i].weight = r.weights[i];
    const pntc2::rot_path before = p;
    pntc2::rot_constraint_const c;
    EXPECT_TRUE(c.opt_rot(p)) << r.name;
    EXPECT_LT(gap(c.rotq_const, r.want), 1e-9) << r.name << ": " << c.rotq_const;
    EXPECT_EQ(p.entries.size(), before.entries.size()) << r.name;
    pntc2::rot_constraint_const a;
    a.align_to_establish(p);
    // Exact equality is expected because both calls must reach the constant by the same
    // computation.
    EXPECT_EQ(a.rotq_const, c.rotq_const) << r.name << ": align as opt_rot";
  }
}

TEST(RotConstraintConst, WeightTwoCountsAsTwoFrames) {
  // The second rotation differs from kQ in one component, so a wrong weight would shift the mean
  // visibly towards either frame.
  const quat far = umath::h_exp_so3(vec3{0.3, -0.2, 0.9});
  pntc2::rot_path two = path_of({kQ, far});
  two.entries[1].weight = 2;
  pntc2::rot_path three = path_of({kQ, far, far});
  pntc2::rot_constraint_const a, b;
  a.opt_rot(two);
  b.opt_rot(three);
  EXPECT_LT(gap(a.rotq_const, b.rotq_const), 1e-9);
  EXPECT_NEAR(a.dist(two), b.dist(three), kTight);
}

TEST(RotConstraintConst, Distance) {
  pntc2::rot_constraint_const c;
  c.rotq_const = kQ;
  // The distance is the mean of |q - c|^2 and depends on the sign: for -q it is |2q|^2 = 4,
  // although the rotation is the same.
  const struct {
    const char* name;
    pntc2::rot_path p;
    double want;
  } rows[] = {
      {"matching frames", path_of({kQ, kQ}), 0},
      {"negated frames", path_of({-kQ, -kQ}), 4},
  };
  for (const auto& r : rows) EXPECT_NEAR(c.dist(r.p), r.want, kTight) << r.name;
  EXPECT_EQ(c.dist(path_of({})), kInf) << "empty path";
  // The second frame is the worst possible one at distance 4. Leaving it out by weight and then by
  // the enabled flag must each bring the mean back to exactly 0.
  pntc2::rot_path off = path_of({kQ, -kQ});
  off.entries[1].weight = 0;
  EXPECT_EQ(c.dist(off), 0) << "weight 0 left out";
  off.entries[1].weight = 1;
  off.entries[1].enabled = false;
  EXPECT_EQ(c.dist(off), 0) << "disabled left out";
}

TEST(RotConstraintConst, MotionsAndFrameAnswers) {
  pntc2::rot_constraint_const c;
  c.rotq_const = {1, {0, 0, 0}};
  // The identity times a half turn about z is that half turn. The turn goes into the constant
  // itself, so trf stays the identity.
  c.rotate({0, {0, 0, 1}});
  EXPECT_EQ(c.rotq_const, (quat{0, {0, 0, 1}}));
  EXPECT_EQ(c.trf(), (quat{1, {0, 0, 0}}));
  EXPECT_EQ(c.proj(kR, 7), c.rotq_const) << "any q, any frame";
  EXPECT_FALSE(c.is_rotate_fixing());
  vec4 dq{1, 2, 3, 4};
  // The step is zero although the gradient is not, and the call still reports success. The
  // starting values 1 to 4 show that dq is written.
  EXPECT_TRUE(c.iter_newton(kQ, pntc2::mat4::identity(), vec4{1, 0, 0, 0}, dq, 0));
  EXPECT_EQ(dq, vec4());
  const pntc2::rot_path p = path_of({kQ, kR});
  EXPECT_EQ(c.dw_dev_p2c(p), vec3());
  EXPECT_EQ(c.dw_ddw_dev_p2c(p, vec3{1, 2, 3}).first, 0);
  std::unique_ptr<pntc2::rot_constraint_base> k(c.clone());
  EXPECT_EQ(dynamic_cast<pntc2::rot_constraint_const&>(*k).rotq_const, c.rotq_const);
  // A newly built constraint holds the zero quaternion, not the identity. Turning it would
  // normalise a zero length, so rotate throws and must leave the value as it was.
  pntc2::rot_constraint_const zero;
  EXPECT_THROW(zero.rotate(kQ), umath::divnull);
  EXPECT_EQ(zero.rotq_const, (quat{0, {0, 0, 0}})) << "unchanged";
}

// ---- derivatives --------------------------------------------------------------------------

constexpr double kStep = 1e-5;
// Rounding sets the limits. A first difference divides errors near 1e-16 by 1e-5, but a second
// difference divides them by 1e-10, which leaves about 1e-6 and needs the wider bound.
constexpr double kGradTol = 1e-7;
constexpr double kHessTol = 1e-5;

// p with every frame turned by exp(w) from the left.
pntc2::rot_path turned(pntc2::rot_path p, const vec3& w) {
  // The path comes in by value, so the caller's frames stay as they are. Only rotq_trf is turned;
  // rotq_orig and the path's own trf are not, so the result must not be passed through apply_trf.
  const quat r = umath::h_exp_so3(w);
  for (auto& e : p.entries) e.rotq_trf = r ^ e.rotq_trf;
  return p;
}

// The gradient and Hessian of c.dist against central differences of the turned path, and
// the directional form against both.
void expect_derivatives(const pntc2::rot_constraint_base& c, const pntc2::rot_path& p,
                        const std::string& name) {
  const vec3 g = c.dw_dev_p2c(p);
  const mat3 h = c.ddw_dev_p2c(p);
  const double d0 = c.dist(p);
  for (int i = 0; i < 3; ++i) {
    vec3 e;
    e[i] = kStep;
    // Turning the path one step each way along axis i gives the first and the second derivative
    // from the same two distances.
    const double dp = c.dist(turned(p, e)), dm = c.dist(turned(p, -e));
    EXPECT_NEAR(g[i], (dp - dm) / (2 * kStep), kGradTol) << name << " gradient " << i;
    EXPECT_NEAR(h(i, i), (dp - 2 * d0 + dm) / (kStep * kStep), kHessTol) << name << " h" << i;
    for (int j = 0; j < 3; ++j) {
      if (j == i) continue;
      vec3 f;
      f[j] = kStep;
      // The mixed derivative takes the four corners of a square around the rest position, with
      // plus signs where both steps agree and minus signs where they differ. The square has sides
      // of two steps, hence the division by 4 steps squared.
      const double mixed = c.dist(turned(p, e + f)) - c.dist(turned(p, e - f)) -
                           c.dist(turned(p, f - e)) + c.dist(turned(p, -e - f));
      EXPECT_NEAR(h(i, j), mixed / (4 * kStep * kStep), kHessTol) << name << " h" << i << j;
    }
  }
  // The directional form must equal d * g and d * H d. d has squared length 0.98, so a form that
  // normalised its direction first would not match. A zero direction must give 0, not a division
  // by its length.
  const vec3 d{0.3, -0.5, 0.8};
  const auto dd = c.dw_ddw_dev_p2c(p, d);
  EXPECT_NEAR(dd.first, d * g, kTight) << name;
  EXPECT_NEAR(dd.second, d * (h * d), kTight) << name;
  const auto zero = c.dw_ddw_dev_p2c(p, vec3());
  EXPECT_EQ(zero.first, 0) << name;
  EXPECT_EQ(zero.second, 0) << name;
}

// ---- three angles locked ----------------------------------------------------------------------

// A three-angle constraint of the given frame angles (phi, the, psi).
pntc2::rot_constraint_path_3_locked locked3(const std::vector<vec3>& angles) {
  // The frame count has to be set before the angles, since insert_angles rejects an index beyond
  // it.
  pntc2::rot_constraint_path_3_locked c;
  c.set_num_frames(static_cast<int>(angles.size()));
  for (int i = 0; i < static_cast<int>(angles.size()); ++i)
    c.insert_angles(i, angles[i][0], angles[i][1], angles[i][2]);
  return c;
}

// Six frames with unlike angles, so that a rotation which satisfies one frame does not by chance
// satisfy the rest.
const std::vector<vec3> kAngles = {{0.1, 0.2, 0.3},  {-0.4, 0.1, 0.9}, {1.2, -0.3, 0.2},
                                   {0.5, 0.5, -0.7}, {2.0, 0.1, 0.0},  {-1.0, -0.6, 1.5}};

TEST(RotConstraintPath3, InsertAnglesAndFrames) {
  // The angles compose as a turn phi about y, then the about x, then psi about z, multiplied from
  // left to right. The last row has three non-zero angles and would differ if two factors were
  // swapped. A quarter turn appears as cos(pi / 4), since quaternions hold half the angle.
  const struct {
    const char* name;
    vec3 angles;
    quat want;
  } rows[] = {
      {"zero angles", {0, 0, 0}, {1, {0, 0, 0}}},
      {"quarter turn about y", {M_PI / 2, 0, 0}, {std::cos(M_PI / 4), {0, std::sin(M_PI / 4), 0}}},
      {"phi the psi order",
       {0.3, -0.2, 0.7},
       umath::h_exp_so3(vec3{0, 0.3, 0}) ^ umath::h_exp_so3(vec3{-0.2, 0, 0}) ^
           umath::h_exp_so3(vec3{0, 0, 0.7})},
  };
  for (const auto& r : rows) {
    pntc2::rot_constraint_path_3_locked c = locked3({r.angles});
    EXPECT_LT(gap(c.rotq_locked[0], r.want), kTight) << r.name;
  }
  pntc2::rot_constraint_path_3_locked c = locked3(kAngles);
  // An index equal to the frame count is already too large. Values that are not finite and
  // negative counts are refused as well, and the refused calls leave all six frames in place.
  EXPECT_THROW(c.insert_angles(c.num_frames(), 0, 0, 0), std::out_of_range);
  EXPECT_THROW(c.insert_angles(0, NAN, 0, 0), std::invalid_argument);
  EXPECT_THROW(c.set_num_frames(-1), std::out_of_range);
  EXPECT_EQ(c.num_frames(), 6) << "unchanged";
  EXPECT_THROW(c.proj(kQ, 6), std::out_of_range);
  // With three angles locked nothing is left free, so the projection is the locked rotation
  // whatever q is.
  EXPECT_EQ(c.proj(kQ, 2), c.rotq_locked[2]);
  testing::internal::CaptureStderr();
  c.rotate({1, {0, 0, 0}});
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "rot_constraint_path_3_locked::rotate: not allowed\n");
  // Frames added by growing the count hold the zero quaternion until angles are inserted.
  c.set_num_frames(8);
  EXPECT_EQ(c.rotq_locked[7], (quat{0, {0, 0, 0}}));
  c.set_num_frames(0);
  EXPECT_EQ(c.dist(path_of({kQ})), kInf);
}

TEST(RotConstraintPath3, DistanceAndDerivatives) {
  const pntc2::rot_constraint_path_3_locked c = locked3(kAngles);
  const pntc2::rot_path on = path_of(c.rotq_locked);
  EXPECT_EQ(c.dist(on), 0);
  EXPECT_LT(umath::norm2(c.dw_dev_p2c(on)), kTight);
  const mat3 h = c.ddw_dev_p2c(on);
  // Turning a matching frame by an angle x moves its quaternion by a squared distance of 2 - 2
  // cos(x / 2), about x^2 / 4. The second derivative is therefore 1 / 2 in each direction, and the
  // axes do not mix.
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(h(i, j), i == j ? 0.5 : 0, kTight) << i << j;
  // A negated frame counts as far away here, |2q|^2 = 4, unlike in the classes with one or two
  // locked angles.
  const std::vector<quat> neg = {-c.rotq_locked[0], -c.rotq_locked[1]};
  pntc2::rot_constraint_path_3_locked two = locked3({kAngles[0], kAngles[1]});
  EXPECT_NEAR(two.dist(path_of(neg)), 4, kTight);
  pntc2::rot_constraint_path_3_locked unfilled = two;
  // Growing the count keeps the frames already filled. The first two match and add 0; the third
  // holds the zero quaternion, at squared distance 1 from any unit quaternion, so the mean is 1 /
  // 3.
  unfilled.set_num_frames(3);
  pntc2::rot_path three = path_of({two.rotq_locked[0], two.rotq_locked[1], kQ});
  EXPECT_NEAR(unfilled.dist(three), 1.0 / 3, kTight) << "a never-filled frame counts 1";
  // The path may be longer than the constraint but not shorter: missing frames throw, surplus ones
  // are ignored.
  EXPECT_THROW(c.dist(path_of({kQ})), std::out_of_range);
  EXPECT_EQ(two.dist(path_of(c.rotq_locked)), 0) << "a longer path: its first frames";
  // Moving the path off the constraint makes the gradient non-zero. The unequal weight and the
  // disabled frame bring the averaging into the derivative check.
  pntc2::rot_path off = turned(on, vec3{0.2, -0.1, 0.3});
  off.entries[1].weight = 2;
  off.entries[3].enabled = false;
  expect_derivatives(c, off, "three angles");
}

TEST(RotConstraintPath3, FitFindsTheSceneRotation) {
  const pntc2::rot_constraint_path_3_locked proto = locked3(kAngles);
  const quat r = umath::h_exp_so3(vec3{0.4, -1.3, 2.1});
  // Frames rotq_orig with r * rotq_orig = the locked rotations.
  std::vector<quat> orig;
  // Undoing r from the left makes r the one rotation that carries each original frame onto its
  // locked one, so the fit has a known answer with distance 0.
  for (const quat& l : proto.rotq_locked) orig.push_back(umath::unit(pntc2::conj(r) ^ l));
  pntc2::rot_constraint_path_3_locked c = proto;
  pntc2::rot_path p = path_of(orig);
  ASSERT_TRUE(c.opt_rot(p));
  EXPECT_EQ(c.tab_global.values.size(), 1380u);
  // The fit reports the sign with w not negative. Here w is the cosine of half of 2.502, about
  // 0.31, so r itself is expected; the test on the sign keeps this right if the vector above
  // changes.
  const quat want = r.w < 0 ? -r : r;
  EXPECT_LT(gap(c.rotq_opt, want), 1e-9) << c.rotq_opt;
  EXPECT_LT(c.dev_opt, 1e-12);
  // The fit must leave path and constraint in step: both carry the same transformation, and
  // dev_opt is exactly the distance the path now has with its final weights.
  EXPECT_EQ(p.trf, c.trf());
  EXPECT_EQ(c.dist(p), c.dev_opt);
  for (const auto& e : p.entries) EXPECT_EQ(e.weight, 1);

  // One far frame among six gets weight 0; dist then leaves it out.
  pntc2::rot_constraint_path_3_locked o = proto;
  // The locked angles of frame 4 are replaced after the path was derived from the old ones, so
  // this frame disagrees with the other five.
  o.insert_angles(4, 2.0, 1.1, -1.0);
  pntc2::rot_path q = path_of(orig);
  ASSERT_TRUE(o.opt_rot(q));
  for (int i = 0; i < 6; ++i) EXPECT_EQ(q.entries[i].weight, i == 4 ? 0 : 1) << i;
  EXPECT_LT(gap(o.rotq_opt, want), 1e-9);
  // With the far frame at weight 0 the distance has to be taken with the new weights, or it would
  // not equal dev_opt.
  EXPECT_EQ(o.dist(q), o.dev_opt);
  EXPECT_EQ(q.trf, o.trf());

  pntc2::rot_constraint_path_3_locked zero_iter = proto;
  // Without refinement dev_opt stays at the 1e12 it starts from, which is no measured distance.
  // The rotation is still usable: it is the best sample of the global search, and the path has
  // been given it.
  zero_iter.refine_iter_max = 0;
  pntc2::rot_path z = path_of(orig);
  ASSERT_TRUE(zero_iter.opt_rot(z));
  EXPECT_EQ(zero_iter.dev_opt, 1e12);
  EXPECT_EQ(zero_iter.rotq_opt, z.trf) << "the best sample";
}

TEST(RotConstraintPath3, FitWithoutACountedFrameChangesNothing) {
  pntc2::rot_constraint_path_3_locked c = locked3(kAngles);
  pntc2::rot_path p = path_of(std::vector<quat>(6, kQ));
  // All weights are 0, and frame 2 is disabled as well, so nothing can be fitted.
  for (auto& e : p.entries) e.weight = 0;
  p.entries[2].enabled = false;
  const pntc2::rot_path before = p;
  EXPECT_FALSE(c.opt_rot(p));
  EXPECT_EQ(p.trf, before.trf);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(p.entries[i].rotq_trf, before.entries[i].rotq_trf);
  // The identity and an infinite distance are the values of a constraint that has not been fitted
  // yet; the failed call must not disturb them.
  EXPECT_EQ(c.rotq_opt, (quat{1, {0, 0, 0}}));
  EXPECT_EQ(c.dev_opt, kInf);
  pntc2::rot_path short_path = path_of({kQ});
  // A path that is too short is a mistake by the caller and throws, whereas a path without counted
  // frames merely returns false.
  EXPECT_THROW(c.opt_rot(short_path), std::out_of_range);
}

// ---- one angle locked ---------------------------------------------------------------------

const pntc2::rot_lock_1_enum kLocks1[] = {pntc2::rot_lock_phi, pntc2::rot_lock_the,
                                          pntc2::rot_lock_psi};
// The lock value is the index, and phi is 1, so entry 0 stays empty.
const char* const kLockNames1[] = {"", "phi", "the", "psi"};

// A one-angle constraint whose locked angle of frame i is that angle of kAngles[i].
pntc2::rot_constraint_path_1_locked locked1(pntc2::rot_lock_1_enum l) {
  // All three angles are passed for each frame, and the constraint keeps the one it locks.
  pntc2::rot_constraint_path_1_locked c(l);
  c.set_num_frames(static_cast<int>(kAngles.size()));
  for (int i = 0; i < c.num_frames(); ++i)
    c.insert_angles(i, kAngles[i][0], kAngles[i][1], kAngles[i][2]);
  return c;
}

// Frames on the surfaces of c: their own angles with the locked one replaced.
std::vector<quat> on_surfaces(const pntc2::rot_constraint_path_1_locked& c) {
  std::vector<quat> out;
  for (int i = 0; i < c.num_frames(); ++i) {
    // All three angles are shifted first, then the locked one is put back. The frames thus differ
    // from kAngles in both free angles and still satisfy the constraint.
    vec3 a = kAngles[i] + vec3{0.3, -0.2, 0.4};
    a[c.lock == pntc2::rot_lock_phi ? 0 : c.lock == pntc2::rot_lock_the ? 1 : 2] =
        kAngles[i][c.lock == pntc2::rot_lock_phi ? 0 : c.lock == pntc2::rot_lock_the ? 1 : 2];
    out.push_back(pntc2::quat_of_angles(a[0], a[1], a[2]));
  }
  return out;
}

TEST(RotConstraintPath1, FramesAndAngles) {
  // Indexed by the lock value, this is the angle each class should keep out of (0.1, 0.2, 0.3).
  const double want[] = {0, 0.1, 0.2, 0.3};
  for (pntc2::rot_lock_1_enum l : kLocks1) {
    pntc2::rot_constraint_path_1_locked c(l);
    c.set_num_frames(2);
    c.insert_angles(1, 0.1, 0.2, 0.3);
    EXPECT_EQ(c.subspaces[1]->obj().const_angle(), want[l]) << kLockNames1[l];
    EXPECT_THROW(c.insert_angles(2, 0, 0, 0), std::out_of_range) << kLockNames1[l];
    // An infinite angle is refused even by the classes that lock one of the other two and would
    // not use it.
    EXPECT_THROW(c.insert_angles(0, 0, INFINITY, 0), std::invalid_argument) << kLockNames1[l];
    const pntc2::rot_constraint_path_1_locked copy = c;
    // Setting the same count again still clears the angles to 0, unlike the three-angle class,
    // which keeps its filled frames. The copy taken before must keep its own, so copying may not
    // share the subspaces.
    c.set_num_frames(2);
    EXPECT_EQ(c.subspaces[1]->obj().const_angle(), 0) << kLockNames1[l] << ": reset";
    EXPECT_EQ(copy.subspaces[1]->obj().const_angle(), want[l]) << kLockNames1[l] << ": copy";
    EXPECT_THROW(c.set_num_frames(-1), std::out_of_range);
    EXPECT_EQ(c.num_frames(), 2);
    c.set_num_frames(0);
    EXPECT_EQ(c.dist(path_of({kQ})), kInf);
  }
}

TEST(RotConstraintPath1, FreeRotationsAndRotate) {
  const quat about_y{std::cos(0.2), {0, std::sin(0.2), 0}};
  const struct {
    // A scene turn about y multiplies from the left and so only adds to phi, the leftmost factor.
    // It is free when the or psi is locked and forbidden when phi is. The test turn about z is not
    // free for any of the three locks.
    pntc2::rot_lock_1_enum lock;
    bool about_y_free;
    std::string about_y_line, other_line;
  } rows[] = {
      {pntc2::rot_lock_phi, false, "rot_constraint_path_1_locked::rotate: not allowed\n",
       "rot_constraint_path_1_locked::rotate: not allowed\n"},
      {pntc2::rot_lock_the, true, "",
       "rot_constraint_path_1_locked(rot_lock_the)::rotate: not allowed (rotq = {1 {0 0 0.5}}).\n"},
      {pntc2::rot_lock_psi, true, "",
       "rot_constraint_path_1_locked(rot_lock_psi)::rotate: not allowed (rotq = {1 {0 0 0.5}}).\n"},
  };
  for (const auto& r : rows) {
    pntc2::rot_constraint_path_1_locked c = locked1(r.lock);
    const pntc2::symm::pa_space pa = c.get_pa_space();
    ASSERT_EQ(pa.components.size(), 1u) << kLockNames1[r.lock];
    EXPECT_EQ(pa.components[0].dependency, r.about_y_free
                                                ? pntc2::symm::pa_dependency_enum::plane_para
                                                : pntc2::symm::pa_dependency_enum::empty);
    // A direction is expected only where a free turn exists, so it is not read for an empty
    // component.
    if (r.about_y_free) {
      EXPECT_EQ(pa.components[0].direction, (vec3{0, 1, 0}));
    }
    testing::internal::CaptureStderr();
    c.rotate(about_y);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), r.about_y_line) << kLockNames1[r.lock];
    testing::internal::CaptureStderr();
    // This quaternion is not of unit length, and the warning prints it as it was passed.
    c.rotate({1, {0, 0, 0.5}});
    EXPECT_EQ(testing::internal::GetCapturedStderr(), r.other_line) << kLockNames1[r.lock];
    EXPECT_TRUE(c.is_rotate_fixing());
  }
}

TEST(RotConstraintPath1, DistanceAndDerivatives) {
  for (pntc2::rot_lock_1_enum l : kLocks1) {
    const pntc2::rot_constraint_path_1_locked c = locked1(l);
    const std::vector<quat> on = on_surfaces(c);
    pntc2::rot_path p = path_of(on);
    EXPECT_LT(c.dist(p), kTight) << kLockNames1[l];
    // A frame and its negative are equally close to a surface, since both describe the same
    // angles.
    p.entries[2].rotq_trf = -p.entries[2].rotq_trf;
    EXPECT_LT(c.dist(p), kTight) << kLockNames1[l] << ": either sign";
    EXPECT_LT(gap(c.proj(on[1], 1), on[1]), kTight) << kLockNames1[l];
    pntc2::rot_path off = turned(path_of(on), vec3{0.2, -0.1, 0.3});
    off.entries[1].weight = 2;
    off.entries[3].enabled = false;
    expect_derivatives(c, off, kLockNames1[l]);
    pntc2::rot_path none = off;
    // Without a counted frame the distance is infinite, but the gradient is 0 and no ambiguity is
    // reported.
    for (auto& e : none.entries) e.weight = 0;
    EXPECT_EQ(c.dist(none), kInf);
    EXPECT_EQ(c.dw_dev_p2c(none), vec3());
    EXPECT_EQ(c.resolve_ambiguity(none, true), 0);
    EXPECT_THROW(c.dist(path_of({kQ})), std::out_of_range);
    // The Newton step stays in the frame's tangent plane: a short move along it leaves the
    // surface only to second order.
    vec4 dq;
    const quat q = on[0];
    EXPECT_TRUE(c.iter_newton(q, pntc2::mat4::identity(), vec4{0.1, 0.2, -0.3, 0.4}, dq, 0));
    // The lower bound keeps the next check from passing on a step that does not move at all.
    EXPECT_GT(umath::norm2(dq), 0.01) << kLockNames1[l];
    // Along the tangent a move of 1e-4 leaves a curved surface by about its square, 1e-8, which
    // stays under 1e-7. A step with a part across the surface would miss by about 1e-4 times that
    // part.
    const quat moved = umath::to_quaternion(umath::to_vektor(q) + dq * 1e-4);
    EXPECT_LT(gap(c.proj(moved, 0), moved), 1e-7) << kLockNames1[l];
    EXPECT_THROW(c.iter_newton(q, pntc2::mat4(), vec4{0.1, 0.2, -0.3, 0.4}, dq, 0),
                 umath::divnull);
  }
}

TEST(RotConstraintPath1, ResolveAmbiguity) {
  // In numbers, 3 pi / 2 + 0.1 is 4.81, and less 2 pi it is about -1.47. That is within pi / 2 of
  // the locked angle, so the frames are on the right branch although the raw difference looks
  // large.
  const double wrap = 3 * M_PI / 2 + 0.1;  // wraps to -pi/2 + 0.1: no ambiguity
  const struct {
    const char* name;
    pntc2::rot_lock_1_enum lock;
    double offset;  // the frames' angle minus the locked one
    bool flag;
    int frames;
    int want;
  } rows[] = {
      {"phi on its branch", pntc2::rot_lock_phi, 0.2, true, 4, 0},
      {"phi turned by pi", pntc2::rot_lock_phi, M_PI, true, 4, 2},
      {"psi turned by pi", pntc2::rot_lock_psi, -M_PI, true, 4, 1},
      {"the never", pntc2::rot_lock_the, M_PI, true, 4, 0},
      {"3 pi / 2 + 0.1 wraps", pntc2::rot_lock_phi, wrap, true, 4, 0},
  };
  for (const auto& r : rows) {
    pntc2::rot_constraint_path_1_locked c(r.lock);
    c.set_num_frames(r.frames);
    std::vector<quat> qs;
    for (int i = 0; i < r.frames; ++i) {
      c.insert_angles(i, -0.3, -0.3, -0.3);
      const double a = -0.3 + r.offset;
      qs.push_back(r.lock == pntc2::rot_lock_phi ? pntc2::quat_of_angles(a, 0.1, 0.2)
                                                 : pntc2::quat_of_angles(0.1, 0.2, a));
    }
    EXPECT_EQ(c.resolve_ambiguity(path_of(qs), r.flag), r.want) << r.name;
  }
  // Without the flag every 16th frame is judged: frame 0 alone among 16.
  pntc2::rot_constraint_path_1_locked c(pntc2::rot_lock_phi);
  c.set_num_frames(16);
  // The locked angles are still 0, so frame 0 fits and the other fifteen are half a turn off. The
  // sparse pass sees only frame 0 and reports nothing; looking at all frames finds the turn.
  std::vector<quat> qs(16, pntc2::quat_of_angles(M_PI, 0, 0));
  qs[0] = pntc2::quat_of_angles(0, 0, 0);
  EXPECT_EQ(c.resolve_ambiguity(path_of(qs), false), 0);
  EXPECT_EQ(c.resolve_ambiguity(path_of(qs), true), 2);
}

TEST(RotConstraintPath1, FitsFindTheSceneRotation) {
  const quat r = umath::h_exp_so3(vec3{0.4, -1.3, 2.1});
  for (pntc2::rot_lock_1_enum l : kLocks1) {
    const std::string name = kLockNames1[l];
    pntc2::rot_constraint_path_1_locked c = locked1(l);
    std::vector<quat> orig;
    // Undoing r on frames that satisfy the constraint means a rotation with distance 0 exists, so
    // the later bounds on dev_opt can be very small.
    for (const quat& q : on_surfaces(c)) orig.push_back(umath::unit(pntc2::conj(r) ^ q));
    pntc2::rot_path p = path_of(orig);
    ASSERT_TRUE(c.opt_rot(p)) << name;
    EXPECT_EQ(c.tab_global.values.size(), 1380u) << name;
    // The number of refinement iterations depends on the lock, and the fit writes it into
    // refine_iter_max.
    EXPECT_EQ(c.refine_iter_max, l == pntc2::rot_lock_phi ? 1000 : 10) << name;
    EXPECT_EQ(p.trf, c.trf()) << name;
    EXPECT_EQ(c.dist(p), c.dev_opt) << name;
    EXPECT_LT(c.dev_opt, 1e-6) << name;

    // The calls build on each other: the simplex starts from the rotation opt_rot left and may not
    // make it worse, and Newton then brings the distance to rounding level. Changing the order
    // would test something else.
    const double before = c.dev_opt;
    ASSERT_TRUE(c.opt_rot_simplex(p)) << name;
    EXPECT_LE(c.dev_opt, before) << name;
    EXPECT_FALSE(c.tab_simplex.values.empty()) << name;

    ASSERT_TRUE(c.opt_rot_newton(p)) << name;
    EXPECT_LT(c.dev_opt, 1e-12) << name;
    EXPECT_EQ(c.dist(p), c.dev_opt) << name;
    EXPECT_EQ(p.trf, c.trf()) << name;
  }
}

TEST(RotConstraintPath1, SimplexStopsAndNames) {
  // The names show how the larger codes are built: 273 is 256 + 16 + 1 and names step 1 twice, 307
  // is 256 + 3 * 16 + 3 and names step 3 twice. Code 4 has a name on its own but not in a pair, so
  // 260 and 320 are errors.
  const struct {
    int code;
    const char* name;
  } rows[] = {{-1, "undefined"}, {0, "reflect"},  {4, "contract"}, {5, "initial"},
              {6, "restart"},    {7, "<rm_error>"}, {256, "reflect(1st:reflect)"},
              {273, "expand(1st:expand)"}, {307, "reduce2(1st:reduce2)"}, {260, "<rm_error>"},
              {320, "<rm_error>"}};
  for (const auto& r : rows) EXPECT_EQ(pntc2::simplex_step_name(r.code), r.name) << r.code;

  // A path the constraint cannot reach: the simplex stops past 500 iterations at the latest.
  pntc2::rot_constraint_path_1_locked c = locked1(pntc2::rot_lock_phi);
  std::vector<quat> qs;
  // The turns grow with the frame index by different amounts about x and z, so no single rotation
  // brings the whole path onto the locked angles.
  for (int i = 0; i < 6; ++i) qs.push_back(umath::h_exp_so3(vec3{0.5 * i, 0.1, -0.2 * i}));
  pntc2::rot_path p = path_of(qs);
  ASSERT_TRUE(c.opt_rot_simplex(p));
  EXPECT_LE(c.tab_simplex.values.size(), 2000u);
  EXPECT_NEAR(umath::skalquad(umath::to_vektor(c.rotq_opt)), 1, 1e-12);
  // Recomputes the distance from scratch: a copy of the path gets the best rotation, applies it
  // and is measured. Exact equality shows that dev_opt belongs to rotq_opt and not to another
  // corner of the simplex.
  EXPECT_EQ(c.dev_opt, c.dist([&] {
    pntc2::rot_path at = p;
    at.trf = c.rotq_opt;
    at.apply_trf();
    return at;
  }()));
}

TEST(RotConstraintPath1, NewtonFailsAndFitsWithoutFramesChangeNothing) {
  pntc2::rot_constraint_path_1_locked c = locked1(pntc2::rot_lock_the);
  pntc2::rot_path p = path_of(on_surfaces(c));
  // Newton starts from rotq_opt, and a zero quaternion is no rotation to start from. The call must
  // report the failure on stderr and leave the value unchanged.
  c.rotq_opt = {0, {0, 0, 0}};
  testing::internal::CaptureStderr();
  EXPECT_FALSE(c.opt_rot_newton(p));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "ph::rot_constraint_path_1_locked::opt_rot_newton: failed.\n");
  EXPECT_EQ(c.rotq_opt, (quat{0, {0, 0, 0}})) << "kept";

  pntc2::rot_path none = path_of(on_surfaces(c));
  for (auto& e : none.entries) e.enabled = false;
  const pntc2::rot_path before = none;
  // A new constraint is needed because c now holds the zero quaternion, which would make the
  // Newton call fail for another reason.
  pntc2::rot_constraint_path_1_locked fresh = locked1(pntc2::rot_lock_the);
  // All three methods must give up without counted frames and leave path, rotation and distance as
  // they were.
  EXPECT_FALSE(fresh.opt_rot(none));
  EXPECT_FALSE(fresh.opt_rot_simplex(none));
  EXPECT_FALSE(fresh.opt_rot_newton(none));
  EXPECT_EQ(none.trf, before.trf);
  EXPECT_EQ(fresh.rotq_opt, (quat{1, {0, 0, 0}}));
  EXPECT_EQ(fresh.dev_opt, kInf);
}

// ---- two angles locked --------------------------------------------------------------------

const pntc2::rot_lock_2_enum kLocks2[] = {pntc2::rot_lock_phi_the, pntc2::rot_lock_phi_psi,
                                          pntc2::rot_lock_the_psi};
// As above, the lock value is the index and entry 0 is unused.
const char* const kLockNames2[] = {"", "phi the", "phi psi", "the psi"};
// The free angle's index among (phi, the, psi).
int free_index(pntc2::rot_lock_2_enum l) {
  // The index is that of the angle missing from the lock's name: psi for phi and the, the for phi
  // and psi, phi for the and psi.
  return l == pntc2::rot_lock_phi_the ? 2 : l == pntc2::rot_lock_phi_psi ? 1 : 0;
}

pntc2::rot_constraint_path_2_locked locked2(pntc2::rot_lock_2_enum l) {
  pntc2::rot_constraint_path_2_locked c(l);
  c.set_num_frames(static_cast<int>(kAngles.size()));
  for (int i = 0; i < c.num_frames(); ++i)
    c.insert_angles(i, kAngles[i][0], kAngles[i][1], kAngles[i][2]);
  return c;
}

// Frames on the circles of c: the locked angles with another free one.
std::vector<quat> on_circles(const pntc2::rot_constraint_path_2_locked& c) {
  std::vector<quat> out;
  for (int i = 0; i < c.num_frames(); ++i) {
    vec3 a = kAngles[i];
    // Only the free angle is shifted, so the frame moves along its circle and its distance from
    // the constraint stays 0.
    a[free_index(c.lock)] += 0.7;
    out.push_back(pntc2::quat_of_angles(a[0], a[1], a[2]));
  }
  return out;
}

TEST(RotConstraintPath2, FramesAndProjections) {
  const quat q = pntc2::quat_of_angles(0.3, 0.2, -0.1);
  pntc2::rot_constraint_path_2_locked fresh(pntc2::rot_lock_the_psi);
  EXPECT_EQ(fresh.num_frames(), 0);
  EXPECT_EQ(fresh.trf(), (quat{1, {0, 0, 0}}));
  fresh.set_num_frames(1);
  // With the and psi at 0 the circle holds the turns about y. The nearest of them is found by
  // dropping the x and z parts of q and dividing what remains, (w, y), by its length n.
  const double n = std::hypot(q.w, q.v[1]);
  EXPECT_LT(gap(fresh.proj(q, 0), quat{q.w / n, {0, q.v[1] / n, 0}}), kTight);
  // Here w and y are both 0, so every point of the circle is equally near. The free angle falls
  // back to 0, which gives the identity.
  EXPECT_EQ(fresh.proj({0, {1, 0, 0}}, 0), (quat{1, {0, 0, 0}})) << "atan2(0, 0)";

  for (pntc2::rot_lock_2_enum l : kLocks2) {
    pntc2::rot_constraint_path_2_locked c(l);
    c.set_num_frames(2);
    c.insert_angles(1, 0.3, 0.2, -0.1);
    EXPECT_LT(gap(c.proj(q, 1), q), kTight) << kLockNames2[l];
    vec3 a{0.3, 0.2, -0.1};
    // Changing the free angle moves q along the circle, so the projection has to return the new
    // frame and not the one whose angles were inserted.
    a[free_index(l)] = 0.5;
    const quat q2 = pntc2::quat_of_angles(a[0], a[1], a[2]);
    EXPECT_LT(gap(c.proj(q2, 1), q2), kTight) << kLockNames2[l] << ": the free angle kept";
    // The projection follows the sign of its input. That is what makes the distance the same for q
    // and -q.
    EXPECT_LT(gap(c.proj(-kQ, 1), -c.proj(kQ, 1)), kTight) << kLockNames2[l];
    EXPECT_THROW(c.insert_angles(2, 0, 0, 0), std::out_of_range);
    EXPECT_THROW(c.insert_angles(1, 0, 0, NAN), std::invalid_argument);
    // The copy is taken before the count is set again, which clears the angles of c to 0 even
    // though the number does not change.
    pntc2::rot_constraint_path_2_locked copy = c;
    c.set_num_frames(2);
    EXPECT_GT(gap(c.proj(q, 1), q), 1e-3) << kLockNames2[l] << ": angles reset";
    EXPECT_LT(gap(copy.proj(q, 1), q), kTight) << kLockNames2[l] << ": the copy keeps its own";
    EXPECT_THROW(c.set_num_frames(-1), std::out_of_range);
  }
}

TEST(RotConstraintPath2, FreeRotationsAndRotate) {
  for (pntc2::rot_lock_2_enum l : kLocks2) {
    pntc2::rot_constraint_path_2_locked c = locked2(l);
    // As with one locked angle, a turn about y changes phi alone, so it is free only where phi is
    // not locked.
    const bool y_free = l == pntc2::rot_lock_the_psi;
    const pntc2::symm::pa_space pa = c.get_pa_space();
    ASSERT_EQ(pa.components.size(), 1u);
    EXPECT_EQ(pa.components[0].dependency, y_free ? pntc2::symm::pa_dependency_enum::plane_para
                                                  : pntc2::symm::pa_dependency_enum::empty)
        << kLockNames2[l];
    // Where no turn is free even the identity draws the warning. With phi free the identity
    // passes, and only the turn about x is reported.
    const struct {
      quat r;
      std::string line;
    } rows[] = {
        {{std::cos(0.1), {0, std::sin(0.1), 0}},
         y_free ? "" : "rot_constraint_path_2_locked::rotate: not allowed\n"},
        {{1, {0, 0, 0}}, y_free ? "" : "rot_constraint_path_2_locked::rotate: not allowed\n"},
        {{1, {0.5, 0, 0}},
         y_free ? "rot_constraint_path_2_locked(rot_lock_the_psi)::rotate: not allowed (rotq = "
                  "{1 {0.5 0 0}}).\n"
                : "rot_constraint_path_2_locked::rotate: not allowed\n"},
    };
    for (const auto& r : rows) {
      testing::internal::CaptureStderr();
      c.rotate(r.r);
      EXPECT_EQ(testing::internal::GetCapturedStderr(), r.line) << kLockNames2[l] << r.r;
    }
  }
}

TEST(RotConstraintPath2, DistanceDerivativesAndNewtonStep) {
  for (pntc2::rot_lock_2_enum l : kLocks2) {
    const pntc2::rot_constraint_path_2_locked c = locked2(l);
    pntc2::rot_path on = path_of(on_circles(c));
    EXPECT_LT(c.dist(on), kTight) << kLockNames2[l];
    EXPECT_LT(umath::norm2(c.dw_dev_p2c(on)), 1e-9) << kLockNames2[l];
    pntc2::rot_path off = turned(on, vec3{0.2, -0.1, 0.3});
    off.entries[1].weight = 2;
    off.entries[3].enabled = false;
    expect_derivatives(c, off, kLockNames2[l]);
    pntc2::rot_path neg = off;
    // Negating every frame must not change the distance, as the nearest point on each circle
    // changes sign with the frame.
    for (auto& e : neg.entries) e.rotq_trf = -e.rotq_trf;
    EXPECT_NEAR(c.dist(neg), c.dist(off), kTight) << kLockNames2[l];
    EXPECT_THROW(c.dist(path_of({kQ})), std::out_of_range);

    const quat q = on.entries[0].rotq_trf;
    // The projector is t t^T for the unit tangent t of the frame's circle. With the identity as
    // Hessian the Newton step is then -t (t * g), which is minus the projector times g.
    const pntc2::mat4 t = c.projector(q, 0);
    const vec4 g{0.1, 0.2, -0.3, 0.4};
    vec4 dq;
    EXPECT_TRUE(c.iter_newton(q, pntc2::mat4::identity(), g, dq, 0));
    EXPECT_LT(umath::norm2(dq + t * g), kTight) << kLockNames2[l] << ": -t <t, g>";
    // With a zero Hessian the curvature along the tangent is 0, and dividing by it throws. The
    // nines show that dq is not touched before that.
    dq = vec4{9, 9, 9, 9};
    EXPECT_THROW(c.iter_newton(q, pntc2::mat4(), g, dq, 0), umath::divnull);
    EXPECT_EQ(dq, (vec4{9, 9, 9, 9})) << "not written";
  }
}

TEST(RotConstraintPath2, Fits) {
  const quat r = umath::h_exp_so3(vec3{0.4, -1.3, 2.1});
  for (pntc2::rot_lock_2_enum l : kLocks2) {
    const std::string name = kLockNames2[l];
    pntc2::rot_constraint_path_2_locked c = locked2(l);
    std::vector<quat> orig;
    for (const quat& q : on_circles(c)) orig.push_back(umath::unit(pntc2::conj(r) ^ q));
    pntc2::rot_path p = path_of(orig);

    const pntc2::rot_path before = p;
    const quat opt_before = c.rotq_opt;
    // For two locked angles the simplex call succeeds without doing anything, so the path and
    // rotq_opt must be exactly as before.
    EXPECT_TRUE(c.opt_rot_simplex(p)) << name;
    EXPECT_EQ(p.trf, before.trf) << name;
    EXPECT_EQ(c.rotq_opt, opt_before) << name;

    ASSERT_TRUE(c.opt_rot(p)) << name;
    EXPECT_EQ(c.tab_global.values.size(), 1380u) << name;
    EXPECT_EQ(c.refine_iter_max, l == pntc2::rot_lock_phi_the ? 300 : 100) << name;
    EXPECT_EQ(p.trf, c.trf()) << name;
    EXPECT_EQ(c.dist(p), c.dev_opt) << name;
    EXPECT_LT(c.dev_opt, 1e-6) << name;
    // The weights are recorded after opt_rot, which may change them, and before Newton, which must
    // not.
    const std::vector<double> weights = [&] {
      std::vector<double> w;
      for (const auto& e : p.entries) w.push_back(e.weight);
      return w;
    }();
    ASSERT_TRUE(c.opt_rot_newton(p)) << name;
    EXPECT_LT(c.dev_opt, 1e-12) << name;
    EXPECT_EQ(c.dist(p), c.dev_opt) << name;
    for (std::size_t i = 0; i < weights.size(); ++i)
      EXPECT_EQ(p.entries[i].weight, weights[i]) << name << ": no reweighting";
  }
  pntc2::rot_constraint_path_2_locked c = locked2(pntc2::rot_lock_phi_psi);
  pntc2::rot_path p = path_of(on_circles(c));
  // A zero start makes Newton fail with a message. A path that is too short is different: it
  // throws and writes nothing to stderr.
  c.rotq_opt = {0, {0, 0, 0}};
  testing::internal::CaptureStderr();
  EXPECT_FALSE(c.opt_rot_newton(p));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "ph::rot_constraint_path_2_locked::opt_rot_newton: failed.\n");
  pntc2::rot_path short_path = path_of({kQ});
  testing::internal::CaptureStderr();
  EXPECT_THROW(c.opt_rot_newton(short_path), std::out_of_range);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// ---- report tables ----------------------------------------------------------------------------

// The cells of the first table line whose first cell is `first`, trimmed.
std::vector<std::string> row_cells(const std::string& text, const std::string& first) {
  // Each line is split at the bars. The text before the first bar becomes cell 0 and is dropped,
  // so index 0 of the result is the first real cell. No matching line gives an empty list, which
  // callers that index the result catch by checking its size first.
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> cells;
    std::istringstream cs(line);
    for (std::string c; std::getline(cs, c, '|');) {
      const auto a = c.find_first_not_of(' '), b = c.find_last_not_of(' ');
      cells.push_back(a == std::string::npos ? "" : c.substr(a, b - a + 1));
    }
    if (cells.size() > 1 && cells[1] == first) return {cells.begin() + 1, cells.end()};
  }
  return {};
}

// The table's text lines holding `cell` as a cell of their own.
bool has_cell(const std::string& text, const std::string& cell) {
  // The space in front of the cell keeps "30" from matching "130"; the bar behind it rules out
  // longer values that begin with it.
  return text.find("| " + cell + " |") != std::string::npos ||
         text.find(" " + cell + " |") != std::string::npos;
}

TEST(RotConstraintTables, Constant) {
  pntc2::rot_constraint_const c;
  std::ostringstream empty;
  c.out_tab_path(empty, pntc2::rot_path());
  EXPECT_NE(empty.str().find("rot_constraint_const"), std::string::npos);
  EXPECT_NE(empty.str().find("constraint (by opt)"), std::string::npos);
  EXPECT_NE(empty.str().find("0 / 0"), std::string::npos) << empty.str();
  // The mean over no frames is written as 0 here, while the two-angle table divides and shows nan.
  EXPECT_EQ(row_cells(empty.str(), "mean"),
            (std::vector<std::string>{"mean", "0 / 0", "", "", "", "0", "0", "0"}))
      << empty.str();
  // The constant is still the zero quaternion, which has no angles. The sign of a printed nan
  // depends on the platform, so both spellings are accepted.
  EXPECT_TRUE(has_cell(empty.str(), "nan") || has_cell(empty.str(), "-nan")) << "zero constant";

  c.rotq_const = umath::h_exp_so3(vec3{0, M_PI / 6, 0});
  pntc2::rot_path p = path_of({c.rotq_const, -c.rotq_const});
  // An entry as constructed is not enabled, so the table counts 2 of 3 frames.
  p.entries.push_back(pntc2::rot_path_entry());
  std::ostringstream os;
  EXPECT_EQ(&c.out_tab_path(os, p), &os);
  const std::string t = os.str();
  // The constant is a turn of pi / 6, or 30 degrees, about y. The 229.183 comes from the negated
  // frame and equals 4 radians in degrees.
  for (const char* cell : {"30", "dist_sq", "dist_deg", "229.183", "false", "2 / 3"})
    EXPECT_TRUE(has_cell(t, cell)) << cell << "\n" << t;
  std::ostringstream own;
  c.out_tab(own);
  EXPECT_TRUE(has_cell(own.str(), "30")) << own.str();
  // Without a path there are no frames to list, so the constraint's own table must not contain
  // their heading.
  EXPECT_EQ(own.str().find("i_frame"), std::string::npos) << own.str();
}

TEST(RotConstraintTables, IdentityIsItsCaption) {
  pntc2::rot_constraint_id c;
  std::ostringstream a, b;
  c.out_tab_path(a, path_of({kQ}));
  c.out_tab(b);
  EXPECT_EQ(a.str(), b.str());
  EXPECT_NE(a.str().find("rot_constraint_id"), std::string::npos);
}

TEST(RotConstraintTables, OneAngle) {
  pntc2::rot_constraint_path_1_locked c(pntc2::rot_lock_the);
  c.set_num_frames(2);
  c.insert_angles(0, 0, M_PI / 6, 0);
  c.insert_angles(1, 0, 1.0 / 3, 0);
  pntc2::rot_path p = path_of({pntc2::quat_of_angles(0.1, M_PI / 6, 0.2), kQ});
  p.entries[1].enabled = false;
  std::ostringstream os;
  c.out_tab_path(os, p);
  // The headings tell where an angle comes from: (con) marks the locked one, (prj) the free ones
  // of the projected frame and (smp) those of the frame itself.
  EXPECT_EQ(row_cells(os.str(), "i_frame"),
            (std::vector<std::string>{"i_frame", "enabled", "phi(prj)", "the(con)", "psi(prj)",
                                      "phi(smp)", "the(smp)", "psi(smp)", "weight", "dist",
                                      "dist_deg"}))
      << os.str();
  // A third of a radian is 19.0986 degrees. The locked angle belongs to the constraint and is
  // shown even though the frame is disabled; the cells that depend on the frame stay empty.
  EXPECT_EQ(row_cells(os.str(), "1"), (std::vector<std::string>{"1", "false", "", "19.0986", "",
                                                                "", "", "", "", "", ""}))
      << "a disabled frame shows its locked angle\n" << os.str();
  EXPECT_TRUE(has_cell(os.str(), "30")) << os.str();
  std::ostringstream own;
  c.out_tab(own);
  EXPECT_EQ(row_cells(own.str(), "i_frame"), (std::vector<std::string>{"i_frame", "the"}));
  EXPECT_EQ(row_cells(own.str(), "0"), (std::vector<std::string>{"0", "30"}));
}

TEST(RotConstraintTables, TwoAngles) {
  pntc2::rot_constraint_path_2_locked c(pntc2::rot_lock_the_psi);
  c.set_num_frames(1);
  c.insert_angles(0, 0.4, M_PI / 6, 1.0 / 3);
  std::ostringstream os;
  c.out_tab_path(os, path_of({pntc2::quat_of_angles(0.1, M_PI / 6, 1.0 / 3)}));
  const std::vector<std::string> head = row_cells(os.str(), "i_frame");
  // The size is asserted first because the cells below are read by index.
  ASSERT_EQ(head.size(), 11u) << os.str();
  EXPECT_EQ(head[2], "phi(prj)");
  EXPECT_EQ(head[3], "the(con)");
  EXPECT_EQ(head[4], "psi(con)");
  EXPECT_EQ(head[9], "dev");
  const std::vector<std::string> row = row_cells(os.str(), "0");
  ASSERT_EQ(row.size(), 11u) << os.str();
  // With the and psi locked the constraint's angles stand in columns 3 and 4: pi / 6 is 30 degrees
  // and 1 / 3 is 19.0986. The phi of 0.4 given above is not used, as phi is free.
  EXPECT_EQ(row[3], "30");
  EXPECT_EQ(row[4], "19.0986");
  std::ostringstream own;
  c.out_tab(own);
  EXPECT_EQ(row_cells(own.str(), "i_frame"), (std::vector<std::string>{"i_frame", "the", "psi"}));
  EXPECT_EQ(row_cells(own.str(), "0"), (std::vector<std::string>{"0", "30", "19.0986"}));
  pntc2::rot_constraint_path_2_locked none(pntc2::rot_lock_phi_the);
  std::ostringstream empty;
  none.out_tab_path(empty, pntc2::rot_path());
  const std::vector<std::string> mean = row_cells(empty.str(), "mean");
  ASSERT_EQ(mean.size(), 11u) << empty.str();
  EXPECT_EQ(mean[1], "0 / 0");
  // Without frames the mean is 0 / 0 and appears as nan, with a sign that depends on the platform.
  EXPECT_TRUE(mean[8] == "nan" || mean[8] == "-nan") << "divides in every case";
}

TEST(RotConstraintTables, ThreeAngles) {
  pntc2::rot_constraint_path_3_locked c = locked3({{M_PI / 6, 0, 0}, {0, 1.0 / 3, 0}});
  pntc2::rot_path p = path_of(c.rotq_locked);
  // Disabling the second frame gives the count 1 / 2, while its locked angle of 19.0986 degrees
  // must still appear.
  p.entries[1].enabled = false;
  std::ostringstream os;
  c.out_tab_path(os, p);
  for (const char* cell : {"30", "19.0986", "phi(con)", "dist_sq", "1 / 2", "false"})
    EXPECT_TRUE(has_cell(os.str(), cell)) << cell << "\n" << os.str();
  std::ostringstream own;
  c.out_tab(own);
  for (const char* cell : {"30", "19.0986", "psi(con)"})
    EXPECT_TRUE(has_cell(own.str(), cell)) << cell << "\n" << own.str();
  // The path table needs a frame for each locked rotation, so a shorter path throws just as it
  // does for dist.
  EXPECT_THROW(c.out_tab_path(os, path_of({kQ})), std::out_of_range);
  pntc2::rot_constraint_path_3_locked none;
  std::ostringstream empty;
  none.out_tab_path(empty, pntc2::rot_path());
  EXPECT_TRUE(has_cell(empty.str(), "0 / 0")) << empty.str();
}

}  // namespace
