// Projection of mono camera poses onto their established rotation and position constraints.
#include "core/objects/ph_error.h"
#include "core/sync/ph_object_base_sync.h"

namespace ph {

void object_base_sync::project_rot_async_mono(const mono_entry&) {
  throw not_available("ph::object_base_sync::project_rot_async_mono");
}
void object_base_sync::project_rot_sync_mono(const mono_entry&) {
  throw not_available("ph::object_base_sync::project_rot_sync_mono");
}
void object_base_sync::project_pos_async_mono(const mono_entry&) {
  throw not_available("ph::object_base_sync::project_pos_async_mono");
}
void object_base_sync::project_pos_sync_mono(const mono_entry&) {
  throw not_available("ph::object_base_sync::project_pos_sync_mono");
}

}  // namespace ph
