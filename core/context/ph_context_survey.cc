// Starting a point group from its surveyed points: with four or more seen together every
// frame that sees enough of them is inserted at once; with three, the best frame pair of
// the rootframe search is first resected from them and the pair of poses that agree best
// is linked. Either way the group is then aligned onto its survey, finetuned and reweighted.
#include <limits>
#include <ostream>
#include <string>

#include "core/adjust/ph_anpassung_sb_pg_dreibein.h"
#include "core/adjust/ph_weighting.h"
#include "core/context/ph_context.h"
#include "core/objects/ph_no_rootframes.h"
#include "core/objects/ph_sb_sb.h"
#include "core/sync/ph_ft_kgs_map.h"
#include "core/sync/ph_inserter.h"

namespace {

// "* begin ph_context::calc_simple_pg_by_survey" framed by 64 asterisks, a line break before
// each line and after the last while the stream is good.
void survey_banner(std::ostream* os) {
  if (os == nullptr) return;
  std::string title = "* begin ph_context::calc_simple_pg_by_survey";
  title.resize(63, ' ');
  for (const std::string& line : {std::string(64, '*'), title + "*", std::string(64, '*')}) {
    if (os->good()) *os << '\n';
    *os << line;
  }
  if (os->good()) *os << '\n';
}

}  // namespace

void ph_context::insert_from_survey(int i_pg, ph::ft_kgs_map& ftm, ph_inserter& ins,
                                    std::initializer_list<ph::sb_ref> resected) {
  add_cameras_to_inserter(i_pg, ins);
  // A resected frame of a camera the inserter does not take (a camera of the camera group on
  // a fixed position whose zoom is solved) is not handed to it with the calculated frames:
  // the three-point start fails as one whose pair could not be aligned. The project's only
  // camera is the exception: calc_fcp_rot_zoom places all its frames, the resected ones
  // included, and no other camera is built on their poses at the lens's focal length.
  if (kgs_all.size() > 1)
    for (const ph::sb_ref& r : resected)
      if (ins.sequences().count(r.kgs->id) == 0)
        throw ph::no_rootframes(ph::no_rootframes::survey_alignment_failed, i_pg);
  insert_frames(ins, ftm);
  calc_fcp_rot_zoom(ftm, i_pg);
  apply_zoom_postfilter_pg(i_pg);
  define_frames_by_status_all(i_pg, ph::CALCULATED);
  init_fcp_frames(i_pg);
  unlink_all_frames(i_pg);
  ph::pg_transform_restriction r;  // every motion enabled and encouraged, nothing fixed
  transform_pg(i_pg, align_pg(i_pg, r));
}

void ph_context::calc_simple_pg_by_survey(int i_pg, ph::frame_classes&,
                                          ph::incremental_bitfilter& b, int i_msg) {
  survey_banner(log.stream());
  ph::pg_entry& pe = pg_entries.at(static_cast<std::size_t>(i_pg));
  logger.insert_pg(i_pg, pe.pg, pe.pgi);
  logger.set_msg(i_msg, std::string("inserting frames..."));
  ph::ft_kgs_map ftm(i_pg, pe.pg, pe.pgi, i_pg == i_pg_camera, logger, log);
  ph_inserter ins(ftm, i_pg, pe.pg, pe.pgi, b, num_ft_point, logger, log);
  insert_from_survey(i_pg, ftm, ins);
  link_all_frames(i_pg);
  pe.pgi.update_points(pe.pg, 1, true, 1e-5);
  apply_finetuning_pg(i_pg);
  reweight_pg(i_pg);
  logger.set_msg(i_msg, std::string(" done.   "));
}

void ph_context::calc_simple_pg_by_3_survey_points(int i_pg, ph::frame_classes& q,
                                                   ph::incremental_bitfilter& b, int i_msg) {
  survey_banner(log.stream());
  ph::pg_entry& pe = pg_entries.at(static_cast<std::size_t>(i_pg));
  ph_pgruppe& pg = pe.pg;
  ph::pginfo& pgi = pe.pgi;
  logger.insert_pg(i_pg, pg, pgi);
  logger.set_msg(i_msg, std::string("inserting frames..."));

  // The best frame pair of the classes that share the surveyed points.
  ph::equiclass_order order;
  ph::order_equiclasses_by_num_points(order, q);
  ph::rfs_pairspace ps;
  fill_pairspace_survey(i_pg, ps, order, q);
  const ph::rfs_sb_array arr(q, true);
  if (!choose_rootframes(ps, arr) || ps.empty())
    throw ph::no_rootframes(ph::no_rootframes::insufficient_common_points, i_pg);
  const ph::rfs_sb_ref_pair* best = nullptr;
  double best_score = 0.0;
  for (const auto& [key, e] : ps) {
    if (e.candidates.empty()) continue;
    const auto& [score, pair] = *e.candidates.begin();
    if (score > best_score) {
      best_score = score;
      best = &pair;
    }
  }
  if (best == nullptr)
    throw ph::no_rootframes(ph::no_rootframes::insufficient_common_points, i_pg);
  const ph::sb_ref a = best->a, c = best->b;

  // Both frames resected from the three points; the pair of poses that agree best. A frame
  // an earlier step linked (the orientation on a locked path) leaves the group before it moves.
  for (const ph::sb_ref& r : {a, c})
    if (r.sb().linked_to_pg) pgi.sub(*r.kgs, r.i_pg, r.i_frame);
  ph::anpassung_sb_pg_dreibein ra(pg, a.sb()), rc(pg, c.sb());
  ra.opt();
  rc.opt();
  if (ra.n_trf == 0) throw ph::no_rootframes(ph::no_rootframes::survey_alignment_failed, i_pg);
  double d_best = std::numeric_limits<double>::infinity();
  int i_best = -1, j_best = -1;
  for (int i = 0; i < ra.n_trf; ++i) {
    a.sb().transformieren_absolut(ra.trf[i]);
    for (int j = 0; j < rc.n_trf; ++j) {
      c.sb().transformieren_absolut(rc.trf[j]);
      const double d = ph::dev_sb_sb(a.sb(), c.sb());
      if (d < d_best) {
        d_best = d;
        i_best = i;
        j_best = j;
      }
    }
  }
  if (i_best < 0) throw ph::no_rootframes(ph::no_rootframes::survey_alignment_failed, i_pg);
  a.sb().transformieren_absolut(ra.trf[i_best]);
  c.sb().transformieren_absolut(rc.trf[j_best]);
  pgi.add(a);
  pgi.add(c);
  a.sb().status = ph::CALCULATED;
  c.sb().status = ph::CALCULATED;
  pgi.update_points(pg, 2, false, 1e-6);
  pgi.sub(*a.kgs, a.i_pg, a.i_frame);
  pgi.sub(*c.kgs, c.i_pg, c.i_frame);
  ph::wichten(a.sb(), pg);
  ph::wichten(c.sb(), pg);
  pgi.add(a);
  pgi.add(c);
  logger.insert_sb(a, ph::logger_sb_reliability_enum{0}, ph::logger_sb_function_enum{1});
  logger.insert_sb(c, ph::logger_sb_reliability_enum{0}, ph::logger_sb_function_enum{1});

  ph::ft_kgs_map ftm(i_pg, pg, pgi, i_pg == i_pg_camera, logger, log);
  ph_inserter ins(ftm, i_pg, pg, pgi, b, num_ft_point, logger, log);
  insert_from_survey(i_pg, ftm, ins, {a, c});
  // The frames are not linked again before this recomputation (unlike the survey start).
  pgi.update_points(pg, 1, true, 1e-5);
  apply_finetuning_pg(i_pg);
  reweight_pg(i_pg);
  logger.set_msg(i_msg, std::string(" done.   "));
}
