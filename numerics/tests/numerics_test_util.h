// Helpers of the numerics tests: element-wise closeness of umath values, the text of a thrown
// exception and a fixed-seed source of random operands.
#ifndef MRV_NUMERICS_TESTS_NUMERICS_TEST_UTIL_H
#define MRV_NUMERICS_TESTS_NUMERICS_TEST_UTIL_H

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <exception>
#include <random>
#include <string>

#include "numerics/umath.h"

namespace numtest {

template <umath::flat_array X>
::testing::AssertionResult near(const X& a, const X& b, double tol) {
  for (int i = 0; i < X::n_elements; ++i) {
    const double d = std::fabs(double(a.data()[i] - b.data()[i]));
    if (!(d <= tol))
      return ::testing::AssertionFailure()
             << "element " << i << ": " << double(a.data()[i]) << " vs " << double(b.data()[i]);
  }
  return ::testing::AssertionSuccess();
}

inline ::testing::AssertionResult near(const umath::quaternion<double>& a,
                                       const umath::quaternion<double>& b, double tol) {
  return near(umath::to_vektor(a), umath::to_vektor(b), tol);
}

// Element-wise identity of the bits (signed zeros told apart), any NaN matching any NaN: for
// kernels that must round exactly as a plain formula does.
template <umath::flat_array X>
::testing::AssertionResult same_bits(const X& a, const X& b) {
  for (int i = 0; i < X::n_elements; ++i) {
    const double x = a.data()[i], y = b.data()[i];
    if (std::isnan(x) && std::isnan(y)) continue;
    if (std::bit_cast<unsigned long long>(x) != std::bit_cast<unsigned long long>(y))
      return ::testing::AssertionFailure() << "element " << i << ": " << x << " vs " << y;
  }
  return ::testing::AssertionSuccess();
}

// The what() text of the exception f throws.
template <typename F>
std::string what_of(F f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "nothing thrown";
}

// Operands from a fixed seed, so every run sees the same cases.
class source {
 public:
  explicit source(unsigned seed = 12345) : gen_(seed) {}
  double uniform(double lo = -1, double hi = 1) {
    return std::uniform_real_distribution<double>(lo, hi)(gen_);
  }
  // One of the values given, equally likely.
  template <int K>
  double pick(const double (&values)[K]) {
    return values[std::uniform_int_distribution<int>(0, K - 1)(gen_)];
  }
  template <int N>
  umath::vektor<double, N> vek() {
    umath::vektor<double, N> v;
    for (double& x : v.v) x = uniform();
    return v;
  }
  template <int R, int C>
  umath::matrix<double, R, C> mat() {
    umath::matrix<double, R, C> m;
    for (double& x : m.m) x = uniform();
    return m;
  }
  template <int N>
  umath::matrix<double, N, N> symm() {
    const auto a = mat<N, N>();
    return (a + umath::trans(a)) * 0.5;
  }

 private:
  std::mt19937 gen_;
};

}  // namespace numtest

#endif
