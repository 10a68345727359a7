// Weighted point pairs and the base of the n-point similarity fits. Conventions, once for every
// header of this library:
//  - A pair (p, q, w) asks for a similarity T with T(q) = p: p is the target, q the source, w
//    its weight (0 or more). `sqrt_dev` is the residual distance |T(q) - p| the last measuring
//    step recorded, a distance and not its square (in the projected fits the projected one).
//  - The fit objects hold T as scale s, unit quaternion h (scalar part first, a vector a
//    rotated as h a h*), translation t and centre c: T(x) = s R (x - c) + c + t. The centre
//    changes only how the map is split between the rotation part and t.
//  - Rotation steps are rotation vectors w applied on the left: R becomes exp(w) R, the
//    increment quaternion (cos |w|/2, sin |w|/2 w/|w|) multiplying h from the left.
//  - Every measure is one pass over the pairs with a weighted accumulator of numerics
//    (statistics.h) and allocates nothing per pair. Nothing here locks or keeps state between
//    calls; equal input gives equal bits on every thread.
#ifndef MRV_CORE_CONGRUENCE_PH_PQW_H
#define MRV_CORE_CONGRUENCE_PH_PQW_H

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iosfwd>
#include <vector>

#include "numerics/statistics.h"
#include "numerics/umath.h"
#include "numerics/umath_direct_product.h"
#include "numerics/umath_rot.h"

namespace ph {

using umath::mat3d;
using umath::quaternion;
using umath::vek3d;

// ---- The pair record ------------------------------------------------------------------------

// One weighted pair. The accessors are get_q() and get_w(): the fields keep the names p, q, w
// that every fit writes, and a member function cannot share a field's name.
template <typename V>
struct pqw_entry {
  V p{};
  V q{};
  double w = 0;
  double sqrt_dev = 0;

  const V& get_q() const { return q; }
  double get_w() const { return w; }
};

// Orders indices into a vector of pairs by ascending sqrt_dev (a strict weak order while no
// sqrt_dev is NaN).
template <typename V>
class pqw_compare {
 public:
  explicit pqw_compare(const std::vector<pqw_entry<V>>& entries) : entries_(&entries) {}
  bool operator()(int i, int j) const {
    return (*entries_)[i].sqrt_dev < (*entries_)[j].sqrt_dev;
  }

 private:
  const std::vector<pqw_entry<V>>* entries_;
};

// The weight rule of the robust fits: 1 when d < 1e-12 or d < r, exp(-k (d - r)) below 1.5 r,
// else 0. The exponent takes the plain difference d - r, not a ratio.
inline double robust_weight(double d, double r, double k) {
  if (d < 1e-12 || d < r) return 1;
  if (d < 1.5 * r) return std::exp(-k * (d - r));
  return 0;
}

// ---- The fit object -------------------------------------------------------------------------

template <typename V>
class congruence_np_weighted_base {
 public:
  congruence_np_weighted_base() : debug(std::getenv("DEBUG_PNTC2_KIV") != nullptr) {}

  std::vector<pqw_entry<V>> entries;
  bool debug;  // DEBUG_PNTC2_KIV is set; no fit of this library reads it
};

// The transform s R (x - c) + c + t of the object, copied into a functor so that a pass over
// the pairs reads nothing but the pairs.
struct transform_3d {
  double scale = 1;
  quaternion<double> rotation{1, {}};
  vek3d translation{};
  vek3d centre{};
};

class congruence_np_3d_weighted_base : public congruence_np_weighted_base<vek3d> {
 public:
  double scale = 1;
  quaternion<double> rotation{1, {}};
  vek3d translation{};
  vek3d centre{};

  transform_3d transform() const { return {scale, rotation, translation, centre}; }

  // Sum of w |T(q) - p|^2.
  double dev() const;
  // dev() / sum of w, divided whatever the weight sum.
  double dev_mean() const;
  // s^2 R V R^T, V the weighted variance tensor of the q about their weighted mean.
  mat3d var_ten_q() const;
  // R becomes exp(omega) R; the quaternion is normalised (divnull "unit" for a zero one).
  void rotate(const vek3d& omega);
  // T as A x + b, R taken from the quaternion divided by its squared norm.
  umath::igl<double, 3> get_transformation() const;
  // The table "pqw_entries": index, w, sqrt_dev of every pair.
  std::ostream& out_tab_entries(std::ostream& os) const;
  // First and second derivative of dev by a relative scale change s -> s (1 + e) at e = 0.
  void ds_dds_dev(double& ds, double& dds) const;
  // Gradient and Hessian (2 W I) of dev by the translation.
  void dx_ddx_dev(vek3d& g, mat3d& h) const;
};

// ---- Per-pair functors ----------------------------------------------------------------------
// Inline: each is called once per pair in every pass of the refinements.

namespace detail {
// R (q - c) and the residual s R (q - c) + c + t - p. The rotation is h (0, a) h* without a
// division by |h|^2: the fits keep h a unit quaternion.
struct mapped_pair {
  vek3d y;  // R (q - c)
  vek3d d;  // T(q) - p
};
inline mapped_pair map_pair(const transform_3d& x, const pqw_entry<vek3d>& e) {
  const vek3d y = umath::apply_rot(x.rotation, e.q - x.centre);
  return {y, y * x.scale - (e.p - x.centre - x.translation)};
}
}  // namespace detail

// |T(q) - p|^2.
struct func_dev_3d {
  transform_3d x;
  double operator()(const pqw_entry<vek3d>& e) const {
    const vek3d d = detail::map_pair(x, e).d;
    return d * d;
  }
};

// With a = q - c, d = T(q) - p: (2 s (R a . d), 2 s^2 |R a|^2).
struct func_ds_dds_dev_3d {
  transform_3d x;
  double s2;   // 2 s
  double ss2;  // 2 s^2
  explicit func_ds_dds_dev_3d(const transform_3d& t)
      : x(t), s2(2 * t.scale), ss2(2 * t.scale * t.scale) {}
  umath::direct_product<double, double> operator()(const pqw_entry<vek3d>& e) const {
    const detail::mapped_pair m = detail::map_pair(x, e);
    return {s2 * (m.y * m.d), ss2 * (m.y * m.y)};
  }
};

// (2 d, 2 I).
struct func_dx_ddx_dev_3d {
  transform_3d x;
  umath::direct_product<vek3d, mat3d> operator()(const pqw_entry<vek3d>& e) const {
    return {detail::map_pair(x, e).d * 2.0, mat3d::identity() * 2.0};
  }
};

// With u = s R a and b = p - c - t: (-2 u x b, 2 (u . b) I - (u b^T + b u^T)), the exact
// derivatives of |exp(w) u - b|^2 at w = 0.
struct func_dw_ddw_dev_3d {
  transform_3d x;
  umath::direct_product<vek3d, mat3d> operator()(const pqw_entry<vek3d>& e) const {
    const vek3d u = umath::apply_rot(x.rotation, e.q - x.centre) * x.scale;
    const vek3d b = e.p - x.centre - x.translation;
    return {(u ^ b) * -2.0, mat3d::identity() * (2 * (u * b)) - umath::tensymm(u, b)};
  }
};

// unit(increment h), the increment (cos |w|/2, sin |w|/2 w/|w|) of the rotation vector w,
// (1, 0, 0, 0) for w = 0: R becomes exp(w) R. divnull "unit" for a zero product.
quaternion<double> rotate_left(const quaternion<double>& h, const vek3d& w);

// The quaternion of a rotation matrix through its rotation vector, normalised: the form every
// fit here stores (scalar part not negative).
quaternion<double> unit_quaternion_of(const mat3d& r);

// The sum over the pairs of w f(pair), with the weighted-sum accumulator (not divided by the
// weight sum).
template <typename R, typename F>
R weighted_sum(const std::vector<pqw_entry<vek3d>>& entries, const F& f) {
  R out;
  std::for_each(entries.begin(), entries.end(),
                statistics::compose_sum_weighted(out, f, &pqw_entry<vek3d>::get_w));
  return out;
}

// Writes the table "pqw_entries" (columns "i", "w", "sqrt_dev") of the pairs to os.
std::ostream& out_tab_entries(std::ostream& os, const std::vector<pqw_entry<vek3d>>& entries);

// True when every coordinate of every p and q (and, with weights, every w) is finite.
bool pairs_finite(const std::vector<pqw_entry<vek3d>>& entries, bool weights);

}  // namespace ph

#endif
