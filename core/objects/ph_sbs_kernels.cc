/*
 * Sums per-bundle derivative kernels over a sequence, so that one motion applied to the whole
 * camera path gets its gradient and curvature. Each function starts from a zero accumulator and
 * adds one term per defined frame through each_defined. The scaling forms need no kernel of their
 * own: they project the translation derivatives onto the arm from the pivot c to the camera. The
 * tied forms first take the group's centre and hand the same centre to the shear kernels for every
 * frame.
 */
#include "core/objects/ph_sbs_kernels.h"

#include "core/objects/ph_sb_pg.h"

namespace ph {

namespace {

// Calls f(bundle) for every defined frame, in ascending order.
template <class F>
void each_defined(const ph_sbsequenz& s, F f) {
  for (auto it = s.begin_defd(); it != s.end_defd(); ++it) f((*it).second.second);
}

}  // namespace

vec3 dx_dev_sbs_pg(const ph_sbsequenz& s, const ph_pgruppe& pg) {
  vec3 g{};
  each_defined(s, [&](const ph_sbuendel& sb) { g += dx_dev(sb, pg); });
  return g;
}

mat3 ddx_dev_sbs_pg(const ph_sbsequenz& s, const ph_pgruppe& pg) {
  mat3 h{};
  each_defined(s, [&](const ph_sbuendel& sb) { h += ddx_dev(sb, pg); });
  return h;
}

vec3 dw_dev_sbs_pg(const ph_sbsequenz& s, const ph_pgruppe& pg, const vec3& c) {
  vec3 g{};
  each_defined(s, [&](const ph_sbuendel& sb) { g += dw_dev(sb, pg, c); });
  return g;
}

mat3 ddw_dev_sbs_pg(const ph_sbsequenz& s, const ph_pgruppe& pg, const vec3& c) {
  mat3 h{};
  each_defined(s, [&](const ph_sbuendel& sb) { h += ddw_dev(sb, pg, c); });
  return h;
}

double ds_dev_sbs_pg(const ph_sbsequenz& s, const ph_pgruppe& pg, const vec3& c) {
  double d = 0;
  // A change of lambda moves this camera by lambda * a, so the chain rule leaves the gradient
  // dotted with a: gradient (1, 0, 0) and arm (2, 0, 0) add 2.
  each_defined(s, [&](const ph_sbuendel& sb) { d += dx_dev(sb, pg) * (sb.pos - c); });
  return d;
}

double dds_dev_sbs_pg(const ph_sbsequenz& s, const ph_pgruppe& pg, const vec3& c) {
  double d = 0;
  each_defined(s, [&](const ph_sbuendel& sb) {
    // The position is linear in lambda, so the second derivative has no gradient term, only the
    // Hessian taken twice along a.
    const vec3 a = sb.pos - c;
    d += a * (ddx_dev(sb, pg) * a);
  });
  return d;
}

vec3 dx_shr_dev_sbs_pg(const ph_sbsequenz& s, const ph_pgruppe& pg) {
  // The centre depends on the group alone, hence one call before the loop; its exception therefore
  // comes even when no frame is defined.
  const vec3 centre = sp_fin(pg);
  vec3 g{};
  each_defined(s, [&](const ph_sbuendel& sb) { g += dx_shr_dev(sb, pg, centre); });
  return g;
}

mat3 ddx_shr_dev_sbs_pg(const ph_sbsequenz& s, const ph_pgruppe& pg) {
  const vec3 centre = sp_fin(pg);
  mat3 h{};
  each_defined(s, [&](const ph_sbuendel& sb) { h += ddx_shr_dev(sb, pg, centre); });
  return h;
}

vec3 dw_shr_dev_sbs_pg(const ph_sbsequenz& s, const ph_pgruppe& pg, const vec3& c) {
  const vec3 centre = sp_fin(pg);
  vec3 g{};
  // Here ^ is the cross product, so a camera sitting on the pivot adds nothing.
  each_defined(s, [&](const ph_sbuendel& sb) { g += (sb.pos - c) ^ dx_shr_dev(sb, pg, centre); });
  return g;
}

mat3 ddw_shr_dev_sbs_pg(const ph_sbsequenz& s, const ph_pgruppe& pg, const vec3& c) {
  const vec3 centre = sp_fin(pg);
  mat3 h{};
  each_defined(s, [&](const ph_sbuendel& sb) {
    const vec3 a = sb.pos - c;
    const vec3 g = dx_shr_dev(sb, pg, centre);
    // The matrix enters twice, once transposed, so its sign convention cancels in the product.
    const mat3 am = cross_matrix(a);
    // The motion of the position, then the curvature of the rotation.
    h += am * ddx_shr_dev(sb, pg, centre) * umath::trans(am);
    // This term and the next belong together: with g = a = (1, 0, 0) they give diag(1, 0, 0) - I =
    // diag(0, -1, -1), so turning about the arm itself has no curvature.
    h += umath::tensymm(g, a) * 0.5;
    h -= mat3::identity() * (g * a);
  });
  return h;
}

double ds_shr_dev_sbs_pg(const ph_sbsequenz& s, const ph_pgruppe& pg, const vec3& c) {
  const vec3 centre = sp_fin(pg);
  double d = 0;
  each_defined(s, [&](const ph_sbuendel& sb) { d += dx_shr_dev(sb, pg, centre) * (sb.pos - c); });
  return d;
}

double dds_shr_dev_sbs_pg(const ph_sbsequenz& s, const ph_pgruppe& pg, const vec3& c) {
  const vec3 centre = sp_fin(pg);
  double d = 0;
  each_defined(s, [&](const ph_sbuendel& sb) {
    const vec3 a = sb.pos - c;
    d += a * (ddx_shr_dev(sb, pg, centre) * a);
  });
  return d;
}

}  // namespace ph
