// The finetuning of one point group by itself, after its start or on fixed camera positions:
// an engine holding the group and the cameras as unsynchronised mono cameras, the group's
// scene constraints, then num_ft_final guarded passes and more while the engine progresses.
// Also the removal of points that lie behind the cameras that see them.
#include <set>

#include "core/context/ph_context.h"
#include "core/context/ph_context_errors.h"
#include "core/context/ph_context_finetune.h"
#include "core/context/ph_msg_finetuning.h"
#include "core/objects/ph_no_rootframes.h"
#include "core/sync/ph_finetuning_sync.h"
#include "util/kiv_report.h"

void ph_context::apply_finetuning_pg(int i_pg) { finetune_pg(i_pg, false); }

void ph_context::apply_finetuning_pure_fcp(int i_pg) { finetune_pg(i_pg, true); }

void ph_context::finetune_pg(int g, bool pure_fcp) {
  ph::pg_entry& pe = pg_entries.at(static_cast<std::size_t>(g));
  ph::finetuning_sync eng(logger);
  eng.num_no_progress = 0;
  eng.threshold = 0.001;
  ph::msg_finetuning msg(logger);
  logger.insert_pg(g, pe.pg, pe.pgi);
  if (!pure_fcp) {
    unlink_all_frames(g);
    remove_back_cam_points(g);
  }
  // The pure fixed-position solver takes its mono cameras only.
  auto taken = [&](const ph::kgs_entry& e) { return !pure_fcp || e.stereo_mode == ph::MODE_OFF; };
  if (pure_fcp) {
    // The pure start places the frames of its first camera only. Another camera whose own
    // rotation fit calculated frames here stands at a position the start does not know, so
    // the group has no solution without rootframes; a first camera without a placed frame
    // has no start.
    const int first = pure_fcp_camera();
    bool placed = !taken(kgs_entries.at(static_cast<std::size_t>(first)));
    for (const int c : kgs_non_secondary) {
      if (!taken(kgs_entries.at(static_cast<std::size_t>(c)))) continue;
      for (const auto& [defd, sb] : get_kgs(c).sbs.at(static_cast<std::size_t>(g)).entries) {
        if (sb.status <= ph::THREE_POINT) continue;
        if (c == first)
          placed = placed || defd;
        else if (!defd)
          throw ph::no_rootframes(ph::no_rootframes::insufficient_common_points, g);
      }
    }
    if (!placed) throw ph::could_no_calc_fixed_camera_position_sequence();
  }
  for (const int c : kgs_non_secondary) {
    if (!taken(kgs_entries.at(static_cast<std::size_t>(c)))) continue;
    ph_kgsequenz& kgs = get_kgs(c);
    const ph_sbsequenz& sbs = kgs.sbs.at(static_cast<std::size_t>(g));
    for (std::size_t f = 0; f < sbs.entries.size(); ++f) {
      if (sbs.entries[f].second.status <= ph::THREE_POINT) continue;
      // A frame the pure start left undefined has no pose in the group (it sees fewer than
      // four points, or its fit failed): linked, it would be dropped as not defined.
      if (pure_fcp && !sbs.entries[f].first) continue;
      // A frame linked already is counted as a warning by add and stays linked once.
      pe.pgi.add(kgs, g, static_cast<int>(f));
      logger.insert_sb(ph::sb_ref{&kgs, g, static_cast<int>(f)},
                       ph::logger_sb_reliability_enum{0}, ph::logger_sb_function_enum{0});
    }
  }
  eng.insert(g, pe.pg, pe.pgi, g == i_pg_camera);
  for (const int c : kgs_non_secondary) {
    ph::kgs_entry& e = kgs_entries.at(static_cast<std::size_t>(c));
    if (!taken(e)) continue;
    eng.async_mono.push_back({&get_kgs(c), &e.ci, false});
  }
  eng.done();
  establish_pntc(g);
  if (!pure_fcp) {
    eng.reweight_pg(g);
    logger.insert_pg(g, pe.pg, pe.pgi);
  }
  // Exactly surveyed points become fixed.
  for (const auto& [i, a] : pe.pgi.pinfos_align.map()) {
    if (!a.fixed || i < 0 || i >= pe.pgi.n_records()) continue;
    pe.pgi.record(i)._fixed = true;
    if (ph::pg_point* p = pe.pg.points.find(i)) p->fixed = true;
  }
  eng.project();
  eng.reweight_pg(g);
  eng.reset_statistics();
  iterate_finetuning_pg(eng, msg, g);
  eng.reweight_pg(g);
  eng.unlink_pg(g);
  logger.set_msg(msg.id_tail, std::string(" ...done"));
}

void ph_context::iterate_finetuning_pg(ph::finetuning_sync& eng, ph::msg_finetuning& msg,
                                       int g) {
  msg.insert_pg(g);
  const ph::msg_finetuning::msg_per_pg rec = msg.pgs[g];
  const int n = num_ft_final, m = num_ft_final_max;
  logger.set_msg(rec.id_num_passes, n);
  ph::pgroup_entry& pge = eng.entry(g);
  auto report = [&](int k, bool pass_field) {
    if (pass_field) logger.set_msg(rec.id_pass, k);
    logger.set_msg(rec.id_termination, pge.num_no_progress);
    logger.set_msg(rec.id_change, pge.dev_change_pct);
  };
  for (int k = 1; k <= n; ++k) {
    ph::guarded_pass(eng, ph::kPassErrorFirst);
    report(k, true);
  }
  if (pge.active) logger.set_msg(rec.id_num_passes, m);
  for (int k = n + 1; k <= m; ++k) {
    logger.set_msg(msg.id_termination, eng.num_no_progress);
    if (eng.num_no_progress > 4) break;
    ph::guarded_pass(eng, ph::kPassErrorContinued);
    report(k, pge.active);
  }
}

void ph_context::remove_back_cam_points(int g) {
  ph::pg_entry& pe = pg_entries.at(static_cast<std::size_t>(g));
  std::set<int> doomed;
  for (const auto& [i, pt] : pe.pg.points.map()) {
    if (pe.pgi.record(i)._fixed) continue;
    for (const int c : kgs_all) {
      const ph_kgsequenz& kgs = get_kgs(c);
      const ph::track_info& tracks = kgs.track.at(static_cast<std::size_t>(g));
      const ph::track_info::track* t = tracks.find(i);
      if (t == nullptr || t->frames.empty()) continue;
      const ph_sbsequenz& sbs = kgs.sbs.at(static_cast<std::size_t>(g));
      int behind = 0, in_front = 0;
      for (const int f : t->frames) {
        const ph_sbuendel& sb = sbs.entries.at(static_cast<std::size_t>(f)).second;
        if (sb.linked_to_pg) {
          kiv::report_line(LOG_NOTICE) << "remove back-cam points: linked bundle";
          continue;
        }
        if (sb.status <= ph::THREE_POINT) continue;
        const ph_strahl_eintrag* ray = sb.rays.find(i);
        if (ray == nullptr) continue;
        // Directions only: a point at right angles to its ray counts as in front.
        const ph::vec3 p = pt.inf ? pt.p_trf : umath::unit(pt.p_trf - sb.pos);
        if (ray->trf.dir * p < 0)
          ++behind;
        else
          ++in_front;
      }
      if (behind + in_front > 0 && 2 * behind > behind + in_front) doomed.insert(i);
    }
  }
  for (const int i : doomed) {
    pe.pg.p_erase(i);
    pe.pgi.record(i).pos_def = false;
  }
}

void ph_context::remove_back_cam_points_all() {
  for (const int g : pg_non_mocap) remove_back_cam_points(g);
}
