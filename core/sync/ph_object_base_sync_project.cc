// Projection of mono camera poses onto their established rotation and position constraints,
// in the primary group: an unsynchronised camera is corrected there alone, a synchronised
// camera's correction is carried into every group through the frame's links. A correction
// that is exactly nothing leaves the frame untouched, bit for bit.
#include "core/objects/ph_kernels.h"
#include "core/sync/ph_object_base_sync.h"
#include "core/sync/ph_sync_detail.h"

namespace ph {

using sync_detail::centre;

namespace {

bool same(const quat& a, const quat& b) {
  return a.w == b.w && a.v[0] == b.v[0] && a.v[1] == b.v[1] && a.v[2] == b.v[2];
}

bool is_zero(const vec3& v) { return v[0] == 0 && v[1] == 0 && v[2] == 0; }

bool rcon_established(const constraint_info* ci) {
  return ci != nullptr && ci->rot_constraint && ci->rot_constraint->is_established();
}

bool pcon_established(const constraint_info* ci) {
  return ci != nullptr && ci->pos_constraint && ci->pos_constraint->established;
}

// The zoom follows the camera's distance to the pivot; a camera on its pivot keeps its zoom.
void scale_zoom_by_distance(ph_kgsequenz& k, int frame, double before, double after) {
  if (k.dynamic_zoom && before != 0) k.scale_zoom(frame, after / before);
}

}  // namespace

void object_base_sync::project_rot_async_mono(const mono_entry& e) {
  project_rot(e, reach::one_group);
}
void object_base_sync::project_rot_sync_mono(const mono_entry& e) {
  project_rot(e, reach::linked);
}
void object_base_sync::project_pos_async_mono(const mono_entry& e) {
  project_pos(e, reach::one_group);
}
void object_base_sync::project_pos_sync_mono(const mono_entry& e) {
  project_pos(e, reach::linked);
}

// q' = proj(q) and the turn dq = q' q^-1 about the frame's pivot: of the bundle in p0 alone,
// or carried into every group as a rotation vector.
void object_base_sync::project_rot(const mono_entry& e, reach how) {
  const bool sync = how == reach::linked;
  const int p0 = i_pg_primary;
  check_group(*e.kgs, p0);
  sb_refs taken;
  relink_guard guard(*this, taken);
  unlink(e, taken);
  if (rcon_established(e.ci)) {
    const pginfo& pgi = *entry(p0).pgi;
    const pntc2::rot_constraint_base& rc = *e.ci->rot_constraint;
    for (unsigned long i : e.kgs->sbs.at(static_cast<std::size_t>(p0)).defined) {
      const int f = static_cast<int>(i);
      const vec3 c = pgi.get_pivot(sb_ref{e.kgs, p0, f});
      ph_sbuendel& sb = bundle(*e.kgs, p0, f);
      const quat q = detail::orientation_quaternion(sb.orn);
      const quat q1 = rc.proj(q, f);
      if (same(q1, q)) continue;
      const quat dq = q1 ^ umath::invert(q);
      if (!sync) {
        sb.rotieren(dq, c);
        continue;
      }
      const vec3 w = umath::so3alg_map_hnonzero(dq);
      build_l(e, f);
      rotate(e, f, c, w);
    }
  }
  relink(taken);
}

// The rotation centre m onto the constraint, d = m' - m. Unsynchronised: a pure translation
// for a pivot at the camera, else the move that keeps the pivot in view (within the rotation
// constraint when it is established). Synchronised: the pivot-keeping move in every group.
void object_base_sync::project_pos(const mono_entry& e, reach how) {
  const bool sync = how == reach::linked;
  const int p0 = i_pg_primary;
  check_group(*e.kgs, p0);
  if (!pcon_established(e.ci)) return;
  sb_refs taken;
  relink_guard guard(*this, taken);
  unlink(e, taken);
  const pginfo& pgi = *entry(p0).pgi;
  const bool locked = rcon_established(e.ci);
  for (unsigned long i : e.kgs->sbs.at(static_cast<std::size_t>(p0)).defined) {
    const int f = static_cast<int>(i);
    const sb_ref ref{e.kgs, p0, f};
    const vec3 c = pgi.get_pivot(ref);
    ph_sbuendel& sb = bundle(*e.kgs, p0, f);
    const vec3 m = centre(*e.kgs, sb);
    const vec3 d = e.ci->project_pcon(m, f) - m;
    if (is_zero(d)) continue;
    const vec3 x = sb.pos;
    if (sync) {
      build_l(e, f);
      translate_ziel(e, f, c, d);
    } else if (pgi.get_pivot_semantics(ref) == pgi_pivot_info::sb_position) {
      sb.translatieren(d);
      continue;
    } else if (locked) {
      sb.translatieren_ziel_rcon(d, c, *e.ci->rot_constraint, f);
    } else {
      sb.translatieren_ziel(d, c);
    }
    // The zoom is the camera's, not a group's: scaled once.
    scale_zoom_by_distance(*e.kgs, f, umath::norm2(x - c), umath::norm2(x + d - c));
  }
  relink(taken);
}

}  // namespace ph
