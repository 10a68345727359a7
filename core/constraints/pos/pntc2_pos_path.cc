#include "core/constraints/pos/pntc2_pos_path.h"

#include <cmath>

#include "util/kiv_report.h"

namespace pntc2 {

void pos_constraint_path_base::scale(double s) {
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
  center = a * center_orig + trf.t;
  radius = s * radius_orig;
}

}  // namespace pntc2
