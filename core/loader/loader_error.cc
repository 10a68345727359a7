/*
 * Defines the loader errors' destructors, composes the full text of a failure and creates an empty
 * project node.
 */
#include "core/loader/loader_error.h"

#include <memory>

#include "xmlmodel/factory.h"

namespace ph {

error_located::~error_located() = default;
error_rf_identical::~error_rf_identical() = default;
error_rf_invalid_camera::~error_rf_invalid_camera() = default;
error_rf_invalid_frame_index::~error_rf_invalid_frame_index() = default;
error_invalid_stereo_project::~error_invalid_stereo_project() = default;
error_no_camera_pg::~error_no_camera_pg() = default;
error_invalid_value::~error_invalid_value() = default;
error_duplicate_id::~error_duplicate_id() = default;
error_inconsistent_project::~error_inconsistent_project() = default;
error_incomplete_result::~error_incomplete_result() = default;

std::string error_text(const std::exception& e) {
  std::string text = e.what();
  // Named errors such as error_invalid_value have already appended their message to what(), so
  // adding it for them too would give the place twice.
  if (const auto* l = dynamic_cast<const error_located*>(&e)) text += l->message;
  return text;
}

}  // namespace ph

namespace mrv4xml {

project_cls* gen_project_node() {
  std::unique_ptr<kivxml::node> n(kivxml::global_factory.gen("project", nullptr));
  auto* p = kivxml::node_cast<project_cls>(n.get());
  // Until the cast has succeeded the unique_ptr keeps the node, so one of another type is
  // destroyed and null returned.
  if (p != nullptr) n.release();
  return p;
}

}  // namespace mrv4xml
