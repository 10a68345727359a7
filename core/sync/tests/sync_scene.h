// Small scenes for the engine: cameras with one bundle sequence per point group, whose copy
// in group g is the copy in group 0 carried by an exact rigid map, so that every link
// transform is known in advance.
#ifndef MRV_CORE_SYNC_TESTS_SYNC_SCENE_H
#define MRV_CORE_SYNC_TESTS_SYNC_SCENE_H

#include <cmath>
#include <deque>
#include <string>

#include <gtest/gtest.h>
#include <vector>

#include "core/sync/ph_object_base_sync.h"

namespace syncscene {

constexpr double kTight = 1e-12;  // rounding of a few 3x3 products
constexpr double kLoose = 1e-9;   // after general 3x3 inverses and orthonormalisation

inline double max_abs_diff(const ph::vec3& a, const ph::vec3& b) {
  double m = 0;
  for (int i = 0; i < 3; ++i) m = std::max(m, std::abs(a[i] - b[i]));
  return m;
}
inline double max_abs_diff(const ph::mat3& a, const ph::mat3& b) {
  double m = 0;
  for (int i = 0; i < 9; ++i) m = std::max(m, std::abs(a.m[i] - b.m[i]));
  return m;
}

constexpr int kPoints = 4;
const ph::vec3 kPts[kPoints] = {{0.4, -0.3, 1.2}, {-0.5, 0.2, 0.8}, {0.1, 0.6, -0.4}, {0.7, 0.5, 0.3}};

// The map from group 0's coordinates into group g's.
inline ph::igl3 group_map(int g) {
  if (g == 0) return ph::igl3::identity();
  ph::igl3 m;
  m.m = ph::rotation_of_vector(ph::vec3{0.1 * g, -0.2, 0.3 * g});
  m.t = ph::vec3{1.0 * g, -2.0, 0.5 * g};
  return m;
}
inline ph::vec3 apply(const ph::igl3& t, const ph::vec3& x) { return t.m * x + t.t; }

struct scene {
  // n_groups groups (ids 0..n-1, 0 the primary when primary is set), each with the points of
  // kPts under its map.
  explicit scene(int n_groups, bool primary = true) : engine(log) {
    for (int g = 0; g < n_groups; ++g) {
      pgs.emplace_back();
      pgis.emplace_back();
      pgis.back().init(g, g == 0, kPoints, kPoints);
      for (int p = 0; p < kPoints; ++p) {
        pgs.back().p_orig_insert(p, apply(group_map(g), kPts[p]), 1.0, false);
      }
    }
    for (int g = 0; g < n_groups; ++g) engine.insert(g, pgs[g], pgis[g], primary && g == 0);
  }

  // A camera with n_sbs bundle sequences and n_frames frames, defined in every group at every
  // frame; frame f sits at a known pose in group 0 and is carried into every other group.
  ph_kgsequenz& camera(int n_sbs, int n_frames, double phase = 0) {
    cams.emplace_back();
    ph_kgsequenz& k = cams.back();
    k.init(n_sbs, n_frames, 0, false, false, static_cast<int>(cams.size()) - 1);
    for (int g = 0; g < n_sbs; ++g) {
      for (int f = 0; f < n_frames; ++f) {
        k.sbs[g].set_defd(static_cast<unsigned long>(f), true);
        const double a = phase + 0.3 * f;
        const ph::vec3 c{3 * std::cos(a), 3 * std::sin(a), 4};
        const ph::mat3 r = ph::rotation_of_vector(ph::vec3{0.2, -0.1 * f, a});
        const ph::igl3 m = group_map(g);
        ph_sbuendel& sb = bundle(k, g, f);
        sb.pos = apply(m, c);
        sb.orn = m.m * r;
        sb.orn_trf = sb.orn;
        for (int p = 0; p < kPoints; ++p) {
          // The camera-frame direction too: every turn recomputes the world one from it.
          sb.rays[p].trf.dir = umath::unit(m.m * (kPts[p] - c));
          sb.rays[p].orig.dir = umath::trans(sb.orn) * sb.rays[p].trf.dir;
        }
      }
    }
    return k;
  }

  static ph_sbuendel& bundle(ph_kgsequenz& k, int g, int f) {
    return k.sbs[g].entries[static_cast<std::size_t>(f)].second;
  }

  void link_all() {
    for (ph_kgsequenz& k : cams) {
      for (int g = 0; g < k.n_sbs() && g < static_cast<int>(pgis.size()); ++g) {
        for (unsigned long f : k.sbs[g].defined) pgis[g].add(k, g, static_cast<int>(f));
      }
    }
  }

  ph::logger_ignore log;
  std::deque<ph_pgruppe> pgs;
  std::deque<ph::pginfo> pgis;
  std::deque<ph_kgsequenz> cams;
  ph::object_base_sync engine;
};

// Pivot records of the camera at every frame of every group, in the plain, sync and hsync
// maps: p (given in group 0's coordinates) carried into each group, with the semantics given.
inline void set_pivots(scene& s, const ph_kgsequenz& k, const ph::vec3& p, int semantics) {
  for (std::size_t g = 0; g < s.pgis.size() && g < k.sbs.size(); ++g) {
    ph::pgi_pivot_info r;
    r.pivot = apply(group_map(static_cast<int>(g)), p);
    r.weight = 1.0;
    r.semantics = semantics;
    for (int f = 0; f < k.n_kg(); ++f) {
      const ph::sb_ref ref{&k, static_cast<int>(g), f};
      s.pgis[g].pivot_info.insert(ref, r);
      s.pgis[g].pivot_info_sync.insert(ref, r);
      s.pgis[g].pivot_info_hsync.insert(ref, r);
    }
  }
}

// Whether every defined bundle of the camera is linked.
inline bool all_linked(ph_kgsequenz& k) {
  for (ph_sbsequenz& s : k.sbs) {
    for (unsigned long f : s.defined) {
      if (!s.entries[f].second.linked_to_pg) return false;
    }
  }
  return true;
}

// Every registered group's record sums, compared with relinking every linked bundle afresh.
inline void expect_sums_as_from_scratch(scene& s, const std::string& name) {
  for (std::size_t g = 0; g < s.pgis.size(); ++g) {
    ph::pginfo fresh;
    fresh.init(static_cast<int>(g), g == 0, kPoints, kPoints);
    for (ph_kgsequenz& k : s.cams) {
      if (g >= k.sbs.size()) continue;
      for (unsigned long f : k.sbs[g].defined) {
        ph_sbuendel& sb = scene::bundle(k, static_cast<int>(g), static_cast<int>(f));
        if (!sb.linked_to_pg) continue;
        sb.linked_to_pg = false;
        fresh.add(k, static_cast<int>(g), static_cast<int>(f));
      }
    }
    for (int p = 0; p < kPoints; ++p) {
      EXPECT_LT(max_abs_diff(s.pgis[g].pinfos[p].t, fresh.pinfos[p].t), kLoose)
          << name << " group " << g << " point " << p;
      EXPECT_LT(max_abs_diff(s.pgis[g].pinfos[p].v, fresh.pinfos[p].v), kLoose)
          << name << " group " << g << " point " << p;
      EXPECT_EQ(s.pgis[g].pinfos[p].num_s_contrib, fresh.pinfos[p].num_s_contrib)
          << name << " group " << g << " point " << p;
    }
  }
}

}  // namespace syncscene

#endif
