/*
 * Fits a camera path and a straight line to each other, in either direction. opt holds the line
 * and moves the path, aligning and reweighting in turns, while align_to_establish of the derived
 * lines holds the path and moves the line through transform. Both start from the path's weighted
 * scatter and centroid; the plane-bound lines look for the main axis within their plane and turn
 * about its normal. direction, proj_para and proj_ortho belong together: direction_orig(d) and
 * apply_srt recompute all three from the direction as set and trf.
 */
#include "core/constraints/pos/pntc2_pos_line.h"

#include <cmath>
#include <iostream>
#include <limits>

#include "core/constraints/pntc2_point_constraints.h"
#include "core/constraints/pos/pntc2_pos_plane.h"
#include "numerics/umath_eigen.h"
#include "numerics/umath_rot.h"

namespace pntc2 {
namespace {

using umath::tensq;

// Eigenvalues in ascending order, l[i] belonging to the eigenvector e[i]. The fits rely on that
// order: e[2] is read as the main axis and l[0] + l[1] as the spread across it.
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
  // For an orthonormal a, b, c the product with x gives the coordinates of x in that basis, and
  // the transpose turns coordinates back into a vector.
  return {a[0], a[1], a[2], b[0], b[1], b[2], c[0], c[1], c[2]};
}

struct statistics {
  mat3 scatter;
  vec3 centroid;
  double weight;
};

// The callers make sure of a usable frame first; align_path leaves that to opt.
statistics stats(const pos_path& p) {
  statistics s;
  p.get_statistics(s.scatter, s.centroid, s.weight);
  return s;
}

// The unit direction a v0 + b v1 of the main axis of the in-plane second moment
// (s00 s01; s01 s11) in the orthonormal in-plane basis a, b: of the two axes at the angle
// theta = atan2(2 s01, s11 - s00) / 2 the one with the larger moment, the first on a tie.
vec3 main_in_plane_axis(const vec3& a, const vec3& b, double s00, double s01, double s11) {
  double sn, cs;
  moment_axis_angle(s00, s01, s11, sn, cs);
  // The moment along x a + y b. In exact arithmetic the first axis has (s00 + s11 + r) / 2, with
  // r^2 = (s11 - s00)^2 + 4 s01^2, and the second the same with -r, so the comparison settles what
  // rounding leaves open. For moments 4, 0, 1 the angle is pi/2, the first axis is a, and 4 >= 1
  // keeps it.
  auto moment = [&](double x, double y) { return x * x * s00 + 2 * x * y * s01 + y * y * s11; };
  const bool first = moment(sn, cs) >= moment(cs, -sn);
  return umath::unit(first ? a * sn + b * cs : a * cs - b * sn);
}

}  // namespace

// With r = |(x, y)|, cos 2 theta = x / r and sin 2 theta = y / r. The square root is taken of
// the sum that does not cancel, (r + x) / 2r for cos^2 theta when x >= 0 and (r - x) / 2r for
// sin^2 theta when x < 0; the other factor follows from sin 2 theta = 2 sin theta cos theta.
// At x = y = 0, atan2 gives 0 for x = +0 and pi for x = -0, with the sign of y. The squares
// of doubles neither overflow nor underflow in long double.
void moment_axis_angle(double s00, double s01, double s11, double& sn, double& cs) {
  const long double y = 2.0L * s01, x = static_cast<long double>(s11) - s00;
  const long double r = std::sqrt(x * x + y * y);
  long double s, c;
  // Both formulas below would divide 0 by 0 here. Equal moments subtract to +0, so a round second
  // moment gives the axis b; x is -0 only for s11 = -0 and s00 = +0.
  if (r == 0) {
    s = std::signbit(x) ? std::copysign(1.0L, y) : y;
    c = std::signbit(x) ? 0 : 1;
  } else if (x >= 0) {
    c = std::sqrt((r + x) / (2 * r));
    // c is at least sqrt(1/2) in this branch, so the divisor stays clear of 0. For moments 1, 2,
    // 4: x = 3, y = 4, r = 5, c = sqrt(8 / 10) = 0.894 and s = 4 / (10 * 0.894) = 0.447, the axis
    // (1, 2) / sqrt(5).
    s = y / (2 * r * c);
  } else {
    // Now s is the factor of size at least sqrt(1/2). It takes the sign of y, so c comes out
    // non-negative and the angle stays between -pi/2 and pi/2.
    s = std::copysign(std::sqrt((r - x) / (2 * r)), y);
    c = y / (2 * r * s);
  }
  sn = static_cast<double>(s);
  cs = static_cast<double>(c);
}

// ---- base: projection and distances -----------------------------------------------------------

vec3 pos_constraint_line_base::proj(const vec3& x, int) const {
  return x0 + proj_para * (x - x0);
}

// |r|^2 - (d . r)^2 rather than r^T (I - d d^T) r: the same value in less work.
double pos_constraint_line_base::dist(const pos_path& p, int i) const {
  // A negative i becomes a huge index in the cast, so at() refuses it as well.
  const vec3 r = p.entries.at(static_cast<std::size_t>(i)).pos() - x0;
  const double along = direction * r;
  return r * r - along * along;
}

double pos_constraint_line_base::dist(const pos_path& p) const {
  double d = 0, w = 0;
  for (const pos_path_entry& e : p.entries) {
    if (!pos_path::usable(e)) continue;
    const vec3 r = e.pos_trf - x0;
    const double along = direction * r;
    // Pythagoras, which needs direction at unit length: for direction (1, 0, 0) and r = (3, 4, 0)
    // this adds 25 - 9 = 16 times the weight.
    d += e.weight * (r * r - along * along);
    w += e.weight;
  }
  if (p.entries.empty() || w == 0) return std::numeric_limits<double>::infinity();
  return d / w;
}

// ---- base: robust fit of the path -------------------------------------------------------------

void pos_constraint_line_base::align_path(pos_path& p) const {
  const statistics s = stats(p);
  // An eigenvector's sign is arbitrary, so which way the path runs along the line is not
  // determined; the squared distances are the same either way.
  const mat3 r = umath::so3_map_ee(eigen(s.scatter).e[2], direction);
  // The new motion stands on the left, so it acts after the one the path already has. It sends the
  // centroid c to r c + x0 - r c = x0.
  p.trf_path = trf3{r, x0 - r * s.centroid} * p.trf_path;
  p.apply_trf();
}

bool pos_constraint_line_base::opt(pos_path& p) {
  // Without a usable frame the statistics divide by zero and the path would turn NaN.
  if (!p.has_usable_frame()) throw error::no_usable_frame();
  // Each pass aligns with the weights of the pass before, the first with those the path came with.
  // The last reweighting would have no effect on the position without the alignment after the
  // loop, and dist_avg_wgh_sq is then measured with the same weights.
  for (int it = 0; it < num_iterations; ++it) {
    align_path(p);
    reweigh_frames(p, *this);
  }
  align_path(p);
  dist_avg_wgh_sq = dist(p);
  return true;
}

// ---- base: steps --------------------------------------------------------------------------------

bool pos_constraint_line_base::iter_newton(const vec3&, const mat3& h, const vec3& g,
                                           vec3& step, int) const {
  // Along x + t d the quadratic model has slope d . g and curvature d^T H d, so it is stationary
  // at t = -(d . g) / c. With H = 2 I, g = (4, 6, 0) and d = (1, 0, 0) the step is (-2, 0, 0).
  const double c = direction * (h * direction);
  if (c == 0) return false;
  step = direction * (-(direction * g) / c);
  return true;
}

bool pos_constraint_line_base::iter_newton_l_mannigfaltigkeit(double h, double g,
                                                              double& step) const {
  return newton_scale_step(h, g, step);
}

// ---- base: geometry and motions -----------------------------------------------------------------

void pos_constraint_line_base::direction_orig(const vec3& d) {
  direction_orig_ = d;
  u_orig = d;
  direction = umath::unit(trf.m * d);
  proj_para = tensq(direction);
  proj_ortho = mat3::identity() - proj_para;
}

void pos_constraint_line_base::apply_srt() {
  // A rotation scaled by s has determinant s^3: a scale of 2 gives 8 and back 2. Dividing it out
  // lets u keep the length of u_orig, while ext_u, a length, takes the scale.
  const double s = std::cbrt(umath::det(trf.m));
  const mat3 r = trf.m / s;
  direction = umath::unit(r * direction_orig_);
  proj_para = tensq(direction);
  proj_ortho = mat3::identity() - proj_para;
  u = r * u_orig;
  ext_u = s * ext_u_orig;
}

void pos_constraint_line_base::prepare_visual(const pos_path& p) {
  if (!p.has_usable_frame()) return;
  const double l = eigen(stats(p).scatter).l[2];
  // Rounding can push an eigenvalue that should be 0 slightly below it, which would make the root
  // NaN. A variance of 9 gives an extent of 6.
  ext_u_orig = 2 * std::sqrt(l < 0 ? 0 : l);
  apply_srt();
}

void pos_constraint_line_base::to_tab(tb::table& t) const {
  state_rows(t);
  t << tb::row << "direction" << direction_orig_ << direction << tb::separator;
  t << tb::row << "u" << u_orig << u;
  t << tb::row << "ext_u" << ext_u_orig << ext_u;
}

void pos_constraint_line_base::write_tab(std::ostream& os, const vec3* normal) const {
  tb::table t;
  t << tb::row << tb::caption << classname();
  if (normal != nullptr) t << tb::row << "normal" << *normal << tb::merge_left << tb::separator;
  to_tab(t);
  os << t;
}

// ---- free line ----------------------------------------------------------------------------------

pos_constraint_line_free::pos_constraint_line_free() {
  direction_orig(vec3{1, 0, 0});
  x0_orig = vec3();
  // Set by hand, because neither direction_orig nor apply_srt touches x0.
  x0 = trf * x0_orig;
}

symm::p_space pos_constraint_line_free::get_p_space() const {
  return symm::p_space(symm::subspace(3), symm::p_dependency_enum::radial);
}
symm::pa_space pos_constraint_line_free::get_pa_space() const { return symm::pa_space(); }
symm::t_space pos_constraint_line_free::get_t_space() const { return symm::t_space(3); }

double pos_constraint_line_free::dist_anticipated(const pos_path& p) const {
  if (!p.has_usable_frame()) return 0;
  const eigen3 es = eigen(stats(p).scatter);
  // The variances across the main axis add up to the mean squared distance from the best line
  // through the centroid: eigenvalues 1, 2, 9 give 3. Small negative values from rounding count as
  // 0.
  return (es.l[0] < 0 ? 0 : es.l[0]) + (es.l[1] < 0 ? 0 : es.l[1]);
}

void pos_constraint_line_free::align_to_establish(const pos_path& p) {
  if (!p.has_usable_frame()) return;
  const statistics s = stats(p);
  const eigen3 es = eigen(s.scatter);
  const vec3& d = direction;
  // a, b, d is a right-handed orthonormal basis, since a ^ (d ^ a) = d for unit a across d. So r
  // is a proper rotation just when e0, e1, e2 is right-handed too.
  const vec3 a = umath::unit(perpendicular(d));
  const vec3 b = umath::unit(d ^ a);
  // E F with E the columns e0, e1, e2 and F the rows a, b, d: d onto the main axis e2.
  const mat3 r = umath::trans(rows(es.e[0], es.e[1], es.e[2])) * rows(a, b, d);
  // x0 goes to r x0 + centroid - r x0, the centroid itself.
  transform({r, s.centroid - r * x0});
}

bool pos_constraint_line_free::iter_newton_w_mannigfaltigkeit(const mat3& h, const vec3& g,
                                                              vec3& step) const {
  return newton_rank_2_step(h, g, step);
}
bool pos_constraint_line_free::iter_newton_x_mannigfaltigkeit(const mat3& h, const vec3& g,
                                                              vec3& step) const {
  return newton_rank_3_step(h, g, step);
}

// ---- lines bound to a plane ---------------------------------------------------------------------

pos_constraint_line_plane_bound::pos_constraint_line_plane_bound(const vec3& n, const vec3& point)
    : normal(n), proj_normal(umath::para(n)) {
  // Some direction across n serves as the start; align_to_establish later turns it about the
  // normal, which keeps it in the plane.
  direction_orig(perpendicular(n));
  x0_orig = point;
  x0 = trf * x0_orig;
}

double pos_constraint_line_plane_bound::in_plane_dist(const pos_path& p,
                                                      bool about_centroid) const {
  if (!p.has_usable_frame()) return 0;
  // A line free to shift is best placed through the centroid, one held at x0 can only turn there.
  const vec3 c = about_centroid ? stats(p).centroid : x0;
  const vec3 a = umath::unit(perpendicular(normal));
  const vec3 b = umath::unit(normal ^ a);
  double s00 = 0, s01 = 0, s11 = 0, w = 0;
  for (const pos_path_entry& e : p.entries) {
    if (!pos_path::usable(e)) continue;
    const vec3 r = e.pos_trf - c;
    const double y0 = a * r, y1 = b * r;
    s00 += e.weight * y0 * y0;
    s01 += e.weight * y0 * y1;
    s11 += e.weight * y1 * y1;
    w += e.weight;
  }
  // The sums are not divided by w, as a common factor does not change the axis. The axis must be
  // known before distances can be taken, hence the second pass.
  const vec3 d = main_in_plane_axis(a, b, s00, s01, s11);
  double sum = 0;
  for (const pos_path_entry& e : p.entries) {
    if (!pos_path::usable(e)) continue;
    const vec3 r = e.pos_trf - c;
    const double along = d * r;
    // The full distance in space, with the offset along the normal included: for normal z, d = x
    // and r = (3, 1, 2) it is 14 - 9 = 5, of which 4 comes from the normal.
    sum += e.weight * (r * r - along * along);
  }
  return sum / w;
}

bool pos_constraint_line_plane_bound::in_plane_rotation(const pos_path& p, mat3& r,
                                                        vec3& centroid) const {
  if (!p.has_usable_frame()) return false;
  const statistics s = stats(p);
  // The unit normal: a normal given at any length turns the line by a proper rotation.
  const vec3 n = umath::unit(normal);
  // I - n n^T has the eigenvalues 0, 1, 1, so in ascending order e[0] lies along n, and e[1], e[2]
  // are an orthonormal basis of the plane.
  const eigen3 es = eigen(mat3::identity() - tensq(n));
  const vec3 &a = es.e[1], &b = es.e[2];
  const vec3 ca = s.scatter * a, cb = s.scatter * b;
  const vec3 d_new = main_in_plane_axis(a, b, a * ca, a * cb, b * cb);
  const vec3& d = direction;
  // Both triples (k, d, n) are built by the same cross product and so have the same handedness; r
  // maps one onto the other and leaves n alone. For n = z, d = x and d_new = y, k goes from -y to
  // x, a quarter turn about z.
  const vec3 k_src = umath::unit(d ^ n), k_new = d_new ^ n;
  r = umath::trans(rows(k_new, d_new, n)) * rows(k_src, d, n);
  centroid = s.centroid;
  return true;
}

bool pos_constraint_line_plane_bound::iter_newton_w_mannigfaltigkeit(const mat3& h,
                                                                     const vec3& g,
                                                                     vec3& step) const {
  return normal_manifold_step(normal, h, g, step);
}

// ---- line parallel to a plane -------------------------------------------------------------------

pos_constraint_line_aligned_by_plane::pos_constraint_line_aligned_by_plane(const vec3& n)
    : pos_constraint_line_plane_bound(n, vec3()) {}

symm::p_space pos_constraint_line_aligned_by_plane::get_p_space() const {
  return symm::p_space(symm::subspace(3), symm::p_dependency_enum::radial);
}
symm::pa_space pos_constraint_line_aligned_by_plane::get_pa_space() const {
  return pa_space_about(x0, normal);
}
symm::t_space pos_constraint_line_aligned_by_plane::get_t_space() const {
  return symm::t_space(3);
}

double pos_constraint_line_aligned_by_plane::dist_anticipated(const pos_path& p) const {
  return in_plane_dist(p, true);
}

vec3 pos_constraint_line_aligned_by_plane::dw_dev_p2c(const pos_path& p, const vec3&) const {
  // normal may have any length, so it is normalised for the measure here.
  return spread_measure{umath::unit(normal)}.dw(p);
}
mat3 pos_constraint_line_aligned_by_plane::ddw_dev_p2c(const pos_path& p, const vec3&) const {
  return spread_measure{umath::unit(normal)}.ddw(p);
}

void pos_constraint_line_aligned_by_plane::align_to_establish(const pos_path& p) {
  mat3 r;
  vec3 m;
  if (!in_plane_rotation(p, r, m)) return;
  // Turns about the normal and carries x0 to the centroid m, which is allowed because the plane's
  // position is free.
  transform({r, m - r * x0});
}

bool pos_constraint_line_aligned_by_plane::iter_newton_x_mannigfaltigkeit(const mat3& h,
                                                                          const vec3& g,
                                                                          vec3& step) const {
  return newton_rank_3_step(h, g, step);
}

// ---- line in a fixed plane ----------------------------------------------------------------------

pos_constraint_line_fixed_by_plane::pos_constraint_line_fixed_by_plane(const vec3& n,
                                                                       const vec3& point)
    : pos_constraint_line_plane_bound(n, point) {}

symm::p_space pos_constraint_line_fixed_by_plane::get_p_space() const {
  return symm::p_space(symm::subspace::plane(x0, normal), symm::p_dependency_enum::radial);
}
symm::pa_space pos_constraint_line_fixed_by_plane::get_pa_space() const {
  return pa_space_about(x0, normal);
}
symm::t_space pos_constraint_line_fixed_by_plane::get_t_space() const {
  // Translations are differences of points, so their plane goes through the origin, unlike the
  // plane of positions through x0.
  return symm::t_space(symm::subspace::plane(vec3(), normal));
}

// With u the unit normal this is (u . d)^2, the squared distance of x from the plane: u = z and d
// = (3, 4, 5) give 25. dx_dev_0_tss and ddx_dev_0_tss are its gradient at x = 0 and its Hessian,
// and must change along with it.
double pos_constraint_line_fixed_by_plane::dev_tss(const vec3& x) const {
  const vec3 d = x - x0;
  return d * (proj_normal * d);
}

double pos_constraint_line_fixed_by_plane::dist_anticipated(const pos_path& p) const {
  return in_plane_dist(p, false);
}

double pos_constraint_line_fixed_by_plane::ds_dev_p2c(const pos_path& p, const vec3& c) const {
  // The measure is built at each call from the current x0, so there is nothing to refresh after a
  // motion.
  return plane_measure{proj_normal, x0}.ds(p, c);
}
double pos_constraint_line_fixed_by_plane::dds_dev_p2c(const pos_path& p, const vec3& c) const {
  return plane_measure{proj_normal, x0}.dds(p, c);
}
vec3 pos_constraint_line_fixed_by_plane::dw_dev_p2c(const pos_path& p, const vec3& c) const {
  return plane_measure{proj_normal, x0}.dw(p, c);
}
mat3 pos_constraint_line_fixed_by_plane::ddw_dev_p2c(const pos_path& p, const vec3& c) const {
  return plane_measure{proj_normal, x0}.ddw(p, c);
}
vec3 pos_constraint_line_fixed_by_plane::dx_dev_p2c(const pos_path& p) const {
  return plane_measure{proj_normal, x0}.dx(p);
}

void pos_constraint_line_fixed_by_plane::align_to_establish(const pos_path& p) {
  mat3 r;
  vec3 m;
  if (!in_plane_rotation(p, r, m)) return;
  // The translation x0 - r x0 makes x0 the fixed point of the turn, so the line stays in its
  // plane. For a quarter turn about z and x0 = (2, 0, 0), r x0 = (0, 2, 0), the translation is (2,
  // -2, 0), and x0 returns to itself. The centroid m is not needed.
  transform({r, x0 - r * x0});
}

bool pos_constraint_line_fixed_by_plane::iter_newton_x_mannigfaltigkeit(const mat3& h,
                                                                        const vec3& g,
                                                                        vec3& step) const {
  return in_plane_manifold_step(normal, h, g, step);
}

}  // namespace pntc2
