// Helpers shared by the engine's sources: rigid maps between two poses, a mono camera's rotation
// centre, the rig's definedness and step points, and the linked sums. Bundle access by group and
// frame and the plain-or-slice choice of the point set are public (ph_rig.h,
// ph_object_base_sync.h).
#ifndef MRV_CORE_SYNC_PH_SYNC_DETAIL_H
#define MRV_CORE_SYNC_PH_SYNC_DETAIL_H

#include <iostream>

#include "core/sync/ph_object_base_sync.h"

namespace ph::sync_detail {

// The rigid map that carries the pose of `from` onto the pose of `onto`. General inverse: the
// stored orientations are orthonormal only to rounding.
inline igl3 carry_onto(const ph_sbuendel& from, const ph_sbuendel& onto) {
  igl3 t;
  t.m = onto.orn * umath::invert(from.orn);
  t.t = onto.pos - t.m * from.pos;
  return t;
}

inline vec3 apply(const igl3& t, const vec3& x) { return t.m * x + t.t; }

// The rotation centre of a mono camera: its position plus its orientation times the offset.
inline vec3 centre(const ph_kgsequenz& k, const ph_sbuendel& sb) {
  return sb.pos + sb.orn * k.offset;
}

// Whether every sequence of the rig is defined at the frame in group id; all are range-tested
// against the group first.
inline bool rig_defd_in(const rig& r, int id, int frame) {
  for (const ph_kgsequenz* k : r) check_group(*k, id);
  for (const ph_kgsequenz* k : r) {
    if (!sb_defd(*k, id, frame)) return false;
  }
  return true;
}

// f(points) with the point set of a rig's free step in one group. A mono camera's free steps
// see the group's whole point set, also in a sampled group; a pair sees the frame's slice
// there, as the linked sums do.
template <class F>
void with_step_points(const rig& r, const pgroup_entry& g, int frame, F f) {
  if (!r.pair()) return f(*g.pg);
  with_points(g, frame, f);
}

}  // namespace ph::sync_detail

namespace ph {

template <typename D>
bool object_base_sync::sum_lnkd(const rig& r, int frame, D derivs, vec3& g, mat3& h) {
  g = vec3{};
  h = mat3{};
  bool any = false;
  for (auto& [id, p] : pgs) {
    if (!p->l_defd) continue;
    for (const ph_kgsequenz* k : r) check_group(*k, id);
    for (const ph_kgsequenz* k : r) {
      if (!sb_defd(*k, id, frame)) continue;
      const ph_sbuendel& sb = bundle(*k, id, frame);
      vec3 gp{};
      mat3 hp{};
      with_points(*p, frame, [&](const auto& ps) { derivs(sb, ps, *p, gp, hp); });
      p->check_l_defd();
      g += p->l_inv.m * gp;
      h += p->l_inv.m * hp * p->l.m;
      any = true;
    }
  }
  return any;
}

template <typename F>
void object_base_sync::step_or_skip(const rig& r, const char* name, int frame, F f) {
  if (r.pair()) return f();
  try {
    f();
  } catch (...) {
    rethrow_if_passed_through();
    if (debug) std::cerr << name << ": Problem bei i_sb = " << frame << std::endl;
  }
}

}  // namespace ph

#endif
