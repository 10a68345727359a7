// Position steps of the engine: free steps in one group or over every linked group, the
// linked position and shear sums, and the steps on an established position constraint.
#include <iostream>

#include "core/constraints/ph_shear.h"
#include "core/objects/ph_kernels.h"
#include "core/sync/ph_object_base_sync.h"
#include "core/sync/ph_sync_detail.h"
#include "core/sync/ph_sync_no_info.h"
#include "util/kiv_range_check.h"

namespace ph {

using sync_detail::apply;
using sync_detail::centre;
using sync_detail::rig_defd_in;
using sync_detail::with_step_points;

namespace {

vec3 newton_step(const mat3& h, const vec3& g) { return -(umath::invert(h) * g); }

bool rcon_is_established(const constraint_info* ci) {
  return ci != nullptr && ci->rot_constraint && ci->rot_constraint->is_established();
}

// The context and the inserter give every entry its camera's constraint information: a
// constrained step reached without it is a fault of the caller, named by the step.
const pntc2::pos_constraint_base& pcon_of(
    const constraint_info* ci, std::source_location step = std::source_location::current()) {
  if (ci == nullptr || !ci->pos_constraint) no_constraint_info(step);
  return *ci->pos_constraint;
}

vec3 iter_newton(const constraint_info* ci, const vec3& c, const mat3& h, const vec3& g,
                 int frame, std::source_location step = std::source_location::current()) {
  vec3 t{};
  pcon_of(ci, step).iter_newton(c, h, g, t, frame);
  return t;
}

vec3 project_pcon(const constraint_info* ci, const vec3& x, int frame,
                  std::source_location step = std::source_location::current()) {
  if (ci == nullptr) no_constraint_info(step);
  return ci->project_pcon(x, frame);
}

// Scales the rig's zooms of the frame by the ratio of the distances from p after and before a
// move, when the primary's zoom is being calculated.
void scale_zooms_to(const rig& r, int frame, const vec3& before, const vec3& after,
                    const vec3& p) {
  if (!r.primary().dynamic_zoom) return;
  const double f = umath::norm2(after - p) / umath::norm2(before - p);
  for (ph_kgsequenz* k : r) k->scale_zoom(frame, f);
}

}  // namespace

// ---- Free steps ---------------------------------------------------------------------------

void object_base_sync::newton_pos_async(const rig& r, pg_pos pg, int frame) {
  const int id = pg->first;
  if (!rig_defd_in(r, id, frame)) return;
  with_step_points(r, *pg->second, frame,
                   [&](const auto& ps) { newton_pos_in(r, id, frame, ps); });
}

void object_base_sync::newton_pos_sync(const rig& r, int frame) {
  vec3 g{};
  mat3 h{};
  if (!dx_ddx_lnkd(r, frame, g, h)) return;
  step_or_skip(r, "iter_pos_sync_mono", frame, [&] { translate(r, frame, newton_step(h, g)); });
}

void object_base_sync::newton_pos_async_mono(const mono_entry& e, pg_pos pg, int frame) {
  newton_pos_async(e, pg, frame);
}
void object_base_sync::newton_pos_async_stereo(const stereo_entry& e, pg_pos pg, int frame) {
  newton_pos_async(e, pg, frame);
}
void object_base_sync::newton_pos_sync_stereo(const stereo_entry& e, int frame) {
  newton_pos_sync(e, frame);
}

// ---- Linked sums --------------------------------------------------------------------------


namespace {

struct pos_derivs {
  template <class T>
  void operator()(const ph_sbuendel& sb, const T& ps, const pgroup_entry&, vec3& g,
                  mat3& h) const {
    g = dx_dev(sb, ps);
    h = ddx_dev(sb, ps);
  }
};

struct shr_derivs {
  vec3 target;
  template <class T>
  void operator()(const ph_sbuendel& sb, const T& ps, const pgroup_entry& p, vec3& g,
                  mat3& h) const {
    const vec3 tp = apply(p.l, target);
    g = dx_shr_dev(sb, ps, tp);
    h = ddx_shr_dev(sb, ps, tp);
  }
};

}  // namespace

bool object_base_sync::dx_ddx_lnkd(const rig& r, int frame, vec3& g, mat3& h) {
  return sum_lnkd(r, frame, pos_derivs{}, g, h);
}

bool object_base_sync::dx_ddx_shr_lnkd(const rig& r, int frame, const vec3& p, vec3& g,
                                       mat3& h) {
  return sum_lnkd(r, frame, shr_derivs{p}, g, h);
}

bool object_base_sync::dx_ddx_mono_lnkd(const mono_entry& e, int frame, vec3& g, mat3& h) {
  return dx_ddx_lnkd(e, frame, g, h);
}

// ---- Target-keeping moves -----------------------------------------------------------------

void object_base_sync::translate_ziel(const rig& r, int frame, const vec3& z, const vec3& t) {
  // A mono camera turns about its own position to keep z in view. A pair turns as one body
  // about its common pivot, which keeps the base between its cameras rigid; under an
  // established rotation constraint the primary group shears it within the constraint and
  // the other groups follow that motion.
  if (!r.pair()) {
    for_linked_groups([&](int id, pgroup_entry& g) {
      bundle(r.primary(), id, frame).translatieren_ziel(g.l.m * t, apply(g.l, z));
    });
    return;
  }
  ph_kgsequenz* const prim = &r.primary();
  ph_kgsequenz* const sec = r.secondary();
  const bool constrained = pg_primary != pgs.end() && pg_primary->second->l_defd &&
                           rcon_is_established(r.ci) && rcon_follows_path(r.ci->rot_kind);
  if (constrained) {
    const int p0 = i_pg_primary;
    const pgroup_entry& g0 = *pg_primary->second;
    ph_sbuendel& a0 = bundle(*prim, p0, frame);
    ph_sbuendel& b0 = bundle(*sec, p0, frame);
    const ph_sbuendel old_a = a0, old_b = b0;
    const vec3 c = pivot(sb_ref{prim, p0, frame}, sb_ref{sec, p0, frame});
    scheren(sb_ref{prim, p0, frame}, sb_ref{sec, p0, frame}, frame, g0.l.m * t,
            apply(g0.l, c), apply(g0.l, z), *r.ci->rot_constraint);
    auto motion = [](const ph_sbuendel& before, const ph_sbuendel& after) {
      igl3 m;
      m.m = after.orn * umath::invert(before.orn);
      m.t = after.pos - m.m * before.pos;
      return m;
    };
    const igl3 ma = motion(old_a, a0), mb = motion(old_b, b0);
    for_linked_groups([&](int id, pgroup_entry& g) {
      if (id == p0) return;
      for (const auto& [k, m] : {std::pair{prim, ma}, std::pair{sec, mb}}) {
        igl3 x;
        x.m = g.l.m * m.m * g.l_inv.m;
        x.t = g.l.m * m.m * g.l_inv.t + g.l.m * m.t + g.l.t;
        bundle(*k, id, frame).transformieren(x);
      }
    });
    return;
  }
  for_linked_groups([&](int id, pgroup_entry& g) {
    const vec3 cp = pivot(sb_ref{prim, id, frame}, sb_ref{sec, id, frame});
    const vec3 tp = g.l.m * t, pp = apply(g.l, z), c1 = cp + tp;
    const mat3 m = umath::ee_so3(umath::unit(cp - pp), umath::unit(c1 - pp));
    for (const ph_kgsequenz* k : r) {
      ph_sbuendel& sb = bundle(*k, id, frame);
      sb.translatieren(tp);
      sb.rotieren(m, c1);
    }
  });
}

void object_base_sync::translate_mono_ziel(const mono_entry& e, int frame, const vec3& z,
                                           const vec3& t) {
  translate_ziel(e, frame, z, t);
}

// ---- Steps on an established position constraint -----------------------------------------

void object_base_sync::newton_pos_pcon_sync(const rig& r, int frame, vec3& c, const vec3& p) {
  const int p0 = i_pg_primary;
  if (p0 < 0) kiv::throw_range_check();
  if (!rig_defd_in(r, p0, frame)) return;
  ph_kgsequenz& k0 = r.primary();
  // Onto the constraint. A mono camera keeps p in view by its own move and its rotation
  // centre follows from the moved pose; a pair turns its given centre c about p as one body,
  // and both zooms scale by the pair's distance ratio when the primary's zoom is calculated.
  if (!r.pair()) {
    const ph_sbuendel& sb = bundle(k0, p0, frame);
    const vec3 x = sb.pos;
    c = centre(k0, sb);
    const vec3 d = project_pcon(r.ci, c, frame) - c;
    translate_ziel(r, frame, p, d);
    scale_zooms_to(r, frame, x, x + d, p);
    c = centre(k0, sb);
  } else {
    const vec3 c_before = c;
    const vec3 d = project_pcon(r.ci, c, frame) - c;
    const vec3 c1 = c + d;
    const mat3 m = umath::ee_so3(umath::unit(c - p), umath::unit(c1 - p));
    for_linked_groups([&](int id, pgroup_entry& g) {
      const mat3 rl = g.l.m * m * umath::trans(g.l.m);
      const vec3 pivot_l = apply(g.l, c1);
      for (const ph_kgsequenz* k : r) {
        ph_sbuendel& sb = bundle(*k, id, frame);
        sb.translatieren(g.l.m * d);
        sb.rotieren(rl, pivot_l);
      }
    });
    c = c1;
    scale_zooms_to(r, frame, c_before, c1, p);
  }
  vec3 g{};
  mat3 h{};
  dx_ddx_lnkd(r, frame, g, h);
  vec3 t = iter_newton(r.ci, c, h, g, frame);
  t = project_pcon(r.ci, c + t, frame) - c;
  translate(r, frame, t);
  dx_ddx_shr_lnkd(r, frame, p, g, h);
  t = iter_newton(r.ci, c, h, g, frame);
  translate_ziel(r, frame, p, t);
}

void object_base_sync::newton_pos_pcon_sync_mono(const mono_entry& e, int frame,
                                                 const vec3& p) {
  vec3 c{};
  newton_pos_pcon_sync(e, frame, c, p);
}

void object_base_sync::newton_pos_pcon_async(const rig& r, pg_pos pg, int frame, vec3& c,
                                             const vec3& p) {
  const int id = pg->first;
  if (!rig_defd_in(r, id, frame)) return;
  ph_kgsequenz& k0 = r.primary();
  ph_sbuendel& sb = bundle(k0, id, frame);
  const ph_pgruppe& g = *pg->second->pg;
  // A pair turns as one body about the target p, its given centre c carried onto the
  // constraint, then takes a free step projected onto the constraint and a shear step that
  // turns it about p again. Both zooms scale by the pair's distance ratio.
  if (r.pair()) {
    auto turn_about_p = [&](const vec3& t, const vec3& from, const vec3& to) {
      const mat3 m = umath::ee_so3(umath::unit(from - p), umath::unit(to - p));
      for (const ph_kgsequenz* k : r) {
        ph_sbuendel& b = bundle(*k, id, frame);
        b.translatieren(t);
        b.rotieren(m, to);
      }
    };
    const vec3 c_before = c;
    const vec3 d = project_pcon(r.ci, c, frame) - c;
    const vec3 c1 = c + d;
    turn_about_p(d, c, c1);
    c = c1;
    scale_zooms_to(r, frame, c_before, c1, p);
    vec3 gr{};
    mat3 h{};
    sum_rig(r, id, frame, gr, h, [&](const ph_sbuendel& b) {
      return std::pair{dx_dev(b, g), ddx_dev(b, g)};
    });
    vec3 t = iter_newton(r.ci, c, h, gr, frame);
    t = project_pcon(r.ci, c + t, frame) - c;
    for (const ph_kgsequenz* k : r) bundle(*k, id, frame).translatieren(t);
    sum_rig(r, id, frame, gr, h, [&](const ph_sbuendel& b) {
      return std::pair{dx_shr_dev(b, g, p), ddx_shr_dev(b, g, p)};
    });
    t = iter_newton(r.ci, c, h, gr, frame);
    const vec3 c2 = c + t;
    turn_about_p(t, c, c2);
    c = c2;
    return;
  }
  // A mono camera's target and its centre come from its own pivot record and pose. On a
  // position pivot it moves onto the constraint without turning and takes the free step;
  // otherwise it keeps its pivot in view (within an established rotation constraint where
  // there is one) and takes the shear steps, each kept only when the deviation does not grow,
  // the free step only when neither was kept.
  const pginfo& pgi = *pg->second->pgi;
  const sb_ref ref{&k0, id, frame};
  const vec3 pv = pgi.get_pivot(ref);
  const int sem = pgi.get_pivot_semantics(ref);
  const bool rcon = rcon_is_established(r.ci);
  const vec3 x = sb.pos;
  c = centre(k0, sb);
  const vec3 d = project_pcon(r.ci, c, frame) - c;
  if (sem == pgi_pivot_info::sb_position) {
    sb.translatieren(d);
  } else {
    if (rcon) {
      sb.translatieren_ziel_rcon(d, pv, *r.ci->rot_constraint, frame);
    } else {
      sb.translatieren_ziel(d, pv);
    }
    scale_zooms_to(r, frame, x, x + d, pv);
  }
  c = centre(k0, sb);
  if (sem != pgi_pivot_info::sb_position) {
    if (rcon) {
      const pntc2::rot_constraint_base& rc = *r.ci->rot_constraint;
      const vec3 t =
          iter_newton(r.ci, c, ddx_shr_dev(sb, g, pv, rc), dx_shr_dev(sb, g, pv, rc), frame);
      const double e0 = dev(sb, g);
      sb.translatieren_ziel_rcon(t, pv, rc, frame);
      if (!(dev(sb, g) > e0)) return;
      sb.translatieren_ziel_rcon(-t, pv, rc, frame);
    }
    const vec3 t = iter_newton(r.ci, c, ddx_shr_dev(sb, g, pv), dx_shr_dev(sb, g, pv), frame);
    const double e0 = dev(sb, g);
    sb.translatieren_ziel(t, pv);
    if (!(dev(sb, g) > e0)) return;
    sb.translatieren_ziel(-t, pv);
  }
  sb.translatieren(iter_newton(r.ci, c, ddx_dev(sb, g), dx_dev(sb, g), frame));
}

}  // namespace ph
