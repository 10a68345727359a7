/*
 * Carries a camera's rotation path under the trial scene rotation, answers the interface's default
 * queries, and implements the constraint that leaves rotation free. The fits in these sources set
 * trf, call apply_trf and then measure rotq_trf, so a changed trf or rotq_orig has no effect until
 * apply_trf has run. The free constraint works in the three-dimensional tangent space of the
 * quaternion sphere: tangent_rows supplies the basis, and projector and iter_newton map into it
 * and back.
 */
#include "core/constraints/rot/pntc2_rot.h"

#include <iostream>

#include "core/objects/ph_error.h"
#include "numerics/tb.h"
#include "numerics/umath_eigen.h"
#include "numerics/umath_rot.h"

namespace pntc2 {

// ---- path -------------------------------------------------------------------------------------

void rot_path::apply_trf() {
  // The exact copy spares an untouched path the rounding of a product and a normalisation. A trf
  // of (-1, 0, 0, 0) is the same rotation but takes the general branch and flips each frame's
  // sign, which the distances notice.
  if (trf.w == 1 && trf.v[0] == 0 && trf.v[1] == 0 && trf.v[2] == 0) {
    for (rot_path_entry& e : entries)
      if (e.enabled) e.rotq_trf = e.rotq_orig;
    return;
  }
  for (rot_path_entry& e : entries)
    if (e.enabled) e.rotq_trf = umath::unit(trf ^ e.rotq_orig);
}

vec3 rot_path::get_polar_vector() const {
  mat3 s;
  vec3 y_sum;
  const int n = static_cast<int>(entries.size());
  for (int i = 0; i < n; ++i) {
    const rot_path_entry& e = entries[i];
    if (e.weight == 0 || !e.enabled) continue;
    const mat3 r = umath::so3_hom_hnonzero(e.rotq_trf);
    const vec3 x{r(0, 0), r(1, 0), r(2, 0)};
    const vec3 y{r(0, 1), r(1, 1), r(2, 1)};
    y_sum += y * e.weight;
    s += umath::tensq(x) * e.weight;
  }
  double l[3];
  vec3 ev[3];
  // Eigenvalues come in ascending order, so ev[0] is the direction with the least weighted sum of
  // squared components along the x axes. The sum is blind to sign, so y_sum has to pick the side.
  umath::eigensystem_symm(s, l[0], l[1], l[2], ev[0], ev[1], ev[2]);
  vec3 v = ev[0];
  if (v * y_sum < 0) v = -v;
  return v;
}

// ---- interface defaults -----------------------------------------------------------------------

symm::p_space rot_constraint_base::get_p_space() const {
  return symm::p_space(symm::subspace(3), symm::p_dependency_enum::radial);
}
symm::t_space rot_constraint_base::get_t_space() const { return symm::t_space(3); }
mat24 rot_constraint_base::base(const quat&, int) const { return mat24(); }

num::dirprod2<vec3, mat3> rot_constraint_base::dw_ddw_dev_p2c(const rot_path& p) const {
  const mat3 h = ddw_dev_p2c(p);
  const vec3 g = dw_dev_p2c(p);
  return {g, h};
}

num::dirprod2<double, double> rot_constraint_base::dw_ddw_dev_p2c(const rot_path& p,
                                                              const vec3& d) const {
  const mat3 h = ddw_dev_p2c(p);
  // d is not normalised here: doubling it doubles the slope d . g and quadruples the curvature d^T
  // H d.
  const vec3 hd = h * d;
  const double dhd = d * hd;
  const vec3 g = dw_dev_p2c(p);
  return {d * g, dhd};
}

void rot_constraint_base::align_to_establish(const rot_path&) {}
int rot_constraint_base::resolve_ambiguity(const rot_path&, bool) const { return 0; }

// ---- identity ---------------------------------------------------------------------------------

umath::matrix<double, 3, 4> tangent_rows(const quat& u) {
  const double w = u.w, x = u.v[0], y = u.v[1], z = u.v[2];
  return {-x, w, z, -y, -y, -z, w, x, -z, y, -x, w};
}

symm::p_space rot_constraint_id::get_p_space() const {
  return symm::p_space(symm::subspace(3), symm::p_dependency_enum::radial);
}
symm::pa_space rot_constraint_id::get_pa_space() const { return symm::pa_space(); }
symm::t_space rot_constraint_id::get_t_space() const { return symm::t_space(3); }

mat4 rot_constraint_id::projector(const quat& q, int) const {
  const vec4 u = umath::unit(umath::to_vektor(q));
  // The rows are orthonormal only for a unit quaternion, hence unit() first. For u = (1, 0, 0, 0)
  // the result is diag(0, 1, 1, 1).
  const umath::matrix<double, 3, 4> m = tangent_rows(umath::to_quaternion(u));
  return umath::trans(m) * m;
}

bool rot_constraint_id::iter_newton(const quat& q, const mat4& h, const vec4& g, vec4& dq,
                                    int) const {
  // q need not be normalised: a length L scales m by L, a by L^2 and b by L, which cancels in the
  // step m^T a^-1 b.
  const umath::matrix<double, 3, 4> m = tangent_rows(q);
  const mat3 a = m * h * umath::trans(m);
  const vec3 b = m * g;
  // Tested before definiteness, so a stationary point succeeds with a zero step even where the
  // Hessian is singular.
  if (b[0] == 0 && b[1] == 0 && b[2] == 0) {
    dq = vec4();
    return true;
  }
  // Positive definite on the tangent space by its leading principal minors.
  if (!(a(0, 0) > 0) || !(a(0, 0) * a(1, 1) - a(0, 1) * a(1, 0) > 0) || !(umath::det(a) > 0))
    return false;
  mat3 ai;
  try {
    ai = umath::invert(a);
  } catch (...) {
    ph::rethrow_if_passed_through();
    dq = vec4();
    return false;
  }
  dq = umath::trans(m) * -(ai * b);
  return true;
}

std::ostream& rot_constraint_id::out_tab_path(std::ostream& os, const rot_path&) const {
  return out_tab(os);
}

std::ostream& rot_constraint_id::out_tab(std::ostream& os) const {
  tb::table t;
  t << tb::row << tb::caption << classname();
  return os << t;
}

}  // namespace pntc2
