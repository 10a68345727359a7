// Helpers of the core object tests: named tolerances, closeness of umath values and the
// invariants every moved bundle keeps.
#ifndef MRV_CORE_OBJECTS_TESTS_CORE_TEST_UTIL_H
#define MRV_CORE_OBJECTS_TESTS_CORE_TEST_UTIL_H

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "core/objects/ph_sbuendel.h"

namespace coretest {

constexpr double kTight = 1e-12;  // a few roundings of unit-sized values
constexpr double kLoose = 1e-9;   // after chains of trigonometric functions

template <typename X>
::testing::AssertionResult near(const X& a, const X& b, double tol) {
  for (int i = 0; i < X::n_elements; ++i) {
    const double d = std::fabs(a.data()[i] - b.data()[i]);
    if (!(d <= tol))
      return ::testing::AssertionFailure()
             << "element " << i << ": " << a.data()[i] << " vs " << b.data()[i];
  }
  return ::testing::AssertionSuccess();
}

inline ::testing::AssertionResult orthonormal(const ph::mat3& m, double tol) {
  return near(ph::mat3(m * umath::trans(m)), ph::mat3::identity(), tol);
}

// orn orthonormal, orn_trf = orn * trans(orn_ref), every trf.dir = unit(orn_trf * orig.dir).
inline ::testing::AssertionResult bundle_invariants(const ph_sbuendel& sb, double tol) {
  if (auto r = orthonormal(sb.orn, tol); !r) return r << " (orn)";
  if (auto r = near(sb.orn_trf, ph::mat3(sb.orn * umath::trans(sb.orn_ref)), tol); !r)
    return r << " (orn_trf)";
  for (const auto& [i, ray] : sb.rays)
    if (auto r = near(ray.trf.dir, umath::unit(sb.orn_trf * ray.orig.dir), tol); !r)
      return r << " (ray " << i << ")";
  return ::testing::AssertionSuccess();
}

// The text with every run of blanks cut to one, so that table rows compare without padding.
inline std::string squeeze(const std::string& t) {
  std::string out;
  for (char c : t)
    if (c != ' ' || out.empty() || out.back() != ' ') out += c;
  return out;
}

}  // namespace coretest

#endif
