// A calculation context filled straight from a truth scene, through the context's loading
// calls in the loader's order, for in-process tests of the stages without a project tree.
// The result matches what ph::core_loader::load(project of the scene, context, 0, 1, -1)
// builds, except that the lens is the identity zoom function instead of the project lens's
// adapter (the scene lens has no distortion, so the rays agree).
#ifndef MRV_CORE_SCENE_CONTEXT_FILLER_H
#define MRV_CORE_SCENE_CONTEXT_FILLER_H

#include "core/context/ph_context.h"
#include "core/scene/scene.h"

namespace ph::scene {

// Fills a freshly constructed context: one lens, one sequence camera per scene camera, the
// camera point group 0 with every point free, the scene's group 1 (MOCAP or OBJECT) with its
// surveyed points, the sync roles and the constraints of the cameras that stand still, one ray per observation (original direction
// unit(w x / 2, h y / 2, -fl), image direction unit(x, y, -1)) with static weight 1.
// Restarts the thread's running sequence ids at 1, as a load does.
void fill_context(const truth_scene& s, ph_context& c);

}  // namespace ph::scene

#endif
