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

namespace ph {

using sync_detail::apply;
using sync_detail::bundle;
using sync_detail::centre;
using sync_detail::check_group;
using sync_detail::is_mocap_group;
using sync_detail::with_points;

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

bool object_base_sync::dw_ddw_mono_lnkd(const mono_entry& e, int frame, const vec3& c, vec3& g,
                                        mat3& h) {
  const ph_kgsequenz* cams[] = {e.kgs};
  return sum_lnkd(cams, 1, frame, rot_derivs{c}, g, h);
}

bool object_base_sync::dw_ddw_stereo_lnkd(const stereo_entry& e, int frame, const vec3& c,
                                          vec3& g, mat3& h) {
  const ph_kgsequenz* cams[] = {e.kgs_prim, e.kgs_sec};
  return sum_lnkd(cams, 2, frame, rot_derivs{c}, g, h);
}

bool object_base_sync::sum_quat_lnkd(const ph_kgsequenz* const* cams, int n, int frame,
                                     const vec3& c, vec4& g, mat4& h) {
  g = vec4{};
  h = mat4{};
  bool any = false;
  for (auto& [id, p] : pgs) {
    if (!p->l_defd) continue;
    for (int i = 0; i < n; ++i) check_group(*cams[i], id);
    const vec3 cp = apply(p->l, c);
    for (int i = 0; i < n; ++i) {
      if (!sb_defd(*cams[i], id, frame)) continue;
      const ph_sbuendel& sb = bundle(*cams[i], id, frame);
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

bool object_base_sync::dq_ddq_mono_lnkd(const mono_entry& e, int frame, const vec3& c, vec4& g,
                                        mat4& h) {
  const ph_kgsequenz* cams[] = {e.kgs};
  return sum_quat_lnkd(cams, 1, frame, c, g, h);
}

bool object_base_sync::dq_ddq_stereo_lnkd(const stereo_entry& e, int frame, const vec3& c,
                                          vec4& g, mat4& h) {
  const ph_kgsequenz* cams[] = {e.kgs_prim, e.kgs_sec};
  return sum_quat_lnkd(cams, 2, frame, c, g, h);
}

// ---- Rotation-path steps ------------------------------------------------------------------

void object_base_sync::rot_path(const ph_kgsequenz* prim, const ph_kgsequenz* sec, bool sync) {
  const int p0 = i_pg_primary;
  if (p0 < 0 || pg_primary == pgs.end()) throw std::out_of_range("vector::_M_range_check");
  check_group(*prim, p0);
  if (sec != nullptr) check_group(*sec, p0);
  const mono_entry mono{const_cast<ph_kgsequenz*>(prim), nullptr, sync};
  const stereo_entry pair{const_cast<ph_kgsequenz*>(prim), const_cast<ph_kgsequenz*>(sec),
                          nullptr, sync};
  sb_refs taken;
  relink_guard guard(*this, taken);
  if (sync) {
    if (sec == nullptr) {
      unlink_camera(mono, taken);
    } else {
      unlink_stereo(pair, taken);
    }
  } else if (sec == nullptr) {
    unlink_mono_pg(mono, pg_primary, taken);
  } else {
    unlink_stereo_pg(pair, pg_primary, taken);
  }
  const ph_pgruppe& g0 = *pg_primary->second->pg;
  const mat3 r_mean = umath::so3_hom_hnonzero(rot_mean_sbs(prim->sbs.at(p0)));

  // The frames that take part, with their rotation centres in p0 (fixed by every turn).
  const bool every_index = sync && sec == nullptr;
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
  auto build = [&](int f) {
    if (sec == nullptr) {
      build_l_mono(mono, f);
    } else {
      build_l_stereo(pair, f);
    }
  };

  // Levelling to the mean orientation.
  frames([&](int f) {
    if (!sb_defd(*prim, p0, f)) {
      if (sync) build(f);
      return;
    }
    const ph_sbuendel& a = bundle(*prim, p0, f);
    const vec3 c = centre_at(f);
    const mat3 m = sync ? r_mean * umath::trans(a.orn) : r_mean * umath::invert(a.orn);
    if (sync) {
      build(f);
      if (sec == nullptr) {
        rotate_mono_matrix(mono, f, c, m);
      } else {
        rotate_stereo_matrix(pair, f, c, m);
      }
      return;
    }
    bundle(*prim, p0, f).rotieren(m, c);
    if (sec != nullptr) bundle(*sec, p0, f).rotieren(m, c);
  });

  // One common Newton step.
  vec3 g{};
  mat3 h{};
  frames([&](int f) {
    if (sync && sec == nullptr) {
      build(f);
      // Undefined in p0 the frame has no centre and no link: nothing to sum.
      if (!sb_defd(*prim, p0, f)) return;
      vec3 gf{};
      mat3 hf{};
      dw_ddw_mono_lnkd(mono, f, centre_at(f), gf, hf);
      g += gf;
      h += hf;
      return;
    }
    const vec3 c = centre_at(f);
    for (const ph_kgsequenz* k : {prim, sec}) {
      if (k == nullptr) continue;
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
      build(f);
      if (sec == nullptr) {
        rotate_mono(mono, f, c, s);
      } else {
        rotate_stereo(pair, f, c, s);
      }
      return;
    }
    bundle(*prim, p0, f).rotieren(s, c);
    if (sec != nullptr) bundle(*sec, p0, f).rotieren(s, c);
  });
  relink(taken);
}

void object_base_sync::newton_rot_path_async_mono(const mono_entry& e) {
  rot_path(e.kgs, nullptr, false);
}
void object_base_sync::newton_rot_path_async_stereo(const stereo_entry& e) {
  rot_path(e.kgs_prim, e.kgs_sec, false);
}
void object_base_sync::newton_rot_path_sync_mono(const mono_entry& e) {
  rot_path(e.kgs, nullptr, true);
}
void object_base_sync::newton_rot_path_sync_stereo(const stereo_entry& e) {
  rot_path(e.kgs_prim, e.kgs_sec, true);
}

// ---- Free per-frame steps -----------------------------------------------------------------

void object_base_sync::iter_pos_sync_mono(const mono_entry& e, int frame) {
  vec3 g{};
  mat3 h{};
  if (!dx_ddx_mono_lnkd(e, frame, g, h)) return;
  try {
    translate_mono(e, frame, newton_step(h, g));
  } catch (...) {
    rethrow_if_passed_through();
    if (debug) std::cerr << "iter_pos_sync_mono: Problem bei i_sb = " << frame << std::endl;
  }
}

void object_base_sync::iter_rot_sync_mono(const mono_entry& e, int frame, const vec3& c) {
  vec3 g{};
  mat3 h{};
  if (!dw_ddw_mono_lnkd(e, frame, c, g, h)) return;
  try {
    rotate_mono(e, frame, c, newton_step(h, g));
  } catch (...) {
    rethrow_if_passed_through();
    if (debug) std::cerr << "iter_rot_sync_mono: Problem bei i_sb = " << frame << std::endl;
  }
}

void object_base_sync::iter_rot_sync_stereo(const stereo_entry& e, int frame, const vec3& c) {
  vec3 g{};
  mat3 h{};
  if (!dw_ddw_stereo_lnkd(e, frame, c, g, h)) return;
  rotate_stereo(e, frame, c, newton_step(h, g));
}

void object_base_sync::iter_rot_async_stereo(const stereo_entry& e, pg_pos pg, int frame,
                                             const vec3& c) {
  const int id = pg->first;
  check_group(*e.kgs_prim, id);
  check_group(*e.kgs_sec, id);
  if (!sb_defd(*e.kgs_prim, id, frame) || !sb_defd(*e.kgs_sec, id, frame)) return;
  ph_sbuendel& a = bundle(*e.kgs_prim, id, frame);
  ph_sbuendel& b = bundle(*e.kgs_sec, id, frame);
  vec3 g{};
  mat3 h{};
  with_points(*pg->second, frame, [&](const auto& ps) {
    g = dw_dev(a, ps, c) + dw_dev(b, ps, c);
    h = ddw_dev(a, ps, c) + ddw_dev(b, ps, c);
  });
  const vec3 s = newton_step(h, g);
  a.rotieren(s, c);
  b.rotieren(s, c);
}

void object_base_sync::iter_rot_async_mono(const mono_entry& e, pg_pos pg, int frame,
                                           const vec3& c) {
  const int id = pg->first;
  check_group(*e.kgs, id);
  if (!sb_defd(*e.kgs, id, frame)) return;
  ph_sbuendel& sb = bundle(*e.kgs, id, frame);
  const ph_pgruppe& g = *pg->second->pg;
  if (common_weighted_at_least(sb, g, 2)) {
    sb.rotieren(newton_step(ddw_dev(sb, g, c), dw_dev(sb, g, c)), c);
  } else if (common_weighted_at_least(sb, g, 1)) {
    aim_single_ray(e, pg, frame);
  }
}

void object_base_sync::aim_single_ray(const mono_entry& e, pg_pos pg, int frame) {
  try {
    ph_sbuendel& sb = bundle(*e.kgs, pg->first, frame);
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

void object_base_sync::newton_rot_qcon_sync_mono(const mono_entry& e, int frame, const vec3& c) {
  const int p0 = i_pg_primary;
  if (p0 < 0) throw std::out_of_range("vector::_M_range_check");
  check_group(*e.kgs, p0);
  if (!sb_defd(*e.kgs, p0, frame)) return;
  const quat q = orientation_of(bundle(*e.kgs, p0, frame));
  vec4 g{};
  mat4 h{};
  if (!dq_ddq_mono_lnkd(e, frame, c, g, h)) return;
  const quat dq = qcon_correction(rcon_of(e.ci), q, h, g, frame);
  rotate_mono(e, frame, c, umath::so3alg_map_hnonzero(dq));
}

void object_base_sync::newton_rot_qcon_sync_stereo(const stereo_entry& e, int frame,
                                                   const vec3& c) {
  const int p0 = i_pg_primary;
  if (p0 < 0) throw std::out_of_range("vector::_M_range_check");
  check_group(*e.kgs_prim, p0);
  check_group(*e.kgs_sec, p0);
  if (!sb_defd(*e.kgs_prim, p0, frame) || !sb_defd(*e.kgs_sec, p0, frame)) return;
  const quat q = umath::unit(orientation_of(bundle(*e.kgs_prim, p0, frame)) +
                             orientation_of(bundle(*e.kgs_sec, p0, frame)));
  vec4 g{};
  mat4 h{};
  if (!dq_ddq_stereo_lnkd(e, frame, c, g, h)) return;
  const quat dq = qcon_correction(rcon_of(e.ci), q, h, g, frame);
  rotate_stereo(e, frame, c, umath::so3alg_map_hnonzero(dq));
}

void object_base_sync::newton_rot_qcon_async_mono(const mono_entry& e, pg_pos pg, int frame,
                                                  const vec3& c) {
  const int id = pg->first;
  check_group(*e.kgs, id);
  if (!sb_defd(*e.kgs, id, frame)) return;
  ph_sbuendel& sb = bundle(*e.kgs, id, frame);
  const ph_pgruppe& g = *pg->second->pg;
  const quat q = orientation_of(sb);
  vec4 grad{};
  mat4 hess{};
  dq_ddq_dev(sb, g, c, grad, hess);
  sb.rotieren(qcon_correction(rcon_of(e.ci), q, hess, grad, frame), c);
}

void object_base_sync::newton_rot_qcon_async_stereo(const stereo_entry& e, int frame,
                                                    const vec3& c) {
  const int p0 = i_pg_primary;
  if (p0 < 0 || pg_primary == pgs.end()) throw std::out_of_range("vector::_M_range_check");
  check_group(*e.kgs_prim, p0);
  check_group(*e.kgs_sec, p0);
  if (!sb_defd(*e.kgs_prim, p0, frame) || !sb_defd(*e.kgs_sec, p0, frame)) return;
  ph_sbuendel& a = bundle(*e.kgs_prim, p0, frame);
  ph_sbuendel& b = bundle(*e.kgs_sec, p0, frame);
  const quat q = orientation_of(a);
  vec4 grad{};
  mat4 hess{};
  dq_ddq_dev(a, *pg_primary->second->pg, c, grad, hess);
  const quat dq = qcon_correction(rcon_of(e.ci), q, hess, grad, frame);
  a.rotieren(dq, c);
  b.rotieren(dq, c);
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

void object_base_sync::step_frame_mono(const mono_entry& e, int frame, const vec3& t) {
  const int cur = i_pg_current;
  const pgroup_entry& gc = entry(cur);
  const vec3 p = gc.pgi->get_pivot_sync(sb_ref{e.kgs, cur, frame});
  const ph_sbuendel& sb = bundle(*e.kgs, cur, frame);
  const vec3 m = centre(*e.kgs, sb);
  build_l_mono(e, frame);
  const vec3 t1 = project_target(*this, e.ci, t, frame);
  translate_mono_ziel(e, frame, p, t1 - sb.pos);
  for (int i = 0; i < 5; ++i) {
    if (use_qcon(e.ci)) {
      newton_rot_qcon_sync_mono(e, frame, m);
    } else {
      iter_rot_sync_mono(e, frame, m);
    }
  }
}

void object_base_sync::step_frame_stereo(const stereo_entry& e, int frame, const vec3& t) {
  const int cur = i_pg_current;
  build_l_stereo(e, frame);
  const vec3 t1 = project_target(*this, e.ci, t, frame);
  const vec3 p = entry(cur).pgi->get_pivot_sync(sb_ref{e.kgs_prim, cur, frame});
  const vec3 m = pivot(sb_ref{e.kgs_prim, cur, frame}, sb_ref{e.kgs_sec, cur, frame});
  translate_stereo_ziel(e, frame, p, t1 - m);
  for (int i = 0; i < 5; ++i) {
    if (use_qcon(e.ci)) {
      newton_rot_qcon_sync_stereo(e, frame, t);
    } else {
      iter_rot_sync_stereo(e, frame, t);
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
    std::cerr << "object_base_sync::get_pg_lnkd_sync: lnkd, but not defd (" << code << ")"
              << std::endl;
  }
  out.push_back({k, id, frame});
}

}  // namespace

void object_base_sync::get_pg_lnkd_sync(sb_refs& out, int id, int frame) {
  out.clear();
  for (const mono_entry& m : sync_mono) {
    check_group(*m.kgs, id);
    if (frame < m.kgs->n_kg()) take_linked(out, m.kgs, id, frame, 1);
  }
  for (const stereo_entry& s : sync_stereo) {
    check_group(*s.kgs_prim, id);
    check_group(*s.kgs_sec, id);
    if (frame < s.kgs_prim->n_kg()) take_linked(out, s.kgs_prim, id, frame, 2);
    if (frame < s.kgs_sec->n_kg()) take_linked(out, s.kgs_sec, id, frame, 3);
  }
}

void object_base_sync::get_pg_lnkd_sync(sb_refs& out, const mono_entry& e, int frame) {
  out.clear();
  for (auto& [id, g] : pgs) take_linked(out, e.kgs, id, frame, 4);
}

void object_base_sync::get_pg_lnkd_sync(sb_refs& out, const stereo_entry& e, int frame) {
  out.clear();
  for (auto& [id, g] : pgs) {
    check_group(*e.kgs_prim, id);
    check_group(*e.kgs_sec, id);
    take_linked(out, e.kgs_prim, id, frame, 5);
    take_linked(out, e.kgs_sec, id, frame, 7);
  }
}

void object_base_sync::unlink_reweight_lnkd_sync(const mono_entry& e, int frame, sb_refs& out) {
  get_pg_lnkd_sync(out, e, frame);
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
