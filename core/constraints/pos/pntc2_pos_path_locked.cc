/*
 * Measures how far a camera path lies from its per-frame reference positions, fits the path to
 * them, and describes the motions the lock leaves free. The measures pass the reference array and
 * an offset matrix M to the path_sums loops, so the three locks differ there only in M. Loading
 * comes first: set_num_frames, then insert_position, then update_is_constant, whose flags and x0
 * the symmetry and scene-translation methods read. A fit collects reference and position pairs,
 * computes trf_opt, and leaves moving and reweighting the path to finish_fit.
 */
#include "core/constraints/pos/pntc2_pos_path_locked.h"

#include <cmath>
#include <cstdlib>
#include <ostream>

#include "core/congruence/ph_congruence_np.h"
#include "core/congruence/ph_congruence_proj.h"
#include "numerics/umath_eigen.h"

namespace pntc2 {
namespace {

// A variable set to an empty value counts as set, since only the pointer is tested.
bool env_set(const char* name) { return std::getenv(name) != nullptr; }

// A vector normal to d, made by zeroing a smallest component of d and swapping the other two
// with a sign change, so that it stays far from zero.
vec3 normal_to(const vec3& d) {
  // For d = (3, 1, 2) the y component is smallest, giving (-2, 0, 3), whose product with d is -6 +
  // 6 = 0. For a unit d the dropped square is at most 1/3, so the result is at least sqrt(2/3)
  // long.
  const double a0 = std::fabs(d[0]), a1 = std::fabs(d[1]), a2 = std::fabs(d[2]);
  if (a1 > a0) return a2 > a0 ? vec3{0, -d[2], d[1]} : vec3{-d[1], d[0], 0};
  return a2 > a1 ? vec3{-d[2], 0, d[0]} : vec3{-d[1], d[0], 0};
}

template <typename Sub>
void set_row(Sub& m, int r, const vec3& v) {
  for (int c = 0; c < 3; ++c) m(r, c) = v[c];
}

// A table with the caption of the class, the shared rows, then the class's rows.
template <typename C, typename Rows>
void write_table(const C& c, std::ostream& os, Rows rows) {
  tb::table t;
  t << tb::row << tb::caption << c.classname();
  c.to_tab(t);
  rows(t);
  t << tb::row << "num_frames" << c.num_frames() << tb::merge_left;
  os << t;
}

}  // namespace

// ---- the measures over M ----------------------------------------------------------------------

template <typename Metric>
pos_constraint_path_measured<Metric>::pos_constraint_path_measured()
    : ignore_pod(env_set("DEBUG_PNTC2_IGNORE_POD_KIV")) {}

template <typename Metric>
double pos_constraint_path_measured<Metric>::dist(const pos_path& p) const {
  return path_sums::dist(p, num_frames(), references(), metric());
}

template <typename Metric>
double pos_constraint_path_measured<Metric>::dist(const pos_path& p, int i) const {
  const vec3& x = p.entries.at(static_cast<std::size_t>(i)).pos();
  return metric().quad(x - ref_positions.at(static_cast<std::size_t>(i)));
}

// With a recorded fit scale the scale is measured against it: 2 (cbrt det A_path - s_opt).
template <typename Metric>
double pos_constraint_path_measured<Metric>::ds_dev_p2c(const pos_path& p, const vec3& c) const {
  if (has_scale_by_opt) return 2 * (std::cbrt(umath::det(p.trf_path.m)) - scale_by_opt);
  return path_sums::ds(p, num_frames(), references(), metric(), c);
}

// The second derivative of (s - s_opt)^2, so it must switch on the same flag as ds_dev_p2c. With
// det = 1.331 and s_opt = 1 the pair is 0.2 and 2, and the Newton step -0.1 leads from 1.1 back to
// 1.
template <typename Metric>
double pos_constraint_path_measured<Metric>::dds_dev_p2c(const pos_path& p, const vec3& c) const {
  if (has_scale_by_opt) return 2.0;
  return path_sums::dds(p, num_frames(), references(), metric(), c);
}

template <typename Metric>
vec3 pos_constraint_path_measured<Metric>::dw_dev_p2c(const pos_path& p, const vec3& c) const {
  return path_sums::dw(p, num_frames(), references(), metric(), c);
}

template <typename Metric>
mat3 pos_constraint_path_measured<Metric>::ddw_dev_p2c(const pos_path& p, const vec3& c) const {
  return path_sums::ddw(p, num_frames(), references(), metric(), c);
}

template <typename Metric>
num::dirprod2<vec3, mat3> pos_constraint_path_measured<Metric>::dw_ddw_dev_p2c(
    const pos_path& p, const vec3& c) const {
  // The separate gradient and Hessian add up the weights themselves, while the single loop relies
  // on the path's stored sum; the two agree only while that sum covers the same counted frames.
  if (ignore_melt_derivatives) return pos_constraint_base::dw_ddw_dev_p2c(p, c);
  return path_sums::dw_ddw(p, num_frames(), references(), metric(), c);
}

template <typename Metric>
vec3 pos_constraint_path_measured<Metric>::dx_dev_p2c(const pos_path& p) const {
  // M is linear, so the mean of M (p - r) splits into M times the mean position minus M times the
  // mean reference. The second part does not depend on the positions and can be cached; the
  // frame-by-frame sum is the slower equivalent.
  if (ignore_pod) return path_sums::dx(p, num_frames(), references(), metric());
  const vec3 c_ref = ref_center(p);
  return (metric().apply(p.center()) - c_ref) * 2.0;
}

template <typename Metric>
vec3 pos_constraint_path_measured<Metric>::ref_center(const pos_path& p) const {
  // The references are not part of the key, so changing them after a value was cached for an
  // unchanged path would go unnoticed.
  ref_center_cache_type& c = ref_center_cache;
  if (c.path == p.identity.value && c.stamp == p.change_count) return c.value;
  // References (0, 0, 0) and (4, 0, 8) with weights 1 and 3 have the mean (3, 0, 6); along d = (0,
  // 0, 1) the value is (0, 0, 6), in the plane normal to d it is (3, 0, 0). The key is written
  // afterwards, so a throw for a path that is too short leaves the old entry consistent.
  c.value = metric().apply(path_sums::ref_mean(p, num_frames(), references()));
  c.path = p.identity.value;
  c.stamp = p.change_count;
  return c.value;
}

template <typename Metric>
void pos_constraint_path_measured<Metric>::set_num_frames(int n) {
  // Must precede the cast, which would turn a negative n into a huge size.
  check_num_frames(n);
  ref_positions.resize(static_cast<std::size_t>(n));
}

template <typename Metric>
void pos_constraint_path_measured<Metric>::insert_position(int i, const vec3& r) {
  // A negative i becomes a huge index and throws here as well. The slot is written only after both
  // checks, so a rejected position leaves the old one in place.
  vec3& s = ref_positions.at(static_cast<std::size_t>(i));
  check_finite_position(i, r);
  s = r;
}

template <typename Metric>
bool pos_constraint_path_measured<Metric>::references_equal() const {
  if (ref_positions.empty()) return true;
  const vec3& r0 = ref_positions[0];
  // The loop starts with the first reference itself, so a NaN there yields false even for a single
  // frame.
  for (const vec3& r : ref_positions)
    if (!(r[0] == r0[0] && r[1] == r0[1] && r[2] == r0[2])) return false;
  return true;
}

// These match the extern declarations in the header; a new metric needs a line in both places,
// because the member bodies are visible only here.
template class pos_constraint_path_measured<path_sums::line_metric>;
template class pos_constraint_path_measured<path_sums::plane_metric>;
template class pos_constraint_path_measured<path_sums::identity_metric>;

// ---- one direction and plane-locked -----------------------------------------------------------

template <int R>
pos_constraint_path_locked<R>::pos_constraint_path_locked(const vec3& d)
    : direction(umath::unit(d)) {
  // The matrix M of the scene-translation methods: for d = (0, 0, 2) the direction is (0, 0, 1)
  // and M is diag(0, 0, 1) for rank 1, diag(1, 1, 0) for rank 2.
  if constexpr (R == 1) {
    dev_projector = umath::tensq(umath::unit(direction));
  } else {
    dev_projector = umath::ortho(direction);
  }
}

template <int R>
symm::p_space pos_constraint_path_locked<R>::get_p_space() const {
  if (!this->is_constant) return symm::p_space();
  const vec3& x0 = this->x0;
  const symm::subspace s =
      R == 1 ? symm::subspace::plane(x0, direction) : symm::subspace::line(x0, direction);
  return symm::p_space(s, symm::p_dependency_enum::radial);
}

template <int R>
symm::pa_space pos_constraint_path_locked<R>::get_pa_space() const {
  symm::pa_space pa;
  // Rank 1 reports its plane for constant and differing references alike; rank 2 has a line to
  // report only when the reference is constant.
  if constexpr (R == 1) {
    pa.insert_reduce(symm::pa_component(symm::subspace::plane(this->x0, direction),
                                        symm::pa_dependency_enum::plane_para));
  } else if (this->is_constant) {
    pa.insert_reduce(symm::pa_component(symm::subspace::line(this->x0, direction),
                                        symm::pa_dependency_enum::line_axial));
  } else {
    pa.insert_reduce(symm::pa_component(symm::subspace(), symm::pa_dependency_enum::empty));
  }
  return pa;
}

template <int R>
symm::t_space pos_constraint_path_locked<R>::get_t_space() const {
  // Translations are differences, so the subspace passes through the origin. Moving normal to d
  // leaves d . (p - r) unchanged for rank 1, and moving along d leaves the in-plane offset
  // unchanged for rank 2.
  return symm::t_space(R == 1 ? symm::subspace::plane(vec3(), direction)
                              : symm::subspace::line(vec3(), direction));
}

// The one-direction class measures a scene translation in full; the plane-locked one by its
// distance from the line of a constant reference, and not at all otherwise.
template <int R>
vec3 pos_constraint_path_locked<R>::dx_dev_0_tss() const {
  // The gradient of dev_tss at x = 0, so this method, ddx_dev_0_tss and dev_tss must change
  // together. For rank 2 with d = (0, 0, 1) and x0 = (1, 2, 3) it is (-2, -4, 0), and dev_tss at 0
  // is 5.
  if constexpr (R == 1) return this->x0 * -2.0;
  return this->is_constant ? dev_projector * this->x0 * -2.0 : vec3();
}

template <int R>
mat3 pos_constraint_path_locked<R>::ddx_dev_0_tss() const {
  if constexpr (R == 1) return mat3::identity() * 2.0;
  return this->is_constant ? dev_projector * 2.0 : mat3();
}

template <int R>
double pos_constraint_path_locked<R>::dev_tss(const vec3& x) const {
  const vec3 d = x - this->x0;
  if constexpr (R == 1) return d * d;
  // The 1.0 for a differing reference is a constant, which fits the zero gradient and Hessian
  // returned in that case.
  return this->is_constant ? d * (dev_projector * d) : 1.0;
}

template <int R>
vec3 pos_constraint_path_locked<R>::proj(const vec3& x, int i) const {
  return subspaces.at(static_cast<std::size_t>(i)).project_mf_point(x);
}

template <int R>
bool pos_constraint_path_locked<R>::opt(pos_path& p) {
  // add_pairs indexes the references without a check, so this must run first.
  this->check_fit_frames(p, this->num_frames());
  // Cleared before fitting, so that a fit that throws does not leave the scale of an earlier one
  // in force.
  this->has_scale_by_opt = false;
  // The fit measures what the lock measures: along d (rank 1), in the plane normal to d
  // (rank 2). The path's own weights do not enter it.
  ph::congruence_np_3d_proj_ransac<R> f;
  f.set_direction(direction);
  this->add_pairs(f.entries, p);
  f.calc();
  this->tab_entries = this->pqw_table(f.entries);
  this->tab_samples = tb::table(f.table_samples());
  this->trf_opt = f.get_transformation();
  this->finish_fit(p);
  return true;
}

template <int R>
bool pos_constraint_path_locked<R>::iter_newton(const vec3&, const mat3& h, const vec3& g,
                                                vec3& step, int i) const {
  // The subspace takes the gradient before the Hessian, the reverse of this method's own
  // parameters.
  step = subspaces.at(static_cast<std::size_t>(i)).iter_newton(g, h);
  return true;
}

template <int R>
void pos_constraint_path_locked<R>::prepare_visual(const pos_path& p) {
  const vec3 t = normal_to(direction);
  // With unit u normal to d, w = u x (u x d) = -d: d = (0, 0, 1) gives u = (-1, 0, 0), v = (0, 1,
  // 0), w = (0, 0, -1).
  if constexpr (R == 1) {
    this->u_orig = umath::unit(t);
    this->v_orig = umath::unit(this->u_orig ^ direction);
    this->w_orig = this->u_orig ^ this->v_orig;
  } else {
    // Left at the length of the two components of d they are made of.
    this->u_orig = direction;
    this->v_orig = t;
    this->w_orig = direction ^ t;
  }
  // Comes last because it ends in apply_srt, which derives the displayed axes from the _orig ones
  // set above.
  this->visual_from_path(p);
}

template <int R>
void pos_constraint_path_locked<R>::out_tab(std::ostream& os) const {
  write_table(*this, os, [this](tb::table& t) {
    t << tb::row << (R == 1 ? "normal" : "direction") << direction << tb::merge_left;
  });
}

template <int R>
void pos_constraint_path_locked<R>::set_num_frames(int n) {
  // Throws for a negative n before the subspaces are touched, which keeps both arrays the same
  // length.
  base::set_num_frames(n);
  subspaces.resize(static_cast<std::size_t>(n));
  const vec3 u = umath::unit(direction);
  const mat3 along = umath::tensq(u);
  const mat3 p = R == 1 ? mat3::identity() - along : along;
  double l1, l2, l3;
  vec3 e1, e2, e3;
  // Eigenvalues come in ascending order. For rank 1 they are 0, 1, 1, so e1 lies along d and e2,
  // e3 span the plane; for rank 2 they are 0, 0, 1, so e3 lies along d and e1, e2 are normal to
  // it.
  umath::eigensystem_symm(p, l1, l2, l3, e1, e2, e3);
  for (frame_space& s : subspaces) {
    s.proj = p;
    s.coproj = mat3::identity() - p;
    if constexpr (R == 1) {
      set_row(s.cobase, 0, e1);
      set_row(s.base, 0, e2);
      set_row(s.base, 1, e3);
    } else {
      set_row(s.base, 0, e3);
      set_row(s.cobase, 0, e1);
      set_row(s.cobase, 1, e2);
    }
  }
}

template <int R>
void pos_constraint_path_locked<R>::insert_position(int i, const vec3& r) {
  frame_space& s = subspaces.at(static_cast<std::size_t>(i));
  // The base rejects a position that is not finite before the subspace takes it, so proj and the
  // distances keep using the same reference.
  base::insert_position(i, r);
  s.position = r;
}

// With differing references x0 keeps its value; without any, is_constant alone is set.
template <int R>
void pos_constraint_path_locked<R>::update_is_constant() {
  this->is_constant = this->references_equal();
  if (!this->is_constant || this->ref_positions.empty()) return;
  this->x0_orig = this->ref_positions[0];
  // x0 is the reference moved by trf, so a call after a motion still places it correctly.
  this->x0 = this->trf * this->x0_orig;
}

template class pos_constraint_path_locked<1>;
template class pos_constraint_path_locked<2>;

// ---- three axes -------------------------------------------------------------------------------

mat3 pos_constraint_path_3_locked::line_projector() const {
  // Meaningful only while is_linear holds; otherwise linear_direction keeps whatever value it had.
  return umath::ortho(linear_direction);
}

symm::p_space pos_constraint_path_3_locked::get_p_space() const {
  if (!is_constant) return symm::p_space();
  return symm::p_space(symm::subspace::point(x0), symm::p_dependency_enum::radial);
}

symm::pa_space pos_constraint_path_3_locked::get_pa_space() const {
  symm::pa_space pa;
  if (is_constant) {
    pa.insert_reduce(symm::pa_component(symm::subspace::point(x0),
                                        symm::pa_dependency_enum::point_central));
    pa.insert_reduce(symm::pa_component(symm::subspace::point(x0),
                                        symm::pa_dependency_enum::point_radial));
  } else if (is_linear) {
    pa.insert_reduce(symm::pa_component(symm::subspace::line(x0, linear_direction),
                                        symm::pa_dependency_enum::line_axial));
  } else {
    pa.insert_reduce(symm::pa_component(symm::subspace(), symm::pa_dependency_enum::empty));
  }
  return pa;
}

// As in the rank 1 and 2 classes, this, ddx_dev_0_tss and dev_tss describe one quadratic: distance
// from the point x0, distance from the line through it, or a constant.
vec3 pos_constraint_path_3_locked::dx_dev_0_tss() const {
  if (is_constant) return x0 * -2.0;
  if (is_linear) return line_projector() * x0 * -2.0;
  return vec3();
}

mat3 pos_constraint_path_3_locked::ddx_dev_0_tss() const {
  if (is_constant) return mat3::identity() * 2.0;
  if (is_linear) return line_projector() * 2.0;
  return mat3();
}

double pos_constraint_path_3_locked::dev_tss(const vec3& x) const {
  const vec3 d = x - x0;
  if (is_constant) return d * d;
  if (is_linear) return d * (line_projector() * d);
  return 1.0;
}

vec3 pos_constraint_path_3_locked::proj(const vec3&, int i) const {
  return ref_positions.at(static_cast<std::size_t>(i));
}

bool pos_constraint_path_3_locked::opt(pos_path& p) {
  check_fit_frames(p, num_frames());
  has_scale_by_opt = false;
  ph::congruence_np_3d f;
  add_pairs(f.entries, p);
  // All samples; the fit's debug output stays off.
  ph::congruence_np_3d_calc(f, 0, 4294967295u);
  tab_entries = pqw_table(f.entries);
  tab_samples = ph::congruence_np_3d_table_samples(f);
  trf_opt = f.get_transformation();
  finish_fit(p);
  return true;
}

void pos_constraint_path_3_locked::prepare_visual(const pos_path& p) { visual_from_path(p); }

void pos_constraint_path_3_locked::out_tab(std::ostream& os) const {
  write_table(*this, os, [](tb::table&) {});
}

// The reference path is linear when its scatter has one eigenvalue far above the other two
// (the middle one below 1e-9 of the largest, the largest at least 1e-9).
void pos_constraint_path_3_locked::update_is_constant() {
  is_constant = references_equal();
  // No reference: nothing to average, and 0 / 0 would make every flag NaN.
  if (ref_positions.empty()) {
    is_linear = false;
    return;
  }
  vec3 m;
  mat3 s;
  for (const vec3& r : ref_positions) {
    m += r;
    s += umath::tensq(r);
  }
  const double dn = static_cast<double>(ref_positions.size());
  m /= dn;
  s /= dn;
  // The scatter is the mean of r r^T minus m m^T. References (0, 0, 0) and (2, 0, 0) give 2 - 1 =
  // 1 along x and 0 elsewhere, hence linear along x.
  s -= umath::tensq(m);
  double l1, l2, l3;
  vec3 e1, e2, e3;
  umath::eigensystem_symm(s, l1, l2, l3, e1, e2, e3);
  // Rounding can leave a flat direction slightly negative.
  if (l2 < 0) l2 = 0;
  if (l3 < 0) l3 = 0;
  // The lower bound keeps tiny spreads from defining a direction: two references 2e-5 apart have
  // l3 = 1e-10 and are neither constant nor linear.
  is_linear = l3 >= 1e-9 && 1e-9 * l3 > l2;
  if (is_linear) linear_direction = e3;
  if (is_constant || is_linear) {
    // The first reference serves both cases, being the common point or a point on the line; for a
    // curved path x0 keeps its value.
    x0_orig = ref_positions[0];
    x0 = trf * x0_orig;
  }
}

}  // namespace pntc2
