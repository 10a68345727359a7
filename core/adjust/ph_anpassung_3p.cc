/*
 * Gathers three weighted common points, solves the resection with the bundle's position as origin,
 * lets the caller's subspace choose among the solutions and joins the chosen one to the old pose.
 * Both sb and pg must be set before opt.
 */
#include "core/adjust/ph_anpassung_3p.h"

#include <limits>

#include "core/adjust/ph_dreibein.h"
#include "core/objects/ph_kernels.h"

namespace ph {

namespace {
ph_vec3l widen(const vec3& v) { return {v[0], v[1], v[2]}; }
}  // namespace

bool anpassung_sb_pg_trans_rot_3p::opt(const subspace& s) {
  vec3 d[3], p[3], rel[3];
  bool fin[3];
  int n = 0;
  for (cc_iterator<ph_pgruppe> it(*sb, *pg); it.valid() && n < 3; ++it) {
    if (it.point().w == 0) continue;  // a NaN weight counts as not 0
    d[n] = it.ray().trf.dir;
    p[n] = it.point().p_trf;
    rel[n] = p[n] - sb->pos;
    fin[n] = !it.point().inf;
    ++n;
  }
  if (n < 3) {
    trf = igl3::identity();
    return false;
  }
  int f[3], inf = -1, n_fin = 0;
  for (int j = 0; j < 3; ++j) {
    if (fin[j]) {
      f[n_fin++] = j;
    } else {
      inf = j;
    }
  }
  if (n_fin >= 2) {
    ph_dreibeinoptimierung r;
    if (n_fin == 3) {
      r.set_input(widen(d[0]), widen(d[1]), widen(d[2]), widen(rel[0]), widen(rel[1]),
                  widen(rel[2]));
      r.solve();
    } else {
      // The point at infinity goes last and unshifted, since moving the origin does not change a
      // direction. With kinds finite, infinite, finite, f is {0, 2} and inf is 1.
      r.init(widen(d[f[0]]), widen(d[f[1]]), widen(d[inf]), widen(rel[f[0]]), widen(rel[f[1]]),
             widen(p[inf]));
      r.eval();
    }
    double best = std::numeric_limits<double>::infinity();
    int pick = -1;
    for (int k = 0; k < r.n_solutions; ++k) {
      const ph_dreibein_solution& sol = r.solutions[k];
      const vec3 t{static_cast<double>(sol.centre[0]), static_cast<double>(sol.centre[1]),
                   static_cast<double>(sol.centre[2])};
      const double score = s.dist(t + sb->pos);
      if (score < best) {
        best = score;
        pick = k;
      }
    }
    // No solution, or no score below infinity (NaN included), leaves nothing to pick.
    if (pick < 0) {
      trf = igl3::identity();
      return false;
    }
    const ph_dreibein_solution& sol = r.solutions[pick];
    for (int j = 0; j < 9; ++j) trf.m.m[j] = static_cast<double>(sol.orn[j]);
    for (int j = 0; j < 3; ++j) trf.t[j] = static_cast<double>(sol.centre[j]);
  }
  // Undoes the shift of origin; with fewer than two finite points this step alone runs, on the
  // caller's trf.
  trf = {trf.m * sb->orn, trf.t + sb->pos};
  return true;
}

}  // namespace ph
