/*
 * Searches for the similarity transform of a point group that makes the summed deviation of its
 * point constraints and camera paths small. The steps move the point set and then let the cameras
 * follow its transform, so total_dev measures both under the same motion. The iterating drivers
 * stop early when the deviation is already negligible, take a coarse scan or grid of starting
 * values, refine them by Newton steps and keep a good transform. The point set's transform is the
 * shared state: steps compose onto it, drivers save and restore it, and the result is normally
 * read from it. Drivers that search rotations fix the camera weights first, so that deviations of
 * different candidates stay comparable.
 */
#include "core/constraints/pntc2_optimizer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <memory>
#include <set>

#include "core/objects/ph_error.h"
#include "numerics/umath_rot.h"

namespace pntc2 {

namespace {

constexpr double kFulfilled = 1e-9;  // total deviation below which the constraints are met
// These bound the absolute scale that a Newton step may reach, not the factor of the single step.
constexpr double kScaleMin = 0.05;
constexpr double kScaleMax = 20;
constexpr int kIterations = 100;
constexpr int kScanSteps = 40;  // 41 scales from 0.5 to 50

// Only the variable's presence counts: one set to 0 or to an empty text still switches the output
// on.
bool env(const char* name) { return std::getenv(name) != nullptr; }

mat3 rot_of(const quat& q) { return umath::so3_hom_hnonzero(q); }

// The unit quaternion of the rotation vector v; the identity for v = 0.
quat quat_of(const vec3& v) { return umath::h_exp_so3(v); }

// Sample i = 0 gives 0.5, i = 20 gives 5 and i = 40 gives 50. Neighbours differ by the constant
// factor 10^0.05, about 1.12.
double scan_scale(int i) { return map_unit_to_scale(static_cast<double>(i) / kScanSteps); }

// Expansion along the first row. For a matrix s R with a rotation R this is s cubed, from which
// refine_candidates takes the scale by a cube root.
double det(const mat3& a) {
  return a(0, 0) * (a(1, 1) * a(2, 2) - a(1, 2) * a(2, 1)) -
         a(0, 1) * (a(1, 0) * a(2, 2) - a(1, 2) * a(2, 0)) +
         a(0, 2) * (a(1, 0) * a(2, 1) - a(1, 1) * a(2, 0));
}

// The returned pointer points into s, so it holds only while s lives unchanged. For opt_st the
// text is "scale trans ", with a trailing blank.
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
  // Two passes, because a constraint's multiplicity is read from the histogram of the whole set. A
  // multiplicity of 4 gives the weight 0.25. Weights set earlier are overwritten.
  for (const constraint_base* c : pgroup_constraints->constraints) c->count(h);
  for (constraint_base* c : pgroup_constraints->constraints) c->weight = 1.0 / c->multiplicity(h);
  if (debug) {
    h.out_tab();
    std::cout << std::endl;
  }
}

// ---- Shared parts -------------------------------------------------------------------------

double optimizer::total_dev(bool row) {
  // The camera rotation term is multiplied by the camera's weight, which update_camera_weights
  // derives from squared lengths, so it grows with the size of the path as the position term does.
  // Disabled cameras add nothing. With row set, the three parts also go to the deviation table as
  // one line.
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

// The mean of the enabled cameras' path centers, plus the points' center of mass as one more
// member when the point constraints fix both rotation and translation. With two cameras and such
// constraints, each of the three counts one third. The result depends on the current transform, so
// the iterations ask for it anew.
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
  // Without any contribution the mean would divide by zero, so the points' center of mass stands
  // alone.
  if (n == 0) return pgroup_constraints->get_center_of_mass(*points, fallback_pivot);
  return sum * (1.0 / n);
}

// The weight is the weighted variance of the transformed path positions, the mean of the squares
// less the square of the mean. Equally weighted positions at 0 and 4 on one axis give 8 - 4 = 4.
// Since it reads transformed positions, calling it in the middle of a search would change what
// total_dev measures.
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

// One camera with an ambiguous rotation is enough to make the whole transform implausible; without
// cameras it is plausible.
bool optimizer::is_plausible() const {
  for (const auto& [i, c] : camera_constraints->cameras)
    if (c.rot->resolve_ambiguity(c.rot_path, false) != 0) return false;
  return true;
}

// Starts a new caption and heading in both tables. The columns run rotation, translation, scale,
// the order in which the drivers take these steps and stream their deviations, so a change of step
// order must be made here too.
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

// The point set must move first, because follow hands its new transform to the cameras. Without
// the second call total_dev would add point deviations of the new transform to camera deviations
// of the old one.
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
// The factor composes with the current scale: at scale 2, s = 1.5 leads to 3. newton_step_scale
// relies on this when it tests the product before moving.
void optimizer::scale(const vec3& pivot, double s) {
  points->scale(pivot, s);
  follow();
}
// Here s is the scale to be reached, not a further factor, so the scan in opt_scale can try one
// sample after another without undoing the last.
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
// The old translation is cleared before the rotation and scale are set, so that t, added last, is
// the whole translation of the outcome. The cameras follow once, after the third operation, and
// never see the states in between.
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
  // Gradient and curvature of the weighted deviation at s = 1. The quadratic model has its
  // stationary point at 1 - g / h: g = 2 and h = 8 give the factor 0.75. The function returns
  // false only when the scale would leave its bounds, and then nothing has moved.
  double g = 0, h = 0;
  for (const constraint_base* c : pgroup_constraints->constraints) {
    // An invalid constraint, such as one on a point at infinity, has no usable derivatives and is
    // left out of the sums.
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
  // Zero curvature leaves no step to compute. This is not reported as a failure, so the caller
  // goes on with its other steps.
  if (h == 0) return true;
  const double s = 1 - g / h;
  const double k = points->current_scale();
  // The test is on the scale after the step: at scale 10 a factor of 2.5 would give 25, above a
  // limit of 20, and is refused. With a positive s_min, negative factors are refused as well.
  if (k * s < s_min || k * s > s_max) return false;
  scale(pivot, s);
  return true;
}

// The one-dimensional counterpart of newton_step_rot: the derivatives are taken along the given
// axis, so the step is a multiple of that axis and cannot tilt it. With g = 0.2 and h = 2 the
// rotation vector is -0.1 times the axis.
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
    // The rotation derivative takes the same camera weight as the rotation term in total_dev;
    // otherwise the step would aim at the minimum of a different function.
    g += p.first + c.weight * r.first;
    h += p.second + c.weight * r.second;
  }
  if (h == 0) return;
  rotate(quat_of((-g / h) * axis), pivot);
}

// Solves for the step in the subspace that the summed Hessian determines, then restricts it to the
// free translations. A failed solve ends in the outer handler before translate is reached, so the
// points stay where they were.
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
      // Gives the failed division its meaning as a solver error. It lands in the outer handler,
      // which decides whether it leaves the function.
      throw error::cannot_invert_hessian();
    }
    // The solved step may point in a direction that the restriction forbids; the projection
    // removes that part.
    translate(free.project(step));
  } catch (...) {
    // A step that cannot be taken leaves the transform; the iteration goes on without it.
    ph::rethrow_if_passed_through();
  }
}

// Uses the full gradient and Hessian at the zero rotation vector, so the solution is itself a
// rotation vector, applied about the same pivot at which the derivatives were taken. A different
// pivot for the two would make the step meaningless.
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
    // The solve comes before the rotation, so a failure there has moved nothing, and an exception
    // that is not passed on only costs this one step.
    ph::rethrow_if_passed_through();
  }
}

// Only computes: s and pivot are outputs, and the points do not move. The pivot is replaced only
// when it is fixed, otherwise the caller's value serves as input. When nothing contributes
// curvature, s keeps the value the caller gave it.
void optimizer::opt_scale_single_step(const restriction& r, double& s, vec3& pivot) {
  if (r.pivot_fixed) pivot = r.pivot;
  // Only with a fixed pivot and no free rotation may constraints take part whose scale is coupled
  // to other motions. In the other cases, for example a fixed pivot with rotation enabled, they
  // are skipped.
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
  // The factor is relative to the current transform and is not held to the limits used by the
  // iterating drivers.
  s = 1 - g / h;
  if (debug) std::cout << "pntc2::optimizer::opt_scale_single_step, scale: " << s << std::endl;
}

// ---- Drivers ------------------------------------------------------------------------------

void optimizer::opt_init(const restriction&, const symm::t_space&, trf3&) {
  // Only the starting deviation is tabulated. The transform parameter has no name here, so the
  // caller's result stays as it was passed in.
  init_debug_tables(opt_none);
  const double d = total_dev(true);
  *newton_table << tb::row << "init" << d << "" << tb::separator;
}

// Takes a single translation step without iterating. The comparison of the two deviations feeds
// the table only and does not decide whether the step is kept.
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
  // Taken before the scan moves any points, because without a fixed pivot it is their center of
  // mass. All scan samples share it.
  vec3 p = fixed_pivot(r);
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
  // There is no convergence test: the loop runs through unless a step is refused or rejected.
  for (int i = 0; i < kIterations; ++i) {
    if (!r.pivot_fixed) p = get_pivot();
    const trf3 kept = points->transform;
    if (!newton_step_scale(p, kScaleMin, kScaleMax)) break;
    const double d1 = total_dev(true);
    // A moderate rise is accepted, since a Newton step may overshoot before it settles. From d =
    // 0.3 a step to 0.5 is kept, while one to 0.7 is undone and ends the iteration.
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
    // Names the whole transform on the precondition that the point set stood at the identity when
    // the driver was called.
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
    // Each scale is judged with a translation solved for it. Without this, a good scale would look
    // bad merely because the points are offset.
    translate(free.project(
        conset_translate_single_step(*pgroup_constraints, *points, *camera_constraints)));
    const double d = total_dev(false);
    if (d < best_d) {
      best_d = d;
      best_s = s;
      // The absolute translation is kept rather than the step, so the sample can be restored
      // without solving again.
      best_t = points->transform.t;
    }
  }
  if (!std::isnan(best_s)) {
    // Scale first, translation second: the stored translation then replaces whatever setting the
    // scale left behind.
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
    // Saved after the translation step, so that undoing a bad scale step keeps the translation
    // before it.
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

// ---- Names --------------------------------------------------------------------------------

const char* name_of(bailout_reason_enum b) {
  switch (b) {
// Makes one case for each name in the enumerator lists, so an enumerator added to a list gets its
// text without a change here. A value outside the list falls through to the error text.
#define PNTC2_NAME_CASE(name, value) \
  case name:                         \
    return #name;
    PNTC2_BAILOUT_REASONS(PNTC2_NAME_CASE)
  }
  return "bailout_error";
}

const char* name_of(ambiguity_resolution_enum a) {
  switch (a) {
    PNTC2_AMBIGUITY_RESOLUTIONS(PNTC2_NAME_CASE)
#undef PNTC2_NAME_CASE
  }
  return "ambig_error";
}

// The kind is a set of flags used as an index, so the order of the names is fixed: scale 1 and
// translation 4 make 5, "opt_st".
const char* name_of(optimization_transform_enum k) {
  static const char* const names[] = {"opt_none", "opt_s",  "opt_r",  "opt_sr",
                                      "opt_t",    "opt_st", "opt_rt", "opt_srt"};
  return k >= opt_none && k <= opt_srt ? names[k] : "opt_error";
}

double map_unit_to_scale(double u) { return 5 * std::pow(10.0, 2 * u - 1); }

// ---- Grid searches --------------------------------------------------------------------------

double optimizer::get_polar_angle_penalty(const quat& q, const vec3& polar) {
  // Turns the polar vector by q and measures its angle to the y axis. The penalty grows linearly
  // with the angle: 1 at 0 degrees, 9 at 90 and 17 at 180.
  const quat v = q ^ quat{0, polar} ^ umath::invert(q);
  // Rounding can leave |c| a little above 1, where acos has no value.
  const double c = std::clamp(umath::unit(v.v)[1], -1.0, 1.0);
  return 1 + 16 * (std::acos(c) * 180 / M_PI) / 180;
}

namespace {

// Visits the samples of d in order; move(sample, entry) moves the point set to the sample and
// fills the entry's value and user data. With report (product searches) the progress goes to
// the reporter once per block of n_rot samples, with a cancellation test each time.
template <typename G, typename D, typename M>
void grid_search(optimizer& o, G& ga, const D& d, const vec3& polar, bool report, int n_scale,
                 int n_rot, const M& move) {
  message_base* msg = report ? o.message : nullptr;
  if (msg != nullptr) msg->set_num_attempts_scale(n_scale);
  std::int32_t k = 0;
  for (auto it = d.begin(); !(it == d.end()); ++it, ++k) {
    typename G::entry_type e;
    // Must come before total_dev, since it puts the points and cameras at the sample that is then
    // measured.
    const quat q = move(*it, e);
    const double dev = o.total_dev(false);
    const double pen = o.is_camera_group ? optimizer::get_polar_angle_penalty(q, polar) : 1.0;
    // As a factor, the penalty leaves a deviation of zero at zero and only ranks imperfect samples
    // by their tilt.
    e.f = pen * dev;
    ga.entries.push_back(e);
    // True at the first sample of a block. With n_rot = 6300, sample k = 12600 is reported as
    // attempt 3. This needs samples ordered by scale first, with the rotations running inside.
    if (msg != nullptr && k % n_rot == 0) {
      msg->set_attempt_scale(k / n_rot + 1);
      msg->check_if_cancelled();
    }
  }
}

}  // namespace

void optimizer::opt_scale_rot_trans_find_initial_values(grid_srt& ga, const dist_scale_rot<5>& d,
                                                        const vec3& polar, int n_scale,
                                                        int n_rot) {
  grid_search(*this, ga, d, polar, true, n_scale, n_rot, [this](const auto& x, auto& e) {
    const double s = map_unit_to_scale(x.first);
    // With the old translation cleared, the solved t is the full translation for this sample. It
    // is stored with the entry, so that refinement can start from the same place.
    set_translation(vec3{});
    set_scale_rotation(x.second, s);
    const vec3 t = conset_translate_single_step(*pgroup_constraints, *points, *camera_constraints);
    set_translation(t);
    e.value = {s, x.second};
    e.user.t = t;
    return x.second;
  });
  // The level 5 and the number of entries must match the distribution that filled the grid, since
  // the search for minima takes its neighbours from the grid's layout.
  ga.template find_minima_s3<5>(n_scale, ga.num_entries_expected);
  if (message != nullptr) message->done();
}

void optimizer::opt_rot_trans_find_initial_values(grid_rt& ga, const dist_rot<4>& d,
                                                  const vec3& polar) {
  grid_search(*this, ga, d, polar, false, 0, 1, [this](const quat& q, auto& e) {
    set_translation(vec3{});
    set_rotation(q);
    const vec3 t = conset_translate_single_step(*pgroup_constraints, *points, *camera_constraints);
    // Adding is the same as setting here, because the translation was cleared before the rotation
    // was set.
    translate(t);
    e.value = q;
    e.user.t = t;
    return q;
  });
  ga.template find_minima_s3<4>(1, d.size());
}

void optimizer::opt_scale_rot_find_initial_values(grid_sr& ga, const dist_scale_rot<4>& d,
                                                  const vec3& polar, const vec3& pivot,
                                                  int n_scale, int n_rot) {
  // Numbers the samples in the order in which grid_search visits them. The lambda captures it by
  // reference, so the count runs on across calls.
  int k = 0;
  grid_search(*this, ga, d, polar, true, n_scale, n_rot, [&](const auto& x, auto& e) {
    const double s = map_unit_to_scale(x.first);
    set_scale_rotation_about(x.second, pivot, s);
    e.value = {s, x.second};
    e.user = k++;
    return x.second;
  });
  ga.template find_minima_s3<4>(n_scale, ga.num_entries_expected);
  if (message != nullptr) message->done();
}

void optimizer::opt_rot_find_initial_values(grid_r& ga, const dist_rot<5>& d, const vec3& polar,
                                            const vec3& pivot) {
  int k = 0;
  grid_search(*this, ga, d, polar, false, 0, 1, [&](const quat& q, auto& e) {
    set_rotation_about(q, pivot);
    e.value = q;
    e.user = k++;
    return q;
  });
  ga.template find_minima_s3<5>(1, d.size());
}

// The samples lie on a circle of rotations about one axis, so the minima are sought in one
// dimension instead of over all rotations.
void optimizer::opt_rot_find_initial_values(grid_r& ga, const dist_rot_axis& d, const vec3& polar,
                                            const vec3& pivot) {
  int k = 0;
  grid_search(*this, ga, d, polar, false, 0, 1, [&](const quat& q, auto& e) {
    set_rotation_about(q, pivot);
    e.value = q;
    e.user = k++;
    return q;
  });
  ga.find_minima_s1(d.size());
}

// ---- Candidate drivers ----------------------------------------------------------------------

namespace {

// Limits the work: minima beyond this number, in the order the grid lists them, are not refined.
constexpr int kMaxCandidates = 200;
constexpr int kMaxIter = 99;
constexpr double kTolerance = 1e-16;
constexpr double kDecrease = 0.9999;  // a relative decrease of 1e-4 counts as progress
// Counts slow iterations in a row, whereas kMaxSlack limits those of the whole candidate.
constexpr int kMaxStall = 7;
constexpr int kMaxSlack = 15;
// Multiplies the penalty of a candidate that ends with an ambiguous camera rotation, so a
// plausible one wins unless its deviation is larger by a comparable factor.
constexpr double kImplausible = 1e6;
constexpr int kScales = 41;
// Rotations per scale at levels 4 and 5. Multiplied by kScales they give the expected grid size,
// 41 * 6300 = 258300 at level 5, so they must agree with the distributions.
constexpr int kRotL4 = 3240;
constexpr int kRotL5 = 6300;

quat identity_quat() { return quat{1, vec3{}}; }

}  // namespace

// The starting transform of one candidate, from its grid record.
struct optimizer::start {
  double s = 1;
  quat q;
  vec3 t{};
};

namespace {

// The starts of a grid's minima, in the minima's order; of(entry) gives one.
template <typename G, typename F>
std::vector<optimizer::start> starts_of(const G& ga, const F& of) {
  std::vector<optimizer::start> out;
  out.reserve(ga.minima.size());
  // The minima are indices into the entries, so the entries must not be reordered between the
  // search and this call.
  for (const std::int32_t j : ga.minima) out.push_back(of(ga.entries[j]));
  return out;
}

void say_grid_size(bool debug, const char* name, int n_rot) {
  if (debug)
    std::cout << name << ": n_scale = " << kScales << std::endl
              << name << ": n_rot = " << n_rot << std::endl;
}

}  // namespace

// Refines the starts independently, ranks them by penalty times best deviation and leaves the
// points at the winner. Only opt_sr and opt_r start about p0; the kinds with translation carry it
// in their start instead. Without any start the points end at the identity.
void optimizer::refine_candidates(int kind, const restriction& r, const symm::t_space& free,
                                  const std::vector<start>& starts, const vec3& polar,
                                  const vec3& p0) {
  const bool has_s = (kind & opt_s) != 0, has_t = (kind & opt_t) != 0;
  trf3 overall = trf3::identity();
  double overall_value = std::numeric_limits<double>::infinity();
  std::vector<candidate_record> records;
  const std::size_t n = std::min<std::size_t>(starts.size(), kMaxCandidates);
  for (std::size_t k = 0; k < n; ++k) {
    const start& c = starts[k];
    switch (kind) {
      case opt_srt: set_scale_rotation_translation(c.q, c.t, c.s); break;
      case opt_rt: set_rotation_translation(c.q, c.t); break;
      case opt_sr: set_scale_rotation_about(c.q, p0, c.s); break;
      default: set_rotation_about(c.q, p0); break;
    }
    candidate_record rec;
    rec.plausible_initial = is_plausible();
    init_debug_tables(kind);
    if (has_s) *newton_table << tb::row << tb::begin << "scale: " << c.s << tb::end;
    *newton_table << tb::row << tb::begin << "rot: " << c.q << tb::end;
    if (has_t) *newton_table << tb::row << tb::begin << "trans: " << c.t << tb::end;
    const double d0 = total_dev(true);
    *newton_table << tb::row << "init" << d0 << "";
    if (has_t) *newton_table << "";
    if (has_s) *newton_table << "";
    // The start itself is the first best, so refinement can never hand back something with a
    // larger deviation than it began with.
    trf3 best = points->transform;
    double best_d = d0, prev = d0;
    int stall = 0, slack = 0;
    rec.bailout = bailout_unknown;
    for (int i = 1;; ++i) {
      // Chosen anew in each iteration, because get_pivot follows the moving paths. For opt_sr it
      // stays at p0, the point about which the start was built.
      const vec3 p = kind == opt_sr ? p0
                     : kind == opt_rt ? get_pivot()
                     : r.pivot_fixed  ? r.pivot
                                      : get_pivot();
      double ds[3];
      int m = 0;
      // Called after each accepted move. It appends the deviation to ds and remembers the
      // transform if it is the lowest so far, so a good intermediate state survives a later step
      // that spoils it.
      const auto took = [&] {
        ds[m] = total_dev(true);
        if (ds[m] < best_d) {
          best = points->transform;
          best_d = ds[m];
        }
        ++m;
      };
      if (kind == opt_r && r.axis_fixed)
        newton_step_rot_axis(p, r.axis);
      else
        newton_step_rot(p);
      took();
      if (has_t) {
        newton_step_trans(free);
        took();
      }
      if (has_s) {
        const trf3 kept = points->transform;
        const double d_b = ds[m - 1];
        if (!newton_step_scale(p, kScaleMin, kScaleMax)) {
          rec.bailout = bailout_no_convergence;
        } else {
          took();
          // A scale step that more than doubles the deviation is undone and ends the candidate. It
          // was already measured, but being worse it cannot have become the best.
          if (ds[m - 1] > 2 * d_b) {
            set_transform(kept);
            rec.bailout = bailout_no_convergence;
          }
        }
        if (rec.bailout == bailout_no_convergence) {
          rec.num_iter = i;
          break;
        }
      }
      const double d_last = ds[m - 1];
      if (d_last < kTolerance) {
        rec.bailout = bailout_tolerance;
        rec.num_iter = i;
        break;
      }
      if (d_last > kDecrease * prev) {
        // The eighth slow iteration in a row ends the candidate as slow convergence. If progress
        // comes in between, the sixteenth slow one overall ends it as no convergence.
        if (++stall > kMaxStall) rec.bailout = bailout_slow_convergence;
        else if (++slack > kMaxSlack) rec.bailout = bailout_no_convergence;
        if (rec.bailout != bailout_unknown) {
          rec.num_iter = i;
          break;
        }
      } else {
        // Only the run of slow iterations starts over; slack keeps counting, so alternating good
        // and slow iterations cannot go on without end.
        stall = 0;
      }
      bool improved = prev > ds[0];
      for (int j = 1; j < m; ++j) improved = improved && ds[j - 1] > ds[j];
      *newton_table << tb::row << i << prev;
      for (int j = 0; j < m; ++j) *newton_table << ds[j];
      *newton_table << (improved ? "true" : "false");
      prev = d_last;
      // The last way out of a loop that has no condition of its own. The recorded count is 100,
      // which sets this case apart from a candidate that stopped in iteration 99.
      if (i == kMaxIter) {
        rec.bailout = bailout_max_num_iter;
        rec.num_iter = kMaxIter + 1;
        break;
      }
    }
    // Goes back to the best state, not the last one, before plausibility is judged, since that
    // test reads the cameras' current paths.
    set_transform(best);
    rec.plausible_final = is_plausible();
    const mat3& a = best.m;
    // Rounding can leave the y component a little outside [-1, 1], where acos has no value.
    const double cy = std::clamp(umath::unit(a * polar)[1], -1.0, 1.0);
    rec.penalty = (rec.plausible_final ? 1.0 : kImplausible) * (1 + 16 * (std::acos(cy) * 180 / M_PI) / 180);
    // The position in refinement order; it still identifies the candidate after the records are
    // sorted.
    rec.index = static_cast<int>(records.size());
    rec.dev_initial = d0;
    rec.dev_final = best_d;
    rec.scale = std::cbrt(det(a));
    rec.ambiguity = ambig_notry;
    records.push_back(rec);
    // An upright candidate with deviation 0.004 beats one tilted by 90 degrees with 0.001, since 1
    // * 0.004 is less than 9 * 0.001. On equal values the earlier candidate stays.
    if (rec.penalty * rec.dev_final < overall_value) {
      overall = best;
      overall_value = rec.penalty * rec.dev_final;
    }
  }
  // The winner is already chosen, so the sorting serves the table alone.
  std::stable_sort(records.begin(), records.end());
  build_candidate_record_table(kind, records.data(), records.data() + records.size());
  set_transform(overall);
}

void optimizer::opt_scale_rot_trans(const restriction& r, const symm::t_space& free,
                                    trf3& result) {
  static const char* const name = "pntc2::optimizer::opt_scale_rot_trans";
  if (candidate_prelude(name, true, free, result)) return;
  update_camera_weights();
  // The rotation is reset before the polar vector is read, because the grid's rotations replace
  // the current one and are later applied to that vector.
  set_rotation(identity_quat());
  const vec3 polar = polar_vector();
  say_grid_size(debug, name, kRotL5);
  auto d = std::make_unique<dist_scale_rot<5>>();
  grid_srt ga;
  // Must be set before the grid search, which passes it on to the search for minima.
  ga.num_entries_expected = kScales * kRotL5;
  opt_scale_rot_trans_find_initial_values(ga, *d, polar, kScales, kRotL5);
  const auto starts = starts_of(ga, [](const auto& e) {
    return start{e.value.first, e.value.second, e.user.t};
  });
  refine_candidates(opt_srt, r, free, starts, polar, vec3{});
  result = points->transform;
}

void optimizer::opt_rot_trans(const restriction& r, const symm::t_space& free, trf3& result) {
  static const char* const name = "pntc2::optimizer::opt_rot_trans";
  if (candidate_prelude(name, true, free, result)) return;
  update_camera_weights();
  set_rotation(identity_quat());
  const vec3 polar = polar_vector();
  auto d = std::make_unique<dist_rot<4>>();
  grid_rt ga;
  opt_rot_trans_find_initial_values(ga, *d, polar);
  const auto starts = starts_of(ga, [](const auto& e) { return start{1, e.value, e.user.t}; });
  refine_candidates(opt_rt, r, free, starts, polar, vec3{});
  result = points->transform;
}

void optimizer::opt_scale_rot(const restriction& r, const symm::t_space& free, trf3& result) {
  static const char* const name = "pntc2::optimizer::opt_scale_rot";
  if (candidate_prelude(name, false, free, result)) return;
  update_camera_weights();
  // The same pivot serves the grid and the refinement. The starts hold no translation, so another
  // pivot would rebuild them at a different place.
  const vec3 p = fixed_pivot(r);
  set_rotation_about(identity_quat(), p);
  const vec3 polar = polar_vector();
  say_grid_size(debug, name, kRotL4);
  auto d = std::make_unique<dist_scale_rot<4>>();
  grid_sr ga;
  ga.num_entries_expected = kScales * kRotL4;
  opt_scale_rot_find_initial_values(ga, *d, polar, p, kScales, kRotL4);
  const auto starts = starts_of(ga, [](const auto& e) {
    return start{e.value.first, e.value.second, vec3{}};
  });
  refine_candidates(opt_sr, r, free, starts, polar, p);
  result = points->transform;
}

void optimizer::opt_rot(const restriction& r, const symm::t_space& free, trf3& result) {
  static const char* const name = "pntc2::optimizer::opt_rot";
  if (candidate_prelude(name, false, free, result)) return;
  update_camera_weights();
  const vec3 p = fixed_pivot(r);
  grid_r ga;
  // With a fixed axis only rotations about it are sampled, and refine_candidates then takes its
  // steps about that axis as well.
  if (r.axis_fixed) {
    set_rotation_about(identity_quat(), p);
    const vec3 polar = polar_vector();
    dist_rot_axis d;
    d.base.func.axis = umath::unit(r.axis);  // a zero axis: divnull, nothing moved
    opt_rot_find_initial_values(ga, d, polar, p);
    refine_minima_r(r, free, ga, polar, p);
  } else {
    set_rotation(identity_quat());
    const vec3 polar = polar_vector();
    auto d = std::make_unique<dist_rot<5>>();
    opt_rot_find_initial_values(ga, *d, polar, p);
    refine_minima_r(r, free, ga, polar, p);
  }
  result = points->transform;
}

void optimizer::refine_minima_r(const restriction& r, const symm::t_space& free,
                                const grid_r& ga, const vec3& polar, const vec3& p) {
  const auto starts = starts_of(ga, [](const auto& e) { return start{1, e.value, vec3{}}; });
  refine_candidates(opt_r, r, free, starts, polar, p);
}

// Steps 1 and 2 of every candidate driver: true, with the result set, when the constraints
// are met already (and no camera rotation is ambiguous) or by one translation.
bool optimizer::candidate_prelude(const char* name, bool with_trans, const symm::t_space& free,
                                  trf3& result) {
  if (total_dev(false) < kFulfilled) {
    nothing_to_do(debug, name);
    // A negligible deviation is not enough: while a camera rotation is ambiguous, the search goes
    // on to look for a plausible solution.
    if (is_plausible()) {
      result = points->transform;
      return true;
    }
  }
  if (!with_trans) return false;
  const vec3 t = free.project(
      conset_translate_single_step(*pgroup_constraints, *points, *camera_constraints));
  translate(t);
  if (total_dev(false) >= kFulfilled) return false;
  result = trf3{mat3::identity(), t};
  if (debug) std::cout << name << ": solved by single translation" << std::endl;
  return true;
}

// Without a fixed pivot the answer depends on where the points are now, so drivers ask for it
// before the search moves them.
vec3 optimizer::fixed_pivot(const restriction& r) const {
  return r.pivot_fixed ? r.pivot : pgroup_constraints->get_center_of_mass(*points, fallback_pivot);
}

vec3 optimizer::polar_vector() const {
  return is_camera_group ? camera_constraints->get_avg_polar_vector() : vec3{0, 1, 0};
}

// ---- Tables and ambiguity -------------------------------------------------------------------

void optimizer::build_candidate_record_table(int kind, const candidate_record* first,
                                             const candidate_record* last) {
  if (!debug_candidates) return;
  tb::table_type& t = *candidate_table;
  t << tb::row << tb::caption << tb::begin << "opt: candidates, "
    << name_of(static_cast<optimization_transform_enum>(kind)) << ", ordered by dev_final * pen"
    << tb::end;
  t << tb::row << "index" << "dev_initial" << "dev_final" << "dev_final * pen" << "num_iter"
    << "penalty" << "scale" << "bailout reason" << "ambg.res'd" << "plausible_initial"
    << "plausible_final" << tb::separator;
  for (const candidate_record* c = first; c != last; ++c)
    t << tb::row << c->index << c->dev_initial << c->dev_final << c->dev_final * c->penalty
      << c->num_iter << c->penalty << c->scale << name_of(c->bailout) << name_of(c->ambiguity)
      << (c->plausible_initial ? "true" : "false") << (c->plausible_final ? "true" : "false");
}

bool optimizer::resolve_ambiguity_rot(quat& q) {
  std::set<int> kinds;
  for (const auto& [i, c] : camera_constraints->cameras) {
    const int k = c.rot->resolve_ambiguity(c.rot_path, true);
    if (k != rot_amgig_none) kinds.insert(k);
  }
  // Acts only if all ambiguous cameras show one and the same kind, since a single change of q has
  // to serve them together. In the other cases q is untouched and the result is false.
  if (kinds.size() != 1) return false;
  const int kind = *kinds.begin();
  if (kind != rot_amgig_neg_neg_180 && kind != rot_amgig_180) return false;
  const double w = q.w, x = q.v[0], y = q.v[1], z = q.v[2];
  const double n = w * w + x * x + y * y + z * z;
  // Splits q into angles a about y, b about x and c about z, with q = y(a) x(b) z(c). The
  // arctangents do not depend on the length of q; the arcsine does, hence the division by n.
  double a = std::atan2(2 * (y * w + x * z), w * w + z * z - y * y - x * x);
  double b = std::asin(std::clamp(2 * (x * w - y * z) / n, -1.0, 1.0));
  double c = std::atan2(2 * (w * z + y * x), w * w + y * y - x * x - z * z);
  if (debug)
    std::cout << "optimizer::resolve_ambiguity_rot: resolving ambiguity rot_amgig_neg_neg_180"
              << std::endl;
  // Angles of (10, 20, 30) degrees become (-10, -20, 210) for this kind and (190, 20, 30) for the
  // other.
  if (kind == rot_amgig_neg_neg_180) {
    a = -a;
    b = -b;
    c += M_PI;
  } else {
    a += M_PI;
  }
  // Quaternions use half angles. The four products rebuild y(a) x(b) z(c) in the order of the
  // split above, and the result has unit length whatever the length of q was.
  const double A = a / 2, B = b / 2, C = c / 2;
  q.w = std::cos(C) * std::cos(A) * std::cos(B) + std::sin(A) * std::sin(B) * std::sin(C);
  q.v[0] = std::cos(A) * std::sin(B) * std::cos(C) + std::sin(A) * std::cos(B) * std::sin(C);
  q.v[1] = std::cos(C) * std::sin(A) * std::cos(B) - std::cos(A) * std::sin(B) * std::sin(C);
  q.v[2] = std::sin(C) * std::cos(A) * std::cos(B) - std::sin(A) * std::sin(B) * std::cos(C);
  return true;
}

void optimizer::cameras(std::ostream& os) const {
  tb::table t;
  t << tb::row << tb::caption << "pntc2::optimizer::cameras";
  t << tb::row << "i_kgs" << "num_frames" << "weight" << "enabled" << tb::separator;
  for (const auto& [i, c] : camera_constraints->cameras)
    t << tb::row << i << static_cast<int>(c.pos_path.entries.size()) << c.weight << c.enabled;
  os << t << std::flush;
}

}  // namespace pntc2
