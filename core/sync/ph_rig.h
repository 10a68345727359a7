// The camera lists' entries of the block-Newton engine and the rig, the view of one entry that
// a step moves: a mono camera's one sequence, or a stereo pair's primary and secondary. Every
// sequence of a rig takes the same move; derivatives are summed over the sequences in rig
// order, primary first, starting from the first term, so that a rig of one adds exactly what
// its camera alone adds. The free Newton steps of a rig in one group against one point set
// are here too: the engine and the inserter's relaxation take them alike.
#ifndef MRV_CORE_SYNC_PH_RIG_H
#define MRV_CORE_SYNC_PH_RIG_H

#include <utility>

#include "core/constraints/ph_constraint_info.h"
#include "core/objects/ph_kernels.h"
#include "core/objects/ph_kgsequenz.h"
#include "core/objects/ph_stereo_policies.h"

namespace ph {

// Range test of a group id against a camera's bundle sequences (std::out_of_range).
inline void check_group(const ph_kgsequenz& k, int id) {
  k.sbs.at(static_cast<std::size_t>(id));
}

// One camera of the engine's mono lists.
struct mono_entry {
  ph_kgsequenz* kgs = nullptr;
  constraint_info* ci = nullptr;
  bool sync = false;
};

// One pair of the engine's stereo lists.
struct stereo_entry {
  ph_kgsequenz* kgs_prim = nullptr;
  ph_kgsequenz* kgs_sec = nullptr;
  const constraint_info* ci = nullptr;  // of the primary camera
  bool sync = false;
  stereo_rotation_policy_enum stereo_rotation = srp_y;
  stereo_zoom_policy_enum zoom_policy = szp_ignore;
};

// A rig: a view of one entry of the camera lists. For a pair: the primary, the secondary and
// the link between them (the pair's entry, with its stereo rotation and zoom policy). A pair
// is built from its entry only, so every pair carries its link.
struct rig {
  rig(const mono_entry& e) : cams{e.kgs, nullptr}, n(1), ci(e.ci), sync(e.sync) {}
  rig(const stereo_entry& e)
      : cams{e.kgs_prim, e.kgs_sec}, n(2), ci(e.ci), sync(e.sync), link(&e) {}
  // A mono camera that is in none of the lists.
  rig(ph_kgsequenz* k, const constraint_info* ci, bool sync)
      : cams{k, nullptr}, n(1), ci(ci), sync(sync) {}

  ph_kgsequenz& primary() const { return *cams[0]; }
  // nullptr for a mono camera.
  ph_kgsequenz* secondary() const { return cams[1]; }
  bool pair() const { return n == 2; }
  ph_kgsequenz* const* begin() const { return cams; }
  ph_kgsequenz* const* end() const { return cams + n; }

  ph_kgsequenz* cams[2];
  int n;
  const constraint_info* ci;
  bool sync;
  const stereo_entry* link = nullptr;  // the pair's entry; nullptr for a mono camera
};

// How far a step's move reaches: an unsynchronised camera moves in one group alone, a
// synchronised one in every group through the frame's links.
enum class reach { one_group, linked };

// ---- Free steps of a rig in one group ------------------------------------------------------
// REQUIRES: every sequence of the rig is defined at the frame in group id.

namespace rig_detail {

inline vec3 newton_step(const mat3& h, const vec3& g) { return -(umath::invert(h) * g); }

}  // namespace rig_detail

// Sums f(bundle) -> {g, h} over the rig's bundles at the frame in group id, in rig order, the
// first term taken as it is.
template <class G, class H, class F>
void sum_rig(const rig& r, int id, int frame, G& g, H& h, F f) {
  for (int i = 0; i < r.n; ++i) {
    const auto [gi, hi] = f(bundle(*r.cams[i], id, frame));
    if (i == 0) {
      g = gi;
      h = hi;
    } else {
      g += gi;
      h += hi;
    }
  }
}

// One Newton translation s = -H^-1 g of the rig against the points ps, the same s for every
// sequence; umath::divnull for a singular H.
template <class P>
void newton_pos_in(const rig& r, int id, int frame, const P& ps) {
  vec3 g{};
  mat3 h{};
  sum_rig(r, id, frame, g, h, [&](const ph_sbuendel& sb) {
    return std::pair{dx_dev(sb, ps), ddx_dev(sb, ps)};
  });
  const vec3 s = rig_detail::newton_step(h, g);
  for (const ph_kgsequenz* k : r) bundle(*k, id, frame).translatieren(s);
}

// One Newton turn of the rig about c against the points ps.
template <class P>
void newton_rot_in(const rig& r, int id, int frame, const P& ps, const vec3& c) {
  vec3 g{};
  mat3 h{};
  sum_rig(r, id, frame, g, h, [&](const ph_sbuendel& sb) {
    return std::pair{dw_dev(sb, ps, c), ddw_dev(sb, ps, c)};
  });
  const vec3 s = rig_detail::newton_step(h, g);
  for (const ph_kgsequenz* k : r) bundle(*k, id, frame).rotieren(s, c);
}

}  // namespace ph

#endif
