// ph::anpassung_sb_pg_dreibein: every pose of one frame's bundle that three known points of a
// group allow (the three-point resection of ph_dreibein.h on the first three weighted points
// the bundle sees, by index). The candidates are complete poses in the form
// ph_sbuendel::transformieren_absolut takes; choosing among them is the caller's. A point
// weight of exactly 0 is passed over (NaN counts as weighted); three points of which one is
// at infinity give true and no candidate.
#ifndef MRV_CORE_ADJUST_PH_ANPASSUNG_SB_PG_DREIBEIN_H
#define MRV_CORE_ADJUST_PH_ANPASSUNG_SB_PG_DREIBEIN_H

#include "core/objects/ph_pgruppe.h"
#include "core/objects/ph_sbuendel.h"

namespace ph {

class anpassung_sb_pg_dreibein {
 public:
  anpassung_sb_pg_dreibein(const ph_pgruppe& pg, const ph_sbuendel& sb) : pg(pg), sb(sb) {}

  // False with fewer than three common weighted points (nothing changes). Errors of the
  // resection leave with n_trf unchanged.
  bool opt();

  const ph_pgruppe& pg;
  const ph_sbuendel& sb;
  igl3 trf[8] = {igl3::identity(), igl3::identity(), igl3::identity(), igl3::identity(),
                 igl3::identity(), igl3::identity(), igl3::identity(), igl3::identity()};
  int n_trf = 0;
};

}  // namespace ph

#endif
