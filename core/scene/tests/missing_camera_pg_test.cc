// Groups that are solved against the camera point group: a mocap group, and an object group of
// synchronised cameras. Without a camera point group the loader refuses the project, naming
// the group that needs it; the same project with its camera point group loads.
#include <gtest/gtest.h>

#include <exception>
#include <string>
#include <vector>

#include "core/context/ph_context.h"
#include "core/loader/core_loader.h"
#include "core/loader/loader_error.h"
#include "core/objects/ph_logger.h"
#include "core/objects/ph_logstream.h"
#include "core/scene/project_writer.h"
#include "core/scene/scene.h"

namespace missing_camera_pg_test {

using namespace ph::scene;

TEST(MissingCameraPg, GroupsThatNeedOneAreRefused) {
  ensure_schema();
  struct row {
    const char* name;
    scene_kind kind;
    bool drop_camera_pg;
    std::string error;  // empty: loads
  };
  const std::vector<row> rows = {
      {"mocap", scene_kind::mocap_survey, false, ""},
      {"mocap without camera point group", scene_kind::mocap_survey, true,
       "mrv4xml::error: no camera point group for mocap point group 0"},
      {"synchronised object", scene_kind::sync_object, false, ""},
      {"synchronised object without camera point group", scene_kind::sync_object, true,
       "mrv4xml::error: no camera point group for object point group 0 of the synchronised "
       "camera 0"},
  };
  for (const row& r : rows) {
    options o;
    o.kind = r.kind;
    o.frames = 8;
    o.points = 12;
    const truth_scene s = make_scene(o);
    std::unique_ptr<mrv4xml::project_cls> p = make_project(s);
    if (r.drop_camera_pg) {
      auto& groups = p->pgroups->children;
      ASSERT_EQ(kivxml::node_cast<mrv4xml::pgroup_cls>(groups.front().get())->pg_type(),
                mrv4xml::db_pgroup_type::CAMERA)
          << r.name;
      groups.erase(groups.begin());
    }
    ph::core_loader loader;
    ph::logger_ignore logger;
    ph::logstream log;
    ph_context c(logger, log);
    std::string error;
    try {
      loader.load(p.get(), c, 0, ph::core_loader::points_survey, ph::UNDEFINED);
    } catch (const std::exception& e) {
      error = ph::error_text(e);
    }
    EXPECT_EQ(error, r.error) << r.name;
  }
}

}  // namespace
