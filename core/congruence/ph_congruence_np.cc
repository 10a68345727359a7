/*
 * Fits the scale, rotation and translation that carry the q of a set of pairs onto their p, by a
 * method chosen from the number of pairs. Up to three pairs have a direct solution, four and five
 * try every triple and keep the best, and larger sets sample triples, form a consensus and refine
 * it by Newton passes on the better half of the pairs. The object applies s R (x - centre) +
 * centre + t, whereas a triple fit yields s R x + t, so moving the centre means converting the
 * translation.
 */
#include "core/congruence/ph_congruence_np.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>

#include "core/congruence/ph_congruence_newton.h"
#include "core/congruence/ph_consensus.h"
#include "core/congruence/ph_index_draw.h"
#include "numerics/statistics.h"
#include "numerics/umath_eigen.h"
#include "numerics/umath_rot.h"

namespace ph {

namespace {

using entry = pqw_entry<vek3d>;

constexpr int kSampleWeightPasses = 12;
// An upper limit: the loop ends sooner once a pass reports a weighted RMS below 1e-15.
constexpr int kNewtonPasses = 50;

// The centre is left alone because it cancels out when the scale is 1 and the rotation is the
// identity.
void set_identity(congruence_np_3d& f) {
  f.scale = 1;
  f.rotation = {1, {}};
  f.translation = {};
}

// Fits the triple (i0, i1, i2) into f.triple_fit; false when the closed form fails.
bool fit_triple(congruence_np_3d& f, congruence_3p& fit, int i0, int i1, int i2) {
  const int idx[3] = {i0, i1, i2};
  for (int k = 0; k < 3; ++k) {
    fit.a[k] = f.entries[idx[k]].p;
    fit.b[k] = f.entries[idx[k]].q;
  }
  return congruence_3p_calc(fit);
}

void take_closed_form(congruence_np_3d& f, const congruence_3p& fit) {
  f.scale = fit.scale;
  f.rotation = unit_quaternion_of(fit.rotation);
  f.translation = fit.translation;
}

// Scale is the ratio of the two distances (6 against 2 gives 3) and the rotation takes the
// direction of dq onto that of dp. The turn about the connecting line is not determined by two
// pairs.
bool calc_two(congruence_np_3d& f) {
  const entry &e0 = f.entries[0], &e1 = f.entries[1];
  const vek3d dp = e1.p - e0.p, dq = e1.q - e0.q;
  // Coincident targets would make the unit direction of dp divide by zero: as for coincident
  // sources, no similarity is defined and the transform stays.
  if (dq * dq == 0 || dp * dp == 0) return false;
  const vek3d up = umath::unit(dp), uq = umath::unit(dq);
  const vek3d axis = uq ^ up;
  const mat3d r0 = umath::so3_map_aaa(std::atan2(umath::norm2(axis), uq * up), axis);
  f.scale = umath::norm2(dp) / umath::norm2(dq);
  f.rotation = unit_quaternion_of(r0);
  // Chosen so that q0 lands exactly on p0; q1 then follows from the scale and the rotation.
  f.translation = e0.p - (umath::apply_rot(f.rotation, e0.q - f.centre) * f.scale + f.centre);
  return true;
}

// The candidate triples of four and five pairs, each with the pairs it leaves out (-1: none).
struct candidate {
  int i[3];
  int out[2];
};
constexpr candidate kFour[] = {
    {{0, 1, 2}, {3, -1}}, {{0, 1, 3}, {2, -1}}, {{0, 2, 3}, {1, -1}}, {{1, 2, 3}, {0, -1}}};
constexpr candidate kFive[] = {
    {{0, 1, 2}, {3, 4}}, {{0, 1, 3}, {2, 4}}, {{0, 1, 4}, {2, 3}}, {{0, 2, 3}, {1, 4}},
    {{0, 2, 4}, {1, 3}}, {{0, 3, 4}, {1, 2}}, {{1, 2, 3}, {0, 4}}, {{1, 2, 4}, {0, 3}},
    {{1, 3, 4}, {0, 2}}, {{2, 3, 4}, {0, 1}}};

// Compares the triples by dev_rel, a ratio free of units, so large and small triangles rank alike.
// On a tie the earlier triple stays, and an infinite or NaN value is not taken. f.triple_fit is
// only the workspace and ends up with the last triple tried, which is why the winner is copied to
// best_fit.
template <std::size_t N>
bool calc_best_triple(congruence_np_3d& f, const candidate (&list)[N]) {
  double best = std::numeric_limits<double>::infinity();
  const candidate* kept = nullptr;
  congruence_3p best_fit;
  for (const candidate& c : list) {
    if (!fit_triple(f, f.triple_fit, c.i[0], c.i[1], c.i[2])) continue;
    const double d = f.triple_fit.dev_rel();
    if (d < best) {
      best = d;
      kept = &c;
      best_fit = f.triple_fit;
    }
  }
  if (kept == nullptr) return false;
  take_closed_form(f, best_fit);
  // Only the pairs outside the winning triple lose their weight; the three fitted ones keep what
  // they had.
  for (int k : kept->out)
    if (k >= 0) f.entries[k].w = 0;
  return true;
}

// Every sqrt_dev set to the residual under the object's transform.
void refresh_sqrt_dev(congruence_np_3d& f) {
  const func_dev_3d dev{f.transform()};
  for (entry& e : f.entries) e.sqrt_dev = std::sqrt(dev(e));
}

}  // namespace

// Two thirds of n, held between 50 and 200: 6 pairs give 50, 150 give 100, and from 300 on it
// stays at 200.
int congruence_np_3d_attempts(int n) { return std::max(50, std::min(200, 2 * n / 3)); }

bool congruence_np_3d_calc(congruence_np_3d& f, unsigned debug_a, unsigned debug_b) {
  if (!pairs_finite(f.entries, false)) return false;
  switch (f.entries.size()) {
    case 0:
      set_identity(f);
      return true;
    case 1:
      set_identity(f);
      f.translation = f.entries[0].p - f.entries[0].q;
      return true;
    case 2:
      return calc_two(f);
    case 3: {
      // A local fit, so a failure leaves the object's transform as it was.
      congruence_3p fit;
      if (!fit_triple(f, fit, 0, 1, 2)) return false;
      take_closed_form(f, fit);
      return true;
    }
    case 4:
      return calc_best_triple(f, kFour);
    case 5:
      return calc_best_triple(f, kFive);
    default:
      return congruence_np_3d_ransac(f, debug_a, debug_b);
  }
}

bool congruence_np_3d_ransac(congruence_np_3d& f, unsigned debug_a, unsigned debug_b) {
  // Two equal numbers switch on the printed trace, here and in the Newton passes.
  const bool debug = debug_a == debug_b;
  const int n = static_cast<int>(f.entries.size());

  // Draw the triples and fit each; a triple whose closed form fails is dropped.
  f.samples.clear();
  for (const auto& t : draw_index_tuples<3>(n, congruence_np_3d_attempts(n))) {
    congruence_ransac_triple s;
    s.i0 = t[0];
    s.i1 = t[1];
    s.i2 = t[2];
    f.samples.push_back(s);
  }
  // Compacts the samples in place: kept never passes k, so no sample is overwritten before it has
  // been read.
  std::size_t kept = 0;
  for (std::size_t k = 0; k < f.samples.size(); ++k) {
    congruence_ransac_triple s = f.samples[k];
    congruence_3p fit;
    if (!fit_triple(f, fit, s.i0, s.i1, s.i2)) continue;
    s.dev_rel = fit.dev_rel();
    s.scale = fit.scale;
    s.rotation = unit_quaternion_of(fit.rotation);
    s.translation = fit.translation;
    f.samples[kept++] = s;
  }
  f.samples.resize(kept);
  // Without a single fitted triple there is nothing to form a consensus from.
  if (f.samples.empty()) return false;
  if (debug) std::cout << congruence_np_3d_table_samples(f) << std::endl;

  weight_samples(f.samples, kSampleWeightPasses,
                 [](const congruence_ransac_triple& s) { return s.translation; });
  if (debug) std::cout << congruence_np_3d_table_samples(f) << std::endl;

  const consensus c = consensus_of(f.samples);
  const double s_mean = c.scale;
  const vek3d t_mean = c.translation;
  const quaternion<double> q_mean = c.rotation;
  const mat3d r = umath::so3_hom_hnonzero(q_mean);

  // Pair weights against the consensus, unweighted RMS as the reference; the centre is their
  // weighted mean of q.
  weight_pairs(f.entries, r * s_mean, t_mean, [](const vek3d& e) { return umath::norm2(e); });
  f.centre = weighted_centre(f.entries);
  f.scale = s_mean;
  f.rotation = umath::unit(q_mean);
  // Rewrites t_mean for the new centre, so it must come after the centre is set. With s = 2, no
  // rotation, centre 1 and t = 3 along one axis it gives 3 - 1 + 2 = 4, and x = 1 still maps to 5.
  f.translation = (t_mean - f.centre) + r * f.centre * s_mean;
  if (debug) {
    std::cout << "Vor Newton:" << std::endl;
    std::cout << "s_mean: " << s_mean << std::endl;
    std::cout << "r_mean: " << q_mean.v / q_mean.w << std::endl;
    std::cout << "t_mean: " << t_mean << std::endl;
    std::cout << "sqrt_dev: " << std::sqrt(f.dev_mean()) << std::endl;
    refresh_sqrt_dev(f);
    f.out_tab_entries(std::cout);
  }

  // The cutter: the better half by residual keeps weight 1, the rest 0.
  std::vector<int> order(n);
  for (int i = 0; i < n; ++i) order[i] = i;
  // Sorts indices instead of the entries, because the samples refer to pairs by position.
  std::sort(order.begin(), order.end(), pqw_compare<vek3d>(f.entries));
  // With 7 pairs, 3 get weight 1 and 4 get 0. The sum n / 2 stays under the 2n / 3 above which a
  // Newton pass adjusts weights, so this selection holds through all passes.
  for (int k = 0; k < n; ++k) f.entries[order[k]].w = k < n / 2 ? 1 : 0;
  if (debug) {
    std::cout << "Nach dem Cutter:" << std::endl;
    std::cout << "sqrt_dev: " << std::sqrt(f.dev_mean()) << std::endl;
    refresh_sqrt_dev(f);
    f.out_tab_entries(std::cout);
  }

  // Running out of passes is not a failure: the result is true either way.
  for (int pass = 0; pass < kNewtonPasses; ++pass)
    if (congruence_np_3d_newton_pass(f, debug)) break;
  return true;
}

// The rotation column shows v / w, the axis times the tangent of half the angle: length 1 for a
// quarter turn, growing without bound towards a half turn.
tb::table congruence_np_3d_table_samples(const congruence_np_3d& f) {
  tb::table t;
  t << tb::row << tb::caption << "samples" << tb::separator;
  t << tb::row << "i0" << "i1" << "i2" << "w" << "dev_rel" << "scale" << "rotation"
    << "translation" << tb::separator;
  for (const congruence_ransac_triple& s : f.samples)
    t << tb::row << s.i0 << s.i1 << s.i2 << s.w << s.dev_rel << s.scale
      << vek3d(s.rotation.v / s.rotation.w) << s.translation;
  return t;
}

}  // namespace ph
