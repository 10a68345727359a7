// kiv::static_array: N values of T held by value, indexed 0 to N-1; no size field, no heap.
// Value-initialised on construction (zeros for arithmetic T).
#ifndef MRV_UTIL_KIV_STATIC_ARRAY_H
#define MRV_UTIL_KIV_STATIC_ARRAY_H

namespace kiv {

template <typename T, int N>
struct static_array {
  static_assert(N > 0, "static_array needs at least one element");
  T elements[N] = {};

  constexpr T& operator[](int i) { return elements[i]; }
  constexpr const T& operator[](int i) const { return elements[i]; }
  static constexpr int size() { return N; }
  constexpr T* begin() { return elements; }
  constexpr T* end() { return elements + N; }
  constexpr const T* begin() const { return elements; }
  constexpr const T* end() const { return elements + N; }
};

}  // namespace kiv

#endif
