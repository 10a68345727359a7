// The settings of a stereo secondary camera: how it may turn against its primary and whether
// it takes the primary's zoom.
#ifndef MRV_CORE_OBJECTS_PH_STEREO_POLICIES_H
#define MRV_CORE_OBJECTS_PH_STEREO_POLICIES_H

#include <cstdint>

namespace ph {

// How a stereo secondary turns: about the primary's y axis, freely, or (any other value) not.
enum stereo_rotation_policy_enum : std::int32_t { srp_none = 0, srp_y = 1, srp_xyz = 2 };
// Whether a stereo secondary takes the primary's zoom, and then fits its own.
enum stereo_zoom_policy_enum : std::int32_t { szp_ignore = 0, szp_common = 1, szp_separate = 2 };

}  // namespace ph

#endif
