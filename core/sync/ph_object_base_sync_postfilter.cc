// The secondary camera's rotation derivatives and the postfilter steps of one frame.
#include "core/objects/ph_error.h"
#include "core/sync/ph_object_base_sync.h"

namespace ph {

bool object_base_sync::dw_ddw_secondary(const stereo_entry&, int, vec3&, mat3&) {
  throw not_available("ph::object_base_sync::dw_ddw_secondary");
}
bool object_base_sync::newton_pos_postfilter(pg_pos, int) {
  throw not_available("ph::object_base_sync::newton_pos_postfilter");
}
bool object_base_sync::newton_rot_postfilter(pg_pos, int) {
  throw not_available("ph::object_base_sync::newton_rot_postfilter");
}

}  // namespace ph
