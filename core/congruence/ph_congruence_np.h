// The robust weighted n-point similarity fit: by the number of pairs a translation, a segment
// alignment, the closed form of three pairs, the best triple of four or five, and for six or
// more a consensus of the closed-form fits of sampled triples, a cut of the worse half of the
// pairs and a Newton refinement. Called on a fresh object (centre 0). Debug output goes to the
// standard output exactly when debug_a == debug_b.
#ifndef MRV_CORE_CONGRUENCE_PH_CONGRUENCE_NP_H
#define MRV_CORE_CONGRUENCE_PH_CONGRUENCE_NP_H

#include <limits>
#include <vector>

#include "core/congruence/ph_congruence_3p.h"
#include "core/congruence/ph_pqw.h"
#include "numerics/tb.h"

namespace ph {

// One sampled triple with its closed-form fit x -> s R x + t.
struct congruence_ransac_triple {
  int i0 = 0, i1 = 0, i2 = 0;  // ascending
  double dev_rel = std::numeric_limits<double>::infinity();
  double w = 1;
  double scale = 1;
  quaternion<double> rotation{1, {}};
  vek3d translation{};

  double weight() const { return w; }
  double get_scale() const { return scale; }
  const vek3d& get_translation() const { return translation; }
  // rotation rotation^T as a 4x4 matrix: its weighted sum has the mean rotation as the
  // eigenvector of its largest eigenvalue, whatever the signs of the quaternions.
  umath::mat4d tensq_rotation() const { return umath::tensq(umath::to_vektor(rotation)); }
};

class congruence_np_3d : public congruence_np_3d_weighted_base {
 public:
  std::vector<congruence_ransac_triple> samples;  // lexicographic; emptied by a sampling fit
  congruence_3p triple_fit;                       // workspace of four and five pairs
};

// The fit by n; false with the transform unchanged for degenerate input (coincident sources or
// targets of two pairs, no fittable triple, a p or q that is not finite).
bool congruence_np_3d_calc(congruence_np_3d& f, unsigned debug_a, unsigned debug_b);
// The sampling fit. REQUIRES: at least six pairs.
bool congruence_np_3d_ransac(congruence_np_3d& f, unsigned debug_a, unsigned debug_b);
// The table "samples": i0, i1, i2, w, dev_rel, scale, rotation (x/w, y/w, z/w), translation.
tb::table congruence_np_3d_table_samples(const congruence_np_3d& f);
// Drawing attempts for n pairs: max(50, min(200, 2n/3)).
int congruence_np_3d_attempts(int n);

}  // namespace ph

#endif
