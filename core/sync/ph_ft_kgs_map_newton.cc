// The full Newton pass of the relaxation store over every registered frame, and the shared
// moves of a constrained camera path. In the camera point group a frame's steps respect its
// camera's constraints (zoom first, then position onto and inside the position constraint,
// rotation inside the rotation constraint); after its frames the whole path moves inside what
// the position constraint leaves free and turns inside the rotation constraint. Elsewhere
// every frame takes the free position and rotation step of the relaxation pass.
#include <cmath>
#include <optional>
#include <vector>

#include "core/adjust/ph_weighting.h"
#include "core/adjust/ph_zoom_estimate.h"
#include "core/objects/ph_error.h"
#include "core/objects/ph_kernels.h"
#include "core/sync/ph_ci_steps.h"
#include "core/sync/ph_finetuning_sync.h"
#include "core/sync/ph_ft_kgs_map.h"
#include "core/sync/ph_rig.h"
#include "numerics/umath_rot.h"

namespace ph {

namespace {

using pntc2::pos_constraint_base;
using pntc2::rot_constraint_base;

ph_kgsequenz& sequence(const sb_ref& ref) { return const_cast<ph_kgsequenz&>(*ref.kgs); }

// The rotation centre of a frame: its position plus its orientation times the camera's offset.
vec3 centre(const ph_kgsequenz& k, const ph_sbuendel& sb) { return sb.pos + sb.orn * k.offset; }

double norm(const vec3& v) { return std::sqrt(v * v); }

// The two fixed-position kinds share the translation step alone.
bool fixed_position(const constraint_info& ci) {
  return ci.pos_kind == pcon_point_free || ci.pos_kind == pcon_point_fixed_by_plane;
}
bool pcon_applies(const constraint_info* ci) {
  return ci != nullptr && ci->pos_kind != pcon_none && ci->pos_constraint->established;
}
bool rcon_applies(const constraint_info* ci) {
  return ci != nullptr && ci->rot_kind != rcon_none && ci->rot_constraint->is_established();
}

// Unlinks the bundle when it is linked and links it again at the end of the scope, on every
// way out.
class unlinked_while {
 public:
  unlinked_while(pginfo& pgi, const sb_ref& ref) {
    if (!ref.sb().linked_to_pg) return;
    pgi.sub(*ref.kgs, ref.i_pg, ref.i_frame);
    restore_.emplace(pgi, ref);
  }

 private:
  std::optional<link_restore> restore_;
};

// Dynamic and statistical weights of an unlinked bundle.
void reweigh(const sb_ref& ref, const ph_pgruppe& pg, const logstream& log) {
  wichten(ref.sb(), pg);
  { weighting w(ref, const_cast<ph_pgruppe&>(pg), log); }
}

// The turn about c inside the rotation constraint: the constraint's quaternion Newton step
// from the frame's orientation, projected back onto the constraint.
void constrained_turn(ph_sbuendel& sb, const ph_pgruppe& pg, const rot_constraint_base& rc,
                      const vec3& c, int frame) {
  const quat q = umath::h_exp_so3(umath::fnkt_matrix_typ_3_3<>::inv_exp_so3(sb.orn));
  const vec3 g = dw_dev(sb, pg, c);
  const vec4 g4 = umath::so4_hom_r_hnonzero(q) * vec4{0, 2 * g[0], 2 * g[1], 2 * g[2]};
  const mat4 h4 = ddq_dev(sb, pg, c);
  vec4 dq{};
  rc.iter_newton(q, h4, g4, dq, frame);
  const quat r = rc.proj(q + umath::to_quaternion(dq), frame);
  sb.rotieren(r ^ umath::invert(q), c);
}

void free_turn(ph_sbuendel& sb, const ph_pgruppe& pg, const vec3& c) {
  sb.rotieren(-(umath::invert(ddw_dev(sb, pg, c)) * dw_dev(sb, pg, c)), c);
}

// The zoom of a frame: fitted for a fixed position, else the zoom part of one joint Newton
// step in (scale about the pivot, zoom). A failing fit or scaling keeps the zoom.
void zoom_step(const sb_ref& ref, const ph_pgruppe& pg, const constraint_info& ci,
               const vec3& pivot) {
  ph_kgsequenz& kgs = sequence(ref);
  const int f = ref.i_frame;
  if (fixed_position(ci)) {
    try {
      anpassung_sb_pg_zoom fit(ref, &pg);
      fit.opt();
      kgs.set_zoom(f, fit.zoom);
    } catch (...) {
      rethrow_if_passed_through();
    }
    return;
  }
  const ph_sbuendel& sb = ref.sb();
  const double gs = (sb.pos - pivot) * dx_dev(sb, pg);
  const double gz = dz_dev(sb, pg, sb.z_trf());
  const umath::mat2d h = ddsz_dev(sb, pg, pivot);
  const double det = h(0, 0) * h(1, 1) - h(0, 1) * h(1, 0);
  // A scale curvature or a determinant that is not positive leaves no minimum to step to.
  if (!(h(0, 0) > 0) || !(det > 0)) return;
  const double dz = -(-h(1, 0) * gs + h(0, 0) * gz) / det;
  const double factor = 1 + dz;
  if (!is_zoom_factor_accepted(factor)) return;
  try {
    kgs.scale_zoom(f, factor);
  } catch (...) {
    rethrow_if_passed_through();
  }
}

// Onto the position constraint and one Newton step inside it, a free or a shear move by the
// frame's pivot semantics, then the turn about the new rotation centre.
void constrained_position_step(const sb_ref& ref, const ph_pgruppe& pg, const constraint_info& ci,
                               const vec3& pivot, int semantics) {
  ph_kgsequenz& kgs = sequence(ref);
  ph_sbuendel& sb = ref.sb();
  const int f = ref.i_frame;
  const pos_constraint_base& pc = *ci.pos_constraint;
  const vec3 x0 = sb.pos;
  vec3 c = centre(kgs, sb);
  vec3 d = ci.project_pcon(c, f) - c;
  if (semantics == 1) {
    sb.translatieren(d);
  } else {
    sb.translatieren_ziel(d, pivot);
    if (kgs.dynamic_zoom) kgs.scale_zoom(f, norm(x0 + d - pivot) / norm(x0 - pivot));
  }
  c = centre(kgs, sb);
  pc.iter_newton(c, ddx_dev(sb, pg), dx_dev(sb, pg), d, f);
  if (semantics == 1) {
    sb.translatieren(d);
  } else {
    sb.translatieren(ci.project_pcon(c + d, f) - c);
    pc.iter_newton(c, ddx_shr_dev(sb, pg, pivot), dx_shr_dev(sb, pg, pivot), d, f);
    sb.translatieren_ziel(d, pivot);
  }
  c = centre(kgs, sb);
  if (rcon_applies(&ci)) {
    constrained_turn(sb, pg, *ci.rot_constraint, c, f);
  } else {
    free_turn(sb, pg, c);
  }
}

// Moves every frame of the list by move(centre) -> displacement, keeping its pivot in view
// with the orientation projected through the rotation constraint.
template <class Move>
void shear_path(const constraint_info& ci, const std::vector<ci_sb_entry>& list, pginfo& pgi,
                bool plain_for_semantics_1, Move move) {
  for (const ci_sb_entry& e : list) {
    ph_kgsequenz& kgs = sequence(e.sb);
    ph_sbuendel& sb = e.sb.sb();
    const vec3 c = centre(kgs, sb);
    const vec3 d = move(c);
    unlinked_while unlinked(pgi, e.sb);
    if (plain_for_semantics_1 && e.semantics == 1) {
      sb.translatieren(d);
      continue;
    }
    sb.translatieren_ziel_rcon(d, e.pivot, *ci.rot_constraint, e.sb.i_frame);
    if (kgs.dynamic_zoom) kgs.scale_zoom(e.sb.i_frame, norm(c + d - e.pivot) / norm(c - e.pivot));
  }
}

}  // namespace

void ci_step_x(constraint_info& ci, const std::vector<ci_sb_entry>& l, pginfo& pgi, const vec3& v) {
  ci.pos_constraint->translate(v);
  shear_path(ci, l, pgi, true, [&](const vec3&) { return v; });
}

void ci_step_w(constraint_info& ci, const std::vector<ci_sb_entry>& l, pginfo& pgi, const vec3& w) {
  const mat3 m = umath::so3_map_so3alg(w);
  ci.pos_constraint->rotate(m);
  const vec3 x0 = ci.pos_constraint->x0;
  shear_path(ci, l, pgi, false, [&](const vec3& c) { return m * (c - x0) + x0 - c; });
}

void ci_step_l(double l, constraint_info& ci, const std::vector<ci_sb_entry>& list, pginfo& pgi) {
  const double s = 1 + l;
  ci.pos_constraint->scale(s);
  const vec3 x0 = ci.pos_constraint->x0;
  shear_path(ci, list, pgi, false, [&](const vec3& c) { return x0 + (c - x0) * s - c; });
}

void ft_kgs_map::iter_all() {
  newton_all();
  logger.insert_pg(i_pg, pg, pgi);
  advance_statistics(*this, dev());
}

void ft_kgs_map::newton_all() {
  const ph_pgruppe& points = pg;
  int n = 0;
  for (auto& [id, e] : entries) {
    check_if_cancelled();
    // The context owns the constraints; the shared steps move them with the path.
    constraint_info* ci = const_cast<constraint_info*>(e.ci);
    const bool constrained = is_camera_pg && ci != nullptr;
    std::vector<ci_sb_entry> list;
    for (const auto& [f, rec] : e.sbs) {
      const sb_ref ref = rec.ref;
      if (ref.kgs == nullptr) continue;  // a record made up for a missing one
      const vec3 c_p = pgi.get_pivot(ref);
      pgi.sub(*ref.kgs, ref.i_pg, ref.i_frame);
      link_restore relink(pgi, ref);
      reweigh(ref, points, log);
      const rig one(&sequence(ref), ci, false);
      if (!constrained) {
        newton_pos_in(one, ref.i_pg, ref.i_frame, points);
        newton_rot_in(one, ref.i_pg, ref.i_frame, points, pgi.get_pivot(ref));
      } else {
        if (ref.kgs->dynamic_zoom) zoom_step(ref, points, *ci, c_p);
        if (pcon_applies(ci)) {
          constrained_position_step(ref, points, *ci, c_p, pgi.get_pivot_semantics(ref));
        } else if (rcon_applies(ci)) {
          newton_pos_in(one, ref.i_pg, ref.i_frame, points);
          constrained_turn(ref.sb(), points, *ci->rot_constraint, c_p, ref.i_frame);
        } else {
          newton_pos_in(one, ref.i_pg, ref.i_frame, points);
          newton_rot_in(one, ref.i_pg, ref.i_frame, points, pgi.get_pivot(ref));
        }
      }
      relink_stepped(ref, relink);
      logger.set_num_sb_current_ft(++n);
    }
    if (!constrained) continue;
    for (const auto& [f, rec] : e.sbs)
      if (rec.ref.kgs != nullptr)
        list.push_back({rec.ref, pgi.get_pivot(rec.ref), pgi.get_pivot_semantics(rec.ref)});

    if (pcon_applies(ci)) {
      pos_constraint_base& pc = *ci->pos_constraint;
      vec3 g{}, step{};
      mat3 h{};
      ci->dx_ddx_shr_dev(list, points, g, h);
      if (pc.iter_newton_x_mannigfaltigkeit(h, g, step)) ci_step_x(*ci, list, pgi, step);
      if (!fixed_position(*ci)) {
        ci->dw_ddw_shr_dev(list, points, g, h);
        if (pc.iter_newton_w_mannigfaltigkeit(h, g, step)) ci_step_w(*ci, list, pgi, step);
        double l1 = 0, l2 = 0, l = 0;
        ci->dl_ddl_shr_dev(list, points, l1, l2);
        if (pc.iter_newton_l_mannigfaltigkeit(l2, l1, l)) ci_step_l(l, *ci, list, pgi);
      }
      for (const ci_sb_entry& s : list) {
        if (s.sb.sb().linked_to_pg) pgi.sub(*s.sb.kgs, s.sb.i_pg, s.sb.i_frame);
        link_restore relink(pgi, s.sb);
        reweigh(s.sb, points, log);
        pgi.add(s.sb);
        relink.dismiss();
        logger.insert_sb(s.sb);
      }
      const ph_kgsequenz* k = e.kgs != nullptr ? e.kgs : list.empty() ? nullptr : list[0].sb.kgs;
      logger.insert_ci(k != nullptr ? k->i_kgs : -1, *ci);
    }

    if (rcon_applies(ci) && ci->rot_constraint_enabled) {
      vec3 g{};
      mat3 h{};
      for (const ci_sb_entry& s : list) {
        const vec3 c = pgi.get_pivot(s.sb);
        g += dw_dev(s.sb.sb(), points, c);
        h += ddw_dev(s.sb.sb(), points, c);
      }
      // A vanishing summed Hessian (no registered frame) raises umath::divnull here.
      const vec3 w = -(umath::invert(h) * g);
      const double theta = norm(w);
      const quat q = theta == 0 ? quat{1, {0, 0, 0}}
                                : quat{std::cos(theta / 2), w * (std::sin(theta / 2) / theta)};
      ci->rot_constraint->rotate(q);
      for (const ci_sb_entry& s : list) {
        unlinked_while unlinked(pgi, s.sb);
        s.sb.sb().rotieren(q, pgi.get_pivot(s.sb));
      }
    }
  }
}

}  // namespace ph
