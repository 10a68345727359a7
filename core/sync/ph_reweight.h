// Dynamic ray weights against one point slice of a sampled group: 1 / |d|^2 for a finite
// point at distance |d| from the camera ("." on standard output and the weight kept at
// d = 0), 1 for a point at infinity. Always true; the bundle must be unlinked.
#ifndef MRV_CORE_SYNC_PH_REWEIGHT_H
#define MRV_CORE_SYNC_PH_REWEIGHT_H

#include "core/objects/ph_pgruppe.h"
#include "core/objects/ph_sbuendel.h"

namespace ph {

template <>
bool wichten<pslice>(ph_sbuendel& sb, const pslice& ps);

}  // namespace ph

#endif
