// The camera point group of cameras whose position path is prescribed in all three channels:
// every frame is placed on its reference position, then the orientations follow from the
// known points (two or more per class) or from a geometry scan about one known point.
#include <stdexcept>
#include <typeinfo>

#include "core/constraints/pos/pntc2_pos_path.h"
#include "core/context/ph_context.h"
#include "core/rootframes/ph_anpassung_sbs_pg_lcnt.h"

template <class F>
void ph_context::for_locked_path_cameras(int i_pg, F&& solve) {
  ph::pg_entry& pe = pg_entries.at(static_cast<std::size_t>(i_pg));
  logger.insert_pg(i_pg, pe.pg, pe.pgi);
  for (const int c : kgs_non_secondary) {
    ph::kgs_entry& e = kgs_entries.at(static_cast<std::size_t>(c));
    if (e.ci.pos_kind != ph::pcon_lock_xyz) continue;
    ph_kgsequenz& kgs = get_kgs(c);
    // The kind promises a path: anything else, or no constraint at all, is a bad cast.
    auto* path_ptr = dynamic_cast<pntc2::pos_constraint_path_base*>(e.ci.pos_constraint.get());
    if (path_ptr == nullptr) throw std::bad_cast();
    pntc2::pos_constraint_path_base& path = *path_ptr;
    ph_sbsequenz& q = kgs.sbs.at(static_cast<std::size_t>(i_pg));
    // Checked before any position is set: a path longer than the sequence is refused whole.
    if (path.num_frames() > static_cast<int>(q.entries.size()))
      throw std::out_of_range("vector::_M_range_check: path longer than the camera sequence");
    for (int i = 0; i < path.num_frames(); ++i)
      q.entries[static_cast<std::size_t>(i)].second.translatieren_absolut(path.get_position(i));
    path.established = true;
    solve(kgs, pe, e);
  }
}

void ph_context::calc_lcnt_rotation(int i_pg, int) {
  ph::pg_transform_restriction& r = pg_entries.at(static_cast<std::size_t>(i_pg)).pgi.restriction;
  r.scaling_enabled = r.scaling_encouraged = false;
  r.rotation_enabled = r.rotation_encouraged = false;
  r.translation_enabled = r.translation_encouraged = false;
  for_locked_path_cameras(i_pg, [&](ph_kgsequenz& kgs, ph::pg_entry& pe, ph::kgs_entry&) {
    ph::anpassung_sbs_pg_lcnt_ge_2p a(kgs, pe.pg, i_pg, pe.pgi, logger, log, true);
    a.opt();
  });
}

void ph_context::calc_lcnt_geometry(int i_pg, int) {
  ph::pg_transform_restriction& r = pg_entries.at(static_cast<std::size_t>(i_pg)).pgi.restriction;
  r.translation_enabled = r.translation_encouraged = false;
  for_locked_path_cameras(i_pg, [&](ph_kgsequenz& kgs, ph::pg_entry& pe, ph::kgs_entry& e) {
    ph::anpassung_sbs_pg_lcnt_ge_1p a(kgs, pe.pg, i_pg, pe.pgi, e.ci, logger, log);
    a.opt();
  });
}
