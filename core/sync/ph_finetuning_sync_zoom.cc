// Zoom and stereo-relation steps of the finetuning pass, frame by frame. The position
// constraint picks the zoom branch: a fixed camera position takes the zoom fit against the
// primary group, locked channels a zoom step alone, every other camera a joint step in
// (scale about the frame's pivot, zoom). The zoom fit draws from the thread's generator, so
// the order of cameras and frames shapes the result.
#include <iostream>

#include "core/adjust/ph_zoom_estimate.h"
#include "core/objects/ph_error.h"
#include "core/objects/ph_kernels.h"
#include "core/sync/ph_finetuning_sync.h"
#include "core/adjust/ph_stereo_geometry.h"
#include "core/sync/ph_sync_detail.h"

namespace ph {

using sync_detail::apply;
using sync_detail::bundle;
using sync_detail::centre;
using sync_detail::with_points;

namespace {

enum class zoom_branch { fixed, locked, free };

zoom_branch branch_of(const constraint_info* ci) {
  if (ci == nullptr || !ci->pos_constraint || !ci->pos_constraint->established) {
    return zoom_branch::free;
  }
  if (pcon_fixes_position(ci->pos_kind)) return zoom_branch::fixed;
  if (pcon_locks_path(ci->pos_kind)) return zoom_branch::locked;
  return zoom_branch::free;
}

// Only a camera without any position constraint follows the zoom with its distance.
bool scales_distance(const constraint_info* ci) {
  return ci == nullptr || ci->pos_kind == pcon_none;
}

bool accepted(double factor) { return is_zoom_factor_accepted(factor); }

// Zoom derivatives of one bundle about its own viewing axis.
struct zoom_sums {
  double a = 0;  // first
  double b = 0;  // second
};

// Scale-and-zoom derivatives of one bundle, the scale about the pivot p.
struct sz_sums {
  umath::vek2d g{};
  umath::mat2d h{};
};

}  // namespace

namespace {

// The pivot carried into the reference's group.
vec3 pivot_in(const object_base_sync& s, const sb_ref& r, const vec3& p) {
  const pgroup_entry& g = *s.pgs.at(r.i_pg);
  g.check_l_defd();
  return apply(g.l, p);
}

zoom_sums zoom_derivs(const object_base_sync& s, const object_base_sync::sb_refs& refs) {
  zoom_sums z;
  for (const sb_ref& r : refs) {
    const pgroup_entry& g = *s.pgs.at(r.i_pg);
    const ph_sbuendel& sb = r.sb();
    const vec3 axis = sb.z_trf();
    with_points(g, r.i_frame, [&](const auto& ps) {
      z.a += dz_dev(sb, ps, axis);
      z.b += ddz_dev(sb, ps, axis);
    });
  }
  return z;
}

sz_sums sz_derivs(const object_base_sync& s, const object_base_sync::sb_refs& refs,
                  const vec3& p) {
  sz_sums z;
  for (const sb_ref& r : refs) {
    const pgroup_entry& g = *s.pgs.at(r.i_pg);
    const ph_sbuendel& sb = r.sb();
    const vec3 pp = pivot_in(s, r, p);
    with_points(g, r.i_frame, [&](const auto& ps) {
      z.g[0] += (sb.pos - pp) * dx_dev(sb, ps);
      z.g[1] += dz_dev(sb, ps, sb.z_trf());
      z.h += ddsz_dev(sb, ps, pp);
    });
  }
  return z;
}

// The zoom fit of one frame against the primary group; the frame's zoom is set to the fit's
// estimate, which is the zoom it had when the fit failed.
void fit_zoom(object_base_sync& s, ph_kgsequenz* k, int frame) {
  anpassung_sb_pg_zoom fit(sb_ref{k, s.i_pg_primary, frame}, s.pg_primary->second->pg);
  fit.opt();
  k->set_zoom(frame, fit.zoom);
}

void set_mean_zoom(const stereo_entry& e, int frame) {
  const double m = (e.kgs_prim->kg.at(static_cast<std::size_t>(frame)).zoom +
                    e.kgs_sec->kg.at(static_cast<std::size_t>(frame)).zoom) /
                   2;
  e.kgs_prim->set_zoom(frame, m);
  e.kgs_sec->set_zoom(frame, m);
}

void warn_no_convergence() { ph_warn_one_time<newton_no_convergence>(); }

}  // namespace

// ---- Mono ---------------------------------------------------------------------------------

void finetuning_sync::iter_zoom_mono(const mono_entry& e) {
  const zoom_branch br = branch_of(e.ci);
  const int cur = i_pg_current;
  sb_refs l, taken;
  relink_guard guard(*this, taken);
  for (int f = 0; f < e.kgs->n_kg(); ++f) {
    check_if_cancelled();
    collect_frame(l, e, f);
    build_l(e, f);
    unlink_reweight_lnkd_sync(e, f, taken);
    if (br == zoom_branch::fixed || !l.empty()) {
      try {
        if (br == zoom_branch::fixed) {
          if (pg_primary != pgs.end()) fit_zoom(*this, e.kgs, f);
        } else if (br == zoom_branch::locked) {
          const zoom_sums z = zoom_derivs(*this, l);
          if (z.b > 0 && accepted(1 - z.a / z.b)) e.kgs->scale_zoom(f, 1 - z.a / z.b);
        } else {
          const vec3 p = entry(cur).pgi->get_pivot(sb_ref{e.kgs, cur, f});
          const sz_sums z = sz_derivs(*this, l, p);
          if (z.h(0, 0) > 0 && umath::det(z.h) > 0) {
            const umath::vek2d d = -(umath::invert(z.h) * z.g);
            if (accepted(1 + d[1])) {
              e.kgs->scale_zoom(f, 1 + d[1]);
              if (scales_distance(e.ci)) {
                for (const sb_ref& r : l) r.sb().skalieren(pivot_in(*this, r, p), 1 + d[0]);
              }
            }
          }
        }
      } catch (...) {
        // The frame's zoom work is abandoned; the frame is linked again below.
        rethrow_if_passed_through();
      }
    }
    relink_and_log(taken);
    taken.clear();
  }
}

// ---- Stereo -------------------------------------------------------------------------------

void finetuning_sync::move_pair_by_scale(const stereo_entry& e, const sb_refs& l, int frame,
                                         const vec3& p, double ds) {
  // Once per group, whichever of the pair's references lie in it.
  int last = -1;
  for (const sb_ref& r : l) {
    if (r.i_pg == last) continue;
    last = r.i_pg;
    const bool a = sb_defd(*e.kgs_prim, r.i_pg, frame);
    const bool b = sb_defd(*e.kgs_sec, r.i_pg, frame);
    const sb_ref ra{e.kgs_prim, r.i_pg, frame}, rb{e.kgs_sec, r.i_pg, frame};
    const vec3 c = a && b ? pivot(ra, rb) : a ? centre(*e.kgs_prim, ra.sb())
                                              : centre(*e.kgs_sec, rb.sb());
    const vec3 t = (c - pivot_in(*this, r, p)) * ds;
    if (a) ra.sb().translatieren(t);
    if (b) rb.sb().translatieren(t);
  }
}

void finetuning_sync::iter_zoom_stereo(const stereo_entry& e) {
  const zoom_branch br = branch_of(e.ci);
  const int policy = e.zoom_policy;
  const int cur = i_pg_current;
  sb_refs l, lp, ls, taken;
  relink_guard guard(*this, taken);
  for (int f = 0; f < e.kgs_prim->n_kg(); ++f) {
    check_if_cancelled();
    collect_frame(l, e, f);
    if (l.empty()) continue;
    const vec3 p = entry(cur).pgi->get_pivot(sb_ref{e.kgs_prim, cur, f});
    build_l(e, f);
    unlink_stereo_frame_taken(e, f, taken);
    try {
      if (policy == 1 || policy == 2) {
        if (br == zoom_branch::fixed) {
          if (pg_primary != pgs.end()) {
            fit_zoom(*this, e.kgs_prim, f);
            fit_zoom(*this, e.kgs_sec, f);
            if (policy == 1) set_mean_zoom(e, f);
          }
        } else if (policy == 1) {
          set_mean_zoom(e, f);
          if (br == zoom_branch::locked) {
            const zoom_sums z = zoom_derivs(*this, l);
            if (z.b > 0 && accepted(1 - z.a / z.b)) {
              e.kgs_prim->scale_zoom(f, 1 - z.a / z.b);
              e.kgs_sec->scale_zoom(f, 1 - z.a / z.b);
            }
          } else {
            const sz_sums z = sz_derivs(*this, l, p);
            if (z.h(0, 0) > 0 && umath::det(z.h) > 0) {
              const umath::vek2d d = -(umath::invert(z.h) * z.g);
              if (accepted(1 + d[1])) {
                e.kgs_prim->scale_zoom(f, 1 + d[1]);
                e.kgs_sec->scale_zoom(f, 1 + d[1]);
                if (scales_distance(e.ci)) move_pair_by_scale(e, l, f, p, d[0]);
              }
            }
          }
        } else {
          collect_stereo_frame_both(lp, ls, e, f);
          try {
            if (br == zoom_branch::locked) {
              const zoom_sums zp = zoom_derivs(*this, lp), zs = zoom_derivs(*this, ls);
              if (zp.b > 0 && zs.b > 0 && accepted(1 - zp.a / zp.b) &&
                  accepted(1 - zs.a / zs.b)) {
                e.kgs_prim->scale_zoom(f, 1 - zp.a / zp.b);
                e.kgs_sec->scale_zoom(f, 1 - zs.a / zs.b);
              }
            } else {
              const sz_sums zp = sz_derivs(*this, lp, p), zs = sz_derivs(*this, ls, p);
              const vec3 g{zp.g[0] + zs.g[0], zp.g[1], zs.g[1]};
              const mat3 h{zp.h(0, 0) + zs.h(0, 0), zp.h(0, 1), zs.h(0, 1),
                           zp.h(1, 0),              zp.h(1, 1), 0,
                           zs.h(1, 0),              0,          zs.h(1, 1)};
              const double m2 = h(0, 0) * h(1, 1) - h(0, 1) * h(1, 0);
              if (h(0, 0) > 0 && m2 > 0 && umath::det(h) > 0) {
                const vec3 d = -(umath::invert(h) * g);
                if (accepted(1 + d[1]) && accepted(1 + d[2])) {
                  e.kgs_prim->scale_zoom(f, 1 + d[1]);
                  e.kgs_sec->scale_zoom(f, 1 + d[2]);
                  if (scales_distance(e.ci)) move_pair_by_scale(e, lp, f, p, d[0]);
                }
              }
            }
          } catch (...) {
            rethrow_if_passed_through();
            warn_no_convergence();
          }
        }
      }
    } catch (...) {
      rethrow_if_passed_through();
    }
    relink_taken_stereo(taken);
    taken.clear();
  }
}

// ---- Stereo relation ----------------------------------------------------------------------

void finetuning_sync::iter_srp_stereo(const stereo_entry& e) {
  const int cur = i_pg_current;
  sb_refs l, taken;
  relink_guard guard(*this, taken);
  for (int f = 0; f < e.kgs_prim->n_kg(); ++f) {
    check_if_cancelled();
    collect_frame(l, e, f);
    if (l.empty()) continue;
    build_l(e, f);
    unlink_stereo_frame_taken(e, f, taken);

    vec3 g{};
    mat3 h{};
    const bool turns = e.stereo_rotation == 1 || e.stereo_rotation == 2;
    if (turns && dw_ddw_secondary(e, f, g, h)) {
      // The primary's y axis in the current group.
      const mat3& r = bundle(*e.kgs_prim, cur, f).orn;
      const vec3 a{r(0, 1), r(1, 1), r(2, 1)};
      auto mode_1 = [&] {
        const double aha = a * (h * a);
        if (aha != 0) rotate_secondary_so3(e, f, a * (-(g * a) / aha));
      };
      if (e.stereo_rotation == 1) {
        mode_1();
      } else {
        try {
          rotate_secondary_so3(e, f, -(umath::invert(h) * g));
        } catch (...) {
          rethrow_if_passed_through();
          mode_1();
        }
      }
    }

    for (auto& [id, pg] : pgs) {
      if (!pg->l_defd || !sb_defd(*e.kgs_prim, id, f) || !sb_defd(*e.kgs_sec, id, f)) continue;
      const sb_ref a{e.kgs_prim, id, f}, b{e.kgs_sec, id, f};
      const vec3 q = point_from_rays(a, b);
      translate_secondary(e, f, pg->l_inv.m * (q - b.sb().pos));
      break;
    }
    relink_taken_stereo(taken);
    taken.clear();
  }
}

}  // namespace ph
