// Helpers of the congruence tests: a similarity x -> s R x + t, pairs made with it, and the
// tolerances the tests name.
#ifndef MRV_CORE_CONGRUENCE_TESTS_CONGRUENCE_TEST_UTIL_H
#define MRV_CORE_CONGRUENCE_TESTS_CONGRUENCE_TEST_UTIL_H

#include <cmath>
#include <utility>
#include <vector>

#include "core/congruence/ph_pqw.h"
#include "numerics/tests/numerics_test_util.h"
#include "numerics/umath_rot.h"

namespace cgtest {

using ph::pqw_entry;
using umath::mat3d;
using umath::vek3d;

constexpr double kTight = 1e-13;  // closed forms: a few roundings of unit-size values
constexpr double kLoose = 1e-9;   // iterated fits
constexpr double kPi = 3.14159265358979323846;

struct similarity {
  double s = 1;
  mat3d r = mat3d::identity();
  vek3d t{};
  vek3d operator()(const vek3d& x) const { return r * x * s + t; }
};

inline similarity make_similarity(double s, const vek3d& w, const vek3d& t) {
  return {s, umath::so3_map_so3alg(w), t};
}

// p = m(q) + noise for every q, weight 1.
inline std::vector<pqw_entry<vek3d>> pairs_of(const similarity& m, const std::vector<vek3d>& q) {
  std::vector<pqw_entry<vek3d>> out;
  for (const vek3d& x : q) out.push_back({m(x), x, 1, 0});
  return out;
}

// A fit object F holding the pairs e.
template <typename F>
F with(std::vector<pqw_entry<vek3d>> e) {
  F f;
  f.entries = std::move(e);
  return f;
}

// n sources in general position from a fixed seed, in the box [-1, 1]^3.
inline std::vector<vek3d> sources(int n, unsigned seed = 7) {
  numtest::source src(seed);
  std::vector<vek3d> q;
  for (int i = 0; i < n; ++i) q.push_back(src.vek<3>());
  return q;
}

// The largest deviation of the affine map g from the similarity m over the unit axes and 0.
inline double map_error(const umath::igl<double, 3>& g, const similarity& m) {
  double e = 0;
  const vek3d probes[4] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  for (const vek3d& x : probes) e = std::fmax(e, umath::norm2(g * x - m(x)));
  return e;
}

}  // namespace cgtest

#endif
