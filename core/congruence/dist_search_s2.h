// Direction searches on the sphere for the sample fits of the projected congruence fits. A
// record holds four pairs (p_k, q_k) and a linear subspace of rank K with its orthonormal
// frame b1, b2, b3 (rank 1: b1 spans the measured line; rank 2: b1, b2 span the measured
// plane, b3 is its normal). A search finds x -> s R x + t taking the q onto the p as far as
// the subspace sees: it tries the rotation belonging to each of the 492 directions of the
// icosahedron subdivided in 7 (numerics' distribution, walked in its fixed order, so that of
// equal values the earlier direction wins), then refines rotation and scale by Newton steps.
// The record is built once per fit and reused for every sample; a search allocates nothing
// and throws only umath::divnull, for an exactly singular reduced Hessian (four coincident q
// among other cases).
#ifndef MRV_CORE_CONGRUENCE_DIST_SEARCH_S2_H
#define MRV_CORE_CONGRUENCE_DIST_SEARCH_S2_H

#include <array>
#include <cmath>
#include <limits>

#include "numerics/dist.h"
#include "numerics/num_sub.h"
#include "numerics/plh_polyhedron.h"
#include "numerics/umath.h"
#include "numerics/umath_direct_product.h"

namespace dist {

using umath::mat3d;
using umath::vek2d;
using umath::vek3d;

using icosahedron_directions =
    distribution_s2_polyhedron<plh::plato::icosahedron<num::types_umath<double>>, 7>;
using quad = std::array<vek3d, 4>;

// The cross-product matrix [y]x, [y]x z = y ^ z.
inline mat3d cross_matrix(const vek3d& y) {
  return {0, -y[2], y[1], y[2], 0, -y[0], -y[1], y[0], 0};
}

// Gradient and Hessian of |pi (exp(w) y - x)|^2 by a rotation vector w at 0, with
// f = pi (y - x): (2 y ^ f, y f^T + f y^T - 2 (y . f) I - 2 [y]x pi [y]x). The last term is
// the Gauss-Newton part, the others the curvature of the rotation.
inline umath::direct_product<vek3d, mat3d> dw_ddw_proj(const vek3d& y, const vek3d& f,
                                                       const mat3d& pi) {
  const mat3d c = cross_matrix(y);
  return {(y ^ f) * 2.0,
          umath::tensymm(y, f) - mat3d::identity() * (2 * (y * f)) - c * pi * c * 2.0};
}

// Sets the frame of s from three orthonormal rows: the first K span the subspace; the
// projectors are built from them.
template <typename S, int K>
void set_frame(S& s, const vek3d (&rows)[3]) {
  s.proj = mat3d{};
  s.coproj = mat3d{};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      if (r < K)
        s.base(r, c) = rows[r][c];
      else
        s.cobase(r - K, c) = rows[r][c];
    }
  for (int r = 0; r < 3; ++r) (r < K ? s.proj : s.coproj) += umath::tensq(rows[r]);
}

template <int K>
struct search_s2_record {
  static_assert(K == 1 || K == 2, "a line or a plane");
  using subspace_type = num::sub::subspace_3d_linear<num::types_umath<double>, K>;

  search_s2_record() {
    const vek3d axes[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    set_frame<subspace_type, K>(subspace, axes);
    cache_directions();
  }

  // Walks `directions` once, to its end state, and keeps each member made unit in iterator
  // order: the searches read them from here, which spares the barycentric deformation (three
  // sines per face point) on every sample. Called at construction; again only if the caller
  // changes the deformation value.
  void cache_directions() {
    int k = 0;
    for (auto it = directions.begin(); !(it == directions.end()); ++it) unit_directions[k++] = umath::unit(*it);
  }

  icosahedron_directions directions;
  quad p{};
  quad q{};
  vek3d p_mean{};
  vek3d q_mean{};
  subspace_type subspace;
  double spread = 0;
  double residual = std::numeric_limits<double>::infinity();
  double scale = 1;
  mat3d rotation{};
  vek3d translation{};
  int num_newton = 20;
  std::array<vek3d, 492> unit_directions{};  // the members of `directions`, see cache_directions

  // Row r of the frame (0: b1).
  vek3d frame(int r) const { return r < K ? subspace.base.row(r) : subspace.cobase.row(r - K); }

  // Sum of |B (x_k - y_k)|^2, B the rows of the subspace.
  double dev_proj(const quad& x, const quad& y) const {
    double s = 0;
    for (int k = 0; k < 4; ++k) s += umath::skalquad(subspace.base * (x[k] - y[k]));
    return s;
  }
  // The least-squares factor of y towards x in the subspace; the divisor is not tested.
  double scale_proj(const quad& x, const quad& y) const {
    double n = 0, d = 0;
    for (int k = 0; k < 4; ++k) {
      const auto by = subspace.base * y[k];
      n += (subspace.base * x[k]) * by;
      d += by * by;
    }
    return n / d;
  }
  // s = scale_proj(x, y); dev_proj(x, s y).
  double scale_dev_proj(const quad& x, const quad& y, double& s) const {
    s = scale_proj(x, y);
    quad sy;
    for (int k = 0; k < 4; ++k) sy[k] = y[k] * s;
    return dev_proj(x, sy);
  }
  // (H, g) of the sum of |Pi (exp(w) y_k - x_k)|^2 by w at 0.
  umath::direct_product<mat3d, vek3d> dw_ddw_dev(const quad& x, const quad& y) const {
    umath::direct_product<vek3d, mat3d> gh;
    for (int k = 0; k < 4; ++k) gh += dw_ddw_proj(y[k], subspace.proj * (y[k] - x[k]), subspace.proj);
    return {gh.second, gh.first};
  }
  // Sum of |a_k - c_k|^2.
  double dev_plane(const std::array<vek2d, 4>& a, const std::array<vek2d, 4>& c) const {
    double s = 0;
    for (int k = 0; k < 4; ++k) s += umath::skalquad(a[k] - c[k]);
    return s;
  }
  // The in-plane turn theta and factor s (not negative) that best align B y with B x, and
  // the remaining dev_plane.
  double angle_scale_dev_proj(const quad& x, const quad& y, double& theta, double& s) const
    requires(K == 2)
  {
    std::array<vek2d, 4> a, c;
    double cr = 0, dt = 0;
    for (int k = 0; k < 4; ++k) {
      a[k] = subspace.base * x[k];
      c[k] = subspace.base * y[k];
      cr += a[k][0] * c[k][1] - a[k][1] * c[k][0];
      dt += a[k] * c[k];
    }
    theta = -std::atan2(cr, dt);
    const double ct = std::cos(theta), st = std::sin(theta);
    double n = 0, d = 0;
    for (int k = 0; k < 4; ++k) {
      c[k] = {c[k][0] * ct - c[k][1] * st, c[k][0] * st + c[k][1] * ct};
      n += a[k] * c[k];
      d += c[k] * c[k];
    }
    s = n / d;
    for (int k = 0; k < 4; ++k) c[k] *= s;
    return dev_plane(a, c);
  }
};

// The rank-1 search: grid over the directions, then Newton steps normal to n = b1.
void search_s2_newton_2d(search_s2_record<1>& r);
// The rank-2 search: grid over the directions with the best in-plane turn of each, then full
// 3x3 Newton steps.
void search_s2_newton_3d(search_s2_record<2>& r);
// The search of the record's rank.
inline void search_s2(search_s2_record<1>& r) { search_s2_newton_2d(r); }
inline void search_s2(search_s2_record<2>& r) { search_s2_newton_3d(r); }

}  // namespace dist

#endif
