#include "core/constraints/pos/pntc2_pos_path_locked.h"

#include <cmath>
#include <cstdlib>
#include <ostream>

#include "core/congruence/ph_congruence_np.h"
#include "core/congruence/ph_congruence_proj.h"
#include "core/constraints/pos/pntc2_pos_path_sums.h"
#include "numerics/umath_eigen.h"

namespace pntc2 {
namespace {

bool env_set(const char* name) { return std::getenv(name) != nullptr; }

// A vector normal to d, made by zeroing a smallest component of d and swapping the other two
// with a sign change, so that it stays far from zero.
vec3 normal_to(const vec3& d) {
  const double a0 = std::fabs(d[0]), a1 = std::fabs(d[1]), a2 = std::fabs(d[2]);
  if (a1 > a0) return a2 > a0 ? vec3{0, -d[2], d[1]} : vec3{-d[1], d[0], 0};
  return a2 > a1 ? vec3{-d[2], 0, d[0]} : vec3{-d[1], d[0], 0};
}

// The scale derivative against the scale a fit recorded: 2 (cbrt det A_path - scale_by_opt).
double ds_against_fit(const pos_path& p, double scale_by_opt) {
  return 2 * (std::cbrt(umath::det(p.trf_path.m)) - scale_by_opt);
}

template <typename Sub>
void set_row(Sub& m, int r, const vec3& v) {
  for (int c = 0; c < 3; ++c) m(r, c) = v[c];
}

}  // namespace

// ---- one direction and plane-locked -----------------------------------------------------------

template <int R>
pos_constraint_path_locked<R>::pos_constraint_path_locked(const vec3& d)
    : direction(umath::unit(d)), ignore_pod(env_set("DEBUG_PNTC2_IGNORE_POD_KIV")) {
  if constexpr (R == 1) {
    dev_projector = umath::tensq(umath::unit(direction));
  } else {
    dev_projector = umath::ortho(direction);
  }
}

template <int R>
symm::p_space pos_constraint_path_locked<R>::get_p_space() const {
  if (!is_constant) return symm::p_space();
  const symm::subspace s =
      R == 1 ? symm::subspace::plane(x0, direction) : symm::subspace::line(x0, direction);
  return symm::p_space(s, symm::p_dependency_enum::radial);
}

template <int R>
symm::pa_space pos_constraint_path_locked<R>::get_pa_space() const {
  symm::pa_space pa;
  if constexpr (R == 1) {
    pa.insert_reduce(symm::pa_component(symm::subspace::plane(x0, direction),
                                        symm::pa_dependency_enum::plane_para));
  } else if (is_constant) {
    pa.insert_reduce(symm::pa_component(symm::subspace::line(x0, direction),
                                        symm::pa_dependency_enum::line_axial));
  } else {
    pa.insert_reduce(symm::pa_component(symm::subspace(), symm::pa_dependency_enum::empty));
  }
  return pa;
}

template <int R>
symm::t_space pos_constraint_path_locked<R>::get_t_space() const {
  return symm::t_space(R == 1 ? symm::subspace::plane(vec3(), direction)
                              : symm::subspace::line(vec3(), direction));
}

// The one-direction class measures a scene translation in full; the plane-locked one by its
// distance from the line of a constant reference, and not at all otherwise.
template <int R>
vec3 pos_constraint_path_locked<R>::dx_dev_0_tss() const {
  if constexpr (R == 1) return x0 * -2.0;
  return is_constant ? dev_projector * x0 * -2.0 : vec3();
}

template <int R>
mat3 pos_constraint_path_locked<R>::ddx_dev_0_tss() const {
  if constexpr (R == 1) return mat3::identity() * 2.0;
  return is_constant ? dev_projector * 2.0 : mat3();
}

template <int R>
double pos_constraint_path_locked<R>::dev_tss(const vec3& x) const {
  const vec3 d = x - x0;
  if constexpr (R == 1) return d * d;
  return is_constant ? d * (dev_projector * d) : 1.0;
}

template <int R>
vec3 pos_constraint_path_locked<R>::proj(const vec3& x, int i) const {
  return subspaces.at(static_cast<std::size_t>(i)).project_mf_point(x);
}

template <int R>
double pos_constraint_path_locked<R>::dist(const pos_path& p) const {
  return path_sums::dist<false>(p, num_frames(), references(), dev_projector);
}

template <int R>
double pos_constraint_path_locked<R>::dist(const pos_path& p, int i) const {
  const vec3& x = p.entries.at(static_cast<std::size_t>(i)).pos();
  const vec3 d = x - subspaces.at(static_cast<std::size_t>(i)).position;
  return d * (dev_projector * d);
}

template <int R>
double pos_constraint_path_locked<R>::ds_dev_p2c(const pos_path& p, const vec3& c) const {
  if (has_scale_by_opt) return ds_against_fit(p, scale_by_opt);
  return path_sums::ds<false>(p, num_frames(), references(), dev_projector, c);
}

template <int R>
double pos_constraint_path_locked<R>::dds_dev_p2c(const pos_path& p, const vec3& c) const {
  if (has_scale_by_opt) return 2.0;
  return path_sums::dds<false>(p, num_frames(), references(), dev_projector, c);
}

template <int R>
vec3 pos_constraint_path_locked<R>::dw_dev_p2c(const pos_path& p, const vec3& c) const {
  return path_sums::dw<false>(p, num_frames(), references(), dev_projector, c);
}

template <int R>
mat3 pos_constraint_path_locked<R>::ddw_dev_p2c(const pos_path& p, const vec3& c) const {
  return path_sums::ddw<false>(p, num_frames(), references(), dev_projector, c);
}

template <int R>
num::dirprod2<vec3, mat3> pos_constraint_path_locked<R>::dw_ddw_dev_p2c(const pos_path& p,
                                                                        const vec3& c) const {
  if (ignore_melt_derivatives) return pos_constraint_base::dw_ddw_dev_p2c(p, c);
  return path_sums::dw_ddw<false>(p, num_frames(), references(), dev_projector, c);
}

template <int R>
vec3 pos_constraint_path_locked<R>::dx_dev_p2c(const pos_path& p) const {
  if (ignore_pod) return path_sums::dx<false>(p, num_frames(), references(), dev_projector);
  const vec3 c_ref = ref_center(p);
  return (dev_projector * p.center() - c_ref) * 2.0;
}

template <int R>
vec3 pos_constraint_path_locked<R>::ref_center(const pos_path& p) const {
  ref_center_cache_type& c = ref_center_cache;
  if (c.path == p.identity.value && c.stamp == p.change_count) return c.value;
  c.value = dev_projector * path_sums::ref_mean(p, num_frames(), references());
  c.path = p.identity.value;
  c.stamp = p.change_count;
  return c.value;
}

template <int R>
bool pos_constraint_path_locked<R>::opt(pos_path& p) {
  const int n = num_frames();
  check_fit_frames(p, n);
  has_scale_by_opt = false;
  // The fit measures what the lock measures: along d (rank 1), in the plane normal to d
  // (rank 2). The path's own weights do not enter it.
  ph::congruence_np_3d_proj_ransac<R> f;
  f.set_direction(direction);
  for (std::size_t k = 0; k < p.entries.size(); ++k) {
    const pos_path_entry& e = p.entries[k];
    if (!pos_path::usable(e)) continue;
    f.entries.push_back({subspaces[k].position, e.pos_trf, 1.0, 0.0});
  }
  f.calc();
  tab_entries = pqw_table(f.entries);
  tab_samples = tb::table(f.table_samples());
  trf_opt = f.get_transformation();
  finish_fit(p);
  return true;
}

template <int R>
bool pos_constraint_path_locked<R>::iter_newton(const vec3&, const mat3& h, const vec3& g,
                                                vec3& step, int i) const {
  step = subspaces.at(static_cast<std::size_t>(i)).iter_newton(g, h);
  return true;
}

template <int R>
void pos_constraint_path_locked<R>::prepare_visual(const pos_path& p) {
  const vec3 t = normal_to(direction);
  if constexpr (R == 1) {
    u_orig = umath::unit(t);
    v_orig = umath::unit(u_orig ^ direction);
    w_orig = u_orig ^ v_orig;
  } else {
    // Left at the length of the two components of d they are made of.
    u_orig = direction;
    v_orig = t;
    w_orig = direction ^ t;
  }
  visual_from_path(p);
}

template <int R>
void pos_constraint_path_locked<R>::out_tab(std::ostream& os) const {
  tb::table t;
  t << tb::row << tb::caption << classname();
  to_tab(t);
  t << tb::row << (R == 1 ? "normal" : "direction") << direction << tb::merge_left;
  t << tb::row << "num_frames" << num_frames() << tb::merge_left;
  os << t;
}

template <int R>
void pos_constraint_path_locked<R>::set_num_frames(int n) {
  check_num_frames(n);
  subspaces.resize(static_cast<std::size_t>(n));
  const vec3 u = umath::unit(direction);
  const mat3 along = umath::tensq(u);
  const mat3 p = R == 1 ? mat3::identity() - along : along;
  double l1, l2, l3;
  vec3 e1, e2, e3;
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
  check_finite_position(i, r);
  s.position = r;
}

template <int R>
void pos_constraint_path_locked<R>::update_is_constant() {
  is_constant = true;
  const int n = num_frames();
  if (n == 0) return;
  const vec3& r0 = subspaces[0].position;
  for (int k = 1; k < n; ++k) {
    const vec3& r = subspaces[static_cast<std::size_t>(k)].position;
    if (!(r[0] == r0[0] && r[1] == r0[1] && r[2] == r0[2])) {
      is_constant = false;
      return;
    }
  }
  x0_orig = r0;
  x0 = trf * r0;
}

template class pos_constraint_path_locked<1>;
template class pos_constraint_path_locked<2>;

// ---- three axes -------------------------------------------------------------------------------

pos_constraint_path_3_locked::pos_constraint_path_3_locked()
    : ignore_pod(env_set("DEBUG_PNTC2_IGNORE_POD_KIV")) {}

mat3 pos_constraint_path_3_locked::line_projector() const {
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

double pos_constraint_path_3_locked::dist(const pos_path& p) const {
  return path_sums::dist<true>(p, num_frames(), references(), mat3());
}

double pos_constraint_path_3_locked::dist(const pos_path& p, int i) const {
  const vec3& x = p.entries.at(static_cast<std::size_t>(i)).pos();
  const vec3 d = x - ref_positions.at(static_cast<std::size_t>(i));
  return d * d;
}

double pos_constraint_path_3_locked::ds_dev_p2c(const pos_path& p, const vec3& c) const {
  if (has_scale_by_opt) return ds_against_fit(p, scale_by_opt);
  return path_sums::ds<true>(p, num_frames(), references(), mat3(), c);
}

double pos_constraint_path_3_locked::dds_dev_p2c(const pos_path& p, const vec3& c) const {
  if (has_scale_by_opt) return 2.0;
  return path_sums::dds<true>(p, num_frames(), references(), mat3(), c);
}

vec3 pos_constraint_path_3_locked::dw_dev_p2c(const pos_path& p, const vec3& c) const {
  return path_sums::dw<true>(p, num_frames(), references(), mat3(), c);
}

mat3 pos_constraint_path_3_locked::ddw_dev_p2c(const pos_path& p, const vec3& c) const {
  return path_sums::ddw<true>(p, num_frames(), references(), mat3(), c);
}

num::dirprod2<vec3, mat3> pos_constraint_path_3_locked::dw_ddw_dev_p2c(const pos_path& p,
                                                                       const vec3& c) const {
  if (ignore_melt_derivatives) return pos_constraint_base::dw_ddw_dev_p2c(p, c);
  return path_sums::dw_ddw<true>(p, num_frames(), references(), mat3(), c);
}

vec3 pos_constraint_path_3_locked::dx_dev_p2c(const pos_path& p) const {
  if (ignore_pod) return path_sums::dx<true>(p, num_frames(), references(), mat3());
  const vec3 c_ref = ref_center(p);
  return (p.center() - c_ref) * 2.0;
}

vec3 pos_constraint_path_3_locked::ref_center(const pos_path& p) const {
  ref_center_cache_type& c = ref_center_cache;
  if (c.path == p.identity.value && c.stamp == p.change_count) return c.value;
  c.value = path_sums::ref_mean(p, num_frames(), references());
  c.path = p.identity.value;
  c.stamp = p.change_count;
  return c.value;
}

bool pos_constraint_path_3_locked::opt(pos_path& p) {
  const int n = num_frames();
  check_fit_frames(p, n);
  has_scale_by_opt = false;
  ph::congruence_np_3d f;
  for (std::size_t k = 0; k < p.entries.size(); ++k) {
    const pos_path_entry& e = p.entries[k];
    if (!pos_path::usable(e)) continue;
    f.entries.push_back({ref_positions[k], e.pos_trf, 1.0, 0.0});
  }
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
  tb::table t;
  t << tb::row << tb::caption << classname();
  to_tab(t);
  t << tb::row << "num_frames" << num_frames() << tb::merge_left;
  os << t;
}

void pos_constraint_path_3_locked::set_num_frames(int n) {
  check_num_frames(n);
  ref_positions.resize(static_cast<std::size_t>(n));
}

void pos_constraint_path_3_locked::insert_position(int i, const vec3& r) {
  vec3& s = ref_positions.at(static_cast<std::size_t>(i));
  check_finite_position(i, r);
  s = r;
}

void pos_constraint_path_3_locked::update_is_constant() {
  is_constant = true;
  const std::size_t n = ref_positions.size();
  // No reference: nothing to average; the path is a constant without a point.
  if (n == 0) {
    is_linear = false;
    return;
  }
  const vec3& r0 = ref_positions[0];
  for (std::size_t k = 1; k < n; ++k) {
    const vec3& r = ref_positions[k];
    if (!(r[0] == r0[0] && r[1] == r0[1] && r[2] == r0[2])) {
      is_constant = false;
      break;
    }
  }
  vec3 m;
  mat3 s;
  for (const vec3& r : ref_positions) {
    m += r;
    s += umath::tensq(r);
  }
  const double dn = static_cast<double>(n);
  m /= dn;
  s /= dn;
  s -= umath::tensq(m);
  double l1, l2, l3;
  vec3 e1, e2, e3;
  umath::eigensystem_symm(s, l1, l2, l3, e1, e2, e3);
  // Rounding can leave a flat direction slightly negative.
  if (l2 < 0) l2 = 0;
  if (l3 < 0) l3 = 0;
  is_linear = l3 >= 1e-9 && 1e-9 * l3 > l2;
  if (is_linear) linear_direction = e3;
  if (is_constant || is_linear) {
    x0_orig = r0;
    x0 = trf * x0_orig;
  }
}

}  // namespace pntc2
