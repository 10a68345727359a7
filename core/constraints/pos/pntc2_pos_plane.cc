/*
 * Fits camera paths to a plane and gives an optimiser the deviation of a path from it, the
 * derivatives and the Newton steps. Control runs two ways: opt moves the path onto the plane,
 * alternating align_path with reweighting, while the align_to_establish methods move the plane to
 * the path through transform. The derivative methods of the aligned and fixed planes build a small
 * measure struct from the current normal and x0, which sums over the usable frames. normal,
 * normal_tensq and normal_ortho describe one direction and must change together, as normal_orig
 * and apply_srt ensure.
 */
#include "core/constraints/pos/pntc2_pos_plane.h"

#include <cmath>
#include <iostream>

#include "core/constraints/pntc2_point_constraints.h"
#include "core/objects/ph_error.h"
#include "numerics/num_sub.h"
#include "numerics/umath_eigen.h"
#include "numerics/umath_error.h"
#include "numerics/umath_rot.h"

namespace pntc2 {
namespace {

using umath::tensq;

// Eigenvalues with their eigenvectors, l[i] belonging to e[i]. The callers rely on ascending
// order: e[0] is taken as the direction of least spread, the plane normal, and e[1] and e[2] as
// the in-plane axes.
struct eigen3 {
  double l[3];
  vec3 e[3];
};

eigen3 eigen(const mat3& m) {
  eigen3 r;
  umath::eigensystem_symm(m, r.l[0], r.l[1], r.l[2], r.e[0], r.e[1], r.e[2], 0);
  return r;
}

trf3 translation(const vec3& v) { return {mat3::identity(), v}; }

// The weighted centroid of the usable frames, in one pass.
vec3 centroid(const pos_path& p, double& weight_sum) {
  double w = 0;
  vec3 s;
  for (const pos_path_entry& e : p.entries) {
    if (!pos_path::usable(e)) continue;
    w += e.weight;
    s += e.pos_trf * e.weight;
  }
  weight_sum = w;
  // The callers test has_usable_frame first, because a zero weight sum would make this 0/0.
  return s / w;
}

// The matrix of rows a, b, c.
mat3 rows(const vec3& a, const vec3& b, const vec3& c) {
  return {a[0], a[1], a[2], b[0], b[1], b[2], c[0], c[1], c[2]};
}

}  // namespace

// ---- distance from a plane ---------------------------------------------------------------------

double plane_measure::value(const pos_path& p) const {
  double s = 0, w = 0;
  for (const pos_path_entry& e : p.entries) {
    if (!pos_path::usable(e)) continue;
    const vec3 d = e.pos_trf - x0;
    // n is a projector, so this product is the squared length of the part of d along the normal: d
    // = (3, 2, 0) with the normal on y gives 4.
    s += e.weight * (d * (n * d));
    w += e.weight;
  }
  return w == 0 ? 0 : s / w;
}

// Scaling about c gives p = c + s e, so the derivative of d^T n d at s = 1 is 2 e^T n d. The pivot
// enters only through the moving arm e; the residual is still measured from x0.
double plane_measure::ds(const pos_path& p, const vec3& c) const {
  double s = 0, w = 0;
  for (const pos_path_entry& e : p.entries) {
    if (!pos_path::usable(e)) continue;
    s += e.weight * ((e.pos_trf - c) * (n * (e.pos_trf - x0)));
    w += e.weight;
  }
  return w == 0 ? 0 : 2 * s / w;
}

// p is linear in s, so only the square of the moving part survives: 2 e^T n e, in which x0 no
// longer appears.
double plane_measure::dds(const pos_path& p, const vec3& c) const {
  double s = 0, w = 0;
  for (const pos_path_entry& e : p.entries) {
    if (!pos_path::usable(e)) continue;
    const vec3 ep = e.pos_trf - c;
    s += e.weight * (ep * (n * ep));
    w += e.weight;
  }
  return w == 0 ? 0 : 2 * s / w;
}

// A small rotation w moves p by w x e, and (w x e).(n d) = w.(e x n d), so each frame contributes
// e x n d. A frame lying on the pivot contributes nothing.
vec3 plane_measure::dw(const pos_path& p, const vec3& c) const {
  vec3 g;
  double w = 0;
  for (const pos_path_entry& e : p.entries) {
    if (!pos_path::usable(e)) continue;
    g += cross_matrix(e.pos_trf - c) * (n * (e.pos_trf - x0)) * e.weight;
    w += e.weight;
  }
  return w == 0 ? vec3() : g * (2 / w);
}

// Half the Hessian per frame, doubled in the return. To second order a rotation moves p by w x e +
// w x (w x e) / 2; the first part squared gives ex n ex^T, and the second part, paired with the
// residual n d, gives the remaining terms.
mat3 plane_measure::ddw(const pos_path& p, const vec3& c) const {
  mat3 h;
  double w = 0;
  for (const pos_path_entry& e : p.entries) {
    if (!pos_path::usable(e)) continue;
    const vec3 d = e.pos_trf - x0, ep = e.pos_trf - c;
    const mat3 ex = cross_matrix(ep);
    const vec3 nd = n * d;
    mat3 hp = ex * n * umath::trans(ex) + umath::tensymm(nd, ep) * 0.5;
    // From w x (w x e) = w (w.e) - e |w|^2: the first part is the symmetric product above, the
    // |w|^2 part is this scalar.
    hp -= nd * ep;
    h += hp * e.weight;
    w += e.weight;
  }
  return w == 0 ? mat3() : h * (2 / w);
}

vec3 plane_measure::dx(const pos_path& p) const {
  vec3 g;
  double w = 0;
  for (const pos_path_entry& e : p.entries) {
    if (!pos_path::usable(e)) continue;
    // A translation shifts every d alike, so the gradient is twice the mean offset and points
    // along the normal.
    g += n * (e.pos_trf - x0) * e.weight;
    w += e.weight;
  }
  return w == 0 ? vec3() : g * (2 / w);
}

// ---- spread along a normal ---------------------------------------------------------------------

double spread_measure::value(const pos_path& p) const {
  if (!p.has_usable_frame()) return 0;
  double w;
  const vec3 m = centroid(p, w);
  double d = 0;
  for (const pos_path_entry& e : p.entries) {
    if (!pos_path::usable(e)) continue;
    // Measuring from the centroid makes the result independent of where the path lies: heights 1
    // and 3 with equal weights have the mean 2 and give a spread of 1.
    const double h = n * (e.pos_trf - m);
    d += e.weight * h * h;
  }
  return d / w;
}

vec3 spread_measure::dw(const pos_path& p) const {
  if (!p.has_usable_frame()) return vec3();
  double w;
  const vec3 m = centroid(p, w);
  vec3 g;
  for (const pos_path_entry& e : p.entries) {
    if (!pos_path::usable(e)) continue;
    const vec3 b = e.pos_trf - m;
    // tensq(n) * b is n (n.b), so the term is (n.b)(b x n). It vanishes both for a frame level
    // with the centroid and for one straight above it.
    g += cross_matrix(b) * (tensq(n) * b) * e.weight;
  }
  return g * (2 / w);
}

mat3 spread_measure::ddw(const pos_path& p) const {
  if (!p.has_usable_frame()) return mat3();
  double w;
  const vec3 m = centroid(p, w);
  mat3 h;
  for (const pos_path_entry& e : p.entries) {
    if (!pos_path::usable(e)) continue;
    const vec3 b = e.pos_trf - m;
    const double nb = n * b;
    // The same expansion as in plane_measure::ddw with n (n.b) as the residual: n.(w x b) = w.(b x
    // n) supplies the square, and the second-order part of the rotation supplies the other two
    // terms, each with the factor n.b.
    mat3 hp = tensq(b ^ n) + umath::tensymm(n, b) * (0.5 * nb);
    hp -= nb * nb;
    h += hp * e.weight;
  }
  return h * (2 / w);
}

// ---- steps of the plane-bound constraints -------------------------------------------------------

vec3 normal_newton_step(const vec3& n, const mat3& h, const vec3& g) {
  const vec3 u = umath::unit(n);
  // The Hessian and gradient reduce to one number each along u. With u = (1, 0, 0), h = diag(4, 2,
  // 2) and g = (2, 5, 0) the curvature is 4 and the step (-0.5, 0, 0); the 5 across u has no
  // effect.
  const double c = u * (h * u);
  if (c == 0) umath::throw_divnull("invert(const mat1d&)");
  return u * (-(u * g) / c);
}

// Restricts the Newton problem to the two directions perpendicular to n, so that the step has no
// part along the normal.
vec3 in_plane_newton_step(const vec3& n, const mat3& h, const vec3& g) {
  const vec3 u = umath::unit(n);
  const mat3 ortho = mat3::identity() - tensq(u);
  // I - u u^T has the eigenvalues 0, 1, 1. The eigenvector of 0 is the normal itself and the other
  // two form an orthonormal basis of the plane, whichever way they are turned in it.
  const eigen3 es = eigen(ortho);
  num::sub::subspace_3d_affine<num::types_umath<double>, 2> plane;
  plane.proj = ortho;
  plane.coproj = tensq(u);
  plane.base = {es.e[1][0], es.e[1][1], es.e[1][2], es.e[2][0], es.e[2][1], es.e[2][2]};
  plane.cobase = {es.e[0][0], es.e[0][1], es.e[0][2]};
  // The gradient goes first here, the reverse of this function's own parameter order.
  return plane.iter_newton(g, h);
}

bool normal_manifold_step(const vec3& n, const mat3& h, const vec3& g, vec3& step) {
  try {
    // The assignment happens only after the right side has returned, which is what keeps step
    // unchanged when it throws.
    step = normal_newton_step(n, h, g);
    return true;
  } catch (...) {
    // This has to come before the return, so that an exception it rethrows leaves the function
    // instead of being reported as false.
    ph::rethrow_if_passed_through();
    return false;
  }
}

bool in_plane_manifold_step(const vec3& n, const mat3& h, const vec3& g, vec3& step) {
  try {
    step = in_plane_newton_step(n, h, g);
    return true;
  } catch (...) {
    ph::rethrow_if_passed_through();
    return false;
  }
}

symm::pa_space pa_space_about(const vec3& x, const vec3& n) {
  symm::pa_space pa;
  pa.insert_reduce(
      symm::pa_component(symm::subspace::plane(x, n), symm::pa_dependency_enum::plane_para));
  return pa;
}

// ---- base: projection and distances -----------------------------------------------------------

vec3 pos_constraint_plane_base::proj(const vec3& x, int) const {
  // With normal (0, 1, 0) and x0 = (0, 2, 0), the point (3, 5, 1) has the offset (3, 3, 1), keeps
  // (3, 0, 1) of it and lands on (3, 2, 1).
  return x0 + normal_ortho * (x - x0);
}

// (n . r)^2 rather than r^T (n n^T) r: the same value in a third of the work.
double pos_constraint_plane_base::dist(const pos_path& p, int i) const {
  // A negative i turns into a huge index in the cast, so at() refuses it as well.
  const double h = normal * (p.entries.at(static_cast<std::size_t>(i)).pos() - x0);
  return h * h;
}

double pos_constraint_plane_base::dist(const pos_path& p) const {
  double d = 0, w = 0;
  for (const pos_path_entry& e : p.entries) {
    if (!pos_path::usable(e)) continue;
    const double h = normal * (e.pos_trf - x0);
    d += e.weight * h * h;
    w += e.weight;
  }
  // Infinity rather than 0, so that a path without weight cannot pass for a perfect fit.
  if (p.entries.empty() || w == 0) return std::numeric_limits<double>::infinity();
  return d / w;
}

// ---- base: robust fit of the path -------------------------------------------------------------

void pos_constraint_plane_base::align_path(pos_path& p) const {
  mat3 s;
  vec3 c;
  double w;
  p.get_statistics(s, c, w);
  // The direction in which the frames spread least is the normal of their best-fitting plane. Its
  // sign is arbitrary, since an eigenvector is fixed only up to sign.
  const vec3 a = umath::unit(eigen(s).e[0]);
  const vec3 b = umath::unit(normal);
  const vec3 axis = a ^ b;
  // so3_map_aaa gives the identity for a zero axis: an opposite normal leaves the path unturned.
  const mat3 r = umath::so3_map_aaa(std::atan2(umath::norm2(axis), a * b), axis);
  // The shift is chosen so that the centroid goes to r c + x0 - r c = x0.
  const trf3 t{r, x0 - r * c};
  p.trf_path = t * p.trf_path;
  p.apply_trf();
}

bool pos_constraint_plane_base::opt(pos_path& p) {
  // Without a usable frame the statistics divide by zero and the path would turn NaN.
  if (!p.has_usable_frame()) throw error::no_usable_frame();
  // Each pass fits with the current weights and then derives new ones from the distances to the
  // plane, which are meaningful only once the path has been aligned.
  for (int it = 0; it < num_iterations; ++it) {
    align_path(p);
    reweigh_frames(p, *this);
  }
  // The last reweighting has moved the centroid and the fitted normal, so the path is aligned once
  // more before its distance is recorded.
  align_path(p);
  dist_avg_wgh_sq = dist(p);
  return true;
}

// ---- base: steps --------------------------------------------------------------------------------

bool pos_constraint_plane_base::iter_newton(const vec3&, const mat3& h, const vec3& g,
                                            vec3& step, int) const {
  return in_plane_manifold_step(normal, h, g, step);
}

bool pos_constraint_plane_base::iter_newton_l_mannigfaltigkeit(double h, double g,
                                                               double& step) const {
  return newton_scale_step(h, g, step);
}

// ---- base: geometry and motions -----------------------------------------------------------------

void pos_constraint_plane_base::normal_orig(const vec3& n) {
  normal_orig_ = n;
  // unit() removes the scale in trf.m along with the length of n.
  normal = umath::unit(trf.m * n);
  normal_tensq = tensq(normal);
  normal_ortho = mat3::identity() - normal_tensq;
}

void pos_constraint_plane_base::apply_srt() {
  // For a rotation times a uniform scale the determinant is the scale cubed: a scale of 2 gives 8,
  // whose cube root is 2. Dividing by it leaves the rotation for the normal, while v and w below
  // keep the scale.
  const double s = std::cbrt(umath::det(trf.m));
  normal = umath::unit((trf.m / s) * normal_orig_);
  normal_tensq = tensq(normal);
  normal_ortho = mat3::identity() - normal_tensq;
  v = trf.m * v_orig;
  w = trf.m * w_orig;
}

// Expects a path with a usable frame, as the statistics divide by the weight, and an invertible
// trf.m.
void pos_constraint_plane_base::prepare_visual(const pos_path& p) {
  mat3 s;
  vec3 c;
  double wsum;
  p.get_statistics(s, c, wsum);
  const eigen3 es = eigen(s);
  // The axes are found in current coordinates but stored untransformed; the inverse cancels the
  // trf.m that apply_srt multiplies on at the end.
  const mat3 ai = umath::invert(trf.m);
  // Rounding can leave the eigenvalue of a flat or straight path slightly below zero, and its
  // square root would be NaN.
  const double l1 = es.l[1] < 0 ? 0 : es.l[1], l2 = es.l[2] < 0 ? 0 : es.l[2];
  v_orig = ai * (normal_ortho * es.e[1]) * (2 * std::sqrt(l1));
  w_orig = ai * (normal_ortho * es.e[2]) * (2 * std::sqrt(l2));
  apply_srt();
}

void pos_constraint_plane_base::to_tab(tb::table& t) const {
  state_rows(t);
  t << tb::row << "normal" << normal_orig_ << normal << tb::separator;
  t << tb::row << "v" << v;
  t << tb::row << "w" << w;
}

void pos_constraint_plane_base::out_tab(std::ostream& os) const {
  tb::table t;
  t << tb::row << tb::caption << classname();
  to_tab(t);
  os << t;
}

// ---- free plane ---------------------------------------------------------------------------------

pos_constraint_plane_free::pos_constraint_plane_free() {
  // The y axis is only a starting value; align_to_establish replaces the orientation with that of
  // the path.
  normal_orig(vec3{0, 1, 0});
  x0_orig = vec3();
  x0 = trf * x0_orig;
}

symm::p_space pos_constraint_plane_free::get_p_space() const {
  return symm::p_space(symm::subspace(3), symm::p_dependency_enum::radial);
}
symm::pa_space pos_constraint_plane_free::get_pa_space() const { return symm::pa_space(); }
symm::t_space pos_constraint_plane_free::get_t_space() const { return symm::t_space(3); }

double pos_constraint_plane_free::dist_anticipated(const pos_path& p) const {
  if (!p.has_usable_frame()) return 0;
  mat3 s;
  vec3 c;
  double w;
  p.get_statistics(s, c, w);
  // The variance along the fitted normal, which is the mean squared distance from the best plane
  // through the centroid.
  return eigen(s).l[0];
}

void pos_constraint_plane_free::align_to_establish(const pos_path& p) {
  if (!p.has_usable_frame()) return;
  mat3 s;
  vec3 m;
  double w;
  p.get_statistics(s, m, w);
  const eigen3 es = eigen(s);
  const vec3 n = normal;
  const vec3 u = umath::unit(perpendicular(n));
  // n, u and vv form an orthonormal frame, which the product below needs to be a pure change of
  // axes; it relies on normal being of unit length.
  const vec3 vv = umath::unit(n ^ u);
  // E F with E the columns e0, e1, e2 and F the rows n, u, v': n onto e0, u onto e1, v' onto e2.
  const mat3 r = umath::trans(rows(es.e[0], es.e[1], es.e[2])) * rows(n, u, vv);
  // x0 goes to r x0 + m - r x0 = m, the centroid.
  transform({r, m - r * x0});
}

bool pos_constraint_plane_free::iter_newton_w_mannigfaltigkeit(const mat3& h, const vec3& g,
                                                               vec3& step) const {
  return newton_rank_3_step(h, g, step);
}
bool pos_constraint_plane_free::iter_newton_x_mannigfaltigkeit(const mat3& h, const vec3& g,
                                                               vec3& step) const {
  return newton_rank_3_step(h, g, step);
}

// ---- aligned plane ------------------------------------------------------------------------------

pos_constraint_plane_aligned::pos_constraint_plane_aligned(const vec3& n) {
  normal_orig(n);
  x0_orig = vec3();
  x0 = trf * x0_orig;
}

symm::p_space pos_constraint_plane_aligned::get_p_space() const {
  return symm::p_space(symm::subspace(3), symm::p_dependency_enum::radial);
}
symm::pa_space pos_constraint_plane_aligned::get_pa_space() const {
  return pa_space_about_normal();
}
symm::t_space pos_constraint_plane_aligned::get_t_space() const { return symm::t_space(3); }

// x0 plays no part: the plane is free to shift along its normal, so the best one passes through
// the centroid.
double pos_constraint_plane_aligned::dist_anticipated(const pos_path& p) const {
  return spread_measure{normal}.value(p);
}

vec3 pos_constraint_plane_aligned::dw_dev_p2c(const pos_path& p, const vec3&) const {
  return spread_measure{normal}.dw(p);
}

mat3 pos_constraint_plane_aligned::ddw_dev_p2c(const pos_path& p, const vec3&) const {
  return spread_measure{normal}.ddw(p);
}

void pos_constraint_plane_aligned::align_to_establish(const pos_path& p) {
  if (!p.has_usable_frame()) return;
  double w;
  // A pure translation, because the orientation is given and must not follow the path.
  transform(translation(centroid(p, w) - x0));
}

// Turning about the normal leaves the spread along it unchanged, so that is the one rotation still
// free for other terms to determine.
bool pos_constraint_plane_aligned::iter_newton_w_mannigfaltigkeit(const mat3& h, const vec3& g,
                                                                  vec3& step) const {
  return normal_manifold_step(normal, h, g, step);
}
bool pos_constraint_plane_aligned::iter_newton_x_mannigfaltigkeit(const mat3& h, const vec3& g,
                                                                  vec3& step) const {
  return newton_rank_3_step(h, g, step);
}

// ---- fixed plane --------------------------------------------------------------------------------

pos_constraint_plane_fixed::pos_constraint_plane_fixed(const vec3& n, const vec3& point) {
  normal_orig(n);
  x0_orig = point;
  x0 = trf * x0_orig;
}

symm::p_space pos_constraint_plane_fixed::get_p_space() const {
  return symm::p_space(symm::subspace::plane(x0, normal), symm::p_dependency_enum::radial);
}
symm::pa_space pos_constraint_plane_fixed::get_pa_space() const {
  return pa_space_about_normal();
}
// Passes through the origin, unlike get_p_space, because its elements are displacements and not
// positions.
symm::t_space pos_constraint_plane_fixed::get_t_space() const {
  return symm::t_space(symm::subspace::plane(vec3(), normal));
}

// Gradient and Hessian at x = 0 of the quadratic in dev_tss. For a y normal and x0 = (0, 3, 0) the
// value there is 9, the gradient (0, -6, 0) and the curvature 2 along y, so the minimum is at y =
// 3, on the plane.
vec3 pos_constraint_plane_fixed::dx_dev_0_tss() const { return normal_tensq * x0 * -2.0; }
mat3 pos_constraint_plane_fixed::ddx_dev_0_tss() const { return normal_tensq * 2.0; }
double pos_constraint_plane_fixed::dev_tss(const vec3& x) const {
  const vec3 d = x - x0;
  return d * (normal_tensq * d);
}

double pos_constraint_plane_fixed::dist_anticipated(const pos_path& p) const {
  // The guard replaces the infinity that dist returns for a path without weight.
  return p.has_usable_frame() ? dist(p) : 0;
}

double pos_constraint_plane_fixed::ds_dev_p2c(const pos_path& p, const vec3& c) const {
  return plane_measure{normal_tensq, x0}.ds(p, c);
}
double pos_constraint_plane_fixed::dds_dev_p2c(const pos_path& p, const vec3& c) const {
  return plane_measure{normal_tensq, x0}.dds(p, c);
}
vec3 pos_constraint_plane_fixed::dw_dev_p2c(const pos_path& p, const vec3& c) const {
  return plane_measure{normal_tensq, x0}.dw(p, c);
}
mat3 pos_constraint_plane_fixed::ddw_dev_p2c(const pos_path& p, const vec3& c) const {
  return plane_measure{normal_tensq, x0}.ddw(p, c);
}
vec3 pos_constraint_plane_fixed::dx_dev_p2c(const pos_path& p) const {
  return plane_measure{normal_tensq, x0}.dx(p);
}

// Every frame has the same second derivative, and the weighted mean of a constant is that
// constant, so the path is not read.
mat3 pos_constraint_plane_fixed::ddx_dev_p2c(const pos_path&) const { return normal_tensq * 2.0; }

void pos_constraint_plane_fixed::align_to_establish(const pos_path& p) {
  if (!p.has_usable_frame()) return;
  double w;
  // Dropping the normal part slides x0 within the plane and leaves the plane where it was given:
  // with a y normal, an offset of (4, 7, 1) becomes a shift of (4, 0, 1).
  transform(translation(normal_ortho * (centroid(p, w) - x0)));
}

bool pos_constraint_plane_fixed::iter_newton_w_mannigfaltigkeit(const mat3& h, const vec3& g,
                                                                vec3& step) const {
  return normal_manifold_step(normal, h, g, step);
}
bool pos_constraint_plane_fixed::iter_newton_x_mannigfaltigkeit(const mat3& h, const vec3& g,
                                                                vec3& step) const {
  // Only shifts within the plane are free. The base version ignores the position and the frame
  // index, so x0 and 0 merely fill the signature.
  return iter_newton(x0, h, g, step, 0);
}

}  // namespace pntc2
