// The stereo interpolation steps of ph::postfilter_sync: the primary camera of a pair is
// filled like a mono camera, the secondary one derived from it.
#include <algorithm>

#include "core/adjust/ph_newton_fits.h"
#include "core/adjust/ph_one_point_fits.h"
#include "core/adjust/ph_zoom_estimate.h"
#include "core/filter/ph_consistency.h"
#include "core/filter/ph_path_fill.h"
#include "core/filter/ph_postfilter_sync.h"
#include "core/objects/ph_expect_common.h"
#include "core/adjust/ph_stereo_geometry.h"
#include "core/sync/ph_reweight.h"

namespace ph {

namespace {

using pg_pos = object_base_sync::pg_pos;

// Column 1 of r, which is where r takes the unit vector (0, 1, 0). Given a camera's orn, this is
// that camera's own y axis expressed in group coordinates.
vec3 second_axis(const mat3& r) { return {r(0, 1), r(1, 1), r(2, 1)}; }

// Reads the flag stored beside the bundle, which is separate from the bundle's status: code below
// changes one without the other and relies on mark_by_status to bring them together.
bool defd(const ph_kgsequenz& k, pg_pos pg, int f) {
  return k.sbs.at(static_cast<std::size_t>(pg->first)).entries.at(static_cast<std::size_t>(f)).first;
}

void set_defd(ph_kgsequenz& k, pg_pos pg, int f, bool d) {
  k.sbs.at(static_cast<std::size_t>(pg->first)).set_defd(static_cast<unsigned long>(f), d);
}

// R2(l) R1(l)^-1 R1(f): the pair's relative rotation of frame l carried to frame f.
mat3 relative_rotation(const mat3& r2_l, const mat3& r1_l, const mat3& r1_f) {
  // At f = l the last two factors cancel and r2_l remains, so a fill that starts beside frame l
  // continues from it without a jump.
  return r2_l * umath::invert(r1_l) * r1_f;
}

// The rotation fit of the secondary bundle by the pair's stereo rotation mode; false when the
// fit (or its one-point fallback) fails. True without a fit for the other modes.
bool fit_rotation(const stereo_entry& e, ph_sbuendel& b, ph_pgruppe& pg, const mat3& r1,
                  const logstream& log, bool& fitted, mat3& out) {
  // Cleared first so that the caller can tell a true result with a rotation in `out` from a true
  // result of a mode that fits nothing and leaves `out` untouched.
  fitted = false;
  try {
    if (e.stereo_rotation == srp_y) {
      // Only the turn about the primary camera's y axis is free here. The Newton fit starts from
      // the bundle's present orientation, so the secondary must have been given a plausible one
      // beforehand.
      const vec3 a = second_axis(r1);
      try {
        anpassung_sb_pg_rot1d_newton f;
        f.sb = &b;
        f.pg = &pg;
        f.axis = a;
        f.max_iter = 15;
        f.n_extra = 4;
        f.rot = b.orn;
        f.opt();
        out = f.rot;
      } catch (const expect_2_common&) {
        anpassung_sb_pg_rot1d_1p f;
        f.log = log;
        f.sb = &b;
        f.pg = &pg;
        f.axis = a;
        f.opt();
        out = f.rot;
      }
      fitted = true;
    } else if (e.stereo_rotation == srp_xyz) {
      fit_log l;
      l.stream = log;
      try {
        anpassung_sb_pg_rot_newton f;
        f.log = l;
        f.sb = &b;
        f.pg = &pg;
        f.max_iter = 15;
        f.n_extra = 4;
        f.rot = b.orn;
        f.opt();
        out = f.rot;
      } catch (const expect_2_common&) {
        anpassung_sb_pg_rot_1p f;
        f.log = l;
        f.sb = &b;
        f.pg = &pg;
        f.rot = b.orn;
        f.opt();
        out = f.rot;
      }
      fitted = true;
    }
  } catch (...) {
    // Whatever this call does not throw on becomes a plain false, which costs the caller one frame
    // instead of the whole run.
    rethrow_if_passed_through();
    return false;
  }
  return true;
}

}  // namespace

// The current group goes first because transfer_secondary_async reads both cameras' poses in it.
// In each other group only the primary camera is filled from its own frames; the secondary follows
// by transfer and is then checked against the primary.
void postfilter_sync::interpol_async_stereo(const stereo_entry& e) {
  interpol_primary_async_stereo(e, pg_current);
  interpol_secondary_async_stereo(e);
  for (auto x = pgs.begin(); x != pgs.end(); ++x) {
    if (x == pg_current || is_mocap_group(*x->second->pgi)) continue;
    interpol_primary_async_stereo(e, x);
    transfer_secondary_async(e, x);
    check_stereo_async(e, x);
  }
}

// Positions come before rotations, and the set of defined frames is gathered again after each
// stage so that the next one works from the present flags. The second position pass can thus build
// on frames gained by the resection, and the last round on what is left after the check. With no
// defined frame there is nothing to interpolate from, and only the marking runs.
void postfilter_sync::interpol_primary_async_stereo(const stereo_entry& e, pg_pos pg) {
  pos_defd_set s;
  ph_kgsequenz& k = *e.kgs_prim;
  collect_pos_defd(s, k, pg);
  if (!s.intervals.empty()) {
    interpol_pos_async_stereo(s, e, pg);
    resect_async_stereo(s, e, pg);
    collect_pos_defd(s, k, pg);
    if (!s.intervals.empty()) interpol_pos_async_stereo(s, e, pg);
  }
  collect_pos_defd(s, k, pg);
  if (!s.intervals.empty()) {
    interpol_rot_async_stereo(s, e, pg);
    check_interpolated_stereo(s, e, pg);
    collect_pos_defd(s, k, pg);
    if (!s.intervals.empty()) {
      interpol_pos_async_stereo(s, e, pg);
      interpol_rot_async_stereo(s, e, pg);
    }
  }
  mark_by_status(k, pg);
}

// Needs at least one defined frame of the secondary; otherwise nothing is placed or fitted.
// Rotation interpolation comes last and fills what is still open once the fits have been marked.
void postfilter_sync::interpol_secondary_async_stereo(const stereo_entry& e) {
  pos_defd_set s;
  ph_kgsequenz& sec = *e.kgs_sec;
  collect_pos_defd(s, sec, pg_current);
  if (!s.intervals.empty()) {
    place_secondary_async(e);
    // fit_secondary_async raises no defined flag itself, so the passes revisit the open frames,
    // each starting from the rotation, zoom and position the previous one left.
    for (int pass = 0; pass < 3; ++pass) fit_secondary_async(e);
    mark_by_status(sec, pg_current);
    collect_pos_defd(s, sec, pg_current);
    if (!s.intervals.empty()) interpol_rot_secondary_async(s, e);
  }
  mark_by_status(sec, pg_current);
}

// Gives the open frames a starting pose for the fits. Neither status nor flag is touched, so these
// frames still count as undefined in fit_secondary_async.
void postfilter_sync::place_secondary_async(const stereo_entry& e) {
  ph_kgsequenz& prim = *e.kgs_prim;
  ph_kgsequenz& sec = *e.kgs_sec;
  for (int f = 0; f < prim.n_kg(); ++f) {
    if (!defd(prim, pg_current, f) || defd(sec, pg_current, f)) continue;
    const ph_sbuendel& b1 = bundle(prim, pg_current->first, f);
    ph_sbuendel& b2 = bundle(sec, pg_current->first, f);
    // The offset is in camera coordinates and has to be turned into the group first. With the
    // primary at (5, 0, 0), turned so that x goes to y, an offset of (1, 0, 0) puts the secondary
    // at (5, 1, 0).
    b2.translatieren_absolut(b1.pos + b1.orn * secondary_offset(sec.kg.at(static_cast<std::size_t>(f))));
    b2.rotieren_absolut(b1.orn);
    sec.set_zoom(f, prim.kg.at(static_cast<std::size_t>(f)).zoom);
  }
}

void postfilter_sync::fit_secondary_async(const stereo_entry& e) {
  ph_kgsequenz& prim = *e.kgs_prim;
  ph_kgsequenz& sec = *e.kgs_sec;
  ph_pgruppe& pg = *pg_current->second->pg;
  const int id = pg_current->first;
  for (int f = 0; f < prim.n_kg(); ++f) {
    if (!defd(prim, pg_current, f) || defd(sec, pg_current, f)) continue;
    ph_sbuendel& b2 = bundle(sec, id, f);
    const mat3 r1 = bundle(prim, id, f).orn;
    bool fitted = false;
    mat3 r;
    if (!fit_rotation(e, b2, pg, r1, log, fitted, r)) {
      set_defd(sec, pg_current, f, false);
      continue;
    }
    // Modes without a rotation fit skip this block and keep orientation and status, but still go
    // through the zoom and position steps. The weights are redone after the rotation is set, so
    // they belong to the fitted pose.
    if (fitted) {
      b2.rotieren_absolut(r);
      b2.status = INTERPOLATED;
      wichten(b2, pg);
    }
    // Under any other policy the zoom copied from the primary stands, as it does when the estimate
    // returns false or throws.
    if (e.zoom_policy == szp_separate) {
      try {
        anpassung_sb_pg_zoom z(sb_ref{&sec, id, f}, &pg);
        if (z.opt()) sec.set_zoom(f, z.zoom);
      } catch (...) {
        rethrow_if_passed_through();
      }
    }
    try {
      // Uses the bundles as they are now, hence after rotation and zoom. If it throws, the earlier
      // position is kept.
      b2.translatieren_absolut(point_from_rays(sb_ref{&prim, id, f}, sb_ref{&sec, id, f}));
    } catch (...) {
      rethrow_if_passed_through();
    }
    if (b2.status == INTERPOLATED || b2.status == EXTRAPOLATED) report(sec, pg_current, f);
  }
}

void postfilter_sync::interpol_rot_secondary_async(pos_defd_set& s, const stereo_entry& e) {
  ph_kgsequenz& prim = *e.kgs_prim;
  ph_kgsequenz& sec = *e.kgs_sec;
  const int id = pg_current->first;
  // The rotation must be set before the position, which is computed from the bundle just turned.
  // The flag is left to the mark_by_status call that follows in interpol_secondary_async_stereo.
  auto place = [&](int f, const mat3& r, int status) {
    ph_sbuendel& b2 = bundle(sec, id, f);
    b2.rotieren_absolut(r);
    b2.status = status;
    b2.translatieren_absolut(point_from_rays(sb_ref{&prim, id, f}, sb_ref{&sec, id, f}));
    report(sec, pg_current, f);
  };
  if (s.intervals.empty()) return;
  for (std::size_t i = 0; i + 1 < s.intervals.size(); ++i) {
    const pos_interval& a = s.intervals[i];
    const pos_interval& b = s.intervals[i + 1];
    // Intervals are half open, so a.r - 1 is the last defined frame before the gap and b.l the
    // first one after it. With a = [0, 3) and b = [5, 8), span is 3 and frames 3 and 4 get the
    // weights 1/3 and 2/3, never 0 or 1, which belong to the defined neighbours.
    const quat q0 = quat_of(bundle(sec, id, a.r - 1).orn);
    // q and -q are the same rotation; without a common sign the blend could take the long way
    // round.
    const quat q1 = aligned(q0, quat_of(bundle(sec, id, b.l).orn));
    const double span = b.l + 1 - a.r;
    for (int f = a.r; f < b.l; ++f)
      place(f, umath::m_hom_so3(blend(q0, q1, (f - a.r + 1) / span)), INTERPOLATED);
  }
  // Outside the outermost intervals there is only one neighbour, frame l. The secondary follows
  // the primary's motion from there, or holds its orientation of frame l where the primary is
  // undefined.
  auto ends = [&](int l, int from, int to) {
    const mat3 r2_l = bundle(sec, id, l).orn;
    const mat3 r1_l = bundle(prim, id, l).orn;
    for (int f = from; f < to; ++f) {
      const mat3 r = defd(prim, pg_current, f)
                         ? relative_rotation(r2_l, r1_l, bundle(prim, id, f).orn)
                         : umath::m_hom_so3(quat_of(r2_l));
      place(f, r, EXTRAPOLATED);
    }
  };
  ends(s.intervals.front().l, 0, s.intervals.front().l);
  ends(s.intervals.back().r - 1, s.intervals.back().r, sec.n_kg());
}

// Moves the pair rigidly from the current group into pg, so that the secondary keeps its pose
// relative to the primary. Frames where the secondary is already defined in pg are kept.
void postfilter_sync::transfer_secondary_async(const stereo_entry& e, pg_pos pg) {
  ph_kgsequenz& prim = *e.kgs_prim;
  ph_kgsequenz& sec = *e.kgs_sec;
  const int c = pg_current->first, x = pg->first;
  // The pair's own frames: a pair shorter than the engine's longest camera has no more.
  const int n = std::min(prim.n_kg(), sec.n_kg());
  for (int f = 0; f < n; ++f) {
    if (!defd(prim, pg_current, f) || !defd(sec, pg_current, f) || !defd(prim, pg, f) ||
        defd(sec, pg, f))
      continue;
    const ph_sbuendel& p_c = bundle(prim, c, f);
    const ph_sbuendel& p_x = bundle(prim, x, f);
    const ph_sbuendel& s_c = bundle(sec, c, f);
    ph_sbuendel& s_x = bundle(sec, x, f);
    const mat3 carry = p_x.orn * umath::invert(p_c.orn);
    // If carry is the identity, with the primary at (0, 0, 0) in the current group and (10, 0, 0)
    // in pg, a secondary at (1, 0, 0) lands at (11, 0, 0).
    s_x.transformieren_absolut({carry * s_c.orn, p_x.pos + carry * (s_c.pos - p_c.pos)});
    // The result ranks no higher than the weakest of the three poses it is built from, and at most
    // as interpolated.
    s_x.status = std::min({INTERPOLATED, p_x.status, p_c.status, s_c.status});
    set_defd(sec, pg, f, true);
  }
}

void postfilter_sync::check_stereo_async(const stereo_entry& e, pg_pos pg) {
  ph_kgsequenz& prim = *e.kgs_prim;
  ph_kgsequenz& sec = *e.kgs_sec;
  for (int f = 0; f < prim.n_kg(); ++f) {
    if (!defd(prim, pg, f) || !defd(sec, pg, f)) continue;
    const int s1 = bundle(prim, pg->first, f).status, s2 = bundle(sec, pg->first, f).status;
    if (s1 == UNDEFINED || s2 == UNDEFINED) continue;
    // Two well-founded poses need no check; it runs as soon as one of them is at or below its
    // threshold.
    if (s1 > THREE_POINT && s2 > INTERPOLATED) continue;
    consistency_sb_rot_stereo c(log, pg->first, f, prim, sec, *pg->second->pg);
    try {
      c.check();
    } catch (...) {
      rethrow_if_passed_through();
    }
  }
}

// The set comes from the primary camera in the primary group and also steers the secondary's
// rotation fill, so the secondary's gaps are taken to be the primary's. The primary must be
// complete before the secondary is placed from it.
void postfilter_sync::interpol_sync_stereo(const stereo_entry& e) {
  if (pg_primary == pgs.end()) return;
  pos_defd_set s;
  collect_pos_defd(s, *e.kgs_prim, pg_primary);
  interpol_pos_sync_stereo(s, e);
  interpol_rot_sync_stereo(s, e);
  place_secondary_sync(e);
  interpol_rot_secondary_sync(s, e);
  mark_by_status(*e.kgs_sec, pg_current);
}

void postfilter_sync::place_secondary_sync(const stereo_entry& e) {
  ph_kgsequenz& prim = *e.kgs_prim;
  ph_kgsequenz& sec = *e.kgs_sec;
  const std::vector<pg_pos> groups = sync_groups();
  for (int f = 0; f < prim.n_kg(); ++f) {
    if (!defd(prim, pg_primary, f) || defd(sec, pg_primary, f)) continue;
    const ph_sbuendel& b1 = bundle(prim, pg_primary->first, f);
    // One pose, computed in the primary group, is written to all synchronous groups; only the
    // status depends on the group.
    const vec3 p = b1.pos + b1.orn * secondary_offset(sec.kg.at(static_cast<std::size_t>(f)));
    const mat3 r1 = b1.orn;
    for (const pg_pos x : groups) {
      ph_sbuendel& b2 = bundle(sec, x->first, f);
      b2.status = std::min(INTERPOLATED, bundle(prim, x->first, f).status);
      b2.translatieren_absolut(p);
      b2.rotieren_absolut(r1);
    }
    sec.set_zoom(f, prim.kg.at(static_cast<std::size_t>(f)).zoom);
  }
}

void postfilter_sync::interpol_rot_secondary_sync(pos_defd_set& s, const stereo_entry& e) {
  ph_kgsequenz& prim = *e.kgs_prim;
  ph_kgsequenz& sec = *e.kgs_sec;
  if (s.intervals.empty()) return;
  const std::vector<pg_pos> groups = sync_groups();
  const int p = pg_primary->first, cur = pg_current->first;
  auto place = [&](int f, const mat3& r, int status) {
    for (const pg_pos x : groups) {
      ph_sbuendel& b2 = bundle(sec, x->first, f);
      b2.rotieren_absolut(r);
      b2.status = status;
      // Set here for each group, since the closing mark_by_status in interpol_sync_stereo covers
      // the current group only.
      set_defd(sec, x, f, true);
      b2.translatieren_absolut(
          point_from_rays(sb_ref{&prim, x->first, f}, sb_ref{&sec, x->first, f}));
    }
  };
  for (std::size_t i = 0; i + 1 < s.intervals.size(); ++i) {
    const pos_interval& a = s.intervals[i];
    const pos_interval& b = s.intervals[i + 1];
    const quat q0 = quat_of(bundle(sec, cur, a.r - 1).orn);
    const quat q1 = aligned(q0, quat_of(bundle(sec, cur, b.l).orn));
    // A one-frame gap, a.r = 3 and b.l = 4, gives span 2 and the weight 1/2.
    const double span = b.l + 1 - a.r;
    for (int f = a.r; f < b.l; ++f) {
      place(f, umath::m_hom_so3(blend(q0, q1, (f - a.r + 1) / span)), INTERPOLATED);
      report(sec, pg_current, f);
    }
  }
  auto ends = [&](int l, int from, int to) {
    const mat3 r2_l = bundle(sec, p, l).orn;
    const mat3 r1_l = bundle(prim, p, l).orn;
    for (int f = from; f < to; ++f) {
      // The primary's orientation is read without testing its flag, so its own rotation fill has
      // to run first.
      place(f, relative_rotation(r2_l, r1_l, bundle(prim, p, f).orn), EXTRAPOLATED);
      report(sec, pg_primary, f);
    }
  };
  ends(s.intervals.front().l, 0, s.intervals.front().l);
  ends(s.intervals.back().r - 1, s.intervals.back().r, sec.n_kg());
}

// A Newton step for the secondary's rotation confined to the primary's y axis, even in the mode
// that otherwise frees all three axes. It does nothing when no derivatives are available.
void postfilter_sync::newton_rot_secondary_axis(const stereo_entry& e, int frame) {
  if (e.stereo_rotation != srp_y && e.stereo_rotation != srp_xyz) return;
  const vec3 a = second_axis(bundle(*e.kgs_prim, pg_current->first, frame).orn);
  vec3 g;
  mat3 h;
  if (!dw_ddw_secondary(e, frame, g, h)) return;
  const double aha = a * (h * a);
  // Without curvature along the axis the step length would be a division by zero.
  if (aha == 0) return;
  // Minimises the quadratic model along a. For a = (0, 1, 0), g = (3, 2, 1) and h = 4 times the
  // identity, the step is -2/4, giving the rotation vector (0, -0.5, 0); the other components of g
  // have no effect.
  rotate_secondary_so3(e, frame, a * (-(g * a) / aha));
}

}  // namespace ph
