// Rotation steps of the engine: the linked so(3) and quaternion sums, the rotation-path steps
// of cameras with one orientation for the whole path, and the per-frame steps of single
// frames with their choice between the free and the constrained quaternion step.
#include <iostream>

#include "core/objects/ph_sb_pg.h"
#include "core/objects/ph_sbs_stat.h"
#include "core/sync/ph_object_base_sync.h"
#include "core/sync/ph_reweight.h"
#include "core/sync/ph_sync_detail.h"
#include "numerics/umath_fnkt.h"
#include "util/kiv_range_check.h"
#include "util/kiv_report.h"

namespace ph {

using sync_detail::apply;
using sync_detail::centre;
using sync_detail::rig_defd_in;
using sync_detail::with_step_points;

namespace {

vec3 newton_step(const mat3& h, const vec3& g) { return -(umath::invert(h) * g); }

quat orientation_of(const ph_sbuendel& sb) { return umath::hunit_map_so3(sb.orn); }

// Matrix of p -> u ^ p. A group's orientation is r_l ^ q of the current group's q, so its
// quaternion gradient comes back by the transpose of left multiplication by r_l, which is
// left multiplication by u = r_l* (the rotation R_T); right multiplication by u would turn the
// gradient about the wrong side and agree only where R_l = I.
mat4 left_product(const quat& u) {
  const double w = u.w, x = u.v[0], y = u.v[1], z = u.v[2];
  return {w, -x, -y, -z, x, w, -z, y, y, z, w, -x, z, -y, x, w};
}

struct rot_derivs {
  vec3 pivot;
  template <class T>
  void operator()(const ph_sbuendel& sb, const T& ps, const pgroup_entry& p, vec3& g,
                  mat3& h) const {
    const vec3 cp = apply(p.l, pivot);
    g = dw_dev(sb, ps, cp);
    h = ddw_dev(sb, ps, cp);
  }
};

// The constraint's quaternion step from q, projected back onto the constraint: dq = q' q^-1.
quat qcon_correction(const pntc2::rot_constraint_base& rc, const quat& q, const mat4& h,
                     const vec4& g, int frame) {
  vec4 d{};
  rc.iter_newton(q, h, g, d, frame);
  const quat q1 = rc.proj(q + umath::to_quaternion(d), frame);
  return q1 ^ umath::invert(q);
}

// A camera without a constraint object steps as a free one: the plain step on the unit
// quaternion sphere of the identity constraint, which is stateless and shared.
const pntc2::rot_constraint_base& rcon_of(const constraint_info* ci) {
  static const pntc2::rot_constraint_id free_rotation;
  if (ci == nullptr || !ci->rot_constraint) return free_rotation;
  return *ci->rot_constraint;
}

}  // namespace

// ---- Linked sums --------------------------------------------------------------------------

bool object_base_sync::dw_ddw_lnkd(const rig& r, int frame, const vec3& c, vec3& g, mat3& h) {
  return sum_lnkd(r, frame, rot_derivs{c}, g, h);
}

bool object_base_sync::dq_ddq_lnkd(const rig& r, int frame, const vec3& c, vec4& g, mat4& h) {
  g = vec4{};
  h = mat4{};
  bool any = false;
  for (auto& [id, p] : pgs) {
    if (!p->l_defd) continue;
    for (const ph_kgsequenz* k : r) check_group(*k, id);
    const vec3 cp = apply(p->l, c);
    for (const ph_kgsequenz* k : r) {
      if (!sb_defd(*k, id, frame)) continue;
      const ph_sbuendel& sb = bundle(*k, id, frame);
      vec4 gp{};
      mat4 hp{};
      with_points(*p, frame, [&](const auto& ps) { dq_ddq_dev(sb, ps, cp, gp, hp); });
      p->check_l_defd();
      const mat4 q = left_product(umath::unit(umath::hunit_map_so3(p->l_inv.m)));
      g += q * gp;
      h += q * hp * umath::trans(q);
      any = true;
    }
  }
  return any;
}

bool object_base_sync::dw_ddw_mono_lnkd(const mono_entry& e, int frame, const vec3& c, vec3& g,
                                        mat3& h) {
  return dw_ddw_lnkd(e, frame, c, g, h);
}
bool object_base_sync::dq_ddq_mono_lnkd(const mono_entry& e, int frame, const vec3& c, vec4& g,
                                        mat4& h) {
  return dq_ddq_lnkd(e, frame, c, g, h);
}

// ---- Rotation-path steps ------------------------------------------------------------------

void object_base_sync::newton_rot_path(const rig& r, reach how) {
  const int p0 = i_pg_primary;
  if (p0 < 0 || pg_primary == pgs.end()) kiv::throw_range_check();
  const ph_kgsequenz* const prim = &r.primary();
  const ph_kgsequenz* const sec = r.secondary();
  const bool sync = how == reach::linked;
  check_group(*prim, p0);
  if (sec != nullptr) check_group(*sec, p0);
  sb_refs taken;
  relink_guard guard(*this, taken);
  if (sync) {
    unlink(r, taken);
  } else {
    unlink_pg(r, pg_primary, taken);
  }
  const ph_pgruppe& g0 = *pg_primary->second->pg;
  const mat3 r_mean = umath::so3_hom_hnonzero(rot_mean_sbs(prim->sbs.at(p0)));

  // The frames that take part, with their rotation centres in p0 (fixed by every turn). A
  // synchronised mono camera visits every frame index: its links are rebuilt also where it is
  // undefined in p0, and nothing is summed there.
  const bool every_index = sync && !r.pair();
  auto frames = [&](auto f) {
    if (every_index) {
      for (int i = 0; i < prim->n_kg(); ++i) f(i);
      return;
    }
    for (unsigned long i : prim->sbs.at(p0).defined) {
      if (sec != nullptr && !sb_defd(*sec, p0, static_cast<int>(i))) continue;
      if (!sync || sec != nullptr) check_if_cancelled();
      f(static_cast<int>(i));
    }
  };
  auto centre_at = [&](int f) {
    if (sec != nullptr) return pivot(sb_ref{prim, p0, f}, sb_ref{sec, p0, f});
    return centre(*prim, bundle(*prim, p0, f));
  };

  // Levelling to the mean orientation.
  frames([&](int f) {
    if (!sb_defd(*prim, p0, f)) {
      if (sync) build_l(r, f);
      return;
    }
    const ph_sbuendel& a = bundle(*prim, p0, f);
    const vec3 c = centre_at(f);
    const mat3 m = sync ? r_mean * umath::trans(a.orn) : r_mean * umath::invert(a.orn);
    if (sync) {
      build_l(r, f);
      rotate_matrix(r, f, c, m);
      return;
    }
    for (const ph_kgsequenz* k : r) bundle(*k, p0, f).rotieren(m, c);
  });

  // One common Newton step. The synchronised mono camera sums over its linked groups; the
  // others sum in p0, where their frames are defined.
  vec3 g{};
  mat3 h{};
  frames([&](int f) {
    if (every_index) {
      build_l(r, f);
      // Undefined in p0 the frame has no centre and no link: nothing to sum.
      if (!sb_defd(*prim, p0, f)) return;
      vec3 gf{};
      mat3 hf{};
      dw_ddw_lnkd(r, f, centre_at(f), gf, hf);
      g += gf;
      h += hf;
      return;
    }
    const vec3 c = centre_at(f);
    for (const ph_kgsequenz* k : r) {
      const ph_sbuendel& sb = bundle(*k, p0, f);
      g += dw_dev(sb, g0, c);
      h += ddw_dev(sb, g0, c);
    }
  });
  const vec3 s = newton_step(h, g);

  frames([&](int f) {
    if (!sb_defd(*prim, p0, f)) return;
    const vec3 c = centre_at(f);
    if (sync) {
      build_l(r, f);
      rotate(r, f, c, s);
      return;
    }
    for (const ph_kgsequenz* k : r) bundle(*k, p0, f).rotieren(s, c);
  });
  relink(taken);
}

void object_base_sync::newton_rot_path_async_mono(const mono_entry& e) {
  newton_rot_path(e, reach::one_group);
}
void object_base_sync::newton_rot_path_async_stereo(const stereo_entry& e) {
  newton_rot_path(e, reach::one_group);
}
void object_base_sync::newton_rot_path_sync_mono(const mono_entry& e) {
  newton_rot_path(e, reach::linked);
}
void object_base_sync::newton_rot_path_sync_stereo(const stereo_entry& e) {
  newton_rot_path(e, reach::linked);
}

// ---- Free per-frame steps -----------------------------------------------------------------

void object_base_sync::iter_pos_sync_mono(const mono_entry& e, int frame) {
  newton_pos_sync(e, frame);
}

void object_base_sync::iter_rot_sync(const rig& r, int frame, const vec3& c) {
  vec3 g{};
  mat3 h{};
  if (!dw_ddw_lnkd(r, frame, c, g, h)) return;
  step_or_skip(r, "iter_rot_sync_mono", frame, [&] { rotate(r, frame, c, newton_step(h, g)); });
}

void object_base_sync::iter_rot_async(const rig& r, pg_pos pg, int frame, const vec3& c) {
  const int id = pg->first;
  if (!rig_defd_in(r, id, frame)) return;
  // A mono camera needs two weighted rays in common with the group for the Newton turn: with
  // one the turn is undetermined about that ray, so the camera is aimed along it instead;
  // with none it stays. A pair's two cameras determine the turn together.
  if (!r.pair()) {
    const ph_sbuendel& sb = bundle(r.primary(), id, frame);
    const ph_pgruppe& g = *pg->second->pg;
    if (!common_weighted_at_least(sb, g, 2)) {
      if (common_weighted_at_least(sb, g, 1)) {
        aim_single_ray(r, pg, frame);
      }
      return;
    }
  }
  with_step_points(r, *pg->second, frame,
                   [&](const auto& ps) { newton_rot_in(r, id, frame, ps, c); });
}

void object_base_sync::iter_rot_sync_mono(const mono_entry& e, int frame, const vec3& c) {
  iter_rot_sync(e, frame, c);
}
void object_base_sync::iter_rot_async_mono(const mono_entry& e, pg_pos pg, int frame,
                                           const vec3& c) {
  iter_rot_async(e, pg, frame, c);
}

void object_base_sync::aim_single_ray(const rig& r, pg_pos pg, int frame) {
  try {
    ph_sbuendel& sb = bundle(r.primary(), pg->first, frame);
    const ph_pgruppe& g = *pg->second->pg;
    for (cc_iterator<ph_pgruppe> it(sb, g); it.valid(); ++it) {
      if (it.ray().w_stat() == 0) continue;
      const pg_point& p = it.point();
      const vec3 u = p.inf ? p.p_trf : umath::unit(p.p_trf - sb.pos);
      sb.rotieren(umath::ee_so3(it.ray().trf.dir, u), sb.pos);
      return;
    }
  } catch (...) {
    rethrow_if_passed_through();
  }
}

// ---- Steps under a rotation constraint ----------------------------------------------------

bool object_base_sync::use_qcon(const constraint_info* ci) const {
  return i_pg_primary >= 0 && i_pg_current == i_pg_primary && ci != nullptr &&
         ci->rot_constraint && ci->rot_constraint->is_established() &&
         rcon_follows_path(ci->rot_kind);
}

void object_base_sync::newton_rot_qcon_sync(const rig& r, int frame, const vec3& c) {
  const int p0 = i_pg_primary;
  if (p0 < 0) kiv::throw_range_check();
  if (!rig_defd_in(r, p0, frame)) return;
  // The orientation the constraint holds: a mono camera's own; for a pair the mean of its
  // two cameras, which differ by the pair's own turn between them.
  const quat q = !r.pair() ? orientation_of(bundle(r.primary(), p0, frame))
                           : umath::unit(orientation_of(bundle(r.primary(), p0, frame)) +
                                         orientation_of(bundle(*r.secondary(), p0, frame)));
  vec4 g{};
  mat4 h{};
  if (!dq_ddq_lnkd(r, frame, c, g, h)) return;
  const quat dq = qcon_correction(rcon_of(r.ci), q, h, g, frame);
  rotate(r, frame, c, umath::so3alg_map_hnonzero(dq));
}

void object_base_sync::newton_rot_qcon_async(const rig& r, pg_pos pg, int frame,
                                             const vec3& c) {
  const int id = pg->first;
  if (!rig_defd_in(r, id, frame)) return;
  const ph_sbuendel& a = bundle(r.primary(), id, frame);
  const quat q = orientation_of(a);
  vec4 grad{};
  mat4 hess{};
  dq_ddq_dev(a, *pg->second->pg, c, grad, hess);
  const quat dq = qcon_correction(rcon_of(r.ci), q, hess, grad, frame);
  for (const ph_kgsequenz* k : r) bundle(*k, id, frame).rotieren(dq, c);
}

void object_base_sync::newton_rot_qcon_sync_mono(const mono_entry& e, int frame, const vec3& c) {
  newton_rot_qcon_sync(e, frame, c);
}
void object_base_sync::newton_rot_qcon_async_mono(const mono_entry& e, pg_pos pg, int frame,
                                                  const vec3& c) {
  newton_rot_qcon_async(e, pg, frame, c);
}

// ---- Composite steps ----------------------------------------------------------------------

namespace {

vec3 project_target(const object_base_sync& s, const constraint_info* ci, const vec3& t,
                    int frame) {
  if (s.i_pg_primary < 0 || s.i_pg_current != s.i_pg_primary || ci == nullptr) return t;
  if (!ci->pos_constraint || !ci->pos_constraint->established || ci->pos_kind == pcon_none)
    return t;
  return ci->pos_constraint->proj(t, frame);
}

}  // namespace

void object_base_sync::step_frame(const rig& r, int frame, const vec3& t) {
  const int cur = i_pg_current;
  const sb_ref a{&r.primary(), cur, frame};
  // Where the move starts and what the turns are about. A mono camera is moved from its
  // position and turns about its rotation centre as it was before the move; a pair is moved
  // from its common pivot and turns about t, the centre it was sent to.
  vec3 p{}, from{}, about{}, t1{};
  if (!r.pair()) {
    p = entry(cur).pgi->get_pivot_sync(a);
    const ph_sbuendel& sb = bundle(r.primary(), cur, frame);
    from = sb.pos;
    about = centre(r.primary(), sb);
    build_l(r, frame);
    t1 = project_target(*this, r.ci, t, frame);
  } else {
    build_l(r, frame);
    t1 = project_target(*this, r.ci, t, frame);
    p = entry(cur).pgi->get_pivot_sync(a);
    from = pivot(a, sb_ref{r.secondary(), cur, frame});
    about = t;
  }
  translate_ziel(r, frame, p, t1 - from);
  for (int i = 0; i < 5; ++i) {
    if (use_qcon(r.ci)) {
      newton_rot_qcon_sync(r, frame, about);
    } else {
      iter_rot_sync(r, frame, about);
    }
  }
}

// ---- Linked bundles of one frame ----------------------------------------------------------

namespace {

void take_linked(std::vector<sb_ref>& out, const ph_kgsequenz* k, int id, int frame, int code) {
  const ph_sbsequenz& s = k->sbs.at(static_cast<std::size_t>(id));
  if (frame < 0 || static_cast<unsigned long>(frame) >= s.size()) return;
  const auto& en = s.entries[static_cast<std::size_t>(frame)];
  if (!en.second.linked_to_pg) return;
  if (!en.first) {
    kiv::report_line(LOG_ERR) << "object_base_sync::get_pg_lnkd_sync: lnkd, but not defd (" << code
                              << ")";
  }
  out.push_back({k, id, frame});
}

}  // namespace

void object_base_sync::get_pg_lnkd_sync(sb_refs& out, int id, int frame) {
  // The report names the sequence: 1 a mono camera, 2 and 3 a pair's primary and secondary.
  static constexpr int codes[2][2] = {{1, 0}, {2, 3}};
  out.clear();
  for_sync_rigs([&](const rig& r) {
    for (const ph_kgsequenz* k : r) check_group(*k, id);
    for (int i = 0; i < r.n; ++i) {
      if (frame < r.cams[i]->n_kg()) take_linked(out, r.cams[i], id, frame, codes[r.n - 1][i]);
    }
  });
}

void object_base_sync::get_pg_lnkd_sync(sb_refs& out, const rig& r, int frame) {
  // The report names the sequence: 4 a mono camera, 5 and 7 a pair's primary and secondary.
  static constexpr int codes[2][2] = {{4, 0}, {5, 7}};
  out.clear();
  for (auto& [id, g] : pgs) {
    for (const ph_kgsequenz* k : r) check_group(*k, id);
    for (int i = 0; i < r.n; ++i) take_linked(out, r.cams[i], id, frame, codes[r.n - 1][i]);
  }
}

void object_base_sync::unlink_reweight_lnkd_sync(const rig& r, int frame, sb_refs& out) {
  get_pg_lnkd_sync(out, r, frame);
  for (const sb_ref& r : out) {
    pgroup_entry& g = entry(r.i_pg);
    g.pgi->sub(*r.kgs, r.i_pg, r.i_frame);
    ph_sbuendel& sb = r.sb();
    if (is_mocap_group(*g.pgi)) {
      wichten(sb, g.slices.slices.at(static_cast<std::size_t>(frame)));
    } else {
      wichten(sb, *g.pg);
    }
  }
}

}  // namespace ph
