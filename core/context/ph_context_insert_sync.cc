// The insertion passes: cameras that the earlier stages have not placed in the camera point
// group and the mocap groups, mostly synchronised and stereo cameras, are re-initialised from
// those groups through a ph::inserter_sync, and the whole state is finetuned with the inserter
// still alive. Nothing is caught here: errors and ph::cancelled pass to the caller.
#include "core/context/ph_context.h"
#include "core/sync/ph_inserter_sync.h"

namespace {

constexpr double kSampleTol = 1e-9;

}  // namespace

void ph_context::reinit_by_inserter(
    ph::inserter_sync& ins, const std::function<bool(int, const ph::kgs_entry&)>& enter) {
  for (const int g : pg_cpg_mocap) {
    ph::pg_entry& e = pg_entries.at(static_cast<std::size_t>(g));
    ins.insert(g, e.pg, e.pgi, g == i_pg_camera);
  }
  for (std::size_t i = 0; i < kgs_entries.size(); ++i) {
    const int c = static_cast<int>(i);
    ph::kgs_entry& e = kgs_entries[i];
    if (!enter(c, e)) continue;
    if (e.stereo_mode == ph::MODE_OFF) {
      ins.sync_mono.push_back({&get_kgs(c), &e.ci, true});
    } else if (e.stereo_mode == ph::MODE_SECONDARY) {
      const int p = e.i_kgs_partner;
      ph::kgs_entry& pe = kgs_entries.at(static_cast<std::size_t>(p));
      ins.sync_stereo.push_back(
          {&get_kgs(p), &get_kgs(c), &pe.ci, true,
           static_cast<ph::stereo_rotation_policy_enum>(e.stereo_rotation_policy),
           static_cast<ph::stereo_zoom_policy_enum>(e.stereo_zoom_policy)});
    }
  }
  ins.done();
  ph::reinit_after_insertion(ins);
}

void ph_context::settle_mocap_samples() {
  for (const int g : pg_mocap) {
    ph::pg_entry& e = pg_entries.at(static_cast<std::size_t>(g));
    link_all_frames(g);
    e.pgi.insert_points_into_pg(e.pg, kSampleTol);
    e.pgi.interpolate_mocap(e.pg);
    unlink_all_frames(g);
    filter_mocap_pg(g);
  }
}

void ph_context::insert_sync() {
  ph::inserter_sync ins(logger, log);
  reinit_by_inserter(ins, [](int, const ph::kgs_entry& e) {
    return e.sync_mode != ph::MODE_OFF || e.stereo_mode != ph::MODE_OFF;
  });
  apply_finetuning();
}

void ph_context::insert_sync_pending() {
  if (pg_mocap.empty()) return;
  for (const int g : pg_mocap) prepare_mocap_pg(g);
  ph::inserter_sync ins(logger, log);
  reinit_by_inserter(ins,
                     [](int, const ph::kgs_entry& e) { return e.sync_mode != ph::MODE_OFF; });
  apply_finetuning();
  settle_mocap_samples();
}
