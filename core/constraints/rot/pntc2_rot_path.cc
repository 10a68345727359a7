/*
 * Finds the scene rotation that best brings a camera path onto prescribed per-frame rotations, and
 * implements the constraint with all three angles locked. opt_rot first lets sample_search try a
 * fixed set of rotations over the whole range, then refine_rotation improves the best one by
 * alternating a common turn with a reweighting of the frames. Both work on the path itself through
 * trf and apply_trf, and path_state lets a step that made things worse be undone. The number of
 * frames comes from the constraint; path entries beyond it are not fitted.
 */
#include "core/constraints/rot/pntc2_rot_path.h"

#include <cmath>
#include <iostream>
#include <stdexcept>

#include "core/constraints/rot/pntc2_rot_tab.h"
#include "numerics/dist.h"
#include "numerics/num_grid.h"
#include "numerics/umath_eigen.h"
#include "numerics/plc_polychoron.h"
#include "util/kiv_report.h"

namespace pntc2 {

// Composes a turn by phi about y, the about x and psi about z, in that order from left to right,
// so psi acts on a vector first. phi = pi alone gives (0, 0, 1, 0) up to rounding. Adding 2 pi to
// one angle gives the same rotation with the opposite sign, which the distances treat as
// different.
quat quat_of_angles(double phi, double the, double psi) {
  if (!std::isfinite(phi) || !std::isfinite(the) || !std::isfinite(psi))
    throw std::invalid_argument("pntc2: rotation angle not finite");
  const double c1 = std::cos(phi / 2), s1 = std::sin(phi / 2);
  const double c2 = std::cos(the / 2), s2 = std::sin(the / 2);
  const double c3 = std::cos(psi / 2), s3 = std::sin(psi / 2);
  return {c1 * c2 * c3 + s1 * s2 * s3,
          {c1 * s2 * c3 + s1 * c2 * s3, s1 * c2 * c3 - c1 * s2 * s3, c1 * c2 * s3 - s1 * s2 * c3}};
}

// Rows 1 to 3 are the derivatives of exp(omega) * u by the components of omega at omega = 0; the
// factor 0.5 is the half angle of quaternions. Row 0 is u / 2, so for a unit u the matrix times
// its transpose is I / 4.
mat4 left_rotation_rows(const quat& u) {
  const double w = u.w, x = u.v[0], y = u.v[1], z = u.v[2];
  return mat4{w, x, y, z, -x, w, -z, y, -y, z, w, -x, -z, -y, x, w} * 0.5;
}

// ---- shared by the path fits ----------------------------------------------------------------

bool any_counted(const rot_path& p, int n) {
  // The loop runs on after a hit so that at() checks all n entries: a path shorter than the
  // constraint throws here, before the fit changes it or indexes it unchecked.
  bool any = false;
  for (int i = 0; i < n; ++i) {
    const rot_path_entry& e = p.entries.at(i);
    if (e.enabled && e.weight != 0) any = true;
  }
  return any;
}

namespace {
using cell600 = plc::plato::hexacosichoron<>;
using rotation_samples =
    dist::distribution_quotient<dist::distribution_s3_polychoron<cell600, 3>,
                                dist::equirel_s3_div_z2<3>>;
}  // namespace

// Tries each sample as the complete trf, replacing the one the path came with, and leaves the path
// at the best. The frame weights are used as they are. The path needs a counted frame: without one
// every distance is infinite, best stays the zero quaternion and the final apply_trf throws for an
// enabled frame. opt_rot rules this out with any_counted.
double sample_search(const rot_constraint_base& c, rot_path& p,
                     num::dbg::table_of_values<quat, double>& rec) {
  static const rotation_samples samples;
  rec.values.clear();
  quat best{0, {0, 0, 0}};
  double best_d = std::numeric_limits<double>::infinity();
  for (auto it = samples.begin(); !(it == samples.end()); ++it) {
    const quat s = umath::to_quaternion(*it);
    p.trf = s;
    p.apply_trf();
    const double d = c.dist(p);
    // The strict comparison keeps the first of equally good samples.
    if (d < best_d) {
      best = s;
      best_d = d;
    }
    rec.append(s, d);
  }
  p.trf = best;
  p.apply_trf();
  return best_d;
}

// Measures each enabled frame against its projection, then derives new weights from the deviations
// relative to their mean under the old weights. The frames must already be transformed by the
// current trf.
void reweight_frames(const rot_constraint_base& con, rot_path& p, int n,
                     num::outlier_profile_2_func& profile, bool half_guard) {
  double we = 0, w_sum = 0;
  for (int i = 0; i < n; ++i) {
    rot_path_entry& e = p.entries.at(i);
    if (!e.enabled) continue;
    e.dev_sq = rot_tab::dist_sq(con.proj(e.rotq_trf, i), e.rotq_trf);
    we += e.weight * e.dev_sq;
    w_sum += e.weight;
  }
  // Against the weighted mean, or 1e-12 when that is smaller or not a number.
  profile.mean_weighted = we / w_sum;
  if (half_guard) {
    double sum = 0;
    for (int i = 0; i < n; ++i) sum += profile(p.entries[i].dev_sq);
    // Keeps the old weights when the new ones would discard too much: with n = 10 their sum must
    // exceed 5. n counts disabled frames too, and a NaN sum also stops here. The dev_sq values
    // stay updated.
    if (!(sum > 0.5 * n)) return;
  }
  for (int i = 0; i < n; ++i) p.entries[i].weight = profile(p.entries[i].dev_sq);
  p.unchanged = false;
}

double refine_rotation(const rot_constraint_base& con, rot_path& p, int n, const refinement& r,
                       num::dbg::table_of_values<double, double>& rec) {
  num::outlier_profile_2_func profile(r.a, r.b, r.c, 1e-12);
  path_state before;
  // The large start value lets the first pass count as an improvement; if even that pass yields a
  // larger or infinite distance, the path is restored and 1e12 itself is returned.
  double prev = 1e12, d = prev;
  for (int k = 0;;) {
    if (r.schedule != nullptr) r.schedule(k, profile.a, profile.b);
    // Saved before the turn and the reweighting, because both have to be undone together for prev
    // to match the path again.
    before.save(p, n);
    mat4 s;
    for (int i = 0; i < n; ++i) {
      const rot_path_entry& e = p.entries[i];
      if (!e.enabled) continue;
      // c turns the frame onto its target: c * rotq_trf is the projection. The eigenvector of the
      // largest eigenvalue of the weighted sum of c c^T is then the one turn closest to all of
      // these, regardless of their signs.
      const vec4 c = umath::to_vektor(con.proj(e.rotq_trf, i) ^ conj(e.rotq_trf));
      s += umath::tensq(c) * e.weight;
    }
    double l[4];
    vec4 ev[4];
    umath::eigensystem_symm(s, l[0], l[1], l[2], l[3], ev[0], ev[1], ev[2], ev[3]);
    vec4 u = ev[3];
    // Of u and -u, takes the turn with non-negative scalar part, so that a small correction stays
    // near (1, 0, 0, 0) instead of flipping the sign of every frame.
    if (u[0] < 0) u = -u;
    // The turn goes to the left of trf, and apply_trf starts again from rotq_orig, so rounding
    // does not build up in the frames.
    p.trf = umath::to_quaternion(u) ^ p.trf;
    p.apply_trf();
    reweight_frames(con, p, n, profile, r.half_guard);
    d = con.dist(p);
    if (d > prev) {
      // Worse than before the step: back to where it started.
      before.restore(p);
      return prev;
    }
    // Once the gain falls below tol, k jumps ahead so that only a few passes remain. With iter_max
    // = 100 and iter_extra = 5, a hit at k = 20 sets k to 95, the increment makes it 96, and at
    // most four more passes follow. The schedule sees the jumped k too.
    if (std::fabs(prev - d) < r.tol) k = std::max(k, r.iter_max - r.iter_extra);
    rec.append(d, (prev - d) / prev);
    if (++k >= r.iter_max) return d;
    prev = d;
  }
}

void label_fit_records(num::dbg::table_of_values<quat, double>& global,
                       num::dbg::table_of_dynamic_values_2<rot_path_entry, double, double>& weights,
                       const char* global_title) {
  label(global, global_title, "rotation", "dev");
  label(weights, "table_of_dynamic_values", "rotq", "dev_rel/wght");
}

void path_state::save(const rot_path& p, int n) {
  trf = p.trf;
  unchanged = p.unchanged;
  weight.resize(n);
  dev_sq.resize(n);
  for (int i = 0; i < n; ++i) {
    weight[i] = p.entries.at(i).weight;
    dev_sq[i] = p.entries.at(i).dev_sq;
  }
}

// rotq_trf is not stored: apply_trf recomputes it, so trf has to be put back first.
void path_state::restore(rot_path& p) const {
  const int n = static_cast<int>(weight.size());
  for (int i = 0; i < n; ++i) {
    p.entries.at(i).weight = weight[i];
    p.entries.at(i).dev_sq = dev_sq[i];
  }
  p.unchanged = unchanged;
  p.trf = trf;
  p.apply_trf();
}

// ---- three angles locked --------------------------------------------------------------------

rot_constraint_path_3_locked::rot_constraint_path_3_locked() {
  label_fit_records(tab_global, tab_weights, "rot_constraint_path_3_locked::opt_rot: global");
}

symm::pa_space rot_constraint_path_3_locked::get_pa_space() const {
  return symm::rot::make_pa_space_empty();
}

double rot_constraint_path_3_locked::dist(const rot_path& p) const {
  const int n = num_frames();
  double num = 0, den = 0;
  for (int i = 0; i < n; ++i) {
    // at() throws std::out_of_range for a path with fewer entries than locked frames.
    const rot_path_entry& e = p.entries.at(i);
    if (e.weight == 0 || !e.enabled) continue;
    num += e.weight * umath::skalquad(umath::to_vektor(e.rotq_trf) - umath::to_vektor(rotq_locked[i]));
    den += e.weight;
  }
  return den != 0 ? num / den : std::numeric_limits<double>::infinity();
}

vec3 rot_constraint_path_3_locked::dw_dev_p2c(const rot_path& p) const {
  const int n = num_frames();
  vec3 g;
  double w_sum = 0;
  for (int i = 0; i < n; ++i) {
    const rot_path_entry& e = p.entries.at(i);
    if (e.weight == 0 || !e.enabled) continue;
    const mat4 b = left_rotation_rows(umath::unit(e.rotq_trf));
    // The derivative of weight * |q - l|^2 by q; the rows of b carry it over to omega. For q = (1,
    // 0, 0, 0) and a target turned 60 degrees about x, the x component is -sin(30 deg) = -0.5 per
    // unit weight, so descent turns towards the target.
    const vec4 bi = (umath::to_vektor(e.rotq_trf) - umath::to_vektor(rotq_locked[i])) * (2 * e.weight);
    const vec4 bb = b * bi;
    g += vec3{bb[1], bb[2], bb[3]};
    w_sum += e.weight;
  }
  if (w_sum > 0) g = g / w_sum;
  return g;
}

mat3 rot_constraint_path_3_locked::ddw_dev_p2c(const rot_path& p) const {
  const int n = num_frames();
  mat3 h;
  double w_sum = 0;
  for (int i = 0; i < n; ++i) {
    const rot_path_entry& e = p.entries.at(i);
    if (e.weight == 0 || !e.enabled) continue;
    const quat u = umath::unit(e.rotq_trf);
    const mat4 b = left_rotation_rows(u);
    const vec4 bi = (umath::to_vektor(e.rotq_trf) - umath::to_vektor(rotq_locked[i])) * (2 * e.weight);
    const mat4 k = b * umath::trans(b) * (2 * e.weight);
    // The second derivative of exp(omega) * u is -u / 4 on the diagonal, which gives this term.
    // With unit rotations a frame adds weight * 0.5 * (u . l) to each diagonal element: 0.5 per
    // unit weight on target, negative beyond a half turn.
    const double curv = 0.25 * (umath::to_vektor(u) * bi);
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) h(r, c) += k(r + 1, c + 1) - (r == c ? curv : 0.0);
    w_sum += e.weight;
  }
  if (w_sum > 0) h = h / w_sum;
  return h;
}

bool rot_constraint_path_3_locked::opt_rot(rot_path& p) {
  const int n = num_frames();
  if (!any_counted(p, n)) return false;
  sample_search(*this, p, tab_global);
  tab_weights.entries.assign(p.entries.begin(), p.entries.begin() + n);
  // Cleared here because refine_rotation only appends, whereas sample_search empties its own
  // table.
  tab_refine.values.clear();
  // refine_rotation tests its limit after a pass and would run once even for 0, so the search
  // result is kept by returning early. dev_opt then holds the placeholder 1e12, not the distance
  // found.
  if (refine_iter_max <= 0) {
    dev_opt = 1e12;
    rotq_opt = p.trf;
    return true;
  }
  refinement r;
  r.iter_max = refine_iter_max;
  r.iter_extra = refine_iter_extra;
  r.tol = refine_tol;
  const double d = refine_rotation(*this, p, n, r, tab_refine);
  dev_opt = d;
  rotq_opt = p.trf;
  return true;
}

std::ostream& rot_constraint_path_3_locked::out_tab_path(std::ostream& os,
                                                         const rot_path& p) const {
  tb::table t = rot_tab::with_caption(classname());
  t << tb::row;
  for (const char* h : {"i_frame", "enabled", "phi(con)", "the(con)", "psi(con)", "phi(smp)",
                        "the(smp)", "psi(smp)", "weight", "dist_sq", "dist_deg"})
    t << h;
  t << tb::separator;
  rot_tab::frame_sums sums;
  const int n = num_frames();
  for (int i = 0; i < n; ++i) {
    // Eleven columns per row: two from frame_start, three locked angles, and six for the sample or
    // its blanks.
    const quat& l = rotq_locked.at(i);
    const rot_path_entry& e = p.entries.at(i);
    const vec3 a = rot_tab::euler_deg(l);
    rot_tab::frame_start(t, i, e.enabled);
    t << a[0] << a[1] << a[2];
    if (e.enabled)
      rot_tab::frame_sample(t, e, l, true, sums);
    else
      rot_tab::empty_cells(t, 6);
  }
  rot_tab::mean_row(t, sums, n, 6, true);
  return rot_tab::write(os, t);
}

std::ostream& rot_constraint_path_3_locked::out_tab(std::ostream& os) const {
  tb::table t = rot_tab::with_caption(classname());
  t << tb::row << "i_frame" << "phi(con)" << "the(con)" << "psi(con)" << tb::separator;
  const int n = num_frames();
  for (int i = 0; i < n; ++i) {
    const vec3 a = rot_tab::euler_deg(rotq_locked[i]);
    t << tb::row << i << a[0] << a[1] << a[2];
  }
  return rot_tab::write(os, t);
}

// The locked rotations are prescribed, so a request to turn them is logged and they stay as they
// are.
void rot_constraint_path_3_locked::rotate(const quat&) {
  kiv::report_line(LOG_ERR) << "rot_constraint_path_3_locked::rotate: not allowed";
}

void rot_constraint_path_3_locked::set_num_frames(int n) {
  if (n < 0) throw std::out_of_range("rot_constraint_path_3_locked::set_num_frames");
  // Growing keeps the existing slots. A new slot is the zero quaternion until insert_angles fills
  // it; to dist it lies at squared distance 1 from every unit rotation, so it adds no gradient or
  // curvature.
  rotq_locked.resize(static_cast<std::size_t>(n), quat{0, {0, 0, 0}});
}

void rot_constraint_path_3_locked::insert_angles(int i, double phi, double the, double psi) {
  // A negative i becomes a huge index and throws as well. quat_of_angles throws before the
  // assignment, so a non-finite angle leaves the slot as it was.
  quat& slot = rotq_locked.at(i);
  slot = quat_of_angles(phi, the, psi);
}

}  // namespace pntc2
