// Symmetric eigen solvers for 3x3 and 4x4 matrices of doubles by Jacobi rotations. The pivot of
// every rotation is the largest strictly-upper off-diagonal entry; the product of the rotations
// is kept as one quaternion (3x3) or a left and right quaternion pair (4x4, p -> ql p qr), and
// after every rotation the working matrix is recomputed from the unchanged input as R M R^T so
// that rounding does not pile up in it. The iteration stops when the off-diagonal mass falls
// below 1e-31 times the squared Frobenius norm of the input, or after 10 (3x3) or 23 (4x4)
// rotations, at least one. Only the strictly upper triangle is searched for pivots.
#ifndef MRV_NUMERICS_UMATH_EIGEN_H
#define MRV_NUMERICS_UMATH_EIGEN_H

#include "numerics/umath.h"

namespace umath {

// Eigenvalues l1 <= l2 <= l3 with unit eigenvectors; e3 = e1 ^ e2 (right-handed frame). The
// option is unused (callers pass 0). Never throws; non-finite entries propagate.
void eigensystem_symm(const mat3d& m, double& l1, double& l2, double& l3, vek3d& e1, vek3d& e2,
                      vek3d& e3, int option = 0);
// Eigenvalues l1 <= ... <= l4 with unit eigenvectors; the matrix of rows e1 to e4 has
// determinant +1.
void eigensystem_symm(const mat4d& m, double& l1, double& l2, double& l3, double& l4,
                      vek4d& e1, vek4d& e2, vek4d& e3, vek4d& e4, int option = 0);

// The position i < j of the strictly-upper entry of largest magnitude, visited in row-major
// order; a later candidate wins only when strictly larger (ties and NaNs keep the earlier one).
void find_largest_offdiag_entry_symm(const mat3d& a, int& i, int& j);
void find_largest_offdiag_entry_symm(const mat4d& a, int& i, int& j);

// One Jacobi rotation: q = r ^ q for the rotation r of the pivot of a, then a = R m R^T.
void iterate_jacobi(quaternion<double>& q, mat3d& a, const mat3d& m);
// One Jacobi rotation of 4-space: ql = rl ^ ql, qr = qr ^ rr, both normalised, then
// a = (R m) R^T with R = con4(ql, qr). Throws bad_index_combination for a pivot with i = j.
void iterate_jacobi(quaternion<double>& ql, quaternion<double>& qr, mat4d& a, const mat4d& m);

}  // namespace umath

#endif
