// The iteration count of the small Newton fits: at most max_iter steps; once a step moves the
// estimate by less than 1e-8 (the step's own measure), n_extra further steps follow, or fewer
// when the limit comes first. The count leaves out a final step that ended the loop by the
// n_extra rule. `between` runs after the convergence test of every step the loop continues
// past the n_extra rule, before the limit test.
#ifndef MRV_CORE_ADJUST_PH_NEWTON_LOOP_H
#define MRV_CORE_ADJUST_PH_NEWTON_LOOP_H

#include <algorithm>
#include <cmath>

#include "numerics/umath.h"
#include "numerics/umath_fnkt.h"
#include "numerics/umath_rot.h"

namespace ph {

inline constexpr double newton_step_converged = 1e-8;

// The test the fits put their 3x3 Hessian to: positive leading minors.
template <class M>
bool positive_definite(const M& h) {
  return h(0, 0) > 0 && h(0, 0) * h(1, 1) - h(0, 1) * h(1, 0) > 0 && umath::det(h) > 0;
}

// The unit quaternion of an orientation, through its rotation vector.
template <class M>
auto unit_quat_of(const M& o) {
  return umath::h_exp_so3(umath::fnkt_matrix_typ_3_3<>::inv_exp_so3(o));
}

// |a - b| of two quaternions as 4-vectors.
template <class Q>
double quat_distance(const Q& a, const Q& b) {
  const double dw = a.w - b.w;
  const auto dv = a.v - b.v;
  return std::sqrt(dw * dw + dv * dv);
}

// `step` takes one step and returns its change of the estimate.
template <class Step, class Between>
int newton_loop(int max_iter, int n_extra, Step step, Between between) {
  int remaining = max_iter, count = 0;
  if (max_iter < 1) return 0;
  for (;;) {
    if (step() < newton_step_converged) remaining = std::min(remaining, n_extra);
    if (remaining == 0) break;
    between();
    if (++count >= max_iter) break;
    --remaining;
  }
  return count;
}

template <class Step>
int newton_loop(int max_iter, int n_extra, Step step) {
  return newton_loop(max_iter, n_extra, step, [] {});
}

}  // namespace ph

#endif
