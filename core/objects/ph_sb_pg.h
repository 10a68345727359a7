// Relations of one ray bundle to one point group, and measures of a point group: counts and
// threshold predicates of common weighted points, redundancies of pose and rotation fits, the
// closed-form turn of a bundle towards a group and the convergence point of its rays; the
// weighted, robust and restricted centres and radii of a group's finite points. A ray is
// weighted when its w_stat is not 0 (NaN counts as weighted). Every kernel is one merge walk
// (ph_cc_diag.h) without allocation; the predicates return as soon as the count reaches n,
// so a threshold n <= 0 behaves as 1.
#ifndef MRV_CORE_OBJECTS_PH_SB_PG_H
#define MRV_CORE_OBJECTS_PH_SB_PG_H

#include <cstddef>
#include <map>
#include <set>
#include <vector>

#include "core/objects/ph_cc_diag.h"
#include "core/objects/ph_pgruppe.h"
#include "core/objects/ph_sbuendel.h"

namespace ph {

// ---- Counts and predicates ----------------------------------------------------------------

int n_common(const ph_sbuendel& sb, const ph_pgruppe& pg);
// At least n common indices with a weighted ray.
bool common_weighted_at_least(const ph_sbuendel& sb, const ph_pgruppe& pg, int n);
// The same, counting only finite points or only points at infinity.
bool common_weighted_fin_at_least(const ph_sbuendel& sb, const ph_pgruppe& pg, int n);
bool common_weighted_inf_at_least(const ph_sbuendel& sb, const ph_pgruppe& pg, int n);
// One count over the pairs (bundle of entry i, group i); each entry's `first` points at its
// bundle. std::out_of_range when the group list is shorter than the entry list.
template <class Entry, class PgPtr>
bool common_weighted_at_least(const std::vector<Entry>& entries, const std::vector<PgPtr>& pgs,
                              int n);
// At least n points of pg seen by a weighted ray of sb1 or of sb2, each counted once.
bool common_weighted_excl_at_least(const ph_sbuendel& sb1, const ph_sbuendel& sb2,
                                   const ph_pgruppe& pg, int n);
// The weighted common indices of sb1 plus those of sb2 reach n (a point seen by both counts
// twice).
bool common2_weighted_at_least(const ph_sbuendel& sb1, const ph_sbuendel& sb2,
                               const ph_pgruppe& pg, int n);

// ---- Redundancies: over common indices with point weight > 0 and w_stat w_dyn != 0 -------

// min(2 n_fin - 3, 2 n_all - 6) of a six-parameter pose fit.
int redundancy_sb_pg(const ph_sbuendel& sb, const ph_pgruppe& pg);
// 2 n - 3 of a three-parameter rotation fit.
int redundancy_rot_sb_pg(const ph_sbuendel& sb, const ph_pgruppe& pg);

// ---- Closed forms -------------------------------------------------------------------------

// Turns sb about its position so that its rays point at pg's points: first the mean ray onto
// the mean point direction, then about that axis by the weighted mean residual angle. False
// without common index (sb untouched) or without a usable pair for the second turn (sb keeps
// the first). Errors of umath::unit, umath::ee_so3 and ph_sbuendel::rotieren pass through.
bool ausrichten_sb_pg(ph_sbuendel& sb, const ph_pgruppe& pg);
// c + S / T with S = sum w_stat w_dyn unit(p - c) and T = sum w_stat / |p - c| (a point at
// infinity adds its direction to S only): the rays' convergence point. ph_cannot_compute_hsp
// for a point at the camera, a direction that cannot be normalised, or T = 0.
vec3 hsp_sb_pg(const ph_sbuendel& sb, const ph_pgruppe& pg);

// ---- Point-group measures over the finite points; ph_division_by_zero for a weight sum 0 --

// sum w p / sum w.
vec3 sp_fin(const ph_pgruppe& pg);
// The weighted centre of the nearest max(floor(3n/4), 1) of the n weighted points (points at
// infinity take their place by their direction but add nothing), nearest to sp_fin.
vec3 sp_fin_robust(const ph_pgruppe& pg);
// sqrt(sum w |p - c|^2 / sum w) about c = sp_fin(pg).
double radius_fin(const ph_pgruppe& pg);
// The same over the finite points listed in `indices`, c still the centre of all.
double radius_fin(const ph_pgruppe& pg, const std::set<int>& indices);
// sum w m p / sum w m over the finite points with an entry in `m`, whose `first` is the weight.
template <class MapW>
vec3 sp_fin_wght(const ph_pgruppe& pg, const std::map<int, MapW>& m);

// ---- Implementation of the templates --------------------------------------------------------

namespace detail {
inline bool weighted(const ph_strahl_eintrag& r) { return r.w_stat() != 0; }
// Adds the weighted common indices of sb and pg to `count`; true once it reaches n.
bool count_weighted(const ph_sbuendel& sb, const ph_pgruppe& pg, int n, int& count);
}  // namespace detail

template <class Entry, class PgPtr>
bool common_weighted_at_least(const std::vector<Entry>& entries, const std::vector<PgPtr>& pgs,
                              int n) {
  int count = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const ph_sbuendel& sb = *entries.at(i).first;
    const ph_pgruppe& pg = *pgs.at(i);
    if (detail::count_weighted(sb, pg, n, count)) return true;
  }
  return false;
}

template <class MapW>
vec3 sp_fin_wght(const ph_pgruppe& pg, const std::map<int, MapW>& m) {
  using witer = kiv::demapper<typename std::map<int, MapW>::const_iterator>;
  ph_cc_diag_iterator<int, point_citer, witer> it;
  init_maps(it, pg.points, m);
  vec3 s{};
  double w = 0;
  for (; !it.at_end(); ++it) {
    const pg_point& p = it.first();
    if (p.inf) continue;
    const double k = p.w * it.second().first;
    s += p.p_trf * k;
    w += k;
  }
  if (w == 0) ph_throw_one_time<ph_division_by_zero>();
  return s / w;
}

}  // namespace ph

#endif
