/*
 * Measures how far points lie from the plane, line, ball or mutual distance that constrains them,
 * and supplies the derivatives of that deviation for Newton steps about a pivot c. The summed
 * forms read current positions from a point set; iter_newton and project instead fetch one point
 * through the mapper and return a new position without storing it. Planes and lines share the
 * quadric code, which relies on init having set pos, quadric, axis_ and normal_form_ together. The
 * transform methods here leave the geometry alone: they compare the request with the constraint's
 * free spaces and log a warning when it does not fit.
 */
#include "core/constraints/pntc2_point_constraints.h"

#include <cmath>
#include <iostream>
#include <sstream>

#include "core/objects/ph_error.h"
#include "numerics/umath_eigen.h"
#include "util/kiv_report.h"

namespace pntc2 {
namespace {

using symm::pivot_is_free;
using symm::rotation_axis_sine;
using symm::rotation_is_free;

using umath::norm2;
// One tolerance serves two measures: the dimensionless |s - 1| of a scale and the length of the
// part of a translation that is not free.
constexpr double kTol = symm::kRelationTolerance;

// Second derivative by the rotation vector of f(c + R(w) r) for a function with gradient e and
// Hessian Q at the point, halved: -[r]x Q [r]x + 1/2 (e r^T + r e^T) - (r . e) I.
// -[r]x [r]x = |r|^2 I - r r^T: the curvature term of the rotation Hessian for Q = I.
mat3 curvature_unit(const vec3& r) {
  // Starts from -r r^T and adds |r|^2 on the diagonal. For r = (1, 2, 0) the diagonal becomes (4,
  // 1, 5) and the xy entries -2; r itself is mapped to 0, as turning about r does not move the
  // point.
  mat3 m = umath::tensq(r) * -1.0;
  const double rr = r * r;
  for (int i = 0; i < 3; ++i) m(i, i) += rr;
  return m;
}

// -[r]x n n^T [r]x = w w^T with w = r x n: the same for Q = n n^T.
mat3 curvature_normal(const vec3& r, const vec3& n) { return umath::tensq(r ^ n); }

// Half the rotation Hessian of one point, from its curvature term k = -[r]x Q [r]x:
// k + 1/2 (e r^T + r e^T) - (r . e) I.
mat3 half_ddw(const vec3& r, const vec3& e, mat3 k) {
  // The terms in e make this the exact second derivative, so the result can be indefinite away
  // from the optimum. With Q = I, r = (1, 0, 0) and e = (3, 0, 0) the yy entry is 1 - 3 = -2: the
  // target lies on the far side of the pivot and the point is at a maximum of the deviation.
  const double re = r * e;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) k(i, j) += 0.5 * (e[i] * r[j] + r[i] * e[j]);
    k(i, i) -= re;
  }
  return k;
}

// The mapper's record of a point; a constraint outside any set has no mapper.
point point_of(const constraint_base& k, int index) {
  if (k.mapper == nullptr) throw error::insufficient_point_data();
  return (*k.mapper)(index);
}

// Stacks two directions into the 2x3 matrix B that restricted_newton works in; a and b have to be
// linearly independent, or B H B^T is singular.
umath::matrix<double, 2, 3> rows(const vec3& a, const vec3& b) {
  umath::matrix<double, 2, 3> m;
  for (int c = 0; c < 3; ++c) {
    m(0, c) = a[c];
    m(1, c) = b[c];
  }
  return m;
}

// The step -(B H B^T)^-1 B g within the rows of B, as a vector of 3-space.
vec3 restricted_newton(const umath::matrix<double, 2, 3>& b, const mat3& h, const vec3& g) {
  // The 3x3 system is reduced to the two directions, solved there, and mapped back by B^T. The
  // rows need neither unit length nor right angles: rescaling one changes its coordinate inversely
  // and leaves the step the same, which is why project can pass unnormalised vectors.
  const umath::mat2d bhb = b * h * umath::trans(b);
  return -(umath::trans(b) * (umath::invert(bhb) * (b * g)));
}

// Only logs; the caller carries on, so a refused operation is not reported through an exception or
// a return value.
void refuse(const char* what, const constraint_base& k) {
  kiv::report_line(LOG_WARNING) << what << " not allowed for " << k.classname() << ".";
}

// The scale check of the fixed-geometry constraints, with their refusal line.
void check_scale(const constraint_base& k, double s, const vec3& c) {
  // A constraint not yet established has no geometry to violate and is skipped. Otherwise a scale
  // passes when it is 1 within the tolerance or when its pivot lies where scaling maps the
  // constraint to itself, such as a point of the plane.
  if (!k.is_established()) return;
  const symm::p_space p = k.get_p_space();
  if (std::fabs(s - 1) < kTol) return;
  if (!pivot_is_free(p, c))
    kiv::report_line(LOG_WARNING) << "scale not allowed for " << k.classname() << ", scale " << s
                                  << ".";
}

void check_translate(const constraint_base& k, const vec3& v) {
  if (!k.is_established()) return;
  if (!translation_is_free(k.get_t_space(), v)) refuse("translate", k);
}

void check_transform(const constraint_base& k, const trf3& x) {
  // The matrix is scale times rotation, so its determinant is s^3: for 2R it is 8 and s is 2.
  // Dividing by s leaves the pure rotation that the axis test needs.
  const double s = std::cbrt(umath::det(x.m));
  const mat3 r = x.m / s;
  if (!k.is_established()) return;
  const vec3 origin;
  const symm::p_space p = k.get_p_space();
  // The matrix acts about the origin before the translation, so the origin is the pivot for both
  // scale and rotation. Each part must be free on its own; a rotation and a translation that keep
  // the constraint only in combination are still reported.
  bool ok = std::fabs(s - 1) < kTol || pivot_is_free(p, origin);
  ok = ok && rotation_is_free(k.get_pa_space(), rotation_axis_sine(r), origin);
  ok = ok && translation_is_free(k.get_t_space(), x.t);
  if (!ok) refuse("transform", k);
}

}  // namespace

// ---- shared checks ----------------------------------------------------------------------------

bool translation_is_free(const symm::t_space& t, const vec3& v) {
  // What remains of v after projection onto the free translations must be shorter than the
  // tolerance; norm2 is the length, not its square. The negated comparison lets a NaN count as
  // free, so it raises no warning.
  return !(norm2(v - t.project(v)) >= kTol);
}

// Zeroes the component of smallest magnitude, swaps the other two and negates one: (3, 1, 2) gives
// (-2, 0, 3). Keeping the two larger ones means the result is never nearly zero for a sizeable u.
// It is not normalised, so callers that need unit length do that themselves.
vec3 perpendicular(const vec3& u) {
  const double a0 = std::fabs(u[0]), a1 = std::fabs(u[1]), a2 = std::fabs(u[2]);
  if (a1 > a0) return a2 > a0 ? vec3{0, -u[2], u[1]} : vec3{-u[1], u[0], 0};
  return a2 > a1 ? vec3{-u[2], 0, u[0]} : vec3{-u[1], u[0], 0};
}

// Classes 0 to 5: twice the index of the dominant axis, plus 1 when that component is positive.
// (0.1, 0.9, 0.2) gives 3 and (0, 0, -1) gives 4, so opposite directions fall into different
// classes. On a tie the later axis wins.
int axis_class(const vec3& u) {
  int a;
  if (std::fabs(u[0]) > std::fabs(u[2]))
    a = std::fabs(u[0]) > std::fabs(u[1]) ? 0 : 1;
  else
    a = std::fabs(u[1]) > std::fabs(u[2]) ? 1 : 2;
  return 2 * a + (u[a] > 0 ? 1 : 0);
}

// ---- quadric base -----------------------------------------------------------------------------

// The closed forms of -[r]x Q [r]x for the plane's and the line's projector.
mat3 constraint_quadric_base::curvature(const vec3& r) const {
  // The curvature term is linear in Q, so the line's Q = I - d d^T gives the unit term minus the
  // term of its direction, while the plane's Q = n n^T gives the latter alone.
  const mat3 k = curvature_normal(r, axis_);
  return normal_form_ ? k : curvature_unit(r) - k;
}

double constraint_quadric_base::dev(const point_set_base& ps, int index) const {
  const vec3 d = ps.pos(index) - pos;
  return d * (quadric * d);
}

double constraint_quadric_base::dev(const point_set_base& ps) const {
  double s = 0;
  for (const std::int32_t i : indices) {
    const vec3 d = ps.pos(i) - pos;
    s += d * (quadric * d);
  }
  return s;
}

// The same measure for a free position y, independent of the point set and the indices.
double constraint_quadric_base::dev_tss(const vec3& y) const {
  const vec3 d = y - pos;
  return d * (quadric * d);
}

// Derivative at s = 1 when every point moves as c + s (p - c). For the plane z = 0, a point at z =
// 2 and a pivot at z = -2 this is 2 * 4 * 2 = 16, and the second derivative 2 * 16 = 32; the step
// -16/32 scales by 0.5 and puts the point at z = 0.
double constraint_quadric_base::ds_dev_p2c(const point_set_base& ps, const vec3& c) const {
  double s = 0;
  for (const std::int32_t i : indices) {
    const vec3& p = ps.pos(i);
    s += (p - c) * (quadric * (p - pos));
  }
  return 2 * s;
}

// Independent of pos and constant in s, so a single Newton step is exact. It is 0 when no point
// has an offset from the pivot that the quadric sees, and a caller must not divide by it then.
double constraint_quadric_base::dds_dev_p2c(const point_set_base& ps, const vec3& c) const {
  double s = 0;
  for (const std::int32_t i : indices) {
    const vec3 r = ps.pos(i) - c;
    s += r * (quadric * r);
  }
  return 2 * s;
}

// A small rotation w moves a point by w x r, which changes the deviation by 2 (w x r) . e = 2 w .
// (r x e); hence the cross product, with the lever arm r first.
vec3 constraint_quadric_base::dw_dev_p2c(const point_set_base& ps, const vec3& c) const {
  vec3 s;
  for (const std::int32_t i : indices) {
    const vec3& p = ps.pos(i);
    s += (p - c) ^ (quadric * (p - pos));
  }
  return s * 2.0;
}

mat3 constraint_quadric_base::ddw_dev_p2c(const point_set_base& ps, const vec3& c) const {
  mat3 s;
  for (const std::int32_t i : indices) {
    const vec3& p = ps.pos(i);
    const vec3 r = p - c;
    s += half_ddw(r, quadric * (p - pos), curvature(r));
  }
  return s * 2.0;
}

// Both scale derivatives in one pass over the points; the values must stay equal to those of
// ds_dev_p2c and dds_dev_p2c.
num::dirprod2<double, double> constraint_quadric_base::ds_dds_dev_p2c(const point_set_base& ps,
                                                                  const vec3& c) const {
  double ds = 0, dds = 0;
  for (const std::int32_t i : indices) {
    const vec3& p = ps.pos(i);
    const vec3 r = p - c;
    ds += r * (quadric * (p - pos));
    dds += r * (quadric * r);
  }
  return {2 * ds, 2 * dds};
}

// Gradient and Hessian by the rotation vector in one pass, sharing r and e; keep it in step with
// dw_dev_p2c and ddw_dev_p2c.
num::dirprod2<vec3, mat3> constraint_quadric_base::dw_ddw_dev_p2c(const point_set_base& ps,
                                                              const vec3& c) const {
  vec3 dw;
  mat3 ddw;
  for (const std::int32_t i : indices) {
    const vec3& p = ps.pos(i);
    const vec3 r = p - c;
    const vec3 e = quadric * (p - pos);
    dw += r ^ e;
    ddw += half_ddw(r, e, curvature(r));
  }
  return {dw * 2.0, ddw * 2.0};
}

vec3 constraint_quadric_base::dx_dev_p2c(const point_set_base& ps) const {
  vec3 s;
  for (const std::int32_t i : indices) s += quadric * (ps.pos(i) - pos);
  return s * 2.0;
}

// Every point adds the same 2Q, so only the count matters. The sum has rank 1 for a plane and 2
// for a line: a full translation step needs other constraints to fix the remaining directions.
mat3 constraint_quadric_base::ddx_dev_p2c(const point_set_base&) const {
  return quadric * (2.0 * static_cast<double>(indices.size()));
}

// Slope of dev_tss at y = 0. With the constant Hessian 2Q below it describes the whole quadratic
// up to its constant pos . Q pos, so contributions of several constraints can be added before
// solving for y.
vec3 constraint_quadric_base::dx_dev_0_tss() const { return (quadric * pos) * -2.0; }
mat3 constraint_quadric_base::ddx_dev_0_tss() const { return quadric * 2.0; }

void constraint_quadric_base::translate(const vec3& v) { check_translate(*this, v); }
void constraint_quadric_base::scale(double s, const vec3& c) { check_scale(*this, s, c); }
void constraint_quadric_base::transform(const trf3& x) { check_transform(*this, x); }

// ---- plane ------------------------------------------------------------------------------------

void constraint_plane_base::init(const vec3& position, const vec3& normal) {
  // Any point of the plane serves as position, since n n^T sees only the offset along the normal.
  pos = position;
  norm = umath::unit(normal);
  quadric = umath::tensq(umath::unit(norm));
  axis_ = umath::unit(norm);
  normal_form_ = true;
}

// Tallies the class of the normal. Once the whole set has been counted, multiplicity returns how
// many planes share it: three planes facing mostly +z each get 3.
void constraint_plane_base::count(histogram& h) const { ++h.planes[axis_class(norm)]; }
int constraint_plane_base::multiplicity(const histogram& h) const {
  // A class that was never counted gives 0, so count has to run over the set before anyone divides
  // by the result.
  const auto it = h.planes.find(axis_class(norm));
  return it == h.planes.end() ? 0 : it->second;
}

// Moves the point along two directions spanning the plane, using its own gradient and Hessian. The
// step has no part along the normal, so a point off the plane keeps its distance from it; project
// is what puts it on the plane.
vec3 constraint_plane_base::iter_newton(int index) const {
  const point pt = point_of(*this, index);
  const vec3 u = umath::unit(perpendicular(norm));
  const vec3 v = umath::unit(u ^ norm);
  return pt.pos + restricted_newton(rows(u, v), pt.hessian, pt.gradient);
}

vec3 constraint_plane_base::project(int index, const mat3& m) const {
  // Fetched outside the try: a missing mapper reaches the caller as an exception, whereas a failed
  // solve below falls back to the unmoved point.
  const vec3 p = point_of(*this, index).pos;
  try {
    const vec3 d = pos - p;
    const vec3 w = perpendicular(norm);
    const vec3 v = w ^ norm;
    // Minimises (q - p)^T m (q - p) over the plane, starting at pos, where m d is half the
    // gradient. With m = I, pos = 0, normal z and p = (3, 4, 2) the step is (3, 4, 0), the
    // orthogonal foot point; another m slides q within the plane.
    const vec3 q = pos + restricted_newton(rows(w, v), m, m * d);
    if (debug) std::cout << "constraint_plane_base::project: " << p << " -> " << q << std::endl;
    return q;
  } catch (...) {
    // Has to come first in the handler, so that exceptions meant to pass through are not swallowed
    // by the fallback.
    ph::rethrow_if_passed_through();
    if (debug)
      std::cout << "constraint_plane_base::project failed for point " << index << "."
                << std::endl;
    return p;
  }
}

symm::p_space constraint_plane_base::get_p_space() const {
  return symm::p_space(symm::subspace::plane(pos, norm), symm::p_dependency_enum::radial);
}
symm::pa_space constraint_plane_base::get_pa_space() const {
  symm::pa_space pa;
  pa.insert_reduce(
      symm::pa_component(symm::subspace::plane(pos, norm), symm::pa_dependency_enum::plane_para));
  return pa;
}
// The subspace runs through the origin, not through pos, because translations are differences and
// only the plane's directions count.
symm::t_space constraint_plane_base::get_t_space() const {
  return symm::t_space(symm::subspace::plane(vec3(), norm));
}

std::string constraint_plane_fixed::info() const {
  std::ostringstream os;
  os << "pos: " << pos << ", norm: " << norm;
  return os.str();
}

void constraint_plane_fixed::rotate(const mat3& r, const vec3& c) {
  if (!is_established()) return;
  const vec3 a = rotation_axis_sine(r);
  if (!rotation_is_free(get_pa_space(), a, c))
    kiv::report_line(LOG_WARNING) << "rotate not allowed for " << classname() << ": axis " << a
                                  << ", pivot " << c << ".";
}

// ---- line -------------------------------------------------------------------------------------

void constraint_line_base::init(const vec3& position, const vec3& direction) {
  // The quadric removes the part along the line and keeps the part across it; normal_form_ = false
  // makes curvature use the matching form.
  pos = position;
  dir = umath::unit(direction);
  quadric = mat3::identity() - umath::tensq(umath::unit(dir));
  axis_ = umath::unit(dir);
  normal_form_ = false;
}

void constraint_line_base::count(histogram& h) const { ++h.lines[axis_class(dir)]; }
int constraint_line_base::multiplicity(const histogram& h) const {
  const auto it = h.lines.find(axis_class(dir));
  return it == h.lines.end() ? 0 : it->second;
}

// One unknown is left, the shift along the line: minus slope over curvature in direction u. A
// slope of 4 and a curvature of 2 move the point by -2. As for the plane, the distance from the
// line does not change.
vec3 constraint_line_base::iter_newton(int index) const {
  const point pt = point_of(*this, index);
  const vec3 u = umath::unit(dir);
  const umath::mat1d uhu{u * (pt.hessian * u)};
  const double lambda = -(u * pt.gradient) * umath::invert(uhu).m[0];
  return pt.pos + u * lambda;
}

vec3 constraint_line_base::project(int index, const mat3& m) const {
  const vec3 p = point_of(*this, index).pos;
  try {
    const vec3 d = pos - p;
    // Finds the point pos + lambda dir nearest to p in the metric m. With m = I, pos = 0, dir = x
    // and p = (3, 4, 0), d is (-3, -4, 0), lambda 3 and q (3, 0, 0). The 1x1 matrix takes the
    // division through the same umath::invert as the plane's system.
    const umath::mat1d dmd{dir * (m * dir)};
    const double lambda = -(dir * (m * d)) * umath::invert(dmd).m[0];
    const vec3 q = pos + dir * lambda;
    if (debug) std::cout << "constraint_line_base::project: " << p << " -> " << q << std::endl;
    return q;
  } catch (...) {
    ph::rethrow_if_passed_through();
    if (debug)
      std::cout << "constraint_line_base::project failed for point " << index << "."
                << std::endl;
    return p;
  }
}

symm::p_space constraint_line_base::get_p_space() const {
  return symm::p_space(symm::subspace::line(pos, dir), symm::p_dependency_enum::radial);
}
symm::pa_space constraint_line_base::get_pa_space() const {
  symm::pa_space pa;
  pa.insert_reduce(
      symm::pa_component(symm::subspace::line(pos, dir), symm::pa_dependency_enum::line_axial));
  return pa;
}
symm::t_space constraint_line_base::get_t_space() const {
  return symm::t_space(symm::subspace::line(vec3(), dir));
}

std::string constraint_line_fixed::info() const {
  std::ostringstream os;
  os << "pos: " << pos << ", dir: " << dir;
  return os.str();
}

void constraint_line_fixed::rotate(const mat3& r, const vec3& c) {
  if (!is_established()) return;
  if (!rotation_is_free(get_pa_space(), rotation_axis_sine(r), c)) refuse("rotate", *this);
}

// ---- distance ---------------------------------------------------------------------------------

double constraint_distance::length(const point_set_base& ps) const {
  // The constraint joins the first two entries of indices; their order does not affect the length.
  const vec3& a = ps.pos(indices.at(0));
  const vec3& b = ps.pos(indices.at(1));
  return norm2(b - a);
}

int constraint_distance::other_index(int index) const {
  const int a = indices.at(0), b = indices.at(1);
  if (index == a) return b;
  if (index == b) return a;
  throw error::bad_index();
}

std::string constraint_distance::info() const {
  std::ostringstream os;
  os << "dist: " << dist;
  return os.str();
}

std::string constraint_distance::info(const point_set_base& ps) const {
  // The target is written before the try, so it still appears when the current length cannot be
  // computed.
  std::ostringstream os;
  os << "dist: " << dist << ", ";
  try {
    const double l = length(ps);
    os << "now |pb - pa|: " << l;
  } catch (...) {
    ph::rethrow_if_passed_through();
    os << "now |pb - pa|: error";
  }
  return os.str();
}

double constraint_distance::dev(const point_set_base& ps) const {
  const double l = length(ps) - dist;
  return l * l;
}

// One point alone has no deviation from a distance, so the per-point query answers infinity;
// set_dev stores the pair's value at both ends instead.
double constraint_distance::dev(const point_set_base&, int) const {
  return std::numeric_limits<double>::infinity();
}

void constraint_distance::set_dev(point_set_base& ps) const {
  const double v = dev(ps);
  ps.dev(indices.at(0), v);
  ps.dev(indices.at(1), v);
}

double constraint_distance::ds_dev_p2c(const point_set_base& ps, const vec3&) const {
  const double l = length(ps);
  return 2 * l * (l - dist);
}

double constraint_distance::dds_dev_p2c(const point_set_base& ps, const vec3&) const {
  const double l = length(ps);
  return 2 * l * l;
}

num::dirprod2<double, double> constraint_distance::ds_dds_dev_p2c(const point_set_base& ps,
                                                              const vec3&) const {
  const double l = length(ps);
  return {2 * l * (l - dist), 2 * l * l};
}

// Holds the other point fixed as the centre of a sphere and steps in the tangent plane across the
// joining line. That step leaves the sphere to second order, hence the rescaling at the end.
vec3 constraint_distance::iter_newton(int index) const {
  const int other = other_index(index);
  const point p = point_of(*this, index);
  const point o = point_of(*this, other);
  if (!p.exists || !o.exists) throw error::insufficient_point_data();
  const vec3 r = p.pos - o.pos;
  const vec3 u = umath::unit(perpendicular(r));
  const vec3 v = umath::unit(r ^ u);
  const vec3 q = p.pos + restricted_newton(rows(u, v), p.hessian, p.gradient);
  // The step pulled back onto the sphere around the other point.
  return o.pos + umath::unit(q - o.pos) * dist;
}

vec3 constraint_distance::project(int index, const mat3& m) const {
  const int other = other_index(index);
  const point p = point_of(*this, index);
  const point o = point_of(*this, other);
  // Thrown before the try, so missing points are an error for the caller, while a failed
  // eigenvalue or division step returns the old position.
  if (!p.exists || !o.exists) throw error::insufficient_point_data();
  try {
    double l[3];
    vec3 e[3];
    umath::eigensystem_symm(m, l[0], l[1], l[2], e[0], e[1], e[2]);
    // Along the direction in which the rays determine the point least.
    const vec3& dir = e[0];
    const double ee = dir * dir;
    if (ee == 0) umath::throw_divnull("constraint_distance::project");
    const vec3 d = p.pos - o.pos;
    // Solves |d + t dir| = dist, with roots t = -h +- sqrt(k). For the other point at 0, p = (3,
    // 0, 6), dir = z and dist = 5: h = 6, k = 36 - (45 - 25) = 16, t = -10 or -2. The root nearer
    // to p wins, giving (3, 0, 4).
    const double h = (dir * d) / ee;
    const double k = h * h - (d * d - dist * dist) / ee;
    if (k >= 0) {
      const vec3 x1 = p.pos + dir * (-h - std::sqrt(k));
      const vec3 x2 = p.pos + dir * (-h + std::sqrt(k));
      return norm2(x2 - p.pos) < norm2(x1 - p.pos) ? x2 : x1;
    }
    // The line misses the sphere: the sphere point in the direction of D's part across e.
    const vec3 w = umath::unit(dir);
    // With p = (7, 0, 6) in the same setting k is -24; dropping the z part leaves (7, 0, 0), and
    // the result is (5, 0, 0).
    return o.pos + umath::unit(d - w * (w * d)) * dist;
  } catch (...) {
    ph::rethrow_if_passed_through();
    return p.pos;
  }
}

void constraint_distance::scale(double s, const vec3& c) { check_scale(*this, s, c); }

void constraint_distance::transform(const trf3& x) {
  const double s = std::cbrt(umath::det(x.m));
  // Rotation and translation keep every length, so only the scale part can violate the constraint.
  if (!is_established() || std::fabs(s - 1) < kTol) return;
  if (pivot_is_free(get_p_space(), vec3())) return;
  kiv::report_line(LOG_WARNING) << "transform not allowed for " << classname() << ": scale " << s
                                << ", rot " << rotation_axis_sine(x.m / s) << ", trans " << x.t
                                << ".";
}

symm::p_space constraint_distance::get_p_space() const { return symm::p_space(); }
symm::pa_space constraint_distance::get_pa_space() const {
  symm::pa_space pa;
  pa.insert_reduce(symm::pa_component(symm::subspace(3), symm::pa_dependency_enum::total));
  return pa;
}
symm::t_space constraint_distance::get_t_space() const { return symm::t_space(3); }

// ---- ball -------------------------------------------------------------------------------------

std::string constraint_ball::info() const {
  std::ostringstream os;
  os << "pos: " << pos << ", radius: " << radius;
  return os.str();
}

// Zero inside and on the surface; outside, e^2 - radius^2 rather than the squared gap: 5 for
// radius 2 and a distance of 3. It is continuous at the surface, but its slope jumps there from 0
// to 2e.
double constraint_ball::dev(const point_set_base& ps, int index) const {
  const vec3 e = ps.pos(index) - pos;
  return norm2(e) > radius ? e * e - radius * radius : 0.0;
}

double constraint_ball::dev(const point_set_base& ps) const {
  double s = 0;
  for (const std::int32_t i : indices) {
    const vec3 e = ps.pos(i) - pos;
    if (norm2(e) > radius) s += e * e - radius * radius;
  }
  return s;
}

double constraint_ball::dev_tss(const vec3& y) const {
  const vec3 e = y - pos;
  return norm2(e) > radius ? e * e - radius * radius : 0.0;
}

double constraint_ball::ds_dev_p2c(const point_set_base& ps, const vec3& c) const {
  double s = 0;
  for (const std::int32_t i : indices) {
    const vec3& p = ps.pos(i);
    if (norm2(p - pos) > radius) s += (p - c) * (p - pos);
  }
  return 2 * s;
}

double constraint_ball::dds_dev_p2c(const point_set_base& ps, const vec3& c) const {
  double s = 0;
  for (const std::int32_t i : indices) {
    const vec3& p = ps.pos(i);
    if (norm2(p - pos) > radius) s += (p - c) * (p - c);
  }
  return 2 * s;
}

vec3 constraint_ball::dw_dev_p2c(const point_set_base& ps, const vec3& c) const {
  vec3 s;
  for (const std::int32_t i : indices) {
    const vec3& p = ps.pos(i);
    if (norm2(p - pos) > radius) s += (p - c) ^ (p - pos);
  }
  return s * 2.0;
}

mat3 constraint_ball::ddw_dev_p2c(const point_set_base& ps, const vec3& c) const {
  mat3 s;
  for (const std::int32_t i : indices) {
    const vec3& p = ps.pos(i);
    if (norm2(p - pos) > radius) s += half_ddw(p - c, p - pos, curvature_unit(p - c));
  }
  return s * 2.0;
}

num::dirprod2<double, double> constraint_ball::ds_dds_dev_p2c(const point_set_base& ps,
                                                          const vec3& c) const {
  double ds = 0, dds = 0;
  for (const std::int32_t i : indices) {
    const vec3& p = ps.pos(i);
    // The same test as in the separate methods, negated: points on the surface count as inside in
    // both.
    if (!(norm2(p - pos) > radius)) continue;
    const vec3 r = p - c;
    ds += r * (p - pos);
    dds += r * r;
  }
  return {2 * ds, 2 * dds};
}

num::dirprod2<vec3, mat3> constraint_ball::dw_ddw_dev_p2c(const point_set_base& ps,
                                                      const vec3& c) const {
  vec3 dw;
  mat3 ddw;
  for (const std::int32_t i : indices) {
    const vec3& p = ps.pos(i);
    const vec3 e = p - pos;
    if (!(norm2(e) > radius)) continue;
    const vec3 r = p - c;
    dw += r ^ e;
    ddw += half_ddw(r, e, curvature_unit(r));
  }
  return {dw * 2.0, ddw * 2.0};
}

vec3 constraint_ball::dx_dev_p2c(const point_set_base& ps) const {
  vec3 s;
  for (const std::int32_t i : indices) {
    const vec3& p = ps.pos(i);
    if (norm2(p - pos) > radius) s += p - pos;
  }
  return s * 2.0;
}

// 2I for each point outside; with all points inside it is the zero matrix and cannot be inverted.
mat3 constraint_ball::ddx_dev_p2c(const point_set_base& ps) const {
  double n = 0;
  for (const std::int32_t i : indices)
    if (norm2(ps.pos(i) - pos) > radius) n += 1;
  return mat3::identity() * (2.0 * n);
}

vec3 constraint_ball::project(int index, const mat3& m) const {
  const point pt = point_of(*this, index);
  const vec3 p = pt.pos;
  // The ball is an inequality: a point that already satisfies it stays where it is.
  if (norm2(p - pos) <= radius) return p;
  try {
    double l[3];
    vec3 e[3];
    umath::eigensystem_symm(m, l[0], l[1], l[2], e[0], e[1], e[2]);
    // m serves only to pick directions: the step avoids e[0], the least determined one, and runs
    // in the span of the other two with the point's own gradient and Hessian. If it still ends
    // outside, the next line pulls it radially onto the surface.
    vec3 q = p + restricted_newton(rows(e[1], e[2]), pt.hessian, pt.gradient);
    if (norm2(q - pos) > radius) q = pos + umath::unit(q - pos) * radius;
    return q;
  } catch (...) {
    ph::rethrow_if_passed_through();
    if (debug)
      std::cout << "constraint_ball::project failed for point " << index << "." << std::endl;
    return p;
  }
}

vec3 constraint_ball::iter_newton(int index) const {
  const point pt = point_of(*this, index);
  // A full three-dimensional step, as the interior leaves all directions open; only a result
  // outside is pulled back to the surface. Unlike project there is no fallback, so a failure in
  // the inversion reaches the caller.
  vec3 q = pt.pos - umath::invert(pt.hessian) * pt.gradient;
  if (norm2(q - pos) > radius) q = pos + umath::unit(q - pos) * radius;
  return q;
}

void constraint_ball::translate(const vec3& v) { check_translate(*this, v); }
void constraint_ball::scale(double s, const vec3& c) { check_scale(*this, s, c); }
void constraint_ball::transform(const trf3& x) { check_transform(*this, x); }

void constraint_ball::rotate(const mat3& r, const vec3& c) {
  if (!is_established()) return;
  if (!rotation_is_free(get_pa_space(), rotation_axis_sine(r), c))
    kiv::report_line(LOG_WARNING) << "rotate around " << c << " not allowed for " << classname() << ".";
}

symm::p_space constraint_ball::get_p_space() const {
  return symm::p_space(symm::subspace::point(pos), symm::p_dependency_enum::radial);
}
symm::pa_space constraint_ball::get_pa_space() const {
  symm::pa_space pa;
  pa.insert_reduce(
      symm::pa_component(symm::subspace::point(pos), symm::pa_dependency_enum::point_central));
  pa.insert_reduce(
      symm::pa_component(symm::subspace::point(pos), symm::pa_dependency_enum::point_radial));
  return pa;
}
// Dimension -1 where the distance constraint has 3: no shift maps a ball onto itself.
symm::t_space constraint_ball::get_t_space() const { return symm::t_space(-1); }

}  // namespace pntc2
