// Constraint-subspace iterations: whole-path steps inside the constraints' freedom.
#include "core/objects/ph_error.h"
#include "core/sync/ph_object_base_sync.h"

namespace ph {

void object_base_sync::iter_constraint_subspace_async_mono(const mono_entry&) {
  throw not_available("ph::object_base_sync::iter_constraint_subspace_async_mono");
}
void object_base_sync::iter_constraint_subspace_async_stereo(const stereo_entry&) {
  throw not_available("ph::object_base_sync::iter_constraint_subspace_async_stereo");
}
void object_base_sync::iter_constraint_subspace_sync_mono(const mono_entry&) {
  throw not_available("ph::object_base_sync::iter_constraint_subspace_sync_mono");
}
void object_base_sync::iter_constraint_subspace_sync_stereo(const stereo_entry&) {
  throw not_available("ph::object_base_sync::iter_constraint_subspace_sync_stereo");
}
void object_base_sync::move_subspace_async_mono(const mono_entry&, int, const vec3&, double) {
  throw not_available("ph::object_base_sync::move_subspace_async_mono");
}
void object_base_sync::move_subspace_async_stereo(const stereo_entry&, int, const vec3&,
                                                  double) {
  throw not_available("ph::object_base_sync::move_subspace_async_stereo");
}
void object_base_sync::move_subspace_sync_mono(const mono_entry&, int, const vec3&, double) {
  throw not_available("ph::object_base_sync::move_subspace_sync_mono");
}
void object_base_sync::move_subspace_sync_stereo(const stereo_entry&, int, const vec3&,
                                                 double) {
  throw not_available("ph::object_base_sync::move_subspace_sync_stereo");
}

}  // namespace ph
