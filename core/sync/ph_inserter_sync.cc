#include "core/sync/ph_inserter_sync.h"

#include <cstdlib>
#include <limits>
#include <vector>

#include "core/adjust/ph_anpassung_sb_pg.h"
#include "core/adjust/ph_newton_fits.h"
#include "core/adjust/ph_stereo_geometry.h"
#include "core/adjust/ph_zoom_estimate.h"
#include "core/adjust/ph_zoom_scan.h"
#include "core/objects/ph_error.h"
#include "core/sync/ph_reweight.h"
#include "core/sync/ph_sync_detail.h"

namespace ph {

namespace {

constexpr double kPointTol = 1e-5;
constexpr int kMinContrib = 2;
constexpr int kRefinements = 3;
constexpr int kRotIterations = 15;
constexpr int kRotExtra = 4;

ph_sbuendel& only_bundle(ph_kgsequenz& t) { return bundle(t, 0, 0); }

vec3 column(const mat3& r, int c) { return {r(0, c), r(1, c), r(2, c)}; }

igl3 pose_of(const ph_sbuendel& sb) { return {sb.orn, sb.pos}; }

const ph_kgeometrie& geometry(const ph_kgsequenz& k, int f) {
  return k.kg.at(static_cast<std::size_t>(f));
}

// The one-frame copy of k at frame f: its zoom scale factor, a clone of its zoom and
// distortion function, no rays yet. The stereo offset of the frame comes along so that a
// secondary's copy can be placed from its primary's.
void set_up(ph_kgsequenz& t, const ph_kgsequenz& k, int f) {
  t.init(1, 1, 1, false, false, 0);
  t.zoom_factor = k.zoom_factor;
  t.zd_func = k.zd_func;
  ph_kgeometrie& g = t.kg.at(0);
  const ph_kgeometrie& src = geometry(k, f);
  g.iocular = src.iocular;
  g.vshift = src.vshift;
  g.dshift = src.dshift;
  t.update_strahlen();
}

// The rays of the rig's cameras for points 0 .. n - 1 of group id at frame f, entered under
// base + index into the copies; std::out_of_range for a group or frame outside a camera.
void enter_rays(const rig& r, ph_kgsequenz* const* t, int id, int f, int n, int base) {
  for (int i = 0; i < r.n; ++i) {
    const ph_sbuendel& sb = bundle(*r.cams[i], id, f);
    for (int p = 0; p < n; ++p) {
      const ph_strahl_eintrag* ray = sb.rays.find(p);
      if (ray != nullptr) t[i]->u_orig_insert(0, 0, base + p, ray->u_orig.dir);
    }
  }
}

// The frame problem of every camera of the rig, copy i for camera i; one point group g.
void prepare(inserter_sync& ins, const rig& r, int f, ph_kgsequenz* const* t, ph_pgruppe& g) {
  for (int i = 0; i < r.n; ++i) set_up(*t[i], *r.cams[i], f);
  int base = 0;
  const int p = ins.i_pg_primary;
  if (p >= 0) {
    const pgroup_entry& e = ins.entry(p);
    const int n = e.pgi->num_p;
    enter_rays(r, t, p, f, n, 0);
    for (const auto& [i, pt] : e.pg->points) g.p_orig_insert(i, pt.p_orig, pt.w, false);
    base = n;
  }
  for (const auto& [id, e] : ins.pgs) {
    if (!is_mocap_group(*e->pgi)) continue;
    const pslice& s = e->slices.slices.at(static_cast<std::size_t>(f));
    const int n = e->pgi->num_p;
    enter_rays(r, t, id, f, n, base);
    for (const auto& [i, sp] : s.points) {
      if (sp.p != nullptr) g.p_orig_insert(base + i, sp.p->p_orig, sp.p->w, false);
    }
    base += n;
  }
}

// Ray weights of k's bundle of group id at frame f against the group's points, a mocap group
// against its slice of that frame.
void reweight(const pgroup_entry& e, ph_sbuendel& sb, int f) {
  with_points(e, f, [&](const auto& pts) { return wichten(sb, pts); });
}

// Frame f of k placed at pose x in every registered group; defined with status CALCULATED and
// its weights renewed in the primary group, which carries the camera's pose, and in every
// group whose points the camera sees in that frame (any other keeps its state); each bundle
// so defined reported when `report` is set.
void take_pose(inserter_sync& ins, ph_kgsequenz& k, int f, const igl3& x, bool report) {
  for (const auto& [id, e] : ins.pgs) {
    ph_sbuendel& sb = bundle(k, id, f);
    sb.transformieren_absolut(x);
    if (id != ins.i_pg_primary && !observes(k, id, f)) continue;
    k.sbs.at(static_cast<std::size_t>(id)).set_defd(static_cast<unsigned long>(f), true);
    sb.status = CALCULATED;
    reweight(*e, sb, f);
    if (report) ins.logger->insert_sb(sb_ref{&k, id, f});
  }
}

void report_groups(inserter_sync& ins) {
  for (const auto& [id, e] : ins.pgs) ins.logger->insert_pg(id, *e->pg, *e->pgi);
}

// A copy's only frame defined at the pose k has in group id at frame f, with k's zoom there
// and its weights against g.
void adopt(ph_kgsequenz& t, const ph_kgsequenz& k, int id, int f, const ph_pgruppe& g) {
  t.sbs.at(0).set_defd(0, true);
  only_bundle(t).transformieren_absolut(pose_of(bundle(k, id, f)));
  t.set_zoom(0, geometry(k, f).zoom);
  wichten(only_bundle(t), g);
}

// Unlinks, on every exit, the bundles it was given as linked.
struct linked_frames {
  explicit linked_frames(inserter_sync& e) : ins(e) {}
  ~linked_frames() {
    for (const sb_ref& r : refs) {
      try {
        ins.entry(r.i_pg).pgi->sub(*r.kgs, r.i_pg, r.i_frame);
      } catch (...) {
        // The remaining bundles are unlinked all the same.
      }
    }
  }
  linked_frames(const linked_frames&) = delete;
  linked_frames& operator=(const linked_frames&) = delete;

  // Links every frame of k that is defined in a registered group.
  void add(const ph_kgsequenz& k) {
    for (int f = 0; f < k.n_kg(); ++f) {
      for (const auto& [id, e] : ins.pgs) {
        if (!sb_defd(k, id, f)) continue;
        e->pgi->add(k, id, f);
        refs.push_back({&k, id, f});
      }
    }
  }

  inserter_sync& ins;
  std::vector<sb_ref> refs;
};

}  // namespace

inserter_sync::inserter_sync(logger_base& logger, const logstream& l)
    : object_base_sync(logger),
      log(l),
      debug_inserter(std::getenv("DEBUG_INSERTER_SYNC_KIV") != nullptr) {}

void reinit_after_insertion(inserter_sync& ins) {
  report_groups(ins);
  for (const mono_entry& m : ins.sync_mono) reinit_camera_sync(ins, *m.kgs);
  for (const stereo_entry& s : ins.sync_stereo) reinit_camera_sync(ins, *s.kgs_prim);
  for (const stereo_entry& s : ins.sync_stereo) reinit_stereo_secondary(ins, s);
  // Only defined frames carry a pose the points may be computed from.
  linked_frames links(ins);
  for (const mono_entry& m : ins.sync_mono) links.add(*m.kgs);
  for (const stereo_entry& s : ins.sync_stereo) {
    links.add(*s.kgs_prim);
    links.add(*s.kgs_sec);
  }
  for (const auto& [id, e] : ins.pgs) {
    e->pgi->update_points(*e->pg, kMinContrib, false, kPointTol);
    ins.logger->insert_pg(id, *e->pg, *e->pgi);
  }
}

void reinit_camera_sync(inserter_sync& ins, ph_kgsequenz& k) {
  const int p = ins.i_pg_primary;
  for (int f = 0; f < k.n_kg(); ++f) {
    ph_kgsequenz t;
    ph_pgruppe g;
    check_group(k, p);
    if (sb_defd(k, p, f)) continue;
    prepare_frame(ins, k, f, t, g);
    if (!geometry(k, f).zoom_defd) {
      ph_anpassung_sb_pg_trans_rot_zoom scan;
      scan.kgs = &t;
      scan.pg = &g;
      scan.dev = scan.dev_fit = std::numeric_limits<double>::infinity();
      try {
        if (f == 0 || !geometry(k, f - 1).zoom_defd) {
          scan.opt_global();
        } else {
          scan.opt_local(geometry(k, f - 1).zoom);
        }
        k.set_zoom(f, scan.zoom);
        take_pose(ins, k, f, scan.trf, true);
        k.kg.at(static_cast<std::size_t>(f)).zoom_defd = true;
      } catch (...) {
        rethrow_if_passed_through();  // the frame stays as it is
      }
    } else {
      ph_anpassung_sb_pg fit;
      fit.init(only_bundle(t), g);
      if (fit.opt()) take_pose(ins, k, f, fit.trf, true);
    }
  }
  report_groups(ins);
}

void prepare_frame(inserter_sync& ins, const ph_kgsequenz& k, int f, ph_kgsequenz& t,
                   ph_pgruppe& g) {
  ph_kgsequenz* const copies[1] = {&t};
  prepare(ins, rig(const_cast<ph_kgsequenz*>(&k), nullptr, true), f, copies, g);
  t.set_zoom(0, geometry(k, f).zoom);
}

void prepare_frame_stereo(inserter_sync& ins, const stereo_entry& s, int f, ph_kgsequenz& t1,
                          ph_kgsequenz& t2, ph_pgruppe& g) {
  ph_kgsequenz* const copies[2] = {&t1, &t2};
  prepare(ins, rig(s), f, copies, g);
}

void reinit_stereo_secondary(inserter_sync& ins, const stereo_entry& s) {
  const int p = ins.i_pg_primary;
  ph_kgsequenz& k1 = *s.kgs_prim;
  ph_kgsequenz& k2 = *s.kgs_sec;
  for (int f = 0; f < k2.n_kg(); ++f) {
    ph_kgsequenz t1, t2;
    ph_pgruppe g;
    prepare_frame_stereo(ins, s, f, t1, t2, g);
    if (!sb_defd(k1, p, f)) continue;
    adopt(t1, k1, p, f, g);
    place_secondary_frame(ins, s, f);
    if (!sb_defd(k2, p, f)) continue;
    adopt(t2, k2, p, f, g);
    for (int i = 0; i < kRefinements; ++i) refine_secondary_frame(ins, s, t1, t2, g);
    take_pose(ins, k2, f, pose_of(only_bundle(t2)), false);
  }
}

void place_secondary_frame(inserter_sync& ins, const stereo_entry& s, int f) {
  const int p = ins.i_pg_primary;
  ph_kgsequenz& k1 = *s.kgs_prim;
  ph_kgsequenz& k2 = *s.kgs_sec;
  check_group(k1, p);
  check_group(k2, p);
  const ph_sbuendel& b1 = bundle(k1, p, f);
  const mat3 r1 = b1.orn;
  const ph_kgeometrie& o = geometry(k2, f);
  const vec3 c = b1.pos + r1 * vec3{o.iocular, o.vshift, o.dshift};
  for (const auto& [id, e] : ins.pgs) {
    k2.sbs.at(static_cast<std::size_t>(id)).set_defd(static_cast<unsigned long>(f), true);
    ph_sbuendel& sb = bundle(k2, id, f);
    sb.translatieren_absolut(c);
    sb.rotieren_absolut(r1);
  }
  if (s.zoom_policy != szp_ignore) k2.set_zoom(f, geometry(k1, f).zoom);
}

void refine_secondary_frame(inserter_sync& ins, const stereo_entry& s, ph_kgsequenz& t1,
                            ph_kgsequenz& t2, ph_pgruppe& g) {
  ph_sbuendel& sb2 = only_bundle(t2);
  try {
    if (s.stereo_rotation == srp_y) {
      anpassung_sb_pg_rot1d_newton fit;
      fit.sb = &sb2;
      fit.pg = &g;
      fit.axis = column(only_bundle(t1).orn, 1);
      fit.max_iter = kRotIterations;
      fit.n_extra = kRotExtra;
      fit.rot = sb2.orn;
      fit.opt();
      sb2.rotieren_absolut(fit.rot);
    } else if (s.stereo_rotation == srp_xyz) {
      anpassung_sb_pg_rot_newton fit;
      fit.log.logger = ins.logger;
      fit.log.stream = ins.log;
      fit.sb = &sb2;
      fit.pg = &g;
      fit.max_iter = kRotIterations;
      fit.n_extra = kRotExtra;
      fit.rot = sb2.orn;
      fit.opt();
      sb2.rotieren_absolut(fit.rot);
    }
  } catch (...) {
    rethrow_if_passed_through();
  }
  if (s.zoom_policy == szp_separate) {
    try {
      anpassung_sb_pg_zoom z(&t2, 0, &g, 0);
      z.opt();
      t2.set_zoom(0, z.zoom);
    } catch (...) {
      rethrow_if_passed_through();
    }
  }
  try {
    sb2.translatieren_absolut(point_from_rays(sb_ref{&t1, 0, 0}, sb_ref{&t2, 0, 0}));
  } catch (...) {
    rethrow_if_passed_through();
    ph_warn_one_time<could_not_calc_secondary_frame>();
    return;
  }
  sb2.status = CALCULATED;
}

}  // namespace ph
