// ph_anpassung_sb_pg_rot: the orientation of a ray bundle whose camera position is known,
// turned about that position so that its rays point at a point group's points. Robust: a
// closed-form rotation per pair of common points (every pair below eight points, else shuffled
// consecutive pairs until 21 distinct ones exist), their quaternions averaged and narrowed by
// constant-exponential separation passes (ph_voa), Gaussian robust weights from the start
// rotation's residuals, then Newton steps on the robust-weighted deviation. Common points for
// the pairs and the robust weights have a non-zero point weight; the Newton deviation runs
// over every common point. Works on copies; the shuffles draw from the calling thread's
// num::random in a fixed order. Errors of the bundle operations on the copies (a linked
// bundle, a fixed weight) leave opt.
#ifndef MRV_CORE_ADJUST_PH_ANPASSUNG_SB_PG_ROT_H
#define MRV_CORE_ADJUST_PH_ANPASSUNG_SB_PG_ROT_H

#include <vector>

#include "core/objects/ph_pgruppe.h"
#include "core/objects/ph_sbuendel.h"
#include "util/kiv_map_vector.h"

// One pair candidate: the rotation that turns the rays of points i < j onto the points.
struct ph_zsa_eintrag {
  bool valid = true;
  int i = 0;
  int j = 0;
  ph::quat q{1, {}};
  double w = 1;
};

class ph_anpassung_sb_pg_rot {
 public:
  ph_anpassung_sb_pg_rot() = default;
  ~ph_anpassung_sb_pg_rot();

  // Binds bundle and group, collects and shuffles the common points.
  void init(const ph_sbuendel& sb, const ph_pgruppe& pg, bool mode);
  // False only without a pair of common points (trf the identity with position 0); else trf
  // holds the fitted orientation and the camera position.
  bool opt();

  // The stages, on the copy L of the bundle (orientation identity for opt_start, the start
  // pose after it).
  bool gen_zsa();
  bool opt_start(const ph_sbuendel& l, ph::mat3& r0);
  // The unit quaternion of the largest eigenvalue of sum w q q^T over the valid pairs, w the
  // pair weights or (mean_zsa_voa) their separation weights.
  ph::quat mean_zsa() const;
  ph::quat mean_zsa_voa(const std::vector<double>& w) const;
  bool robust_weights(const ph_sbuendel& l);
  void apply_weights(ph_sbuendel& b) const;
  // The relative transform (M, t) of the refinement; false for a singular Hessian.
  bool opt_newton(const ph_sbuendel& l, ph::igl3& rel);

  bool mode = false;
  const ph_pgruppe* pg = nullptr;
  const ph_sbuendel* sb = nullptr;
  kiv::map_vector<int, double> w_robust;
  std::vector<int> idx_common;
  std::vector<ph_zsa_eintrag> zsa;
  ph::igl3 trf = ph::igl3::identity();

 private:
  void pair_rotation(const ph_sbuendel& l, ph_zsa_eintrag& e) const;
};

#endif
