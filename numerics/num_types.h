// num::types_umath<S>: the type bundle that binds the num, dist and plc templates to umath with
// scalars of type S (double in every user): the scalar, the fixed-size vectors and matrices
// and the quaternion, scalar part first.
#ifndef MRV_NUMERICS_NUM_TYPES_H
#define MRV_NUMERICS_NUM_TYPES_H

#include "numerics/umath.h"

namespace num {

template <typename S>
struct types_umath {
  using scalar = S;
  template <int N>
  using vektor = umath::vektor<S, N>;
  template <int R, int C>
  using matrix = umath::matrix<S, R, C>;
  using quaternion = umath::quaternion<S>;

  using vec2 = umath::vektor<S, 2>;
  using vec3 = umath::vektor<S, 3>;
  using vec4 = umath::vektor<S, 4>;
  using mat3 = umath::matrix<S, 3, 3>;
  using mat4 = umath::matrix<S, 4, 4>;
};

}  // namespace num

#endif
