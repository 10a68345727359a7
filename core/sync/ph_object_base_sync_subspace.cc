// Constraint-subspace iterations: whole-path steps of a constrained camera inside the freedom
// its constraints leave. First up to three position steps, each a rigid change of every
// rotation centre together (translation, rotation and scaling about the position constraint's
// reference point x0) whose length the constraint decides; then one common rotation of every
// frame about its own rotation centre inside the rotation constraint's free rotations. The
// constraint is always moved before any camera, so that it stays established for the moved
// path. Every bundle taken out of its group is put back on every exit.
#include <algorithm>
#include <cmath>

#include "core/constraints/ph_shear.h"
#include "core/objects/ph_error.h"
#include "core/objects/ph_kernels.h"
#include "core/sync/ph_object_base_sync.h"
#include "core/sync/ph_sync_detail.h"
#include "core/sync/ph_sync_no_info.h"

namespace ph {

using sync_detail::apply;
using sync_detail::bundle;
using sync_detail::centre;
using sync_detail::check_group;

namespace {

using pntc2::symm::pa_dependency_enum;

bool pos_part_active(const constraint_info* ci) {
  return ci != nullptr && ci->pos_constraint && ci->pos_constraint->established &&
         ci->pos_kind != pcon_none;
}

bool rot_part_active(const constraint_info* ci) {
  return ci != nullptr && ci->rot_constraint && ci->rot_constraint->is_established() &&
         rcon_follows_path(ci->rot_kind);
}

// The fixed-camera-position kinds leave the path only its common translation.
bool translation_only(const constraint_info& ci) { return pcon_fixes_position(ci.pos_kind); }

bool is_zero(const vec3& v) { return v[0] == 0 && v[1] == 0 && v[2] == 0; }

// Whether the free rotations leave anything to turn.
bool has_free_rotation(const pntc2::symm::pa_space& f) {
  for (const auto& c : f.components) {
    if (c.dependency != pa_dependency_enum::empty) return true;
  }
  return false;
}

// The rotation step from the summed g and H: the full Newton step when the rotations are free
// in every direction, else the one-dimensional step along the first free axis. False when the
// step is nothing (a zero curvature along the axis leaves it undefined).
bool rotation_step(const pntc2::symm::pa_space& f, const vec3& g, const mat3& h, vec3& s) {
  bool total = false;
  for (const auto& c : f.components) total = total || c.dependency == pa_dependency_enum::total;
  if (total) {
    s = -(umath::invert(h) * g);
  } else {
    const vec3 a = umath::unit(f.components.front().direction);
    const double curvature = a * (h * a);
    if (curvature == 0) return false;
    s = a * (-(a * g) / curvature);
  }
  return !is_zero(s);
}

quat quaternion_of(const vec3& s) {
  const double theta = umath::norm2(s);
  if (theta == 0) return quat{1, vec3{}};
  return quat{std::cos(theta / 2), s * (std::sin(theta / 2) / theta)};
}

// The constraint takes the position step first; the frames' translations are then formed
// from the moved reference point, which its own rotation and scaling leave in place.
struct position_move {
  position_move(pntc2::pos_constraint_base& pcon, int mode, const vec3& v, double l)
      : mode(mode), v(v), l(l) {
    if (mode == 1) m = umath::so3_map_so3alg(v);
    switch (mode) {
      case 0:
        pcon.translate(v);
        break;
      case 1:
        pcon.rotate(m);
        break;
      default:
        pcon.scale(1 + l);
        break;
    }
    x0 = pcon.x0;
  }
  // The translation of a frame whose rotation centre is c.
  vec3 at(const vec3& c) const {
    switch (mode) {
      case 0:
        return v;
      case 1:
        return m * (c - x0) + x0 - c;
      default:
        return (c - x0) * (1 + l) + x0 - c;
    }
  }

  int mode;
  vec3 v;
  double l;
  mat3 m = mat3::identity();
  vec3 x0;
};

// The zoom follows the distance to the pivot; a centre on its pivot keeps the frame's zoom.
double zoom_factor(const vec3& c, const vec3& t, const vec3& p) {
  const double before = umath::norm2(c - p);
  if (before == 0) return 1;
  return umath::norm2(c + t - p) / before;
}

void scale_zoom(ph_kgsequenz& k, int frame, double factor) {
  if (factor != 1) k.scale_zoom(frame, factor);
}

// Both cameras of a pair by one factor, when the primary's zoom is being calculated.
void scale_zoom_pair(const stereo_entry& e, int frame, double factor) {
  if (!e.kgs_prim->dynamic_zoom) return;
  scale_zoom(*e.kgs_prim, frame, factor);
  scale_zoom(*e.kgs_sec, frame, factor);
}

// The context and the inserter give every entry its camera's constraint information: a
// constrained step reached without it is a fault of the caller, named by the step.
pntc2::pos_constraint_base& pcon_of(
    const constraint_info* ci, std::source_location step = std::source_location::current()) {
  if (ci == nullptr || !ci->pos_constraint) no_constraint_info(step);
  return *ci->pos_constraint;
}

// The three path steps under the position constraint from the list's shear sums, each taken
// on the poses the previous one left; the fixed-position kinds of a mono camera take only
// the translation. move(mode, v, l) applies one step.
template <class E, class Move>
void position_steps(const constraint_info& ci, const std::vector<E>& list, const ph_pgruppe& g0,
                    bool all_three, Move move) {
  pntc2::pos_constraint_base& pcon = *ci.pos_constraint;
  vec3 g{}, step{};
  mat3 h{};
  ci.dx_ddx_shr_dev(list, g0, g, h);
  if (pcon.iter_newton_x_mannigfaltigkeit(h, g, step)) move(0, step, 1.0);
  if (!all_three) return;
  ci.dw_ddw_shr_dev(list, g0, g, h);
  if (pcon.iter_newton_w_mannigfaltigkeit(h, g, step)) move(1, step, 1.0);
  double dl = 0, ddl = 0, l = 0;
  ci.dl_ddl_shr_dev(list, g0, dl, ddl);
  if (pcon.iter_newton_l_mannigfaltigkeit(ddl, dl, l)) move(2, vec3{}, l);
}

// Turns the rotation constraint by the common rotation step of the path, whose derivatives
// sums(g, h) adds up; false, nothing turned, when the free rotations leave no step.
template <class Sums>
bool turn_constraint(pntc2::rot_constraint_base& rcon, Sums sums, vec3& s) {
  const pntc2::symm::pa_space free = rcon.get_pa_space();
  if (!has_free_rotation(free)) return false;
  vec3 g{};
  mat3 h{};
  sums(g, h);
  if (!rotation_step(free, g, h, s)) return false;
  rcon.rotate(quaternion_of(s));
  return true;
}
}  // namespace

// ---- Lists and the pair's frame links -----------------------------------------------------

namespace {

// The pair's frames defined for both cameras in p0, with the primary's plain pivot records.
std::vector<ci_sb_stereo_entry> stereo_list(const object_base_sync& s, const stereo_entry& e) {
  std::vector<ci_sb_stereo_entry> list;
  const int p0 = s.i_pg_primary;
  const pginfo& pgi = *s.pg_primary->second->pgi;
  for (unsigned long i : e.kgs_prim->sbs.at(static_cast<std::size_t>(p0)).defined) {
    const int f = static_cast<int>(i);
    if (!sb_defd(*e.kgs_sec, p0, f)) continue;
    const sb_ref a{e.kgs_prim, p0, f};
    list.push_back({a, sb_ref{e.kgs_sec, p0, f}, pgi.get_pivot(a), pgi.get_pivot_semantics(a)});
  }
  return list;
}

// Holds r for the scope guard only while it is linked, so that an exception links again what
// was taken out and nothing else.
void hold_if_linked(object_base_sync::sb_refs& held, const sb_ref& r) {
  held.clear();
  if (r.sb().linked_to_pg) held.push_back(r);
}

}  // namespace

void object_base_sync::unlink_stereo_frame_exactly(const stereo_entry& e, int frame,
                                                   sb_refs& out) {
  out.clear();
  for (auto& [id, g] : pgs) {
    check_group(*e.kgs_prim, id);
    check_group(*e.kgs_sec, id);
    for (const ph_kgsequenz* k : {e.kgs_prim, e.kgs_sec}) {
      const sb_ref r{k, id, frame};
      if (r.sb().linked_to_pg) out.push_back(r);
    }
  }
  unlink_reweight_stereo_frame(e, frame);
}

void object_base_sync::relink_stereo_frame_exactly(const sb_refs& taken) {
  // Per group: the additions, then the reports, then the point updates, primary first.
  for (std::size_t i = 0; i < taken.size();) {
    std::size_t j = i;
    while (j < taken.size() && taken[j].i_pg == taken[i].i_pg) ++j;
    pgroup_entry& g = entry(taken[i].i_pg);
    for (std::size_t k = i; k < j; ++k) g.pgi->add(taken[k]);
    for (std::size_t k = i; k < j; ++k) logger->insert_sb(taken[k]);
    for (std::size_t k = i; k < j; ++k) g.pgi->update_points_of_sb(taken[k], *g.pg, false);
    i = j;
  }
}

// ---- Iterations ---------------------------------------------------------------------------

void object_base_sync::iter_constraint_subspace_async_mono(const mono_entry& e) {
  const int p0 = i_pg_primary;
  if (p0 < 0) return;
  check_group(*e.kgs, p0);
  const bool pos_active = pos_part_active(e.ci), rot_active = rot_part_active(e.ci);
  if (!pos_active && !rot_active) return;
  const pginfo& pgi = *pg_primary->second->pgi;
  const ph_pgruppe& g0 = *pg_primary->second->pg;
  std::vector<ci_sb_entry> list;
  for (unsigned long i : e.kgs->sbs.at(static_cast<std::size_t>(p0)).defined) {
    const sb_ref r{e.kgs, p0, static_cast<int>(i)};
    list.push_back({r, pgi.get_pivot(r), pgi.get_pivot_semantics(r)});
  }

  if (pos_active) {
    position_steps(*e.ci, list, g0, !translation_only(*e.ci),
                   [&](int mode, const vec3& v, double l) {
                     move_subspace_async_mono(e, mode, v, l);
                   });
    logger->insert_ci(e.kgs->i_kgs, *e.ci);
  }

  vec3 s{};
  auto sums = [&](vec3& g, mat3& h) {
    for (const ci_sb_entry& c : list) {
      const ph_sbuendel& sb = c.sb.sb();
      g += dw_dev(sb, g0);
      h += ddw_dev(sb, g0);
    }
  };
  if (!rot_active || !turn_constraint(*e.ci->rot_constraint, sums, s)) return;
  const quat q = quaternion_of(s);
  sb_refs taken;
  relink_guard guard(*this, taken);
  for (const ci_sb_entry& c : list) {
    check_if_cancelled();
    bool was_linked = false;
    hold_if_linked(taken, c.sb);
    unlink_reweight(c.sb, pg_primary, was_linked);
    ph_sbuendel& sb = c.sb.sb();
    sb.rotieren(q, vec3(sb.pos));
    relink_one(c.sb, pg_primary, was_linked);
    taken.clear();
  }
}

void object_base_sync::iter_constraint_subspace_async_stereo(const stereo_entry& e) {
  subspace_stereo(e, reach::one_group);
}

void object_base_sync::iter_constraint_subspace_sync_stereo(const stereo_entry& e) {
  subspace_stereo(e, reach::linked);
}

// A pair's iteration. The rotation centre: the unsynchronised pair's is always the primary's;
// the synchronised pair's follows the pair's pivot rule. The unsynchronised pair turns in p0
// alone, the synchronised one in every group through the frame's links.
void object_base_sync::subspace_stereo(const stereo_entry& e, reach how) {
  const bool sync = how == reach::linked;
  const int p0 = i_pg_primary;
  if (p0 < 0) return;
  check_group(*e.kgs_prim, p0);
  check_group(*e.kgs_sec, p0);
  const bool pos_active = pos_part_active(e.ci), rot_active = rot_part_active(e.ci);
  if (!pos_active && !rot_active) return;
  const ph_pgruppe& g0 = *pg_primary->second->pg;
  pginfo& pgi = *pg_primary->second->pgi;
  const std::vector<ci_sb_stereo_entry> list = stereo_list(*this, e);

  if (pos_active) {
    // The list's bundles stay out of p0 for all three steps; the moves leave them out.
    sb_refs held;
    relink_guard guard(*this, held);
    unlink_ci_stereo_list(pg_primary, list, held);
    position_steps(*e.ci, list, g0, true, [&](int mode, const vec3& v, double l) {
      if (sync) {
        move_subspace_sync_stereo(e, mode, v, l);
      } else {
        move_subspace_async_stereo(e, mode, v, l);
      }
    });
    relink(held);
    logger->insert_ci(e.kgs_prim->i_kgs, *e.ci);
  }

  auto centre_of = [&](const ci_sb_stereo_entry& c) {
    return sync ? pivot(c.sb, c.sb2) : centre(*e.kgs_prim, c.sb.sb());
  };
  vec3 s{};
  auto sums = [&](vec3& g, mat3& h) {
    for (const ci_sb_stereo_entry& c : list) {
      const vec3 m = centre_of(c);
      const ph_sbuendel& a = c.sb.sb();
      const ph_sbuendel& b = c.sb2.sb();
      g += dw_dev(a, g0, m) + dw_dev(b, g0, m);
      h += ddw_dev(a, g0, m) + ddw_dev(b, g0, m);
    }
  };
  if (!rot_active || !turn_constraint(*e.ci->rot_constraint, sums, s)) return;
  const quat q = quaternion_of(s);
  sb_refs taken;
  relink_guard guard(*this, taken);
  for (const ci_sb_stereo_entry& c : list) {
    check_if_cancelled();
    const vec3 m = centre_of(c);
    if (sync) {
      const int f = c.sb.i_frame;
      build_l(e, f);
      unlink_stereo_frame_exactly(e, f, taken);
      rotate(e, f, m, s);
      relink_stereo_frame_exactly(taken);
      taken.clear();
      continue;
    }
    for (const sb_ref* r : {&c.sb, &c.sb2}) {
      ph_sbuendel& sb = r->sb();
      const bool linked = sb.linked_to_pg;
      hold_if_linked(taken, *r);
      if (linked) pgi.sub(*r->kgs, r->i_pg, r->i_frame);
      sb.rotieren(q, m);
      if (linked) pgi.add(*r);
      taken.clear();
    }
  }
}

void object_base_sync::iter_constraint_subspace_sync_mono(const mono_entry& e) {
  const int p0 = i_pg_primary;
  if (p0 < 0) return;
  check_group(*e.kgs, p0);
  const bool pos_active = pos_part_active(e.ci), rot_active = rot_part_active(e.ci);
  if (!pos_active && !rot_active) return;
  const pginfo& pgi = *pg_primary->second->pgi;
  const int n = std::min(max_frames, e.kgs->n_kg());
  // f(frame, rotation centre in p0) for every frame defined in p0, with the frame's links
  // built: where the camera is undefined in p0 no link is defined, so nothing is summed or
  // moved there.
  auto frames = [&](auto fn) {
    for (int f = 0; f < n; ++f) {
      if (!sb_defd(*e.kgs, p0, f)) continue;
      build_l(e, f);
      fn(f, centre(*e.kgs, bundle(*e.kgs, p0, f)));
    }
  };

  if (pos_active) {
    const constraint_info& ci = *e.ci;
    pntc2::pos_constraint_base& pcon = *ci.pos_constraint;
    auto pivot_at = [&](int f) { return pgi.get_pivot_sync(sb_ref{e.kgs, p0, f}); };
    vec3 g{}, step{};
    mat3 h{};
    frames([&](int f, const vec3&) {
      vec3 gf{};
      mat3 hf{};
      if (pgi.get_pivot_semantics_sync(sb_ref{e.kgs, p0, f}) > 2) {
        dx_ddx_shr_lnkd(e, f, pivot_at(f), gf, hf);
      } else {
        dx_ddx_lnkd(e, f, gf, hf);
      }
      g += gf;
      h += hf;
    });
    if (pcon.iter_newton_x_mannigfaltigkeit(h, g, step)) move_subspace_sync_mono(e, 0, step, 1.0);
    if (!translation_only(ci)) {
      g = vec3{};
      h = mat3{};
      frames([&](int f, const vec3& c) {
        vec3 gf{}, wf{};
        mat3 hf{}, whf{};
        dx_ddx_shr_lnkd(e, f, pivot_at(f), gf, hf);
        pcon.dw_ddw(wf, whf, c, gf, hf);
        g += wf;
        h += whf;
      });
      if (pcon.iter_newton_w_mannigfaltigkeit(h, g, step)) {
        move_subspace_sync_mono(e, 1, step, 1.0);
      }
      double dl = 0, ddl = 0, l = 0;
      frames([&](int f, const vec3& c) {
        vec3 gf{};
        mat3 hf{};
        dx_ddx_shr_lnkd(e, f, pivot_at(f), gf, hf);
        const vec3 d = c - pcon.x0;
        dl += d * gf;
        ddl += d * (hf * d);
      });
      if (pcon.iter_newton_l_mannigfaltigkeit(ddl, dl, l)) {
        move_subspace_sync_mono(e, 2, vec3{}, l);
      }
    }
    logger->insert_ci(e.kgs->i_kgs, ci);
  }

  vec3 s{};
  auto sums = [&](vec3& g, mat3& h) {
    frames([&](int f, const vec3& c) {
      vec3 gf{};
      mat3 hf{};
      dw_ddw_lnkd(e, f, c, gf, hf);
      g += gf;
      h += hf;
    });
  };
  if (!rot_active || !turn_constraint(*e.ci->rot_constraint, sums, s)) return;
  sb_refs taken;
  relink_guard guard(*this, taken);
  frames([&](int f, const vec3& c) {
    for (auto& [id, p] : pgs) {
      check_group(*e.kgs, id);
      if (!sb_defd(*e.kgs, id, f)) continue;
      const sb_ref r{e.kgs, id, f};
      ph_sbuendel& sb = r.sb();
      const bool linked = sb.linked_to_pg;
      hold_if_linked(taken, r);
      if (linked) p->pgi->sub(*e.kgs, id, f);
      if (p->l_defd) sb.rotieren(p->l.m * s, apply(p->l, c));
      if (linked) p->pgi->add(r);
      taken.clear();
    }
  });
}

// ---- Position moves -----------------------------------------------------------------------

void object_base_sync::move_subspace_async_mono(const mono_entry& e, int mode, const vec3& v,
                                                double l) {
  const int p0 = i_pg_primary;
  if (p0 < 0) return;
  check_group(*e.kgs, p0);
  const bool locked = rot_part_active(e.ci);
  const position_move move(pcon_of(e.ci), mode, v, l);
  const pginfo& pgi = *pg_primary->second->pgi;
  sb_refs taken;
  relink_guard guard(*this, taken);
  for (unsigned long i : e.kgs->sbs.at(static_cast<std::size_t>(p0)).defined) {
    check_if_cancelled();
    const int f = static_cast<int>(i);
    const sb_ref r{e.kgs, p0, f};
    bool was_linked = false;
    hold_if_linked(taken, r);
    unlink_reweight(r, pg_primary, was_linked);
    const vec3 p = pgi.get_pivot(r);
    const int k = pgi.get_pivot_semantics(r);
    build_l(e, f);
    ph_sbuendel& sb = r.sb();
    const vec3 c = centre(*e.kgs, sb);
    const vec3 t = move.at(c);
    if (k != pgi_pivot_info::sb_position && !is_zero(t)) {
      if (locked) {
        sb.translatieren_ziel_rcon(t, p, *e.ci->rot_constraint, f);
      } else {
        sb.translatieren_ziel(t, p);
      }
      if (e.kgs->dynamic_zoom) scale_zoom(*e.kgs, f, zoom_factor(c, t, p));
    }
    relink_one(r, pg_primary, was_linked);
    taken.clear();
  }
}

void object_base_sync::move_subspace_async_stereo(const stereo_entry& e, int mode,
                                                  const vec3& v, double l) {
  const int p0 = i_pg_primary;
  if (p0 < 0) return;
  check_group(*e.kgs_prim, p0);
  check_group(*e.kgs_sec, p0);
  const bool locked = rot_part_active(e.ci);
  const position_move move(pcon_of(e.ci), mode, v, l);
  const pginfo& pgi = *pg_primary->second->pgi;
  sb_refs taken;
  relink_guard guard(*this, taken);
  const int n = e.kgs_prim->n_kg();
  for (int f = 0; f < n; ++f) {
    check_if_cancelled();
    if (!sb_defd(*e.kgs_prim, p0, f) && !sb_defd(*e.kgs_sec, p0, f)) continue;
    const sb_ref a{e.kgs_prim, p0, f}, b{e.kgs_sec, p0, f};
    bool linked_a = false, linked_b = false;
    taken.clear();
    for (const sb_ref* r : {&a, &b}) {
      if (r->sb().linked_to_pg) taken.push_back(*r);
    }
    unlink_reweight(a, pg_primary, linked_a);
    unlink_reweight(b, pg_primary, linked_b);
    const vec3 p = pgi.get_pivot(a);
    const int k = pgi.get_pivot_semantics(a);
    build_l(e, f);
    const vec3 c = centre(*e.kgs_prim, a.sb());
    const vec3 t = move.at(c);
    if (k != pgi_pivot_info::sb_position && !is_zero(t)) {
      if (locked) {
        scheren(a, b, f, t, c, p, *e.ci->rot_constraint);
      } else {
        const mat3 turn = umath::ee_so3(umath::unit(c - p), umath::unit(c + t - p));
        for (const sb_ref* r : {&a, &b}) {
          ph_sbuendel& sb = r->sb();
          sb.translatieren(t);
          sb.rotieren(turn, c + t);
        }
      }
      scale_zoom_pair(e, f, zoom_factor(c, t, p));
    }
    relink_one(a, pg_primary, linked_a);
    relink_one(b, pg_primary, linked_b);
    taken.clear();
  }
}

void object_base_sync::move_subspace_sync_mono(const mono_entry& e, int mode, const vec3& v,
                                               double l) {
  const int p0 = i_pg_primary;
  if (p0 < 0) return;
  check_group(*e.kgs, p0);
  const position_move move(pcon_of(e.ci), mode, v, l);
  const pginfo& pgi = *pg_primary->second->pgi;
  sb_refs taken;
  relink_guard guard(*this, taken);
  const int n = e.kgs->n_kg();
  for (int f = 0; f < n; ++f) {
    if (!sb_defd(*e.kgs, p0, f)) continue;
    check_if_cancelled();
    unlink_reweight_lnkd_sync(e, f, taken);
    const vec3 p = pgi.get_pivot_sync(sb_ref{e.kgs, p0, f});
    build_l(e, f);
    const vec3 c = centre(*e.kgs, bundle(*e.kgs, p0, f));
    const vec3 t = move.at(c);
    if (!is_zero(t)) {
      translate_ziel(e, f, p, t);
      if (e.kgs->dynamic_zoom) scale_zoom(*e.kgs, f, zoom_factor(c, t, p));
    }
    relink_and_log(taken);
    taken.clear();
  }
}

void object_base_sync::move_subspace_sync_stereo(const stereo_entry& e, int mode,
                                                 const vec3& v, double l) {
  const int p0 = i_pg_primary;
  if (p0 < 0) return;
  const position_move move(pcon_of(e.ci), mode, v, l);
  const pginfo& pgi = *pg_primary->second->pgi;
  sb_refs taken;
  relink_guard guard(*this, taken);
  const int n = e.kgs_prim->n_kg();
  for (int f = 0; f < n; ++f) {
    check_if_cancelled();
    check_group(*e.kgs_prim, p0);
    check_group(*e.kgs_sec, p0);
    if (!sb_defd(*e.kgs_prim, p0, f) || !sb_defd(*e.kgs_sec, p0, f)) continue;
    const sb_ref a{e.kgs_prim, p0, f}, b{e.kgs_sec, p0, f};
    unlink_stereo_frame_exactly(e, f, taken);
    const vec3 p = pgi.get_pivot_sync(a);
    const vec3 c = pivot(a, b);
    build_l(e, f);
    const vec3 t = move.at(c);
    if (!is_zero(t)) {
      translate_ziel(e, f, p, t);
      scale_zoom_pair(e, f, zoom_factor(c, t, p));
    }
    relink_stereo_frame_exactly(taken);
    taken.clear();
  }
}

}  // namespace ph
