// Newton refinement of the weighted similarity fit in place, block by block: weights against
// outliers, the exact translation, the exact scale, then a guarded rotation step with a plane
// and an axis fallback. It starts from the transform the object holds and never moves the
// centre. Errors of the translation and scale steps and of the variance tensor reach the
// caller; those of the rotation steps only decide which fallback runs.
#ifndef MRV_CORE_CONGRUENCE_PH_CONGRUENCE_NEWTON_H
#define MRV_CORE_CONGRUENCE_PH_CONGRUENCE_NEWTON_H

#include "core/congruence/ph_pqw.h"

namespace ph {

// Refines f: nothing for no pair, the translation for one, one closed step for two, else at
// most 15 iterations. False, with nothing changed, when a p, q or w is not finite; false when
// the two-pair step fails (what it changed before the failure stays).
bool congruence_np_3d_newton(congruence_np_3d_weighted_base& f);

// One iteration for three or more pairs: weight adjustment (only while the weights sum to more
// than 2n/3), translation, scale and rotation steps. With `trace` the line "Nach Anpassung der
// Gewichte:" and the pairs table follow the weight adjustment on the standard output. True when
// the weighted RMS deviation afterwards is below 1e-15.
bool congruence_np_3d_newton_pass(congruence_np_3d_weighted_base& f, bool trace);

// The weighted sums of func_dw_ddw_dev_3d at the current transform.
void sum_dw_ddw_dev(const congruence_np_3d_weighted_base& f, vek3d& g, mat3d& h);

}  // namespace ph

#endif
