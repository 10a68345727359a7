// Handing the cameras of a point group to the frame inserter, and its passes.
#include "core/context/ph_context.h"
#include "core/context/ph_context_insert.h"
#include "core/sync/ph_ft_kgs_map.h"
#include "core/sync/ph_inserter.h"

void ph_context::add_cameras_to_inserter(int i_pg, ph_inserter& ins) {
  for (const int c : kgs_non_secondary) {
    ph::kgs_entry& e = kgs_entries.at(static_cast<std::size_t>(c));
    if (i_pg == i_pg_camera && e.fixed_position()) {
      // A fixed-position camera enters through kgs_fcp at group index 0; without fcp_done, or with
      // focal_enabled, it stays out and rootframes_attempt refuses a pair using it.
      if (e.fcp_done && !e.focal_enabled) ins.insert_kgs(e.kgs_fcp, 0, e.ci);
      continue;
    }
    ph_kgsequenz& kgs = get_kgs(c);
    ins.insert_kgs(kgs, i_pg, e.ci);
    const ph_sbsequenz& sbs = kgs.sbs.at(static_cast<std::size_t>(i_pg));
    // Selects by status, not the defined flag, because calc_simple_pg_primary_kgs undefines every
    // frame but keeps its status.
    for (std::size_t f = 0; f < sbs.entries.size(); ++f)
      if (sbs.entries[f].second.status == ph::CALCULATED)
        ins.insert_sb(kgs, static_cast<int>(f));
  }
}

// rootframes_attempt inserts both rootframes beforehand, so the passes start from a posed pair.
void ph_context::insert_frames(ph_inserter& ins, ph::ft_kgs_map& ftm) {
  ph::insert_passes(ins, ftm, log.stream());
}
