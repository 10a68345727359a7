// The filtering steps of ph::postfilter_sync and the whole pass. A camera's positions are
// smoothed over every defined stretch of three frames or more: in the primary group onto its
// position constraint, in a secondary group only along the line from the group's centre (the
// camera keeps its direction as seen from the points). Pairs move rigidly by the change of
// their pivot; synchronised cameras move once in every group through the engine's frame step.
// The stretches are taken before anything moves, so no step changes which frames are defined.
#include <exception>
#include <iostream>
#include <vector>

#include "core/filter/ph_consistency.h"
#include "core/filter/ph_path_filter_run.h"
#include "core/filter/ph_postfilter_sync.h"
#include "core/objects/ph_error.h"
#include "core/objects/ph_kernels.h"
#include "core/objects/ph_sb_pg.h"
#include "core/pginfo/path_filter.h"
#include "numerics/umath_error.h"
#include "util/kiv_report.h"

namespace ph {

namespace {

using pg_pos = object_base_sync::pg_pos;

constexpr int kMinStretch = 3;  // shorter defined stretches stay as they are

bool filters(const pgroup_entry& g) {
  return path_filter_applies(g.postfilter_mode, g.postfilter_strength);
}

kiv::set_interval<int> defined_frames(const ph_kgsequenz& k, int id) {
  kiv::set_interval<int> s;
  for (const unsigned long f : k.sbs.at(static_cast<std::size_t>(id)).defined)
    s.insert(static_cast<int>(f));
  return s;
}

// p moved onto the line from c through p_old; p itself when p_old sits on c.
vec3 along_centre_line(const vec3& c, const vec3& p_old, const vec3& p) {
  const vec3 d = p_old - c;
  if (d * d == 0) return p;
  const vec3 u = umath::unit(d);
  return c + u * (u * (p - c));
}

vec3 onto_constraint(const constraint_info* ci, const vec3& p, int frame) {
  if (ci == nullptr || ci->pos_kind == pcon_none || !ci->pos_constraint->established) return p;
  return ci->pos_constraint->proj(p, frame);
}

// The filter's output for frame f of a stretch starting at l.
const vec3& out_at(const path_filter<3>& pf, int l, int f) {
  return pf.path_out.at(static_cast<std::size_t>(f - l));
}

// Filters path_at over every stretch of three frames or more of defd and hands each frame with
// its filtered value to frame(f, p); a filter error is told to the logger and ends the walk.
template <class Path, class Frame>
void filter_stretches(logger_base* logger, const pgroup_entry& g,
                      const kiv::set_interval<int>& defd, const char* what, Path path_at,
                      Frame frame) {
  path_filter<3> pf;
  for (const auto& [l, r] : defd.intervals()) {
    if (r - l < kMinStretch) continue;
    pf.path_in.clear();
    for (int f = l; f < r; ++f) pf.path_in.push_back(path_at(f));
    if (!run_path_filter(pf, g.postfilter_mode, g.postfilter_strength, logger, what)) return;
    for (int f = l; f < r; ++f) frame(f, out_at(pf, l, f));
  }
}

void count_and_report(logger_base* logger, const std::vector<sb_ref>& refs,
                      const std::vector<vec3>& old) {
  logger->set_num_sb_current_pf(logger->get_num_sb_current_pf() + 1);
  check_if_cancelled();
  for (const sb_ref& r : refs) logger->insert_sb(r);
  for (std::size_t i = 0; i < refs.size(); ++i) logger->set_postfilter_info(refs[i], old[i]);
}

// Runs one guarded call of the pass: an error derived from std::exception is reported (when
// `loud`) as the text followed by its message and goes no further; cancellation passes.
template <class F>
void guarded(const char* text, bool loud, F f) {
  try {
    f();
  } catch (const std::exception& e) {
    rethrow_if_passed_through();
    if (loud) kiv::report_line(LOG_ERR) << text << e.what();
  }
}

}  // namespace

// ---- Check groups -------------------------------------------------------------------------------

// The point records carry no calculation mode of their own, so every point counts as
// calculated freely and the copy keeps them all (never fewer than two when the group had two).
void postfilter_sync::build_check_pg(ph_pgruppe& copy, pg_pos pg) { copy = *pg->second->pg; }

void postfilter_sync::build_check_pg_slice(ph_pgruppe& copy, pg_pos pg, int frame) {
  copy.clear();
  copy.assign_slice(pg->second->slices.slices.at(static_cast<std::size_t>(frame)));
}

// ---- Unsynchronised steps -----------------------------------------------------------------------

namespace {

// The point a rig's path is filtered by: a mono camera's position, a pair's common pivot.
vec3 path_point(const rig& r, int id, int frame) {
  if (!r.pair()) return bundle(r.primary(), id, frame).pos;
  return pivot({&r.primary(), id, frame}, {r.secondary(), id, frame});
}

// The name the path filter reports its errors under.
const char* filter_name(const rig& r) { return r.pair() ? "postfilter_stereo" : "postfilter"; }

// The rig's bundles at the frame in group id, in rig order, with their positions.
void frame_bundles(const rig& r, int id, int frame, std::vector<sb_ref>& refs,
                   std::vector<vec3>& positions) {
  refs.clear();
  positions.clear();
  for (ph_kgsequenz* k : r) {
    refs.push_back(sb_ref{k, id, frame});
    positions.push_back(refs.back().sb().pos);
  }
}

}  // namespace

void postfilter_sync::apply_async(const rig& r, pg_pos pg) {
  const pgroup_entry& g = *pg->second;
  if (!filters(g)) return;
  ph_kgsequenz& k0 = r.primary();
  const int id = pg->first;
  for (const ph_kgsequenz* k : r) check_group(*k, id);
  const bool primary = pg == pg_primary;
  const vec3 c = primary ? vec3{} : sp_fin(*g.pg);
  // A mono camera with a fixed position is left alone in the primary group, a pair whose
  // primary has one in every group.
  if (k0.is_fcp && (primary || r.pair())) return;
  const kiv::set_interval<int> defd = defined_frames(k0, id);
  const bool sliced = is_mocap_group(*g.pgi);
  ph_pgruppe check;
  if (!sliced) build_check_pg(check, pg);
  auto path_at = [&](int f) { return path_point(r, id, f); };
  std::vector<sb_ref> refs;
  std::vector<vec3> old;
  filter_stretches(logger, g, defd, filter_name(r), path_at, [&](int f, vec3 p) {
    frame_bundles(r, id, f, refs, old);
    const vec3 p_old = path_at(f);
    p = primary ? onto_constraint(r.ci, p, f) : along_centre_line(c, p_old, p);
    // A mono camera is put at p; a pair moves rigidly by the change of its pivot.
    if (!r.pair()) {
      refs[0].sb().translatieren_absolut(p);
    } else {
      const vec3 d = p - p_old;
      for (std::size_t i = 0; i < refs.size(); ++i) refs[i].sb().translatieren_absolut(old[i] + d);
    }
    if (sliced) build_check_pg_slice(check, pg, f);
    // The rotation check: a mono camera's under its constraint in the primary group, a pair's
    // turning both bundles alike, whose numerical failure leaves the frame as it is.
    if (!r.pair()) {
      consistency_sb_rot rc(log, refs[0], check, primary, r.ci, false);
      rc.out_tab();
      rc.check();
      flush_table(log, rc.table);
    } else {
      try {
        tab_table t;
        consistency_sb_rot_stereo::out_tab(t);
        consistency_sb_rot_stereo rc(log, refs[0], refs[1], check, true, &t);
        rc.check();
        flush_table(log, t);
      } catch (const umath::error& x) {
        std::cout << "i_sb: " << f << ", " << x.what() << "\n\n";
      }
    }
    count_and_report(logger, refs, old);
  });
}

void postfilter_sync::apply_async_mono(const mono_entry& e, pg_pos pg) { apply_async(e, pg); }
void postfilter_sync::apply_async_stereo(const stereo_entry& e, pg_pos pg) {
  apply_async(e, pg);
}

// ---- Synchronised steps -------------------------------------------------------------------------

void postfilter_sync::apply_sync(const rig& r) {
  if (pg_current == pgs.end()) return;
  const pgroup_entry& g = *pg_current->second;
  if (!filters(g)) return;
  ph_kgsequenz& k0 = r.primary();
  const int id = pg_current->first;
  for (const ph_kgsequenz* k : r) check_group(*k, id);
  if (k0.is_fcp) return;
  const kiv::set_interval<int> defd = defined_frames(k0, id);
  auto path_at = [&](int f) { return path_point(r, id, f); };
  std::vector<sb_ref> refs;
  std::vector<vec3> old;
  filter_stretches(logger, g, defd, filter_name(r), path_at, [&](int f, const vec3& p) {
    frame_bundles(r, id, f, refs, old);
    step_frame(r, f, p);
    count_and_report(logger, refs, old);
  });
}

void postfilter_sync::apply_sync_mono(const mono_entry& e) { apply_sync(e); }
void postfilter_sync::apply_sync_stereo(const stereo_entry& e) { apply_sync(e); }

// ---- The pass -----------------------------------------------------------------------------------

template <class F>
void postfilter_sync::primary_first(F f) {
  if (pg_primary != pgs.end()) f(pg_primary);
  for (auto p = pgs.begin(); p != pgs.end(); ++p)
    if (p != pg_primary) f(p);
}

void postfilter_sync::apply() {
  const bool all = true;
  for (auto p = pgs.begin(); p != pgs.end(); ++p) {
    for (const mono_entry& e : async_mono)
      guarded("ph::postfilter_sync: build_pivot_info_mono (async): error", all,
              [&] { build_pivot_info_mono(p, e); });
    for (const stereo_entry& e : async_stereo)
      guarded("ph::postfilter_sync: build_pivot_info_stereo (async): error", all,
              [&] { build_pivot_info_stereo(p, e); });
    for (const mono_entry& e : sync_mono)
      guarded("ph::postfilter_sync: build_pivot_info_mono (sync): error: ", debug,
              [&] { build_pivot_info_mono(p, e); });
    for (const stereo_entry& e : sync_stereo)
      guarded("ph::postfilter_sync: build_pivot_info_stereo (sync): error: ", debug,
              [&] { build_pivot_info_stereo(p, e); });
  }
  primary_first([&](pg_pos p) {
    guarded("ph::postfilter_sync: build_pivot_info_hsync: error", all,
            [&] { build_pivot_info_hsync(p); });
  });
  for (const mono_entry& e : sync_mono)
    guarded("ph::postfilter_sync: build_pivot_info_mono_sync (sync): error: ", debug,
            [&] { build_pivot_info_mono_sync(e); });
  for (const stereo_entry& e : sync_stereo)
    guarded("ph::postfilter_sync: build_pivot_info_stereo_sync (sync): error: ", debug,
            [&] { build_pivot_info_stereo_sync(e); });

  primary_first([&](pg_pos p) {
    for (const mono_entry& e : async_mono)
      guarded("ph::postfilter_sync: apply_async_mono: error", all,
              [&] { apply_async_mono(e, p); });
  });
  primary_first([&](pg_pos p) {
    for (const stereo_entry& e : async_stereo)
      guarded("ph::postfilter_sync: apply_async_stereo: error", all,
              [&] { apply_async_stereo(e, p); });
  });
  for (const mono_entry& e : sync_mono)
    guarded("ph::postfilter_sync: apply_sync_mono: error", all, [&] { apply_sync_mono(e); });

  // A lone synchronised pair over groups whose overall movement is taken out separately is
  // filtered group by group, with its rotation checks, as an unsynchronised pair.
  bool eom_everywhere = true;
  for (const auto& [id, g] : pgs)
    if (is_mocap_group(*g->pgi) && !g->pgi->eom_applicable) eom_everywhere = false;
  if (sync_mono.empty() && sync_stereo.size() == 1 && eom_everywhere) {
    primary_first([&](pg_pos p) {
      guarded("ph::postfilter_sync: apply_sync_stereo: error", all,
              [&] { apply_async_stereo(sync_stereo.front(), p); });
    });
  } else {
    for (const stereo_entry& e : sync_stereo)
      guarded("ph::postfilter_sync: apply_sync_stereo: error", all,
              [&] { apply_sync_stereo(e); });
  }
  print_status(std::cout, "postfilter_sync::apply_sync_stereo");

  primary_first([&](pg_pos p) {
    for (const mono_entry& e : async_mono)
      guarded("ph::postfilter_sync: interpol_async_mono: error", all,
              [&] { interpol_async_mono(e, p); });
  });
  for (const stereo_entry& e : async_stereo)
    guarded("ph::postfilter_sync: interpol_async_stereo: error", all,
            [&] { interpol_async_stereo(e); });
  for (const mono_entry& e : sync_mono)
    guarded("ph::postfilter_sync: interpol_sync_mono: error", all,
            [&] { interpol_sync_mono(e); });
  for (const stereo_entry& e : sync_stereo)
    guarded("ph::postfilter_sync: interpol_sync_stereo: error", all,
            [&] { interpol_sync_stereo(e); });

  // The secondary groups' poses are carried from the primary one; without it there is
  // nothing to carry from, and the pass ends here.
  if (pg_primary == pgs.end()) return;
  for (auto p = pgs.begin(); p != pgs.end(); ++p) {
    if (p == pg_primary) continue;
    propagate_l_sync_mono(p, true);
    propagate_l_sync_mono(p, false);
  }
}

}  // namespace ph
