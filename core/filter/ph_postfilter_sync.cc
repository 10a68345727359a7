/*
 * Gives undefined frames a pose derived from the defined ones, for single cameras and for the
 * primary camera of a pair. collect_pos_defd takes a snapshot of defined and undefined frames, the
 * fill steps write positions and then rotations from it, and resection and the consistency check
 * can turn filled frames into new anchors. The snapshot does not follow those changes, so it must
 * be collected again before the next fill can use them. The interpol_pos and interpol_rot members
 * only choose a fill_target, and fill_pos and fill_rot do the writing. A separate solver turns a
 * bundle about a fixed axis towards one point.
 */
#include "core/filter/ph_postfilter_sync.h"

#include <algorithm>

#include "core/filter/ph_consistency.h"
#include "core/filter/ph_path_fill.h"
#include "core/objects/ph_expect_common.h"
#include "core/objects/ph_sb_pg.h"
#include "core/sync/ph_reweight.h"

namespace ph {

namespace {

using pg_pos = object_base_sync::pg_pos;

// The reliability and function a filled frame is reported with.
constexpr logger_sb_reliability_enum kFilledReliability{2};
constexpr logger_sb_function_enum kFilledFunction{0};

// Position-constraint kinds that hold the camera on a point.
bool held_on_point(const constraint_info* ci) {
  // Without constraint info the camera counts as free, which sends interpol_async_mono down the
  // resection route.
  return ci != nullptr && pcon_fixes_position(ci->pos_kind);
}

vec3 project_position(const constraint_info* ci, const vec3& p, int frame) {
  if (ci == nullptr || !ci->pos_constraint->established || ci->pos_kind == pcon_none) return p;
  return ci->pos_constraint->proj(p, frame);
}

// Dynamic weights against the frame's point slice in a sliced group, else the group.
void reweight(ph_sbuendel& b, const pgroup_entry& g, int frame) {
  with_points(g, frame, [&](const auto& points) { return wichten(b, points); });
}

}  // namespace

// What a position or rotation fill writes: the camera, the group whose set was collected (read
// and reported), the groups written, and the rules of the family member.
struct postfilter_sync::fill_target {
  // The callers fill this struct by position. Swapping two neighbouring bools would still compile
  // and quietly change the rules.
  ph_kgsequenz* k;
  const constraint_info* ci;
  pg_pos read;
  std::vector<pg_pos> write;
  // This and the members below are read by fill_pos alone; fill_rot uses just k, read and write.
  bool project;            // onto the established position constraint
  bool keep_extrapolated;  // a gap frame already EXTRAPOLATED keeps it
  path_ends ends;
  bool define;             // filled frames become defined at once
};

postfilter_sync::postfilter_sync(logger_base& logger, const logstream& log)
    : object_base_sync(logger), log(log) {}

void anpassung_sb_pg_rot1d_1p::opt() {
  // Reset first, so that a repeated call without a usable point throws instead of reusing an
  // earlier index. rot then keeps its previous value.
  i_p = -1;
  const ph_strahl_eintrag* ray = nullptr;
  const pg_point* point = nullptr;
  for (const auto& [i, r] : sb->rays) {
    if (r.w_stat() == 0) continue;
    const pg_point* p = pg->points.find(i);
    if (p == nullptr) continue;
    i_p = i;
    ray = &r;
    point = p;
    break;
  }
  if (i_p == -1) throw expect_1_common();
  const vec3 r = ray->trf.dir;
  // For a point at infinity p_trf is already a direction, so the camera position plays no part.
  const vec3 d = point->inf ? point->p_trf : umath::unit(point->p_trf - sb->pos);
  // Crossing with the axis drops the component along it, so the angle between u_r and u_d is the
  // turn needed about the axis. With axis (0, 0, 1), r = (1, 0, 1) and d = (0, 1, 0), u_r is (0,
  // -1, 0) and u_d is (1, 0, 0). That gives w = (0, 0, 1) and c = 0, a turn of 90 degrees.
  const vec3 u_r = umath::unit(r ^ axis), u_d = umath::unit(d ^ axis);
  const vec3 w = u_r ^ u_d;
  const double c = u_r * u_d;
  // Opposite projections give no turn axis from w: the half turn about the axis itself still
  // brings the ray onto the point's side, where the identity would leave it pointing away.
  const mat3 turn = (w * w == 0 && c < 0) ? umath::so3_map_aaa(std::acos(-1.0), axis)
                                          : umath::so3_map_aaa(std::atan2(std::sqrt(w * w), c), w);
  // The axis is given in world coordinates, so the turn multiplies from the left.
  rot = turn * sb->orn;
}

// ---- Collecting, reporting, marking -------------------------------------------------------------

void postfilter_sync::collect_pos_defd(pos_defd_set& s, const ph_kgsequenz& k, pg_pos pg) {
  s = pos_defd_set();
  s.size_kg = k.n_kg();
  const ph_sbsequenz& sbs = k.sbs.at(static_cast<std::size_t>(pg->first));
  // Each frame lands in exactly one of the two sets, and only defined frames contribute a
  // position.
  for (int f = 0; f < s.size_kg; ++f) {
    const auto& entry = sbs.entries.at(static_cast<std::size_t>(f));
    if (entry.first) {
      s.defd.insert(f);
      s.pos[f] = entry.second.pos;
    } else {
      s.undefd.insert(f);
    }
  }
  s.done();
}

void postfilter_sync::report(const ph_kgsequenz& k, pg_pos pg, int frame) {
  logger->insert_sb(sb_ref{&k, pg->first, frame}, kFilledReliability, kFilledFunction);
}

// Belongs at the end of the unsynchronised route. Run earlier, it would make merely interpolated
// frames look like anchors to the next collect_pos_defd.
void postfilter_sync::mark_by_status(ph_kgsequenz& k, pg_pos pg) {
  ph_sbsequenz& sbs = k.sbs.at(static_cast<std::size_t>(pg->first));
  for (int f = 0; f < k.n_kg(); ++f) {
    if (sbs.entries.at(static_cast<std::size_t>(f)).second.status > UNDEFINED)
      sbs.set_defd(static_cast<unsigned long>(f), true);
  }
}

// Needs an existing primary group: pg_primary goes into the list unchecked, and the fills
// dereference every entry.
std::vector<object_base_sync::pg_pos> postfilter_sync::sync_groups() {
  std::vector<pg_pos> out{pg_primary};
  for (auto p = pgs.begin(); p != pgs.end(); ++p)
    if (p != pg_primary && is_mocap_group(*p->second->pgi)) out.push_back(p);
  return out;
}

// ---- Position and rotation families -------------------------------------------------------------

void postfilter_sync::fill_pos(pos_defd_set& s, const fill_target& t) {
  fill_positions(s, t.ends, [&](int f, const vec3& p0, fill_part part) {
    const vec3 p = t.project ? project_position(t.ci, p0, f) : p0;
    for (const pg_pos g : t.write) {
      ph_sbuendel& b = bundle(*t.k, g->first, f);
      b.translatieren_absolut(p);
      // With anchors at 5 and 9, frames 6 to 8 are a gap and become INTERPOLATED, while 0 to 4 and
      // 10 onwards become EXTRAPOLATED. If frame 15 later becomes an anchor, frame 12 lies in a
      // gap but stays EXTRAPOLATED when keep_extrapolated is set.
      if (part != fill_part::gap) {
        b.status = EXTRAPOLATED;
      } else if (!(t.keep_extrapolated && b.status == EXTRAPOLATED)) {
        b.status = INTERPOLATED;
      }
      // This changes the camera's flags but not s, so a rotation fill using the same s still
      // visits these frames.
      if (t.define)
        t.k->sbs.at(static_cast<std::size_t>(g->first)).set_defd(static_cast<unsigned long>(f), true);
    }
    // One report per frame, for the group that was read, however many groups were written.
    report(*t.k, t.read, f);
  });
}

void postfilter_sync::fill_rot(pos_defd_set& s, const fill_target& t) {
  // Anchor orientations are read from the bundles when asked for, not from the snapshot, which
  // holds only positions. No status is set here; that is left to fill_pos.
  fill_rotations(
      s, [&](int f) { return quat_of(bundle(*t.k, t.read->first, f).orn); },
      [&](int f, const quat& q, fill_part) {
        for (const pg_pos g : t.write) bundle(*t.k, g->first, f).rotieren_absolut(q);
        report(*t.k, t.read, f);
      });
}

void postfilter_sync::interpol_pos_async_mono(pos_defd_set& s, const mono_entry& e, pg_pos pg) {
  // Only the primary group projects onto the constraint. Filled frames stay undefined because
  // later passes may still replace them, and since this fill is repeated, earlier EXTRAPOLATED
  // marks are kept.
  fill_pos(s, {e.kgs, e.ci, pg, {pg}, pg == pg_primary, true, path_ends::line, false});
}

void postfilter_sync::interpol_pos_async_stereo(pos_defd_set& s, const stereo_entry& e,
                                                pg_pos pg) {
  fill_pos(s, {e.kgs_prim, e.ci, pg, {pg}, false, false, path_ends::line, false});
}

void postfilter_sync::interpol_pos_sync_mono(pos_defd_set& s, const mono_entry& e) {
  // The same position goes into every synchronised group. Frames are defined at once because this
  // route has no mark_by_status at its end.
  fill_pos(s, {e.kgs, e.ci, pg_primary, sync_groups(), true, false, path_ends::constant, true});
}

void postfilter_sync::interpol_pos_sync_stereo(pos_defd_set& s, const stereo_entry& e) {
  // Differs from the mono version in writing the pair's primary camera and in leaving out the
  // projection.
  fill_pos(s,
           {e.kgs_prim, e.ci, pg_primary, sync_groups(), false, false, path_ends::constant, true});
}

void postfilter_sync::interpol_rot_async_mono(pos_defd_set& s, const mono_entry& e, pg_pos pg) {
  fill_rot(s, {e.kgs, e.ci, pg, {pg}, false, false, path_ends::constant, false});
}

void postfilter_sync::interpol_rot_async_stereo(pos_defd_set& s, const stereo_entry& e,
                                                pg_pos pg) {
  fill_rot(s, {e.kgs_prim, e.ci, pg, {pg}, false, false, path_ends::constant, false});
}

void postfilter_sync::interpol_rot_sync_mono(pos_defd_set& s, const mono_entry& e) {
  fill_rot(s, {e.kgs, e.ci, pg_primary, sync_groups(), false, false, path_ends::constant, false});
}

void postfilter_sync::interpol_rot_sync_stereo(pos_defd_set& s, const stereo_entry& e) {
  fill_rot(s,
           {e.kgs_prim, e.ci, pg_primary, sync_groups(), false, false, path_ends::constant, false});
}

// ---- Resection ----------------------------------------------------------------------------------

void postfilter_sync::resect_async_mono(pos_defd_set&, const mono_entry& e, pg_pos pg) {
  ph_kgsequenz& k = *e.kgs;
  ph_sbsequenz& sbs = k.sbs.at(static_cast<std::size_t>(pg->first));
  const bool primary = pg == pg_primary;
  for (int f = 0; f < k.n_kg(); ++f) {
    if (sbs.entries.at(static_cast<std::size_t>(f)).first) continue;
    ph_sbuendel& b = bundle(k, pg->first, f);
    igl3 pose;
    // The bundle passed in already holds the position from the preceding fill. When no pose is
    // found, the frame keeps that position and stays undefined.
    if (!resect_near(b, *pg->second->pg, true, pose)) continue;
    b.translatieren_absolut(primary ? project_position(e.ci, pose.t, f) : pose.t);
    mat3 r = pose.m;
    if (e.ci != nullptr) {
      r = e.ci->project_rcon(r, f);  // says so when the constraint is not established
      if (primary && e.ci->rot_constraint->is_established() && rcon_follows_path(e.ci->rot_kind))
        r = e.ci->project_rcon(r, f);
    }
    b.rotieren_absolut(r);
    // Weights are renewed only after position and rotation are both written, so that they belong
    // to the final pose.
    reweight(b, *pg->second, f);
    sbs.set_defd(static_cast<unsigned long>(f), true);
  }
}

void postfilter_sync::resect_async_stereo(pos_defd_set&, const stereo_entry& e, pg_pos pg) {
  ph_kgsequenz& k = *e.kgs_prim;
  ph_sbsequenz& sbs = k.sbs.at(static_cast<std::size_t>(pg->first));
  for (int f = 0; f < k.n_kg(); ++f) {
    if (sbs.entries.at(static_cast<std::size_t>(f)).first) continue;
    ph_sbuendel& b = bundle(k, pg->first, f);
    igl3 pose;
    if (!resect_near(b, *pg->second->pg, false, pose)) continue;
    // Position and rotation are set together here, with no constraint applied to either.
    b.transformieren_absolut(pose);
    b.status = THREE_POINT;
    reweight(b, *pg->second, f);
    sbs.set_defd(static_cast<unsigned long>(f), true);
  }
}

// ---- Consistency pass ---------------------------------------------------------------------------

void postfilter_sync::check_interpolated_frame_mono(const mono_entry& e, pg_pos pg, int frame) {
  check_filled_frame(log, sb_ref{e.kgs, pg->first, frame}, *pg->second->pg, pg == pg_primary, e.ci,
                     true);
}

void postfilter_sync::check_interpolated_frame_stereo(const stereo_entry& e, pg_pos pg,
                                                      int frame) {
  check_filled_frame(log, sb_ref{e.kgs_prim, pg->first, frame}, *pg->second->pg,
                     pg == pg_primary, e.ci, true);
}

void postfilter_sync::check_interpolated_mono(pos_defd_set& s, const mono_entry& e, pg_pos pg) {
  // The walk follows the snapshot, so frames that become defined during the check do not disturb
  // it.
  for_filled_frames(s, [&](int f, fill_part) {
    check_interpolated_frame_mono(e, pg, f);
    report(*e.kgs, pg, f);
  });
}

void postfilter_sync::check_interpolated_stereo(pos_defd_set& s, const stereo_entry& e,
                                                pg_pos pg) {
  for_filled_frames(s, [&](int f, fill_part) {
    check_interpolated_frame_stereo(e, pg, f);
    report(*e.kgs_prim, pg, f);
  });
}

// ---- The mono steps -----------------------------------------------------------------------------

void postfilter_sync::interpol_async_mono(const mono_entry& e, pg_pos pg) {
  pos_defd_set s;
  ph_kgsequenz& k = *e.kgs;
  // A camera held on a point skips resection, and after the check only its rotations are blended
  // again.
  if (held_on_point(e.ci) && pg == pg_primary) {
    collect_pos_defd(s, k, pg);
    interpol_pos_async_mono(s, e, pg);
    interpol_rot_async_mono(s, e, pg);
    check_interpolated_mono(s, e, pg);
    // Picks up the frames the check has just accepted, so the last blend runs between more closely
    // spaced anchors.
    collect_pos_defd(s, k, pg);
    interpol_rot_async_mono(s, e, pg);
  } else {
    collect_pos_defd(s, k, pg);
    // This first fill gives each undefined bundle a position before resection starts from it.
    interpol_pos_async_mono(s, e, pg);
    resect_async_mono(s, e, pg);
    // Resected frames count as anchors only from this new snapshot on.
    collect_pos_defd(s, k, pg);
    interpol_pos_async_mono(s, e, pg);
    interpol_rot_async_mono(s, e, pg);
    check_interpolated_mono(s, e, pg);
    collect_pos_defd(s, k, pg);
    interpol_pos_async_mono(s, e, pg);
    interpol_rot_async_mono(s, e, pg);
  }
  mark_by_status(k, pg);
}

void postfilter_sync::interpol_sync_mono(const mono_entry& e) {
  // collect_pos_defd and sync_groups both rely on a valid primary group, so the test has to come
  // first.
  if (pg_primary == pgs.end()) return;
  pos_defd_set s;
  collect_pos_defd(s, *e.kgs, pg_primary);
  interpol_pos_sync_mono(s, e);
  interpol_rot_sync_mono(s, e);
}

}  // namespace ph
