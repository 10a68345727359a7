// Pairs of doubles for the fixed-size kernels of umath (GCC vector extension). The element-wise
// operators map onto the target's paired instructions, or onto scalar ones where it has none;
// every lane rounds exactly as the same scalar expression would, so a kernel written on pairs
// gives the results of its scalar form bit for bit, as long as it keeps that form's order of
// operations. Loads and stores go through memcpy: the umath types are only 8-byte aligned.
#ifndef MRV_NUMERICS_UMATH_SIMD_H
#define MRV_NUMERICS_UMATH_SIMD_H

#include <cmath>

namespace umath::detail {

typedef double v2d __attribute__((vector_size(16)));

// Lanes i and j of the four lanes of a then b.
#define UMATH_SHUF(a, b, i, j) __builtin_shufflevector(a, b, i, j)

inline v2d load2(const void* p) {
  v2d r;
  __builtin_memcpy(&r, p, sizeof r);
  return r;
}
inline void store2(void* p, v2d x) { __builtin_memcpy(p, &x, sizeof x); }

// The four values of a quaternion as (w, x), (y, z), or of any four contiguous doubles.
struct v2d_pair {
  v2d lo, hi;
};
template <typename X>
inline v2d_pair load4(const X& x) {
  static_assert(sizeof(X) == sizeof(v2d_pair));
  const char* p = reinterpret_cast<const char*>(&x);
  return {load2(p), load2(p + sizeof(v2d))};
}
template <typename X>
inline void store4(X& x, const v2d_pair& r) {
  static_assert(sizeof(X) == sizeof(v2d_pair));
  char* p = reinterpret_cast<char*>(&x);
  store2(p, r.lo);
  store2(p + sizeof(v2d), r.hi);
}

// Square roots of both lanes (correctly rounded, as std::sqrt).
inline v2d sqrt2(v2d x) {
#if defined(__SSE2__)
  return __builtin_ia32_sqrtpd(x);
#else
  return v2d{std::sqrt(x[0]), std::sqrt(x[1])};
#endif
}

}  // namespace umath::detail

#endif
