// The cameras on a fixed position in the camera point group after its start: the frames of
// cameras with a known zoom take the pose of their solved fixed-position frame, those with a
// solved zoom are fitted against the group. The fits themselves belong to a later build; the
// loops reach them only for a camera that qualifies.
#include "core/context/ph_context.h"
#include "core/objects/ph_error.h"

void ph_context::init_fcp_frames(int i_pg) {
  for (const int c : kgs_non_secondary) {
    const ph::kgs_entry& e = kgs_entries.at(static_cast<std::size_t>(c));
    const ph_kgsequenz& kgs = get_kgs(c);
    if (i_pg == i_pg_camera && e.fixed_position() && e.fcp_done && !e.focal_enabled &&
        kgs.n_kg() >= 1)
      throw ph::not_available("ph_context::init_fcp_frames");
    kgs.sbs.at(0);
  }
}

void ph_context::calc_fcp_rot_zoom(ph::ft_kgs_map&, int i_pg) {
  for (const int c : kgs_non_secondary) {
    const ph::kgs_entry& e = kgs_entries.at(static_cast<std::size_t>(c));
    if (i_pg == i_pg_camera && e.fixed_position() && e.focal_enabled)
      throw ph::not_available("ph_context::calc_fcp_rot_zoom");
  }
}
