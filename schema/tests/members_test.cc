// Containers and member descriptors of the schema: container lookups through the elements'
// predicates, element classes, and the slot a descriptor stores into.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>

#include "schema/mrv4xml.h"
#include "schema/tests/schema_support.h"

namespace members_test {

using schema_test::bytes_of;
using schema_test::hex;
using schema_test::register_once;

// The number is only stored and compared as an id, so it need not be the address of an object.
kivxml::object_id id_of(std::uintptr_t v) { return reinterpret_cast<kivxml::object_id>(v); }

TEST(Containers, ElementClassesAndTags) {
  register_once();
  // The tag alone does not identify a class: three container classes share "cameras" and differ in
  // their own id and in the id of the element they create.
  const struct {
    const char* cls;
    int id;
    const char* tag;
    int child;
  } cases[] = {
      {"cameras", 10130, "cameras", 10100},
      {"cameras_in_pgroup", 10140, "cameras", 10110},
      {"cameras_in_point", 10150, "cameras", 10120},
      {"points_in_obj", 11405, "points", 10290},
      {"vertices", 11980, "vertices", 11950},
      {"vertices2", 11982, "vertices", 11952},
  };
  for (const auto& c : cases) {
    std::unique_ptr<kivxml::node> n(kivxml::global_factory.gen(c.cls, nullptr));
    auto* k = dynamic_cast<kivxml::container*>(n.get());
    ASSERT_NE(k, nullptr) << c.cls;
    EXPECT_EQ(k->idx(), c.id) << c.cls;
    EXPECT_STREQ(k->tag(), c.tag) << c.cls;
    EXPECT_EQ(k->get_child_index(), c.child) << c.cls;
    // An empty container has no position 0, so the lookup throws instead of answering false.
    EXPECT_THROW(k->has_dbid(0, nullptr), std::out_of_range) << c.cls;
    // The new element is handed over detached: the caller owns it, and the container's list stays
    // empty until the element is added.
    std::unique_ptr<kivxml::node> e(k->gen_child_in_container());
    EXPECT_EQ(e->idx(), c.child) << c.cls;
    EXPECT_EQ(e->parent, nullptr) << c.cls;
    EXPECT_TRUE(k->children.empty()) << c.cls;
  }
}

TEST(Containers, FindByNameAndObjectId) {
  register_once();
  mrv4xml::project_cls project;
  for (int i = 0; i < 3; ++i) {
    // Unlike gen_child_in_container, gen_typed also sets the parent and keeps the element in the
    // container, so the raw pointer is only borrowed.
    mrv4xml::camera_cls* c = project.cameras->gen_typed();
    EXPECT_EQ(c->parent, project.cameras.get());
    c->name->set("Cam" + std::to_string(i));
    c->dbid->set(id_of(0x100 + i));
  }
  auto& cameras = *project.cameras.get();
  // A null id matches element 0 although its id is 0x100; a non-null one must be equal.
  EXPECT_TRUE(cameras.has_dbid(0, nullptr));
  EXPECT_TRUE(cameras.has_dbid(2, id_of(0x102)));
  EXPECT_FALSE(cameras.has_dbid(1, id_of(0x102)));
  EXPECT_TRUE(cameras.has_name(1, "Cam1"));
  EXPECT_FALSE(cameras.has_name(1, "Cam"));
  EXPECT_EQ(project.cameras[2]->name(), "Cam2");
  EXPECT_THROW(cameras.has_name(3, "Cam3"), std::out_of_range);

  mrv4xml::camera_cls camera;
  camera.frames_in_camera->gen_typed();
  // Frames, and the id leaves under points_in_obj, do not take part in these lookups, so even a
  // null id or an empty name finds nothing.
  EXPECT_FALSE(camera.frames_in_camera.get()->has_dbid(0, nullptr));
  mrv4xml::obj_data_cls model;
  model.points_in_obj->gen_typed()->set(id_of(0x7));
  EXPECT_FALSE(model.points_in_obj.get()->has_name(0, ""));
}

TEST(Descriptors, EachStructureStoresIntoItsOwnSlot) {
  register_once();
  mrv4xml::focal_cls focal;
  mrv4xml::focus_cls focus;
  kivxml::node* curve = focal.gen("curve");
  EXPECT_EQ(focal.curve.get(), curve);
  EXPECT_EQ(focus.curve.get(), nullptr);
  auto& d = kivxml::ptr<mrv4xml::focal_cls, mrv4xml::curve_cls>::d;
  EXPECT_TRUE(d.match(&focal, curve));
  EXPECT_FALSE(d.match(&focal, nullptr));
  d.link(&focal, focal.gen("value_cm"));  // a node of another class empties the slot
  EXPECT_EQ(focal.curve.get(), nullptr);
  // Emptying the slot does not remove the curve: it stays in the child list beside value_cm.
  EXPECT_EQ(focal.children.size(), 2u);
}

// A member that occurs twice stays twice in the child list; the slot holds the later one.
TEST(Descriptors, RepeatedMemberLeavesTheLaterInTheSlot) {
  register_once();
  mrv4xml::frame_range_cls range;
  // frame_range: 2 children, "a" = 1 and "a" = 2.
  std::istringstream in(hex("EA 29 02 00 1A 27 01 00 00 00 1A 27 02 00 00 00"));
  // EA 29 is the element id and 02 00 the child count; each child is the id 1A 27 and a 32-bit
  // number, low byte first.
  range.read(in, true);
  ASSERT_EQ(range.children.size(), 2u);
  EXPECT_EQ(range.a.get(), range.children[1].get());
  EXPECT_EQ(range.a(), 2);
  EXPECT_EQ(range.b.get(), nullptr);
}

}  // namespace
