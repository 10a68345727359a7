// Synthetic weighted point pairs for the congruence fits: sources in a cube, targets by a
// truth similarity p = s R q + t, Gaussian noise on the targets, a share of gross outliers and
// optional runs of coincident or collinear sources (a camera that stood still, one that moved
// straight). Drawn from a fixed seed, so every run builds the same pairs bit for bit.
#ifndef MRV_CORE_SCENE_PAIRS_H
#define MRV_CORE_SCENE_PAIRS_H

#include <cstdint>
#include <vector>

#include "core/congruence/ph_pqw.h"
#include "numerics/umath.h"

namespace ph::scene {

struct pair_options {
  int count = 200;
  double spread = 100.0;  // sources uniform in [-spread, spread]^3
  double sigma = 0.0;     // Gaussian noise per target coordinate, absolute
  // Share of pairs (rounded down) whose target is moved by 5 to 10 spreads in a random
  // direction; which pairs is drawn from the seed.
  double outlier_share = 0.0;
  int coincident_run = 0;  // the first sources all equal the first
  int collinear_run = 0;   // the next sources on one line through the cube
  double scale = 1.3;
  umath::vek3d rotation{0.3, -0.6, 0.9};  // rotation vector, radians
  umath::vek3d translation{40, -25, 60};
  std::uint64_t seed = 0x9A125EEDull;
};

struct pair_set {
  std::vector<pqw_entry<umath::vek3d>> entries;  // weight 1, sqrt_dev 0
  std::vector<bool> outlier;                      // per pair
  double scale = 1;
  umath::mat3d rotation;
  umath::vek3d translation;
};

// The pairs of the options; std::invalid_argument for a negative count, sigma or spread, a
// share outside [0, 1], or runs longer than the pairs together.
pair_set make_pairs(const pair_options& opt);

}  // namespace ph::scene

#endif
