// num::sub: linear and affine subspaces and curved submanifolds of R^3 and R^4, described
// locally by an orthonormal basis of the tangent directions (`base`, M rows), one of the
// normal directions (`cobase`, N - M rows), the two orthogonal projectors proj = base^T base
// and coproj = cobase^T cobase, and a point (`position`). A manifold keeps, after `setup` at a
// point, its tangent space there as the linear part and the point as the position.
//
// Newton steps are taken within the tangent space (`iter_newton`) or the normal space
// (`coiter_newton`) from a gradient and Hessian in ambient coordinates; the reduced Hessian is
// inverted with the 1x1, 2x2 or 3x3 inverse of umath and an exactly singular one throws
// umath::divnull. Nothing here checks the orthonormality the users provide; `get_tab` shows it.
//
// The linear, affine and manifold bases are virtual bases: an object holds one linear part and
// one position however it is reached. Quaternions are read as 4-vectors (w, x, y, z).
#ifndef MRV_NUMERICS_NUM_SUB_H
#define MRV_NUMERICS_NUM_SUB_H

#include <cmath>

#include "numerics/num_types.h"
#include "numerics/tb.h"
#include "numerics/umath.h"

namespace num::sub {

// ---- Dimensions -----------------------------------------------------------------------------

// Ambient dimension N, subspace dimension M (0 < M < N) and the shapes they give.
template <typename TYPES, int N, int M>
struct mapped_types {
  static_assert(0 < M && M < N && N <= 4, "a proper subspace of R^3 or R^4");
  using types = TYPES;
  using scalar = typename TYPES::scalar;
  static constexpr int space_dim = N;
  static constexpr int sub_dim = M;
  using vec = umath::vektor<scalar, N>;
  using mat = umath::matrix<scalar, N, N>;
  using base_mat = umath::matrix<scalar, M, N>;
  using cobase_mat = umath::matrix<scalar, N - M, N>;
  using coord = umath::vektor<scalar, M>;
};

namespace detail {

// -K^T (K H K^T)^-1 (K g): the Newton step within the row space of K.
template <typename S, int K, int N>
umath::vektor<S, N> newton_in(const umath::matrix<S, K, N>& k, const umath::vektor<S, N>& g,
                              const umath::matrix<S, N, N>& h) {
  const umath::vektor<S, K> kg = k * g;
  const umath::matrix<S, K, K> khk = k * h * umath::trans(k);
  return -(umath::trans(k) * (umath::invert(khk) * kg));
}

template <typename S, int N>
S trace(const umath::matrix<S, N, N>& a) {
  S t = a(0, 0);
  for (int i = 1; i < N; ++i) t += a(i, i);
  return t;
}

// The Euclidean norms of the rows, separated by ",", into one cell.
template <typename S, int R, int C>
void row_norms(tb::table& t, const umath::matrix<S, R, C>& a) {
  t << tb::begin;
  for (int r = 0; r < R; ++r) {
    if (r > 0) t << ",";
    t << umath::norm2(a.row(r));
  }
  t << tb::end;
}

// The rows i u, j u, k u of the quaternion products of the units i, j, k with u: with u they
// form an orthonormal basis of R^4 when u is a unit vector.
template <typename S>
umath::matrix<S, 3, 4> left_products(const umath::vektor<S, 4>& u) {
  return {-u[1], u[0],  -u[3], u[2],   //
          -u[2], u[3],  u[0],  -u[1],  //
          -u[3], -u[2], u[1],  u[0]};
}

}  // namespace detail

// ---- Bases ----------------------------------------------------------------------------------

template <typename MT>
class subspace_linear_base {
 public:
  using mapped = MT;
  using vec = typename MT::vec;
  using mat = typename MT::mat;
  using base_mat = typename MT::base_mat;
  using cobase_mat = typename MT::cobase_mat;
  static constexpr int N = MT::space_dim;
  static constexpr int M = MT::sub_dim;

  // Newton step restricted to the subspace, as an ambient displacement.
  virtual vec iter_newton(const vec& g, const mat& h) const {
    return detail::newton_in(base, g, h);
  }
  // Newton step restricted to the normal space.
  virtual vec coiter_newton(const vec& g, const mat& h) const {
    return detail::newton_in(cobase, g, h);
  }
  virtual const char* classname() const { return "subspace_linear_base"; }
  // Caption, the four matrices, and the checks of idempotence and unit rows.
  virtual void get_tab(tb::table& t) const {
    t << tb::row << tb::caption << tb::begin << classname() << " <" << N << "," << M << ">"
      << tb::end;
    t << tb::row << "proj" << proj;
    t << tb::row << "coproj" << coproj;
    t << tb::row << "base" << base;
    t << tb::row << "cobase" << cobase << tb::separator;
    t << tb::row << "idem(proj)" << tb::begin << detail::trace(proj * proj) << " <-> "
      << detail::trace(proj) << tb::end;
    t << tb::row << "idem(coproj)" << tb::begin << detail::trace(coproj * coproj) << " <-> "
      << detail::trace(coproj) << tb::end;
    t << tb::row << "norm(base)";
    detail::row_norms(t, base);
    t << tb::row << "norm(cobase)";
    detail::row_norms(t, cobase);
  }

  // |base v|^2: the squared length of the coordinates of v in a plane of R^3.
  typename MT::scalar map_dotsq(const vec& v) const
    requires(N == 3 && M == 2)
  {
    return umath::skalquad(base * v);
  }

  mat proj;
  mat coproj;
  base_mat base;
  cobase_mat cobase;
};

template <typename MT>
class subspace_affine_base : public virtual subspace_linear_base<MT> {
 public:
  using typename subspace_linear_base<MT>::vec;

  const char* classname() const override { return "subspace_affine_base"; }
  void get_tab(tb::table& t) const override {
    subspace_linear_base<MT>::get_tab(t);
    t << tb::separator << tb::row << "position" << position;
  }
  // The orthogonal projection onto the affine subspace: position + proj (p - position).
  virtual vec project_mf_point(const vec& p) const {
    return position + this->proj * (p - position);
  }

  vec position;
};

template <typename MT>
class subspace_manifold_base : public virtual subspace_affine_base<MT> {
 public:
  using typename subspace_linear_base<MT>::vec;

  const char* classname() const override { return "subspace_manifold_base"; }
  void get_tab(tb::table& t) const override { subspace_affine_base<MT>::get_tab(t); }
  // Moves the tangent frame and the position to the point of the manifold given by p.
  virtual void setup(const vec& p) = 0;
};

// ---- Linear and affine subspaces of R^3 and R^4 ---------------------------------------------

template <typename TYPES, int M>
class subspace_3d_linear : public virtual subspace_linear_base<mapped_types<TYPES, 3, M>> {};

template <typename TYPES, int M>
class subspace_3d_affine : public subspace_3d_linear<TYPES, M>,
                           public virtual subspace_affine_base<mapped_types<TYPES, 3, M>> {};

template <typename TYPES, int M>
class subspace_4d_linear : public virtual subspace_linear_base<mapped_types<TYPES, 4, M>> {
  using MT = mapped_types<TYPES, 4, M>;

 public:
  // The line spanned by b: base = unit(b) = u, cobase = i u, j u, k u. Throws umath::divnull
  // "unit" for the zero vector, leaving the subspace as it was.
  void init_by_base(const typename MT::vec& b)
    requires(M == 1)
  {
    const typename MT::vec u = umath::unit(b);
    this->base = {u[0], u[1], u[2], u[3]};
    this->cobase = detail::left_products(u);
    this->proj = umath::trans(this->base) * this->base;
    this->coproj = umath::trans(this->cobase) * this->cobase;
  }
  // The plane of rows 0 and 1 of f, whose rows are an orthonormal basis of R^4 (used as they
  // are); rows 2 and 3 span the normal plane.
  void init_by_full_base(const typename MT::mat& f)
    requires(M == 2)
  {
    for (int c = 0; c < 4; ++c) {
      this->base(0, c) = f(0, c);
      this->base(1, c) = f(1, c);
      this->cobase(0, c) = f(2, c);
      this->cobase(1, c) = f(3, c);
    }
    this->proj = umath::trans(this->base) * this->base;
    this->coproj = umath::trans(this->cobase) * this->cobase;
  }
};

template <typename TYPES, int M>
class subspace_4d_affine : public subspace_4d_linear<TYPES, M>,
                           public virtual subspace_affine_base<mapped_types<TYPES, 4, M>> {};

// ---- Spheres --------------------------------------------------------------------------------

// The 3-sphere of radius `radius` in R^4; set up at a point, its tangent basis is i u, j u, k u
// for the unit direction u of the point, and its normal u.
template <typename TYPES, int M>
class subspace_4d_sphere;

template <typename TYPES>
class subspace_4d_sphere<TYPES, 3>
    : public subspace_4d_affine<TYPES, 3>,
      public virtual subspace_manifold_base<mapped_types<TYPES, 4, 3>> {
  using MT = mapped_types<TYPES, 4, 3>;

 public:
  using vec = typename MT::vec;

  // Throws umath::divnull "unit" for the zero vector, leaving the sphere as it was.
  void setup(const vec& p) override {
    const vec u = umath::unit(p);
    this->base = detail::left_products(u);
    this->cobase = {u[0], u[1], u[2], u[3]};
    this->position = radius * u;
    this->proj = umath::trans(this->base) * this->base;
    this->coproj = umath::trans(this->cobase) * this->cobase;
  }
  // radius unit(p); throws umath::divnull "unit" for the zero vector.
  vec project_mf_point(const vec& p) const override { return radius * umath::unit(p); }

  typename MT::scalar radius = 1;
};

template <typename MT>
class subspace_sphere : public subspace_4d_sphere<typename MT::types, MT::sub_dim> {};

// A circle of R^3 about the origin: radius `radius` in the plane normal to the unit `normal`,
// whose projector `plane_proj` the user keeps as I - normal normal^T. Set up at a point, the
// line is the circle's tangent at the point's projection. A point on the axis (plane_proj p =
// 0) throws umath::divnull "unit" and changes nothing.
template <typename TYPES, int M>
class subspace_3d_sphere;

template <typename TYPES>
class subspace_3d_sphere<TYPES, 1>
    : public subspace_3d_affine<TYPES, 1>,
      public virtual subspace_manifold_base<mapped_types<TYPES, 3, 1>> {
  using MT = mapped_types<TYPES, 3, 1>;
  using S = typename MT::scalar;

 public:
  using vec = typename MT::vec;

  subspace_3d_sphere() {
    plane_proj = umath::matrix<S, 3, 3>::identity() - umath::tensq(normal);
    setup(vec{1, 0, 0});
  }

  void setup(const vec& p) override {
    const vec pos = radius * umath::unit(plane_proj * p);
    const vec b = umath::unit(normal ^ p);
    // A vector normal to b: one component zeroed, the other two swapped with a sign change,
    // keeping the two largest magnitudes so the result is far from zero.
    vec w;
    if (std::fabs(b[1]) > std::fabs(b[0]))
      w = std::fabs(b[2]) > std::fabs(b[0]) ? vec{0, -b[2], b[1]} : vec{-b[1], b[0], 0};
    else
      w = std::fabs(b[2]) > std::fabs(b[1]) ? vec{-b[2], 0, b[0]} : vec{-b[1], b[0], 0};
    const vec c1 = umath::unit(w);
    const vec c2 = umath::unit(b ^ c1);
    this->position = pos;
    this->base = {b[0], b[1], b[2]};
    this->cobase = {c1[0], c1[1], c1[2], c2[0], c2[1], c2[2]};
    this->proj = umath::trans(this->base) * this->base;
    this->coproj = umath::trans(this->cobase) * this->cobase;
  }
  // radius unit(plane_proj p).
  vec project_mf_point(const vec& p) const override {
    return radius * umath::unit(plane_proj * p);
  }

  vec normal{0, 1, 0};
  S radius = 1;
  umath::matrix<S, 3, 3> plane_proj;
};

}  // namespace num::sub

#endif
