/*
 * Walks the indices that a ray bundle and a point group share to count them, derive fit
 * redundancies, turn the bundle towards the points and find where its rays converge; a second part
 * measures the group alone. Most threshold predicates hand a filter and a running count to
 * count_until, which lets one count continue over several bundles. ausrichten_sb_pg turns its
 * bundle twice, and its second walk needs the directions left by the first turn. The centre from
 * sp_fin is the reference for the robust centre and both radii.
 */
#include "core/objects/ph_sb_pg.h"

#include <algorithm>
#include <cmath>

#include "numerics/umath_error.h"

namespace ph {

namespace {

// Counts the common indices of sb and pg that pass `keep`; true once the count reaches n.
template <class Keep>
bool count_until(const ph_sbuendel& sb, const ph_pgruppe& pg, int n, int& count, Keep keep) {
  cc_sb_pg it;
  for (init(it, sb, pg); !it.at_end(); ++it) {
    if (!keep(it.first(), it.second())) continue;
    // The test follows the increment, so even n <= 0 needs one hit. A count carried in from an
    // earlier call is continued, not reset.
    if (++count >= n) return true;
  }
  return false;
}

// The filter of the redundancies.
bool usable(const ph_strahl_eintrag& r, const pg_point& p) {
  // A NaN point weight fails the comparison, while a NaN ray weight passes because it differs from
  // 0.
  return p.w > 0 && r.w_stat() * r.w_dyn != 0;
}

// The unit direction from c towards the point (its stored direction at infinity).
vec3 point_dir(const pg_point& p, const vec3& c) {
  return p.inf ? p.p_trf : umath::unit(p.p_trf - c);
}

}  // namespace

bool detail::count_weighted(const ph_sbuendel& sb, const ph_pgruppe& pg, int n, int& count) {
  return count_until(sb, pg, n, count,
                     [](const ph_strahl_eintrag& r, const pg_point&) { return weighted(r); });
}

int n_common(const ph_sbuendel& sb, const ph_pgruppe& pg) {
  int n = 0;
  cc_sb_pg it;
  for (init(it, sb, pg); !it.at_end(); ++it) ++n;
  return n;
}

bool common_weighted_at_least(const ph_sbuendel& sb, const ph_pgruppe& pg, int n) {
  int count = 0;
  return detail::count_weighted(sb, pg, n, count);
}

bool common_weighted_fin_at_least(const ph_sbuendel& sb, const ph_pgruppe& pg, int n) {
  int count = 0;
  return count_until(sb, pg, n, count, [](const ph_strahl_eintrag& r, const pg_point& p) {
    return detail::weighted(r) && !p.inf;
  });
}

bool common_weighted_inf_at_least(const ph_sbuendel& sb, const ph_pgruppe& pg, int n) {
  int count = 0;
  return count_until(sb, pg, n, count, [](const ph_strahl_eintrag& r, const pg_point& p) {
    return detail::weighted(r) && p.inf;
  });
}

bool common_weighted_excl_at_least(const ph_sbuendel& sb1, const ph_sbuendel& sb2,
                                   const ph_pgruppe& pg, int n) {
  int count = 0;
  if (detail::count_weighted(sb1, pg, n, count)) return true;
  cc_sb_pg it;
  for (init(it, sb2, pg); !it.at_end(); ++it) {
    if (!detail::weighted(it.first())) continue;
    // The lookup keeps a point seen by both bundles from counting twice. An unweighted ray in sb1
    // does not block the point, since the first pass skipped it.
    const ph_strahl_eintrag* r1 = sb1.rays.find(it.key());
    if (r1 != nullptr && detail::weighted(*r1)) continue;  // counted in the first pass
    if (++count >= n) return true;
  }
  return false;
}

bool common2_weighted_at_least(const ph_sbuendel& sb1, const ph_sbuendel& sb2,
                               const ph_pgruppe& pg, int n) {
  int count = 0;
  return detail::count_weighted(sb1, pg, n, count) || detail::count_weighted(sb2, pg, n, count);
}

int redundancy_sb_pg(const ph_sbuendel& sb, const ph_pgruppe& pg) {
  int n_all = 0, n_fin = 0;
  cc_sb_pg it;
  for (init(it, sb, pg); !it.at_end(); ++it) {
    if (!usable(it.first(), it.second())) continue;
    // Each direction gives two equations. Points at infinity enter only n_all, since they say
    // nothing about the position: two finite points and three at infinity give min(4 - 3, 10 - 6)
    // = 1.
    n_all += 2;
    if (!it.second().inf) n_fin += 2;
  }
  return std::min(n_fin - 3, n_all - 6);
}

int redundancy_rot_sb_pg(const ph_sbuendel& sb, const ph_pgruppe& pg) {
  int n = 0;
  cc_sb_pg it;
  for (init(it, sb, pg); !it.at_end(); ++it)
    if (usable(it.first(), it.second())) ++n;
  return 2 * n - 3;
}

bool ausrichten_sb_pg(ph_sbuendel& sb, const ph_pgruppe& pg) {
  cc_sb_pg it;
  init(it, sb, pg);
  if (it.at_end()) return false;
  const vec3 c = sb.pos;
  vec3 a{}, b{};
  for (; !it.at_end(); ++it) {
    const double w = it.first().w_stat();
    a += it.first().trf.dir * w;
    b += point_dir(it.second(), c) * w;
  }
  a = umath::unit(a);
  b = umath::unit(b);
  const mat3 r0 = umath::ee_so3(a, b);
  sb.rotieren(r0, c);

  // The residual turn about the common axis: the weighted mean of the signed angles between
  // the rays and the point directions projected onto the plane normal to it, each pair
  // weighted by its projected lengths so that pairs near the axis count little.
  a = r0 * a;
  const mat3 proj = umath::ortho(a);
  double cs = 0, sn = 0, ws = 0;
  for (init(it, sb, pg); !it.at_end(); ++it) {
    const vec3 x = proj * it.first().trf.dir;
    const vec3 y = proj * point_dir(it.second(), c);
    const double nx = umath::norm2(x), ny = umath::norm2(y);
    // A direction along the axis projects to zero length and has no angle to contribute.
    if (nx == 0 || ny == 0) continue;
    const double om = 0.5 * it.first().w_stat() * (nx + ny);
    const vec3 ux = x / nx, uy = y / ny;
    cs += om * (ux * uy);
    sn += om * (a * (ux ^ uy));
    ws += om;
  }
  if (ws == 0) return false;
  // Averaging sines and cosines instead of angles avoids the jump at pi: 3.1 and -3.1 with equal
  // weights give pi, not 0.
  const double theta = std::atan2(sn / ws, cs / ws);
  sb.rotieren(rotation_of_vector(a * theta), c);
  return true;
}

vec3 hsp_sb_pg(const ph_sbuendel& sb, const ph_pgruppe& pg) {
  const vec3 c = sb.pos;
  vec3 s{};
  double t = 0;
  cc_sb_pg it;
  for (init(it, sb, pg); !it.at_end(); ++it) {
    const pg_point& p = it.second();
    const vec3 v = p.inf ? p.p_trf : p.p_trf - c;
    double f = 0;
    if (!p.inf) {
      const double len = umath::norm2(v);
      if (len == 0) ph_throw_one_time<ph_cannot_compute_hsp>();
      f = 1 / len;
    }
    vec3 u;
    try {
      u = umath::unit(v);
    } catch (const umath::error&) {
      ph_throw_one_time<ph_cannot_compute_hsp>();
    }
    const ph_strahl_eintrag& r = it.first();
    s += u * (r.w_stat() * r.w_dyn);
    t += r.w_stat() * f;
  }
  if (t == 0) ph_throw_one_time<ph_cannot_compute_hsp>();
  // For w_dyn = 1 and finite points this is the x that solves sum w (p - x) / |p - c| = 0. With c
  // at 0, unit weights and points at 2 and 4 on one axis, s = 2 and t = 0.75 give 2.67.
  return c + s / t;
}

// ---- Point-group measures ------------------------------------------------------------------

vec3 sp_fin(const ph_pgruppe& pg) {
  vec3 s{};
  double w = 0;
  for (const auto& [i, p] : pg.points) {
    if (p.inf) continue;
    s += p.p_trf * p.w;
    w += p.w;
  }
  if (w == 0) ph_throw_one_time<ph_division_by_zero>();
  return s / w;
}

vec3 sp_fin_robust(const ph_pgruppe& pg) {
  const vec3 c0 = sp_fin(pg);
  // Ordered from near to far; a multimap keeps points at equal distance as separate entries.
  std::multimap<double, int> by_dist;
  for (const auto& [i, p] : pg.points)
    if (p.w != 0) by_dist.emplace(umath::norm2(p.p_trf - c0), i);
  const int n = static_cast<int>(by_dist.size());
  // The position of the last entry taken, counted from 0: n = 8 gives k = 5 and so six entries.
  // For n = 1 it is -1, yet the first entry still counts because the loop adds before it tests.
  const int k = 3 * n / 4 - 1;
  vec3 s{};
  double w = 0;
  int i = 0;
  for (const auto& [d, index] : by_dist) {
    const pg_point& p = pg.points.map().at(index);
    if (!p.inf) {
      s += p.p_trf * p.w;
      w += p.w;
    }
    if (k - i < 1) break;
    ++i;
  }
  if (w == 0) ph_throw_one_time<ph_division_by_zero>();
  return s / w;
}

namespace {

template <class Take>
double radius_about_centre(const ph_pgruppe& pg, Take take) {
  // The centre uses all finite points, so `take` limits the sums below but does not move c.
  const vec3 c = sp_fin(pg);
  double q = 0, w = 0;
  for (const auto& [i, p] : pg.points) {
    if (p.inf || !take(i)) continue;
    const vec3 d = p.p_trf - c;
    q += p.w * (d * d);
    w += p.w;
  }
  if (w == 0) ph_throw_one_time<ph_division_by_zero>();
  return std::sqrt(q / w);
}

}  // namespace

double radius_fin(const ph_pgruppe& pg) {
  return radius_about_centre(pg, [](int) { return true; });
}

double radius_fin(const ph_pgruppe& pg, const std::set<int>& indices) {
  return radius_about_centre(pg, [&](int i) { return indices.count(i) != 0; });
}

}  // namespace ph
