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
using sync_detail::centre;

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

// REQUIRES: r is a pair.
void set_mean_zoom(const rig& r, int frame) {
  const double m = (r.primary().kg.at(static_cast<std::size_t>(frame)).zoom +
                    r.secondary()->kg.at(static_cast<std::size_t>(frame)).zoom) /
                   2;
  r.primary().set_zoom(frame, m);
  r.secondary()->set_zoom(frame, m);
}

void warn_no_convergence() { ph_warn_one_time<newton_no_convergence>(); }

}  // namespace

// ---- Zoom steps ---------------------------------------------------------------------------

void finetuning_sync::move_pair_by_scale(const rig& r, const sb_refs& l, int frame,
                                         const vec3& p, double ds) {
  ph_kgsequenz* const prim = &r.primary();
  ph_kgsequenz* const sec = r.secondary();
  // Once per group, whichever of the pair's references lie in it.
  int last = -1;
  for (const sb_ref& ref : l) {
    if (ref.i_pg == last) continue;
    last = ref.i_pg;
    const bool a = sb_defd(*prim, ref.i_pg, frame);
    const bool b = sb_defd(*sec, ref.i_pg, frame);
    const sb_ref ra{prim, ref.i_pg, frame}, rb{sec, ref.i_pg, frame};
    const vec3 c = a && b ? pivot(ra, rb) : a ? centre(*prim, ra.sb()) : centre(*sec, rb.sb());
    const vec3 t = (c - pivot_in(*this, ref, p)) * ds;
    if (a) ra.sb().translatieren(t);
    if (b) rb.sb().translatieren(t);
  }
}

void finetuning_sync::zoom_separately(const rig& r, int frame, const vec3& p, const sb_refs& lp,
                                      const sb_refs& ls) {
  ph_kgsequenz& prim = r.primary();
  ph_kgsequenz& sec = *r.secondary();
  if (branch_of(r.ci) == zoom_branch::locked) {
    const zoom_sums zp = zoom_derivs(*this, lp), zs = zoom_derivs(*this, ls);
    if (zp.b > 0 && zs.b > 0 && accepted(1 - zp.a / zp.b) && accepted(1 - zs.a / zs.b)) {
      prim.scale_zoom(frame, 1 - zp.a / zp.b);
      sec.scale_zoom(frame, 1 - zs.a / zs.b);
    }
    return;
  }
  const sz_sums zp = sz_derivs(*this, lp, p), zs = sz_derivs(*this, ls, p);
  const vec3 g{zp.g[0] + zs.g[0], zp.g[1], zs.g[1]};
  const mat3 h{zp.h(0, 0) + zs.h(0, 0), zp.h(0, 1), zs.h(0, 1),
               zp.h(1, 0),              zp.h(1, 1), 0,
               zs.h(1, 0),              0,          zs.h(1, 1)};
  const double m2 = h(0, 0) * h(1, 1) - h(0, 1) * h(1, 0);
  if (h(0, 0) > 0 && m2 > 0 && umath::det(h) > 0) {
    const vec3 d = -(umath::invert(h) * g);
    if (accepted(1 + d[1]) && accepted(1 + d[2])) {
      prim.scale_zoom(frame, 1 + d[1]);
      sec.scale_zoom(frame, 1 + d[2]);
      if (scales_distance(r.ci)) move_pair_by_scale(r, lp, frame, p, d[0]);
    }
  }
}

void finetuning_sync::iter_zoom(const rig& r) {
  const zoom_branch br = branch_of(r.ci);
  // A mono camera has its one zoom; a pair follows its zoom policy.
  const stereo_zoom_policy_enum policy = r.pair() ? r.link->zoom_policy : szp_common;
  const int cur = i_pg_current;
  ph_kgsequenz& k0 = r.primary();
  auto frame_pivot = [&](int f) { return entry(cur).pgi->get_pivot(sb_ref{&k0, cur, f}); };
  sb_refs l, lp, ls, taken;
  relink_guard guard(*this, taken);
  for (int f = 0; f < k0.n_kg(); ++f) {
    check_if_cancelled();
    collect_frame(l, r, f);
    // A pair leaves a frame without bundles alone and reads the frame's pivot before it
    // unlinks; a mono camera is fitted at a fixed position also there (the fit looks at the
    // primary group) and reads the pivot for its joint step only.
    vec3 p{};
    if (r.pair()) {
      if (l.empty()) continue;
      p = frame_pivot(f);
    }
    build_l(r, f);
    unlink_reweight_lnkd_sync(r, f, taken);
    const bool zooms = policy == szp_common || policy == szp_separate;
    if ((br == zoom_branch::fixed || !l.empty()) && zooms) {
      try {
        if (br == zoom_branch::fixed) {
          if (pg_primary != pgs.end()) {
            for (ph_kgsequenz* k : r) fit_zoom(*this, k, f);
            if (r.pair() && policy == szp_common) set_mean_zoom(r, f);
          }
        } else if (policy == szp_separate) {
          collect_stereo_frame_both(lp, ls, *r.link, f);
          try {
            zoom_separately(r, f, p, lp, ls);
          } catch (...) {
            rethrow_if_passed_through();
            warn_no_convergence();
          }
        } else {
          // A pair's common zoom starts from the mean of its two zooms.
          if (r.pair()) set_mean_zoom(r, f);
          if (br == zoom_branch::locked) {
            const zoom_sums z = zoom_derivs(*this, l);
            if (z.b > 0 && accepted(1 - z.a / z.b)) {
              for (ph_kgsequenz* k : r) k->scale_zoom(f, 1 - z.a / z.b);
            }
          } else {
            if (!r.pair()) p = frame_pivot(f);
            const sz_sums z = sz_derivs(*this, l, p);
            if (z.h(0, 0) > 0 && umath::det(z.h) > 0) {
              const umath::vek2d d = -(umath::invert(z.h) * z.g);
              if (accepted(1 + d[1])) {
                for (ph_kgsequenz* k : r) k->scale_zoom(f, 1 + d[1]);
                // A mono camera's bundles scale their distance from the pivot; a pair moves
                // as one body by its pivot's scaled offset, which keeps its base.
                if (scales_distance(r.ci)) {
                  if (r.pair()) {
                    move_pair_by_scale(r, l, f, p, d[0]);
                  } else {
                    for (const sb_ref& b : l) b.sb().skalieren(pivot_in(*this, b, p), 1 + d[0]);
                  }
                }
              }
            }
          }
        }
      } catch (...) {
        // The frame's zoom work is abandoned; the frame is linked again below.
        rethrow_if_passed_through();
      }
    }
    relink_by_group(taken);
    taken.clear();
  }
}

void finetuning_sync::iter_zoom_mono(const mono_entry& e) { iter_zoom(e); }
void finetuning_sync::iter_zoom_stereo(const stereo_entry& e) { iter_zoom(e); }

// ---- Stereo relation ----------------------------------------------------------------------

void finetuning_sync::iter_srp(const rig& r) {
  const int cur = i_pg_current;
  ph_kgsequenz& prim = r.primary();
  ph_kgsequenz& sec = *r.secondary();
  const stereo_entry& link = *r.link;
  sb_refs l, taken;
  relink_guard guard(*this, taken);
  for (int f = 0; f < prim.n_kg(); ++f) {
    check_if_cancelled();
    collect_frame(l, r, f);
    if (l.empty()) continue;
    build_l(r, f);
    unlink_reweight_lnkd_sync(r, f, taken);

    vec3 g{};
    mat3 h{};
    const bool turns = link.stereo_rotation == srp_y || link.stereo_rotation == srp_xyz;
    if (turns && dw_ddw_secondary(link, f, g, h)) {
      // The primary's y axis in the current group.
      const mat3& m = bundle(prim, cur, f).orn;
      const vec3 a{m(0, 1), m(1, 1), m(2, 1)};
      auto mode_1 = [&] {
        const double aha = a * (h * a);
        if (aha != 0) rotate_secondary_so3(link, f, a * (-(g * a) / aha));
      };
      if (link.stereo_rotation == srp_y) {
        mode_1();
      } else {
        try {
          rotate_secondary_so3(link, f, -(umath::invert(h) * g));
        } catch (...) {
          rethrow_if_passed_through();
          mode_1();
        }
      }
    }

    for (auto& [id, pg] : pgs) {
      if (!pg->l_defd || !sb_defd(prim, id, f) || !sb_defd(sec, id, f)) continue;
      const sb_ref a{&prim, id, f}, b{&sec, id, f};
      const vec3 q = point_from_rays(a, b);
      translate_secondary(link, f, pg->l_inv.m * (q - b.sb().pos));
      break;
    }
    relink_by_group(taken);
    taken.clear();
  }
}

void finetuning_sync::iter_srp_stereo(const stereo_entry& e) { iter_srp(e); }

}  // namespace ph
