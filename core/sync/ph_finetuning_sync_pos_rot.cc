// Position and rotation steps of the finetuning pass per camera kind: the choice between the
// rigid path (one common rotation of the whole path) and the frame path, the frame step with
// its two pivots, and the joint step of all synchronised cameras of a frame. Every operation
// links again what it unlinked, also when an exception leaves it.
#include <iostream>

#include "core/adjust/ph_weighting.h"
#include "core/objects/ph_error.h"
#include "core/objects/ph_kernels.h"
#include "core/objects/ph_logstream.h"
#include "core/sync/ph_finetuning_sync.h"
#include "core/sync/ph_reweight.h"
#include "core/sync/ph_sync_detail.h"

namespace ph {

using sync_detail::centre;

namespace {

constexpr int kUpdateMinContrib = 2;
constexpr double kUpdateTol = 1e-07;

bool pcon_active(const constraint_info* ci) {
  return ci != nullptr && ci->pos_constraint && ci->pos_constraint->established &&
         ci->pos_kind != pcon_none;
}

bool qcon_active(const constraint_info* ci) {
  return ci != nullptr && ci->rot_constraint && ci->rot_constraint->is_established() &&
         rcon_follows_path(ci->rot_kind);
}

bool fixed_position(const constraint_info* ci) {
  return ci != nullptr && pcon_fixes_position(ci->pos_kind);
}

// Constant rotation with a fixed position, in an engine with a primary or a mocap group.
bool rigid_sync(const object_base_sync& s, const constraint_info* ci) {
  return (s.pg_primary != s.pgs.end() || s.is_mocap) && ci != nullptr &&
         ci->rot_kind == rcon_const && fixed_position(ci);
}

// Sets the rays' statistical weights of an unlinked bundle against the group; the weighting
// object and its log are dropped at once.
void weigh(const sb_ref& ref, const pgroup_entry& g) {
  logstream log;
  { weighting w(ref, *g.pg, log); }
  log.destroy();
}

vec3 stereo_pose_pivot(const stereo_entry& e, int id, int frame) {
  return pivot(sb_ref{e.kgs_prim, id, frame}, sb_ref{e.kgs_sec, id, frame});
}

}  // namespace

// ---- Unsynchronised ----------------------------------------------------------------------

void finetuning_sync::iter_pos_rot_async(pg_pos pg, const rig& r) {
  const int id = pg->first;
  pgroup_entry& g = *pg->second;
  const bool in_primary = pg == pg_primary;
  ph_kgsequenz& k0 = r.primary();
  const ph_sbsequenz& s = k0.sbs.at(static_cast<std::size_t>(id));
  if (r.pair()) check_group(*r.secondary(), id);
  const bool rigid = is_static(pg, r.ci);
  // A rigid path updates the group's points as a whole after its frames, and so does a pair
  // at a fixed camera position in the primary group, before and after them; every other
  // frame updates the points of its own bundles.
  const bool whole_update = rigid || (r.pair() && in_primary && fixed_position(r.ci));
  if (whole_update && !rigid) g.pgi->update_points(*g.pg, kUpdateMinContrib, false, kUpdateTol);
  // A pair's centre is its pose pivot. Its step on the position constraint is taken in the
  // primary group, a mono camera's in the given one.
  auto pose_centre = [&](int f) {
    if (r.pair()) return stereo_pose_pivot(*r.link, id, f);
    return centre(k0, bundle(k0, id, f));
  };
  auto pcon_group = [&] { return r.pair() ? primary_or_throw() : pg; };
  sb_refs held;
  relink_guard guard(*this, held);
  for (unsigned long fu : s.defined) {
    const int f = static_cast<int>(fu);
    check_if_cancelled();
    if (r.pair() && !sb_defd(*r.secondary(), id, f)) continue;
    const sb_ref a{&k0, id, f};
    const vec3 map_pivot = g.pgi->get_pivot(a);
    held.clear();
    for (ph_kgsequenz* k : r) {
      const sb_ref ref{k, id, f};
      if (ref.sb().linked_to_pg) held.push_back(ref);
    }
    // Nothing reads the point records before every bundle goes back below (the guard
    // included), so the records keep listing the frame meanwhile.
    for (ph_kgsequenz* k : r) {
      bool was_linked = false;
      unlink_reweight(sb_ref{k, id, f}, pg, was_linked, true);
    }
    auto step = [&] {
      if (rigid) {
        vec3 c = r.pair() ? pose_centre(f) : vec3{};
        newton_pos_pcon_async(r, pcon_group(), f, c, map_pivot);
        return;
      }
      vec3 c = map_pivot;
      if (in_primary && pcon_active(r.ci)) {
        if (r.pair()) c = pose_centre(f);
        newton_pos_pcon_async(r, pcon_group(), f, c, map_pivot);
        c = pose_centre(f);
      } else {
        newton_pos_async(r, pg, f);
      }
      if (in_primary && qcon_active(r.ci)) {
        newton_rot_qcon_async(r, pg, f, c);
      } else {
        iter_rot_async(r, pg, f, c);
      }
    };
    // A pair's failed frame keeps what its sub-steps left and is linked again below; a mono
    // camera's failure ends its pass, and the guard links the frame again. A mono camera's
    // statistical ray weights follow its moved pose; a pair keeps its weights.
    if (r.pair()) {
      try {
        step();
      } catch (...) {
        rethrow_if_passed_through();
      }
    } else {
      step();
      weigh(a, g);
    }
    // Every bundle goes back, also one that was not linked before.
    for (const ph_kgsequenz* k : r) g.pgi->add(sb_ref{k, id, f});
    for (const ph_kgsequenz* k : r) logger->insert_sb(sb_ref{k, id, f});
    if (!whole_update) {
      for (const ph_kgsequenz* k : r) g.pgi->update_points_of_sb(sb_ref{k, id, f}, *g.pg, false);
    }
    held.clear();
  }
  if (rigid) newton_rot_path(r, reach::one_group);
  if (whole_update) g.pgi->update_points(*g.pg, kUpdateMinContrib, false, kUpdateTol);
}

void finetuning_sync::iter_pos_rot_async_mono(pg_pos pg, const mono_entry& e) {
  iter_pos_rot_async(pg, e);
}
void finetuning_sync::iter_pos_rot_async_stereo(pg_pos pg, const stereo_entry& e) {
  iter_pos_rot_async(pg, e);
}

// ---- Synchronised ------------------------------------------------------------------------

void finetuning_sync::iter_pos_rot_sync(const rig& r) {
  const int cur = i_pg_current;
  const bool in_primary = pg_primary != pgs.end() && pg_current == pg_primary;
  ph_kgsequenz* const k0 = &r.primary();
  // A pair's rotation centre is its pose pivot in the current group.
  auto pair_pivot = [&](int f) { return pivot(sb_ref{k0, cur, f}, sb_ref{r.secondary(), cur, f}); };
  if (rigid_sync(*this, r.ci)) {
    sb_refs taken;
    {
      relink_guard guard(*this, taken);
      unlink(r, taken);
      for (int f = 0; f < k0->n_kg(); ++f) {
        check_if_cancelled();
        // A mono camera leaves out its frames undefined in the current group; a pair's step
        // looks at the primary group itself.
        if (!r.pair() && !sb_defd(*k0, cur, f)) continue;
        const vec3 p = entry(cur).pgi->get_pivot_sync(sb_ref{k0, cur, f});
        vec3 c = r.pair() ? pair_pivot(f) : vec3{};
        build_l(r, f);
        newton_pos_pcon_sync(r, f, c, p);
      }
      relink(taken);
    }
    newton_rot_path(r, reach::linked);
    return;
  }
  sb_refs taken;
  relink_guard guard(*this, taken);
  for (int f = 0; f < k0->n_kg(); ++f) {
    check_if_cancelled();
    build_l(r, f);
    unlink_reweight_lnkd_sync(r, f, taken);
    if (!taken.empty()) {
      const vec3 map_pivot = entry(cur).pgi->get_pivot_sync(sb_ref{k0, cur, f});
      vec3 c = map_pivot;
      if (in_primary && pcon_active(r.ci)) {
        // The turn that follows is about a mono camera's centre as the step left it, about
        // the centre the step carried a pair onto the constraint.
        if (r.pair()) c = pair_pivot(f);
        newton_pos_pcon_sync(r, f, c, map_pivot);
        if (!r.pair()) c = centre(*k0, bundle(*k0, cur, f));
      } else {
        newton_pos_sync(r, f);
      }
      if (in_primary && qcon_active(r.ci)) {
        newton_rot_qcon_sync(r, f, c);
      } else {
        iter_rot_sync(r, f, c);
      }
    }
    relink_by_group(taken);
    taken.clear();
  }
}

void finetuning_sync::iter_pos_rot_sync_mono(const mono_entry& e) { iter_pos_rot_sync(e); }
void finetuning_sync::iter_pos_rot_sync_stereo(const stereo_entry& e) { iter_pos_rot_sync(e); }

// ---- All synchronised cameras of a frame together -----------------------------------------

void finetuning_sync::iter_pos_rot_sync(pg_pos pg) {
  const int id = pg->first;
  pgroup_entry& g = *pg->second;
  const bool mocap = is_mocap_group(*g.pgi);
  sb_refs l1, l2;
  relink_guard guard(*this, l2);
  for (int f = 0; f < max_frames; ++f) {
    check_if_cancelled();
    collect_sync_frame(l1, id, f);
    if (l1.empty()) continue;
    const vec3 c = g.pgi->get_pivot_hsync(l1.front());
    get_pg_lnkd_sync(l2, id, f);
    // Every bundle of l2 goes back below (or through the guard) before a record is read.
    for (const sb_ref& r : l2) {
      g.pgi->sub_for_move(*r.kgs, r.i_pg, r.i_frame);
      ph_sbuendel& sb = r.sb();
      if (mocap) {
        wichten(sb, g.slices.slices.at(static_cast<std::size_t>(f)));
      } else {
        wichten(sb, *g.pg);
      }
    }
    vec3 gx{};
    mat3 hx{};
    for (const sb_ref& r : l1) {
      const ph_sbuendel& sb = r.sb();
      with_points(g, f, [&](const auto& ps) {
        gx += dx_dev(sb, ps);
        hx += ddx_dev(sb, ps);
      });
    }
    const vec3 dx = -(umath::invert(hx) * gx);
    for (const sb_ref& r : l1) r.sb().translatieren(dx);
    vec3 gw{};
    mat3 hw{};
    for (const sb_ref& r : l1) {
      const ph_sbuendel& sb = r.sb();
      with_points(g, f, [&](const auto& ps) {
        gw += dw_dev(sb, ps, c);
        hw += ddw_dev(sb, ps, c);
      });
    }
    const vec3 dw = -(umath::invert(hw) * gw);
    for (const sb_ref& r : l1) r.sb().rotieren(dw, c);
    for (const sb_ref& r : l2) {
      g.pgi->add(r);
      logger->insert_sb(r);
      g.pgi->update_points_of_sb(r, *g.pg, false);
    }
    l2.clear();
  }
}

}  // namespace ph
