// The finetuning of the whole current state: every point group with its points, every camera
// and the scene constraints in one synchronous engine. Before the engine runs, the driver
// settles each group's remaining freedom of scale, rotation and translation, moves surveyed
// groups onto their survey, removes points behind the cameras, links every calculated frame
// and establishes the scene constraints; then num_ft_final guarded passes and more while the
// engine progresses, up to num_ft_final_max. Also the synchronisation statistic of the debug
// output: how far the point groups' camera poses differ from one rigid relation per frame.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <vector>

#include "core/constraints/pos/pntc2_pos_path.h"
#include "core/context/ph_context.h"
#include "core/context/ph_context_finetune.h"
#include "core/context/ph_msg_finetuning.h"
#include "core/sync/ph_finetuning_sync.h"
#include "numerics/umath_eigen.h"
#include "numerics/umath_rot.h"
#include "util/kiv_report.h"

namespace {

using ph::pg_transform_restriction;

void disable_scaling(pg_transform_restriction& r) {
  r.scaling_enabled = r.scaling_encouraged = false;
}
void disable_rotation(pg_transform_restriction& r) {
  r.rotation_enabled = r.rotation_encouraged = false;
}
void disable_translation(pg_transform_restriction& r) {
  r.translation_enabled = r.translation_encouraged = false;
}
void disable_all_motion(pg_transform_restriction& r) {
  disable_scaling(r);
  disable_rotation(r);
  disable_translation(r);
}

// 2 fixed, 1 recommended, 0 neither.
int level(bool fixed, bool recommended) { return fixed ? 2 : recommended ? 1 : 0; }

// What an alignment found (r) narrows a group's own restriction g; g never gains a freedom.
void merge_restriction(pg_transform_restriction& g, const pg_transform_restriction& r) {
  if (level(g.pivot_fixed, g.pivot_recommended) < level(r.pivot_fixed, r.pivot_recommended))
    g.pivot = r.pivot;
  if (level(g.axis_fixed, g.axis_recommended) < level(r.axis_fixed, r.axis_recommended))
    g.axis = r.axis;
  if (!r.scaling_enabled) disable_scaling(g);
  if (!r.rotation_enabled) disable_rotation(g);
  if (!r.translation_enabled) disable_translation(g);
  if (!r.scaling_encouraged) g.scaling_encouraged = false;
  if (!r.rotation_encouraged) g.rotation_encouraged = false;
  if (!r.translation_encouraged) g.translation_encouraged = false;
  if (r.pivot_fixed) g.pivot_fixed = g.pivot_recommended = true;
  if (r.axis_fixed) g.axis_fixed = g.axis_recommended = true;
  if (r.pivot_recommended) g.pivot_recommended = true;
  if (r.axis_recommended) g.axis_recommended = true;
}

// The freedoms a camera's path-locked position leaves to the camera point group: its spaces
// narrow the group's, and what they leave closes the group's restriction or fixes its pivot
// and axis.
void restrict_by_path(ph::pginfo& cpg, const pntc2::pos_constraint_path_base& pc) {
  using pntc2::symm::pa_dependency_enum;
  const pntc2::symm::p_space p = pc.get_p_space();
  const pntc2::symm::pa_space pa = pc.get_pa_space();
  const pntc2::symm::t_space t = pc.get_t_space();
  cpg.p_space.intersect(p);
  cpg.pa_space.intersect(pa);
  cpg.t_space.intersect(t);
  pg_transform_restriction& r = cpg.restriction;
  if (p.dependency == pntc2::symm::p_dependency_enum::empty) disable_scaling(r);
  bool any_free = false;
  for (const pntc2::symm::pa_component& c : pa.components)
    any_free = any_free || c.dependency != pa_dependency_enum::empty;
  if (!any_free) {
    disable_rotation(r);
  } else {
    const pntc2::symm::pa_component& c = pa.components.front();
    const bool about_point = c.dependency == pa_dependency_enum::point_central ||
                             c.dependency == pa_dependency_enum::point_radial;
    const bool about_axis = c.dependency == pa_dependency_enum::line_axial ||
                            c.dependency == pa_dependency_enum::plane_para;
    if (about_point || about_axis) {
      r.pivot_fixed = r.pivot_recommended = true;
      r.pivot = c.position;
    }
    if (about_axis) {
      r.axis_fixed = r.axis_recommended = true;
      r.axis = c.direction;
    }
  }
  if (t.dim == -1) disable_translation(r);
}

// Frame f of bundle sequence g counts as calculated: defined and CALCULATED or better.
bool calculated(const ph_sbsequenz& sbs, std::size_t f) {
  return sbs.entries[f].first && sbs.entries[f].second.status > ph::THREE_POINT;
}

constexpr const char* kNotDone = "ph::object_base_sync: done() was not invoked.";
constexpr const char* kPassErrorFirstAll = "ph::finetuning_sync: iter: error (1)";

}  // namespace

void ph_context::apply_finetuning() {
  // The engine and the head line.
  ph::finetuning_sync eng(logger);
  eng.num_no_progress = 0;
  eng.threshold = 0.001;
  ph::msg_finetuning msg(logger);

  // The restrictions of the point groups.
  restrict_for_finetuning();

  // Points behind the cameras.
  remove_back_cam_points_all();

  // Progress lines and the links of the calculated frames.
  for (const int g : pg_all) {
    ph::pg_entry& pe = entry(g);
    msg.insert_pg(g);
    logger.insert_pg(g, pe.pg, pe.pgi);
    auto visit = [&](int c, bool add) {
      ph_kgsequenz& kgs = get_kgs(c);
      const ph_sbsequenz& sbs = kgs.sbs.at(static_cast<std::size_t>(g));
      for (std::size_t f = 0; f < sbs.entries.size(); ++f) {
        if (!calculated(sbs, f)) continue;
        if (add) pe.pgi.add(kgs, g, static_cast<int>(f));
        logger.insert_sb(ph::sb_ref{&kgs, g, static_cast<int>(f)},
                         ph::logger_sb_reliability_enum{0}, ph::logger_sb_function_enum{0});
      }
    };
    for (const int c : kgs_non_secondary)
      if (kgs_entries.at(static_cast<std::size_t>(c)).stereo_mode == ph::MODE_OFF) visit(c, true);
    for (const int s : kgs_stereo_secondary) {
      visit(stereo_primary(s), true);
      visit(s, false);
    }
  }

  // The engine, the mocap groups carried onto the camera point group, stereo scaling.
  init_object_base_sync(eng);
  bool mocap_surveyed = false;
  for (const int m : pg_mocap) mocap_surveyed = mocap_surveyed || has_survey_points(m);
  if (eng.is_mocap && !mocap_surveyed) eng.transform_mocap_pgs();
  if (!eng.done_invoked) kiv::report_line(LOG_ERR) << kNotDone;
  const bool stereo = !eng.async_stereo.empty() || !eng.sync_stereo.empty();
  if (stereo) {
    bool closed = false;
    for (const int g : pg_all) closed = closed || !entry(g).pgi.restriction.scaling_enabled;
    if (closed)
      for (const int g : pg_all) disable_scaling(entry(g).pgi.restriction);
  }

  // Scene constraints, weights, exactly surveyed points fixed.
  if (!eng.done_invoked) kiv::report_line(LOG_ERR) << kNotDone;
  if (stereo) {
    reestablish_pntc();
  } else {
    for (const int g : pg_all) establish_pntc(g);
  }
  eng.reweight_all();
  for (const int g : pg_all) {
    ph::pg_entry& pe = entry(g);
    for (const auto& [i, a] : pe.pgi.pinfos_align.map()) {
      if (!a.fixed) continue;
      pe.pgi.pinfos.at(static_cast<std::size_t>(i))._fixed = true;
      if (ph::pg_point* p = pe.pg.points.find(i)) p->fixed = true;
    }
  }

  // The passes.
  const int n = num_ft_final, m = num_ft_final_max;
  for (const auto& [g, e] : eng.pgs) logger.set_msg(msg.pgs[g].id_num_passes, n);
  eng.project();
  eng.reweight_all();
  eng.reset_statistics();
  auto report = [&](int k) {
    for (const auto& [g, e] : eng.pgs) {
      const ph::msg_finetuning::msg_per_pg& r = msg.pgs[g];
      if (k > n ? e->active : true) logger.set_msg(r.id_pass, k);
      logger.set_msg(r.id_termination, e->num_no_progress);
      logger.set_msg(r.id_change, e->dev_change_pct);
    }
  };
  for (int k = 1; k <= n; ++k) {
    ph::guarded_pass(eng, kPassErrorFirstAll);
    report(k);
  }
  for (const auto& [g, e] : eng.pgs)
    if (e->active) logger.set_msg(msg.pgs[g].id_num_passes, m);
  for (int k = n + 1; k <= m; ++k) {
    logger.set_msg(msg.id_termination, eng.num_no_progress);
    if (eng.num_no_progress > 4) break;
    ph::guarded_pass(eng, ph::kPassErrorContinued);
    report(k);
  }

  // Weights, every frame unlinked, the closing piece, the debug statistic.
  eng.reweight_all();
  eng.unlink_all();
  logger.set_msg(msg.id_tail, std::string(" ...done"));
  if (std::getenv("DEBUG_PH4_MIR_KIV") != nullptr)
    std::cout << "debug::syncrel nach finetuning:" << debug_syncrel() << std::endl;
}

void ph_context::restrict_for_finetuning() {
  const bool has_cpg = i_pg_camera >= 0;
  auto cpg_restriction = [&]() -> pg_transform_restriction& {
    return entry(i_pg_camera).pgi.restriction;
  };
  // Mocap groups follow a camera point group that stays where it is.
  if (!pg_mocap.empty() && has_cpg) disable_all_motion(cpg_restriction());

  // Path-locked camera positions; without a camera point group nothing is narrowed.
  if (has_cpg) {
    for (const int c : kgs_non_secondary) {
      try {
        const auto* pc = dynamic_cast<const pntc2::pos_constraint_path_base*>(
            kgs_entries.at(static_cast<std::size_t>(c)).ci.pos_constraint.get());
        if (pc != nullptr) restrict_by_path(entry(i_pg_camera).pgi, *pc);
      } catch (const std::exception&) {
        // A camera whose spaces cannot be taken narrows nothing.
      }
    }
  }

  // Surveyed mocap groups keep themselves and the camera point group in place.
  bool mocap_surveyed = false;
  for (const int g : pg_mocap) mocap_surveyed = mocap_surveyed || has_survey_points(g);
  if (mocap_surveyed) {
    if (has_cpg) disable_all_motion(cpg_restriction());
    for (const int g : pg_cpg_mocap)
      if (has_survey_points(g)) disable_all_motion(entry(g).pgi.restriction);
  }

  // A stereo base fixes the scale of every group.
  if (!kgs_stereo_primary.empty())
    for (const int g : pg_all) disable_scaling(entry(g).pgi.restriction);

  // Synchronised cameras: one common scale from the survey, then none.
  const bool sync = !kgs_sync_primary.empty();
  if (sync) {
    bool all_free = true;
    for (const int g : pg_non_mocap)
      all_free = all_free && entry(g).pgi.restriction.scaling_enabled;
    if (all_free) {
      std::vector<int> order{i_pg_camera};  // the camera point group first (out_of_range if none)
      for (const int g : pg_non_mocap)
        if (g != i_pg_camera) order.push_back(g);
      for (const int g : order) {
        pg_transform_restriction r;
        const ph::igl3 t = align_pg(g, r);
        const double s = std::cbrt(umath::det(t.m));
        for (const int j : pg_all) scale_pg(j, r.pivot, s);
        if (!r.scaling_enabled) break;
      }
    }
    for (const int g : pg_all) disable_scaling(entry(g).pgi.restriction);
  }

  // Survey alignment of every non-mocap group.
  for (const int g : pg_non_mocap) {
    pg_transform_restriction r;
    const ph::igl3 t = align_pg(g, r);
    pg_transform_restriction& own = entry(g).pgi.restriction;
    if (own.rotation_enabled && own.translation_enabled && (sync || own.scaling_enabled)) {
      transform_pg(g, t);
      if (g == i_pg_camera)
        for (const int m : pg_mocap) transform_pg(m, t);
    }
    merge_restriction(own, r);
  }
}

int ph_context::stereo_primary(int i_kgs) const {
  const ph::kgs_entry& e = kgs_entries.at(static_cast<std::size_t>(i_kgs));
  if (e.stereo_mode != ph::MODE_SECONDARY)
    kiv::report_line(LOG_ERR) << "ph_context::get_stereo_primary: called for non-secondary "
                                 "camera, internal error, needs fix.";
  return e.i_kgs_partner;
}

umath::vek2d ph_context::debug_syncrel() {
  int n_frames = 0;
  for (const int c : kgs_all) n_frames = std::max(n_frames, get_kgs(c).n_kg());
  double rot_sum = 0, trans_sum = 0;
  int pairs = 0;
  if (i_pg_camera < 0) return {0, 0};  // nothing to relate the groups to
  for (const int g : pg_all) {
    for (int f = 0; f < n_frames; ++f) {
      double t_sq = 0;
      ph::vec3 t_sum{};
      umath::mat4d qq{};
      int n = 0;
      for (const int c : kgs_all) {
        const ph_kgsequenz& kgs = get_kgs(c);
        if (kgs.n_kg() <= f) continue;
        const ph_sbsequenz& sg = kgs.sbs.at(static_cast<std::size_t>(g));
        const ph_sbsequenz& sc = kgs.sbs.at(static_cast<std::size_t>(i_pg_camera));
        const auto ff = static_cast<std::size_t>(f);
        if (!sg.entries.at(ff).first || !sc.entries.at(ff).first) continue;
        const ph_sbuendel& bg = sg.entries[ff].second;
        const ph_sbuendel& bc = sc.entries[ff].second;
        const ph::mat3 r = bc.orn * umath::invert(bg.orn);
        const ph::vec3 t = bc.pos - r * bg.pos;
        t_sq += t * t;
        t_sum = t_sum + t;
        const umath::vek4d q =
            umath::to_vektor(umath::h_exp_so3(umath::fnkt_matrix_typ_3_3<>::inv_exp_so3(r)));
        qq = qq + umath::tensq(q);
        ++n;
      }
      if (n == 0) continue;
      double l[4];
      umath::vek4d e[4];
      umath::eigensystem_symm(qq, l[0], l[1], l[2], l[3], e[0], e[1], e[2], e[3]);
      rot_sum += std::max(l[2], 0.0);
      trans_sum += t_sq / n - (t_sum * t_sum) / (static_cast<double>(n) * n);
      ++pairs;
    }
  }
  if (pairs == 0) return {0, 0};
  return {rot_sum / pairs, trans_sum / pairs};
}
