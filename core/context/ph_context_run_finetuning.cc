// The calculation of a project whose only moving content is motion capture seen by cameras that
// stand still: each fixed camera becomes one single-frame bundle holding all its rays under
// virtual point indices, the best-connected pair is solved as a two-bundle problem over small
// point subsets, further fixed cameras are fitted onto the triangulated points, and all of them
// are refined together before their poses go into every frame of the real cameras; the
// remaining synchronised cameras then follow through the insertion pass's re-initialisation.
#include <algorithm>
#include <cmath>
#include <exception>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "core/adjust/ph_anpassung_sb_pg.h"
#include "core/adjust/ph_anpassung_sb_sb.h"
#include "core/context/ph_context.h"
#include "core/context/ph_context_finetune.h"
#include "core/context/ph_finetuning_run.h"
#include "core/context/ph_msg_finetuning.h"
#include "core/objects/ph_error.h"
#include "core/objects/ph_no_rootframes.h"
#include "core/objects/ph_sb_pg.h"
#include "core/objects/ph_sb_sb.h"
#include "core/sync/ph_finetuning_sync.h"
#include "core/sync/ph_inserter_sync.h"
#include "numerics/umath_rot.h"

namespace ph {

std::vector<int> rootframe_trial_points(int n, int m, int k) {
  std::vector<int> out;
  if (n <= 0) return out;
  for (int i = 0; i < m; ++i) {
    const int v = i * n + k + i % n;
    if (v >= n * m) break;
    out.push_back(v);
  }
  return out;
}

double rootframe_trial_penalty(double angle) {
  return std::max(10.0 - angle, 0.0) + std::max(angle - 170.0, 0.0);
}

bool rootframe_trial_best::offer(const igl3& tr, int n_behind, double p, double d) {
  if (n_behind > n) return false;
  n = n_behind;
  if (p > pen) return false;
  if (p != 0) {
    t = tr;
    pen = p;
    return true;
  }
  pen = 0;
  if (d >= dev) return false;
  t = tr;
  dev = d;
  return true;
}

}  // namespace ph

namespace {

constexpr double kPointTol = 1e-7;
constexpr int kMinContrib = 2;
constexpr int kMaxNoProgress = 4;
constexpr int kReportEvery = 10;

ph_sbuendel& only_bundle(ph_kgsequenz& k) { return ph::bundle(k, 0, 0); }
bool only_defd(const ph_kgsequenz& k) { return k.sbs.at(0).entries.at(0).first; }

// The relative rotation angle of R in degrees, from its unit quaternion.
double rotation_angle_deg(const ph::mat3& r) {
  const ph::quat q = umath::hunit_map_so3(r);
  return std::atan2(std::sqrt(q.v * q.v), q.w) * 360.0 / std::acos(-1.0);
}

}  // namespace

void ph_context::run_finetuning() {
  // A. The fixed cameras and the pair that shares the most weighted rays.
  std::vector<int> fixed;
  for (const int c : kgs_non_secondary) {
    const ph::kgs_entry& e = kgs_entries.at(static_cast<std::size_t>(c));
    if (e.fixed_position() && e.ci.rot_kind == ph::rcon_const) fixed.push_back(c);
  }
  if (fixed.size() < 2) throw ph::no_rootframes(ph::no_rootframes::no_appropriate_pair, -1);
  int a = -1, b = -1, best = 0;
  for (const int x : fixed) {
    for (const int y : fixed) {
      if (x == y) continue;
      ph_kgsequenz& kx = get_kgs(x);
      ph_kgsequenz& ky = get_kgs(y);
      const int n_f = std::min(kx.n_kg(), ky.n_kg());
      int count = 0;
      for (int f = 0; f < n_f; ++f)
        for (const int g : pg_mocap)
          count += ph::n_common_weighted(ph::bundle(kx, g, f), ph::bundle(ky, g, f));
      if (count > best) {
        best = count;
        a = x;
        b = y;
      }
    }
  }
  if (best == 0) throw ph::no_rootframes(ph::no_rootframes::too_few_common_points, -1);

  // B. One single-frame sequence per fixed camera with every ray under its virtual index.
  int n = 0, m = 0;
  std::map<int, int> offset;
  for (const int g : pg_mocap) {
    offset[g] = n;
    n += pg_entries.at(static_cast<std::size_t>(g)).pgi.num_p;
  }
  for (const int c : fixed) m = std::max(m, get_kgs(c).n_kg());
  std::map<int, ph_kgsequenz> tmp;
  for (const int c : fixed) {
    ph_kgsequenz& real = get_kgs(c);
    ph_kgsequenz& t = tmp[c];
    t.init(1, 1, 1, true, false, real.id);
    for (int j = 0; j < real.n_kg(); ++j)
      for (const int g : pg_mocap)
        for (const auto& [p, ray] : ph::bundle(real, g, j).rays)
          t.u_orig_insert(0, 0, offset[g] + p + j * n, ray.orig.dir);
  }
  ph::pginfo v;
  v.init(0, true, n * m, n * m);

  // C. The rootframe pair over small point subsets.
  logger.append_msg("\nAdjusting rootframes...");
  ph::rootframe_trial_best trial;
  const int id_free = static_cast<int>(kgs_entries.size());
  for (int k = 0; k < n; ++k) {
    ph_kgsequenz sa, sb;
    sa.init(1, 1, 1, true, false, id_free);
    sb.init(1, 1, 1, true, false, id_free + 1);
    const ph_sbuendel& ra = only_bundle(tmp[a]);
    const ph_sbuendel& rb = only_bundle(tmp[b]);
    for (const int p : ph::rootframe_trial_points(n, m, k)) {
      const auto ia = ra.rays.find(p);
      const auto ib = rb.rays.find(p);
      if (ia == nullptr || ib == nullptr) continue;
      sa.u_orig_insert(0, 0, p, ia->orig.dir);
      sb.u_orig_insert(0, 0, p, ib->orig.dir);
    }
    // A trial without a solution is passed over: its unchanged result, the identity, must
    // never become the rootframe pose.
    ph::igl3 t;
    try {
      ph_anpassung_sb_sb_fin solver(log);
      solver.init(only_bundle(sa), only_bundle(sb));
      if (!solver.opt()) continue;
      t = solver.trf();
    } catch (const std::exception&) {
      ph::rethrow_if_passed_through();
      continue;
    }
    ph::check_if_cancelled();
    only_bundle(sa).transformieren_absolut(t);
    only_bundle(sb).transformieren_absolut(ph::igl3::identity());
    const double dev = ph::dev_sb_sb(only_bundle(sa), only_bundle(sb));
    const double pen = ph::rootframe_trial_penalty(rotation_angle_deg(t.m));
    const int behind = ph::n_behind_sb_sb(only_bundle(sa), only_bundle(sb),
                                          only_bundle(sb).pos - only_bundle(sa).pos);
    trial.offer(t, behind, pen, dev);
  }
  only_bundle(tmp[a]).transformieren_absolut(trial.t);
  only_bundle(tmp[b]).transformieren_absolut(ph::igl3::identity());
  for (const int c : {a, b}) {
    tmp[c].sbs.at(0).set_defd(0, true);
    v.add(tmp[c], 0, 0);
  }
  ph_pgruppe pts;
  auto triangulate = [&](std::initializer_list<int> cams) {
    v.update_points(pts, kMinContrib, false, kPointTol);
    for (const int c : cams) v.sub(tmp[c], 0, 0);
    for (const int c : cams)
      if (only_defd(tmp[c])) ph::wichten(only_bundle(tmp[c]), pts);
    for (const int c : cams) v.add(tmp[c], 0, 0);
  };
  triangulate({a, b});

  // D. The other fixed cameras, the best connected first; a failed fit leaves one undefined.
  std::vector<std::pair<int, int>> order;  // (-count, camera)
  for (const int c : fixed)
    if (!only_defd(tmp[c])) order.emplace_back(-ph::n_common(only_bundle(tmp[c]), pts), c);
  std::sort(order.begin(), order.end());
  for (const auto& [neg, c] : order) {
    try {
      ph_anpassung_sb_pg fit;
      fit.init(only_bundle(tmp[c]), pts);
      if (!fit.opt()) continue;
      only_bundle(tmp[c]).transformieren_absolut(fit.trf);
      tmp[c].sbs.at(0).set_defd(0, true);
      v.add(tmp[c], 0, 0);
      triangulate({c});
    } catch (const ph::cancelled&) {
      throw;
    } catch (...) {
    }
  }

  // E. All fixed cameras refined together.
  ph::constraint_info ci;
  ph::finetuning_sync ft(logger);
  ft.insert(0, pts, v, true);
  for (const int c : fixed) ft.async_mono.push_back({&tmp[c], &ci, false});
  ft.done();
  ph::msg_finetuning msg(logger);
  msg.insert_pg(0);
  ph::msg_finetuning::msg_per_pg& line = msg.pgs[0];
  ph::pgroup_entry& vg = ft.entry(0);
  logger.set_msg(line.id_num_passes, num_ft_final);
  int i = 0;
  while (i < num_ft_final) {
    ph::guarded_pass(ft, ph::kPassErrorContinued);
    ++i;
    logger.set_msg(line.id_pass, i);
    logger.set_msg(line.id_termination, vg.num_no_progress);
    logger.set_msg(line.id_change, vg.dev_change_pct);
  }
  if (vg.active) logger.set_msg(line.id_num_passes, num_ft_final_max);
  i = num_ft_final;
  while (i < num_ft_final_max) {
    ++i;
    logger.set_msg(msg.id_termination, ft.num_no_progress);
    if (ft.num_no_progress > kMaxNoProgress) break;
    ph::guarded_pass(ft, ph::kPassErrorContinued);
    if (vg.active) logger.set_msg(line.id_pass, i);
    logger.set_msg(line.id_termination, vg.num_no_progress);
    logger.set_msg(line.id_change, vg.dev_change_pct);
  }

  // F. The poses into every frame of the real cameras, then the groups recomputed.
  for (const int c : kgs_non_secondary) {
    const auto it = tmp.find(c);
    if (it == tmp.end() || !only_defd(it->second)) continue;
    const ph_sbuendel& q = only_bundle(it->second);
    const ph::igl3 pose{q.orn, q.pos};
    ph_kgsequenz& real = get_kgs(c);
    auto put = [&](int g, int j) {
      ph_sbuendel& sb = ph::bundle(real, g, j);
      sb.transformieren_absolut(pose);
      real.sbs.at(static_cast<std::size_t>(g)).set_defd(static_cast<unsigned long>(j), true);
      sb.status = ph::CALCULATED;
      pg_entries.at(static_cast<std::size_t>(g)).pgi.add(real, g, j);
    };
    // A camera that stands still has its pose at every frame, but a frame of a group in which
    // it sees none of the group's points was not calculated: it keeps its state, as frames
    // without observations do. The camera point group carries the pose wherever the camera
    // sees a mocap point.
    for (int j = 0; j < real.n_kg(); ++j) {
      for (const int g : pg_mocap)
        if (ph::observes(real, g, j)) put(g, j);
      if (i_pg_camera >= 0 && observes_mocap(real, j)) put(i_pg_camera, j);
    }
  }
  for (const int g : pg_mocap) {
    ph::pg_entry& e = pg_entries.at(static_cast<std::size_t>(g));
    e.pgi.update_points(e.pg, kMinContrib, false, kPointTol);
    unlink_all_frames(g);
    ph::pslices slices(e.pgi.num_p, e.pgi.n_samples());
    e.pgi.get_mocap_constellation(e.pg, slices);
    logger.insert_pg(g, e.pg, e.pgi);
    for (const int c : kgs_non_secondary) {
      ph_kgsequenz& k = get_kgs(c);
      for (const unsigned long f : k.sbs.at(static_cast<std::size_t>(g)).defined)
        ph::wichten(ph::bundle(k, g, static_cast<int>(f)), slices.slices.at(f));
      for (int j = 0; j < k.n_kg(); j += kReportEvery) logger.insert_sb({&k, g, j});
    }
  }
  if (i_pg_camera >= 0) {
    ph::pg_entry& e = pg_entries.at(static_cast<std::size_t>(i_pg_camera));
    link_all_frames(i_pg_camera);
    e.pgi.update_points(e.pg, kMinContrib, false, kPointTol);
    unlink_all_frames(i_pg_camera);
    for (const int c : kgs_non_secondary) {
      ph_kgsequenz& k = get_kgs(c);
      for (const unsigned long f : k.sbs.at(static_cast<std::size_t>(i_pg_camera)).defined)
        ph::wichten(ph::bundle(k, i_pg_camera, static_cast<int>(f)), e.pg);
    }
    logger.insert_pg(i_pg_camera, e.pg, e.pgi);
  }

  // G. The remaining synchronised cameras from the groups, the samples settled, the scene
  // constraints solved again and the whole state finetuned.
  ph::inserter_sync ins(logger, log);
  reinit_by_inserter(ins, [&](int c, const ph::kgs_entry& e) {
    return tmp.count(c) == 0 && e.sync_mode != ph::MODE_OFF;
  });
  settle_mocap_samples();
  reestablish_pntc();
  logger.set_i_pg_current(pg_mocap.empty() ? 0 : *pg_mocap.begin(), false);
  auto report = [&](int g) {
    const ph::pg_entry& e = pg_entries.at(static_cast<std::size_t>(g));
    logger.insert_pg(g, e.pg, e.pgi);
    for (const int c : kgs_non_secondary) {
      ph_kgsequenz& k = get_kgs(c);
      for (int j = 0; j < k.n_kg(); j += kReportEvery) logger.insert_sb({&k, g, j});
    }
  };
  for (const int g : pg_mocap) report(g);
  if (i_pg_camera >= 0) report(i_pg_camera);
  apply_finetuning();
  for (const int g : pg_mocap) report(g);
}
