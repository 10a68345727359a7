// The secondary camera's rotation derivatives, and the postfilter steps that move every
// synchronised camera of one frame of one group together after the path filter wrote new
// poses, keeping the move only when the summed deviation did not grow.
#include <map>

#include "core/objects/ph_frame_key.h"
#include "core/objects/ph_kernels.h"
#include "core/sync/ph_object_base_sync.h"
#include "core/sync/ph_sync_detail.h"

namespace ph {

namespace {

// The secondary's derivatives in one group: only the ray directions turn, about the camera.
template <class T>
void secondary_terms(const ph_sbuendel& sb, const T& ps, vec3& g, mat3& h) {
  g = vec3{};
  h = mat3{};
  for (cc_iterator<T> it(sb, ps); it.valid(); ++it) {
    const pg_point& p = it.point();
    const vec3 d = p.inf ? p.p_trf : p.p_trf - sb.pos;
    const vec3& r = it.ray().trf.dir;
    const double a = r * d, w = it.weight();
    const vec3 c = r ^ d;
    g += c * (w * a);
    h += (umath::tensq(c) + umath::tensymm(r, d) * (a / 2) - mat3::identity() * (a * a)) * w;
  }
  g = g * -2.0;
  h = h * -2.0;
}

// Sets the pose exactly as saved: the orientation is stored as given, not re-orthonormalised.
void set_pose(ph_sbuendel& sb, const igl3& pose) {
  sb.transformieren_absolut(pose);
  if (!(sb.orn == pose.m)) {
    sb.orn = pose.m;
    sb.update_rays();
  }
}

}  // namespace

bool object_base_sync::dw_ddw_secondary(const stereo_entry& e, int frame, vec3& g, mat3& h) {
  g = vec3{};
  h = mat3{};
  bool any = false;
  for (auto& [id, p] : pgs) {
    if (!p->l_defd) continue;
    check_group(*e.kgs_sec, id);
    if (!sb_defd(*e.kgs_sec, id, frame)) continue;
    const ph_sbuendel& sb = bundle(*e.kgs_sec, id, frame);
    vec3 gp{};
    mat3 hp{};
    with_points(*p, frame, [&](const auto& ps) { secondary_terms(sb, ps, gp, hp); });
    p->check_l_defd();
    g += p->l_inv.m * gp;
    h += p->l_inv.m * hp * p->l.m;
    any = true;
  }
  return any;
}

namespace {

// The bundles of one postfilter step: the synchronised cameras with the frame in range, their
// saved poses in reference order, and the deviation of the mono ones.
struct postfilter_frame {
  std::vector<sb_ref> mono;
  std::vector<sb_ref> all;
  std::map<sb_ref, igl3> saved;
};

}  // namespace

bool object_base_sync::newton_pos_postfilter(pg_pos pg, int frame) {
  return postfilter(pg, frame, false);
}

bool object_base_sync::newton_rot_postfilter(pg_pos pg, int frame) {
  return postfilter(pg, frame, true);
}

bool object_base_sync::postfilter(pg_pos pg, int frame, bool rotation) {
  const int id = pg->first;
  pgroup_entry& g = *pg->second;
  postfilter_frame s;
  for_sync_rigs([&](const rig& r) {
    for (const ph_kgsequenz* k : r) check_group(*k, id);
    if (frame < 0 || frame >= r.primary().n_kg()) return;
    for (ph_kgsequenz* k : r) s.all.push_back({k, id, frame});
    // The step is held by the deviation of the mono cameras alone; a pair moves with them.
    if (!r.pair()) s.mono.push_back(s.all.back());
  });
  auto dev_sum = [&] {
    double d = 0;
    for (const sb_ref& r : s.mono) d += dev(r.sb(), *g.pg);
    return d;
  };
  const double e0 = dev_sum();

  vec3 pivot{};
  if (rotation) {
    sb_refs refs;
    collect_sync_frame(refs, id, frame);
    if (refs.empty()) return true;
    pivot = g.pgi->get_pivot_hsync(refs.front());
  }
  vec3 grad{};
  mat3 hess{};
  for (const sb_ref& r : s.all) {
    const ph_sbuendel& sb = r.sb();
    s.saved[r] = igl3{sb.orn, sb.pos};
    with_points(g, frame, [&](const auto& ps) {
      if (rotation) {
        grad += dw_dev(sb, ps, pivot);
        hess += ddw_dev(sb, ps, pivot);
      } else {
        grad += dx_dev(sb, ps);
        hess += ddx_dev(sb, ps);
      }
    });
  }

  // Every saved pose back; a linked bundle leaves and re-enters its group around the change.
  auto restore = [&] {
    for (const auto& [r, pose] : s.saved) {
      ph_sbuendel& sb = r.sb();
      const bool linked = sb.linked_to_pg;
      if (linked) g.pgi->sub(*r.kgs, r.i_pg, r.i_frame);
      set_pose(sb, pose);
      if (linked) g.pgi->add(r);
    }
    return false;
  };
  if (umath::det(hess) < 1e-09) return restore();
  try {
    const vec3 step = -(umath::invert(hess) * grad);
    {
      sb_refs taken;
      relink_guard guard(*this, taken);
      unlink_sync_frame(pg, frame, taken);
      for (const sb_ref& r : s.all) {
        if (rotation) {
          r.sb().rotieren(step, pivot);
        } else {
          r.sb().translatieren(step);
        }
      }
      relink(taken);
    }
    if (dev_sum() > e0) return restore();
    return true;
  } catch (...) {
    // The guard has linked its bundles again before the poses go back.
    restore();
    rethrow_if_passed_through();
    return false;
  }
}

}  // namespace ph
