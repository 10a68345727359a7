/*
 * Computes candidate poses from three weighted common points, working relative to the bundle's
 * present pose and converting each solution back to an absolute one.
 */
#include "core/adjust/ph_anpassung_sb_pg_dreibein.h"

#include "core/adjust/ph_dreibein.h"
#include "core/objects/ph_cc_diag.h"

namespace ph {

namespace {

ph_vec3l wide(const vec3& v) { return {v[0], v[1], v[2]}; }

}  // namespace

bool anpassung_sb_pg_dreibein::opt() {
  vec3 d[3], p[3];
  bool any_inf = false;
  int n = 0;
  cc_sb_pg it;
  for (init(it, sb, pg); n < 3 && !it.at_end(); ++it) {
    const pg_point& pt = it.second();
    if (pt.w != 0) {  // a NaN weight counts as not 0
      d[n] = it.first().trf.dir;
      // The solver sees points relative to sb.pos and rays as currently turned, so each solution
      // later gets sb.pos added to its centre and its rotation multiplied onto sb.orn.
      p[n] = pt.p_trf - sb.pos;
      any_inf = any_inf || pt.inf;
      ++n;
    }
  }
  if (n < 3) return false;
  if (any_inf) return true;
  ph_dreibeinoptimierung r;
  r.set_input(wide(d[0]), wide(d[1]), wide(d[2]), wide(p[0]), wide(p[1]), wide(p[2]));
  r.solve();
  n_trf = r.n_solutions;
  for (int k = 0; k < n_trf; ++k) {
    const ph_dreibein_solution& s = r.solutions[k];
    mat3 rot;
    for (int i = 0; i < 9; ++i) rot.m[i] = static_cast<double>(s.orn[i]);
    const vec3 c{static_cast<double>(s.centre[0]), static_cast<double>(s.centre[1]),
                 static_cast<double>(s.centre[2])};
    trf[k] = {rot * sb.orn, c + sb.pos};
  }
  return true;
}

}  // namespace ph
