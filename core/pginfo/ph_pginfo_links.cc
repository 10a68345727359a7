// Linking frames to a point group and the points they see.
#include <iostream>

#include "core/objects/ph_error.h"
#include "core/objects/ph_info.h"
#include "core/pginfo/ph_pginfo.h"

namespace ph {

namespace {

ph_sbuendel& bundle(const ph_kgsequenz& kgs, int i_pg, int frame) {
  return const_cast<ph_sbuendel&>(kgs.sbs.at(i_pg).entries.at(frame).second);
}

}  // namespace

void pginfo::add(const ph_kgsequenz& kgs, int i, int frame) {
  ph_sbuendel& sb = bundle(kgs, i, frame);
  if (sb.linked_to_pg) {
    // Adding the rays a second time would count the frame twice in every sum.
    ph_make_one_time<ph_sb_is_linked_to_pg>("add");
    return;
  }
  // Check every record first, so that a bad ray index changes nothing.
  for (auto it = sb.rays.map().begin(); it != sb.rays.map().end(); ++it)
    record(record_index(frame, it->first));
  for (auto it = sb.rays.map().begin(); it != sb.rays.map().end(); ++it)
    pinfos[record_index(frame, it->first)].add_contribution(kgs, i, frame, it);
  sb.linked_to_pg = true;
}

void pginfo::sub(const ph_kgsequenz& kgs, int i, int frame) {
  ph_sbuendel& sb = bundle(kgs, i, frame);
  if (!sb.linked_to_pg) {
    ph_make_one_time<ph_sb_is_not_linked_to_pg>("sub");
    return;
  }
  for (auto it = sb.rays.map().begin(); it != sb.rays.map().end(); ++it)
    record(record_index(frame, it->first));
  for (auto it = sb.rays.map().begin(); it != sb.rays.map().end(); ++it)
    pinfos[record_index(frame, it->first)].remove_contribution(kgs, i, frame, it);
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
