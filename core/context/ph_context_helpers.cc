// The helpers the stages share: linking and unlinking the frames of a point group, handing
// the cameras to the frame inserter and running its passes, defining frames by their status,
// filling undefined frames, re-weighting, and loading the block-Newton engine.

#include "core/adjust/ph_weighting.h"
#include "core/context/ph_context.h"
#include "core/filter/ph_defd_set.h"
#include "core/filter/ph_interpolate.h"
#include "core/sync/ph_object_base_sync.h"
#include "util/kiv_report.h"

// Besides its regular sequences, a camera can carry kgs_fcp, which counts only for the camera
// point group, and only once the camera has a fixed position and fcp_done is set. Unlinking and
// defining frames both ask here, so they agree on when kgs_fcp takes part.
bool ph_context::uses_fcp_sequence(int i_pg, const ph::kgs_entry& c) const {
  return i_pg == i_pg_camera && c.fixed_position() && c.fcp_done;
}

void ph_context::unlink_all_frames(int i_pg) {
  ph::pginfo& pgi = pg_entries.at(static_cast<std::size_t>(i_pg)).pgi;
  std::vector<ph::sbs_ref> list;
  for (const int c : kgs_all) {
    const ph::kgs_entry& e = kgs_entries.at(static_cast<std::size_t>(c));
    // In kgs_fcp the group sits at index 0 whatever i_pg is, so each reference carries its own
    // group index for the loop below.
    if (uses_fcp_sequence(i_pg, e)) list.push_back({&e.kgs_fcp, 0});
    list.push_back({&get_kgs(c), i_pg});
  }
  for (const ph::sbs_ref& r : list) {
    const ph_sbsequenz& sbs = r.kgs->sbs.at(static_cast<std::size_t>(r.i_pg));
    for (std::size_t f = 0; f < sbs.entries.size(); ++f)
      if (sbs.entries[f].second.linked_to_pg) pgi.sub(*r.kgs, r.i_pg, static_cast<int>(f));
  }
  // The points are cleared last, after every linked bundle has been subtracted, and also when no
  // frame was linked.
  pgi.clear_points();
}

void ph_context::link_all_frames(int i_pg) {
  ph::pginfo& pgi = pg_entries.at(static_cast<std::size_t>(i_pg)).pgi;
  for (const int c : kgs_all) {
    const ph_kgsequenz& kgs = get_kgs(c);
    const ph_sbsequenz& sbs = kgs.sbs.at(static_cast<std::size_t>(i_pg));
    for (std::size_t f = 0; f < sbs.entries.size(); ++f) {
      const ph_sbuendel& sb = sbs.entries[f].second;
      // Only the exact status CALCULATED is linked, whether or not the frame is defined. Testing
      // the link first keeps add from meeting a frame twice, so the call can be repeated.
      if (sb.status == ph::CALCULATED && !sb.linked_to_pg)
        pgi.add(kgs, i_pg, static_cast<int>(f));
    }
  }
}

bool ph_context::has_survey_points(int i_pg) const {
  // Six fixed points are the least that count: with five the group is treated as not surveyed.
  return pg_entries.at(static_cast<std::size_t>(i_pg)).pgi.num_p_fixed() > 5;
}

// Sets the flag both ways: a frame below min_status loses its definition, one at or above it gains
// it. A later call with another threshold therefore replaces the earlier result.
void ph_context::define_frames_by_status(int i_kgs, int i_pg, int min_status) {
  ph::kgs_entry& e = kgs_entries.at(static_cast<std::size_t>(i_kgs));
  if (uses_fcp_sequence(i_pg, e)) {
    ph_sbsequenz& s0 = e.kgs_fcp.sbs.at(0);
    s0.set_defd(0, s0.entries.at(0).second.status >= min_status);
  }
  ph_sbsequenz& sbs = get_kgs(i_kgs).sbs.at(static_cast<std::size_t>(i_pg));
  for (std::size_t f = 0; f < sbs.entries.size(); ++f)
    sbs.set_defd(f, sbs.entries[f].second.status >= min_status);
}

void ph_context::define_frames_by_status_all(int i_pg, int min_status) {
  for (const int c : kgs_non_secondary) define_frames_by_status(c, i_pg, min_status);
}

void ph_context::undefine_sparse_frames(int i_kgs, int i_pg, int minimum) {
  const ph_pgruppe& pg = pg_entries.at(static_cast<std::size_t>(i_pg)).pg;
  ph_sbsequenz& sbs = get_kgs(i_kgs).sbs.at(static_cast<std::size_t>(i_pg));
  for (std::size_t f = 0; f < sbs.entries.size(); ++f) {
    int seen = 0;
    // Only rays to good points count, and counting stops at the minimum. With minimum 4, a frame
    // with three good rays and ten others ends at 3 and is undefined. Frames that pass keep their
    // flag, so an undefined one is never defined here.
    for (const auto& [p, ray] : sbs.entries[f].second.rays.map())
      if (pg.good(p) && ++seen >= minimum) break;
    if (seen < minimum) sbs.set_defd(f, false);
  }
}

void ph_context::interpolate_camera(int i_kgs, int i_pg) {
  // Restricting the definition to CALCULATED first makes frames filled by an earlier run undefined
  // again, so they do not serve as support for this one. The closing call then admits frames from
  // EXTRAPOLATED upwards.
  define_frames_by_status(i_kgs, i_pg, ph::CALCULATED);
  if (kgs_entries.at(static_cast<std::size_t>(i_kgs)).focal_enabled)
    ph::interpolate_zoom(get_kgs(i_kgs));
  ph::pg_entry& pe = pg_entries.at(static_cast<std::size_t>(i_pg));
  {
    ph::interpolate ip(logger, log, get_kgs(i_kgs), pe.pg, pe.pgi, i_pg, i_pg == i_pg_camera,
                       kgs_entries.at(static_cast<std::size_t>(i_kgs)).ci);
    ip.run();
  }
  define_frames_by_status(i_kgs, i_pg, ph::EXTRAPOLATED);
}

void ph_context::interpolate_cameras(int i_pg) {
  for (const int c : kgs_non_secondary) interpolate_camera(c, i_pg);
}

// Leaves the group without links and with its points cleared; a caller that needs the links must
// add them again. Only defined frames of non-secondary cameras get new weights.
void ph_context::reweight_pg(int i_pg) {
  unlink_all_frames(i_pg);
  const ph_pgruppe& pg = pg_entries.at(static_cast<std::size_t>(i_pg)).pg;
  for (const int c : kgs_non_secondary) {
    ph_kgsequenz& kgs = get_kgs(c);
    ph_sbsequenz& sbs = kgs.sbs.at(static_cast<std::size_t>(i_pg));
    for (const unsigned long f : sbs.defined) {
      ph::wichten(sbs.entries.at(f).second, pg);
      const ph::sb_ref ref{&kgs, i_pg, static_cast<int>(f)};
      ph::weighting(ref, pg, log);
      logger.insert_sb(ref);
    }
  }
}

// Unlike reweight_pg this restores the links: the weights change strictly between unlink and
// relink. Frames are chosen by status CALCULATED, not by their defined flag, and secondary cameras
// are included.
void ph_context::reweight_pg_linked(int i_pg) {
  ph::pg_entry& e = pg_entries.at(static_cast<std::size_t>(i_pg));
  ph::link_info li;
  for (const int c : kgs_all) li.kgs.push_back(&get_kgs(c));
  li.pgi[e.pgi.i_pg] = &e.pgi;
  li.unlink();
  for (const int c : kgs_all) {
    ph_sbsequenz& sbs = get_kgs(c).sbs.at(static_cast<std::size_t>(i_pg));
    for (auto& [defd, sb] : sbs.entries)
      if (sb.status == ph::CALCULATED) ph::wichten(sb, e.pg);
  }
  li.relink();
}

void ph_context::init_object_base_sync(ph::object_base_sync& eng) {
  load_object_base_sync(eng, pg_all, false);
}

// Groups go in first, then cameras, then done. The engine receives pointers to the sequences and
// camera entries, so these must stay in place while it is in use.
void ph_context::load_object_base_sync(ph::object_base_sync& eng,
                                       const kiv::set_interval<int>& groups,
                                       bool filter_settings) {
  for (const int i : groups) {
    ph::pg_entry& e = pg_entries.at(static_cast<std::size_t>(i));
    const auto pos = eng.insert(i, e.pg, e.pgi, i == i_pg_camera);
    if (filter_settings) {
      pos->second->postfilter_strength = e.position_cutoff;
      pos->second->postfilter_mode = e.filter_mode;
    }
  }
  for (const int c : kgs_non_secondary) {
    ph::kgs_entry& e = kgs_entries.at(static_cast<std::size_t>(c));
    // A stereo primary is skipped here because it enters below as a pair with its secondary;
    // otherwise it would be loaded twice.
    if (e.stereo_mode != ph::MODE_OFF) continue;
    const bool sync = e.sync_mode != ph::MODE_OFF;
    (sync ? eng.sync_mono : eng.async_mono).push_back({&get_kgs(c), &e.ci, sync});
  }
  for (const int s : kgs_stereo_secondary) {
    const ph::kgs_entry& sec = kgs_entries.at(static_cast<std::size_t>(s));
    ph_kgsequenz& ks = get_kgs(s);
    ph_kgsequenz& kp = get_stereo_primary(s);
    ph::kgs_entry& prim = kgs_entries.at(static_cast<std::size_t>(sec.i_kgs_partner));
    // The pair follows its primary for synchronisation and camera data, while the rotation and
    // zoom policies come from the secondary's entry.
    const bool sync = prim.sync_mode != ph::MODE_OFF;
    ph::stereo_entry st{&kp, &ks, &prim.ci, sync,
                        static_cast<ph::stereo_rotation_policy_enum>(sec.stereo_rotation_policy),
                        static_cast<ph::stereo_zoom_policy_enum>(sec.stereo_zoom_policy)};
    (sync ? eng.sync_stereo : eng.async_stereo).push_back(st);
  }
  eng.done();
}
