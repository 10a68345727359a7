/*
 * Applies a trial transform to the paths of all cameras and combines their position and rotation
 * constraints into answers for the whole set. transform writes the transformed values into the
 * paths, and the distance, derivative and alignment calls then hand those paths to the
 * constraints. Each record's pos and rot must be set before its constraints are queried, because
 * the pointers start out null. The free functions add the point constraints to the camera
 * constraints, to find a common translation step or to decide whether a scale search is needed.
 */
#include "core/constraints/pntc2_conset_camera.h"

#include <iostream>
#include <sstream>
#include <string>

#include "core/objects/ph_error.h"
#include "numerics/tb.h"
#include "numerics/umath_fnkt.h"
#include "numerics/umath_rot.h"
#include "util/kiv_report.h"

namespace pntc2 {

namespace {

// The threshold below which a residual counts as met.
constexpr double kMet = 1e-9;

// Goes from the matrix to its rotation vector and from there to the quaternion.
quat rotation_of(const mat3& m) {
  return umath::h_exp_so3(umath::fnkt_matrix_typ_3_3<>::inv_exp_so3(m));
}

// Compares without tolerance on purpose of exactness: a transform that is merely close to the
// identity is not one and takes the general path in transform.
bool is_identity(const trf3& a) {
  const trf3 i = trf3::identity();
  for (int k = 0; k < 9; ++k)
    if (a.m.m[k] != i.m.m[k]) return false;
  return a.t[0] == 0 && a.t[1] == 0 && a.t[2] == 0;
}

}  // namespace

// The weight sum is a stored result; a later change to an entry's weight or enabled flag shows up
// only after another call.
void conset_camera::camera::update_statistics() {
  pos_path.update_statistics();
  double w = 0;
  for (const rot_path_entry& e : rot_path.entries)
    if (e.enabled) w += e.weight;
  rot_sum_of_weights = w;
  rot_up_to_date = true;
}

bool conset_camera::is_scale_fixing() const {
  for (const auto& [i, c] : cameras)
    if (c.pos->is_scale_fixing() && c.pos->is_scale_decoupled()) return true;
  return false;
}

bool conset_camera::is_translate_fixing() const {
  for (const auto& [i, c] : cameras)
    if (c.pos->is_translate_fixing()) return true;
  return false;
}

bool conset_camera::is_rotate_fixing() const {
  for (const auto& [i, c] : cameras)
    if (c.pos->is_rotate_fixing() || c.rot->is_rotate_fixing()) return true;
  return false;
}

// Both constraints of each camera narrow the space; with no cameras the full starting space is
// returned.
symm::p_space conset_camera::get_p_space() const {
  symm::p_space s(symm::subspace(3), symm::p_dependency_enum::radial);
  for (const auto& [i, c] : cameras) {
    s.intersect(c.pos->get_p_space());
    s.intersect(c.rot->get_p_space());
  }
  return s;
}

symm::pa_space conset_camera::get_pa_space() const {
  symm::pa_space s;
  for (const auto& [i, c] : cameras) {
    s.intersect(c.pos->get_pa_space());
    s.intersect(c.rot->get_pa_space());
  }
  return s;
}

symm::t_space conset_camera::get_t_space() const {
  symm::t_space s(3);
  for (const auto& [i, c] : cameras) {
    s.intersect(c.pos->get_t_space());
    s.intersect(c.rot->get_t_space());
  }
  return s;
}

void conset_camera::reset_transform() { transform(trf3::identity()); }

void conset_camera::transform(const trf3& a) {
  const bool exact = is_identity(a);
  const quat q = exact ? quat{1, {0, 0, 0}} : rotation_of(a.m);
  for (auto& [i, c] : cameras) {
    c.pos_path.trf_path = a;
    // Values are computed from pos_orig, not from the previous pos_trf, so successive trial
    // transforms replace each other and rounding does not build up. Disabled entries keep the
    // pos_trf they had.
    for (pos_path_entry& e : c.pos_path.entries)
      if (e.enabled) e.pos_trf = exact ? e.pos_orig : a * e.pos_orig;
    c.pos_path.center_ = a * c.pos_path.center_orig;
    // apply_trf takes no argument, so the rotation has to be stored in the path before it is
    // called.
    c.rot_path.trf = q;
    c.rot_path.apply_trf();
  }
}

void conset_camera::align_to_establish() {
  for (auto& [i, c] : cameras) {
    c.pos->align_to_establish(c.pos_path);
    c.rot->align_to_establish(c.rot_path);
  }
}

void conset_camera::set_established(bool e) {
  for (auto& [i, c] : cameras) {
    c.pos->established = e;
    c.rot->set_established(e);
  }
}

void conset_camera::prepare_visual() {
  for (auto& [i, c] : cameras) c.pos->prepare_visual(c.pos_path);
}

vec3 conset_camera::get_avg_polar_vector() const {
  vec3 s{};
  bool any = false;
  for (const auto& [i, c] : cameras) {
    if (!c.is_sequence) continue;
    s += c.rot_path.get_polar_vector();
    any = true;
  }
  // Without a sequence camera there is no pan axis; the scene's up direction stands in.
  // Polar vectors that cancel leave no direction either.
  if (!any || s * s == 0) return vec3{0, 1, 0};
  // Only the direction of the sum matters, so the number of cameras need not be divided out: (0,
  // 2, 0) gives (0, 1, 0).
  return umath::unit(s);
}

std::ostream& conset_camera::out_tab(std::ostream& os) const {
  for (const auto& [i, c] : cameras) c.pos->out_tab(os);
  return os;
}

std::ostream& conset_camera::to_tab(std::ostream& os) const {
  tb::table t;
  t << tb::row << "conset_camera" << tb::caption;
  t << tb::row << "i" << "constraint.dist(samples)" << tb::separator;
  for (const auto& [i, c] : cameras) t << tb::row << i << c.pos->dist(c.pos_path);
  std::ostringstream text;
  text << t;
  std::istringstream lines(text.str());
  // Rendering to text first and copying line by line ends each line with exactly one newline,
  // whether or not the table's own text ends with one.
  for (std::string line; std::getline(lines, line);) os << line << "\n";
  return os;
}

// ---- Queries over both sets ---------------------------------------------------------------

bool conset_is_scale_fixing(const conset_pgroup& pg, const conset_camera& cams) {
  return pg.is_scale_fixing() || cams.is_scale_fixing();
}

vec3 conset_translate_single_step(const conset_pgroup& pg, const point_set_base& ps,
                                  const conset_camera& cams) {
  try {
    vec3 g;
    mat3 h;
    for (const constraint_base* c : pg.constraints) {
      if (!c->is_valid() || !c->is_translate_single_step()) continue;
      const auto d = c->dx_ddx_dev_p2c(ps);
      g += c->weight * d.first;
      h += c->weight * d.second;
    }
    // Camera terms are added as the position constraint returns them, while the point terms above
    // are multiplied by their weight.
    for (const auto& [i, c] : cams.cameras) {
      if (!c.pos->is_translate_single_step()) continue;
      const auto d = c.pos->dx_ddx_dev_p2c(c.pos_path);
      g += d.first;
      h += d.second;
    }
    const subspace sub(h);
    try {
      return sub.apply_newton(g, h);
    } catch (const umath::divnull&) {
      throw error::cannot_invert_hessian();
    }
  } catch (...) {
    // Exceptions that this call passes on leave the function; the rest are logged and turned into
    // a zero step.
    ph::rethrow_if_passed_through();
    kiv::report_line(LOG_ERR)
        << "conset_pgroup::translate_single_step failed, implementation error";
    return vec3();
  }
}

bool conset_common_point(const conset_pgroup& pg, const conset_camera& cams, vec3& x,
                         bool pivot_fixed, const vec3& pivot) {
  vec3 g;
  mat3 h;
  for (const constraint_base* c : pg.constraints) {
    if (!c->is_translate_single_step()) continue;
    g += c->weight * c->dx_dev_0_tss();
    h += c->weight * c->ddx_dev_0_tss();
  }
  for (const auto& [i, c] : cams.cameras) {
    if (!c.pos->is_translate_single_step()) continue;
    g += c.pos->dx_dev_0_tss();
    h += c.pos->ddx_dev_0_tss();
  }
  // The derivatives are taken at the origin, so for quadratic deviations the Newton step from
  // there is itself the sought point. For (x - 3)^2 the slope -6 and curvature 2 at 0 give 6 / 2 =
  // 3. There is no handler here: an exception from the step reaches the caller.
  x = subspace(h).apply_newton(g, h);
  double r = 0;
  for (const constraint_base* c : pg.constraints) {
    if (c->is_translate_single_step()) r += c->dev_tss(x);
    if (pivot_fixed) r += c->dev_tss(pivot);
  }
  for (const auto& [i, c] : cams.cameras) {
    if (c.pos->is_translate_single_step()) r += c.pos->dev_tss(x);
    if (pivot_fixed) r += c.pos->dev_tss(pivot);
  }
  // The residuals at x and, with a fixed pivot, at the pivot share one sum, so a fixed pivot is
  // accepted only if both points meet the constraints. Residuals of 0 at x and 0.01 at the pivot
  // give false.
  if (r > kMet) return false;
  if (pivot_fixed) x = pivot;
  return true;
}

bool conset_requires_scale(const conset_pgroup& pg, const conset_camera& cams, bool pivot_fixed,
                           const vec3& pivot) {
  for (const constraint_base* c : pg.constraints)
    if (c->is_valid() && c->is_scale_fixing()) return true;
  for (const auto& [i, c] : cams.cameras)
    if (c.pos->is_scale_fixing()) return true;
  vec3 x;
  // With no scale-fixing constraint, scale is still required when no single point meets the
  // single-step constraints. The point found is discarded.
  return !conset_common_point(pg, cams, x, pivot_fixed, pivot);
}

// ---- Progress message -----------------------------------------------------------------------

void message::init() {
  i_text = logger.append_msg(std::string("\nConstraints"));
  logger.format_msg(" [scale: %i/%i]", i_attempt, i_num_attempts);
  // Reserves an empty slot behind the counter, so that done can fill in its text later without
  // appending.
  i_done = logger.append_msg(std::string());
}
void message::set_num_attempts_scale(int n) { logger.set_msg(i_num_attempts, n); }
void message::set_attempt_scale(int i) { logger.set_msg(i_attempt, i); }
void message::done() { logger.set_msg(i_done, std::string(" ...done")); }
void message::check_if_cancelled() { ph::check_if_cancelled(); }

}  // namespace pntc2
