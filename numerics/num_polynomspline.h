// One segment of a polynomial spline on the parameter interval [0, 1]: the polynomial of
// lowest degree whose value and first k0 - 1 derivatives at t = 0 and first k1 - 1 at t = 1
// are the prescribed ones (Hermite interpolation, degree k0 + k1 - 1, at most 7). T is the
// value type (double or umath::vek3d, component-wise), S the parameter type (double).
// Derivatives are with respect to t: a segment spanning a length L takes derivatives
// multiplied by L, L^2, L^3. The conditions at one end form a prefix of (value, first,
// second, third derivative). Also the polynomial evaluators num::polynomauswertung and
// num::horner.
#ifndef MRV_NUMERICS_NUM_POLYNOMSPLINE_H
#define MRV_NUMERICS_NUM_POLYNOMSPLINE_H

#include <cstdint>

#include "util/kiv_static_array.h"

namespace num {

namespace detail {

// c[n-1] t^(n-1) + ... + c[0] by Horner's scheme; zero for n <= 0.
template <typename T, typename S, typename A>
T horner_sum(const A& c, S t, long n) {
  T p{};
  for (long j = n - 1; j >= 0; --j) p = p * t + c[static_cast<int>(j)];
  return p;
}

}  // namespace detail

// Evaluates a polynomial from its coefficient array A, lowest order first.
template <typename T, typename S, typename A>
class polynomauswertung {
 public:
  virtual ~polynomauswertung() = default;
  // All coefficients of c.
  virtual T operator()(const A& c, S t) const = 0;
  // The first n coefficients.
  virtual T operator()(const A& c, S t, long n) const = 0;
};

template <typename T, typename S, typename A>
class horner : public polynomauswertung<T, S, A> {
 public:
  T operator()(const A& c, S t) const override {
    const polynomauswertung<T, S, A>& self = *this;
    return self(c, t, 8);
  }
  // n beyond the array's size is taken as its size.
  T operator()(const A& c, S t, long n) const override {
    return detail::horner_sum<T>(c, t, n < c.size() ? n : c.size());
  }
};

template <typename T, typename S = double>
class polynomspline {
 public:
  // Writes the coefficients of the routine that (k0, k1) select; counts outside 0..4 select
  // nothing and leave the coefficients as they are.
  void berechne_koeffizienten() {
    if (k0 < 0 || k0 > 4 || k1 < 0 || k1 > 4) return;
    using routine = void (*)(polynomspline&);
    using p = polynomspline;
    // Indexed [k0][k1].
    static constexpr routine routines[5][5] = {
        {&call<&p::koeffizienten>, &call<&p::koeffizienten_f1>, &call<&p::koeffizienten_f1_df1>,
         &call<&p::koeffizienten_f1_df1_ddf1>, &call<&p::koeffizienten_f1_df1_ddf1_dddf1>},
        {&call<&p::koeffizienten_f0>, &call<&p::koeffizienten_f0_f1>,
         &call<&p::koeffizienten_f0_f1_df1>, &call<&p::koeffizienten_f0_f1_df1_ddf1>,
         &call<&p::koeffizienten_f0_f1_df1_ddf1_dddf1>},
        {&call<&p::koeffizienten_f0_df0>, &call<&p::koeffizienten_f0_f1_df0>,
         &call<&p::koeffizienten_f0_f1_df0_df1>, &call<&p::koeffizienten_f0_f1_df0_df1_ddf1>,
         &call<&p::koeffizienten_f0_f1_df0_df1_ddf1_dddf1>},
        {&call<&p::koeffizienten_f0_df0_ddf0>, &call<&p::koeffizienten_f0_f1_df0_ddf0>,
         &call<&p::koeffizienten_f0_f1_df0_df1_ddf0>,
         &call<&p::koeffizienten_f0_f1_df0_df1_ddf0_ddf1>,
         &call<&p::koeffizienten_f0_f1_df0_df1_ddf0_ddf1_dddf1>},
        {&call<&p::koeffizienten_f0_df0_ddf0_dddf0>,
         &call<&p::koeffizienten_f0_f1_df0_ddf0_dddf0>,
         &call<&p::koeffizienten_f0_f1_df0_df1_ddf0_dddf0>,
         &call<&p::koeffizienten_f0_f1_df0_df1_ddf0_ddf1_dddf0>,
         &call<&p::koeffizienten_f0_f1_df0_df1_ddf0_ddf1_dddf0_dddf1>}};
    routines[k0][k1](*this);
  }
  // p(t) from the first k0 + k1 coefficients (any t: outside [0, 1] it extrapolates); zero
  // without conditions. A count outside 0..4 evaluates the coefficients as far as they reach.
  T operator()(S t) const {
    const long n = static_cast<long>(k0) + k1;
    return detail::horner_sum<T>(c, t, n < 0 ? 0 : (n > 8 ? 8 : n));
  }

  // The coefficient routines, named after the conditions they meet. Each writes
  // c0 .. c(k0 + k1 - 1) and leaves the higher coefficients as they were.
  void koeffizienten() {}
  void koeffizienten_f1() { hermite<0, 1>(); }
  void koeffizienten_f1_df1() { hermite<0, 2>(); }
  void koeffizienten_f1_df1_ddf1() { hermite<0, 3>(); }
  void koeffizienten_f1_df1_ddf1_dddf1() { hermite<0, 4>(); }
  void koeffizienten_f0() { hermite<1, 0>(); }
  void koeffizienten_f0_f1() { hermite<1, 1>(); }
  void koeffizienten_f0_f1_df1() { hermite<1, 2>(); }
  void koeffizienten_f0_f1_df1_ddf1() { hermite<1, 3>(); }
  void koeffizienten_f0_f1_df1_ddf1_dddf1() { hermite<1, 4>(); }
  void koeffizienten_f0_df0() { hermite<2, 0>(); }
  void koeffizienten_f0_f1_df0() { hermite<2, 1>(); }
  void koeffizienten_f0_f1_df0_df1() { hermite<2, 2>(); }
  void koeffizienten_f0_f1_df0_df1_ddf1() { hermite<2, 3>(); }
  void koeffizienten_f0_f1_df0_df1_ddf1_dddf1() { hermite<2, 4>(); }
  void koeffizienten_f0_df0_ddf0() { hermite<3, 0>(); }
  void koeffizienten_f0_f1_df0_ddf0() { hermite<3, 1>(); }
  void koeffizienten_f0_f1_df0_df1_ddf0() { hermite<3, 2>(); }
  void koeffizienten_f0_f1_df0_df1_ddf0_ddf1() { hermite<3, 3>(); }
  void koeffizienten_f0_f1_df0_df1_ddf0_ddf1_dddf1() { hermite<3, 4>(); }
  void koeffizienten_f0_df0_ddf0_dddf0() { hermite<4, 0>(); }
  void koeffizienten_f0_f1_df0_ddf0_dddf0() { hermite<4, 1>(); }
  void koeffizienten_f0_f1_df0_df1_ddf0_dddf0() { hermite<4, 2>(); }
  void koeffizienten_f0_f1_df0_df1_ddf0_ddf1_dddf0() { hermite<4, 3>(); }
  void koeffizienten_f0_f1_df0_df1_ddf0_ddf1_dddf0_dddf1() { hermite<4, 4>(); }

  kiv::static_array<T, 8> c;  // p(t) = c0 + c1 t + ... + c7 t^7
  T f0{};
  T df0{};
  T ddf0{};
  T dddf0{};
  T f1{};
  T df1{};
  T ddf1{};
  T dddf1{};
  std::int32_t k0 = 0;
  std::int32_t k1 = 0;

 private:
  template <void (polynomspline::*routine)()>
  static void call(polynomspline& s) {
    (s.*routine)();
  }

  // Closed form of every routine, without a linear solver. The conditions at 0 give
  // c_j = f^(j)(0) / j! directly. The rest is t^K0 Q(t) with Q of degree K1 - 1: the derivatives
  // q_m = Q^(m)(1) follow one after another from the residual conditions at 1 by Leibniz's
  // rule (the coefficient of q_m is 1), and Q is expanded from its Taylor series about 1.
  template <int K0, int K1>
  void hermite() {
    constexpr double fact[8] = {1, 1, 2, 6, 24, 120, 720, 5040};
    // k (k - 1) ... (k - m + 1): the m-th derivative of t^k at t = 1.
    constexpr auto falling = [](int k, int m) {
      double r = 1;
      for (int i = 0; i < m; ++i) r *= k - i;
      return r;
    };
    constexpr auto binom = [](int n, int k) {
      double r = 1;
      for (int i = 0; i < k; ++i) r = r * (n - i) / (i + 1);
      return r;
    };
    const T at0[4] = {f0, df0, ddf0, dddf0};
    const T at1[4] = {f1, df1, ddf1, dddf1};
    for (int j = 0; j < K0; ++j) c[j] = at0[j] * (1 / fact[j]);
    T q[K1 > 0 ? K1 : 1] = {};
    for (int m = 0; m < K1; ++m) {
      T r = at1[m];
      for (int j = m; j < K0; ++j) r = r - c[j] * falling(j, m);
      for (int i = 0; i < m; ++i) r = r - q[i] * (binom(m, i) * falling(K0, m - i));
      q[m] = r;
    }
    for (int j = 0; j < K1; ++j) {
      T b{};
      for (int m = j; m < K1; ++m)
        b = b + q[m] * (binom(m, j) * ((m - j) % 2 == 0 ? 1 : -1) / fact[m]);
      c[K0 + j] = b;
    }
  }
};

}  // namespace num

#endif
