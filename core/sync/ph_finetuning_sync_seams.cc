/*
 * Each function throws its own name through not_available, without reading its arguments.
 */
#include "core/sync/ph_finetuning_sync_seams.h"

#include "core/objects/ph_error.h"

namespace ph {

rays_closest_points_record rays_closest_points(const ph_kgsequenz&, const ph_kgsequenz&,
                                               const char*) {
  throw not_available("ph::rays_closest_points");
}

// iter_srp lets this throw end its frame loop, after the secondary's turn.
vec3 point_from_rays(const sb_ref&, const sb_ref&) {
  throw not_available("ph::point_from_rays");
}

}  // namespace ph
