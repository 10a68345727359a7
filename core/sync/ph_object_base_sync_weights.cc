// Re-weighting of ray bundles: dynamic weights by the inverse squared distance to the points
// (a sampled group by the slice of the bundle's frame), around the unlink that every weight
// change needs.
#include <iostream>

#include "core/adjust/ph_weighting.h"
#include "core/objects/ph_cc_diag.h"
#include "core/objects/ph_logstream.h"
#include "core/sync/ph_object_base_sync.h"
#include "core/sync/ph_reweight.h"
#include "core/sync/ph_sync_detail.h"

namespace ph {

// Each ray that has a point in the slice gets 1 / d2, with d2 the squared distance from the
// bundle's position: a point 2 away gives 0.25. Rays or slots without a partner under the same key
// keep their weight.
template <>
bool wichten<pslice>(ph_sbuendel& sb, const pslice& ps) {
  for_common_keys(sb.rays, ps.points, [&](ph_strahl_eintrag& ray, const ps_point& slot) {
    const pg_point* point = slot.p;
    if (point == nullptr) return;
    // A point at infinity has no usable distance, so its ray takes the neutral weight 1.
    if (point->inf) {
      sb.w_dyn(ray, 1);
    } else {
      const vec3 d = point->p_trf - sb.pos;
      const double d2 = d * d;
      // At distance zero the inverse is undefined: the ray keeps its previous weight and a dot on
      // the console marks the case.
      if (d2 != 0) {
        sb.w_dyn(ray, 1 / d2);
      } else {
        std::cout << "." << std::flush;
      }
    }
  });
  return true;
}

namespace {

bool reweight_dyn(ph_sbuendel& sb, const pgroup_entry& g, int frame) {
  // A mocap group is weighted from the slice of this very frame; at() throws when the frame has no
  // slice.
  if (!is_mocap_group(*g.pgi)) return wichten(sb, *g.pg);
  return wichten(sb, g.slices.slices.at(static_cast<std::size_t>(frame)));
}

}  // namespace

bool object_base_sync::unlink_reweight(const sb_ref& ref, pg_pos pg, bool& was_linked,
                                       bool for_move) {
  ph_sbuendel& sb = ref.sb();
  // Read before the sub, as the caller needs the earlier state to decide on relinking. The return
  // value reports the weighting, not the link.
  was_linked = sb.linked_to_pg;
  pginfo& pgi = *pg->second->pgi;
  if (was_linked && for_move) {
    pgi.sub_for_move(*ref.kgs, ref.i_pg, ref.i_frame);
  } else if (was_linked) {
    pgi.sub(*ref.kgs, ref.i_pg, ref.i_frame);
  }
  return reweight_dyn(sb, *pg->second, ref.i_frame);
}

bool object_base_sync::unlink_reweight_frame(const rig& r, int frame) {
  bool any = false;
  sb_refs taken;
  try {
    for (auto& [id, g] : pgs) {
      for (const ph_kgsequenz* k : r) check_group(*k, id);
      for (const ph_kgsequenz* k : r) {
        const sb_ref ref{k, id, frame};
        ph_sbuendel& sb = ref.sb();
        if (!sb.linked_to_pg) continue;
        g->pgi->sub(*k, id, frame);
        // The bundle leaves the sums while it still has the weights it was added with. It is
        // recorded before the weighting, so that a throw there still finds it in taken.
        taken.push_back(ref);
        reweight_dyn(sb, *g, frame);
        any = true;
      }
    }
  } catch (...) {
    // The caller relinks only after success: put back what was taken.
    relink_guard guard(*this, taken);
    throw;
  }
  return any;
}

bool object_base_sync::unlink_reweight_stereo_frame(const stereo_entry& e, int frame) {
  return unlink_reweight_frame(e, frame);
}

void object_base_sync::reweight_pg(int id) {
  pgroup_entry& g = entry(id);
  sb_refs taken;
  relink_guard guard(*this, taken);
  for (const ph_kgsequenz* k : kgs_all) {
    const ph_sbsequenz& s = k->sbs.at(static_cast<std::size_t>(id));
    for (unsigned long f : s.defined) {
      const sb_ref ref{k, id, static_cast<int>(f)};
      ph_sbuendel& sb = ref.sb();
      // Unlinked bundles are re-weighted too, but stay unlinked.
      if (sb.linked_to_pg) {
        g.pgi->sub(*k, id, ref.i_frame);
        taken.push_back(ref);
      }
      reweight_dyn(sb, g, ref.i_frame);
      {
        // A log of its own without output: the weighting writes nothing.
        logstream log;
        { weighting w(ref, *g.pg, log); }
        log.destroy();
      }
      // The last record matches just when this bundle was linked above, so nothing is added that
      // was not subtracted.
      if (!taken.empty() && taken.back().kgs == k && taken.back().i_frame == ref.i_frame) {
        g.pgi->add(ref);
        taken.pop_back();
      }
    }
  }
}

void object_base_sync::reweight_all() {
  for (auto& [id, g] : pgs) reweight_pg(id);
}

}  // namespace ph
