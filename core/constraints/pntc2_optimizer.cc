#include "core/constraints/pntc2_optimizer.h"

#include <cmath>
#include <cstdlib>
#include <iostream>
#include <limits>

#include "core/objects/ph_error.h"
#include "numerics/umath_rot.h"

namespace pntc2 {

namespace {

constexpr double kFulfilled = 1e-9;  // total deviation below which the constraints are met
constexpr double kScaleMin = 0.05;
constexpr double kScaleMax = 20;
constexpr int kIterations = 100;
constexpr int kScanSteps = 40;  // 41 scales from 0.5 to 50

bool env(const char* name) { return std::getenv(name) != nullptr; }

mat3 rot_of(const quat& q) { return umath::so3_hom_hnonzero(q); }

// The unit quaternion of the rotation vector v; the identity for v = 0.
quat quat_of(const vec3& v) { return umath::h_exp_so3(v); }

double scan_scale(int i) { return 5 * std::pow(10.0, 2.0 * i / kScanSteps - 1); }

double det(const mat3& a) {
  return a(0, 0) * (a(1, 1) * a(2, 2) - a(1, 2) * a(2, 1)) -
         a(0, 1) * (a(1, 0) * a(2, 2) - a(1, 2) * a(2, 0)) +
         a(0, 2) * (a(1, 0) * a(2, 1) - a(1, 1) * a(2, 0));
}

const char* kind_words(int kind, std::string& s) {
  s.clear();
  if (kind & opt_s) s += "scale ";
  if (kind & opt_r) s += "rot ";
  if (kind & opt_t) s += "trans ";
  return s.c_str();
}

void nothing_to_do(bool debug, const char* name) {
  if (debug) std::cout << name << ": nothing to do, constraints already fulfilled." << std::endl;
}

}  // namespace

optimizer::optimizer(bool cpg, conset_pgroup* pg, point_set* ps, conset_camera* cams)
    : is_camera_group(cpg),
      pgroup_constraints(pg),
      points(ps),
      camera_constraints(cams),
      debug(env("DEBUG_PNTC2_KIV")),
      debug_newton(env("DEBUG_PNTC2_NEWTON_KIV")),
      debug_candidates(env("DEBUG_PNTC2_CANDIDATES_KIV")),
      newton_table(new tb::table_type),
      candidate_table(new tb::table_type),
      deviation_table(new tb::table_type) {
  if (debug) {
    std::cout << "pntc2::optimizer()" << std::endl;
    pgroup_constraints->out_tab(std::cout, *points);
  }
  histogram h;
  for (const constraint_base* c : pgroup_constraints->constraints) c->count(h);
  for (constraint_base* c : pgroup_constraints->constraints) c->weight = 1.0 / c->multiplicity(h);
  if (debug) {
    h.out_tab();
    std::cout << std::endl;
  }
}

// ---- Shared parts -------------------------------------------------------------------------

double optimizer::total_dev(bool row) {
  const double d_p = pgroup_constraints->dev(*points);
  double d_pos = 0, d_rot = 0;
  for (const auto& [i, c] : camera_constraints->cameras) {
    if (!c.enabled) continue;
    d_pos += c.pos->dist_anticipated(c.pos_path);
    d_rot += c.rot->dist(c.rot_path) * c.weight;
  }
  if (row) *deviation_table << tb::row << d_p << d_pos << d_rot;
  return d_p + d_pos + d_rot;
}

vec3 optimizer::get_pivot() const {
  vec3 sum{};
  int n = 0;
  if (pgroup_constraints->is_rotate_fixing() && pgroup_constraints->is_translate_fixing()) {
    sum += pgroup_constraints->get_center_of_mass(*points, fallback_pivot);
    n = 1;
  }
  for (const auto& [i, c] : camera_constraints->cameras) {
    if (!c.enabled) continue;
    sum += c.pos_path.center();
    ++n;
  }
  if (n == 0) return pgroup_constraints->get_center_of_mass(*points, fallback_pivot);
  return sum * (1.0 / n);
}

void optimizer::update_camera_weights() {
  for (auto& [i, c] : camera_constraints->cameras) {
    double w_sum = 0, q = 0;
    vec3 p{};
    for (const pos_path_entry& e : c.pos_path.entries) {
      if (e.weight == 0 || !e.enabled) continue;
      w_sum += e.weight;
      p += e.weight * e.pos_trf;
      q += e.weight * (e.pos_trf * e.pos_trf);
    }
    const vec3 m = p * (1.0 / w_sum);
    const double v = q / w_sum - m * m;
    // A path without spread (or without entries: v is not a number) weighs 1.
    c.weight = v > kFulfilled ? v : 1;
  }
}

bool optimizer::is_plausible() const {
  for (const auto& [i, c] : camera_constraints->cameras)
    if (c.rot->resolve_ambiguity(c.rot_path, false) != 0) return false;
  return true;
}

void optimizer::init_debug_tables(int kind) {
  std::string words;
  kind_words(kind, words);
  *newton_table << tb::row << tb::caption << tb::begin << "opt: newton " << words << tb::end;
  *newton_table << tb::row << "iter" << "compare";
  if (kind & opt_r) *newton_table << "dev rot";
  if (kind & opt_t) *newton_table << "dev trans";
  if (kind & opt_s) *newton_table << "dev scale";
  *newton_table << "improved" << tb::separator;
  *deviation_table << tb::row << tb::caption << tb::begin << "opt: deviation " << words
                   << tb::end;
  *deviation_table << tb::row << "pcon" << "cam pos" << "cam rot" << tb::separator;
}

// ---- Steps ----------------------------------------------------------------------------------

void optimizer::follow() { camera_constraints->transform(points->transform); }

void optimizer::set_transform(const trf3& x) {
  points->set_transform(x);
  follow();
}
void optimizer::translate(const vec3& t) {
  points->translate(t);
  follow();
}
void optimizer::set_translation(const vec3& t) {
  points->set_translation(t);
  follow();
}
void optimizer::scale(const vec3& pivot, double s) {
  points->scale(pivot, s);
  follow();
}
void optimizer::set_scale_about(const vec3& pivot, double s) {
  points->set_scale_about(pivot, s);
  follow();
}
void optimizer::set_scale(double s) {
  points->set_scale(s);
  follow();
}
void optimizer::set_scale_rotation_about(const quat& q, const vec3& pivot, double s) {
  points->set_rotation_scale_about(rot_of(q), pivot, s);
  follow();
}
void optimizer::set_scale_rotation(const quat& q, double s) {
  points->set_rotation_scale(rot_of(q), s);
  follow();
}
void optimizer::set_rotation_about(const quat& q, const vec3& pivot) {
  points->set_rotation_about(rot_of(q), pivot);
  follow();
}
void optimizer::set_rotation(const quat& q) {
  points->set_rotation(rot_of(q));
  follow();
}
void optimizer::rotate(const quat& q, const vec3& pivot) {
  points->rotate(rot_of(q), pivot);
  follow();
}
void optimizer::set_scale_rotation_translation(const quat& q, const vec3& t, double s) {
  points->set_translation(vec3{});
  points->set_rotation_scale(rot_of(q), s);
  points->translate(t);
  follow();
}
void optimizer::set_rotation_translation(const quat& q, const vec3& t) {
  points->set_translation(vec3{});
  points->set_rotation(rot_of(q));
  points->translate(t);
  follow();
}

// ---- Newton steps -------------------------------------------------------------------------

bool optimizer::newton_step_scale(const vec3& pivot, double s_min, double s_max) {
  double g = 0, h = 0;
  for (const constraint_base* c : pgroup_constraints->constraints) {
    if (!c->is_valid()) continue;
    const auto d = c->ds_dds_dev_p2c(*points, pivot);
    g += c->weight * d.first;
    h += c->weight * d.second;
  }
  for (const auto& [i, c] : camera_constraints->cameras) {
    const auto d = c.pos->ds_dds_dev_p2c(c.pos_path, pivot);
    g += d.first;
    h += d.second;
  }
  if (h == 0) return true;
  const double s = 1 - g / h;
  const double k = points->current_scale();
  if (k * s < s_min || k * s > s_max) return false;
  scale(pivot, s);
  return true;
}

void optimizer::newton_step_rot_axis(const vec3& pivot, const vec3& axis) {
  double g = 0, h = 0;
  for (const constraint_base* c : pgroup_constraints->constraints) {
    if (!c->is_valid()) continue;
    const auto d = c->dw_ddw_dev_p2c(*points, pivot, axis);
    g += c->weight * d.first;
    h += c->weight * d.second;
  }
  for (const auto& [i, c] : camera_constraints->cameras) {
    const auto p = c.pos->dw_ddw_dev_p2c(c.pos_path, pivot, axis);
    const auto r = c.rot->dw_ddw_dev_p2c(c.rot_path, axis);
    g += p.first + c.weight * r.first;
    h += p.second + c.weight * r.second;
  }
  if (h == 0) return;
  rotate(quat_of((-g / h) * axis), pivot);
}

void optimizer::newton_step_trans(const symm::t_space& free) {
  try {
    vec3 g;
    mat3 h;
    for (const constraint_base* c : pgroup_constraints->constraints) {
      if (!c->is_valid()) continue;
      const auto d = c->dx_ddx_dev_p2c(*points);
      g += c->weight * d.first;
      h += c->weight * d.second;
    }
    for (const auto& [i, c] : camera_constraints->cameras) {
      const auto d = c.pos->dx_ddx_dev_p2c(c.pos_path);
      g += d.first;
      h += d.second;
    }
    vec3 step;
    try {
      step = subspace(h).apply_newton(g, h);
    } catch (const umath::divnull&) {
      throw error::cannot_invert_hessian();
    }
    translate(free.project(step));
  } catch (...) {
    // A step that cannot be taken leaves the transform; the iteration goes on without it.
    ph::rethrow_if_passed_through();
  }
}

void optimizer::newton_step_rot(const vec3& pivot) {
  vec3 g;
  mat3 h;
  for (const constraint_base* c : pgroup_constraints->constraints) {
    if (!c->is_valid()) continue;
    const auto d = c->dw_ddw_dev_p2c(*points, pivot);
    g += c->weight * d.first;
    h += c->weight * d.second;
  }
  for (const auto& [i, c] : camera_constraints->cameras) {
    const auto p = c.pos->dw_ddw_dev_p2c(c.pos_path, pivot);
    const auto r = c.rot->dw_ddw_dev_p2c(c.rot_path);
    g += p.first + c.weight * r.first;
    h += p.second + c.weight * r.second;
  }
  try {
    rotate(quat_of(subspace(h).apply_newton(g, h)), pivot);
  } catch (...) {
    ph::rethrow_if_passed_through();
  }
}

void optimizer::opt_scale_single_step(const restriction& r, double& s, vec3& pivot) {
  if (r.pivot_fixed) pivot = r.pivot;
  const bool need_decoupled = !(r.pivot_fixed && !r.rotation_enabled);
  double g = 0, h = 0;
  for (const constraint_base* c : pgroup_constraints->constraints) {
    if (!c->is_valid() || !c->is_scale_single_step()) continue;
    if (need_decoupled && !c->is_scale_decoupled()) continue;
    g += c->ds_dev_p2c(*points, pivot) * c->weight;
    h += c->dds_dev_p2c(*points, pivot) * c->weight;
  }
  for (const auto& [i, c] : camera_constraints->cameras) {
    if (!c.enabled || !c.pos->is_scale_decoupled()) continue;
    g += c.pos->ds_dev_p2c(c.pos_path, pivot) * c.weight;
    h += c.pos->dds_dev_p2c(c.pos_path, pivot) * c.weight;
  }
  if (h == 0) return;
  s = 1 - g / h;
  if (debug) std::cout << "pntc2::optimizer::opt_scale_single_step, scale: " << s << std::endl;
}

// ---- Drivers ------------------------------------------------------------------------------

void optimizer::opt_init(const restriction&, const symm::t_space&, trf3&) {
  init_debug_tables(opt_none);
  const double d = total_dev(true);
  *newton_table << tb::row << "init" << d << "" << tb::separator;
}

void optimizer::opt_trans(const restriction&, const symm::t_space& free, trf3& result) {
  static const char* const name = "pntc2::optimizer::opt_trans";
  if (debug) std::cout << name << std::endl;
  if (total_dev(false) < kFulfilled) {
    nothing_to_do(debug, name);
  } else {
    init_debug_tables(opt_t);
    const double d0 = total_dev(true);
    *newton_table << tb::row << "init" << d0 << "";
    const vec3 t =
        conset_translate_single_step(*pgroup_constraints, *points, *camera_constraints);
    translate(free.project(t));
    const double d1 = total_dev(true);
    *newton_table << tb::row << 0 << d0 << d1 << (d0 > d1 ? "true" : "false");
  }
  result = points->transform;
}

void optimizer::opt_scale(const restriction& r, const symm::t_space&, trf3& result) {
  static const char* const name = "pntc2::optimizer::opt_scale";
  if (total_dev(false) < kFulfilled) {
    nothing_to_do(debug, name);
    result = points->transform;
    return;
  }
  vec3 p = r.pivot_fixed ? r.pivot : pgroup_constraints->get_center_of_mass(*points, fallback_pivot);
  // Scan: the first of equal deviations wins; all not a number keeps no best scale.
  double best_s = std::numeric_limits<double>::quiet_NaN();
  double best_d = std::numeric_limits<double>::infinity();
  for (int i = 0; i <= kScanSteps; ++i) {
    const double s = scan_scale(i);
    set_scale_about(p, s);
    const double d = total_dev(false);
    if (d < best_d) {
      best_d = d;
      best_s = s;
    }
  }
  if (!std::isnan(best_s)) set_scale_about(p, best_s);
  if (debug)
    std::cout << name << ": dev vor Newton: " << total_dev(false) << " (dev_min: " << best_d
              << ")" << std::endl;
  init_debug_tables(opt_s);
  double d = total_dev(true);
  *newton_table << tb::row << "init" << d << "" << tb::separator;
  for (int i = 0; i < kIterations; ++i) {
    if (!r.pivot_fixed) p = get_pivot();
    const trf3 kept = points->transform;
    if (!newton_step_scale(p, kScaleMin, kScaleMax)) break;
    const double d1 = total_dev(true);
    if (d1 > 2 * d) {
      set_transform(kept);
      break;
    }
    *newton_table << tb::row << i << d << d1 << (d > d1 ? "true" : "false");
    d = d1;
  }
  result = points->transform;
  if (debug) std::cout << name << ": solved by iterating" << std::endl;
}

void optimizer::opt_scale_trans(const restriction& r, const symm::t_space& free, trf3& result) {
  static const char* const name = "pntc2::optimizer::opt_scale_trans";
  if (total_dev(false) < kFulfilled) {
    nothing_to_do(debug, name);
    result = points->transform;
    return;
  }
  const vec3 t0 = free.project(
      conset_translate_single_step(*pgroup_constraints, *points, *camera_constraints));
  translate(t0);
  if (total_dev(false) < kFulfilled) {
    result = trf3{mat3::identity(), t0};
    if (debug) std::cout << name << ": solved by single translation" << std::endl;
    return;
  }
  double best_s = std::numeric_limits<double>::quiet_NaN();
  double best_d = std::numeric_limits<double>::infinity();
  vec3 best_t{};
  for (int i = 0; i <= kScanSteps; ++i) {
    const double s = scan_scale(i);
    set_scale(s);
    translate(free.project(
        conset_translate_single_step(*pgroup_constraints, *points, *camera_constraints)));
    const double d = total_dev(false);
    if (d < best_d) {
      best_d = d;
      best_s = s;
      best_t = points->transform.t;
    }
  }
  if (!std::isnan(best_s)) {
    set_scale(best_s);
    set_translation(best_t);
  }
  if (debug)
    std::cout << name << ": dev vor Newton: " << total_dev(false) << " (dev_min: " << best_d
              << ")" << std::endl;
  init_debug_tables(opt_st);
  double d = total_dev(true);
  *newton_table << tb::row << "init" << d << "" << "";
  for (int i = 0; i < kIterations; ++i) {
    const vec3 p = r.pivot_fixed ? r.pivot : get_pivot();
    newton_step_trans(free);
    const double d_t = total_dev(true);
    const trf3 kept = points->transform;
    if (!newton_step_scale(p, kScaleMin, kScaleMax)) break;
    const double d_s = total_dev(true);
    if (d_s > 2 * d_t) {
      set_transform(kept);
      break;
    }
    *newton_table << tb::row << i << d << d_t << d_s
                  << (d > d_t && d_t > d_s ? "true" : "false");
    d = d_s;
  }
  result = points->transform;
  if (debug) std::cout << name << ": solved by iterating" << std::endl;
}

// The drivers that start from the grid search's candidates are not part of this build.
void optimizer::opt_scale_rot_trans(const restriction&, const symm::t_space&, trf3&) {
  throw ph::not_available("pntc2::optimizer::opt_scale_rot_trans");
}
void optimizer::opt_rot_trans(const restriction&, const symm::t_space&, trf3&) {
  throw ph::not_available("pntc2::optimizer::opt_rot_trans");
}
void optimizer::opt_scale_rot(const restriction&, const symm::t_space&, trf3&) {
  throw ph::not_available("pntc2::optimizer::opt_scale_rot");
}
void optimizer::opt_rot(const restriction&, const symm::t_space&, trf3&) {
  throw ph::not_available("pntc2::optimizer::opt_rot");
}

}  // namespace pntc2
