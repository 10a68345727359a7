// The initial calculation of one point group: orientations of the fixed-position cameras,
// frame classes and survey count, the choice of the start (survey, three survey points, the
// locked-path scan or two rootframes), and the reconstruction from two rootframes with and
// without zoom.
#include <ostream>
#include <string>

#include "core/adjust/ph_weighting.h"
#include "core/constraints/pntc2_error.h"
#include "core/context/ph_context.h"
#include "core/context/ph_context_errors.h"
#include "core/objects/ph_info.h"
#include "core/objects/ph_no_rootframes.h"
#include "core/objects/ph_sb_sb.h"
#include "core/sync/ph_ft_kgs_map.h"
#include "core/sync/ph_inserter.h"
#include "numerics/num_random.h"

namespace {

// A line end, only while the stream is good.
void eol(std::ostream& os) {
  if (os.good()) os << '\n';
}

bool good(const std::ostream* os) { return os != nullptr && os->good(); }

}  // namespace

void ph_context::rebuild_classes(int i_pg, ph::frame_classes& q, ph::incremental_bitfilter& b) {
  q.clear();
  b = ph::incremental_bitfilter();
  scan_frame_classes(i_pg, q);
  ph::extract(b, q);
}

void ph_context::calc_simple_pg_primary_kgs(int i_pg) {
  ph::pg_entry& pe = pg_entries.at(static_cast<std::size_t>(i_pg));
  banner("calc_simple_pg_primary_kgs(int i_pg)");
  logger.append_msg("\nPoint group: " + ph_info::instance().get_name_pg(i_pg) + " - ");
  const int id = logger.new_msg(ph::msg_type_enum{});
  logger.set_msg(id, std::string("analyzing..."));
  const bool cpg = i_pg == i_pg_camera;

  // Orientations of the cameras on a fixed position; zoom cameras wait for the zoom fits.
  if (cpg)
    for (const int c : kgs_non_secondary) {
      const ph::kgs_entry& e = kgs_entries.at(static_cast<std::size_t>(c));
      if (e.fixed_position() && !e.focal_enabled) calc_fcp_kgs(c, i_pg);
    }

  // Every frame undefined; poses, rays and statuses stay.
  for (const int c : kgs_non_secondary) {
    ph::kgs_entry& e = kgs_entries.at(static_cast<std::size_t>(c));
    if (uses_fcp_sequence(i_pg, e)) e.kgs_fcp.sbs.at(0).undefine_all();
    get_kgs(c).sbs.at(static_cast<std::size_t>(i_pg)).undefine_all();
  }

  // Frame classes and the survey count.
  ph::frame_classes q;
  ph::incremental_bitfilter b;
  std::ostream* os = log.stream();
  scan_frame_classes(i_pg, q);
  if (good(os)) q.out_tab(*os) << '\n';
  ph::extract(b, q);
  if (good(os)) b.out_tab(*os) << '\n';
  int combined = 0, n = 0, surveyed = 0, approx = 0;
  scan_survey_points(i_pg, combined, n, surveyed, approx, q, b);

  auto first_camera = [&](auto takes) {
    for (const int c : kgs_non_secondary)
      if (takes(kgs_entries.at(static_cast<std::size_t>(c)).ci.pos_kind)) return true;
    return false;
  };
  auto locked_xyz = [](int k) { return k == ph::pcon_lock_xyz; };
  // The survey starts: what they throw beyond cancellation, a failed rootframe search and a
  // circle path that cannot be fitted becomes ph::unexpected.
  auto survey_start = [&](int count) {
    try {
      if (count >= 4)
        calc_simple_pg_by_survey(i_pg, q, b, id);
      else
        calc_simple_pg_by_3_survey_points(i_pg, q, b, id);
      define_frames_by_status_all(i_pg, ph::CALCULATED);
    } catch (const ph::cancelled&) {
      throw;
    } catch (const ph::no_rootframes&) {
      throw;
    } catch (const pntc2::error::degenerate_fit&) {
      throw;  // a camera path that fits no circle is the project's reason, not the core's
    } catch (const std::exception&) {
      logger.append_msg("\nError: unexpected: (std::exception)");
      throw ph::unexpected();
    } catch (...) {
      logger.append_msg("\nError: unexpected.");
      throw ph::unexpected();
    }
  };

  if (n >= 3 && cpg && first_camera(ph::pcon_locks_path)) {
    calc_lcnt_rotation(i_pg, id);
    define_frames_by_status_all(i_pg, ph::CALCULATED);
    rebuild_classes(i_pg, q, b);
    survey_start(n);
  } else if (n >= 3) {
    survey_start(n);
  } else if ((n == 1 || n == 2) && cpg && first_camera(locked_xyz)) {
    if (n == 1) {
      unlink_all_frames(i_pg);
      apply_finetuning();
      calc_lcnt_geometry(i_pg, id);
    } else {
      calc_lcnt_rotation(i_pg, id);
      unlink_all_frames(i_pg);
      apply_finetuning();
    }
    rebuild_classes(i_pg, q, b);
    scan_survey_points(i_pg, combined, n, surveyed, approx, q, b);
    if (n >= 4) calc_simple_pg_by_survey(i_pg, q, b, id);
    define_frames_by_status_all(i_pg, ph::CALCULATED);
  } else {
    // A start without survey: the group begins empty, untransformed and unsurveyed.
    const int per_sample = pe.pg.points_per_sample;
    pe.pg.clear();
    pe.pg.points_per_sample = per_sample;
    for (ph::pinfo& r : pe.pgi.pinfos) r._fixed = r.pos_def = false;
    try {
      calc_simple_pg_by_rootframes(i_pg, q, b, id);
      define_frames_by_status_all(i_pg, ph::CALCULATED);
    } catch (const ph::no_rootframes& e) {
      // Reason 1 arrives silently: the driver falls back to the fixed-position solution.
      if (e.reason != ph::no_rootframes::insufficient_common_points) {
        logger.append_msg("\nError: ");
        logger.append_msg(std::string(e.what()));
      }
      throw;
    } catch (const ph::cancelled&) {
      throw;
    } catch (const std::exception& e) {
      logger.append_msg(std::string("\nError: ") + e.what());
      throw;
    } catch (...) {
      logger.append_msg("\nError: unexpected.");
      throw ph::unexpected();
    }
  }
}

void ph_context::calc_simple_pg_by_rootframes(int i_pg, ph::frame_classes& q,
                                              ph::incremental_bitfilter& b, int i_msg) {
  pg_entries.at(static_cast<std::size_t>(i_pg));
  ph::rfs_hotlist h(log);
  try {
    try {
      find_rootframes(h, q, i_pg, false, i_msg);
      calc_simple_pg_by_2_nonzoom_rootframes(i_pg, h, b, i_msg);
    } catch (const ph::no_rootframes&) {
      find_rootframes(h, q, i_pg, true, i_msg);
      calc_simple_pg_by_2_zoom_rootframes(i_pg, h, b, i_msg);
    }
  } catch (const std::exception&) {
    throw;
  } catch (...) {
    throw ph::unexpected();
  }
}

void ph_context::calc_simple_pg_by_2_nonzoom_rootframes(int i_pg, ph::rfs_hotlist& h,
                                                        ph::incremental_bitfilter& b,
                                                        int i_msg) {
  rootframes_attempt(i_pg, h, b, i_msg, false);
}

void ph_context::calc_simple_pg_by_2_zoom_rootframes(int i_pg, ph::rfs_hotlist& h,
                                                     ph::incremental_bitfilter& b, int i_msg) {
  rootframes_attempt(i_pg, h, b, i_msg, true);
}

void ph_context::rootframes_attempt(int i_pg, ph::rfs_hotlist& h, ph::incremental_bitfilter& bf,
                                    int i_msg, bool zoom) {
  ph::pg_entry& pe = pg_entries.at(static_cast<std::size_t>(i_pg));
  ph_pgruppe& pg = pe.pg;
  ph::pginfo& pgi = pe.pgi;
  std::ostream* os = log.stream();

  if (os != nullptr) {
    const std::string stars(zoom ? 70 : 74, '*');
    eol(*os);
    *os << stars;
    eol(*os);
    *os << (zoom ? "* begin ph_context::calc_simple_pg_by_2_zoom_rootframes               *"
                 : "* begin ph_context::calc_simple_pg_by_2_nonzoom_rootframes               *");
    eol(*os);
    *os << stars;
    eol(*os);
  }
  // One draw before anything else, so that every attempt advances the generator alike.
  const double drand = num::thread_random()();
  if (os != nullptr) {
    *os << "drand-check: " << drand;
    eol(*os);
  }
  if (good(os)) h.print(*os);
  if (h.hot.empty()) throw ph::no_rootframes(ph::no_rootframes::no_appropriate_pair, i_pg);
  const auto best = h.opt();
  if (good(os)) h.print(*os);
  if (best == h.hot.end()) throw ph::no_rootframes(ph::no_rootframes::alignment_failed, i_pg);

  // Frame b at the origin, frame a at its pose relative to b.
  const ph::sb_ref a = best->second.a, b = best->second.b;
  a.sb().transformieren_absolut(best->second.pose);
  b.sb().transformieren_absolut(ph::igl3::identity());
  if (os != nullptr) {
    *os << "Rootframes: ";
    bool first = true;
    for (const ph::sb_ref& r : {a, b}) {
      if (!first) *os << ", ";
      first = false;
      *os << "[id_tspec: " << r.kgs->id << ";" << r.i_pg << "," << r.i_frame << "]";
    }
    eol(*os);
  }
  pe.rootframes[0] = ph::rootframe_entry{a.kgs->i_kgs, a.i_frame, a};
  pe.rootframes[1] = ph::rootframe_entry{b.kgs->i_kgs, b.i_frame, b};

  // Triangulation from the two frames; a second try without tolerance.
  pgi.add(a);
  pgi.add(b);
  pgi.update_points(pg, 2, false, 1e-6);
  if (pg.points.map().size() < 4) pgi.update_points(pg, 2, false, 0.0);
  if (pg.points.map().size() < 4) {
    // Unlinked again, so that the zoom attempt may pose any pair.
    pgi.sub(*a.kgs, a.i_pg, a.i_frame);
    pgi.sub(*b.kgs, b.i_pg, b.i_frame);
    throw ph::no_rootframes(ph::no_rootframes::alignment_failed, i_pg);
  }
  pgi.sub(*a.kgs, a.i_pg, a.i_frame);
  pgi.sub(*b.kgs, b.i_pg, b.i_frame);
  for (const ph::sb_ref& r : {a, b}) {
    r.sb().reset_w_dyn();
    ph::wichten(r.sb(), pg);
  }
  for (const ph::sb_ref& r : {a, b}) ph::weighting(r, pg, log);
  pgi.add(a);
  pgi.add(b);
  if (good(os)) {
    *os << "Nach der Rootframeanpassung";
    eol(*os);
    pgi.out_tab(*os);
    eol(*os);
    *os << pg;
    eol(*os);
  }
  logger.insert_pg(i_pg, pg, pgi);
  for (const ph::sb_ref& r : {a, b})
    logger.insert_sb(r, ph::logger_sb_reliability_enum{0}, ph::logger_sb_function_enum{1});
  if (!zoom && good(os)) {
    *os << "dev(sb_a,sb_b): " << ph::dev_sb_sb(a.sb(), b.sb());
    eol(*os);
    *os << "dev(sb_a,pg): " << ph::dev(a.sb(), pg);
    eol(*os);
    *os << "dev(sb_b,pg): " << ph::dev(b.sb(), pg);
    eol(*os);
  }
  logger.set_msg(i_msg, std::string("inserting frames..."));

  // The remaining frames.
  {
    ph::ft_kgs_map ftm(i_pg, pg, pgi, i_pg == i_pg_camera, logger, log);
    ph_inserter ins(ftm, i_pg, pg, pgi, bf, num_ft_point, logger, log);
    add_cameras_to_inserter(i_pg, ins);
    // A rootframe of a camera the inserter does not take (a camera of the camera group on a
    // fixed position whose zoom is solved, placed by calc_fcp_rot_zoom only) cannot start the
    // insertion: the pair is refused as one that could not be aligned, as two such cameras
    // are, and unlinked again as after a failed triangulation.
    for (const ph::sb_ref& r : {a, b})
      if (ins.sequences().count(r.kgs->id) == 0) {
        pgi.sub(*a.kgs, a.i_pg, a.i_frame);
        pgi.sub(*b.kgs, b.i_pg, b.i_frame);
        throw ph::no_rootframes(ph::no_rootframes::alignment_failed, i_pg);
      }
    ins.insert_sb(*a.kgs, a.i_frame);
    ins.insert_sb(*b.kgs, b.i_frame);
    insert_frames(ins, ftm);
    calc_fcp_rot_zoom(ftm, i_pg);
  }
  apply_zoom_postfilter_pg(i_pg);
  define_frames_by_status_all(i_pg, ph::CALCULATED);
  init_fcp_frames(i_pg);
  unlink_all_frames(i_pg);
  if (!zoom) {
    ph::pg_transform_restriction r;  // every motion enabled and encouraged, nothing fixed
    transform_pg(i_pg, align_pg(i_pg, r));
  }
  pgi.update_points(pg, 1, true, 1e-5);
  apply_finetuning_pg(i_pg);
  reweight_pg(i_pg);
  logger.set_msg(i_msg, std::string(" done.   "));

  if (!zoom && good(os)) {
    *os << "Nach dem Einfuegen";
    eol(*os);
    pgi.out_tab(*os);
    eol(*os);
    for (const int c : kgs_non_secondary) {
      if (i_pg == i_pg_camera && kgs_entries.at(static_cast<std::size_t>(c)).fixed_position())
        continue;
      get_kgs(c).sbs.at(static_cast<std::size_t>(i_pg)).out_tab_presence(*os);
      eol(*os);
    }
  }
}
