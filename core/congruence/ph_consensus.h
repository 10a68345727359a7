// The consensus of sampled fits shared by the sampling fits: weights of the samples by how far
// their translations (or a projection tau of them) lie from the weighted mean, and the
// weighted mean scale, translation and rotation. A sample type S has weight(), get_scale(),
// get_translation(), tensq_rotation() and a field w.
#ifndef MRV_CORE_CONGRUENCE_PH_CONSENSUS_H
#define MRV_CORE_CONGRUENCE_PH_CONSENSUS_H

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/congruence/ph_pqw.h"
#include "numerics/statistics.h"
#include "numerics/umath_eigen.h"

namespace ph {

inline constexpr double kSpreadRatio = 1e-6;

// The weighted mean of value(s) over the samples, by their weight().
template <typename V, typename S, typename F>
V sample_mean(const std::vector<S>& s, const F& value) {
  V out{};
  {
    using acc = statistics::mean_weighted<V>;
    std::for_each(s.begin(), s.end(),
                  statistics::binary_compose<acc, F, decltype(&S::weight)>(acc(out), value,
                                                                           &S::weight));
  }
  return out;
}

// At most `passes` passes: m the weighted mean of tau, sigma the weighted RMS distance from
// it; the passes end once sigma / |m| < 1e-6 (a ratio that is not finite goes on), otherwise
// every sample gets the weight rule with d = |tau - m|, r = sigma, k = 1.
template <typename S, typename Tau>
void weight_samples(std::vector<S>& s, int passes, const Tau& tau) {
  using T = decltype(tau(s.front()));
  for (int pass = 0; pass < passes; ++pass) {
    const T m = sample_mean<T>(s, tau);
    const double sigma = std::sqrt(
        sample_mean<double>(s, [&](const S& x) { return umath::skalquad(tau(x) - m); }));
    if (sigma / umath::norm2(m) < kSpreadRatio) return;
    for (S& x : s) x.w = robust_weight(umath::norm2(tau(x) - m), sigma, 1);
  }
}

// The weighted mean scale and translation, and the mean rotation: the eigenvector of the
// largest eigenvalue of the weighted sum of h h^T, which the sign of each h does not change
// (with the sign the solver gives).
struct consensus {
  double scale;
  vek3d translation;
  quaternion<double> rotation;
};
template <typename S>
consensus consensus_of(const std::vector<S>& s) {
  consensus c;
  c.scale = sample_mean<double>(s, &S::get_scale);
  c.translation = sample_mean<vek3d>(s, &S::get_translation);
  umath::mat4d m;
  std::for_each(s.begin(), s.end(),
                statistics::compose_sum_weighted(m, &S::tensq_rotation, &S::weight));
  double l[4];
  umath::vek4d e[4];
  umath::eigensystem_symm(m, l[0], l[1], l[2], l[3], e[0], e[1], e[2], e[3], 0);
  c.rotation = umath::to_quaternion(e[3]);
  return c;
}

// Every pair gets sqrt_dev = d_i = dist(a q_i + t - p_i) and the weight rule with r the
// unweighted RMS of the d_i over all pairs and k = 2.
template <typename D>
void weight_pairs(std::vector<pqw_entry<vek3d>>& entries, const mat3d& a, const vek3d& t,
                  const D& dist) {
  double sum = 0;
  for (pqw_entry<vek3d>& x : entries) {
    x.sqrt_dev = dist(a * x.q + t - x.p);
    sum += x.sqrt_dev * x.sqrt_dev;
  }
  const double rho = std::sqrt(sum / static_cast<double>(entries.size()));
  for (pqw_entry<vek3d>& x : entries) x.w = robust_weight(x.sqrt_dev, rho, 2);
}

// The weighted mean of the q.
inline vek3d weighted_centre(const std::vector<pqw_entry<vek3d>>& entries) {
  using entry = pqw_entry<vek3d>;
  vek3d c;
  {
    using acc = statistics::mean_weighted<vek3d>;
    std::for_each(entries.begin(), entries.end(),
                  statistics::binary_compose<acc, decltype(&entry::get_q), decltype(&entry::get_w)>(
                      acc(c), &entry::get_q, &entry::get_w));
  }
  return c;
}

}  // namespace ph

#endif
