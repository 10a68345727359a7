// Linking frames to a point group and the points they see.
#include <iostream>

#include "core/objects/ph_error.h"
#include "core/objects/ph_info.h"
#include "core/pginfo/ph_pginfo.h"

namespace ph {

namespace {

// The rays of sb in ascending point index, walked through the index vector: contiguous slots
// instead of a tree walk, which dominated linking large bundles.
template <typename F>
void for_each_ray(const ph_sbuendel& sb, F f) {
  const std::size_t n = sb.rays.index_size();
  for (std::size_t k = 0; k < n; ++k)
    if (const ph_strahl_eintrag* r = sb.rays.find(static_cast<int>(k))) f(static_cast<int>(k), *r);
}

}  // namespace

void pginfo::check_records(const ph_sbuendel& sb, int frame) const {
  // The record index grows with the point index: the first and the last ray bound them all,
  // so a bad ray index is refused before any record changes.
  if (sb.rays.empty()) return;
  record(record_index(frame, sb.rays.map().begin()->first));
  record(record_index(frame, sb.rays.map().rbegin()->first));
}

void pginfo::add(const ph_kgsequenz& kgs, int i, int frame) {
  ph_sbuendel& sb = bundle(kgs, i, frame);
  if (sb.linked_to_pg) {
    // Adding the rays a second time would count the frame twice in every sum.
    ph_make_one_time<ph_sb_is_linked_to_pg>("add");
    return;
  }
  check_records(sb, frame);
  const bool moved = take_moving(kgs, i, frame);
  for_each_ray(sb, [&](int p, const ph_strahl_eintrag& ray) {
    pinfo& r = pinfos[record_index(frame, p)];
    if (moved) {
      r.put_back_ray(kgs, sb, frame, ray);
    } else {
      r.add_ray(kgs, sb, frame, ray);
    }
  });
  sb.linked_to_pg = true;
}

bool pginfo::take_moving(const ph_kgsequenz& kgs, int i, int frame) {
  for (auto it = moving_.begin(); it != moving_.end(); ++it) {
    if (it->kgs != &kgs || it->i != i || it->frame != frame) continue;
    moving_.erase(it);
    return true;
  }
  return false;
}

void pginfo::sub(const ph_kgsequenz& kgs, int i, int frame) { sub_frame(kgs, i, frame, false); }

void pginfo::sub_for_move(const ph_kgsequenz& kgs, int i, int frame) {
  sub_frame(kgs, i, frame, true);
}

void pginfo::sub_frame(const ph_kgsequenz& kgs, int i, int frame, bool for_move) {
  ph_sbuendel& sb = bundle(kgs, i, frame);
  if (!sb.linked_to_pg) {
    ph_make_one_time<ph_sb_is_not_linked_to_pg>("sub");
    return;
  }
  check_records(sb, frame);
  if (for_move) moving_.push_back({&kgs, i, frame});
  for_each_ray(sb, [&](int p, const ph_strahl_eintrag& ray) {
    pinfo& r = pinfos[record_index(frame, p)];
    if (for_move) {
      r.lift_ray(kgs, sb, ray);
    } else {
      r.remove_ray(kgs, sb, frame, ray);
    }
  });
  sb.linked_to_pg = false;
}

void pginfo::sub_all(const ph_kgsequenz& kgs) {
  for (int f = 0; f < kgs.n_kg(); ++f)
    if (bundle(kgs, i_pg, f).linked_to_pg) sub(kgs, i_pg, f);
}

int pginfo::update_points_of_sb(const sb_ref& ref, ph_pgruppe& pg, bool set_hdi) {
  const ph_sbuendel& sb = bundle(*ref.kgs, ref.i_pg, ref.i_frame);
  int n = 0;
  for (const auto& [i_p, ray] : sb.rays) {
    const int r = record_index(ref.i_frame, i_p);
    if (record(i_p).pos_def && record(r).update(pg, is_cpg, r, 2, set_hdi, 0.0)) ++n;
  }
  return n;
}

int pginfo::update_points_of_rays(const ph_sbuendel& sb, ph_pgruppe& pg, int min_contrib,
                                  bool set_hdi, double tol) {
  int n = 0;
  for (const auto& [i, ray] : sb.rays)
    if (record(i).update(pg, is_cpg, i, min_contrib, set_hdi, tol)) ++n;
  return n;
}

void pginfo::update_points_seen(std::set<int>& seen, const ph_sbuendel& sb, ph_pgruppe& pg,
                                int min_contrib, bool set_hdi, double tol) {
  seen.clear();
  for (const auto& [i, ray] : sb.rays) {
    if (!record(i).update(pg, is_cpg, i, min_contrib, set_hdi, tol)) continue;
    const ph::pg_point* p = pg.points.find(i);
    if (p == nullptr) throw ph_undefined_index(i);
    if (p->w != 0) seen.insert(i);  // a NaN weight counts as not 0
  }
}

// ---- link_info ---------------------------------------------------------------------------

void link_info::unlink() {
  for (auto& [i, p] : pgi) {
    for (ph_kgsequenz* k : kgs) {
      for (int f = 0; f < k->n_kg(); ++f) {
        const auto& entry = k->sbs.at(i).entries.at(f);
        if (!entry.second.linked_to_pg) continue;
        p->sub(*k, i, f);
        if (entry.first) {
          links.push_back(sb_ref{k, i, f});
        } else {
          std::cout << "[" << ph_info::instance().get_name_kgs(k->i_kgs) << ";" << i << ","
                    << f << "]" << ": linked, but not defined (internal error)" << std::endl;
        }
      }
    }
  }
}

void link_info::relink() {
  for (const sb_ref& r : links) pgi.at(r.i_pg)->add(r);
  links.clear();
}

}  // namespace ph
