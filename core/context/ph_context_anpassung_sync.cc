// The synchronous adjustment of the object point groups, then the points of every listed
// group recomputed from all its frames and the finetuning over the whole state.
#include "core/context/ph_context.h"
#include "core/objects/ph_error.h"
#include "core/sync/ph_anpassung_sync.h"

void ph_context::apply_anpassung_sync(const std::vector<int>& list) {
  anpassung_sync a(i_pg_camera);
  for (const int k : list) {
    ph::pg_entry& e = pg_entries.at(static_cast<std::size_t>(k));
    a.insert_pg(e.pg, e.pgi, k == i_pg_camera);
  }
  for (std::size_t c = 0; c < kgs_entries.size(); ++c) {
    if (kgs_entries[c].sync_mode == ph::MODE_OFF) continue;
    const int lens = kgs_to_kgsgruppe.at(c);
    ph_kgsgruppe& g = kgsgruppen.at(static_cast<std::size_t>(lens));
    a.insert_kgs(*g.find_or_throw(static_cast<int>(c)));
  }
  a.build_all();
  for (const int k : list) {
    ph::pg_entry& e = pg_entries.at(static_cast<std::size_t>(k));
    link_all_frames(k);
    e.pgi.update_points(e.pg, 2, false, 1e-5);
    unlink_all_frames(k);
  }
  apply_finetuning();
}
