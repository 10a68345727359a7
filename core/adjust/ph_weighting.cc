#include "core/adjust/ph_weighting.h"

#include <cmath>

#include "core/objects/ph_kernels.h"
#include "core/objects/ph_kgsequenz.h"

namespace ph {

double weighting::weight_of(double e, double m) {
  if (m == 0) return 1;
  const double ratio = e / m;
  if (ratio < 2) return 1;
  if (ratio < 4) return std::exp(-(ratio - 2) / 2);
  return 0;  // also for a ratio that is not a number
}

void weighting::deviations(const ph_sbuendel& sb) {
  entries_.reserve(sb.rays.size());
  double sum = 0;
  int count = 0;
  for (cc_iterator<ph_pgruppe> it(sb, *pg_); it.valid(); ++it) {
    const pg_point& p = it.point();
    if (p.w == 0) continue;
    const ph_strahl_eintrag& r = it.ray();
    const vec3 x = r.trf.dir ^ (p.inf ? p.p_trf : p.p_trf - sb.pos);
    const double e = r.w_dyn * (x * x);
    entries_.push_back({it.index(), e});
    sum += e;
    ++count;
  }
  mean_ = sum / count;  // 0/0 without entries: then no weight is computed from it
}

std::vector<std::pair<int, double>> weighting::weights(const ph_sbuendel& sb) const {
  std::vector<std::pair<int, double>> out;
  out.reserve(entries_.size());
  std::size_t j = 0;  // the entry cursor moves with every point of non-zero weight
  for (cc_iterator<ph_pgruppe> it(sb, *pg_); it.valid(); ++it) {
    if (it.point().w == 0)
      out.emplace_back(it.index(), 0.0);
    else
      out.emplace_back(it.index(), weight_of(entries_[j++].dev, mean_));
  }
  return out;
}

weighting::weighting(ph_sbuendel& sb, const ph_pgruppe& pg, const logstream& log)
    : log_(log), pg_(&pg) {
  deviations(sb);
  const std::vector<std::pair<int, double>> out = weights(sb);
  for (const auto& [i, w] : out) {
    ph_strahl_eintrag& r = *sb.rays.find(i);
    if (r.orig.fixed) continue;
    if (!r.trf.fixed) {
      sb.w_stat_orig(i, w);
    } else {
      // The current weight is protected; only the base weight follows.
      r.orig.w = w;
      sb.hash = 0;
    }
  }
}

weighting::weighting(const sb_ref& ref, const ph_pgruppe& pg, const logstream& log)
    : log_(log), pg_(&pg) {
  ph_kgsequenz& kgs = const_cast<ph_kgsequenz&>(*ref.kgs);
  ph_sbsequenz& sbs = kgs.sbs.at(static_cast<std::size_t>(ref.i_pg));
  ph_sbuendel& sb = sbs.entries.at(static_cast<std::size_t>(ref.i_frame)).second;
  deviations(sb);
  const std::vector<std::pair<int, double>> out = weights(sb);
  // Every new weight first, then the changed rays in one pass with the lens set to the frame
  // once: a ray's records follow from its own weight alone.
  std::vector<int> changed;
  changed.reserve(out.size());
  for (const auto& [i, w] : out) {
    ph_strahl_eintrag& r = *sb.rays.find(i);
    if (r.u_orig.fixed) continue;
    if (sb.linked_to_pg) ph_warn_one_time<ph_sb_is_linked_to_pg>("w_stat_orig");
    r.u_orig.w = w;
    changed.push_back(i);
  }
  kgs.calc_strahlen(sbs, ref.i_frame, changed.data(), changed.size());
}

}  // namespace ph
