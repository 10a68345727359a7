#include <algorithm>
#include <cmath>
#include <cstddef>
#include <exception>
#include <set>
#include <vector>

#include "core/congruence/ph_congruence_newton.h"
#include "core/filter/ph_postfilter_sync.h"
#include "numerics/umath_rot.h"
#include "util/kiv_report.h"

namespace ph {

void postfilter_sync::extract_overall_movement() {
  for (auto it = pgs.begin(); it != pgs.end(); ++it) {
    const pginfo& i = *it->second->pgi;
    if (!(i.has_samples() && i.n_samples() > 1) || i.num_p_fixed() >= 1) continue;
    try {
      extract_overall_movement(it);
    } catch (const std::exception& e) {
      kiv::report(LOG_ERR, e.what());
    } catch (...) {
      kiv::report(LOG_ERR, "caught exception during extract_overall_movement()");
    }
  }
}

bool postfilter_sync::extract_overall_movement(pg_pos pg) {
  pginfo& pgi = *pg->second->pgi;
  ph_pgruppe& g = *pg->second->pg;
  const int id = pg->first;
  const eom_mode_enum mode = pgi.eom_mode;
  if (mode == eom_mode_enum::NONE) return true;

  const int n = pgi.num_p;
  std::vector<int> s;
  for (int i = 0; i < n; ++i)
    if (pgi.has_depth_info_all(i)) s.push_back(i);
  if (s.empty()) return false;

  // The group's own slices only: one beyond its last is never read.
  const int m = std::min(max_frames, pgi.n_samples());
  const auto pos = [&](int f, int i) { return pgi.record(f * n + i).pos; };

  // Every slice centred on the mean of its suitable points, the cameras with it.
  std::vector<vec3> d(static_cast<std::size_t>(m));
  for (int f = 0; f < m; ++f) {
    vec3 sum{};
    for (const int i : s) sum = sum + pos(f, i);
    d[static_cast<std::size_t>(f)] = -(sum / static_cast<double>(s.size()));
  }
  pgi.insert_points_into_pg(g, d);
  for (int f = 0; f < m; ++f) {
    for (ph_kgsequenz* k : kgs_sync) {
      if (f < k->n_kg() && sb_defd(*k, id, f))
        bundle(*k, id, f).translatieren(d[static_cast<std::size_t>(f)]);
    }
  }

  std::set<int> r;
  if (mode == eom_mode_enum::AUTO) {
    r.insert(s.begin(), s.end());
  } else if (mode == eom_mode_enum::MANUAL) {
    for (const int i : pgi.eom_points)
      if (std::binary_search(s.begin(), s.end(), i)) r.insert(i);
  }

  // C_f carries slice f onto slice 0: the fit T_f of slice f onto slice f - 1 followed by
  // C_(f-1), so that C_f = C_(f-1) o T_f (the other order is right only when they commute).
  std::vector<igl3> c(static_cast<std::size_t>(m), igl3::identity());
  for (int f = 1; f < m; ++f) {
    congruence_np_3d_weighted_base fit;
    for (const int i : r) fit.entries.push_back({pos(f - 1, i), pos(f, i), 1.0, 0.0});
    congruence_np_3d_newton(fit);
    igl3 tf;
    tf.m = umath::so3_hom_hnonzero(fit.rotation) * fit.scale;
    tf.t = fit.centre + fit.translation - tf.m * fit.centre;
    const igl3& prev = c[static_cast<std::size_t>(f - 1)];
    igl3& cf = c[static_cast<std::size_t>(f)];
    cf.m = prev.m * tf.m;
    cf.t = prev.m * tf.t + prev.t;
  }
  // The scale taken out and the linear part made a proper rotation again: every C_f rigid.
  for (int f = 1; f < m; ++f) {
    igl3& cf = c[static_cast<std::size_t>(f)];
    cf.m = cf.m * std::pow(umath::det(cf.m), -1.0 / 3.0);
    cf.m = umath::so3_hom_hnonzero(umath::hunit_map_so3(cf.m));
  }

  pgi.insert_points_into_pg(g, c);
  for (int f = 1; f < m; ++f) {
    for (ph_kgsequenz* k : kgs_sync) {
      if (f < k->n_kg() && sb_defd(*k, id, f))
        bundle(*k, id, f).transformieren(c[static_cast<std::size_t>(f)]);
    }
  }
  return true;
}

}  // namespace ph
