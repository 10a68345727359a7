/*
 * Keeps the drawing geometry of path constraints in step with trf and supplies the shared checks
 * and closing work of a fit. The motions run in a fixed order: check the argument, let
 * pos_constraint_base change trf, then derive the axes, centre and radius anew in apply_srt.
 * finish_fit expects trf_opt to be set already; it moves the path, scores its frames and gives
 * them new weights.
 */
#include "core/constraints/pos/pntc2_pos_path.h"

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "numerics/num_grid.h"

#include "util/kiv_report.h"

namespace pntc2 {

void pos_constraint_path_base::scale(double s) {
  // The check comes before the change, so an exception from it leaves the constraint as it was.
  // apply_srt comes last because it reads the new trf; rotate, translate and transform keep the
  // same order.
  check_scale(s);
  pos_constraint_base::scale(s);
  apply_srt();
}

void pos_constraint_path_base::rotate(const mat3& r) {
  probe_rotate(r);
  pos_constraint_base::rotate(r);
  apply_srt();
}

void pos_constraint_path_base::translate(const vec3& x) {
  check_translate(x);
  pos_constraint_base::translate(x);
  apply_srt();
}

void pos_constraint_path_base::transform(const trf3& t) {
  probe_transform(t);
  pos_constraint_base::transform(t);
  apply_srt();
}

void pos_constraint_path_base::reset() {
  pos_constraint_base::reset();
  apply_srt();
}

void pos_constraint_path_base::prepare_visual(const pos_path&) {
  kiv::report_line(LOG_ERR) << "pos_constraint_path_base::prepare_visual not implemented";
}

void pos_constraint_path_base::apply_srt() {
  const mat3& a = trf.m;
  // The real cube root keeps the sign of a reflection; a singular trf gives s = 0 and
  // non-finite axes, as the display has nothing better to show.
  const double s = std::cbrt(umath::det(a));
  const mat3 r = a / s;
  u = r * u_orig;
  v = r * v_orig;
  w = r * w_orig;
  // The centre is a point and takes the whole motion, translation included. The axes take the
  // rotation alone and the radius the scale alone: for a scale of 2, det is 8, s is 2, and a
  // radius of 3 becomes 6.
  center = a * center_orig + trf.t;
  radius = s * radius_orig;
}

void pos_constraint_path_base::to_tab(tb::table t) const {
  const auto flag = [](bool b) { return b ? "true" : "false"; };
  t << tb::row << "established" << flag(established);
  t << tb::row << "dist_avg_wgh_sq" << dist_avg_wgh_sq << tb::separator << tb::separator;
  t << tb::row << "is_constant" << flag(is_constant);
  t << tb::row << "has_scale_by_opt" << flag(has_scale_by_opt);
  if (has_scale_by_opt) t << tb::row << "scale_by_opt" << scale_by_opt;
  t << tb::row << "var" << "orig" << "transformed" << tb::separator;
  t << tb::row << "x0" << x0_orig << x0 << tb::separator;
  t << tb::row << "u" << u_orig << u;
  t << tb::row << "v" << v_orig << v;
  t << tb::row << "w" << w_orig << w;
}

void pos_constraint_path_base::check_num_frames(int n) {
  if (n < 0)
    throw std::invalid_argument("set_num_frames: negative frame count " + std::to_string(n));
}

void pos_constraint_path_base::check_finite_position(int i, const vec3& r) {
  if (!(std::isfinite(r[0]) && std::isfinite(r[1]) && std::isfinite(r[2])))
    throw std::invalid_argument("insert_position: reference position of frame " +
                                std::to_string(i) + " is not finite");
}

void pos_constraint_path_base::check_fit_frames(const pos_path& p, int n) {
  // Entries from n on have no reference and must be disabled: with 5 entries and n = 3, entries 3
  // and 4 are looked at. A negative n counts as 0, since the cast would otherwise start past the
  // end and check nothing.
  for (std::size_t k = static_cast<std::size_t>(n < 0 ? 0 : n); k < p.entries.size(); ++k)
    if (p.entries[k].enabled)
      throw std::out_of_range("opt: enabled path entry " + std::to_string(k) +
                              " has no reference frame");
}

void pos_constraint_path_base::visual_from_path(const pos_path& p) {
  double w = 0, q = 0;
  vec3 s;
  for (const pos_path_entry& e : p.entries) {
    if (!pos_path::usable(e)) continue;
    w += e.weight;
    s += e.pos_trf * e.weight;
    q += e.weight * (e.pos_trf * e.pos_trf);
  }
  // No counted entry: 0 / 0, not numbers, as the display has nothing to show.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  center_orig = w != 0 ? s / w : vec3{nan, nan, nan};
  // Mean square minus squared mean, so the radius is the weighted root mean square distance from
  // the centre. Positions 0 and 4 on an axis with equal weights give centre 2 and radius sqrt(8 -
  // 4) = 2.
  radius_orig = w != 0 ? std::sqrt(q / w - center_orig * center_orig) : nan;
  apply_srt();
}

void pos_constraint_path_base::finish_fit(pos_path& p) {
  p.trf_path = trf_opt * p.trf_path;
  p.apply_trf();
  double sum = 0;
  int count = 0;
  for (std::size_t k = 0; k < p.entries.size(); ++k) {
    pos_path_entry& e = p.entries[k];
    if (!e.enabled) continue;
    // Taken after apply_trf, so that the deviations belong to the moved path.
    e.dev_sq = dist(p, static_cast<int>(k));
    sum += e.dev_sq;
    ++count;
  }
  // The scale is the plain mean of the new deviations; with none it is NaN, which the
  // profile replaces by its minimum scale.
  num::outlier_profile_2_func f(3.0, 5.0, 2.0, 1e-12);
  f.mean_weighted = count > 0 ? sum / count : std::numeric_limits<double>::quiet_NaN();
  // A second loop, because the profile needs the mean over all enabled frames before it can weigh
  // the first one.
  for (pos_path_entry& e : p.entries) {
    e.weight = f(e.dev_sq);
    p.up_to_date = false;
    ++p.change_count;
  }
  // Follows the reweighting, so the stored average uses the new weights. The path is not moved
  // again for them.
  dist_avg_wgh_sq = dist(p);
  if (is_scale_decoupled()) {
    // The cube root of the determinant is the uniform scale of the fit: 0.125 gives 0.5. In the
    // other case both members keep their earlier values.
    scale_by_opt = std::cbrt(umath::det(trf_opt.m));
    has_scale_by_opt = true;
  }
}

}  // namespace pntc2
