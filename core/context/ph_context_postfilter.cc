// The entries of the camera-path filters: the zoom smoothing after a point group's start, the
// position smoothing of one group or camera, and the synchronous filter with the overall
// motion of the mocap groups.
#include <ostream>
#include <string>

#include "core/adjust/ph_weighting.h"
#include "core/context/ph_context.h"
#include "core/filter/ph_postfilter.h"
#include "core/filter/ph_postfilter_sync.h"
#include "core/objects/ph_error.h"
#include "core/objects/ph_info.h"

namespace {

void eol(std::ostream& os) {
  if (os.good()) os << '\n';
}

// The zoom smoothing after a group's start: Fourier low-pass plus Gauss of width 3.
constexpr std::int32_t kZoomFilterMode = 3;
constexpr double kZoomFilterCutoff = 3.0;

}  // namespace

void ph_context::apply_zoom_postfilter_pg(int i_pg) {
  ph::link_info li;
  for (const int i : pg_all) {
    ph::pginfo& pgi = pg_entries.at(static_cast<std::size_t>(i)).pgi;
    li.pgi[pgi.i_pg] = &pgi;
  }
  for (const int c : kgs_non_secondary) li.kgs.push_back(&get_kgs(c));
  li.unlink();
  // The frames go back to their groups on every way out: a frame left unlinked would leave
  // its rays out of the points for the rest of the calculation.
  try {
    if (i_pg == i_pg_camera) {
      ph_pgruppe& pg = pg_entries.at(static_cast<std::size_t>(i_pg)).pg;
      auto smooth = [&](int c) {
        ph::postfilter_zoom z(&logger, log);
        z.set(&get_kgs(c), &pg);
        z.apply(kZoomFilterMode, kZoomFilterCutoff);
      };
      for (const int c : kgs_all) {
        const ph::kgs_entry& e = kgs_entries.at(static_cast<std::size_t>(c));
        if (!get_kgs(c).dynamic_zoom || e.fixed_position()) continue;
        if (e.stereo_mode == ph::MODE_OFF || e.stereo_mode == ph::MODE_PRIMARY) smooth(c);
        // A primary without a secondary (the loader takes one pair) has no partner to smooth.
        if (e.stereo_mode == ph::MODE_PRIMARY && e.i_kgs_partner >= 0) smooth(e.i_kgs_partner);
      }
    }
  } catch (...) {
    li.relink();
    throw;
  }
  li.relink();
}

void ph_context::apply_position_postfilter(unsigned i_pg, int i_msg) {
  banner("apply_position_postfilter");
  const ph::pg_entry& pe = pg_entries.at(i_pg);
  if (std::ostream* os = log.stream()) {
    *os << "Pg: " << ph_info::instance().get_name_pg(static_cast<int>(i_pg));
    eol(*os);
    *os << "cutoff_position: " << pe.position_cutoff;
    eol(*os);
    *os << "filter mode: " << pe.filter_mode;
    eol(*os);
  }
  if (i_msg >= 0) logger.set_msg(i_msg, std::string("postfilter..."));
  const int g = static_cast<int>(i_pg);
  for (const int c : kgs_all) {
    const ph::kgs_entry& e = kgs_entries.at(static_cast<std::size_t>(c));
    if (g == i_pg_camera && e.fixed_position()) continue;
    define_frames_by_status(c, g, ph::CALCULATED);
    ph::pg_entry& p = pg_entries.at(i_pg);
    if (e.stereo_mode == ph::MODE_OFF) {
      ph::postfilter f(&logger, log, g, g == i_pg_camera, &get_kgs(c), &e.ci, &p.pg, &p.pgi);
      f.apply(p.filter_mode, p.position_cutoff);
    } else if (e.stereo_mode == ph::MODE_SECONDARY) {
      const ph::kgs_entry& prim = kgs_entries.at(static_cast<std::size_t>(e.i_kgs_partner));
      ph::postfilter_stereo f(&logger, log, g, g == i_pg_camera, &get_kgs(e.i_kgs_partner),
                              &get_kgs(c), &prim.ci, &p.pg, &p.pgi);
      f.apply(p.filter_mode, p.position_cutoff);
    }
    define_frames_by_status(c, g, ph::EXTRAPOLATED);
  }
}

void ph_context::apply_position_postfilter_kgs(int i_kgs, unsigned i_pg) {
  ph::pg_entry& p = pg_entries.at(i_pg);
  const ph::kgs_entry& e = kgs_entries.at(static_cast<std::size_t>(i_kgs));
  const int g = static_cast<int>(i_pg);
  if (g == i_pg_camera && e.fixed_position()) return;
  define_frames_by_status(i_kgs, g, ph::CALCULATED);
  ph::postfilter f(&logger, log, g, g == i_pg_camera, &get_kgs(i_kgs), &e.ci, &p.pg, &p.pgi);
  f.apply(p.filter_mode, p.position_cutoff);
  define_frames_by_status(i_kgs, g, ph::EXTRAPOLATED);
}

void ph_context::extract_overall_motion() {
  ph::postfilter_sync f(logger, log);
  load_object_base_sync(f, pg_mocap, true);
  f.extract_overall_movement();
}

namespace {

void clear_transform_flags(ph::pg_transform_restriction& r) {
  r.scaling_enabled = r.scaling_encouraged = false;
  r.rotation_enabled = r.rotation_encouraged = false;
  r.translation_enabled = r.translation_encouraged = false;
}

bool is_sampled(const ph::pginfo& pgi) { return pgi.num_p != pgi.n_records(); }

// Dynamic and statistical weights of every defined frame of kgs in group i_pg, each frame told
// to the logger (reliability 2 for a filled frame).
void reweight_defined_frames(ph_kgsequenz& kgs, int i_pg, const ph_pgruppe& pg,
                             ph::logger_base& logger, const ph::logstream& log) {
  ph_sbsequenz& sbs = kgs.sbs.at(static_cast<std::size_t>(i_pg));
  for (const unsigned long f : sbs.defined) {
    ph_sbuendel& sb = sbs.entries.at(f).second;
    ph::wichten(sb, pg);
    const ph::sb_ref ref{&kgs, i_pg, static_cast<int>(f)};
    ph::weighting(ref, pg, log);
    const bool filled = sb.status == ph::EXTRAPOLATED || sb.status == ph::INTERPOLATED;
    logger.insert_sb(ref, ph::logger_sb_reliability_enum{filled ? 2 : 0},
                     ph::logger_sb_function_enum{0});
  }
}

}  // namespace

void ph_context::apply_postfilter_sync() {
  ph::postfilter_sync f(logger, log);
  if (!pg_mocap.empty() && i_pg_camera >= 0)
    clear_transform_flags(pg_entries.at(static_cast<std::size_t>(i_pg_camera)).pgi.restriction);
  for (const int i : pg_all) {
    ph::pginfo& pgi = pg_entries.at(static_cast<std::size_t>(i)).pgi;
    if (!is_sampled(pgi)) continue;
    if (pgi.num_p_fixed() == 0) {
      pgi.eom_applicable = true;
    } else if (pgi.eom_mode != ph::eom_mode_enum::NONE) {
      logger.append_msg(
          "\n Warning: 'Extract Overall Motion' is ignored due to survey data in Mocap Point "
          "Group. ");
      logger.append_msg(
          "See Attribute Editor->Point Group->Motion Capturing->Overall Motion Extraction.");
    }
  }
  for (const int g : pg_all) {
    ph::pg_entry& pe = pg_entries.at(static_cast<std::size_t>(g));
    logger.insert_pg(g, pe.pg, pe.pgi);
    // Weights change only while a frame is out of its group's sums.
    unlink_all_frames(g);
    for (const int c : kgs_non_secondary) {
      if (kgs_entries.at(static_cast<std::size_t>(c)).stereo_mode != ph::MODE_OFF) continue;
      define_frames_by_status(c, g, ph::CALCULATED);
      reweight_defined_frames(get_kgs(c), g, pe.pg, logger, log);
    }
    for (const int s : kgs_stereo_secondary) {
      reweight_defined_frames(get_stereo_primary(s), g, pe.pg, logger, log);
      reweight_defined_frames(get_kgs(s), g, pe.pg, logger, log);
    }
  }
  for (const int g : pg_all)
    clear_transform_flags(pg_entries.at(static_cast<std::size_t>(g)).pgi.restriction);
  load_object_base_sync(f, pg_all, true);
  const bool overall = f.is_mocap && !has_fixed_mocap_points();
  if (overall) f.transform_mocap_pgs();
  f.apply();
  if (overall) f.extract_overall_movement();
}
