// The cameras on a fixed position: their frames solved from their own rays (the hedgehog
// sequence of each camera, with and without zoom), the frames of such cameras brought into
// a camera point group already solved, and a point group seen from one fixed position only
// (its points known as directions from the centre, finetuned with the camera's rotations).
// A solver's frame is copied back only when it is defined there and has status 4.
#include <ostream>
#include <string>

#include "core/adjust/ph_weighting.h"
#include "core/context/ph_context.h"
#include "core/context/ph_context_errors.h"
#include "core/objects/ph_error.h"
#include "core/objects/ph_info.h"
#include "core/stereo/ph_anpassung_sbs_fcp.h"
#include "core/stereo/ph_anpassung_sbs_pg_fcp_rot_zoom.h"
#include "core/stereo/ph_inserter_fcp_zoom.h"
#include "core/sync/ph_ft_kgs_map.h"
#include "util/kiv_report.h"

namespace ph {
could_no_calc_fixed_camera_position_sequence::~could_no_calc_fixed_camera_position_sequence() =
    default;
}  // namespace ph

namespace {

constexpr double kThresholdZoom = 0.0005;  // relaxation threshold of sequences with zoom
constexpr std::size_t kMinPoints = 4;       // points a frame of a pure start must see

// Frame f of bundle sequence i_pg, solved by a fixed-position solver.
bool solved(const ph_kgsequenz& k, int i_pg, int f) {
  const auto& e = k.sbs.at(static_cast<std::size_t>(i_pg)).entries.at(static_cast<std::size_t>(f));
  return e.first && e.second.status == ph::CALCULATED;
}

// Every frame that the solver's copy `from` solved takes its orientation (and what `more`
// adds), defined and CALCULATED; every other frame becomes undefined, its status kept.
template <class F>
void take_rotations(ph_kgsequenz& kgs, const ph_kgsequenz& from, int i_pg, F&& more) {
  ph_sbsequenz& r = kgs.sbs.at(static_cast<std::size_t>(i_pg));
  const ph_sbsequenz& s = from.sbs.at(static_cast<std::size_t>(i_pg));
  for (int f = 0; f < kgs.n_kg(); ++f) {
    ph_sbuendel& sb = r.entries.at(static_cast<std::size_t>(f)).second;
    if (solved(from, i_pg, f)) {
      sb.rotieren_absolut(s.entries.at(static_cast<std::size_t>(f)).second.orn);
      more(f);
      r.set_defd(static_cast<unsigned long>(f), true);
      sb.status = ph::CALCULATED;
    } else {
      r.set_defd(static_cast<unsigned long>(f), false);
    }
  }
}

// The fitted frame's weights against the group: dynamic, then statistical.
void weigh(const ph::sb_ref& r, const ph_pgruppe& pg, const ph::logstream& log) {
  ph::wichten(r.sb(), pg);
  ph::weighting(r, pg, log);
}

}  // namespace

// The lookup shared by the solving operations: out of range for a bad camera or lens,
// ph_undefined_index for a camera its lens does not hold.
void ph_context::calc_fcp_kgs(int i_kgs, int i_pg) {
  ph::kgs_entry& e = kgs_entries.at(static_cast<std::size_t>(i_kgs));
  ph_kgsequenz& kgs = get_kgs(i_kgs);
  ph::anpassung_sbs_fcp a(num_ft_final, log);
  a.init(kgs, i_pg, pg_entries.at(static_cast<std::size_t>(i_pg)).pgi);
  if (!a.opt()) return;
  a.apply(e.kgs_fcp);
  take_rotations(kgs, a.kgs, i_pg, [](int) {});
  e.fcp_done = true;
}

void ph_context::calc_fcp_zoom_kgs(int i_kgs, int i_pg, int i_msg) {
  ph::kgs_entry& e = kgs_entries.at(static_cast<std::size_t>(i_kgs));
  ph_kgsequenz& kgs = get_kgs(i_kgs);
  ph::inserter_fcp_zoom ins(kgs, i_pg, &pg_entries.at(static_cast<std::size_t>(i_pg)).pgi,
                            num_ft_final, &logger, log);
  logger.set_msg(i_msg, std::string(" Inserting frames..."));
  ins.init();
  ins.opt();
  // Without a finite cost the inserter solved nothing: its hedgehog would be that of an
  // arbitrary trial, so the camera stays as it was and its hedgehog flag false.
  bool any = false;
  for (int f = 0; f < ins.kgs.n_kg() && !any; ++f) any = solved(ins.kgs, i_pg, f);
  if (!any) return;
  ins.build_hedgehog(e.kgs_fcp);
  take_rotations(kgs, ins.kgs, i_pg, [&](int f) {
    kgs.set_zoom(f, ins.kgs.kg.at(static_cast<std::size_t>(f)).zoom);
    kgs.kg.at(static_cast<std::size_t>(f)).zoom_defd = true;
  });
  e.fcp_done = true;
}

void ph_context::init_fcp_frames(int i_pg) {
  for (const int c : kgs_non_secondary) {
    ph::kgs_entry& e = kgs_entries.at(static_cast<std::size_t>(c));
    ph_kgsequenz& kgs = get_kgs(c);
    if (i_pg == i_pg_camera && e.fixed_position() && e.fcp_done && !e.focal_enabled &&
        kgs.n_kg() >= 1) {
      const ph_pgruppe& pg = pg_entries.at(static_cast<std::size_t>(i_pg)).pg;
      ph_sbsequenz& r = kgs.sbs.at(static_cast<std::size_t>(i_pg));
      for (int f = 0; f < kgs.n_kg(); ++f) {
        auto& entry = r.entries.at(static_cast<std::size_t>(f));
        if (!entry.first) {
          entry.second.status = ph::UNDEFINED;
          continue;
        }
        const ph_sbuendel& h = e.kgs_fcp.sbs.at(0).entries.at(0).second;
        entry.second.rotieren(h.orn);
        entry.second.translatieren_absolut(h.pos);
        const ph::sb_ref ref{&kgs, i_pg, f};
        weigh(ref, pg, log);
        entry.second.status = ph::CALCULATED;
        logger.insert_sb(ref, ph::logger_sb_reliability_enum{0}, ph::logger_sb_function_enum{0});
      }
    }
    kgs.sbs.at(0);
  }
}

void ph_context::calc_fcp_rot_zoom(ph::ft_kgs_map& ftm, int i_pg) {
  for (const int c : kgs_non_secondary) {
    ph::kgs_entry& e = kgs_entries.at(static_cast<std::size_t>(c));
    if (!(i_pg == i_pg_camera && e.fixed_position() && e.focal_enabled)) continue;
    ph_kgsequenz& kgs = get_kgs(c);
    ph::pg_entry& pe = pg_entries.at(static_cast<std::size_t>(i_pg));
    ph::anpassung_sbs_pg_fcp_rot_zoom a(kgs, &pe.pg, i_pg, &pe.pgi, num_ft_final, &logger, log);
    a.init();
    a.opt();
    ph_sbsequenz& r = kgs.sbs.at(static_cast<std::size_t>(i_pg));
    const ph_sbsequenz& s = a.kgs.sbs.at(static_cast<std::size_t>(i_pg));
    for (int f = 0; f < kgs.n_kg(); ++f) {
      ph_sbuendel& sb = r.entries.at(static_cast<std::size_t>(f)).second;
      const ph::sb_ref ref{&kgs, i_pg, f};
      if (solved(a.kgs, i_pg, f)) {
        // A frame still linked at its old pose leaves the group before it moves.
        if (sb.linked_to_pg) pe.pgi.sub(kgs, i_pg, f);
        sb.rotieren_absolut(s.entries.at(static_cast<std::size_t>(f)).second.orn);
        sb.rotieren(a.trf.m);
        sb.translatieren_absolut(a.trf.t);
        weigh(ref, pe.pg, log);
        kgs.set_zoom(f, a.kgs.kg.at(static_cast<std::size_t>(f)).zoom);
        sb.status = ph::CALCULATED;
      } else {
        sb.status = ph::UNDEFINED;
      }
      logger.insert_sb(ref, ph::logger_sb_reliability_enum{0}, ph::logger_sb_function_enum{1});
    }
    ftm.entries[kgs.id].reset(&kgs, i_pg, &e.ci);
    ftm.threshold = kThresholdZoom;
    for (int f = 0; f < kgs.n_kg(); ++f)
      if (s.entries.at(static_cast<std::size_t>(f)).first) ftm.insert_sb({&kgs, i_pg, f});
  }
}

int ph_context::pure_fcp_camera() const {
  return kgs_non_secondary.empty() ? 0 : *kgs_non_secondary.begin();
}

void ph_context::calc_pure_fcp(int i_pg) {
  banner("calc_pure_fcp(int i_pg)");
  logger.append_msg("\nPoint group: " + ph_info::instance().get_name_pg(i_pg) + " - ");
  const int id = logger.new_msg(ph::msg_type_enum{});
  logger.set_msg(id, std::string("analyzing..."));
  ph::pg_entry& pe = pg_entries.at(static_cast<std::size_t>(i_pg));
  pe.pg.clear();
  for (ph::pinfo& r : pe.pgi.pinfos) r._fixed = false;
  for (ph::pinfo& r : pe.pgi.pinfos) r.pos_def = false;

  const int c = pure_fcp_camera();
  const ph::kgs_entry& e = kgs_entries.at(static_cast<std::size_t>(c));
  if (e.focal_enabled)
    calc_fcp_zoom_kgs(c, i_pg, id);
  else
    calc_fcp_kgs(c, i_pg);
  if (!e.fcp_done) throw ph::could_no_calc_fixed_camera_position_sequence();
  if (e.ci.rot_kind != ph::rcon_none)
    for (auto& [d, sb] : get_kgs(c).sbs.at(static_cast<std::size_t>(i_pg)).entries)
      if (!sb.rays.empty()) sb.status = ph::CALCULATED;
  // Frames that see fewer than 4 points are left out. The group was emptied above, so the
  // count is of the frame's own rays, not of points the group holds (undefine_sparse_frames
  // would undefine every frame here).
  ph_sbsequenz& q = get_kgs(c).sbs.at(static_cast<std::size_t>(i_pg));
  for (std::size_t f = 0; f < q.entries.size(); ++f)
    if (q.entries[f].second.rays.size() < kMinPoints) q.set_defd(f, false);
  calc_pure_fcp_points(i_pg, id);
  unlink_all_frames(i_pg);
  apply_finetuning_pure_fcp(i_pg);
  interpolate_cameras(i_pg);
  unlink_all_frames(i_pg);
}

void ph_context::calc_pure_fcp_points(int i_pg, int i_msg) {
  const int c = pure_fcp_camera();
  ph_kgsequenz& kgs = get_kgs(c);
  ph_sbsequenz& q = kgs.sbs.at(static_cast<std::size_t>(i_pg));
  ph::pg_entry& pe = pg_entries.at(static_cast<std::size_t>(i_pg));
  for (int i = 0; i < pe.pgi.n_records(); ++i) {
    ph::pinfo& r = pe.pgi.record(i);
    if (r.inf) continue;
    if (r.num_s_contrib != 0)
      kiv::report(LOG_ERR, "pginfo::num_s_contrib(" + std::to_string(i) +
                               ") = " + std::to_string(r.num_s_contrib) +
                               ", internal error, needs fix.");
    r.hdi = false;
    pe.pgi.restriction.translation_enabled = false;
    pe.pgi.restriction.translation_encouraged = false;
  }
  for (const unsigned long f : q.defined) pe.pgi.add(kgs, i_pg, static_cast<int>(f));
  pe.pg.clear();
  pe.pgi.update_points(pe.pg, 1, false, 0.0);
  logger.insert_pg(i_pg, pe.pg, pe.pgi);
  for (const unsigned long f : q.defined) {
    const ph::sb_ref ref{&kgs, i_pg, static_cast<int>(f)};
    pe.pgi.sub(kgs, i_pg, ref.i_frame);
    weigh(ref, pe.pg, log);
    pe.pgi.add(ref);
    logger.insert_sb(ref, ph::logger_sb_reliability_enum{0}, ph::logger_sb_function_enum{0});
  }
  unlink_all_frames(i_pg);
  logger.set_msg(i_msg, std::string(" done.   "));
}
