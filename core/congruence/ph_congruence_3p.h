// Closed-form similarity fits of three point pairs: the 3-D fit (both triangles turned into the
// plane z = 0 through the normals of their scatter matrices, then a planar fit of angle and
// scale) and the planar fits it reduces to. The fitted map x -> s R x + t carries b onto a.
// A fit rewrites a and b in place; the result fields are written only on success. Fixed-size
// arithmetic, no allocation, nothing thrown.
#ifndef MRV_CORE_CONGRUENCE_PH_CONGRUENCE_3P_H
#define MRV_CORE_CONGRUENCE_PH_CONGRUENCE_3P_H

#include <limits>

#include "numerics/umath.h"

namespace ph {

template <typename V>
struct congruence_3p_base {
  V a[3] = {};  // target triple
  V b[3] = {};  // source triple

  // Sum of |a_i - b_i|^2 over sum of |a_i + b_i|^2; +infinity when the divisor is exactly 0.
  // After a fit, 0 for triangles congruent up to scale, 1 when the fitted b all lie at 0.
  double dev_rel() const {
    double num = 0, den = 0;
    for (int i = 0; i < 3; ++i) {
      num += umath::skalquad(a[i] - b[i]);
      den += umath::skalquad(a[i] + b[i]);
    }
    if (den == 0) return std::numeric_limits<double>::infinity();
    return num / den;
  }
};

struct congruence_3p : congruence_3p_base<umath::vek3d> {
  double scale = 1;
  umath::mat3d rotation = umath::mat3d::identity();
  umath::vek3d translation{};
};

struct congruence_planar {
  umath::vek2d a[3] = {};
  umath::vek2d b[3] = {};
  double angle = 0;
  double scale = 1;
  umath::mat2d rotation = umath::mat2d::identity();
  umath::vek2d translation{};
};

// Angle and scale about the origin; afterwards b holds the fitted images. False when the two
// sums of the angle are both exactly 0 or the rotated b are all exactly 0.
bool congruence_planar_rotation(congruence_planar& f);
// The same on the centred points, and the translation ca - s R cb.
bool congruence_planar_similarity(congruence_planar& f);
// The 3-D fit; afterwards a holds the centred targets and b the fitted sources in one common
// frame, so |a_i - b_i| is the residual of pair i. False as the planar fit; collinear triples
// are accepted (their turn about the line is arbitrary).
bool congruence_3p_calc(congruence_3p& f);

}  // namespace ph

#endif
