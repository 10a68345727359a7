// The largest absolute element difference of two matrices or vectors, for pose comparisons.
#ifndef MRV_CORE_ADJUST_TESTS_MAX_DIFF_H
#define MRV_CORE_ADJUST_TESTS_MAX_DIFF_H

#include <algorithm>
#include <cmath>

#include "core/objects/ph_motion.h"

inline double max_diff(const ph::mat3& a, const ph::mat3& b) {
  double m = 0;
  for (int i = 0; i < 9; ++i) m = std::max(m, std::fabs(a.m[i] - b.m[i]));
  return m;
}
inline double max_diff(const ph::vec3& a, const ph::vec3& b) {
  double m = 0;
  for (int i = 0; i < 3; ++i) m = std::max(m, std::fabs(a[i] - b[i]));
  return m;
}

#endif
