// The stereo secondaries after the point groups are solved: each secondary camera derived from
// its primary, the free scale of a point group read from the known stereo offset, then one
// finetuning of the whole state.
#include <cmath>
#include <map>
#include <ostream>
#include <string>

#include "core/context/ph_context.h"
#include "core/context/ph_context_errors.h"
#include "core/objects/ph_info.h"
#include "core/stereo/ph_anpassung_sbs_fcp_stereo.h"
#include "core/stereo/ph_finetuning_fcp_stereo.h"
#include "core/stereo/ph_inserter_stereo.h"
#include "core/stereo/ph_inserter_stereo_npg.h"
#include "core/stereo/ph_stereo_scale_search.h"

namespace {

constexpr const char* kCalculating = "calculating secondary stereo sequence...";

// The factor 1 / s that gives a group the offset's scale. A scale that is not positive and
// finite would mirror or collapse the group.
double group_factor(double s) {
  if (!(s > 0) || !std::isfinite(s)) throw ph::negative_scale_detected();
  return 1.0 / s;
}

// The offsets as the search found them.
void restore_offsets(ph_kgsequenz& sec, const std::vector<ph::vec3>& base) {
  for (std::size_t j = 0; j < sec.kg.size() && j < base.size(); ++j)
    ph::set_stereo_offset(sec.kg[j], base[j]);
}

}  // namespace

int ph_context::stereo_zoom_policy(int i_kgs, int i_pg) const {
  if (i_pg_camera >= 0 ? i_pg != i_pg_camera : i_pg != 0) return ph::szp_ignore;
  const ph::kgs_entry& e = kgs_entries.at(static_cast<std::size_t>(i_kgs));
  if (!e.focal_enabled) return ph::szp_ignore;
  return e.stereo_zoom_policy;
}

void ph_context::calc_secondary_kgs_1pg(int i_pg) {
  banner("calc_secondary_kgs_1pg(int i_pg)");
  establish_pntc(i_pg);
  int i_msg = -1;
  const calc_place stage = place_;
  for (const int c : kgs_stereo_secondary) {
    // A failure names the secondary and the group.
    place_ = {calc_stage::secondary_stereo, i_pg, c};
    const int p = stereo_primary(c);
    undefine_sparse_frames(p, i_pg, 3);
    if (i_msg < 0) {
      logger.append_msg("\nPoint group: " + ph_info::instance().get_name_pg(i_pg) + " - ");
      i_msg = logger.new_msg(ph::msg_type_enum{0});
    }
    logger.set_msg(i_msg, kCalculating);
    ph::pg_entry& e = entry(i_pg);
    ph_kgsequenz& sec = get_kgs(c);
    const ph::kgs_entry& ce = kgs_entries.at(static_cast<std::size_t>(c));
    ph::inserter_stereo ins(&logger, log, &get_kgs(p), &sec, i_pg, &e.pg, e.pgi,
                            ce.stereo_rotation_policy,
                            static_cast<ph::stereo_zoom_policy_enum>(stereo_zoom_policy(c, i_pg)));
    ph::pg_transform_restriction& r = e.pgi.restriction;
    if (r.scaling_enabled) {
      // The search scales the whole offset: here it measures the group's open scale.
      ins.opt_interocular(1);
      if (ins.scale_found) {
        const double f = group_factor(ins.scale);
        scale_pg(i_pg, r.pivot_fixed ? r.pivot : ph::vec3{}, f);
        r.scaling_enabled = false;
        r.scaling_encouraged = false;
      }
      restore_offsets(sec, ins.offset_base);
    } else {
      ins.place_secondary();
      for (int pass = 0; pass < 3; ++pass) ins.refine_secondary();
    }
  }
  place_ = stage;
  apply_finetuning();
}

void ph_context::calc_secondary_kgs_npg() {
  banner("calc_secondary_kgs_npg(int i_pg)");
  std::map<int, ph_pgruppe*> pgs;
  for (const int i : pg_non_mocap) pgs[i] = &entry(i).pg;
  for (const auto& [i, pg] : pgs) establish_pntc(i);
  std::ostream* os = log.stream();
  const ph_info& names = ph_info::instance();
  int i_msg = -1;
  const calc_place stage = place_;
  for (const int c : kgs_stereo_secondary) {
    // A failure names the secondary, and the group whose scale it reads.
    place_ = {calc_stage::secondary_stereo, -1, c};
    const int p = stereo_primary(c);
    if (i_msg < 0) {
      logger.append_msg("\nAll point groups - ");
      i_msg = logger.new_msg(ph::msg_type_enum{0});
    }
    logger.set_msg(i_msg, kCalculating);

    ph::stereo_search::line(os, "Scalability of pointgroups:");
    std::map<int, bool> scalable;
    for (const auto& [i, pg] : pgs) {
      scalable[i] = entry(i).pgi.restriction.scaling_enabled;
      ph::stereo_search::line(os, names.get_name_pg(i), ": ", scalable[i] ? 1 : 0);
    }
    // The reference: the camera point group when its scale is fixed, else the first fixed one.
    int ref = -1;
    if (i_pg_camera >= 0 && pgs.count(i_pg_camera) != 0 && !scalable[i_pg_camera]) {
      ref = i_pg_camera;
    } else {
      for (const auto& [i, s] : scalable)
        if (!s) {
          ref = i;
          break;
        }
    }
    ph::stereo_search::line(os, "- calc interocular *not* enabled");
    ph_kgsequenz& prim = get_kgs(p);
    ph_kgsequenz& sec = get_kgs(c);
    const ph::kgs_entry& ce = kgs_entries.at(static_cast<std::size_t>(c));
    if (ref < 0 && !pgs.empty()) {
      // Every group scalable: the offset fixes the scale of one of them first.
      const bool cpg = i_pg_camera >= 0 && pgs.count(i_pg_camera) != 0;
      ref = cpg ? i_pg_camera : pgs.begin()->first;
      ph::stereo_search::line(os, cpg ? "- scale of cpg will be calculated"
                                      : "- scale of opg will be calculated");
      place_.i_pg = ref;
      ph::pg_entry& e = entry(ref);
      ph::inserter_stereo ins(&logger, log, &prim, &sec, ref, &e.pg, e.pgi,
                              ce.stereo_rotation_policy,
                              static_cast<ph::stereo_zoom_policy_enum>(ce.stereo_zoom_policy));
      logger.insert_sbs(ph::sbs_ref{&prim, ref});
      logger.insert_pg(ref, e.pg, ins.pgi);
      ins.opt_interocular(1);
      if (ins.scale_found) {
        const double f = group_factor(ins.scale);
        scale_pg(ref, ph::vec3{}, f);
        ph::stereo_search::line(os, "scale: ", f);
      }
      restore_offsets(sec, ins.offset_base);
      logger.insert_sbs(ph::sbs_ref{&prim, ref});
      logger.insert_sbs(ph::sbs_ref{&sec, ref});
      logger.insert_pg(ref, e.pg, e.pgi);
      place_.i_pg = -1;
    }
    if (ref < 0) continue;  // no non-mocap group at all

    ph::inserter_stereo_npg ins(&logger, log, &prim, &sec, pgs, ref);
    for (const auto& [i, s] : scalable) ins.scalable.at(static_cast<std::size_t>(i)) = s;
    ins.rot_policy = ce.stereo_rotation_policy;
    ins.zoom_policy = static_cast<ph::stereo_zoom_policy_enum>(
        ce.focal_enabled ? ce.stereo_zoom_policy : ph::szp_ignore);
    ins.opt_scale();
    for (const auto& [i, s] : scalable) {
      if (!s) continue;
      place_.i_pg = i;
      double& scale = ins.scales.at(static_cast<std::size_t>(i));
      scale_pg(i, ph::vec3{}, group_factor(scale));
      scale = 1.0;
    }
    place_.i_pg = -1;
    ins.active.assign(ins.active.size(), true);
    ins.place_secondary();
    for (int pass = 0; pass < 3; ++pass) ins.refine_secondary();
  }
  place_ = stage;
  apply_finetuning();
}

void ph_context::apply_final_finetuning_stereo(finetuning_fcp_stereo& ft, int i_msg) {
  if (ft.pairs.empty()) return;
  banner("apply_final_finetuning_stereo");
  int id_pass = -1, id_total = -1, id_improvement = -1;
  try {
    logger.set_msg(i_msg, "stereo-finetuning...");
    logger.append_msg(" [pass ");
    id_pass = logger.append_msg(0);
    logger.append_msg("/");
    id_total = logger.append_msg(static_cast<int>(num_ft_final_stereo));
    logger.append_msg(", improvement in %:  ");
    id_improvement = logger.append_msg(0.0);
    logger.append_msg("]\n");
  } catch (...) {
    throw ph::unexpected();
  }
  // The rig's own group may no longer be scaled.
  ph::pg_transform_restriction& r = entry(ft.i_pg).pgi.restriction;
  r.scaling_enabled = false;
  r.scaling_encouraged = false;
  establish_pntc(ft.i_pg);

  // One pass and its fields; false when it failed. A cancellation is never passed over.
  auto pass = [&](int k) {
    try {
      ft.iter();
      logger.set_msg(id_pass, k);
      logger.set_msg(id_improvement, ft.dev_change_pct);
      return true;
    } catch (const ph::cancelled&) {
      throw;
    } catch (...) {
      return false;
    }
  };
  for (int k = 1; k <= num_ft_final_stereo; ++k) {
    if (!pass(k)) break;
    ph::check_if_cancelled();
  }
  if (ft.num_no_progress < 5) logger.set_msg(id_total, static_cast<int>(num_ft_final_max));
  for (int k = num_ft_final_stereo + 1; k <= num_ft_final_max && ft.num_no_progress <= 4; ++k) {
    if (!pass(k)) return;
    ph::check_if_cancelled();
  }
}

void ph_context::calc_stereo_fcp() {
  const int i_pg = i_pg_camera;
  logger.append_msg("\nPoint group: " + ph_info::instance().get_name_pg(i_pg) + " - ");
  const int i_msg = logger.new_msg(ph::msg_type_enum{0});
  const bool first_is_primary = kgs_entries.at(0).stereo_mode == ph::MODE_PRIMARY;
  const int p = first_is_primary ? 0 : 1, c = first_is_primary ? 1 : 0;
  ph_kgsequenz& prim = get_kgs(p);
  ph_kgsequenz& sec = get_kgs(c);
  const ph::kgs_entry& pe = kgs_entries.at(static_cast<std::size_t>(p));
  const ph::kgs_entry& se = kgs_entries.at(static_cast<std::size_t>(c));
  const bool zoom = pe.focal_enabled || se.focal_enabled;
  ph::pg_entry& e = entry(i_pg);
  {
    ph::anpassung_sbs_fcp_stereo solver(prim, sec, i_pg, e.pg, e.pgi, zoom, ph::szp_separate,
                                        logger, log, num_worker_threads);
    solver.opt();
  }
  establish_pntc(i_pg);
  finetuning_fcp_stereo ft(logger, log, i_pg, e.pg, e.pgi,
                           {{&prim, &sec, i_pg, zoom, se.stereo_rotation_policy,
                             se.stereo_zoom_policy, &pe.ci}});
  apply_final_finetuning_stereo(ft, i_msg);
  // The offsets have fixed the rig's metric scale: nothing later may scale the group.
  e.pgi.restriction.scaling_enabled = false;
  e.pgi.restriction.scaling_encouraged = false;
  unlink_all_frames(i_pg);
}
