/*
 * Tests the shear derivatives of a camera bundle about a centre c and the constraint_info that
 * builds position and rotation constraints from kind numbers and projects with them. The
 * derivative tests compare with closed forms, with the free versions or with central differences
 * of the scene's deviation. Many of the constraint_info tests are tables of rows that build a kind
 * and check its class, its stored values and what goes to stderr. Fake constraints supply the
 * projector or projection where a test needs a chosen one.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/constraints/ph_constraint_info.h"
#include "core/constraints/ph_shear.h"
#include "core/constraints/pos/pntc2_pos_circle.h"
#include "core/constraints/pos/pntc2_pos_line.h"
#include "core/constraints/pos/pntc2_pos_plane.h"
#include "core/constraints/pos/pntc2_pos_point.h"
#include "core/constraints/tests/fake_constraints.h"
#include "core/objects/tests/kernel_scene.h"
#include "numerics/umath_rot.h"

namespace ph_shear_info_test {

using ph::mat3;
using ph::vec3;
using pntc2test::fake_rot_constraint;

constexpr double kTight = 1e-12;
constexpr double kGradTol = 1e-6;  // central differences of first derivatives, relative
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

::testing::AssertionResult close(const double* a, const double* b, int n, double tol) {
  // The tolerance is relative to the largest expected entry but does not go below tol itself: for
  // b = (0, 200) and tol 1e-6 each entry may be off by 2e-4.
  double scale = 1;
  for (int i = 0; i < n; ++i) scale = std::max(scale, std::fabs(b[i]));
  // The negated <= makes a NaN fail, where a test with > would let it pass.
  for (int i = 0; i < n; ++i)
    if (!(std::fabs(a[i] - b[i]) <= tol * scale))
      return ::testing::AssertionFailure() << "entry " << i << ": " << a[i] << " vs " << b[i];
  return ::testing::AssertionSuccess();
}

struct Shear : ::testing::Test {
  void SetUp() override { kernelscene::make(g, sb); }
  ph_pgruppe g;
  ph_sbuendel sb;
  const vec3 c{0.1, 0.2, -0.3};
};

// The overloads with a constraint must reduce to those without one when the constraint leaves each
// turn free. The free results are the reference and so go second into close.
TEST_F(Shear, UnderTheIdentityTheConstrainedFormsAreTheFreeOnes) {
  const pntc2::rot_constraint_id id;
  const vec3 g1 = ph::dx_shr_dev(sb, g, c), g2 = ph::dx_shr_dev(sb, g, c, id);
  const mat3 h1 = ph::ddx_shr_dev(sb, g, c), h2 = ph::ddx_shr_dev(sb, g, c, id);
  EXPECT_TRUE(close(g2.v, g1.v, 3, kTight));
  EXPECT_TRUE(close(h2.m, h1.m, 9, kTight));
}

// A shear step splits into a part along u, which moves the bundle straight to or from c, and a
// part across it, which is answered by a turn about c. A zero projector forbids the turn, so the
// part of the gradient along u remains: u = (1, 0, 0) and gx = (2, 3, 4) would give (2, 0, 0).
TEST_F(Shear, NoFreeTurnLeavesTheRadialPart) {
  fake_rot_constraint none;
  none.projector_fn = [](const ph::quat&, int) { return ph::mat4(); };
  const vec3 b = sb.pos - c, u = umath::unit(b);
  const vec3 gx = ph::dx_dev(sb, g);
  EXPECT_TRUE(close(ph::dx_shr_dev(sb, g, c, none).v, (u * (u * gx)).v, 3, kTight));
  // With the bundle at the centre b is 0 and has no direction, so the call must throw rather than
  // return NaN.
  EXPECT_THROW(ph::dx_shr_dev(sb, g, sb.pos, none), umath::divnull);
}

// Redoes the restricted move by hand and differentiates the deviation numerically, so the analytic
// gradient is checked against a path that does not use the projector.
TEST_F(Shear, RestrictedGradientMatchesCentralDifferencesOfTheRestrictedMove) {
  // The constraint lets the camera turn only about the world's z axis: in quaternion terms
  // the direction (0, 0, 0, 1) ^ q.
  fake_rot_constraint about_z;
  about_z.projector_fn = [](const ph::quat& q, int) {
    const ph::vec4 t = umath::to_vektor(ph::quat{0, {0, 0, 1}} ^ q);
    // The square of the unit direction t is the projector on the line along t; t has length 1 as
    // long as q has.
    return umath::tensq(t);
  };
  const vec3 b = sb.pos - c;
  const vec3 u = umath::unit(b);
  auto moved = [&](const std::vector<double>& x) {
    const vec3 dx{x[0], x[1], x[2]};
    ph_sbuendel m = sb;
    m.pos += u * (u * dx);
    // The turn vector that carries b by the part of dx across it: b = (2, 0, 0) and dx = (0, 0.1,
    // 0) give (0, 0, 0.2) / 4 = (0, 0, 0.05), and 0.05 times the lever 2 is 0.1.
    vec3 w = (b ^ dx) / (b * b);
    w = vec3{0, 0, w[2]};
    kernelscene::turn(m, umath::so3_map_so3alg(w), c);
    return kernelscene::dev(m, g);
  };
  std::vector<double> cd(3);
  const double h = 1e-6;
  for (int k = 0; k < 3; ++k) {
    std::vector<double> p(3), q(3);
    p[k] = h;
    q[k] = -h;
    // The error of a central difference falls with h squared; at h = 1e-6 rounding is the larger
    // part, which the looser kGradTol allows for.
    cd[k] = (moved(p) - moved(q)) / (2 * h);
  }
  EXPECT_TRUE(close(ph::dx_shr_dev(sb, g, c, about_z).v, cd.data(), 3, kGradTol));
}

// Two bundles of one frame in two camera sequences, unlinked from any group.
struct Stereo : ::testing::Test {
  void SetUp() override {
    for (ph_kgsequenz* k : {&ka, &kb}) k->init(1, 2, 0, false, false, 0);
    // The cameras lie 0.1 apart in y and differ in orientation, so the test can tell a common
    // rotation from one computed per bundle.
    bundle(ka).pos = {1, 0, 0};
    bundle(kb).pos = {1, 0.1, 0};
    bundle(ka).orn = umath::so3_map_so3alg(vec3{0, 0.3, 0});
    bundle(kb).orn = umath::so3_map_so3alg(vec3{0, 0.5, 0});
  }
  static ph_sbuendel& bundle(ph_kgsequenz& k) { return k.sbs[0].entries[1].second; }
  ph_kgsequenz ka, kb;
};

// Moves the pair by a shear step about c = 0 and checks that one rotation q, the smallest that
// turns (1, 0, 0) to the direction of (1, 1, 0), is applied to both orientations from the left.
TEST_F(Stereo, ShearMoveTurnsBothBundlesByTheSmallestRotation) {
  const pntc2::rot_constraint_id id;
  const ph::sb_ref a{&ka, 0, 1}, b{&kb, 0, 1};
  const vec3 c{0, 0, 0}, x0{1, 0, 0};
  const mat3 oa = bundle(ka).orn, ob = bundle(kb).orn;
  EXPECT_EQ(ph::scheren(a, b, 1, vec3(), x0, c, id), x0);
  EXPECT_TRUE(close(bundle(ka).orn.m, oa.m, 9, kTight)) << "no step, no turn";
  const vec3 dx{0, 1, 0};
  EXPECT_EQ(ph::scheren(a, b, 1, dx, x0, c, id), (vec3{1, 1, 0}));
  const mat3 q = umath::so3_map_ee(vec3{1, 0, 0}, umath::unit(vec3{1, 1, 0}));
  EXPECT_TRUE(close(bundle(ka).orn.m, (q * oa).m, 9, 1e-9));
  EXPECT_TRUE(close(bundle(kb).orn.m, (q * ob).m, 9, 1e-9));
  // The vector from the first camera to the second, (0, 0.1, 0), is turned by 45 degrees about z
  // as well: the expected position is (1, 1, 0) + q (0, 0.1, 0), about (0.929, 1.071, 0).
  EXPECT_LT(umath::norm2(bundle(kb).pos - vec3{1, 1.1, 0} -
                         (q * vec3{0, 0.1, 0} - vec3{0, 0.1, 0})),
            1e-9);
}

// ---- constraint info --------------------------------------------------------------------------

// rcon or pcon with a kind given by its number, defined or not.
void build(ph::constraint_info& ci, bool rotation, int kind) {
  if (rotation)
    ci.rcon(static_cast<ph::rot_constraint_enum>(kind));
  else
    ci.pcon(static_cast<ph::pos_constraint_enum>(kind), {0, 0, 1}, {1, 2, 3});
}

TEST(ConstraintInfo, NewInfoHoldsTheIdentities) {
  const ph::constraint_info ci;
  EXPECT_EQ(ci.pos_kind, ph::pcon_none);
  EXPECT_EQ(ci.rot_kind, ph::rcon_none);
  EXPECT_STREQ(ci.pos_constraint->classname(), "pos_constraint_id");
  EXPECT_STREQ(ci.rot_constraint->classname(), "rot_constraint_id");
  EXPECT_TRUE(ci.rot_constraint_enabled);
  // The identity has to hand back r itself; a detour through a quaternion could change the last
  // bits, so the comparison is exact.
  const mat3 r = umath::so3_map_so3alg(vec3{0.3, -1.1, 2.9});
  EXPECT_EQ(ci.project_rcon(r, 0), r) << "bit for bit";
}

// An unknown kind is logged in one line and falls back to the identity constraint, but the number
// itself stays in the info, so rot_kind or pos_kind can hold a value outside the enumerators.
TEST(ConstraintInfo, UndefinedKinds) {
  struct Row {
    const char* name;
    bool rotation;
    int kind;
    std::string line;
  };
  const std::vector<Row> rows = {
      {"rotation kind 5", true, 5, "ph::constraint_info: undefined rotational constraint\n"},
      {"rotation kind 16", true, 16, "ph::constraint_info: undefined rotational constraint\n"},
      {"rotation kind -1", true, -1, "ph::constraint_info: undefined rotational constraint\n"},
      {"position kind 19", false, 19, "ph::constraint_info: undefined positional constraint\n"},
      {"position kind -3", false, -3, "ph::constraint_info: undefined positional constraint\n"},
  };
  for (const Row& r : rows) {
    ph::constraint_info ci;
    testing::internal::CaptureStderr();
    build(ci, r.rotation, r.kind);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), r.line) << r.name;
    EXPECT_EQ(r.rotation ? static_cast<int>(ci.rot_kind) : static_cast<int>(ci.pos_kind), r.kind)
        << r.name;
    EXPECT_STREQ(r.rotation ? ci.rot_constraint->classname() : ci.pos_constraint->classname(),
                 r.rotation ? "rot_constraint_id" : "pos_constraint_id")
        << r.name;
  }
}

// Every rotation kind makes its class, not established, silently.
TEST(ConstraintInfo, RotationKindsMakeTheirClass) {
  const struct {
    int kind;
    const char* cls;
  } rows[] = {
      {ph::rcon_none, "rot_constraint_id"},
      {ph::rcon_const, "rot_constraint_const"},
      {ph::rcon_lock_the, "rot_constraint_path_1_locked"},
      {ph::rcon_lock_phi, "rot_constraint_path_1_locked"},
      {ph::rcon_lock_psi, "rot_constraint_path_1_locked"},
      {ph::rcon_lock_phi_the, "rot_constraint_path_2_locked"},
      {ph::rcon_lock_the_psi, "rot_constraint_path_2_locked"},
      {ph::rcon_lock_phi_psi, "rot_constraint_path_2_locked"},
      {ph::rcon_lock_phi_the_psi, "rot_constraint_path_3_locked"},
  };
  for (const auto& r : rows) {
    ph::constraint_info ci;
    testing::internal::CaptureStderr();
    ci.rcon(static_cast<ph::rot_constraint_enum>(r.kind));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << r.kind;
    EXPECT_EQ(ci.rot_kind, r.kind);
    EXPECT_STREQ(ci.rot_constraint->classname(), r.cls) << r.kind;
    if (r.kind == ph::rcon_none) continue;
    EXPECT_FALSE(ci.rot_constraint->is_established()) << r.kind;
  }
  ph::constraint_info ci;
  ci.rcon(ph::rcon_const);
  // The cast to a reference throws std::bad_cast for another class, which fails the test.
  const auto& c = dynamic_cast<const pntc2::rot_constraint_const&>(*ci.rot_constraint);
  EXPECT_EQ(c.rotq_const, (ph::quat{0, {0, 0, 0}}));
}

// normal_orig keeps the vector as given and normal its unit form: (0, 0, 5) becomes (0, 0, 1). The
// free plane takes its defaults, y axis and origin, so even a zero normal and a NaN point pass for
// it.
TEST(ConstraintInfo, PconBuildsThePlaneKinds) {
  struct Row {
    const char* name;
    ph::pos_constraint_enum kind;
    vec3 n, x0;
    const char* classname;
    vec3 normal_orig, x0_orig;
  };
  const std::vector<Row> rows = {
      {"free plane ignores both vectors", ph::pcon_plane_free, {0, 0, 5}, {1, 2, 3}, "pos_constraint_plane_free",
       {0, 1, 0}, {0, 0, 0}},
      {"aligned plane takes the normal", ph::pcon_plane_aligned, {0, 0, 5}, {1, 2, 3}, "pos_constraint_plane_aligned",
       {0, 0, 5}, {0, 0, 0}},
      {"fixed plane takes both", ph::pcon_plane_fixed, {0, 0, 5}, {1, 2, 3}, "pos_constraint_plane_fixed",
       {0, 0, 5}, {1, 2, 3}},
      {"free plane with a zero normal", ph::pcon_plane_free, {0, 0, 0}, {kNaN, 0, 0}, "pos_constraint_plane_free",
       {0, 1, 0}, {0, 0, 0}},
  };
  for (const Row& r : rows) {
    ph::constraint_info ci;
    testing::internal::CaptureStderr();
    ci.pcon(r.kind, r.n, r.x0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << r.name;
    EXPECT_EQ(ci.pos_kind, r.kind) << r.name;
    const auto* c = dynamic_cast<const pntc2::pos_constraint_plane_base*>(ci.pos_constraint.get());
    ASSERT_NE(c, nullptr) << r.name;
    EXPECT_STREQ(c->classname(), r.classname) << r.name;
    EXPECT_EQ(c->normal_orig(), r.normal_orig) << r.name;
    EXPECT_EQ(c->normal, umath::unit(r.normal_orig)) << r.name;
    EXPECT_EQ(c->x0_orig, r.x0_orig) << r.name;
    EXPECT_EQ(c->x0, r.x0_orig) << r.name;
    EXPECT_EQ(c->num_iterations, 20) << r.name;
  }
}

TEST(ConstraintInfo, PconBuildsThePointKinds) {
  ph::constraint_info ci;
  ci.pcon(ph::pcon_point_free, {0, 0, 5}, {1, 2, 3});
  EXPECT_EQ(ci.pos_kind, ph::pcon_point_free);
  const auto* free = dynamic_cast<const pntc2::pos_constraint_point_free*>(ci.pos_constraint.get());
  ASSERT_NE(free, nullptr);
  EXPECT_EQ(free->x0, vec3()) << "the free point ignores both vectors";
  EXPECT_EQ(free->num_iterations, 20);
  // The second pcon on the same info replaces the constraint, so the pointer free must not be read
  // after this.
  ci.pcon(ph::pcon_point_fixed_by_plane, {0, 0, 5}, {1, 2, 3});
  const auto* fixed =
      dynamic_cast<const pntc2::pos_constraint_point_fixed_by_plane*>(ci.pos_constraint.get());
  ASSERT_NE(fixed, nullptr);
  EXPECT_EQ(fixed->normal, (vec3{0, 0, 5}));
  // The matrix is n n^T / (n . n): 25 / 25 leaves 1 in the last place, while normal itself keeps
  // its length 5.
  EXPECT_EQ(fixed->proj_normal, (mat3{0, 0, 0, 0, 0, 0, 0, 0, 1}));
  EXPECT_EQ(fixed->x0_orig, (vec3{1, 2, 3}));
  EXPECT_EQ(fixed->x0, (vec3{1, 2, 3}));
}

// A plane does not fix the direction of a line in it, so pcon has to pick one across the normal:
// (0, -3, 2) . (1, 2, 3) = -6 + 6 = 0. direction_orig is that choice and direction its unit form.
// The aligned kind ignores x0, the fixed kind stores it.
TEST(ConstraintInfo, PconBuildsTheLineKinds) {
  struct Row {
    const char* name;
    ph::pos_constraint_enum kind;
    vec3 n, x0;
    const char* classname;
    vec3 direction_orig, direction, x0_orig;
  };
  const std::vector<Row> rows = {
      {"free line ignores both vectors", ph::pcon_line_free, {0, 0, 5}, {1, 2, 3},
       "pos_constraint_line_free", {1, 0, 0}, {1, 0, 0}, {}},
      {"parallel to z = 0", ph::pcon_line_aligned_by_plane, {0, 0, 1}, {1, 2, 3},
       "pos_constraint_line_aligned_by_plane", {-1, 0, 0}, {-1, 0, 0}, {}},
      {"parallel to a slanted plane", ph::pcon_line_aligned_by_plane, {1, 2, 3}, {1, 2, 3},
       "pos_constraint_line_aligned_by_plane", {0, -3, 2}, umath::unit(vec3{0, -3, 2}), {}},
      {"in the plane x = 1", ph::pcon_line_fixed_by_plane, {1, 0, 0}, {1, 2, 3},
       "pos_constraint_line_fixed_by_plane", {0, 1, 0}, {0, 1, 0}, {1, 2, 3}},
  };
  for (const Row& r : rows) {
    ph::constraint_info ci;
    testing::internal::CaptureStderr();
    ci.pcon(r.kind, r.n, r.x0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << r.name;
    EXPECT_EQ(ci.pos_kind, r.kind) << r.name;
    const auto* c = dynamic_cast<const pntc2::pos_constraint_line_base*>(ci.pos_constraint.get());
    ASSERT_NE(c, nullptr) << r.name;
    EXPECT_STREQ(c->classname(), r.classname) << r.name;
    EXPECT_EQ(c->direction_orig(), r.direction_orig) << r.name;
    EXPECT_EQ(c->direction, r.direction) << r.name;
    EXPECT_EQ(c->x0_orig, r.x0_orig) << r.name;
    EXPECT_EQ(c->x0, r.x0_orig) << r.name;
    EXPECT_EQ(c->ext_u, 1.0) << r.name;
    EXPECT_EQ(c->num_iterations, 20) << r.name;
    if (const auto* b = dynamic_cast<const pntc2::pos_constraint_line_plane_bound*>(c)) {
      EXPECT_EQ(b->normal, r.n) << r.name << ": kept as given";
    }
  }
}

// Unlike the planes above, the circle stores normal_orig already normalised, so (0, 0, 5) is
// expected as (0, 0, 1) in both fields. x0 is taken by the fixed kind alone.
TEST(ConstraintInfo, PconBuildsTheCircleKinds) {
  struct Row {
    const char* name;
    ph::pos_constraint_enum kind;
    vec3 n, x0;
    const char* classname;
    vec3 normal, x0_orig;
  };
  const std::vector<Row> rows = {
      {"free circle ignores both vectors", ph::pcon_circle_free, {0, 0, 5}, {1, 2, 3},
       "pos_constraint_circle_free", {0, 1, 0}, {}},
      {"aligned circle takes the normal", ph::pcon_circle_aligned, {0, 0, 5}, {1, 2, 3},
       "pos_constraint_circle_aligned", {0, 0, 1}, {}},
      {"circle in the plane y = 150", ph::pcon_circle_fixed_by_plane, {0, 1, 0}, {0, 150, 0},
       "pos_constraint_circle_fixed_by_plane", {0, 1, 0}, {0, 150, 0}},
  };
  for (const Row& r : rows) {
    ph::constraint_info ci;
    testing::internal::CaptureStderr();
    ci.pcon(r.kind, r.n, r.x0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << r.name;
    EXPECT_EQ(ci.pos_kind, r.kind) << r.name;
    const auto* c = dynamic_cast<const pntc2::pos_constraint_circle_base*>(ci.pos_constraint.get());
    ASSERT_NE(c, nullptr) << r.name;
    EXPECT_STREQ(c->classname(), r.classname) << r.name;
    EXPECT_EQ(c->normal_orig(), r.normal) << r.name << ": stored unit";
    EXPECT_EQ(c->normal, r.normal) << r.name;
    EXPECT_EQ(c->x0_orig, r.x0_orig) << r.name;
    EXPECT_EQ(c->x0, r.x0_orig) << r.name;
    EXPECT_EQ(c->radius, 1.0) << r.name;
    EXPECT_EQ(c->num_iterations, 20) << r.name;
  }
}

// Each row has one vector without meaning: a zero, NaN or infinite normal, or a point that is not
// finite. pcon must throw before it changes the info, so the kind and the constraint object,
// compared by address, are those of the free plane built first.
TEST(ConstraintInfo, PconRefusesNormalsAndPointsWithoutMeaning) {
  struct Row {
    const char* name;
    ph::pos_constraint_enum kind;
    vec3 n, x0;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<Row> rows = {
      {"aligned, zero normal", ph::pcon_plane_aligned, {0, 0, 0}, {0, 0, 0}},
      {"aligned, NaN normal", ph::pcon_plane_aligned, {kNaN, 1, 0}, {0, 0, 0}},
      {"fixed, zero normal", ph::pcon_plane_fixed, {0, 0, 0}, {1, 2, 3}},
      {"fixed, infinite normal", ph::pcon_plane_fixed, {0, inf, 0}, {1, 2, 3}},
      {"fixed, NaN point", ph::pcon_plane_fixed, {0, 1, 0}, {1, kNaN, 3}},
      {"point in a plane, zero normal", ph::pcon_point_fixed_by_plane, {0, 0, 0}, {1, 2, 3}},
      {"point in a plane, NaN point", ph::pcon_point_fixed_by_plane, {0, 1, 0}, {kNaN, 2, 3}},
      {"line parallel to a plane, zero normal", ph::pcon_line_aligned_by_plane, {0, 0, 0}, {}},
      {"line in a plane, NaN normal", ph::pcon_line_fixed_by_plane, {kNaN, 0, 1}, {1, 2, 3}},
      {"line in a plane, infinite point", ph::pcon_line_fixed_by_plane, {0, 1, 0}, {inf, 2, 3}},
      {"aligned circle, zero normal", ph::pcon_circle_aligned, {0, 0, 0}, {}},
      {"circle in a plane, NaN normal", ph::pcon_circle_fixed_by_plane, {0, kNaN, 1}, {}},
      {"circle in a plane, NaN point", ph::pcon_circle_fixed_by_plane, {0, 1, 0}, {0, 0, kNaN}},
  };
  for (const Row& r : rows) {
    ph::constraint_info ci;
    ci.pcon(ph::pcon_plane_free, {}, {});
    const auto* before = ci.pos_constraint.get();
    EXPECT_THROW(ci.pcon(r.kind, r.n, r.x0), pntc2::error::invalid_geometry) << r.name;
    EXPECT_EQ(ci.pos_kind, ph::pcon_plane_free) << r.name << ": the info stays";
    EXPECT_EQ(ci.pos_constraint.get(), before) << r.name;
  }
}

// The channel locks give the kind of the same name; the predicates split the kinds as the
// engines need them.
TEST(ConstraintKinds, LocksAndPredicates) {
  struct Lock {
    bool x, y, z;
    ph::rot_constraint_enum rot;
    ph::pos_constraint_enum pos;
  };
  // The channels pair with the angles as x with the, y with phi and z with psi, the turns about
  // those axes; so x and y locked give rcon_lock_phi_the and pcon_lock_xy.
  const Lock locks[] = {
      {true, false, false, ph::rcon_lock_the, ph::pcon_lock_x},
      {false, true, false, ph::rcon_lock_phi, ph::pcon_lock_y},
      {true, true, false, ph::rcon_lock_phi_the, ph::pcon_lock_xy},
      {false, false, true, ph::rcon_lock_psi, ph::pcon_lock_z},
      {true, false, true, ph::rcon_lock_the_psi, ph::pcon_lock_xz},
      {false, true, true, ph::rcon_lock_phi_psi, ph::pcon_lock_yz},
      {true, true, true, ph::rcon_lock_phi_the_psi, ph::pcon_lock_xyz},
  };
  for (const Lock& l : locks) {
    const std::string row = std::to_string(l.x) + std::to_string(l.y) + std::to_string(l.z);
    EXPECT_EQ(ph::rcon_locked(l.x, l.y, l.z), l.rot) << row;
    EXPECT_EQ(ph::pcon_locked(l.x, l.y, l.z), l.pos) << row;
    EXPECT_TRUE(ph::rcon_follows_path(l.rot)) << row;
    EXPECT_TRUE(ph::pcon_locks_path(l.pos)) << row;
    EXPECT_FALSE(ph::pcon_fixes_position(l.pos)) << row;
  }
  struct Pos {
    int kind;
    bool defined, fixes, locks;
  };
  // Kinds 1 and 2 fix the position, 0, 3 and 11 are defined but neither fix nor lock, and -1 and
  // 19 are undefined and must answer false throughout.
  const Pos pos[] = {{-1, false, false, false}, {0, true, false, false}, {1, true, true, false},
                     {2, true, true, false},    {3, true, false, false}, {11, true, false, false},
                     {19, false, false, false}};
  for (const Pos& p : pos) {
    EXPECT_EQ(ph::pcon_defined(p.kind), p.defined) << "position " << p.kind;
    EXPECT_EQ(ph::pcon_fixes_position(p.kind), p.fixes) << "position " << p.kind;
    EXPECT_EQ(ph::pcon_locks_path(p.kind), p.locks) << "position " << p.kind;
  }
  struct Rot {
    int kind;
    bool defined, follows;
  };
  // Unlike for positions, an undefined number does not mean false: 1, 7 and 16 are undefined yet
  // follow the path, so rcon_follows_path does not replace a check with rcon_defined.
  const Rot rot[] = {{0, true, false}, {1, false, true}, {7, false, true}, {8, true, false},
                     {16, false, true}};
  for (const Rot& r : rot) {
    EXPECT_EQ(ph::rcon_defined(r.kind), r.defined) << "rotation " << r.kind;
    EXPECT_EQ(ph::rcon_follows_path(r.kind), r.follows) << "rotation " << r.kind;
  }
}

TEST(ConstraintInfo, ProjectionsThroughTestConstraints) {
  ph::constraint_info ci;
  auto* fake = new fake_rot_constraint;
  const ph::quat fixed = umath::h_exp_so3(vec3{0, 0.4, 0});
  // Returns twice a unit quaternion whatever comes in, so the expected matrix comes out only if
  // project_rcon copes with the length.
  fake->proj_fn = [fixed](const ph::quat&, int) { return fixed * 2.0; };
  // ci owns the fake from here on; the raw pointer stays usable for changing it as long as ci
  // holds it.
  ci.rot_constraint.reset(fake);
  const mat3 r = ci.project_rcon(umath::so3_map_so3alg(vec3{0.3, 0, 0}), 0);
  EXPECT_TRUE(close(r.m, umath::so3_map_so3alg(vec3{0, 0.4, 0}).m, 9, kTight))
      << "the rotation of a non-unit quaternion";
  // Without an established constraint the input comes back unchanged and one line is logged.
  fake->established = false;
  testing::internal::CaptureStderr();
  EXPECT_EQ(ci.project_rcon(mat3::identity(), 0), mat3::identity());
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "ph::constraint_info::project_rcon: constraint not established. internal error, "
            "needs fix\n");

  testing::internal::CaptureStderr();
  EXPECT_EQ(ci.project_pcon({1, 2, 3}, 0), (vec3{1, 2, 3}));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "ph::constraint_info::project_pcon: constraint not established. internal error, "
            "needs fix\n");
  auto* pos = new pntc2test::fake_pos_constraint;
  pos->proj_fn = [](const vec3& x, int) { return vec3{x[0], x[1], 0}; };
  ci.pos_constraint.reset(pos);
  EXPECT_EQ(ci.project_pcon({1, 2, 3}, 0), (vec3{1, 2, 0}));

  // A copy owns other objects; the source's end leaves it intact.
  auto* copy = new ph::constraint_info(ci);
  EXPECT_NE(copy->rot_constraint.get(), ci.rot_constraint.get());
  EXPECT_NE(copy->pos_constraint.get(), ci.pos_constraint.get());
  {
    // gone is copied from copy, then copy is deleted: with shared constraints the projection below
    // would read freed memory.
    ph::constraint_info gone(*copy);
    delete copy;
    EXPECT_EQ(gone.project_pcon({4, 5, 6}, 0), (vec3{4, 5, 0}));
  }
}

TEST(ConstraintInfo, EmptyListsSumToZero) {
  const ph::constraint_info ci;
  const ph_pgruppe g;
  // The outputs start at 7 and the identity, so a function that left them unwritten on an empty
  // list would fail.
  double dl = 7, ddl = 7;
  vec3 v{7, 7, 7};
  mat3 m = mat3::identity();
  ci.dl_ddl_shr_dev(std::vector<ph::ci_sb_entry>(), g, dl, ddl);
  EXPECT_EQ(dl, 0);
  EXPECT_EQ(ddl, 0);
  ci.dx_ddx_shr_dev(std::vector<ph::ci_sb_stereo_entry>(), g, v, m);
  EXPECT_EQ(v, vec3());
  EXPECT_EQ(m, mat3());
}

TEST(ConstraintInfo, PathSumsFromTheShearTerms) {
  ph_pgruppe g;
  ph_sbuendel sb;
  kernelscene::make(g, sb);
  ph_kgsequenz k;
  k.init(1, 1, 0, false, false, 0);
  k.sbs[0].entries[0].second = sb;
  k.offset = {0.1, 0, 0};
  ph::constraint_info ci;
  ci.pos_constraint->x0 = {0.5, 0.5, 0.5};
  const vec3 c{0.1, 0.2, -0.3};
  // One bundle in the list makes each sum equal to its single term, so the expected values can be
  // built from the free shear gradient ge and Hessian he.
  const std::vector<ph::ci_sb_entry> es{{{&k, 0, 0}, c, 0}};
  const vec3 ge = ph::dx_shr_dev(sb, g, c);
  const mat3 he = ph::ddx_shr_dev(sb, g, c);
  // The offset is given in the camera's axes, so orn turns it into the scene before it is added; d
  // is the lever from the constraint's point x0 to that position.
  const vec3 d = sb.pos + sb.orn * k.offset - ci.pos_constraint->x0;
  double dl, ddl;
  ci.dl_ddl_shr_dev(es, g, dl, ddl);
  EXPECT_NEAR(dl, d * ge, kTight * std::max(1.0, std::fabs(dl)));
  EXPECT_NEAR(ddl, d * (he * d), 1e-10 * std::max(1.0, std::fabs(ddl)));
  vec3 dw, dx;
  mat3 ddw, ddx;
  ci.dw_ddw_shr_dev(es, g, dw, ddw);
  EXPECT_TRUE(close(dw.v, (d ^ ge).v, 3, 1e-10));
  const mat3 dx_m = pntc2::cross_matrix(d);
  // The first term carries he over to a turn about x0; the other two are the second derivative of
  // the turn itself, weighted with the gradient.
  mat3 expect = umath::trans(dx_m) * he * dx_m + umath::tensymm(ge, d) * 0.5;
  expect -= ge * d;
  EXPECT_TRUE(close(ddw.m, expect.m, 9, 1e-10));
  ci.dx_ddx_shr_dev(es, g, dx, ddx);
  EXPECT_TRUE(close(dx.v, ge.v, 3, 1e-10));
  // The last field chooses the derivative: 0 above is compared with the shear form about c, 1 with
  // the plain dx_dev, where c plays no part.
  const std::vector<ph::ci_sb_entry> plain{{{&k, 0, 0}, c, 1}};
  ci.dx_ddx_shr_dev(plain, g, dx, ddx);
  EXPECT_TRUE(close(dx.v, ph::dx_dev(sb, g).v, 3, kTight));
  EXPECT_THROW(ci.dl_ddl_shr_dev(std::vector<ph::ci_sb_entry>{{{&k, 0, 1}, c, 0}}, g, dl, ddl),
               std::out_of_range);
}

}  // namespace
