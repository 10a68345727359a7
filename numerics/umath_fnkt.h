// umath::fnkt_matrix_typ_3_3: the bundle of 3x3 matrix functions that take a matrix type M and
// a 3-vector type V. The rotation members (inv_exp_so3, d_exp_so3) are defined in umath_rot.cc,
// the closed-form eigen tools in umath_psd.cc; both instantiate them for umath::mat3d and
// umath::vek3d only, the defaults, so callers write umath::fnkt_matrix_typ_3_3<>::inv_exp_so3(r).
#ifndef MRV_NUMERICS_UMATH_FNKT_H
#define MRV_NUMERICS_UMATH_FNKT_H

#include "numerics/umath.h"

namespace umath {

template <typename M = mat3d, typename V = vek3d>
struct fnkt_matrix_typ_3_3 {
  using scalar = typename V::value_type;

  // Rotation vector (axis times angle, angle at most pi) of the rotation matrix r, whose columns
  // are normalised first (a zero column throws divnull "unit"); zero for the identity.
  static V inv_exp_so3(const M& r);
  // Gradient by w of f(w) = sum over i, j of g(i, j) R(w)(i, j), R(w) = so3_map_so3alg(w).
  static V d_exp_so3(const V& w, const M& g);

  // The three real roots, unsorted, of a x^3 + b x^2 + c x + d = 0 known to have three real
  // roots, in trigonometric form. Always true.
  static bool kubische_gleichung_psd(scalar a, scalar b, scalar c, scalar d, scalar& x1,
                                     scalar& x2, scalar& x3);
  // A unit vector of the null space of the singular matrix n (zero when every row cross
  // product vanishes). Always true.
  static bool eigenvektor(const M& n, V& e);
  // All eigenvalues of the positive semi-definite m, ascending, each with a unit eigenvector
  // (computed independently: not orthogonalised, of either orientation). False, writing
  // nothing, when the trace is 0 or negative.
  static bool eig_psd(const M& m, scalar& l1, scalar& l2, scalar& l3, V& e1, V& e2, V& e3);
  // The eigenvalues of eig_psd alone, ascending and bit for bit the same; false as eig_psd.
  static bool eig_values_psd(const M& m, scalar& l1, scalar& l2, scalar& l3);
  // The smallest eigenvalue and a unit eigenvector; false, writing nothing, as eig_psd.
  static bool eig_min_psd(const M& m, scalar& l, V& e);
};

}  // namespace umath

#endif
