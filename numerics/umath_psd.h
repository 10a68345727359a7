// Closed-form tools for symmetric positive semi-definite 3x3 matrices of doubles: the
// eigen-decomposition from the characteristic cubic in trigonometric form (the members of
// umath::fnkt_matrix_typ_3_3, umath_fnkt.h), the derivative of a simple eigenvalue, and Newton
// steps -H^-1 g restricted to the eigen-directions of H with the largest eigenvalues, which
// refuse (umath::newton_fail) when the restricted Hessian is not positive definite.
#ifndef MRV_NUMERICS_UMATH_PSD_H
#define MRV_NUMERICS_UMATH_PSD_H

#include "numerics/umath.h"
#include "numerics/umath_fnkt.h"

namespace umath {

// Derivative of the simple eigenvalue lambda of the symmetric m by the entries of m:
// cof(m - lambda I) / trace(cof(m - lambda I)), that is e e^T for the unit eigenvector e. No
// test: a repeated eigenvalue gives non-finite entries.
mat3d d_eig_psd(const mat3d& m, double lambda);

// Newton step along the eigenvector u of the largest eigenvalue of h: -u (u . g) / (u^T h u);
// newton_fail when u^T h u <= 0.
vek3d newton_psd_rank_1(const vek3d& g, const mat3d& h);
// One dimension: -g / h; newton_fail when h <= 0.
vek1d newton_psd_rank_1(const vek1d& g, const mat1d& h);
// Newton step within the span of the eigenvectors of the two largest eigenvalues of h;
// newton_fail when the restricted 2x2 Hessian is not positive definite.
vek3d newton_psd_rank_2(const vek3d& g, const mat3d& h);
// -h^-1 g; newton_fail unless the leading principal minors of h are all positive.
vek3d newton_psd_rank_3(const vek3d& g, const mat3d& h);

}  // namespace umath

#endif
