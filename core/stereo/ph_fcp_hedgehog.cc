#include "core/stereo/ph_fcp_hedgehog.h"

#include <ostream>

#include "core/objects/ph_error.h"
#include "util/tab_table.h"

namespace ph {

quotspace<unsigned long, int>::const_iterator fcp_root_class(
    const quotspace<unsigned long, int>& q, int n) {
  auto root = q.end();
  std::size_t best = 0;
  for (auto a = q.begin(); a != q.end(); ++a) {
    std::size_t score = 0;
    for (const auto& [key, b] : q)
      if (kiv::size_intersection_at_least(a->second.points, b.points, n))
        score += b.members.size();
    if (score > best) {
      best = score;
      root = a;
    }
  }
  return root;
}

void fcp_write_hedgehog(ph_kgsequenz& h, int i_kgs, const ph_pgruppe& pg,
                        const std::vector<double>& w, double weight) {
  h.sbs.clear();
  h.track.clear();
  h.init(1, 1, 0, true, false, i_kgs);
  h.zd_func.reset(new ph_zd_identity_func);
  h.kg.at(0).zoom = 1.0;
  h.kg.at(0).shift = umath::vek2d{};
  h.zoom_factor = 1.0;
  ph_sbsequenz& t = h.sbs[0];
  ph_sbuendel& sb = t.entries[0].second;
  for (const auto& [i, p] : pg.points) {
    const vec3 d = p.inf ? p.p_orig : umath::unit(p.p_orig);
    track_info_track& tr = h.track[0][i];
    tr.frames.insert(0);
    tr.hash = 0;
    sb.hash = 0;
    ph_strahl_eintrag& ray = sb.rays[i];
    ray.u_orig.dir = umath::unit(d);
    // As the lens group's static-weight setter: a linked bundle is warned about, a fixed
    // weight refused.
    if (sb.linked_to_pg) ph_warn_one_time<ph_sb_is_linked_to_pg>("w_stat_orig");
    if (ray.u_orig.fixed) ph_throw_one_time<ph_changing_fixed_weight>();
    ray.img.w = ray.u_orig.w = w.at(static_cast<std::size_t>(i));
    ray.img.fixed = ray.u_orig.fixed = true;
    // Once, with its weight and flag: a ray's records follow from these alone, so this is
    // what computing it after each of the three settings leaves.
    h.calc_strahl(t, 0, i);
  }
  h.weight = weight;
}

std::ostream& fcp_out_tab_w_hedgehog(std::ostream& os, const ph_pgruppe& pg,
                                     const std::vector<double>& w) {
  tab_table t('+');
  t.new_caption();
  t << "w_hedgehog";
  t.new_separator();
  t.new_row();
  t << "s" << "weight";
  t.force_tab_end();
  t.new_separator();
  for (const auto& [i, p] : pg.points) {
    t.new_row();
    t << i << w.at(static_cast<std::size_t>(i));
  }
  return os << t;
}

}  // namespace ph
