/*
 * Maintains a camera path under a trial similarity and provides the default behaviour, motions and
 * motion checks of the constraints measured against it. update_statistics reduces the original
 * positions to a weighted centre, which apply_trf maps along with the enabled frames, so the
 * statistics have to be current before it runs. reweigh_frames asks a constraint for the deviation
 * of each enabled frame and may replace the weights, which makes those statistics stale again. The
 * base scale, rotate, translate and transform go through compose, which accumulates trf and
 * rederives x0. The checks only log, so a motion they reject is still applied.
 */
#include "core/constraints/pos/pntc2_pos.h"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <iostream>

#include "core/objects/ph_error.h"
#include "numerics/num_grid.h"
#include "numerics/umath_psd.h"
#include "util/kiv_report.h"

namespace pntc2 {
namespace {

using symm::pivot_is_free;

using umath::norm2;
constexpr double kTol = symm::kRelationTolerance;

// Compares exactly, without a tolerance: a transform that differs from the identity only by
// rounding takes the general route.
bool is_identity(const trf3& t) {
  return t.m == mat3::identity() && t.t[0] == 0 && t.t[1] == 0 && t.t[2] == 0;
}

trf3 translation(const vec3& v) { return {mat3::identity(), v}; }

// The linear map l about the pivot c: T(c) l T(-c).
trf3 about(const mat3& l, const vec3& c) { return {l, c - l * c}; }

// A NaN residue counts as not free.
bool translation_residue_free(const symm::t_space& t, const vec3& x) {
  // The residue is the part of x that the free translations cannot produce. With a free plane of
  // normal (0,0,1), x = (1,0,2) projects to (1,0,0) and leaves (0,0,2), so it is not free.
  return norm2(x - t.project(x)) < kTol;
}

}  // namespace

// ---- path -------------------------------------------------------------------------------------

std::uint64_t path_identity::next() {
  // Atomic, so paths created on different threads still draw different values; the pre-increment
  // makes 1 the first one.
  static std::atomic<std::uint64_t> counter{0};
  return ++counter;
}

const vec3& pos_path::center() const {
  if (!up_to_date) kiv::report_line(LOG_ERR) << "pntc2::pos_path::center: not up to date!";
  return center_;
}

double pos_path::sum_of_weights() const {
  if (!up_to_date) kiv::report_line(LOG_ERR) << "pntc2::pos_path::sum_of_weights: not up to date!";
  return sum_of_weights_;
}

void pos_path::apply_trf() {
  const bool id = is_identity(trf_path);
  for (pos_path_entry& e : entries) {
    // A disabled frame keeps its earlier pos_trf, which may belong to another trf_path.
    if (!e.enabled) continue;
    e.pos_trf = id ? e.pos_orig : trf_path.m * e.pos_orig + trf_path.t;
  }
  // Relies on center_orig from the last update_statistics; nothing here recomputes it.
  center_ = trf_path.m * center_orig + trf_path.t;
}

void pos_path::update_statistics() {
  double w = 0;
  vec3 s;
  for (const pos_path_entry& e : entries) {
    if (!e.enabled) continue;
    s += e.pos_orig * e.weight;
    w += e.weight;
  }
  // Without a positive weight sum the division is skipped, so a path with no enabled frame gets a
  // zero centre instead of NaN. Weights 1 and 3 at x = 0 and x = 4 give 12 / 4 = 3.
  if (w > 0) s /= w;
  center_orig = s;
  // An affine map carries a weighted mean to the weighted mean of the mapped points, so the centre
  // can be mapped without visiting pos_trf.
  center_ = trf_path.m * s + trf_path.t;
  sum_of_weights_ = w;
  up_to_date = true;
}

void pos_path::get_statistics(mat3& scatter, vec3& centroid, double& weight_sum) const {
  double w = 0;
  vec3 s;
  mat3 ss;
  for (const pos_path_entry& e : entries) {
    if (!usable(e)) continue;
    w += e.weight;
    s += e.pos_trf * e.weight;
    ss += umath::tensq(e.pos_trf) * e.weight;
  }
  centroid = s / w;
  // Mean of the squares minus square of the mean: x = 1 and x = 3 with equal weights give 5 - 4 =
  // 1. Both terms use pos_trf, so apply_trf must have run for the current trf_path.
  scatter = ss / w - umath::tensq(centroid);
  weight_sum = w;
}

bool pos_path::has_usable_frame() const {
  for (const pos_path_entry& e : entries)
    if (usable(e)) return true;
  return false;
}

void reweigh_frames(pos_path& p, const pos_constraint_base& c) {
  // The robust weight of a squared distance: 1 below 3 times the pass's weighted mean, falling
  // to e^-2 at 5 times, 0 from there on (and for NaN).
  num::outlier_profile_2_func f(3, 5, 2, 1e-12);
  const std::size_t n = p.entries.size();
  double d = 0, w = 0;
  for (std::size_t i = 0; i < n; ++i) {
    pos_path_entry& e = p.entries[i];
    if (!e.enabled) continue;
    e.dev_sq = c.dist(p, static_cast<int>(i));
    d += e.weight * e.dev_sq;
    w += e.weight;
  }
  // With a weight sum of 0 the quotient is NaN, the comparison fails and min_scale is taken, as it
  // is for a mean that is too small.
  f.mean_weighted = d / w > f.min_scale ? d / w : f.min_scale;
  // Frames never enabled hold +inf and count with weight 0: a path mostly undefined keeps
  // its weights.
  double sum = 0;
  for (const pos_path_entry& e : p.entries) sum += f(e.dev_sq);
  // The threshold counts disabled entries as well, and it is strict: of 8 entries the new weights
  // must sum to more than 6. On this return the weights stay as they were, but dev_sq has already
  // been overwritten.
  if (n == 0 || !(sum > 0.75 * static_cast<double>(n))) return;
  for (pos_path_entry& e : p.entries) {
    // Writes disabled entries too; one that still holds +inf gets weight 0.
    e.weight = f(e.dev_sq);
    p.up_to_date = false;
    ++p.change_count;
  }
}

bool newton_scale_step(double h, double g, double& step) {
  // Tested before the curvature, so a stationary point succeeds even where h <= 0. Otherwise h = 4
  // and g = 2 give the step -0.5.
  if (g == 0) {
    step = 0;
    return true;
  }
  if (h <= 0) return false;
  step = -g / h;
  return true;
}

bool newton_rank_3_step(const mat3& h, const vec3& g, vec3& step) {
  try {
    step = umath::newton_psd_rank_3(g, h);
    return true;
  } catch (...) {
    // Has to be called inside the handler, while the exception is still current; if it returns,
    // the failure is reported as false.
    ph::rethrow_if_passed_through();
    return false;
  }
}

bool newton_rank_2_step(const mat3& h, const vec3& g, vec3& step) {
  try {
    step = umath::newton_psd_rank_2(g, h);
    return true;
  } catch (...) {
    ph::rethrow_if_passed_through();
    return false;
  }
}

// ---- interface defaults -----------------------------------------------------------------------

pos_constraint_base::pos_constraint_base()
    : ignore_melt_derivatives(std::getenv("DEBUG_PNTC2_IGNORE_MELT_DERIVATIVES_KIV") != nullptr) {}

// A constraint that reports is_translate_single_step has to override this and the next two
// methods; for the others zero is the silent default.
vec3 pos_constraint_base::dx_dev_0_tss() const {
  if (is_translate_single_step())
    kiv::report_line(LOG_ERR) << "dx_dev_0_tss not implemented for tss-constraint " << classname();
  return vec3();
}

mat3 pos_constraint_base::ddx_dev_0_tss() const {
  if (is_translate_single_step())
    kiv::report_line(LOG_ERR) << "ddx_dev_0_tss not implemented for tss-constraint " << classname();
  return mat3();
}

double pos_constraint_base::dev_tss(const vec3&) const {
  if (is_translate_single_step())
    kiv::report_line(LOG_ERR) << "dev_tss not implemented for tss-constraint" << classname();
  return 0;
}

double pos_constraint_base::dist_anticipated(const pos_path&) const { return 0; }

num::dirprod2<double, double> pos_constraint_base::ds_dds_dev_p2c(const pos_path& p,
                                                              const vec3& c) const {
  const double dds = dds_dev_p2c(p, c);
  const double ds = ds_dev_p2c(p, c);
  return {ds, dds};
}

num::dirprod2<vec3, mat3> pos_constraint_base::dw_ddw_dev_p2c(const pos_path& p, const vec3& c) const {
  const mat3 ddw = ddw_dev_p2c(p, c);
  const vec3 dw = dw_dev_p2c(p, c);
  return {dw, ddw};
}

num::dirprod2<double, double> pos_constraint_base::dw_ddw_dev_p2c(const pos_path& p, const vec3& c,
                                                              const vec3& a) const {
  const mat3 h = ddw_dev_p2c(p, c);
  const vec3 g = dw_dev_p2c(p, c);
  // Slope and curvature along a, which is not normalised: doubling a doubles the first value and
  // quadruples the second.
  return {a * g, a * (h * a)};
}

num::dirprod2<vec3, mat3> pos_constraint_base::dx_ddx_dev_p2c(const pos_path& p) const {
  const mat3 ddx = ddx_dev_p2c(p);
  const vec3 dx = dx_dev_p2c(p);
  return {dx, ddx};
}

void pos_constraint_base::align_to_establish(const pos_path&) {}

void pos_constraint_base::prepare_visual(const pos_path&) {
  kiv::report_line(LOG_ERR) << classname() << "::prepare_visual: not implemented";
}

void pos_constraint_base::out_tab(std::ostream& os) const {
  os << classname() << ": out_tab" << std::endl;
}

// ---- motions ----------------------------------------------------------------------------------

void pos_constraint_base::compose(const trf3& t) {
  // The new motion multiplies from the left, so it acts after those already accumulated.
  trf = t * trf;
  // Derived from x0_orig instead of moving the old x0, which keeps x0 and trf consistent.
  x0 = trf * x0_orig;
}

void pos_constraint_base::transform(const trf3& t) { compose(t); }
void pos_constraint_base::translate(const vec3& x) { compose(translation(x)); }
void pos_constraint_base::rotate(const mat3& r) { compose(about(r, x0)); }
// The pivot maps to itself: s = 2 and x0 = (1,0,0) give the translation (-1,0,0), and 2 - 1 = 1.
void pos_constraint_base::scale(double s) { compose(about(mat3::identity() * s, x0)); }

// Leaves trf_opt, established and dist_avg_wgh_sq as they are.
void pos_constraint_base::reset() {
  trf = trf3::identity();
  x0 = x0_orig;
}

void pos_constraint_base::check_scale(double s) const {
  if (std::fabs(s - 1) < kTol) return;
  if (!pivot_is_free(get_p_space(), x0))
    kiv::report_line(LOG_WARNING) << classname() << "::scale by " << s << ": not allowed";
}

void pos_constraint_base::check_translate(const vec3& x) const {
  if (!translation_residue_free(get_t_space(), x))
    kiv::report_line(LOG_WARNING) << classname() << "::translate by " << x << ": not allowed";
}

void pos_constraint_base::probe_rotate(const mat3& r) const {
  const symm::pa_space pa = get_pa_space();
  const vec3 a = symm::rotation_axis_sine(r);
  if (!symm::rotation_is_free(pa, a, x0))
    kiv::report_line(LOG_WARNING) << classname() << "::rotate by " << a << ": not allowed";
}

void pos_constraint_base::probe_transform(const trf3& t) const {
  if (t.m == mat3::identity()) {
    if (!translation_residue_free(get_t_space(), t.t))
      kiv::report_line(LOG_WARNING) << classname() << "::transform by " << t.t << ": not allowed";
    return;
  }
  // From here on a failure ends the probe silently; above all an exact rotation, whose
  // I - A cannot be inverted.
  try {
    // The pivot is the fixed point c = A c + t. For A = 2I and t = (-1,0,0), I - A = -I and c =
    // (1,0,0).
    const vec3 c = umath::invert(mat3::identity() - t.m) * t.t;
    // The determinant of s R is s cubed, so 2I has determinant 8 and s = 2; dividing by s leaves
    // the rotation.
    const double s = std::cbrt(umath::det(t.m));
    const mat3 r = t.m / s;
    // The negated comparison sends a NaN scale on to the pivot check instead of passing it as 1.
    if (!(std::fabs(s - 1) < kTol) && !pivot_is_free(get_p_space(), c))
      kiv::report_line(LOG_WARNING)
          << classname() << "::scale by " << s << " around pivot: not allowed";
    const vec3 a = symm::rotation_axis_sine(r);
    if (!symm::rotation_is_free(get_pa_space(), a, c))
      kiv::report_line(LOG_WARNING)
          << classname() << "::rotate around axis " << a << " and pivot " << c << ": not allowed";
  } catch (...) {
    ph::rethrow_if_passed_through();
  }
}

void pos_constraint_base::state_rows(tb::table& t) const {
  t << tb::row << "established" << (established ? "true" : "false");
  t << tb::row << "dist_avg_wgh_sq" << dist_avg_wgh_sq << tb::separator;
  t << tb::row << "var" << "orig" << "transformed" << tb::separator;
  t << tb::row << "x0" << x0_orig << x0;
}

// Chain rule for p = x0 + R(w) r at w = 0. The first part of ddw carries h through the linear
// displacement w x r; the terms with g come from the second-order bend of the rotation and remain
// even when h is zero.
void pos_constraint_base::dw_ddw(vec3& dw, mat3& ddw, const vec3& p, const vec3& g,
                                 const mat3& h) const {
  const vec3 r = p - x0;
  const mat3 rx = cross_matrix(r);
  dw = r ^ g;
  ddw = umath::trans(rx) * h * rx + umath::tensymm(g, r) * 0.5;
  ddw -= g * r;
}

// ---- identity ---------------------------------------------------------------------------------

symm::p_space pos_constraint_id::get_p_space() const {
  return symm::p_space(symm::subspace(3), symm::p_dependency_enum::radial);
}
symm::pa_space pos_constraint_id::get_pa_space() const { return symm::pa_space(); }
symm::t_space pos_constraint_id::get_t_space() const { return symm::t_space(3); }

bool pos_constraint_id::iter_newton(const vec3&, const mat3& h, const vec3& g, vec3& step,
                                    int) const {
  // Only the Hessian and gradient matter here; the position and the index are ignored.
  return newton_rank_3_step(h, g, step);
}

void pos_constraint_id::scale(double s) {
  check_scale(s);
  pos_constraint_base::scale(s);
}
void pos_constraint_id::rotate(const mat3& r) {
  probe_rotate(r);
  pos_constraint_base::rotate(r);
}
void pos_constraint_id::translate(const vec3& x) {
  check_translate(x);
  compose({mat3::identity(), x});
}
void pos_constraint_id::transform(const trf3& t) {
  // Probed before compose, as in the other motions, so the check sees the state before the move.
  probe_transform(t);
  compose(t);
}

}  // namespace pntc2
