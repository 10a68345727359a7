// ph_voa: robust separation of candidate solutions. Each candidate is reduced by its caller to
// a sample x measured from the current estimate; a separation takes the weighted second moment
// of all samples about the origin (regularised by 1e-4 |x|^2 across each sample, so samples on
// one line still give an invertible matrix), measures every sample by its squared Mahalanobis
// distance d and gives it a new weight: the box profile 1 for d <= c and 0 beyond, the
// constant-exponential profile 1 for d <= c and exp(-(d/c - 1)) beyond. A distance that is not
// a number counts as inside. Weights of one separation feed the next; one pass for the moment,
// one for the distances, one inversion, no allocation.
#ifndef MRV_CORE_ADJUST_PH_VOA_H
#define MRV_CORE_ADJUST_PH_VOA_H

#include <cmath>
#include <vector>

#include "numerics/umath.h"

template <class V>
struct ph_voa_eintrag {
  V x{};
  double w = 1;
  double d = 0;
};

// One record of a robust average about a moving mean: the value, its deviation from the
// current mean, its weight and its normalised squared deviation.
template <class V>
struct ph_voa2_eintrag {
  V x{};
  V xc{};
  double w = 1;
  double d = 0;
};

template <class V, class M>
class ph_voa {
 public:
  explicit ph_voa(int n) : entries(static_cast<std::size_t>(n)) {}

  // umath::divnull for a singular moment, after sum_w, moment and cov are recomputed; every
  // d and w keep their old values then.
  void separate_box(double c) {
    distances();
    sum_w = 0;
    for (auto& e : entries) {
      e.w = e.d > c ? 0.0 : 1.0;
      sum_w += e.w;
    }
  }
  // A singular moment ends the separation at once: d and w keep their old values and sum_w
  // is their weight sum.
  void separate_const_exp(double c) {
    try {
      distances();
    } catch (const umath::divnull&) {
      sum_w = 0;
      for (const auto& e : entries) sum_w += e.w;
      return;
    }
    sum_w = 0;
    for (auto& e : entries) {
      e.w = e.d > c ? std::exp(-(e.d / c - 1)) : 1.0;
      sum_w += e.w;
    }
  }

  std::vector<ph_voa_eintrag<V>> entries;
  double sum_w = 0;
  M moment{};
  M cov{};
  M cov_inv{};

 private:
  static constexpr int N = V::n_elements;

  static M inverse(const M& a) {
    if constexpr (N == 4) {
      // The adjugate over the determinant expanded along the first column.
      M b = umath::adjunkt(a);
      double det = 0;
      for (int i = 0; i < 4; ++i) det += a(i, 0) * b(0, i);
      if (det == 0) umath::throw_divnull("invert(const mat4d&)");
      return b / det;
    } else {
      return umath::invert(a);
    }
  }

  void distances() {
    sum_w = 0;
    moment = M{};
    for (const auto& e : entries) {
      const double x2 = e.x * e.x;
      const M xx = umath::tensq(e.x);
      sum_w += e.w;
      moment += (xx + (M::identity() * x2 - xx) * 0.0001) * e.w;
    }
    cov = moment / sum_w;
    cov_inv = inverse(cov);
    for (auto& e : entries) e.d = e.x * (cov_inv * e.x);
  }
};

#endif
