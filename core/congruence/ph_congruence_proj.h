// The projected congruence fits: a similarity T(x) = s R (x - c) + c + t taking the q of
// weighted pairs onto their p when only part of each deviation counts. Rank 2 measures in the
// plane normal to a direction d (projector P = I - k k^T, k = d/|d|), rank 1 along d only
// (P = k k^T). A fit draws up to 200 quadruples of pairs, fits each by a direction search on
// the sphere (dist_search_s2.h), weights the quadruples by how well their translations agree
// in the measured subspace, forms their weighted consensus, re-weights the pairs against it
// and refines translation, rotation and scale by a fixed number of Newton iterations.
//
// Conventions as in ph_pqw.h; `sqrt_dev` holds the projected distance |e|_P = |B e| of the
// residual e = T(q) - p, B the rows of the measured subspace. Fewer than four pairs, a p or q
// that is not finite, and sets whose every quadruple is degenerate give the identity transform
// (scale 1, rotation (1, 0, 0, 0), t = c = 0) with every weight 1 and no samples.
#ifndef MRV_CORE_CONGRUENCE_PH_CONGRUENCE_PROJ_H
#define MRV_CORE_CONGRUENCE_PH_CONGRUENCE_PROJ_H

#include <limits>
#include <vector>

#include "core/congruence/ph_pqw.h"
#include "numerics/num_sub.h"
#include "numerics/num_types.h"
#include "numerics/tb.h"
#include "util/kiv_rcnt_ptr.h"

namespace ph {

// K = 2: the plane normal to the direction; K = 1: the line of the direction.
template <int K>
class congruence_np_3d_proj_ransac {
 public:
  static_assert(K == 1 || K == 2, "a line or a plane");
  using subspace_type = num::sub::subspace_3d_linear<num::types_umath<double>, K>;

  // One drawn sample with its own fit x -> s R x + t.
  struct quadruple {
    int i0 = 0, i1 = 0, i2 = 0, i3 = 0;  // ascending
    double dev = std::numeric_limits<double>::infinity();  // residual / spread of its fit
    double w = 1;
    vek3d translation{};
    quaternion<double> rotation{1, {}};
    double scale = 1;

    double weight() const { return w; }
    const vek3d& get_translation() const { return translation; }
    double get_scale() const { return scale; }
    umath::mat4d tensq_rotation() const { return umath::tensq(umath::to_vektor(rotation)); }
  };

  // The transform and the projector, copied from the object; with a = q - c, y = R a,
  // g = s y, e = g + c + t - p and f = P e.
  struct func_base {
    transform_3d x;
    mat3d proj;
  };
  struct func_dev : func_base {
    double operator()(const pqw_entry<vek3d>& e) const;  // e^T P e
  };
  struct func_ds_dds_dev : func_base {
    // (2 s y . f, 2 s^2 y^T P y): by a relative scale change at 0.
    umath::direct_product<double, double> operator()(const pqw_entry<vek3d>& e) const;
  };
  struct func_dx_ddx_dev : func_base {
    umath::direct_product<vek3d, mat3d> operator()(const pqw_entry<vek3d>& e) const;  // (2f, 2P)
  };
  struct func_dw_ddw_dev : func_base {
    // (2 g ^ f, g f^T + f g^T - 2 (g . f) I - 2 [g]x P [g]x): exact, by w on the left at 0.
    umath::direct_product<vek3d, mat3d> operator()(const pqw_entry<vek3d>& e) const;
  };

  // Frame rows the unit axes, the measured subspace the first K of them; the identity
  // transform, so that get_transformation is defined before calc.
  congruence_np_3d_proj_ransac();

  // The measured subspace from the direction d: for K = 2 the plane normal to d, for K = 1
  // the line of d, with the frame from the eigenvectors of the projector. A zero d throws
  // umath::divnull "unit" and leaves the subspace as it was.
  void set_direction(const vek3d& d);
  // The whole fit; rewrites w and sqrt_dev of every pair, samples and the transform.
  void calc();
  // T as A x + b: A = s R, b = c + t - A c, R from the quaternion over its squared norm.
  umath::igl<double, 3> get_transformation() const;
  // The table "samples" with its "avg" row; not printed. divnull "unit" when the weighted sum
  // of the sample quaternions is zero.
  kiv::rcnt_ptr<tb::table_type> table_samples() const;

  // Sums over the pairs, weighted by w, at the current fields.
  double dev() const;
  void ds_dds_dev(double& ds, double& dds) const;
  void dx_ddx_dev(vek3d& g, mat3d& h) const;
  void dw_ddw_dev(vek3d& g, mat3d& h) const;

  // Drawing attempts for n pairs: max(50, min(200, n/2)).
  static int attempts(int n);

  std::vector<pqw_entry<vek3d>> entries;
  bool debug;  // DEBUG_PNTC2_KIV is set: calc prints its tables
  subspace_type subspace;
  std::vector<quadruple> samples;
  int num_newton = 50;
  double scale = 1;
  quaternion<double> rotation{1, {}};
  vek3d translation{};
  vek3d centre{};

 private:
  func_base functor_base() const;
  // The identity transform, every pair weight 1 at its projected distance, no samples.
  void set_identity();
  // The projected length |B x|.
  double proj_norm(const vek3d& x) const;
};

using congruence_np_3d_proj_rank_2_ransac = congruence_np_3d_proj_ransac<2>;
using congruence_np_3d_proj_rank_1_ransac = congruence_np_3d_proj_ransac<1>;

extern template class congruence_np_3d_proj_ransac<1>;
extern template class congruence_np_3d_proj_ransac<2>;

}  // namespace ph

#endif
