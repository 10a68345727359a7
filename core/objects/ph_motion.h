// Helpers shared by every moving object of the core. Conventions (with those of umath.h): a
// stored rotation is re-orthonormalised after each change by three normalised cross products
// in the order r2 = r0 x r1, r1 = r2 x r0, r0 = r1 x r2, so that r0 keeps its direction and r1
// stays in the plane of the old r0 and r1; the scale of a similarity is det(A)^0.3333333333333333.
#ifndef MRV_CORE_OBJECTS_PH_MOTION_H
#define MRV_CORE_OBJECTS_PH_MOTION_H

#include <cmath>

#include "numerics/umath.h"
#include "numerics/umath_rot.h"

namespace ph {

using vec3 = umath::vek3d;
using mat3 = umath::mat3d;
using quat = umath::quaternion<double>;
using igl3 = umath::igl<double, 3>;

// Re-orthonormalises m in place; divnull "unit" when two rows are parallel or one is zero.
inline void orthonormalise(mat3& m) {
  const vec3 r0 = m.row(0), r1 = m.row(1);
  const vec3 n2 = umath::unit(r0 ^ r1);
  const vec3 n1 = umath::unit(n2 ^ r0);
  const vec3 n0 = umath::unit(n1 ^ n2);
  for (int c = 0; c < 3; ++c) {
    m(0, c) = n0[c];
    m(1, c) = n1[c];
    m(2, c) = n2[c];
  }
}

// The right-handed rotation by |r| radians about r; the identity when |r|^2 is exactly 0.
inline mat3 rotation_of_vector(const vec3& r) { return umath::so3_map_so3alg(r); }

// det(a) written out as the core has always summed it.
inline double det3(const mat3& a) {
  return (a(0, 0) * a(1, 1) - a(0, 1) * a(1, 0)) * a(2, 2) -
         (a(0, 0) * a(1, 2) - a(1, 0) * a(0, 2)) * a(2, 1) +
         (a(0, 1) * a(1, 2) - a(1, 1) * a(0, 2)) * a(2, 0);
}

// The scale of the similarity with linear part a. A determinant that is not positive (or not a
// number) has no real scale to divide by: umath::illop named after `operation`, thrown before
// the caller changes anything.
inline double similarity_scale(const mat3& a, const char* operation) {
  const double d = det3(a);
  if (!(d > 0)) throw umath::illop(operation);
  return std::pow(d, 0.3333333333333333);
}

// Composes the similarity t after the pose (pos, orn, scale): pos = A pos + b, scale times
// k, orn = (A / k) orn re-orthonormalised, with k the scale of A. Refused, as similarity_scale
// refuses, before anything changes.
inline void compose_similarity(const igl3& t, vec3& pos, mat3& orn, double& scale,
                               const char* operation) {
  const double k = similarity_scale(t.m, operation);
  pos = t.m * pos + t.t;
  scale *= k;
  orn = (t.m / k) * orn;
  orthonormalise(orn);
}

}  // namespace ph

#endif
