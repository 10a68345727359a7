// The project of the synthetic scene that the node tests send to a project service, in the
// binary node form: one camera on an arc, `frames` frames, `points` points.
#ifndef MRV_JOBS_TESTS_SCENE_PROJECTS_H
#define MRV_JOBS_TESTS_SCENE_PROJECTS_H

#include <string>

#include "core/scene/project_writer.h"
#include "core/scene/scene.h"

namespace jobs_test {

inline std::string scene_project(int frames, int points) {
  ph::scene::options o;
  o.frames = frames;
  o.points = points;
  ph::scene::ensure_schema();
  return ph::scene::project_bytes(ph::scene::make_scene(o), ph::scene::project_form::binary);
}

}  // namespace jobs_test

#endif
