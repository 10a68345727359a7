// Euler-angle submanifolds of the unit quaternions, in all six axis orders: points from angles
// against Hamilton products, angles and projections back, the frames set up, the debug table,
// the holder, and every derivative against central differences.
#include "numerics/num_sub_euler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

#include "numerics/tests/numerics_test_util.h"
#include "util/kiv_clone_ptr.h"

namespace num_sub_euler_test {

using T = num::types_umath<double>;
using umath::mat4d;
using umath::vek2d;
using umath::vek4d;
using quat = umath::quaternion<double>;
namespace sub = num::sub;

constexpr double kTight = 1e-14;
constexpr double kLoose = 1e-12;
constexpr double kStep = 1e-6;   // central differences
// At a step of 1e-6 rounding contributes about 1e-16 / 1e-6 = 1e-10 and truncation about 1e-12, so
// this bound leaves roughly a factor of ten.
constexpr double kDeriv = 1e-9;  // analytic against central differences
constexpr double kPi = 3.14159265358979323846;

using surface = sub::subspace_4d_rotq_euler<T, 2>;
using circle = sub::subspace_4d_rotq_euler<T, 1>;
using surface_holder = kiv::clone_ptr<kiv::cloneable_base<surface>>;
using circle_holder = kiv::clone_ptr<kiv::cloneable_base<circle>>;

// q_n(a) on the component n (1 = x, 2 = y, 3 = z).
quat axis_rotation(int n, double a) {
  // A quaternion carries half the rotation angle. With n = 3 and a = 0.8 the result is cos(0.4) +
  // sin(0.4) on z. n counts from 1, hence the index n - 1.
  quat q{std::cos(0.5 * a), {0, 0, 0}};
  q.v[n - 1] = std::sin(0.5 * a);
  return q;
}

// q_i(phi) q_j(the) q_k(psi) by Hamilton products.
vek4d euler_product(int order, double phi, double the, double psi) {
  // The table gives the axis for each of the three factors. Order 1 has the axes 2, 1, 3, so phi
  // turns about y, the about x and psi about z.
  const auto& ax = sub::euler_order_table[order];
  return umath::to_vektor(axis_rotation(ax.ijk[0], phi) ^ axis_rotation(ax.ijk[1], the) ^
                          axis_rotation(ax.ijk[2], psi));
}

// Column c: the central difference of f along coordinate c.
template <int K, typename F>
umath::matrix<double, K, 4> central(F f, const vek4d& p) {
  // Entry (r, c) is the derivative of component r by coordinate c. The shifted points leave the
  // unit sphere, so f must accept arbitrary points near p. Given trans(J) * v as f, the result is
  // the Hessians of J's components summed with the weights v.
  umath::matrix<double, K, 4> j;
  for (int c = 0; c < 4; ++c) {
    vek4d a = p, b = p;
    a[c] += kStep;
    b[c] -= kStep;
    const umath::vektor<double, K> d = (f(a) - f(b)) / (2 * kStep);
    for (int r = 0; r < K; ++r) j(r, c) = d[r];
  }
  return j;
}

// |a - b| <= kDeriv max(1, largest |b|) element by element: derivatives, and the truncation
// error of the differences, grow near the singular sets.
template <umath::flat_array X>
::testing::AssertionResult near_fd(const X& a, const X& b) {
  // Starting from 1 makes the bound absolute for small derivatives and relative for large ones:
  // with a largest element of 50 the tolerance is 5e-8.
  double scale = 1;
  for (int i = 0; i < X::n_elements; ++i) scale = std::max(scale, std::fabs(b.data()[i]));
  for (int i = 0; i < X::n_elements; ++i) {
    const double x = a.data()[i], y = b.data()[i];
    // Written as a negated <= so that a NaN on either side fails instead of passing.
    if (!(std::fabs(x - y) <= kDeriv * scale))
      return ::testing::AssertionFailure() << "element " << i << ": " << x << " vs " << y;
  }
  return ::testing::AssertionSuccess();
}

// The projector identities every set-up subspace keeps.
template <int M>
::testing::AssertionResult frame_ok(const sub::subspace_linear_base<sub::mapped_types<T, 4, M>>& s) {
  if (auto r = numtest::near(s.proj + s.coproj, mat4d::identity(), kLoose); !r)
    return r << " (proj + coproj)";
  // The base rows are stacked on the cobase rows into one 4 by 4 matrix. Its product with its
  // transpose is the identity only if the rows are of unit length and orthogonal, both within each
  // part and between the two.
  umath::matrix<double, 4, 4> f;
  for (int c = 0; c < 4; ++c) {
    for (int r = 0; r < M; ++r) f(r, c) = s.base(r, c);
    for (int r = M; r < 4; ++r) f(r, c) = s.cobase(r - M, c);
  }
  if (auto r = numtest::near(f * umath::trans(f), mat4d::identity(), kLoose); !r)
    return r << " (base and cobase orthonormal)";
  return ::testing::AssertionSuccess();
}

// ---- Surfaces -------------------------------------------------------------------------------

struct surface_family {
  std::string name;
  // Tells the tests which of the three angles is the constant, and so how to build the expected
  // point and which checks apply.
  sub::euler_angle held;
  std::function<surface_holder(int order)> make;
};

template <typename F>
surface_holder make_surface(int order) {
  // The cloneable wrapper keeps the concrete family F behind the common surface interface, so that
  // a copy of the holder makes an F again.
  return surface_holder(new kiv::cloneable<surface, F>(F(order)));
}

const std::vector<surface_family>& surface_families() {
  // The sequence matters: the holder test takes entry 0 as the family with psi held and entry 1 as
  // the one with the held.
  static const std::vector<surface_family> f = {
      {"psi held", sub::euler_angle::psi,
       make_surface<sub::subspace_4d_rotq_euler_2_psi_const<T>>},
      {"the held", sub::euler_angle::the,
       make_surface<sub::subspace_4d_rotq_euler_2_the_const<T>>},
      {"phi held", sub::euler_angle::phi,
       make_surface<sub::subspace_4d_rotq_euler_2_phi_const<T>>},
  };
  return f;
}

// The three Euler angles of a surface point: the held one and the two free ones in order.
vek4d surface_product(sub::euler_angle held, int order, double c, const vek2d& a) {
  // The constant goes into the slot of the held angle, and the free angles fill the other two in
  // the sequence phi, the, psi. With the held at 0.3 and a = (0.5, -0.2), the product uses phi =
  // 0.5, the = 0.3, psi = -0.2.
  switch (held) {
    case sub::euler_angle::psi:
      return euler_product(order, a[0], a[1], c);
    case sub::euler_angle::the:
      return euler_product(order, a[0], c, a[1]);
    default:
      return euler_product(order, c, a[0], a[1]);
  }
}

// Includes 0 and values beyond pi/2 on both sides, where the cosine is negative, but not pi/2
// itself: with the held there, the two tangent directions become parallel.
const double kHeld[] = {-2.5, -1.2, 0, 0.3, 1.0, 2.0, 3.0};

TEST(NumSubEuler2, DefaultsAreTheIdentityInOrderOne) {
  for (const auto& fam : surface_families()) {
    const surface_holder h = fam.make(sub::euler_order_default);
    const surface& s = h->obj();
    EXPECT_EQ(s.euler_order, 1) << fam.name;
    // The axes 2, 1, 3 are one swap away from 1, 2, 3, an odd permutation, so the sign is -1.
    EXPECT_EQ(s.levi_sign, -1.0) << fam.name;
    EXPECT_EQ(std::vector<int>(s.ijk, s.ijk + 3), (std::vector<int>{2, 1, 3})) << fam.name;
    EXPECT_EQ(s.const_angle(), 0) << fam.name;
    EXPECT_EQ(s.make_angles_from_point({1, 0, 0, 0}), (vek2d{0, 0})) << fam.name;
    // Exact comparison is possible, since cos(0) = 1 and sin(0) = 0 carry no rounding.
    EXPECT_EQ(s.make_point_from_angles(0, 0), (vek4d{1, 0, 0, 0})) << fam.name;
    EXPECT_EQ(s.position, (vek4d{1, 0, 0, 0})) << fam.name;
    EXPECT_TRUE(frame_ok<2>(s)) << fam.name;
  }
  // The valid orders are 0 to 5, so these are the nearest values outside on each side. A
  // constructor must reject them before they can index the axis table.
  for (int bad : {-1, 6}) {
    EXPECT_THROW(sub::subspace_4d_rotq_euler_2_the_const<T>{bad}, std::invalid_argument) << bad;
    EXPECT_THROW(sub::subspace_4d_rotq_euler_1_phi_the_const<T>{bad}, std::invalid_argument)
        << bad;
  }
}

TEST(NumSubEuler2, PsiHeldExampleIsTheHamiltonProduct) {
  sub::subspace_4d_rotq_euler_2_psi_const<T> s;
  s.init_const_angle(0.3);
  // The axes 2, 1, 3 are written out by hand, so this check does not lean on the table that
  // euler_product reads.
  const quat want = axis_rotation(2, 0.5) ^ axis_rotation(1, -0.2) ^ axis_rotation(3, 0.3);
  EXPECT_TRUE(numtest::near(s.make_point_from_angles(vek2d{0.5, -0.2}), umath::to_vektor(want),
                            kTight));
}

// Runs each family through the six orders and the held values, first on the surface and then at
// points well off it.
TEST(NumSubEuler2, PointsAnglesAndProjectionsInEveryOrder) {
  numtest::source src;
  for (const auto& fam : surface_families())
    for (int order = 0; order < 6; ++order)
      for (double c : kHeld) {
        surface_holder h = fam.make(order);
        surface& s = h->obj();
        s.init_const_angle(c);
        const std::string name = fam.name + " order " + std::to_string(order) + " held " +
                                 std::to_string(c);
        for (int n = 0; n < 4; ++n) {
          const vek2d a{src.uniform(-3, 3), src.uniform(-3, 3)};
          const vek4d q = s.make_point_from_angles(a);
          // Fatal, because the checks below take q as a point known to lie on the surface.
          ASSERT_TRUE(numtest::near(q, surface_product(fam.held, order, c, a), kTight)) << name;
          EXPECT_TRUE(numtest::near(s.project_mf_point(q), q, kLoose)) << name;
          // The points are compared and not the angles, because angles are not unique: adding 2 pi
          // to both free angles flips the sign twice and gives the same q.
          EXPECT_TRUE(numtest::near(s.make_point_from_angles(s.make_angles_from_point(q)), q,
                                    kLoose))
              << name;
          // Adding 2 pi to one free angle turns q into -q, so the surface contains both signs and
          // -q must stay where it is.
          EXPECT_TRUE(numtest::near(s.project_mf_point(-q), -q, kLoose)) << name;
          // Scaled and disturbed, p is neither of unit length nor on the surface, so the
          // projection has real work to do.
          const vek4d p = 1.7 * q + 0.4 * src.vek<4>();
          EXPECT_TRUE(numtest::near(s.project_mf_point(-p), -s.project_mf_point(p), kLoose))
              << name;
          // A tolerance of 0: the quaternion overload must give the very same numbers as the
          // vector one.
          EXPECT_TRUE(numtest::near(umath::to_vektor(s.project_mf_point(umath::to_quaternion(p))),
                                    s.project_mf_point(p), 0))
              << name;
          // The projection is the nearest point: no point of the surface near it is closer.
          const vek4d m = s.project_mf_point(p);
          const vek2d am = s.make_angles_from_point(p);
          // At a minimum the distance has no first-order change. A change of 1e-3 in one angle
          // adds about 2.5e-7 times p * m to the squared distance, small but far above rounding,
          // so a strict comparison works.
          for (const vek2d d : {vek2d{1e-3, 0}, vek2d{0, 1e-3}, vek2d{-1e-3, 1e-3}})
            EXPECT_LT(umath::skalquad(p - m),
                      umath::skalquad(p - s.make_point_from_angles(am + d)))
                << name;
        }
      }
}

TEST(NumSubEuler2, SetupStoresTheTangentFrameAtTheProjection) {
  numtest::source src;
  for (const auto& fam : surface_families())
    for (int order = 0; order < 6; ++order) {
      surface_holder h = fam.make(order);
      surface& s = h->obj();
      const std::string name = fam.name + " order " + std::to_string(order);
      for (double c : kHeld) {
        s.init_const_angle(c);
        const vek4d p = src.vek<4>();
        s.setup(p);
        EXPECT_TRUE(frame_ok<2>(s)) << name << " held " << c;
        EXPECT_TRUE(numtest::near(s.position, s.project_mf_point(p), kLoose)) << name;
        // A vector on the unit sphere is normal to the sphere at its own tip. The position itself
        // therefore serves as the last cobase row, and setup must store the identical numbers.
        EXPECT_TRUE(numtest::near(s.cobase.row(1), s.position, 0)) << name;
        const auto b = s.calc_base(p);
        EXPECT_NEAR(umath::norm2(b.row(0)), 1, kLoose) << name;
        EXPECT_NEAR(umath::norm2(b.row(1)), 1, kLoose) << name;
        // The rows of calc_base are orthogonal unless the is held. In order 1 with the = 1.0 their
        // product is -sin(1.0), about -0.84. Since frame_ok demands an orthonormal s.base in each
        // family, setup cannot simply store these two rows when the is held.
        if (fam.held != sub::euler_angle::the)
          EXPECT_TRUE(numtest::near(s.calc_proj(p), s.proj, kLoose)) << name;
        else  // the rows of calc_base meet at the angle whose cosine is e sin(the)
          EXPECT_NEAR(b.row(0) * b.row(1), s.levi_sign * std::sin(c), kLoose) << name;
      }
    }
}

// Unlike the nearest-point projection, the isogonic one reads the Euler angles of p, keeps the two
// free ones and replaces the third by the held value.
TEST(NumSubEuler2, IsogonicProjectionKeepsTheFreeAngles) {
  numtest::source src;
  for (const auto& fam : surface_families())
    for (int order = 0; order < 6; ++order) {
      surface_holder h = fam.make(order);
      surface& s = h->obj();
      s.init_const_angle(0.4);
      // The middle angle comes back through an arcsine, so it is drawn from inside (-pi/2, pi/2);
      // outside, a different triple of angles would be returned.
      const double phi = src.uniform(-3, 3), the = src.uniform(-1.5, 1.5),
                   psi = src.uniform(-3, 3);
      // All three angles are random, so p generally lies off the surface whose constant is 0.4.
      const vek4d p = euler_product(order, phi, the, psi);
      const vek2d free = fam.held == sub::euler_angle::psi   ? vek2d{phi, the}
                         : fam.held == sub::euler_angle::the ? vek2d{phi, psi}
                                                             : vek2d{the, psi};
      // The factor 3 checks that the length of p does not influence the angles read from it.
      EXPECT_TRUE(numtest::near(s.project_mf_point_isogonic(3 * p),
                                s.make_point_from_angles(free), kLoose))
          << fam.name << " order " << order;
    }
  // 2 p0 p_j / (p0^2 + p_j^2) rounds to just above 1 here: the arcsine argument is clamped
  // to the = pi/2 (and p0 < p_j puts phi at atan2(0, negative) = pi).
  sub::subspace_4d_rotq_euler_2_psi_const<T> s;
  // The two components differ only in the last digits, with the second one larger, which fixes the
  // branch of phi.
  const vek4d pole{0.7071067811865475, 0.7071067811865477, 0, 0};
  const vek4d q = s.project_mf_point_isogonic(pole);
  EXPECT_TRUE(numtest::near(q, s.make_point_from_angles(kPi, kPi / 2), kLoose));
  // Pinned: the zero vector has no angles.
  EXPECT_TRUE(std::isnan(s.project_mf_point_isogonic(vek4d())[0]));
}

// Each analytic derivative is compared with differences of the function one level below it. That
// function is itself checked, so an error shows up at the level where it arises.
TEST(NumSubEuler2, DerivativesAgreeWithCentralDifferences) {
  numtest::source src;
  for (const auto& fam : surface_families())
    for (int order = 0; order < 6; ++order)
      for (double c : kHeld) {
        surface_holder h = fam.make(order);
        const surface& s = h->obj();
        h->obj().init_const_angle(c);
        const std::string name = fam.name + " order " + std::to_string(order) + " held " +
                                 std::to_string(c);
        const vek2d a{src.uniform(-1.5, 1.5), src.uniform(-1.5, 1.5)};
        // The point is kept off the surface, because several terms vanish on it and an error in
        // them would go unseen there.
        const vek4d p = 1.3 * s.make_point_from_angles(a) + 0.25 * src.vek<4>();
        const vek4d v = src.vek<4>();
        const vek2d w = src.vek<2>();

        const auto g = s.dp_make_angles_from_point(p);
        EXPECT_TRUE(near_fd(
            g, central<2>([&](const vek4d& x) { return s.make_angles_from_point(x); }, p)))
            << name << ": angle gradients";
        // Summing the two angle Hessians with the weights w equals differentiating trans(G) * w
        // with w held fixed, so no three-index array is needed.
        EXPECT_TRUE(near_fd(
            s.ddp_contract_make_angles_from_point(p, w),
            central<4>([&](const vek4d& x) { return umath::trans(s.dp_make_angles_from_point(x)) * w; },
                       p)))
            << name << ": contracted angle Hessians";
        const mat4d j = s.dp_project_mf_point(p);
        EXPECT_TRUE(near_fd(
            j, central<4>([&](const vek4d& x) { return s.project_mf_point(x); }, p)))
            << name << ": projection Jacobian";
        // The nearest point is the gradient of half of |p|^2 minus the squared distance. Its
        // Jacobian is therefore a matrix of second derivatives and must be symmetric.
        EXPECT_TRUE(numtest::near(j, umath::trans(j), kLoose)) << name << ": J symmetric";
        EXPECT_TRUE(near_fd(
            s.ddp_contract_project_mf_point(p, v),
            central<4>([&](const vek4d& x) { return umath::trans(s.dp_project_mf_point(x)) * v; },
                       p)))
            << name << ": contracted projection Hessians";
        // central expects a vector result, so the scalar distance is wrapped as a vector of one
        // element, and the gradient below as a matrix of one row.
        const auto dist = [&](const vek4d& x) {
          return umath::vektor<double, 1>{umath::skalquad(x - s.project_mf_point(x))};
        };
        const vek4d dd = s.dp_dist(p);
        EXPECT_TRUE(near_fd(umath::matrix<double, 1, 4>{dd[0], dd[1], dd[2], dd[3]},
                                  central<1>(dist, p)))
            << name << ": distance gradient";
        // Differences of dp_dist are used, which the check just above has compared with the
        // distance itself.
        EXPECT_TRUE(near_fd(
            s.ddp_dist(p), central<4>([&](const vek4d& x) { return s.dp_dist(x); }, p)))
            << name << ": distance Hessian";

        // Symmetry and linearity hold to rounding, so they are tested at 1e-12, much tighter than
        // the differences allow.
        const mat4d hw = s.ddp_contract_make_angles_from_point(p, w);
        EXPECT_TRUE(numtest::near(hw, umath::trans(hw), kLoose)) << name << ": symmetric";
        EXPECT_TRUE(numtest::near(hw,
                                  w[0] * s.ddp_contract_make_angles_from_point(p, {1, 0}) +
                                      w[1] * s.ddp_contract_make_angles_from_point(p, {0, 1}),
                                  kLoose))
            << name << ": linear in the weights";
        // The projection ignores a positive factor on p, so its Jacobian shrinks by that factor:
        // at 2.5 p it is J / 2.5.
        EXPECT_TRUE(numtest::near(s.dp_project_mf_point(2.5 * p), j / 2.5, kLoose))
            << name << ": scale";
      }
}

// On the surface the derivatives reduce to the stored frame, which ties the analytic formulas to
// setup without difference quotients.
TEST(NumSubEuler2, DerivativesOnTheSurface) {
  numtest::source src;
  for (const auto& fam : surface_families())
    for (int order = 0; order < 6; ++order) {
      surface_holder h = fam.make(order);
      surface& s = h->obj();
      // The range stays clear of pi/2, where the tangent frame degenerates when the is held.
      s.init_const_angle(src.uniform(-1.4, 1.4));
      const std::string name = fam.name + " order " + std::to_string(order);
      const vek4d q = s.make_point_from_angles(src.uniform(-2, 2), src.uniform(-2, 2));
      s.setup(q);
      // calc_base holds 2 dq/da: G D^T = I.
      EXPECT_TRUE(numtest::near(s.dp_make_angles_from_point(q) * umath::trans(s.calc_base(q)),
                                2.0 * umath::mat2d::identity(), kLoose))
          << name;
      // To first order, a displacement along the surface is followed in full and one across it is
      // ignored, which is exactly the tangent projector.
      EXPECT_TRUE(numtest::near(s.dp_project_mf_point(q), s.proj, kLoose)) << name;
      EXPECT_TRUE(numtest::near(s.dp_dist(q), vek4d(), kLoose)) << name;
      // A displacement t along a normal direction gives the squared distance t^2, with second
      // derivative 2. Tangent directions contribute nothing.
      EXPECT_TRUE(numtest::near(s.ddp_dist(q), 2.0 * s.coproj, kLoose)) << name;
    }
  // Pinned: at the zero vector the derivatives divide by zero and say so.
  sub::subspace_4d_rotq_euler_2_the_const<T> s;
  // No exception is expected here: the division runs through in floating point, and the result is
  // recognisably not finite.
  EXPECT_FALSE(std::isfinite(s.dp_make_angles_from_point(vek4d())(0, 0)));
  EXPECT_FALSE(std::isfinite(s.dp_project_mf_point(vek4d())(0, 0)));
}

TEST(NumSubEuler2, HolderCopiesOnlyItsOwnFamily) {
  surface_holder psi = surface_families()[0].make(1);
  surface_holder the = surface_families()[1].make(1);
  surface_holder other = surface_families()[0].make(3);
  other->obj().init_const_angle(0.7);
  // Moves the frame and the position away from their defaults, so the equalities below cannot hold
  // by accident.
  other->obj().setup({0.2, 0.9, -0.1, 0.3});
  // Assignment goes through the common interface, where the compiler accepts different families.
  // The mismatch must therefore be caught at run time, both from another wrapped object and from a
  // plain surface reference.
  EXPECT_THROW(*psi = *the, std::bad_cast);
  EXPECT_THROW(*psi = the->obj(), std::bad_cast);
  // The refused assignments must leave the target unchanged.
  EXPECT_EQ(psi->obj().const_angle(), 0);
  *psi = *other;
  const vek4d p{0.3, -0.4, 0.5, 0.6};
  EXPECT_EQ(psi->obj().euler_order, 3);
  EXPECT_EQ(psi->obj().project_mf_point(p), other->obj().project_mf_point(p));
  EXPECT_EQ(psi->obj().proj, other->obj().proj);
  EXPECT_EQ(psi->obj().position, other->obj().position);
  const surface_holder copy = psi;  // clone
  // Copying a holder creates a second object, so later changes to one do not reach the other.
  EXPECT_NE(&copy->obj(), &psi->obj());
  EXPECT_EQ(copy->obj().ddp_dist(p), other->obj().ddp_dist(p));
  EXPECT_STREQ(copy->obj().classname(), "subspace_4d_rotq_euler_2_psi_const");
}

// ---- Circles --------------------------------------------------------------------------------

struct circle_family {
  std::string name;
  // The one angle that varies along the circle. The name lists the two that are held.
  sub::euler_angle free;
  std::function<circle_holder(int order)> make;
};

template <typename F>
circle_holder make_circle(int order) {
  return circle_holder(new kiv::cloneable<circle, F>(F(order)));
}

const std::vector<circle_family>& circle_families() {
  static const std::vector<circle_family> f = {
      {"the, psi held", sub::euler_angle::phi,
       make_circle<sub::subspace_4d_rotq_euler_1_the_psi_const<T>>},
      {"phi, psi held", sub::euler_angle::the,
       make_circle<sub::subspace_4d_rotq_euler_1_phi_psi_const<T>>},
      {"phi, the held", sub::euler_angle::psi,
       make_circle<sub::subspace_4d_rotq_euler_1_phi_the_const<T>>},
  };
  return f;
}

vek4d circle_product(sub::euler_angle free, int order, const vek2d& held, double a) {
  // The held pair keeps the sequence phi, the, psi around the free slot: with the free and held =
  // (0.3, -0.4), the product uses phi = 0.3, the = a, psi = -0.4.
  switch (free) {
    case sub::euler_angle::phi:
      return euler_product(order, a, held[0], held[1]);
    case sub::euler_angle::the:
      return euler_product(order, held[0], a, held[1]);
    default:
      return euler_product(order, held[0], held[1], a);
  }
}

TEST(NumSubEuler1, CurveAnglesAndProjections) {
  numtest::source src;
  for (const auto& fam : circle_families())
    for (int order = 0; order < 6; ++order) {
      circle_holder h = fam.make(order);
      circle& s = h->obj();
      const vek2d held{src.uniform(-3, 3), src.uniform(-3, 3)};
      s.init_const_angles(held[0], held[1]);
      EXPECT_EQ(s.const_angles(), held);
      const std::string name = fam.name + " order " + std::to_string(order);
      // As a vector in four dimensions the circle closes only after 4 pi, because 2 pi gives -q.
      // The angles reach almost to 2 pi on both sides, 6.2 against 6.283.
      for (double a : {-6.2, -3.5, -1.0, 0.0, 0.7, 3.0, 6.2}) {
        const vek4d q = s.make_point_from_angle(a);
        ASSERT_TRUE(numtest::near(q, circle_product(fam.free, order, held, a), kTight)) << name;
        // The angle itself must come back, so -3.5 may not be folded to 2.78: that would be the
        // point with the opposite sign.
        EXPECT_NEAR(s.make_angle_from_point(q), a, kLoose) << name << " angle " << a;
        EXPECT_TRUE(numtest::near(s.project_mf_point(q), q, kLoose)) << name;
        EXPECT_TRUE(numtest::near(s.dp_dist(q), vek4d(), kLoose)) << name;
        const vek4d p = 0.8 * q + 0.3 * src.vek<4>();
        EXPECT_TRUE(numtest::near(s.project_mf_point(-p), -s.project_mf_point(p), kLoose)) << name;
      }
    }
  // Order 1 with both held angles 0: the psi circle turns about z.
  sub::subspace_4d_rotq_euler_1_phi_the_const<T> z;
  EXPECT_TRUE(numtest::near(z.make_point_from_angle(0.8),
                            vek4d{std::cos(0.4), 0, 0, std::sin(0.4)}, kTight));
}

TEST(NumSubEuler1, IsogonicProjectionTakesTheFreeEulerAngle) {
  for (const auto& fam : circle_families()) {
    circle_holder h = fam.make(1);
    circle& s = h->obj();
    s.init_const_angles(0.6, -0.9);  // a held the stays inside (-pi/2, pi/2)
    // The free angle the is recovered by an arcsine, which covers only -pi/2 to pi/2. The loop
    // therefore skips -2.5 for this family but keeps 1.5.
    const bool arcsine = fam.free == sub::euler_angle::the;
    for (double a : {-2.5, -1.2, 0.4, 1.5}) {
      if (arcsine && std::fabs(a) > kPi / 2) continue;
      const vek4d q = s.make_point_from_angle(a);
      EXPECT_TRUE(numtest::near(s.project_mf_point_isogonic(q), q, kLoose)) << fam.name << a;
    }
    if (!arcsine) {
      // The angle read back is 4.0 - 2 pi, about -2.28. The half angle then differs by pi, which
      // flips the sign of the vector.
      const vek4d q = s.make_point_from_angle(4.0);  // beyond pi: the same rotation, -q(a)
      EXPECT_TRUE(numtest::near(s.project_mf_point_isogonic(q), -q, kLoose)) << fam.name;
    }
  }
}

TEST(NumSubEuler1, SetupStoresTheTangentLine) {
  numtest::source src;
  for (const auto& fam : circle_families())
    for (int order = 0; order < 6; ++order) {
      circle_holder h = fam.make(order);
      circle& s = h->obj();
      s.init_const_angles(src.uniform(-3, 3), src.uniform(-3, 3));
      const std::string name = fam.name + " order " + std::to_string(order);
      const vek4d p = src.vek<4>();
      s.setup(p);
      EXPECT_TRUE(frame_ok<1>(s)) << name;
      EXPECT_TRUE(numtest::near(s.position, s.project_mf_point(p), kLoose)) << name;
      EXPECT_TRUE(numtest::near(s.base, s.calc_base(p), kLoose)) << name;
      EXPECT_TRUE(numtest::near(s.proj, s.calc_proj(p), kLoose)) << name;
      // The normalised chord to a point 1e-7 further along also fixes the direction of the base:
      // it points toward growing angles. The curvature turns the chord by only some 1e-8, well
      // within the tolerance.
      EXPECT_TRUE(numtest::near(s.base.row(0), umath::unit(s.make_point_from_angle(
                                                   s.make_angle_from_point(p) + 1e-7) -
                                               s.position),
                                1e-6))
          << name << ": base along the curve";
    }
  // Before setup the frame is already orthonormal, but the position is the zero vector and not a
  // point of the circle.
  sub::subspace_4d_rotq_euler_1_the_psi_const<T> s;
  EXPECT_EQ(s.base, (umath::matrix<double, 1, 4>{1, 0, 0, 0}));
  EXPECT_EQ(s.position, vek4d());
  EXPECT_TRUE(frame_ok<1>(s));
  // Restricted to the one tangent direction, a zero matrix becomes the 1 by 1 matrix 0. It has no
  // inverse, so the step must throw.
  EXPECT_EQ(numtest::what_of([&] { s.iter_newton({1, 2, 3, 4}, mat4d()); }),
            "umath::invert(const mat1d&): error: Division by zero.");
}

TEST(NumSubEuler1, DerivativesAgreeWithCentralDifferences) {
  numtest::source src;
  for (const auto& fam : circle_families())
    for (int order = 0; order < 6; ++order)
      for (int n = 0; n < 3; ++n) {
        // The non-const reference is needed only to set the held angles; the checks then run on a
        // const one, so the evaluations must not require changes to the object.
        circle_holder h = fam.make(order);
        h->obj().init_const_angles(src.uniform(-3, 3), src.uniform(-3, 3));
        const circle& s = h->obj();
        const std::string name = fam.name + " order " + std::to_string(order);
        const vek4d p = 1.2 * s.make_point_from_angle(src.uniform(-2, 2)) + 0.3 * src.vek<4>();
        const vek4d v = src.vek<4>();
        const auto scalar = [](double x) { return umath::vektor<double, 1>{x}; };
        const vek4d g = s.dp_make_angle_from_point(p);
        EXPECT_TRUE(near_fd(
            umath::matrix<double, 1, 4>{g[0], g[1], g[2], g[3]},
            central<1>([&](const vek4d& x) { return scalar(s.make_angle_from_point(x)); }, p)))
            << name << ": angle gradient";
        // With a single angle the full 4 by 4 Hessian can be returned, with no contraction with
        // weights as on the surfaces.
        EXPECT_TRUE(near_fd(
            s.ddp_make_angle_from_point(p),
            central<4>([&](const vek4d& x) { return s.dp_make_angle_from_point(x); }, p)))
            << name << ": angle Hessian";
        EXPECT_TRUE(near_fd(
            s.dp_project_mf_point(p),
            central<4>([&](const vek4d& x) { return s.project_mf_point(x); }, p)))
            << name << ": projection Jacobian";
        // v is held constant while trans(J) * v is differentiated, which yields the weighted sum
        // of the Hessians of the four components.
        EXPECT_TRUE(near_fd(
            s.ddp_contract_project_mf_point(p, v),
            central<4>([&](const vek4d& x) { return umath::trans(s.dp_project_mf_point(x)) * v; },
                       p)))
            << name << ": contracted projection Hessians";
        const vek4d dd = s.dp_dist(p);
        EXPECT_TRUE(near_fd(
            umath::matrix<double, 1, 4>{dd[0], dd[1], dd[2], dd[3]},
            central<1>([&](const vek4d& x) { return scalar(umath::skalquad(x - s.project_mf_point(x))); },
                       p)))
            << name << ": distance gradient";
        EXPECT_TRUE(near_fd(
            s.ddp_dist(p), central<4>([&](const vek4d& x) { return s.dp_dist(x); }, p)))
            << name << ": distance Hessian";
      }
  // Pinned: a point orthogonal to the circle's plane has no nearest point.
  sub::subspace_4d_rotq_euler_1_phi_the_const<T> z;
  // This circle lies in the plane of components 0 and 3. The point sits on component 1, equally
  // far from the whole circle, so the angle and its gradient are undefined.
  EXPECT_FALSE(std::isfinite(z.dp_make_angle_from_point({0, 1, 0, 0})[0]));
}

// Calls one surface and one circle through each of their base classes. The results must be
// identical to direct calls, so the comparisons are exact.
TEST(NumSubEuler, EveryBaseReachesTheFamily) {
  using MT2 = sub::mapped_types<T, 4, 2>;
  using MT1 = sub::mapped_types<T, 4, 1>;
  sub::subspace_4d_rotq_euler_2_the_const<T> s;
  s.init_const_angle(0.8);
  sub::subspace_4d_rotq_euler_1_phi_psi_const<T> c;
  c.init_const_angles(0.3, -0.4);
  const vek4d p{0.3, -0.4, 0.5, 0.6};
  const quat qp = umath::to_quaternion(p);

  // setup is called through the base but must fill the members of s itself, as the position check
  // on the next lines shows.
  sub::subspace_manifold_base<MT2>& m2 = s;
  m2.setup(p);
  EXPECT_EQ(s.position, s.project_mf_point(p));
  const sub::subspace_affine_base<MT2>& a2 = s;
  EXPECT_EQ(a2.project_mf_point(p), s.project_mf_point(p));
  const sub::subspace_linear_base<MT2>& l2 = s;
  EXPECT_STREQ(l2.classname(), "subspace_4d_rotq_euler_2_the_const");
  const sub::subspace_4d_rotq_euler_base<MT2>& e2 = s;
  // The quaternion and the vector overload must both stay reachable through this base; an override
  // of just one of them would hide the other.
  EXPECT_EQ(umath::to_vektor(e2.project_mf_point(qp)), s.project_mf_point(p));
  EXPECT_EQ(e2.project_mf_point(p), s.project_mf_point(p));
  EXPECT_EQ(e2.ddp_dist(p), s.ddp_dist(p));

  sub::subspace_manifold_base<MT1>& m1 = c;
  m1.setup(p);
  EXPECT_EQ(c.position, c.project_mf_point(p));
  const sub::subspace_affine_base<MT1>& a1 = c;
  EXPECT_EQ(a1.project_mf_point(p), c.project_mf_point(p));
  const sub::subspace_linear_base<MT1>& l1 = c;
  EXPECT_STREQ(l1.classname(), "subspace_4d_rotq_euler_1_phi_psi_const");
  // The identity as matrix keeps the reduced 1 by 1 matrix at 1, since the base row has unit
  // length, so the inversion goes through.
  EXPECT_EQ(l1.iter_newton(p, mat4d::identity()), c.iter_newton(p, mat4d::identity()));
  const sub::subspace_4d_rotq_euler_base<MT1>& e1 = c;
  EXPECT_EQ(umath::to_vektor(e1.project_mf_point(qp)), c.project_mf_point(p));
}

// ---- Debug tables ---------------------------------------------------------------------------

TEST(NumSubEuler, DebugTableEndsWithPositionAndAxes) {
  struct tab_case {
    std::string name;
    // Builds the object and writes its table in one go, so cases of different types fit in one
    // array.
    std::function<void(tb::table&)> fill;
    std::string caption;
    std::string ijk;
    std::string idem;
  };
  const tab_case cases[] = {
      {"phi held, order 1",
       [](tb::table& t) { sub::subspace_4d_rotq_euler_2_phi_const<T>().get_tab(t); },
       "subspace_4d_rotq_euler_2_phi_const <4,2>", "213", "2 <-> 2"},
      {"the and psi held, order 0",
       [](tb::table& t) {
         // Order 0 keeps the axes in their natural sequence, which gives the text 123; the case
         // before it uses the default order 1 and gives 213.
         sub::subspace_4d_rotq_euler_1_the_psi_const<T> s(0);
         s.setup({1, 0.2, 0, 0});
         s.get_tab(t);
       },
       "subspace_4d_rotq_euler_1_the_psi_const <4,1>", "123", "1 <-> 1"},
  };
  for (const auto& c : cases) {
    tb::table t;
    c.fill(t);
    const auto& rows = t.body().rows;
    // Fatal, because the rows are addressed by fixed index below and a shorter table would be read
    // past its end.
    ASSERT_EQ(rows.size(), 11u) << c.name;
    EXPECT_EQ(rows[0]->cells[0]->text.str(), c.caption) << c.name;
    EXPECT_EQ(rows[9]->cells[0]->text.str(), "position") << c.name;
    EXPECT_TRUE(rows[9]->separator_flag) << c.name;
    EXPECT_EQ(rows[10]->cells[0]->text.str(), "ijk") << c.name;
    EXPECT_EQ(rows[10]->cells[1]->text.str(), c.ijk) << c.name;
    // Both numbers equal the dimension of the subspace: 2 for the surface and 1 for the circle.
    EXPECT_EQ(rows[5]->cells[1]->text.str(), c.idem) << c.name;
  }
}

}  // namespace
