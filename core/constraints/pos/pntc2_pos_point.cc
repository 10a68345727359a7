/*
 * Centres camera paths on a point x0, which is either free or held in a given plane, and measures
 * how far the frames lie from it. opt shifts the path so that its weighted centroid meets x0,
 * while align_by shifts x0 towards the centroid, through a matrix that says which directions it
 * may move in. The point in a plane takes its deviation from plane_measure, so only the offset
 * along the normal counts there. Both directions depend on the centroid, which needs a usable
 * frame, so the callers test for one first.
 */
#include "core/constraints/pos/pntc2_pos_point.h"

#include <iostream>
#include <limits>

#include "core/constraints/pos/pntc2_pos_plane.h"

namespace pntc2 {
namespace {

// The weighted centroid of the usable frames.
vec3 centroid(const pos_path& p) {
  double w = 0;
  vec3 s;
  for (const pos_path_entry& e : p.entries) {
    if (!pos_path::usable(e)) continue;
    w += e.weight;
    s += e.pos_trf * e.weight;
  }
  return s / w;
}

// Only translates: turning the path about its centroid would change no distance to x0 once the two
// coincide. The new transform goes on the left so that it acts after the existing one, and
// apply_trf then brings the transformed positions up to date for the next distance query.
void centre_path(pos_path& p, const vec3& x0) {
  p.trf_path = trf3{mat3::identity(), x0 - centroid(p)} * p.trf_path;
  p.apply_trf();
}

}  // namespace

// ---- base ---------------------------------------------------------------------------------------

double pos_constraint_point_base::dist(const pos_path& p, int i) const {
  // The cast turns a negative i into a huge index, which at() rejects.
  const vec3 r = p.entries.at(static_cast<std::size_t>(i)).pos() - x0;
  return r * r;
}

double pos_constraint_point_base::dist(const pos_path& p) const {
  double d = 0, w = 0;
  for (const pos_path_entry& e : p.entries) {
    if (!pos_path::usable(e)) continue;
    const vec3 r = e.pos_trf - x0;
    d += e.weight * (r * r);
    w += e.weight;
  }
  // A path without weight has no mean distance; infinity keeps it from looking like an exact fit.
  if (p.entries.empty() || w == 0) return std::numeric_limits<double>::infinity();
  return d / w;
}

bool pos_constraint_point_base::opt(pos_path& p) {
  // Without a usable frame the centroid is 0/0 and would turn the path NaN.
  if (!p.has_usable_frame()) throw error::no_usable_frame();
  // The weights depend on the distances to x0 and the centroid depends on the weights, hence the
  // alternation. The centring after the loop accounts for the weights set in the last pass.
  for (int it = 0; it < num_iterations; ++it) {
    centre_path(p, x0);
    reweigh_frames(p, *this);
  }
  centre_path(p, x0);
  dist_avg_wgh_sq = dist(p);
  return true;
}

double pos_constraint_point_base::dist_anticipated(const pos_path& p) const {
  if (!p.has_usable_frame()) return 0;
  mat3 s;
  vec3 c;
  double w;
  p.get_statistics(s, c, w);
  // The trace of the covariance is the mean squared distance from the centroid, the best that a
  // freely placed point can reach with these weights: variances 4, 1 and 0.25 give 5.25.
  return s(0, 0) + s(1, 1) + s(2, 2);
}

bool pos_constraint_point_base::iter_newton_x_mannigfaltigkeit(const mat3& h, const vec3& g,
                                                               vec3& step) const {
  return newton_rank_3_step(h, g, step);
}

void pos_constraint_point_base::align_by(const pos_path& p, const mat3& keep) {
  if (!p.has_usable_frame()) return;
  // keep is applied to the offset and not to the centroid, so x0 stays put in the directions that
  // keep removes. The identity takes x0 all the way to the centroid.
  transform({mat3::identity(), keep * (centroid(p) - x0)});
}

void pos_constraint_point_base::scale(double s) {
  // The check precedes the change, so a scale that it rejects by throwing leaves the constraint as
  // it was. rotate, translate and transform keep the same order.
  check_scale(s);
  pos_constraint_base::scale(s);
}
void pos_constraint_point_base::rotate(const mat3& r) {
  probe_rotate(r);
  pos_constraint_base::rotate(r);
}
void pos_constraint_point_base::translate(const vec3& x) {
  check_translate(x);
  pos_constraint_base::translate(x);
}
void pos_constraint_point_base::transform(const trf3& t) {
  probe_transform(t);
  pos_constraint_base::transform(t);
}

// ---- free point ---------------------------------------------------------------------------------

symm::p_space pos_constraint_point_free::get_p_space() const {
  return symm::p_space(symm::subspace(3), symm::p_dependency_enum::radial);
}
symm::pa_space pos_constraint_point_free::get_pa_space() const { return symm::pa_space(); }
symm::t_space pos_constraint_point_free::get_t_space() const { return symm::t_space(3); }

void pos_constraint_point_free::align_to_establish(const pos_path& p) {
  align_by(p, mat3::identity());
}

void pos_constraint_point_free::out_tab(std::ostream& os) const {
  tb::table t;
  t << tb::row << tb::caption << classname();
  state_rows(t);
  os << t;
}

// ---- point in a fixed plane ---------------------------------------------------------------------

pos_constraint_point_fixed_by_plane::pos_constraint_point_fixed_by_plane(const vec3& n,
                                                                         const vec3& point)
    : normal(n), proj_normal(umath::para(n)) {
  x0_orig = point;
  x0 = trf * x0_orig;
}

symm::p_space pos_constraint_point_fixed_by_plane::get_p_space() const {
  return symm::p_space(symm::subspace::plane(x0, normal), symm::p_dependency_enum::radial);
}
// Uses the same helper as the planes, since a turn about the normal through x0 maps the plane onto
// itself.
symm::pa_space pos_constraint_point_fixed_by_plane::get_pa_space() const {
  return pa_space_about(x0, normal);
}
// Directions rather than positions, so the plane is taken through the origin.
symm::t_space pos_constraint_point_fixed_by_plane::get_t_space() const {
  return symm::t_space(symm::subspace::plane(vec3(), normal));
}

// Only the offset along the normal counts: with a y normal, y - x0 = (3, 2, 0) gives 4.
double pos_constraint_point_fixed_by_plane::dev_tss(const vec3& y) const {
  const vec3 d = y - x0;
  return d * (umath::para(normal) * d);
}

// proj_normal fills the role of the projector n in plane_measure, so this and the next four
// methods treat the path exactly as a fixed plane through x0 would.
double pos_constraint_point_fixed_by_plane::ds_dev_p2c(const pos_path& p, const vec3& c) const {
  return plane_measure{proj_normal, x0}.ds(p, c);
}
double pos_constraint_point_fixed_by_plane::dds_dev_p2c(const pos_path& p, const vec3& c) const {
  return plane_measure{proj_normal, x0}.dds(p, c);
}
vec3 pos_constraint_point_fixed_by_plane::dw_dev_p2c(const pos_path& p, const vec3& c) const {
  return plane_measure{proj_normal, x0}.dw(p, c);
}
mat3 pos_constraint_point_fixed_by_plane::ddw_dev_p2c(const pos_path& p, const vec3& c) const {
  return plane_measure{proj_normal, x0}.ddw(p, c);
}
vec3 pos_constraint_point_fixed_by_plane::dx_dev_p2c(const pos_path& p) const {
  return plane_measure{proj_normal, x0}.dx(p);
}

void pos_constraint_point_fixed_by_plane::align_to_establish(const pos_path& p) {
  // I - proj_normal removes the normal part of the shift, so x0 moves below or above the centroid
  // without leaving its plane.
  align_by(p, mat3::identity() - proj_normal);
}

void pos_constraint_point_fixed_by_plane::to_tab(tb::table& t) const {
  t << tb::row << "normal" << normal << tb::separator;
  state_rows(t);
}

void pos_constraint_point_fixed_by_plane::out_tab(std::ostream& os) const {
  tb::table t;
  t << tb::row << tb::caption << classname();
  to_tab(t);
  os << t;
}

}  // namespace pntc2
