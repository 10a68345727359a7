// num::sub Euler-angle submanifolds of the unit quaternions: the rotations
// q = q_i(phi) q_j(the) q_k(psi), q_n(a) = (cos(a/2), sin(a/2) e_n), with one angle held (a
// surface of S^3 with two free angles, subspace_4d_rotq_euler_2_*) or two held (a great circle
// with one free angle, subspace_4d_rotq_euler_1_*). (i, j, k) is the axis order of `euler_order`
// (table below), read as component indices of the 4-vector (component 0 is the scalar part);
// `levi_sign` is its permutation sign e. Applied as q v q*, the third axis turns first.
//
// Each object maps angles to points and back (the angles of the nearest point), projects onto
// the submanifold and gives the exact first and second derivatives of the angle map, of the
// projection and of the squared distance by the input point, each evaluated at the point given
// and independent of the last `setup`. `setup` stores the tangent space at the projection of a
// point as the object's linear part. No operation normalises its input; angles are radians.
//
// Singular inputs are not guarded: where both forms of one arc tangent vanish (the zero vector,
// points without a unique nearest point) the angles come from atan2(0, 0) = 0 and the
// derivatives divide by zero, returning infinities or NaN as they come. The held-the surface
// degenerates at |the| = pi/2 (gimbal lock).
#ifndef MRV_NUMERICS_NUM_SUB_EULER_H
#define MRV_NUMERICS_NUM_SUB_EULER_H

#include <cmath>
#include <stdexcept>

#include "numerics/num_sub.h"
#include "numerics/num_types.h"
#include "numerics/umath.h"

namespace num::sub {

// ---- Axis orders ----------------------------------------------------------------------------

struct euler_axes {
  int ijk[3];
  double levi_sign;
};

// euler_order -> (i, j, k), e.
inline constexpr euler_axes euler_order_table[6] = {
    {{1, 2, 3}, +1.0}, {{2, 1, 3}, -1.0}, {{2, 3, 1}, +1.0},
    {{3, 2, 1}, -1.0}, {{3, 1, 2}, +1.0}, {{1, 3, 2}, -1.0},
};

// The order every rotation constraint of the core uses: (2, 1, 3), psi about z first.
inline constexpr int euler_order_default = 1;

namespace detail {

// cos and sin of half an angle; `d` is the pair of its derivative by the angle.
struct half_angle {
  double c, s;
  static half_angle of(double a) { return {std::cos(0.5 * a), std::sin(0.5 * a)}; }
  half_angle d() const { return {-0.5 * s, 0.5 * c}; }
};

// The gradient and Hessian of atan2(b.p, a.p) by p.
template <typename V, typename M>
void atan2_derivatives(const V& a, const V& b, const V& p, V* grad, M* hess) {
  const double x = a * p, y = b * p, r2 = x * x + y * y;
  const V n = x * b - y * a;
  if (grad != nullptr) *grad = n / r2;
  if (hess != nullptr)
    *hess = ((umath::ten(b, a) - umath::ten(a, b)) * r2 - 2.0 * umath::ten(n, x * a + y * b)) /
            (r2 * r2);
}

}  // namespace detail

// ---- The Euler base -------------------------------------------------------------------------

template <typename MT>
class subspace_4d_rotq_euler_base : public virtual subspace_manifold_base<MT> {
 public:
  using vec = typename MT::vec;
  using mat = typename MT::mat;
  using quat = umath::quaternion<typename MT::scalar>;

  // Throws std::invalid_argument for an order outside 0 to 5.
  explicit subspace_4d_rotq_euler_base(int order = euler_order_default) {
    if (order < 0 || order > 5)
      throw std::invalid_argument("num::sub: Euler axis order outside 0..5");
    euler_order = order;
    levi_sign = euler_order_table[order].levi_sign;
    for (int n = 0; n < 3; ++n) ijk[n] = euler_order_table[order].ijk[n];
  }

  const char* classname() const override { return "subspace_4d_rotq_euler_base"; }
  // The rows of the manifold, a rule, and the axis order as "ijk".
  void get_tab(tb::table& t) const override {
    subspace_manifold_base<MT>::get_tab(t);
    t << tb::separator << tb::row << "ijk" << tb::begin << ijk[0] << ijk[1] << ijk[2] << tb::end;
  }

  // The projector onto the tangent space at the projection of p, from calc_base.
  virtual mat calc_proj(const vec& p) const = 0;
  // The point of the submanifold with the free Euler angles of p itself, the held ones
  // replaced by the constants.
  virtual vec project_mf_point_isogonic(const vec& p) const = 0;
  // J(r, c) = dP_r / dp_c of the projection P.
  virtual mat dp_project_mf_point(const vec& p) const = 0;
  // sum_r v_r (Hessian of P_r).
  virtual mat ddp_contract_project_mf_point(const vec& p, const vec& v) const = 0;
  // Gradient and Hessian of |p - P(p)|^2.
  virtual vec dp_dist(const vec& p) const = 0;
  virtual mat ddp_dist(const vec& p) const = 0;
  using subspace_affine_base<MT>::project_mf_point;
  virtual quat project_mf_point(const quat& q) const = 0;

  int euler_order;
  double levi_sign;
  int ijk[3];

 protected:
  // q_i(phi) q_j(the) q_k(psi) from the half-angle pairs; linear in each pair, so a pair
  // replaced by its derivative gives the derivative by that angle.
  vec point(detail::half_angle f, detail::half_angle t, detail::half_angle s) const {
    const double e = levi_sign;
    vec q;
    q[0] = f.c * t.c * s.c - e * f.s * t.s * s.s;
    q[ijk[0]] = f.s * t.c * s.c + e * f.c * t.s * s.s;
    q[ijk[1]] = f.c * t.s * s.c - e * f.s * t.c * s.s;
    q[ijk[2]] = f.c * t.c * s.s + e * f.s * t.s * s.c;
    return q;
  }

  // The Euler angles of p in the order of `euler_order`; the arcsine argument is clamped, so
  // a unit p that rounds past a pole gives the = +-pi/2. The zero vector gives NaN.
  void euler_angles(const vec& p, double& phi, double& the, double& psi) const {
    const euler_axes& ax = euler_order_table[euler_order];
    const double e = ax.levi_sign;
    const double p0 = p[0], pi = p[ax.ijk[0]], pj = p[ax.ijk[1]], pk = p[ax.ijk[2]];
    phi = std::atan2(2 * (p0 * pi - e * pj * pk), p0 * p0 + pk * pk - pi * pi - pj * pj);
    double x = 2 * (p0 * pj + e * pi * pk) / (p0 * p0 + pi * pi + pj * pj + pk * pk);
    if (x < -1) x = -1;
    if (x > 1) x = 1;
    the = std::asin(x);
    psi = std::atan2(2 * (p0 * pk - e * pi * pj), p0 * p0 + pi * pi - pj * pj - pk * pk);
  }
};

template <typename TYPES, int M>
class subspace_4d_rotq_euler;

// Which Euler angle is held (surfaces) or free (circles).
enum class euler_angle { phi, the, psi };

// ---- Surfaces: one angle held ---------------------------------------------------------------

template <typename TYPES>
class subspace_4d_rotq_euler<TYPES, 2>
    : public subspace_4d_affine<TYPES, 2>,
      public virtual subspace_4d_rotq_euler_base<mapped_types<TYPES, 4, 2>> {
  using MT = mapped_types<TYPES, 4, 2>;

 public:
  using vec = typename MT::vec;
  using mat = typename MT::mat;
  using quat = umath::quaternion<typename MT::scalar>;
  using vec2 = umath::vektor<typename MT::scalar, 2>;
  using mat24 = umath::matrix<typename MT::scalar, 2, 4>;

  virtual void init_const_angle(double a) = 0;
  virtual double const_angle() const = 0;
  // The nearest point: the point of the angles of p.
  vec project_mf_point(const vec& p) const override {
    return make_point_from_angles(make_angles_from_point(p));
  }
  // Rows 2 dq/da1 and 2 dq/da2 at the angles of p (unit rows; orthogonal unless the is held).
  virtual mat24 calc_base(const vec& p) const = 0;
  quat project_mf_point(const quat& q) const override {
    return umath::to_quaternion(project_mf_point(umath::to_vektor(q)));
  }
  virtual vec make_point_from_angles(const vec2& a) const {
    return make_point_from_angles(a[0], a[1]);
  }
  virtual vec make_point_from_angles(double a1, double a2) const = 0;
  // The free angles of the nearest point, each in [-2 pi, 2 pi].
  virtual vec2 make_angles_from_point(const vec& p) const = 0;
  // Row m: the gradient of angle m by p.
  virtual mat24 dp_make_angles_from_point(const vec& p) const = 0;
  // w1 (Hessian of angle 1) + w2 (Hessian of angle 2).
  virtual mat ddp_contract_make_angles_from_point(const vec& p, const vec2& w) const = 0;
};

// The three surfaces in one template: H is the held angle. Free angles (a1, a2): (phi, the)
// with psi held, (phi, psi) with the held, (the, psi) with phi held.
//
// The angles of the nearest point come from two half-sums A, B, each one arc tangent of two
// linear forms of p (coefficient rows aA, bA, aB, bB): with an end angle held they are the
// components of p divided by the held factor; with the held they are the two pairs
// q0 +- e q_j, q_i +- q_k, each weighted by its own factor C +- e S so that its sign stays
// right for every held angle (the factors change sign where the passes +-pi/2).
template <typename TYPES, euler_angle H>
class subspace_4d_rotq_euler_2 final : public subspace_4d_rotq_euler<TYPES, 2> {
  using MT = mapped_types<TYPES, 4, 2>;
  using base_type = subspace_4d_rotq_euler_base<MT>;
  using half = detail::half_angle;

 public:
  using vec = typename MT::vec;
  using mat = typename MT::mat;
  using vec2 = umath::vektor<double, 2>;
  using mat24 = umath::matrix<double, 2, 4>;

  // Held angle 0, set up at the identity.
  explicit subspace_4d_rotq_euler_2(int order = euler_order_default) : base_type(order) {
    setup(vec{1, 0, 0, 0});
  }

  void init_const_angle(double a) override {
    angle = a;
    cos_half = std::cos(0.5 * a);
    sin_half = std::sin(0.5 * a);
  }
  double const_angle() const override { return angle; }

  mat24 calc_base(const vec& p) const override {
    const vec2 a = make_angles_from_point(p);
    const half h1 = half::of(a[0]), h2 = half::of(a[1]);
    return rows(2.0 * at(h1.d(), h2), 2.0 * at(h1, h2.d()));
  }
  vec make_point_from_angles(double a1, double a2) const override {
    return at(half::of(a1), half::of(a2));
  }
  using subspace_4d_rotq_euler<TYPES, 2>::make_point_from_angles;

  vec2 make_angles_from_point(const vec& p) const override {
    vec aA, bA, aB, bB;
    forms(aA, bA, aB, bB);
    const double A = std::atan2(bA * p, aA * p), B = std::atan2(bB * p, aB * p);
    if constexpr (H == euler_angle::phi) return {A - B, A + B};
    return {A + B, A - B};
  }

  mat24 dp_make_angles_from_point(const vec& p) const override {
    vec aA, bA, aB, bB, gA, gB;
    forms(aA, bA, aB, bB);
    detail::atan2_derivatives<vec, mat>(aA, bA, p, &gA, nullptr);
    detail::atan2_derivatives<vec, mat>(aB, bB, p, &gB, nullptr);
    if constexpr (H == euler_angle::phi) return rows(gA - gB, gA + gB);
    return rows(gA + gB, gA - gB);
  }

  mat ddp_contract_make_angles_from_point(const vec& p, const vec2& w) const override {
    vec aA, bA, aB, bB;
    mat hA, hB;
    forms(aA, bA, aB, bB);
    detail::atan2_derivatives<vec, mat>(aA, bA, p, nullptr, &hA);
    detail::atan2_derivatives<vec, mat>(aB, bB, p, nullptr, &hB);
    const double wB = H == euler_angle::phi ? w[1] - w[0] : w[0] - w[1];
    return (w[0] + w[1]) * hA + wB * hB;
  }

  const char* classname() const override {
    if constexpr (H == euler_angle::psi) return "subspace_4d_rotq_euler_2_psi_const";
    if constexpr (H == euler_angle::the) return "subspace_4d_rotq_euler_2_the_const";
    return "subspace_4d_rotq_euler_2_phi_const";
  }

  // Position: the projection q of p; base: the unit tangents by the two angles (with the
  // held, the first made orthogonal to the second); cobase: the normal within S^3, then q.
  void setup(const vec& p) override {
    const vec2 a = make_angles_from_point(p);
    const half h1 = half::of(a[0]), h2 = half::of(a[1]);
    const vec q = at(h1, h2);
    const vec t1 = at(h1.d(), h2), t2 = at(h1, h2.d());
    const vec b2 = umath::unit(t2);
    const vec b1 =
        H == euler_angle::the ? umath::unit(t1 - umath::tensq(b2) * t1) : umath::unit(t1);
    const vec n = umath::unit(umath::wdg(t1, t2, q));
    this->position = q;
    this->base = rows(b1, b2);
    this->cobase = rows(n, q);
    this->proj = umath::trans(this->base) * this->base;
    this->coproj = umath::trans(this->cobase) * this->cobase;
  }

  mat calc_proj(const vec& p) const override {
    const mat24 b = calc_base(p);
    return umath::trans(b) * b;
  }

  vec project_mf_point_isogonic(const vec& p) const override {
    double phi, the, psi;
    this->euler_angles(p, phi, the, psi);
    if constexpr (H == euler_angle::psi) return make_point_from_angles(phi, the);
    if constexpr (H == euler_angle::the) return make_point_from_angles(phi, psi);
    return make_point_from_angles(the, psi);
  }

  // J = D^T G: the curve derivatives D by the angles times the angle gradients G.
  mat dp_project_mf_point(const vec& p) const override {
    const vec2 a = make_angles_from_point(p);
    const half h1 = half::of(a[0]), h2 = half::of(a[1]);
    const mat24 d = rows(at(h1.d(), h2), at(h1, h2.d()));
    return umath::trans(d) * dp_make_angles_from_point(p);
  }

  // G^T K G + the angle Hessians contracted with D v, K(m, n) = v . d2q / da_m da_n.
  mat ddp_contract_project_mf_point(const vec& p, const vec& v) const override {
    const vec2 a = make_angles_from_point(p);
    const half h1 = half::of(a[0]), h2 = half::of(a[1]);
    const vec q = at(h1, h2);
    const mat24 d = rows(at(h1.d(), h2), at(h1, h2.d()));
    const mat24 g = dp_make_angles_from_point(p);
    const double kd = -0.25 * (v * q), km = v * at(h1.d(), h2.d());
    const umath::matrix<double, 2, 2> k{kd, km, km, kd};
    const mat h1m = (umath::trans(g) * k) * g;
    return h1m + ddp_contract_make_angles_from_point(p, d * v);
  }

  vec dp_dist(const vec& p) const override {
    const vec d = p - this->project_mf_point(p);
    return 2.0 * ((mat::identity() - dp_project_mf_point(p)) * d);
  }

  mat ddp_dist(const vec& p) const override {
    const vec d = p - this->project_mf_point(p);
    const mat ij = mat::identity() - dp_project_mf_point(p);
    return 2.0 * (umath::trans(ij) * ij - ddp_contract_project_mf_point(p, d));
  }

  double angle = 0;
  double cos_half = 1;
  double sin_half = 0;

 private:
  static mat24 rows(const vec& r0, const vec& r1) {
    return {r0[0], r0[1], r0[2], r0[3], r1[0], r1[1], r1[2], r1[3]};
  }

  // The point of the free half-angle pairs (or their derivatives) with the held angle.
  vec at(half h1, half h2) const {
    const half held{cos_half, sin_half};
    if constexpr (H == euler_angle::psi) return this->point(h1, h2, held);
    if constexpr (H == euler_angle::the) return this->point(h1, held, h2);
    return this->point(held, h1, h2);
  }

  // The coefficient rows of the forms x_A = aA.p, y_A = bA.p, x_B = aB.p, y_B = bB.p.
  void forms(vec& aA, vec& bA, vec& aB, vec& bB) const {
    const double C = cos_half, S = sin_half, e = this->levi_sign;
    const int i = this->ijk[0], j = this->ijk[1], k = this->ijk[2];
    aA = bA = aB = bB = vec{};
    if constexpr (H == euler_angle::psi) {
      aA[0] = C + e * S, aA[k] = S - e * C;
      bA[i] = C + e * S, bA[j] = C - e * S;
      aB[0] = C - e * S, aB[k] = e * C + S;
      bB[i] = C - e * S, bB[j] = -C - e * S;
    } else if constexpr (H == euler_angle::the) {
      const double fp = C + e * S, fm = C - e * S;
      aA[0] = fp, aA[j] = e * fp;
      bA[i] = fp, bA[k] = fp;
      aB[0] = fm, aB[j] = -e * fm;
      bB[i] = fm, bB[k] = -fm;
    } else {
      aA[0] = C + e * S, aA[i] = S - e * C;
      bA[j] = C - e * S, bA[k] = C + e * S;
      aB[0] = C - e * S, aB[i] = e * C + S;
      bB[j] = -C - e * S, bB[k] = C - e * S;
    }
  }
};

template <typename TYPES>
using subspace_4d_rotq_euler_2_psi_const = subspace_4d_rotq_euler_2<TYPES, euler_angle::psi>;
template <typename TYPES>
using subspace_4d_rotq_euler_2_the_const = subspace_4d_rotq_euler_2<TYPES, euler_angle::the>;
template <typename TYPES>
using subspace_4d_rotq_euler_2_phi_const = subspace_4d_rotq_euler_2<TYPES, euler_angle::phi>;

// ---- Circles: two angles held ---------------------------------------------------------------

template <typename TYPES>
class subspace_4d_rotq_euler<TYPES, 1>
    : public subspace_4d_affine<TYPES, 1>,
      public virtual subspace_4d_rotq_euler_base<mapped_types<TYPES, 4, 1>> {
  using MT = mapped_types<TYPES, 4, 1>;

 public:
  using vec = typename MT::vec;
  using mat = typename MT::mat;
  using quat = umath::quaternion<typename MT::scalar>;
  using vec2 = umath::vektor<typename MT::scalar, 2>;
  using mat14 = umath::matrix<typename MT::scalar, 1, 4>;

  virtual void init_const_angles(double a, double b) = 0;
  virtual vec2 const_angles() const = 0;
  // The nearest point of the circle: the point of the angle of p.
  vec project_mf_point(const vec& p) const override {
    return make_point_from_angle(make_angle_from_point(p));
  }
  quat project_mf_point(const quat& q) const override {
    return umath::to_quaternion(project_mf_point(umath::to_vektor(q)));
  }
  // The unit tangent at the projection of p.
  virtual mat14 calc_base(const vec& p) const = 0;
  virtual vec make_point_from_angle(double a) const = 0;
  // The free angle of the nearest point, in (-2 pi, 2 pi].
  virtual double make_angle_from_point(const vec& p) const = 0;
  virtual vec dp_make_angle_from_point(const vec& p) const = 0;
  virtual mat ddp_make_angle_from_point(const vec& p) const = 0;
};

// The three circles in one template: F is the free angle; the held ones are (angle_a,
// angle_b) = (the, psi), (phi, psi) or (phi, the). The circle is q(a) = cos(a/2) U +
// sin(a/2) V with U, V the points of the free angle 0 and pi, orthonormal; the nearest point
// of p has the angle 2 atan2(p.V, p.U).
template <typename TYPES, euler_angle F>
class subspace_4d_rotq_euler_1 final : public subspace_4d_rotq_euler<TYPES, 1> {
  using MT = mapped_types<TYPES, 4, 1>;
  using base_type = subspace_4d_rotq_euler_base<MT>;
  using half = detail::half_angle;

 public:
  using vec = typename MT::vec;
  using mat = typename MT::mat;
  using vec2 = umath::vektor<double, 2>;
  using mat14 = umath::matrix<double, 1, 4>;

  // Held angles 0; the line of the first axis through the origin until set up.
  explicit subspace_4d_rotq_euler_1(int order = euler_order_default) : base_type(order) {
    this->base = {1, 0, 0, 0};
    this->cobase = {0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    this->proj = umath::trans(this->base) * this->base;
    this->coproj = umath::trans(this->cobase) * this->cobase;
  }

  void init_const_angles(double a, double b) override {
    angle_a = a;
    angle_b = b;
    cos_half_a = std::cos(0.5 * a);
    sin_half_a = std::sin(0.5 * a);
    cos_half_b = std::cos(0.5 * b);
    sin_half_b = std::sin(0.5 * b);
  }
  vec2 const_angles() const override { return {angle_a, angle_b}; }

  mat14 calc_base(const vec& p) const override {
    const vec t = 2.0 * tangent(make_angle_from_point(p));
    return {t[0], t[1], t[2], t[3]};
  }
  vec make_point_from_angle(double a) const override {
    const half h = half::of(a);
    return h.c * u() + h.s * v();
  }
  double make_angle_from_point(const vec& p) const override {
    return 2 * std::atan2(p * v(), p * u());
  }
  vec dp_make_angle_from_point(const vec& p) const override {
    const vec uu = u(), vv = v();
    const double x = p * uu, y = p * vv, r2 = x * x + y * y;
    return (2 * x / r2) * vv - (2 * y / r2) * uu;
  }
  // G^T M G with G the rows U, V.
  mat ddp_make_angle_from_point(const vec& p) const override {
    const vec uu = u(), vv = v();
    const double x = p * uu, y = p * vv, r2 = x * x + y * y, r4 = r2 * r2;
    const double m00 = 4 * x * y / r4, m01 = 2 * (y * y - x * x) / r4;
    return m00 * umath::tensq(uu) + m01 * umath::tensymm(uu, vv) - m00 * umath::tensq(vv);
  }

  const char* classname() const override {
    if constexpr (F == euler_angle::phi) return "subspace_4d_rotq_euler_1_the_psi_const";
    if constexpr (F == euler_angle::the) return "subspace_4d_rotq_euler_1_phi_psi_const";
    return "subspace_4d_rotq_euler_1_phi_the_const";
  }

  // Position: the projection of p; base: the unit tangent there; cobase: i u, j u, k u.
  void setup(const vec& p) override {
    const double a = make_angle_from_point(p);
    const vec pos = make_point_from_angle(a);
    this->init_by_base(tangent(a));
    this->position = pos;
  }

  mat calc_proj(const vec& p) const override {
    const mat14 b = calc_base(p);
    return umath::trans(b) * b;
  }

  vec project_mf_point_isogonic(const vec& p) const override {
    double phi, the, psi;
    this->euler_angles(p, phi, the, psi);
    return make_point_from_angle(F == euler_angle::phi ? phi : F == euler_angle::the ? the : psi);
  }

  mat dp_project_mf_point(const vec& p) const override {
    return umath::ten(tangent(make_angle_from_point(p)), dp_make_angle_from_point(p));
  }

  // (v . q'') grad a grad a^T + (v . q') Hessian of a, with q'' = -q / 4.
  mat ddp_contract_project_mf_point(const vec& p, const vec& w) const override {
    const double a = make_angle_from_point(p);
    const vec g = dp_make_angle_from_point(p);
    const double vq2 = -0.25 * (w * make_point_from_angle(a));
    return vq2 * umath::tensq(g) + (w * tangent(a)) * ddp_make_angle_from_point(p);
  }

  vec dp_dist(const vec& p) const override {
    const vec d = p - this->project_mf_point(p);
    return 2.0 * ((mat::identity() - dp_project_mf_point(p)) * d);
  }

  mat ddp_dist(const vec& p) const override {
    const vec d = p - this->project_mf_point(p);
    const mat ij = mat::identity() - dp_project_mf_point(p);
    return 2.0 * (ij * umath::trans(ij) - ddp_contract_project_mf_point(p, d));
  }

  double angle_a = 0;
  double angle_b = 0;
  double cos_half_a = 1;
  double sin_half_a = 0;
  double cos_half_b = 1;
  double sin_half_b = 0;

 private:
  // The point of the free half-angle pair h with the held angles.
  vec at(half h) const {
    const half a{cos_half_a, sin_half_a}, b{cos_half_b, sin_half_b};
    if constexpr (F == euler_angle::phi) return this->point(h, a, b);
    if constexpr (F == euler_angle::the) return this->point(a, h, b);
    return this->point(a, b, h);
  }
  vec u() const { return at({1, 0}); }
  vec v() const { return at({0, 1}); }
  // dq/da = (-sin(a/2) U + cos(a/2) V) / 2.
  vec tangent(double a) const {
    const half h = half::of(a).d();
    return h.c * u() + h.s * v();
  }
};

template <typename TYPES>
using subspace_4d_rotq_euler_1_the_psi_const = subspace_4d_rotq_euler_1<TYPES, euler_angle::phi>;
template <typename TYPES>
using subspace_4d_rotq_euler_1_phi_psi_const = subspace_4d_rotq_euler_1<TYPES, euler_angle::the>;
template <typename TYPES>
using subspace_4d_rotq_euler_1_phi_the_const = subspace_4d_rotq_euler_1<TYPES, euler_angle::psi>;

}  // namespace num::sub

#endif
