// num::types_umath: the type bundle that binds the num templates (subspaces, optimisers,
// samplings) to the umath vectors, matrices and quaternions of one scalar type.
#ifndef MRV_NUMERICS_NUM_TYPES_H
#define MRV_NUMERICS_NUM_TYPES_H

#include "numerics/umath.h"

namespace num {

template <typename T>
struct types_umath {
  using scalar = T;
  template <int N>
  using vektor = umath::vektor<T, N>;
  template <int R, int C>
  using matrix = umath::matrix<T, R, C>;
  using quaternion = umath::quaternion<T>;
};

}  // namespace num

#endif
