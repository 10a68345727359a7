// ph::anpassung_sb_pg_trans_rot_3p: a new pose of a ray bundle from exactly three of its common
// points with a point group (the three smallest indices of non-zero group weight), by the
// three-point resection. The caller's ph::subspace judges the candidate camera positions and
// the nearest wins (the first of equal scores). Draws nothing at random and refines nothing.
#ifndef MRV_CORE_ADJUST_PH_ANPASSUNG_3P_H
#define MRV_CORE_ADJUST_PH_ANPASSUNG_3P_H

#include <cmath>

#include "core/objects/ph_pgruppe.h"
#include "core/objects/ph_sbuendel.h"

namespace ph {

// A judge of positions: smaller is nearer.
class subspace {
 public:
  virtual ~subspace() = default;
  virtual double dist(const vec3& x) const = 0;
};

// The distance from one point.
class subspace_point : public subspace {
 public:
  explicit subspace_point(const vec3& p) : p_(p) {}
  double dist(const vec3& x) const override { return std::sqrt((x - p_) * (x - p_)); }

 private:
  vec3 p_;
};

class anpassung_sb_pg_trans_rot_3p {
 public:
  // True when trf holds a pose for the bundle (absolute, for transformieren_absolut); with
  // fewer than two finite points among the three, the bundle's own pose made from trf as the
  // caller set it. Exceptions of the resection pass.
  bool opt(const subspace& s);

  ph_pgruppe* pg = nullptr;
  ph_sbuendel* sb = nullptr;
  igl3 trf = igl3::identity();
};

}  // namespace ph

#endif
