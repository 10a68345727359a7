// umath::direct_product: a value of type A followed by a value of type B, nothing else, with
// which a gradient and its Hessian (or two scalars) are summed as one value: both parts scaled
// by one factor, added part by part. Built by umath::make_tupel; num::dirprod2 is the same pair.
#ifndef MRV_NUMERICS_UMATH_DIRECT_PRODUCT_H
#define MRV_NUMERICS_UMATH_DIRECT_PRODUCT_H

#include "numerics/umath.h"

namespace umath {

template <typename A, typename B>
struct direct_product {
  A first{};
  B second{};
};

template <typename A, typename B>
constexpr direct_product<A, B> make_tupel(const A& a, const B& b) {
  return {a, b};
}

// Both parts times s.
template <typename A, typename B>
constexpr direct_product<A, B> operator*(const direct_product<A, B>& p, double s) {
  return {p.first * s, p.second * s};
}
// Part-wise sum into p.
template <typename A, typename B>
constexpr direct_product<A, B>& operator+=(direct_product<A, B>& p, const direct_product<A, B>& q) {
  p.first += q.first;
  p.second += q.second;
  return p;
}

}  // namespace umath

namespace num {

// The pair (first, second) in which steps of two parameter kinds (a scale and a rotation, a
// translation and a rotation) travel together: umath::direct_product, scaled by its operator*.
template <typename A, typename B>
using dirprod2 = umath::direct_product<A, B>;

}  // namespace num

#endif
