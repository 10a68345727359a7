/*
 * Finds the orientation of a bundle at a known camera position by turning its rays onto the
 * directions of a point group. init must precede each opt, since it clears the pair list that
 * gen_zsa appends to. opt resets a copy to the identity orientation, so the averaged pair rotation
 * from opt_start is absolute. The copy then takes that pose, robust_weights rates its residuals,
 * and opt_newton returns a relative motion that is composed with the start. When weighting or
 * refinement fails, the start rotation is the result.
 */
#include "core/adjust/ph_anpassung_sb_pg_rot.h"

#include <cmath>

#include "core/adjust/ph_newton_fits.h"
#include "core/adjust/ph_robust.h"
#include "core/adjust/ph_voa.h"
#include "core/objects/ph_error.h"
#include "core/objects/ph_kernels.h"
#include "numerics/num_random.h"
#include "numerics/umath_eigen.h"

namespace {

constexpr int kAllPairsBelow = 8;
constexpr int kPairs = 21;
constexpr int kPasses = 10;
constexpr double kSeparation = 3.0;
constexpr double kStopShare = 0.3;  // separation passes end below this share of weight
constexpr int kNewtonSteps = 20;
constexpr double kGain = 0.97;  // a step that keeps more than this share ends the refinement

using ph::mat3;
using ph::quat;
using ph::vec3;

// The frame of columns unit(a + b), unit(a - b), unit(a ^ b).
mat3 pair_frame(const vec3& a, const vec3& b) {
  // For unit a and b, the sum and difference are perpendicular, and a ^ b is perpendicular to
  // both. The frame is left-handed, but pair_rotation combines two of them, which gives a proper
  // rotation. Parallel or opposite directions leave a zero vector that cannot be normalised.
  const vec3 x = umath::unit(vec3(a + b)), y = umath::unit(vec3(a - b)),
             z = umath::unit(vec3(a ^ b));
  return {x[0], y[0], z[0], x[1], y[1], z[1], x[2], y[2], z[2]};
}

template <class Weight>
quat largest_eigenvector(const std::vector<ph_zsa_eintrag>& zsa, Weight weight) {
  umath::mat4d s{};
  for (std::size_t k = 0; k < zsa.size(); ++k) {
    if (!zsa[k].valid) continue;
    // q and -q give the same product, so the sign of a pair's quaternion does not matter in this
    // sum.
    s += umath::tensq(umath::to_vektor(zsa[k].q)) * weight(k);
  }
  double l1, l2, l3, l4;
  umath::vek4d e1, e2, e3, e4;
  umath::eigensystem_symm(s, l1, l2, l3, l4, e1, e2, e3, e4, 0);
  // Relies on eigensystem_symm delivering the eigenvalues in ascending order, with e4 belonging to
  // the largest.
  return umath::to_quaternion(e4);
}

}  // namespace

ph_anpassung_sb_pg_rot::~ph_anpassung_sb_pg_rot() = default;

void ph_anpassung_sb_pg_rot::init(const ph_sbuendel& s, const ph_pgruppe& g, bool m) {
  sb = &s;
  pg = &g;
  mode = m;
  idx_common.clear();
  zsa.clear();
  for (ph::cc_iterator<ph_pgruppe> it(s, g); it.valid(); ++it)
    if (it.point().w != 0) idx_common.push_back(it.index());  // a NaN weight counts as not 0
  num::rand_int_func r(num::thread_random());
  num::random_shuffle(idx_common.begin(), idx_common.end(), r);
}

bool ph_anpassung_sb_pg_rot::gen_zsa() {
  if (idx_common.size() < 2) return false;
  for (const kombi_tupel<2>& p : ph::sample_tuples<2>(idx_common, kAllPairsBelow, kPairs)) {
    ph_zsa_eintrag e;
    e.i = p[0];
    e.j = p[1];
    zsa.push_back(e);
  }
  return !zsa.empty();
}

void ph_anpassung_sb_pg_rot::pair_rotation(const ph_sbuendel& l, ph_zsa_eintrag& e) const {
  try {
    const ph::pg_point& pi = *pg->points.find(e.i);
    const ph::pg_point& pj = *pg->points.find(e.j);
    const vec3 ri = l.rays.find(e.i)->trf.dir, rj = l.rays.find(e.j)->trf.dir;
    const vec3 ui = pi.inf ? pi.p_trf : umath::unit(vec3(pi.p_trf - l.pos));
    const vec3 uj = pj.inf ? pj.p_trf : umath::unit(vec3(pj.p_trf - l.pos));
    // Carries the ray frame onto the point frame. An error here, for example from two parallel
    // rays, only marks this pair invalid.
    const mat3 r = pair_frame(ui, uj) * umath::invert(pair_frame(ri, rj));
    e.q = umath::h_hom_so3(r);
    e.valid = true;
    // Harmonic mean: weights 1 and 3 give 2 / (1 + 1/3) = 1.5.
    e.w = pi.w == 0 || pj.w == 0 ? 0.0 : 2 / (1 / pi.w + 1 / pj.w);
  } catch (...) {
    ph::rethrow_if_passed_through();
    e.valid = false;
  }
}

quat ph_anpassung_sb_pg_rot::mean_zsa() const {
  return largest_eigenvector(zsa, [&](std::size_t k) { return zsa[k].w; });
}

quat ph_anpassung_sb_pg_rot::mean_zsa_voa(const std::vector<double>& w) const {
  return largest_eigenvector(zsa, [&](std::size_t k) { return w[k]; });
}

bool ph_anpassung_sb_pg_rot::opt_start(const ph_sbuendel& l, mat3& r0) {
  if (!gen_zsa()) return false;
  for (ph_zsa_eintrag& e : zsa) pair_rotation(l, e);
  quat q0 = mean_zsa();
  mat3 r = mat3::identity();
  // If the first mean yields no rotation, r stays the identity and the passes still start from q0.
  try {
    r = umath::m_hom_so3(q0);
  } catch (...) {
    ph::rethrow_if_passed_through();
  }
  ph_voa<umath::vek4d, umath::mat4d> voa(static_cast<int>(zsa.size()));
  std::vector<double> w(zsa.size());
  for (int pass = 1; pass <= kPasses; ++pass) {
    const umath::vek4d x0 = umath::to_vektor(q0);
    for (std::size_t k = 0; k < zsa.size(); ++k) {
      if (!zsa[k].valid) continue;
      umath::vek4d q = umath::to_vektor(zsa[k].q);
      // q and -q are the same rotation. Without the flip, a pair that equals the mean but has the
      // opposite sign would lie two units away from it instead of zero.
      if (q * x0 < 0) q = -q;
      voa.entries[k].x = q - x0;
      voa.entries[k].d = 0;
    }
    voa.separate_const_exp(kSeparation);
    try {
      for (std::size_t k = 0; k < zsa.size(); ++k) w[k] = voa.entries[k].w;
      const quat q = mean_zsa_voa(w);
      r = umath::m_hom_so3(q);
      q0 = q;
    } catch (...) {
      ph::rethrow_if_passed_through();
      break;  // the rotation of the pass before stands
    }
    // With 21 pairs the passes end once the summed weight is below 6.3; invalid pairs count in the
    // divisor.
    if (voa.sum_w / static_cast<double>(zsa.size()) < kStopShare) break;
  }
  r0 = r;
  return true;
}

// Measures at the pose l already has, which is why opt moves the copy to the start pose first.
bool ph_anpassung_sb_pg_rot::robust_weights(const ph_sbuendel& l) {
  std::vector<std::pair<int, double>> e;
  for (ph::cc_iterator<ph_pgruppe> it(l, *pg); it.valid(); ++it) {
    const ph::pg_point& p = it.point();
    if (p.w == 0) continue;
    e.emplace_back(it.index(), it.weight() * ph::dev(it.ray().trf.dir, l.pos, p.p_trf, !p.inf));
  }
  return ph::gaussian_weights(e, w_robust);
}

// A ray whose static weight is fixed (a loaded static or dynamic point weight) keeps it.
void ph_anpassung_sb_pg_rot::apply_weights(ph_sbuendel& b) const {
  for (const auto& [i, ray] : b.rays) {
    if (ray.w_s_fixed()) continue;
    if (const double* w = w_robust.find(i)) b.w_stat_orig(i, *w);
  }
}

// Turns a copy step by step and writes rel only on success. The weights are renewed after each
// turn, before the deviation is compared.
bool ph_anpassung_sb_pg_rot::opt_newton(const ph_sbuendel& l, ph::igl3& rel) {
  ph_sbuendel b = l;
  apply_weights(b);
  ph::wichten(b, *pg);
  double d0 = ph::dev(b, *pg);
  if (d0 == 0) {
    rel = ph::igl3::identity();
    return true;
  }
  for (int step = 1; step <= kNewtonSteps; ++step) {
    const vec3 g = ph::dw_dev(b, *pg);
    const mat3 h = ph::ddw_dev(b, *pg);
    vec3 delta;
    try {
      delta = -(umath::invert(h) * g);
    } catch (const umath::divnull&) {
      return false;  // the steps taken so far are dropped
    }
    const double t2 = delta * delta;
    // A zero step has no axis to turn about, so the identity is used.
    b.rotieren(t2 == 0 ? mat3::identity() : ph::turn_about(delta, std::sqrt(t2)));
    ph::wichten(b, *pg);
    const double d1 = ph::dev(b, *pg);
    if (d1 == 0 || std::fabs(d1) / std::fabs(d0) > kGain) break;
    d0 = d1;
  }
  // rel is the motion from l to the refined copy, with the translation chosen so that m * l.pos +
  // t equals b.pos.
  const mat3 m = b.orn * umath::invert(l.orn);
  rel = {m, b.pos - m * l.pos};
  return true;
}

bool ph_anpassung_sb_pg_rot::opt() {
  ph_sbuendel l = *sb;
  l.rotieren_absolut(mat3::identity());
  mat3 r0;
  if (!opt_start(l, r0)) {
    trf = ph::igl3::identity();
    return false;
  }
  const vec3 c = l.pos;
  l.transformieren_absolut({r0, c});
  ph::igl3 rel;
  if (!robust_weights(l) || !opt_newton(l, rel)) {
    trf = {r0, c};
    return true;
  }
  // The start rotation acts first, so the refinement stands on the left.
  trf = {rel.m * r0, rel.m * c + rel.t};
  return true;
}
