// Derivatives of the summed deviation of a bundle sequence against a point group under motions
// of the whole camera path: a common translation of every camera, a common rotation of every
// bundle about a pivot c, a common scaling of the camera positions about c, and the same three
// motions in the tied form, where the part of a camera's displacement across the direction to
// the group's centre s = ph::sp_fin turns the camera about s (ph::dx_shr_dev, ph::ddx_shr_dev).
// Sums run over the defined frames in ascending order; a = x - c per frame. Nothing is changed;
// no defined frame gives zeros; the kernels' exceptions pass (umath::divnull for a camera at s,
// ph_division_by_zero from ph::sp_fin for a group without finite weight).
#ifndef MRV_CORE_OBJECTS_PH_SBS_KERNELS_H
#define MRV_CORE_OBJECTS_PH_SBS_KERNELS_H

#include "core/objects/ph_kernels.h"
#include "core/objects/ph_sbsequenz.h"

namespace ph {

// ---- Plain motions --------------------------------------------------------------------------
vec3 dx_dev_sbs_pg(const ph_sbsequenz& s, const ph_pgruppe& pg);
mat3 ddx_dev_sbs_pg(const ph_sbsequenz& s, const ph_pgruppe& pg);
vec3 dw_dev_sbs_pg(const ph_sbsequenz& s, const ph_pgruppe& pg, const vec3& c);
mat3 ddw_dev_sbs_pg(const ph_sbsequenz& s, const ph_pgruppe& pg, const vec3& c);
// By lambda of x -> c + (1 + lambda)(x - c): sum g_f.a and sum a^T H_f a.
double ds_dev_sbs_pg(const ph_sbsequenz& s, const ph_pgruppe& pg, const vec3& c);
double dds_dev_sbs_pg(const ph_sbsequenz& s, const ph_pgruppe& pg, const vec3& c);

// ---- Tied motions (G_f, K_f the shear kernels about s) --------------------------------------
vec3 dx_shr_dev_sbs_pg(const ph_sbsequenz& s, const ph_pgruppe& pg);
mat3 ddx_shr_dev_sbs_pg(const ph_sbsequenz& s, const ph_pgruppe& pg);
// The camera positions turned about c: sum a ^ G_f, and the exact Hessian at w = 0 of that
// motion for the K_f given, sum A K_f A^T + (G a^T + a G^T)/2 - (G.a) I with A = [a]x.
vec3 dw_shr_dev_sbs_pg(const ph_sbsequenz& s, const ph_pgruppe& pg, const vec3& c);
mat3 ddw_shr_dev_sbs_pg(const ph_sbsequenz& s, const ph_pgruppe& pg, const vec3& c);
double ds_shr_dev_sbs_pg(const ph_sbsequenz& s, const ph_pgruppe& pg, const vec3& c);
double dds_shr_dev_sbs_pg(const ph_sbsequenz& s, const ph_pgruppe& pg, const vec3& c);

}  // namespace ph

#endif
