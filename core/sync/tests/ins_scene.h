// A small scene for the frame inserter and the relaxation store: one camera on an arc around
// twelve finite points, one point at infinity in the group and one sky point (at infinity,
// with depth information, not yet defined) that becomes defined as soon as a frame seeing it
// is linked and its points are updated. Every frame tracks every point; frame f's class key
// is 1000 + f and its bit-filter row holds every point.
#ifndef MRV_CORE_SYNC_TESTS_INS_SCENE_H
#define MRV_CORE_SYNC_TESTS_INS_SCENE_H

#include <cmath>
#include <utility>
#include <vector>

#include "core/objects/ph_logger.h"
#include "core/objects/ph_logstream.h"
#include "core/pginfo/ph_pginfo.h"
#include "core/pginfo/ph_quotspace.h"

namespace insscene {

constexpr double kTight = 1e-12;  // rounding of a few products
constexpr double kLoose = 1e-6;   // poses after a fit of exact data

constexpr int kFinite = 12;
constexpr int kInf = 12;  // in the group, at infinity
constexpr int kSky = 13;  // at infinity with depth information, undefined at the start
constexpr int kPoints = 14;

inline ph::vec3 point(int i) {
  return {1.5 * std::sin(1.3 * i), 1.5 * std::cos(0.7 * i), 0.6 * (i % 5 - 2)};
}
inline ph::vec3 direction(int i) {
  return i == kInf ? umath::unit(ph::vec3{0.3, -0.2, 1.0}) : umath::unit(ph::vec3{-0.4, 0.1, 1.0});
}
inline ph::vec3 cam_pos(int f) {
  const double a = 0.05 * f;
  return {8 * std::cos(a), 8 * std::sin(a), 2};
}
// Looks along its own -z at the origin.
inline ph::mat3 cam_orn(int f) {
  const ph::vec3 z = umath::unit(cam_pos(f));
  const ph::vec3 x = umath::unit(ph::vec3{0, 0, 1} ^ z);
  const ph::vec3 y = z ^ x;
  return {x[0], y[0], z[0], x[1], y[1], z[1], x[2], y[2], z[2]};
}
inline ph::igl3 cam_pose(int f) { return {cam_orn(f), cam_pos(f)}; }

inline double max_abs_diff(const ph::vec3& a, const ph::vec3& b) {
  double m = 0;
  for (int i = 0; i < 3; ++i) m = std::max(m, std::abs(a[i] - b[i]));
  return m;
}

// Records the reports the tests look at.
struct recording_logger : ph::logger_ignore {
  void insert_sb(const ph::sb_ref& r, ph::logger_sb_reliability_enum,
                 ph::logger_sb_function_enum) override {
    inserted.push_back(r.i_frame);
  }
  void insert_sb(const ph::sb_ref& r) override { relinked.push_back(r.i_frame); }
  void insert_hsp(const ph::sb_ref& r, const ph::vec3& x) override {
    hsp.emplace_back(r.i_frame, x);
  }
  void insert_n_relax(const ph::sb_ref& r, int n) override { n_relax.emplace_back(r.i_frame, n); }
  void insert_p(int, int i_p, const ph_pgruppe&) override { points.push_back(i_p); }
  void clear() {
    inserted.clear();
    relinked.clear();
    hsp.clear();
    n_relax.clear();
    points.clear();
  }

  std::vector<int> inserted, relinked, points;
  std::vector<std::pair<int, ph::vec3>> hsp;
  std::vector<std::pair<int, int>> n_relax;
};

struct scene {
  // zoom_true: per frame, the zoom at which its tracked directions are exact (1 elsewhere).
  explicit scene(int n_frames = 30, int zoom_frame = -1, double zoom_true = 1.0) {
    kgs.init(1, n_frames, 0, false, false, 0);
    for (int f = 0; f < n_frames; ++f) {
      const ph::mat3 rt = umath::trans(cam_orn(f));
      for (int p = 0; p < kPoints; ++p) {
        ph::vec3 u = umath::unit(p < kFinite ? rt * (point(p) - cam_pos(f)) : rt * direction(p));
        if (f == zoom_frame) u[2] /= zoom_true;
        kgs.u_orig_insert(0, f, p, u);
      }
      bundle(f).hash = key(f);
    }
    for (int p = 0; p < kFinite; ++p) pg.p_orig_insert(p, point(p), 1.0, false);
    pg.p_orig_insert(kInf, direction(kInf), 1.0, true);
    pgi.init(0, false, kPoints, kPoints);
    for (int p = 0; p < kPoints; ++p) {
      ph::pinfo& r = pgi.record(p);
      r.inf = p >= kFinite;
      r.hdi = p != kInf;
      r.pos_def = p != kSky;
      r.pos = p < kFinite ? point(p) : direction(p);
    }
    bits.lo = 0;
    bits.hi = kPoints - 1;
    bits.mask.assign(kPoints, false);
    for (int f = 0; f < n_frames; ++f) {
      ph::ibf_sample& s = bits.samples[key(f)];
      s.bits.assign(kPoints, true);
      s.filtered.assign(kPoints, false);
      s.n_bits = kPoints;
    }
  }

  static std::uint64_t key(int f) { return 1000u + static_cast<std::uint64_t>(f); }
  ph_sbuendel& bundle(int f) { return kgs.sbs[0].entries.at(static_cast<std::size_t>(f)).second; }
  ph::sb_ref ref(int f) const { return {&kgs, 0, f}; }

  // Frame f at its true pose (moved by `offset`), defined, linked.
  void solve(int f, const ph::vec3& offset = {}) {
    bundle(f).transformieren_absolut({cam_orn(f), cam_pos(f) + offset});
    kgs.sbs[0].set_defd(static_cast<unsigned long>(f), true);
    pgi.add(kgs, 0, f);
  }

  // Frame f no longer tracks point p: its ray and its track entry go.
  void drop(int f, int p) {
    bundle(f).rays.erase(p);
    kgs.track[0][p].frames.erase(f);
  }

  ph_kgsequenz kgs;
  ph_pgruppe pg;
  ph::pginfo pgi;
  ph::incremental_bitfilter bits;
  recording_logger log;
  ph::logstream stream;
  ph::constraint_info ci;
};

}  // namespace insscene

#endif
