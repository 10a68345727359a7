/*
 * Builds the pieces of the report tables: the caption, the frame cells and the mean row. A caller
 * keeps one frame_sums per table; frame_sample adds each enabled frame to it and mean_row divides
 * at the end. Cells go out in column order, so callers pad with empty_cells.
 */
#include "core/constraints/rot/pntc2_rot_tab.h"

#include <cmath>
#include <ostream>

#include "numerics/umath_rot.h"

namespace pntc2::rot_tab {

vec3 euler_deg(const quat& q) { return umath::euler3_map_hnonzero(q, 1, 0, 2) * deg; }

double dist_sq(const quat& p, const quat& q) {
  return umath::skalquad(umath::to_vektor(p) - umath::to_vektor(q));
}

// The chord of a turn by t is 2 sin(t / 4) for unit quaternions, so twice the chord nears t for
// small turns: 0.2 rad gives 0.19992.
double dist_deg(double d, bool by_pi) {
  constexpr double pi = 3.141592653589793;
  return by_pi ? 2 * std::sqrt(d) * 180.0 / pi : 2 * std::sqrt(d) * deg;
}

tb::table with_caption(const char* name) {
  tb::table t;
  t << tb::row << tb::caption << name;
  return t;
}

void empty_cells(tb::table& t, int n) {
  for (int k = 0; k < n; ++k) t << "";
}

void frame_start(tb::table& t, int i, bool enabled) {
  t << tb::row << i << (enabled ? "true" : "false");
}

void frame_sample(tb::table& t, const rot_path_entry& e, const quat& ref, bool by_pi,
                  frame_sums& s) {
  const quat& q = e.rotq();
  const vec3 a = euler_deg(q);
  const double d = dist_sq(ref, q);
  const double ad = dist_deg(d, by_pi);
  t << a[0] << a[1] << a[2] << e.weight << d << ad;
  s.weight += e.weight;
  s.dist += e.weight * d;
  s.angle += e.weight * ad;
  ++s.enabled;
}

void mean_row(tb::table& t, const frame_sums& s, int n, int angle_cells, bool guard_empty) {
  t << tb::separator;
  t << tb::row << "mean" << tb::begin << s.enabled << " / " << n << tb::end;
  empty_cells(t, angle_cells);
  if (guard_empty && n == 0) {
    t << 0.0 << 0.0 << 0.0;
    return;
  }
  // The mean weight is over all n frames, the other two over the weight sum.
  t << s.weight / n << s.dist / s.weight << s.angle / s.weight;
}

std::ostream& write(std::ostream& os, tb::table& t) { return os << t; }

}  // namespace pntc2::rot_tab
