// The pieces of the fixed-camera mocap run that stand on their own: the point subsets of its
// rootframe trials and the rule that keeps the best trial. A fixed camera is one rigid bundle
// over the whole take, so every sample of a mocap point at frame j becomes a point of its own
// with the virtual index offset + p + j * N (N the points per sample of all mocap groups).
#ifndef MRV_CORE_CONTEXT_PH_FINETUNING_RUN_H
#define MRV_CORE_CONTEXT_PH_FINETUNING_RUN_H

#include <limits>
#include <vector>

#include "core/objects/ph_kernels.h"

namespace ph {

// The virtual indices of trial k: m * N + k + (m mod N) for m = 0 .. M - 1, up to the first
// value not below N * M. Empty for N <= 0.
std::vector<int> rootframe_trial_points(int n, int m, int k);

// The penalty of a relative rotation of `angle` degrees: 0 from 10 to 170 degrees, growing
// linearly outside.
double rootframe_trial_penalty(double angle);

// Keeps the transform of the best trial: the count of rays behind the cameras must not grow,
// nor the penalty; a penalised trial whose penalty equals the best replaces the transform,
// among trials without penalty the smallest deviation wins (the earlier of equal ones stays).
struct rootframe_trial_best {
  // True when t became the kept transform.
  bool offer(const igl3& t, int n_behind, double pen, double dev);

  int n = 1000000;
  double pen = std::numeric_limits<double>::infinity();
  double dev = std::numeric_limits<double>::infinity();
  igl3 t = igl3::identity();
};

}  // namespace ph

#endif
