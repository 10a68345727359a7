/*
 * Differentiates and carries out a camera shear whose turn is limited by a rotation constraint.
 * Both derivative functions take the free kernels' passes, filter the rotation part through the
 * matrices from restriction and combine it with the translation part; scheren applies the finite
 * move to both bundles of a pair. The offset b from pivot to camera must not be zero.
 */
#include "core/constraints/ph_shear.h"

#include "numerics/umath_rot.h"

namespace ph {
namespace {

using mat43 = umath::matrix<double, 4, 3>;

// L and P at the bundle's orientation.
struct turn_restriction {
  mat43 l;
  mat4 p;
  mat4 s;
};

turn_restriction restriction(const ph_sbuendel& sb, const pntc2::rot_constraint_base& rc) {
  const quat q = umath::h_exp_so3(umath::fnkt_matrix_typ_3_3<>::inv_exp_so3(sb.orn));
  turn_restriction t;
  t.s = umath::so4_hom_r_hnonzero(q);
  for (int r = 0; r < 4; ++r)
    for (int k = 0; k < 3; ++k) t.l(r, k) = t.s(r, k + 1);
  t.p = rc.projector(q, sb.ref_frame());
  return t;
}

ph_sbuendel& bundle_of(const sb_ref& r, int frame) {
  // The references name the sequences the move is made on; they are held const only because
  // the readers of a reference never write.
  ph_kgsequenz& k = const_cast<ph_kgsequenz&>(*r.kgs);
  return k.sbs.at(static_cast<std::size_t>(r.i_pg)).entries.at(static_cast<std::size_t>(frame))
      .second;
}

}  // namespace

vec3 dx_shr_dev(const ph_sbuendel& sb, const ph_pgruppe& pg, const vec3& c,
                const pntc2::rot_constraint_base& rc) {
  const vec3 b = sb.pos - c;
  const vec3 u = umath::unit(b);
  const vec3 gx = dx_dev(sb, pg);
  const turn_restriction t = restriction(sb, rc);
  const vec3 gw = umath::trans(t.l) * (t.p * (t.l * dw_dev(sb, pg, c)));
  // Only the part of gx along u survives; across it the turn's gradient takes over. With b = (0,
  // 0, 2), gx = (1, 2, 3) and gw = (1, 0, 0) the result is (0, -0.5, 3).
  return u * (u * gx) - (b ^ gw) / (b * b);
}

mat3 ddx_shr_dev(const ph_sbuendel& sb, const ph_pgruppe& pg, const vec3& c,
                 const pntc2::rot_constraint_base& rc) {
  const vec3 b = sb.pos - c;
  umath::unit(b);  // a camera at the pivot raises here, before the passes
  const vec3 gw = dw_dev(sb, pg, c);
  const mat3 hww = ddw_dev(sb, pg, c);
  const turn_restriction t = restriction(sb, rc);
  const umath::matrix<double, 3, 4> lt = umath::trans(t.l);
  const mat4 hq = detail::quaternion_hessian(t.s, gw, hww);
  const vec3 gw_r = lt * (t.p * (t.l * gw));
  const mat3 hww_r = lt * t.p * hq * t.p * t.l * 0.25;
  const mat3 hxw_r = dxdw_dev(sb, pg, c) * lt * umath::trans(t.p) * t.l;
  return detail::shear_hessian(b, dx_dev(sb, pg), gw_r, ddx_dev(sb, pg), hxw_r, hww_r);
}

vec3 scheren(const sb_ref& a, const sb_ref& b, int i, const vec3& dx, const vec3& x0,
             const vec3& c, const pntc2::rot_constraint_base& rc) {
  const vec3 x1 = x0 + dx;
  const quat qq = umath::h_hom_so3(umath::so3_map_ee(umath::unit(x0 - c), umath::unit(x1 - c)));
  const quat qa = detail::orientation_quaternion(bundle_of(a, a.i_frame).orn);
  const quat qb = detail::orientation_quaternion(bundle_of(b, b.i_frame).orn);
  const quat qm = umath::unit(qa + qb);
  const quat q2 = rc.proj(qq ^ qm, i);
  // One dq, taken from the mean orientation, turns both bundles, so their orientation relative to
  // each other is kept.
  const quat dq = q2 ^ umath::invert(qm);
  for (const sb_ref* r : {&a, &b}) {
    ph_sbuendel& sb = bundle_of(*r, i);
    // Translation comes first: x1 is where x0 lies after it, and the turn is made about that
    // point.
    sb.translatieren(dx);
    sb.rotieren(dq, x1);
  }
  return x1;
}

}  // namespace ph
