// ph::anpassung_pg_pg_rot_axis: the turn about one axis that best carries the points of a
// group onto their reference positions in a second group: the signed angle of every shared
// point about the axis through the pivot, averaged on the circle in the 2 pi window of least
// variance. The result is the rotation about the axis through the origin with translation 0;
// the caller turns the group about the pivot. Weights and at-infinity flags play no part.
#ifndef MRV_CORE_ADJUST_PH_ROT_AXIS_H
#define MRV_CORE_ADJUST_PH_ROT_AXIS_H

#include "core/objects/ph_pgruppe.h"

namespace ph {

struct anpassung_pg_pg_rot_axis {
  // Without a shared point the result stays the identity; a zero axis with a shared point
  // raises umath::divnull.
  void opt();

  const ph_pgruppe* from = nullptr;
  const ph_pgruppe* to = nullptr;
  vec3 pivot{};
  vec3 axis{0, 0, 1};
  igl3 trf = igl3::identity();
};

}  // namespace ph

#endif
