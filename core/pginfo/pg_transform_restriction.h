// ph::pg_transform_restriction: which similarity motions a point group may still take as a
// whole (scaling, rotation, translation), which of them are preferred, and whether a pivot and
// an axis are fixed or recommended. A plain value; every motion enabled and encouraged,
// nothing fixed, pivot and axis zero when built.
#ifndef MRV_CORE_PGINFO_PG_TRANSFORM_RESTRICTION_H
#define MRV_CORE_PGINFO_PG_TRANSFORM_RESTRICTION_H

#include <iosfwd>

#include "numerics/umath.h"

namespace ph {

struct pg_transform_restriction {
  bool scaling_enabled = true;
  bool scaling_encouraged = true;
  bool rotation_enabled = true;
  bool rotation_encouraged = true;
  bool translation_enabled = true;
  bool translation_encouraged = true;
  bool pivot_fixed = false;
  bool pivot_recommended = false;
  bool axis_fixed = false;
  bool axis_recommended = false;
  umath::vek3d pivot{};
  umath::vek3d axis{};
};

// The two-column table "pg_transform_restriction", without a line break after it.
std::ostream& operator<<(std::ostream& os, const pg_transform_restriction& r);

}  // namespace ph

#endif
