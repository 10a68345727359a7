/*
 * Fits circles to camera paths, measures squared distances from them and moves the constraint onto
 * the fitted circle. The members ending in _orig hold the untransformed geometry, and apply_srt
 * carries them through trf into the current members; x0 is set apart from this by the
 * constructors. Fits run from fit_circle through try_fit, which turns a degenerate path into
 * false, and on to fitted_dist for the anticipated distance or to an alignment. The three circle
 * classes differ mainly in the normal and reference point they give the fit, and in which motions
 * their Newton steps leave free.
 */
#include "core/constraints/pos/pntc2_pos_circle.h"

#include <cmath>
#include <iostream>

#include "core/constraints/pntc2_point_constraints.h"
#include "core/constraints/pos/pntc2_pos_plane.h"
#include "numerics/umath_eigen.h"
#include "numerics/umath_error.h"

namespace pntc2 {
namespace {

using umath::tensq;

// Eigenvalue l[i] belongs to eigenvector e[i]. The callers rely on ascending order: e[0] is taken
// as the normal of a fitted plane, and e[1], e[2] as the axes within a plane.
struct eigen3 {
  double l[3];
  vec3 e[3];
};

eigen3 eigen(const mat3& m) {
  eigen3 r;
  umath::eigensystem_symm(m, r.l[0], r.l[1], r.l[2], r.e[0], r.e[1], r.e[2], 0);
  return r;
}

// The matrix of rows a, b, c.
mat3 rows(const vec3& a, const vec3& b, const vec3& c) {
  return {a[0], a[1], a[2], b[0], b[1], b[2], c[0], c[1], c[2]};
}

bool finite(const vec3& v) {
  return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
}

}  // namespace

// ---- distance from a circle ---------------------------------------------------------------------

double circle_measure::sq(const vec3& p) const {
  // For vec3, * is the dot product and ^ the cross product. With centre 0, normal y, radius 2 and
  // p = (3, 1, 0), pq is (3, 0, 0), the nearest circle point is (2, 0, 0), d is (-1, -1, 0) and
  // the result is 2.
  const vec3 q = p - centre;
  const vec3 pq = ortho * q;
  const double rho2 = pq * pq;
  // On the axis pq has no direction to scale, and the general formula would divide by zero. At
  // height 1 above a circle of radius 2 this gives 4 + 1 = 5.
  if (rho2 == 0) return radius * radius + q * q;
  const vec3 d = pq * (radius / std::sqrt(rho2)) - q;
  return d * d;
}

double circle_measure::mean(const pos_path& p) const {
  double s = 0, w = 0;
  for (const pos_path_entry& e : p.entries) {
    if (!pos_path::usable(e)) continue;
    s += e.weight * sq(e.pos_trf);
    w += e.weight;
  }
  return s / w;
}

// ---- base: construction and geometry ------------------------------------------------------------

pos_constraint_circle_base::pos_constraint_circle_base() {
  // The normal must be set first because apply_srt reads normal_orig_. x0 needs its own line,
  // since neither call touches it.
  normal_orig(vec3{0, 1, 0});
  apply_srt();
  x0 = trf * x0_orig;
}

void pos_constraint_circle_base::normal_orig(const vec3& n) {
  normal_orig_ = umath::unit(n);
  // trf.m may contain a scale, which the normalisation removes, so the projectors below are built
  // from a unit vector.
  normal = umath::unit(trf.m * normal_orig_);
  normal_tensq = tensq(normal);
  normal_ortho = mat3::identity() - normal_tensq;
}

void pos_constraint_circle_base::apply_srt() {
  // trf.m is taken as a rotation times a uniform scale s, so its determinant is s^3. A scale of 2
  // gives det 8 and s = 2, and a radius_orig of 1.5 becomes 3. Directions take only the rotation
  // r; the point x0_cm takes the full transform with its translation.
  const double s = std::cbrt(umath::det(trf.m));
  const mat3 r = trf.m / s;
  normal = umath::unit(r * normal_orig_);
  normal_tensq = tensq(normal);
  normal_ortho = mat3::identity() - normal_tensq;
  radius = s * radius_orig;
  u = r * u_orig;
  v = r * v_orig;
  x0_cm = trf * x0_cm_orig;
}

// ---- base: projection and distances -------------------------------------------------------------

vec3 pos_constraint_circle_base::proj(const vec3& x, int) const {
  return x0 + umath::unit(normal_ortho * (x - x0)) * radius;
}

double pos_constraint_circle_base::dist(const pos_path& p) const {
  return circle_measure{x0, normal_ortho, radius}.mean(p);
}

double pos_constraint_circle_base::dist(const pos_path& p, int i) const {
  // A negative i becomes a huge index in the cast, so at() throws for it as well.
  return circle_measure{x0, normal_ortho, radius}.sq(
      p.entries.at(static_cast<std::size_t>(i)).pos());
}

// ---- base: fits ---------------------------------------------------------------------------------

vec3 pos_constraint_circle_base::weighted_centre(const pos_path& p) const {
  double w = 0;
  vec3 s;
  for (const pos_path_entry& e : p.entries) {
    if (!pos_path::usable(e)) continue;
    w += e.weight;
    s += e.pos_trf * e.weight;
  }
  return s / w;
}

void pos_constraint_circle_base::fit_plane(const pos_path& p, vec3& centroid, vec3& n) const {
  mat3 s;
  double w;
  // The normal is the direction in which the positions spread least, the eigenvector of the
  // smallest covariance eigenvalue. Its sign is arbitrary, which does not matter for a circle. The
  // total weight w is not needed here.
  p.get_statistics(s, centroid, w);
  n = eigen(s).e[0];
}

// Minimises the weighted sum of (|q - c|^2 - r^2)^2 over the plane coordinates q. This is linear
// in c and in |c|^2 - r^2, so a 2 by 2 system gives the answer without iteration or a starting
// guess.
void pos_constraint_circle_base::fit_circle(const pos_path& p, const vec3& ref, const vec3& n,
                                            vec3& centre, double& r) const {
  const vec3 un = umath::unit(n);
  // The projector I - n n^T has eigenvalue 0 along n and 1 twice across it. In ascending order
  // e[1] and e[2] are therefore an orthonormal basis of the plane.
  const eigen3 es = eigen(mat3::identity() - tensq(un));
  const vec3 &b1 = es.e[1], &b2 = es.e[2];
  // Sums of the plane coordinates q, q q^T and |q|^2 q, measured from the origin of space.
  double w = 0, m0 = 0, m1 = 0, s00 = 0, s01 = 0, s11 = 0, sq = 0, k0 = 0, k1 = 0;
  for (const pos_path_entry& e : p.entries) {
    if (!pos_path::usable(e)) continue;
    const double q0 = b1 * e.pos_trf, q1 = b2 * e.pos_trf, qq = q0 * q0 + q1 * q1;
    w += e.weight;
    m0 += e.weight * q0;
    m1 += e.weight * q1;
    s00 += e.weight * q0 * q0;
    s01 += e.weight * q0 * q1;
    s11 += e.weight * q1 * q1;
    sq += e.weight * qq;
    k0 += e.weight * qq * q0;
    k1 += e.weight * qq * q1;
  }
  // From here on the sums are weighted means. Without any weight they are NaN, which passes the
  // determinant test below, leaves r at 0 through the failed r2 > 0, and is then refused by
  // try_fit.
  m0 /= w, m1 /= w, s00 /= w, s01 /= w, s11 /= w, sq /= w, k0 /= w, k1 /= w;
  // The centre c solves 2 C c = k - s m with C the covariance of the plane coordinates.
  const double c00 = s00 - m0 * m0, c01 = s01 - m0 * m1, c11 = s11 - m1 * m1;
  const double det = c00 * c11 - c01 * c01;
  if (det == 0) umath::throw_divnull("invert(const mat2d&)");
  // For the points (0,0), (2,0), (0,2), (2,2) of equal weight, m = (1,1), sq = 4, k = (6,6) and C
  // is the identity. Then b = (2,2), c = (1,1) and r2 = 4 - 4 + 2 = 2, the circle through all four
  // corners.
  const double b0 = k0 - sq * m0, b1v = k1 - sq * m1;
  const double c0 = 0.5 * (c11 * b0 - c01 * b1v) / det;
  const double c1 = 0.5 * (c00 * b1v - c01 * b0) / det;
  const double r2 = sq - 2 * (c0 * m0 + c1 * m1) + c0 * c0 + c1 * c1;
  // r2 is the mean squared distance of the plane coordinates from c; rounding or NaN can make the
  // test fail, and r = 0 then marks a fit without a circle.
  r = r2 > 0 ? std::sqrt(r2) : 0;
  // Replaces the in-plane coordinates of ref by c and keeps its height along n. With b1 = x, b2 =
  // z, ref = (5, 7, 0) and c = (1, 1) the centre is (1, 7, 1).
  centre = ref + b1 * (c0 - b1 * ref) + b2 * (c1 - b2 * ref);
}

bool pos_constraint_circle_base::try_fit(const pos_path& p, const vec3& ref, const vec3& n,
                                         vec3& centre, double& r) const {
  try {
    fit_circle(p, ref, n, centre, r);
  } catch (const umath::divnull&) {
    return false;
  }
  // centre and r may already have been written when this returns false, so callers must not use
  // them then.
  return r > 0 && std::isfinite(r) && finite(centre);
}

bool pos_constraint_circle_base::fitted_dist(const pos_path& p, const vec3& ref, const vec3& n,
                                             double& d) const {
  vec3 xf;
  double rf;
  // d stays unset on failure; the callers read it only after true.
  if (!try_fit(p, ref, n, xf, rf)) return false;
  const vec3 un = umath::unit(n);
  d = circle_measure{xf, mat3::identity() - tensq(un), rf}.mean(p);
  return true;
}

void pos_constraint_circle_base::align_in_plane(const pos_path& p, const vec3& ref) {
  if (!p.has_usable_frame()) return;
  vec3 xf;
  double rf;
  if (!try_fit(p, ref, normal, xf, rf)) throw error::degenerate_fit(classname());
  // The map x -> k x + (xf - k x0) sends x0 to xf and scales lengths by k, leaving the normal
  // alone. From radius 2 at (1,0,0) to radius 3 at (4,0,0), k is 1.5 and the translation
  // (2.5,0,0). The throw comes before transform, so a failed fit changes nothing.
  const double k = rf / radius;
  transform({mat3::identity() * k, xf - x0 * k});
}

// ---- base: steps --------------------------------------------------------------------------------

bool pos_constraint_circle_base::iter_newton(const vec3& x, const mat3& h, const vec3& g,
                                             vec3& step, int) const {
  // The cross product with the normal is perpendicular to both the axis and the radius, hence
  // tangent to the circle, and vanishes just where x lies on the axis.
  const vec3 t = normal ^ (x - x0);
  const double tt = t * t;
  if (tt == 0) return false;  // on the axis: no tangent
  const vec3 tau = t / std::sqrt(tt);
  const double c = tau * (h * tau);
  if (c == 0) return false;
  // One-dimensional Newton step along tau: slope 4 and curvature 2 give -2 tau. The step is
  // straight, so the moved point leaves the circle slightly; proj maps a point back onto it.
  step = tau * (-(tau * g) / c);
  return true;
}

bool pos_constraint_circle_base::iter_newton_l_mannigfaltigkeit(double h, double g,
                                                                double& step) const {
  return newton_scale_step(h, g, step);
}

// ---- base: motions, drawing, table --------------------------------------------------------------

void pos_constraint_circle_base::prepare_visual(const pos_path& p) {
  if (!p.has_usable_frame()) return;
  u_orig = perpendicular(normal_orig_);
  v_orig = umath::unit(normal_orig_ ^ u_orig);
  // The centroid is taken back through the inverse of trf so that apply_srt, which must follow
  // these assignments, yields the centroid itself as x0_cm.
  x0_cm_orig = umath::invert(trf.m) * (weighted_centre(p) - trf.t);
  apply_srt();
  ext_phi_a = -M_PI;
  ext_phi_b = M_PI;
}

void pos_constraint_circle_base::to_tab(tb::table& t) const {
  state_rows(t);
  t << tb::row << "radius" << radius_orig << radius;
  t << tb::row << "normal" << normal_orig_ << normal << tb::separator;
  t << tb::row << "u" << u_orig << u;
  t << tb::row << "v" << v_orig << v;
  t << tb::row << "x0_cm" << x0_cm_orig << x0_cm;
  t << tb::row << "ext_phi_a" << ext_phi_a << tb::merge_left;
  t << tb::row << "ext_phi_b" << ext_phi_b << tb::merge_left << tb::separator;
}

void pos_constraint_circle_base::out_tab(std::ostream& os) const {
  tb::table t;
  t << tb::row << tb::caption << classname();
  to_tab(t);
  os << t;
}

// ---- free circle --------------------------------------------------------------------------------

pos_constraint_circle_free::pos_constraint_circle_free() {
  normal_orig(vec3{0, 1, 0});
  x0_orig = vec3();
  x0 = trf * x0_orig;
}

symm::p_space pos_constraint_circle_free::get_p_space() const {
  return symm::p_space(symm::subspace(3), symm::p_dependency_enum::radial);
}
symm::pa_space pos_constraint_circle_free::get_pa_space() const { return symm::pa_space(); }
symm::t_space pos_constraint_circle_free::get_t_space() const { return symm::t_space(3); }

double pos_constraint_circle_free::dist_anticipated(const pos_path& p) const {
  if (!p.has_usable_frame()) return 0;
  mat3 s;
  vec3 c;
  double w;
  p.get_statistics(s, c, w);
  // Decomposed here instead of through fit_plane because the fallback below needs the eigenvalue
  // as well as the normal.
  const eigen3 es = eigen(s);
  double d;
  if (fitted_dist(p, c, es.e[0], d)) return d;
  // A covariance has no negative eigenvalues, but rounding can produce a tiny one; a squared
  // distance must not be negative.
  return es.l[0] < 0 ? 0 : es.l[0];
}

void pos_constraint_circle_free::align_to_establish(const pos_path& p) {
  if (!p.has_usable_frame()) return;
  vec3 c, nf, xf;
  double rf;
  fit_plane(p, c, nf);
  if (!try_fit(p, c, nf, xf, rf)) throw error::degenerate_fit(classname());
  // The current frame (normal, two in-plane axes) onto the fitted one, scaled by rf / radius.
  const double k = rf / radius;
  // Both frames are right-handed, so m has the positive determinant k^3 and is a rotation times k,
  // the form apply_srt expects. The turn about the normal depends on what perpendicular picks,
  // which leaves the circle itself unchanged.
  const vec3 a1 = nf * k, a2 = umath::unit(perpendicular(a1)) * k, a3 = umath::unit(a1 ^ a2) * k;
  const vec3 e1 = normal, e2 = umath::unit(perpendicular(e1)), e3 = umath::unit(e1 ^ e2);
  // This product is a1 e1^T + a2 e2^T + a3 e3^T, which sends each e to its a because the e are
  // orthonormal. The translation below then carries x0 to xf.
  const mat3 m = umath::trans(rows(a1, a2, a3)) * rows(e1, e2, e3);
  transform({m, xf - m * x0});
}

bool pos_constraint_circle_free::iter_newton_w_mannigfaltigkeit(const mat3& h, const vec3& g,
                                                                vec3& step) const {
  return newton_rank_3_step(h, g, step);
}
bool pos_constraint_circle_free::iter_newton_x_mannigfaltigkeit(const mat3& h, const vec3& g,
                                                                vec3& step) const {
  return newton_rank_3_step(h, g, step);
}

// ---- aligned circle -----------------------------------------------------------------------------

pos_constraint_circle_aligned::pos_constraint_circle_aligned(const vec3& n) {
  normal_orig(n);
  x0_orig = vec3();
  x0 = trf * x0_orig;
}

symm::p_space pos_constraint_circle_aligned::get_p_space() const {
  return symm::p_space(symm::subspace(3), symm::p_dependency_enum::radial);
}
symm::pa_space pos_constraint_circle_aligned::get_pa_space() const {
  return pa_space_about(x0, normal);
}
symm::t_space pos_constraint_circle_aligned::get_t_space() const { return symm::t_space(3); }

double pos_constraint_circle_aligned::dist_anticipated(const pos_path& p) const {
  if (!p.has_usable_frame()) return 0;
  double d;
  // Only the centroid's height along the normal matters to the fit, since fit_circle replaces the
  // in-plane coordinates of the reference point.
  if (fitted_dist(p, weighted_centre(p), normal, d)) return d;
  return spread_measure{normal}.value(p);
}

// The measure takes the normal but no x0: the centre is free, so the circle's position does not
// enter the deviation.
vec3 pos_constraint_circle_aligned::dw_dev_p2c(const pos_path& p, const vec3&) const {
  return spread_measure{normal}.dw(p);
}
mat3 pos_constraint_circle_aligned::ddw_dev_p2c(const pos_path& p, const vec3&) const {
  return spread_measure{normal}.ddw(p);
}

void pos_constraint_circle_aligned::align_to_establish(const pos_path& p) {
  if (!p.has_usable_frame()) return;
  align_in_plane(p, weighted_centre(p));
}

bool pos_constraint_circle_aligned::iter_newton_w_mannigfaltigkeit(const mat3& h, const vec3& g,
                                                                   vec3& step) const {
  // Turning about the normal leaves the spread along it unchanged, so the solver is given the
  // normal to treat that direction apart.
  return normal_manifold_step(normal, h, g, step);
}
bool pos_constraint_circle_aligned::iter_newton_x_mannigfaltigkeit(const mat3& h, const vec3& g,
                                                                   vec3& step) const {
  return newton_rank_3_step(h, g, step);
}

// ---- circle in a fixed plane --------------------------------------------------------------------

pos_constraint_circle_fixed_by_plane::pos_constraint_circle_fixed_by_plane(const vec3& n,
                                                                           const vec3& point) {
  normal_orig(n);
  x0_orig = point;
  x0 = trf * x0_orig;
}

symm::p_space pos_constraint_circle_fixed_by_plane::get_p_space() const {
  return symm::p_space(symm::subspace::plane(x0, normal), symm::p_dependency_enum::radial);
}
symm::pa_space pos_constraint_circle_fixed_by_plane::get_pa_space() const {
  return pa_space_about(x0, normal);
}
symm::t_space pos_constraint_circle_fixed_by_plane::get_t_space() const {
  // Translations are directions, not positions, so this plane passes through the origin while the
  // one in get_p_space passes through x0.
  return symm::t_space(symm::subspace::plane(vec3(), normal));
}

double pos_constraint_circle_fixed_by_plane::dist_anticipated(const pos_path& p) const {
  if (!p.has_usable_frame()) return 0;
  double d;
  // Taking x0 as reference keeps the fitted centre in the given plane, so heights of the path
  // above that plane count in the distance.
  if (fitted_dist(p, x0, normal, d)) return d;
  return plane_measure{normal_tensq, x0}.value(p);
}

double pos_constraint_circle_fixed_by_plane::ds_dev_p2c(const pos_path& p, const vec3& c) const {
  return plane_measure{normal_tensq, x0}.ds(p, c);
}
double pos_constraint_circle_fixed_by_plane::dds_dev_p2c(const pos_path& p, const vec3& c) const {
  return plane_measure{normal_tensq, x0}.dds(p, c);
}
vec3 pos_constraint_circle_fixed_by_plane::dw_dev_p2c(const pos_path& p, const vec3& c) const {
  return plane_measure{normal_tensq, x0}.dw(p, c);
}
mat3 pos_constraint_circle_fixed_by_plane::ddw_dev_p2c(const pos_path& p, const vec3& c) const {
  return plane_measure{normal_tensq, x0}.ddw(p, c);
}
vec3 pos_constraint_circle_fixed_by_plane::dx_dev_p2c(const pos_path& p) const {
  return plane_measure{normal_tensq, x0}.dx(p);
}

void pos_constraint_circle_fixed_by_plane::align_to_establish(const pos_path& p) {
  align_in_plane(p, x0);
}

bool pos_constraint_circle_fixed_by_plane::iter_newton_w_mannigfaltigkeit(const mat3& h,
                                                                          const vec3& g,
                                                                          vec3& step) const {
  return normal_manifold_step(normal, h, g, step);
}
bool pos_constraint_circle_fixed_by_plane::iter_newton_x_mannigfaltigkeit(const mat3& h,
                                                                          const vec3& g,
                                                                          vec3& step) const {
  // The centre is free only within the plane, as in get_t_space, so the normal goes along here
  // where the other two circles use the rank 3 step.
  return in_plane_manifold_step(normal, h, g, step);
}

}  // namespace pntc2
