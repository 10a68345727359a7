// Shear derivatives under a rotation constraint, and the shear move of a stereo pair. The
// camera moves by dx and turns about the pivot c with it, so that c keeps its bearing; under a
// rotation constraint the turn is restricted to the quaternion directions its projector P
// leaves free at the bundle's orientation q. With S the matrix of y -> y ^ q and L its last
// three columns (L w = (0, w) ^ q), the rotation derivatives become g_w' = L^T P L g_w,
// H_ww' = 1/4 L^T P H_q P L (H_q the quaternion Hessian) and H_xw' = H_xw L^T P^T L; the shear
// formulas of the free forms (core/objects/ph_kernels.h) then apply unchanged.
#ifndef MRV_CONSTRAINTS_PH_SHEAR_H
#define MRV_CONSTRAINTS_PH_SHEAR_H

#include "core/constraints/rot/pntc2_rot.h"
#include "core/objects/ph_kernels.h"

namespace ph {

// Gradient by dx with the turn restricted by rc.
vec3 dx_shr_dev(const ph_sbuendel& sb, const ph_pgruppe& pg, const vec3& c,
                const pntc2::rot_constraint_base& rc);
// Hessian by dx with the turn restricted by rc; leaves out (b n^T + n b^T)/|b|^2 as the free
// form does.
mat3 ddx_shr_dev(const ph_sbuendel& sb, const ph_pgruppe& pg, const vec3& c,
                 const pntc2::rot_constraint_base& rc);

// Moves the bundles of frame i of a and of b by dx and turns them about x0 + dx by the smallest
// rotation that carries unit(x0 - c) onto unit(x0 + dx - c), the pair's mean orientation
// projected through rc at frame i; returns x0 + dx. The bundles must be unlinked from their
// point groups (ph_sb_is_linked_to_pg otherwise); umath::divnull when x0 or x0 + dx equals c
// or the two orientations' quaternions sum to zero.
vec3 scheren(const sb_ref& a, const sb_ref& b, int i, const vec3& dx, const vec3& x0,
             const vec3& c, const pntc2::rot_constraint_base& rc);

}  // namespace ph

#endif
