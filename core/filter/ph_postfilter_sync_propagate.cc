#include <cstddef>

#include "core/filter/ph_postfilter_sync.h"
#include "numerics/umath_rot.h"

namespace ph {

namespace {

ph_sbsequenz& seq(ph_kgsequenz& k, int id) { return k.sbs.at(static_cast<std::size_t>(id)); }
bool covers(const ph_kgsequenz& k, int f) { return f < k.n_kg(); }

// The transform carrying a camera's pose in the primary group onto its pose in the secondary
// one at frame b, from the first covering camera defined in both; the identity without one.
igl3 boundary_transform(const std::vector<mono_entry>& cams, int p, int x, int b) {
  for (const mono_entry& e : cams) {
    ph_kgsequenz& k = *e.kgs;
    if (!covers(k, b) || !sb_defd(k, p, b) || !sb_defd(k, x, b)) continue;
    const ph_sbuendel& sp = bundle(k, p, b);
    const ph_sbuendel& sx = bundle(k, x, b);
    igl3 t;
    t.m = sx.orn * umath::invert(sp.orn);
    t.t = sx.pos - t.m * sp.pos;
    return t;
  }
  return igl3::identity();
}

}  // namespace

void postfilter_sync::propagate_l_sync_mono(pg_pos pg, bool newton) {
  // Without a primary group there is no pose to carry from.
  if (i_pg_primary < 0) return;
  const int p = i_pg_primary, x = pg->first;
  const int m = max_frames;

  kiv::set_interval<int> u;
  for (int f = 0; f < m; ++f) {
    for (const mono_entry& e : sync_mono) {
      ph_kgsequenz& k = *e.kgs;
      if (!covers(k, f)) continue;
      if (bundle(k, p, f).status == 0 || !sb_defd(k, x, f)) {
        u.insert(f);
        break;
      }
    }
  }
  if (u.empty()) return;

  const auto carry = [&](int f, const igl3& t) {
    for (const mono_entry& e : sync_mono) {
      ph_kgsequenz& k = *e.kgs;
      if (!covers(k, f) || !sb_defd(k, p, f)) continue;
      const ph_sbuendel& sp = bundle(k, p, f);
      igl3 pose;
      pose.m = t.m * sp.orn;
      pose.t = t.m * sp.pos + t.t;
      bundle(k, x, f).transformieren_absolut(pose);
      seq(k, x).set_defd(static_cast<unsigned long>(f), true);
    }
  };
  const auto settle = [&](int f, bool interior) {
    bool ok = true;
    if (newton) {
      ok = newton_pos_postfilter(pg, f);
      if (interior) ok = newton_rot_postfilter(pg, f) && ok;
    }
    for (const mono_entry& e : sync_mono) {
      ph_kgsequenz& k = *e.kgs;
      if (!covers(k, f)) continue;
      if (ok) {
        bundle(k, x, f).status = EXTRAPOLATED;
      } else {
        bundle(k, x, f).status = UNDEFINED;
        seq(k, x).set_defd(static_cast<unsigned long>(f), false);
      }
    }
  };

  const auto& iv = u.intervals();
  const auto [l0, r0] = *iv.begin();
  if (l0 == 0 && r0 < m) {
    const igl3 t = boundary_transform(sync_mono, p, x, r0);
    for (int f = r0 - 1; f >= 0; --f) {
      carry(f, t);
      settle(f, false);
    }
  }
  const auto [l1, r1] = *iv.rbegin();
  if (l1 >= 1 && r1 == m) {
    const igl3 t = boundary_transform(sync_mono, p, x, l1 - 1);
    for (int f = l1; f < m; ++f) {
      carry(f, t);
      settle(f, false);
    }
  }
  for (const auto& [l, r] : iv) {
    if (l < 1 || r >= m) continue;
    // The origin of the secondary group, seen from the primary one, moves on a straight line
    // between the two boundary frames; its orientation turns by the blended quaternion.
    const igl3 ta = boundary_transform(sync_mono, p, x, l - 1);
    const igl3 tb = boundary_transform(sync_mono, p, x, r);
    const mat3 ra = umath::invert(ta.m), rb = umath::invert(tb.m);
    const vec3 oa = -(ra * ta.t), ob = -(rb * tb.t);
    const quat qa = umath::hunit_map_so3(ra), qb = umath::hunit_map_so3(rb);
    for (int k = 0; k < r - l; ++k) {
      // A one-frame gap has no end to blend towards: it takes the middle.
      const double w = r - l == 1 ? 0.5 : static_cast<double>(k) / (r - 1 - l);
      const vec3 o = oa * (1 - w) + ob * w;
      const quat q = qa * (1 - w) + qb * w;
      const mat3 rw = umath::so3_hom_hnonzero(q);
      igl3 t;
      t.m = umath::invert(rw);
      t.t = -(t.m * o);
      carry(l + k, t);
      settle(l + k, true);
    }
  }
}

}  // namespace ph
