// The class data before and between registrations, in a test program of its own: class data
// are static, and the other schema tests register at their start.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "schema/mrv4xml.h"
#include "schema/mrv4xml_rows.h"

namespace fresh_process_test {

TEST(FreshProcess, RegistrationFillsTheClassDataOnce) {
  // Before registration.
  mrv4xml::types::grid_size grid_size;
  EXPECT_EQ(grid_size.idx(), 0);
  EXPECT_EQ(grid_size.tag(), nullptr);
  EXPECT_EQ(kivxml::cls_obj<mrv4xml::camera_cls>::_index, 0);
  EXPECT_EQ(kivxml::cls_obj<mrv4xml::camera_cls>::_tag, nullptr);
  EXPECT_EQ(kivxml::cls_obj<mrv4xml::types::position_constraint>::_index, 0);
  EXPECT_STREQ(kivxml::cls_obj<mrv4xml::types::allow_backend_triangulation>::_doc, "");

  mrv4xml_register_schema();
  EXPECT_EQ(grid_size.idx(), 10810);
  EXPECT_STREQ(grid_size.tag(), "grid_size");
  EXPECT_EQ(kivxml::cls_obj<mrv4xml::camera_cls>::_index, 10100);
  EXPECT_STREQ(kivxml::cls_obj<mrv4xml::camera_cls>::_tag, "camera");
  EXPECT_EQ(kivxml::cls_obj<mrv4xml::types::position_constraint>::_index, 10428);
  kivxml::global_factory.init_node_classes();
  const kivxml::cls_obj_base* before = kivxml::global_factory.get_cls_obj("camera");
  const std::size_t members = mrv4xml::camera_cls().order()->size();

  // A second registration reports each class twice and leaves the tables as they were.
  testing::internal::CaptureStderr();
  mrv4xml_register_schema();
  const std::string report = testing::internal::GetCapturedStderr();
  std::istringstream lines(report);
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) ++count;
  EXPECT_EQ(count, 2 * static_cast<int>(std::size(mrv4xml::rows::classes)));
  for (const auto& r : mrv4xml::rows::classes) {
    EXPECT_EQ(kivxml::global_factory.name2index(r.name), r.id) << r.name;
    EXPECT_STREQ(kivxml::global_factory.get_cls_obj(r.name)->get_tag(), r.tag) << r.name;
    EXPECT_NE(report.find(r.name), std::string::npos) << r.name;
  }
  EXPECT_NE(kivxml::global_factory.get_cls_obj("camera"), before);
  EXPECT_EQ(mrv4xml::camera_cls().order()->size(), members);

  // Clearing empties the factory and the class tables; the static texts stay.
  mrv4xml_clear_schema();
  EXPECT_THROW(kivxml::global_factory.name2index("camera"), kivxml::error::bad_string_value);
  EXPECT_TRUE(mrv4xml::camera_cls::_mapper.empty());
  EXPECT_TRUE(mrv4xml::types::task::_tags.empty());
  EXPECT_STREQ(grid_size.tag(), "grid_size");

  // Registered again, the first constructions refill the same tables.
  mrv4xml_register_schema();
  EXPECT_EQ(mrv4xml::camera_cls().order()->size(), members);
  mrv4xml::types::task task;
  EXPECT_EQ((*task.tags())["TASK_BAKED_SCENE"], 8);
  EXPECT_EQ(task.tags()->size(), 6u);
}

}  // namespace
