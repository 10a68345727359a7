/*
 * Finds a frame's zoom by rescaling it in place, reading the result and then putting the starting
 * value back. Construction notes that value and the indices shared by rays and points; opt runs
 * step, which draws index pairs, solves each for a factor and scales the frame by their robust
 * mean. Each step works on the frame as the previous one left it, so it fetches axis and rays
 * afresh. The bundle pointer leads into the sequence, which must outlive the object.
 */
#include "core/adjust/ph_zoom_estimate.h"

#include <cmath>

#include "core/adjust/ph_robust.h"
#include "core/objects/ph_kernels.h"

namespace ph {

namespace {

constexpr double kBound = 3.0;
constexpr int kIterations = 10;
constexpr double kInsideShare = 0.3;

// Restores the frame's starting zoom when it leaves scope, whatever the exit.
struct zoom_guard {
  anpassung_sb_pg_zoom& z;
  ~zoom_guard() {
    // A destructor is noexcept by default, so an exception escaping reset_zoom would end the
    // program.
    try {
      z.reset_zoom();
    } catch (...) {
    }
  }
};

// Weighted mean, deviations and variance of the records.
void moments(std::vector<ph_voa2_eintrag<double>>& v, double& m, double& s2, double& sw) {
  double sx = 0;
  sw = 0;
  for (const auto& e : v) {
    sx += e.w * e.x;
    sw += e.w;
  }
  m = sx / sw;
  double sd = 0;
  for (auto& e : v) {
    e.xc = e.x - m;
    sd += e.w * e.xc * e.xc;
  }
  s2 = sd / sw;
}

}  // namespace

anpassung_sb_pg_zoom::anpassung_sb_pg_zoom(const sb_ref& frame, const ph_pgruppe* g)
    : anpassung_sb_pg_zoom(const_cast<ph_kgsequenz*>(frame.kgs), frame.i_frame, g, frame.i_pg) {}

anpassung_sb_pg_zoom::anpassung_sb_pg_zoom(ph_kgsequenz* k, int frame, const ph_pgruppe* g,
                                           int index_pg)
    : kgs(k),
      sb(&k->sbs.at(static_cast<std::size_t>(index_pg))
              .entries.at(static_cast<std::size_t>(frame))
              .second),
      pg(g),
      i_frame(frame),
      i_pg(index_pg) {
  kgs->kg.at(static_cast<std::size_t>(frame));
  init();
}

void anpassung_sb_pg_zoom::init() {
  zoom_start = kgs->kg.at(static_cast<std::size_t>(i_frame)).zoom;
  common.clear();
  pairs.clear();
  for (cc_iterator<ph_pgruppe> it(*sb, *pg); it.valid(); ++it)
    if (it.point().w != 0) common.push_back(it.index());
  num::rand_int_func r(num::thread_random());
  num::random_shuffle(common.begin(), common.end(), r);
}

void anpassung_sb_pg_zoom::reset_zoom() { kgs->set_zoom(i_frame, zoom_start); }

void anpassung_sb_pg_zoom::make_pairs() {
  pairs.clear();
  // Seven points give all 7 * 6 / 2 = 21 pairs; from eight on, shuffled passes run until at least
  // 21 distinct ones exist.
  for (const auto& t : sample_tuples<2>(common, 8, 21)) pairs.push_back({false, t[0], t[1], 1.0});
}

// With s = z^2, equal cosines mean (sA + B)^2 = c^2 (s al_i + be_i)(s al_j + be_j), which is D s^2
// + E s + F = 0; pi and pj must be unit vectors for c to be the cosine. For v = (0,0,1), ri =
// (1,0,1), rj = (0,1,1) and c = 0.8, D = 0.36, E = -1.28 and F = -0.64 give s = 4 or about -0.44,
// so z = 2.
bool anpassung_sb_pg_zoom::solve_pair(const vec3& ri, const vec3& rj, const vec3& pi,
                                      const vec3& pj, const vec3& v, double& z) {
  const umath::projector<double, 3> axis(v);
  const vec3& u = axis.u;
  const double c = pi * pj;
  const vec3 ai = u * (ri * u), bi = ri - ai, aj = u * (rj * u), bj = rj - aj;
  const double A = ai * aj, B = bi * bj;
  const double al_i = ai * ai, al_j = aj * aj, be_i = bi * bi, be_j = bj * bj;
  const double c2 = c * c;
  const double D = A * A - c2 * al_i * al_j;
  const double E = 2 * A * B - c2 * (al_i * be_j + al_j * be_i);
  const double F = B * B - c2 * be_i * be_j;
  if (D == 0) return false;
  const double P = E / D;
  const double disc = P * P / 4 - F / D;
  // A double root is refused too; a NaN passes here and is stopped by the test on s below.
  if (disc <= 0) return false;
  bool found = false;
  for (double s : {-P / 2 + std::sqrt(disc), -P / 2 - std::sqrt(disc)}) {
    if (!(s >= 0)) continue;
    const double cand = std::sqrt(s);
    if (!(cand > 0)) continue;
    if (!found || std::fabs(std::log(cand)) < std::fabs(std::log(z))) {
      z = cand;
      found = true;
    }
  }
  return found;
}

bool anpassung_sb_pg_zoom::step() {
  make_pairs();
  if (pairs.empty()) return false;
  const vec3 v = sb->z_trf();
  std::vector<ph_voa2_eintrag<double>> f;
  for (zsa_entry& e : pairs) {
    const vec3 ri = sb->rays.find(e.i)->trf.dir, rj = sb->rays.find(e.j)->trf.dir;
    const vec3 pi = pg->dir_trf(e.i, sb->pos), pj = pg->dir_trf(e.j, sb->pos);
    double z = 1.0;
    if (solve_pair(ri, rj, pi, pj, v, z)) {
      e.valid = true;
      e.factor = z;
      ph_voa2_eintrag<double> r;
      r.x = z;
      f.push_back(r);
    }
  }
  if (f.empty()) return false;
  double m, s2, sw;
  moments(f, m, s2, sw);
  const double n = static_cast<double>(f.size());
  // Nine factors of 1 and one of 2 start with m = 1.1 and s2 = 0.09; the outlier has d = 9, drops
  // to weight exp(-2) = 0.14 and the mean moves to about 1.015. Rounds stop early once the weights
  // sum to less than 0.3 per factor.
  for (int it = 0; it < kIterations; ++it) {
    for (auto& e : f) {
      e.d = e.xc * e.xc / s2;
      // Equal factors leave no variance to scale by (0/0): they all count as inside.
      e.w = e.d > kBound ? std::exp(-(e.d / kBound - 1)) : 1.0;
    }
    moments(f, m, s2, sw);
    if (sw < kInsideShare * n) break;
  }
  variance = s2;
  kgs->scale_zoom(i_frame, m);
  return true;
}

bool anpassung_sb_pg_zoom::opt() {
  zoom_guard guard{*this};
  const int passes = kgs->zd_func->is_dynamic() ? 5 : 1;
  try {
    for (int p = 0; p < passes; ++p) {
      if (!step()) {
        // A failed pass also discards the progress of the passes before it.
        zoom = zoom_start;
        return false;
      }
    }
  } catch (...) {
    zoom = zoom_start;
    throw;
  }
  // Must be read here, before the guard puts zoom_start back on return.
  zoom = kgs->kg.at(static_cast<std::size_t>(i_frame)).zoom;
  return true;
}

}  // namespace ph
