// num::qpolynomspline: one segment of a lens-parameter curve on the normalised parameter
// t in [0, 1]. Each end prescribes nothing, the value, or the value and the slope (cond0,
// cond1 = 0, 1, 2); the segment is the polynomial p(s) of one coefficient per condition
// (degree at most 3) meeting them in s, read at s(t) = w t / ((w - 1) t + 1). The rational map
// keeps s(0) = 0 and s(1) = 1 with the slopes s'(0) = w and s'(1) = 1 / w, so the end slopes
// in t can be weighted apart: slopes D0, D1 in t are prescribed as df0 = D0 / w, df1 = D1 w.
// It is the identity for w = 1 and skipped for two values alone (nothing to weight). Outside
// [0, 1] the polynomial continues; for w != 1 the map has a pole at t = 1 / (1 - w).
#ifndef MRV_NUMERICS_NUM_QPOLYNOMSPLINE_H
#define MRV_NUMERICS_NUM_QPOLYNOMSPLINE_H

#include <cstdint>

#include "numerics/num_polynomspline.h"
#include "util/kiv_static_array.h"

namespace num {

template <typename T = double, typename S = double>
class qpolynomspline {
 public:
  using coefficients = kiv::static_array<T, 4>;

  // Writes the coefficients of the rule that (cond0, cond1) select. Each rule writes only the
  // coefficients it uses; counts outside 0..2 select nothing.
  // clang-format off
  void berechne_koeffizienten() {
    if (cond0 < 0 || cond0 > 2 || cond1 < 0 || cond1 > 2) return;
    switch (cond0 * 3 + cond1) {
      case 0: koeffizienten(); break;
      case 1: koeffizienten_f1(); break;
      case 2: koeffizienten_f1_df1(); break;
      case 3: koeffizienten_f0(); break;
      case 4: koeffizienten_f0_f1(); break;
      case 5: koeffizienten_f0_f1_df1(); break;
      case 6: koeffizienten_f0_df0(); break;
      case 7: koeffizienten_f0_f1_df0(); break;
      case 8: koeffizienten_f0_f1_df0_df1(); break;
      default: break;
    }
  }
  // clang-format on

  // p(s(t)) over the first cond0 + cond1 coefficients; 0 without conditions.
  T operator()(S t) const {
    const long n = static_cast<long>(cond0) + cond1;
    const S s = cond0 == 1 && cond1 == 1 ? t : weight * t / ((weight - 1) * t + 1);
    const horner<T, S, coefficients> h;
    const polynomauswertung<T, S, coefficients>& eval = h;
    return eval(koeff, s, n);
  }

  // The coefficient rules, named after the conditions they meet.
  void koeffizienten() {}
  void koeffizienten_f1() { koeff[0] = f1; }
  void koeffizienten_f1_df1() {
    koeff[0] = f1 - df1;
    koeff[1] = df1;
  }
  void koeffizienten_f0() { koeff[0] = f0; }
  void koeffizienten_f0_f1() {
    koeff[0] = f0;
    koeff[1] = f1 - f0;
  }
  void koeffizienten_f0_f1_df1() {
    koeff[0] = f0;
    koeff[1] = 2 * f1 - 2 * f0 - df1;
    koeff[2] = df1 + f0 - f1;
  }
  void koeffizienten_f0_df0() {
    koeff[0] = f0;
    koeff[1] = df0;
  }
  void koeffizienten_f0_f1_df0() {
    koeff[0] = f0;
    koeff[1] = df0;
    koeff[2] = f1 - f0 - df0;
  }
  void koeffizienten_f0_f1_df0_df1() {
    koeff[0] = f0;
    koeff[1] = df0;
    koeff[2] = 3 * f1 - 3 * f0 - 2 * df0 - df1;
    koeff[3] = 2 * f0 - 2 * f1 + df0 + df1;
  }

  coefficients koeff;  // p(s) = a0 + a1 s + a2 s^2 + a3 s^3
  S weight = 1.0;
  T f0{};
  T df0{};
  T f1{};
  T df1{};
  std::int32_t cond0 = 0;
  std::int32_t cond1 = 0;
};

}  // namespace num

#endif
