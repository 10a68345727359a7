// The typed members of the schema's structures and the callers' own handles: get-or-create
// appends last, const reads, values and indexing of absent members throw null_pointer with the
// class name and create nothing, indexing is range checked, gen() leaves one container.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>

#include "schema/mrv4xml.h"
#include "schema/tests/schema_support.h"

namespace accessors_test {

using schema_test::register_once;

// Builds small element trees in memory and checks what member slots and free-standing handles do
// when the child is absent, newly created or already there. The fixture registers the schema
// before each test body runs. Two of the tests also write a tree to bytes and read it into a fresh
// object, so that child order and child count are checked in the written form as well as in
// memory.
class AccessorsTest : public ::testing::Test {
 protected:
  void SetUp() override { register_once(); }
};

// Runs f, which must throw null_pointer; returns its message.
template <typename F>
std::string null_pointer_message(F f) {
  try {
    f();
  } catch (const kivxml::error::null_pointer& e) {
    return e.what();
  }
  // Matches none of the expected messages, so an access that fails to throw shows up as a readable
  // mismatch. Exceptions of other types pass through to the test framework.
  return "(nothing thrown)";
}

TEST_F(AccessorsTest, AbsentMembersThrowWithTheClassNameAndCreateNothing) {
  mrv4xml::camera_cls camera;
  camera.name->set("cam");
  mrv4xml::pgroup_cls pgroup;
  // The const references pick the const arrow and index operators; the arrow on the non-const
  // camera would create stereo instead of throwing.
  const mrv4xml::camera_cls& ccamera = camera;
  const mrv4xml::pgroup_cls& cpgroup = pgroup;
  kivxml::optr<mrv4xml::camera_cls> no_camera;
  kivxml::optr<mrv4xml::types::points> no_points;

  struct row {
    const char* name;
    const kivxml::structure* parent;
    std::function<void()> f;
    const char* message;
  };
  const row rows[] = {
      {"const read of stereo", &camera, [&] { (void)ccamera.stereo->stereo_mode; },
       "null pointer: stereo"},
      {"value of index", &camera, [&] { (void)camera.index(); }, "null pointer: index"},
      {"index of points", &pgroup, [&] { (void)pgroup.points[0]; }, "null pointer: points"},
      {"const index of points", &pgroup, [&] { (void)cpgroup.points[0]; },
       "null pointer: points"},
      {"null handle of a camera", nullptr, [&] { (void)no_camera->name; },
       "null pointer: camera"},
      {"null handle of points indexed", nullptr, [&] { (void)no_points[0]; },
       "null pointer: points"},
  };
  for (const row& r : rows) {
    // Taken before the access because the parents differ: camera already holds its name child,
    // pgroup holds none. Null handles have no parent to count.
    const std::size_t before = r.parent != nullptr ? r.parent->children.size() : 0;
    EXPECT_EQ(null_pointer_message(r.f), r.message) << r.name;
    if (r.parent != nullptr) {
      EXPECT_EQ(r.parent->children.size(), before) << r.name;
    }
  }
  // get() looks at the slot without creating, so the check itself cannot add the member.
  EXPECT_EQ(camera.stereo.get(), nullptr);
  EXPECT_EQ(pgroup.points.get(), nullptr);
}

TEST_F(AccessorsTest, GetOrCreateAppendsLastAndThenReturnsTheSameNode) {
  mrv4xml::camera_cls camera;
  camera.name->set("cam");
  camera.index->set(4);
  ASSERT_EQ(camera.children.size(), 2u);

  // The arrow is called by name to obtain the raw node pointer, which the later accesses are
  // compared with.
  mrv4xml::stereo_cls* stereo = camera.stereo.operator->();
  ASSERT_NE(stereo, nullptr);
  EXPECT_EQ(stereo->parent, &camera);
  ASSERT_EQ(camera.children.size(), 3u);
  EXPECT_EQ(camera.children.back().get(), stereo);
  EXPECT_TRUE(stereo->children.empty());

  EXPECT_EQ(camera.stereo.operator->(), stereo);
  EXPECT_EQ(camera.children.size(), 3u);
  const mrv4xml::camera_cls& ccamera = camera;
  EXPECT_EQ(ccamera.stereo.operator->(), stereo);
  EXPECT_EQ(camera.index(), 4);
  EXPECT_EQ(camera.name(), "cam");

  // Written in child-list order: read back, the new member is still last.
  mrv4xml::camera_cls back;
  std::istringstream in(schema_test::bytes_of(camera));
  back.read(in, true);
  ASSERT_EQ(back.children.size(), 3u);
  EXPECT_EQ(back.children.back()->idx(), mrv4xml::ids::stereo);
  EXPECT_EQ(back.children.back().get(), back.stereo.get());
}

TEST_F(AccessorsTest, IndexIsCheckedAgainstTheElementCount) {
  mrv4xml::project_cls project;
  // The first pass creates the cameras container through the arrow; the next two reuse it and
  // append to it.
  for (const char* name : {"a", "b", "c"}) project.cameras->gen_typed()->name->set(name);
  const mrv4xml::project_cls& cproject = project;
  kivxml::optr<mrv4xml::types::cameras> handle = project.cameras.get();

  const char* names[] = {"a", "b", "c"};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(project.cameras[i]->name(), names[i]) << i;
    EXPECT_EQ(cproject.cameras[i]->name(), names[i]) << i;
    EXPECT_EQ(handle[i]->name(), names[i]) << i;
  }
  for (int i : {3, -1}) {
    EXPECT_THROW((void)project.cameras[i], std::out_of_range) << i;
    EXPECT_THROW((void)cproject.cameras[i], std::out_of_range) << i;
    EXPECT_THROW((void)handle[i], std::out_of_range) << i;
  }
  // Resetting the entry keeps the list at three, so index 1 is still in range and yields null
  // rather than throwing.
  project.cameras.get()->children[1].reset();
  EXPECT_EQ(project.cameras[1], nullptr);
}

TEST_F(AccessorsTest, GenOnAPresentContainerLeavesOneInTheWrittenDocument) {
  mrv4xml::camera_cls fresh;
  mrv4xml::types::frames_in_camera* frames = fresh.frames_in_camera.gen();
  ASSERT_EQ(fresh.children.size(), 1u);
  EXPECT_EQ(fresh.children.back().get(), frames);
  EXPECT_EQ(frames->parent, &fresh);

  mrv4xml::project_cls project;
  project.misc->task->set(1);
  project.cameras.gen()->gen_typed()->name->set("old");
  // The second gen() must yield an empty container in place of the one holding "old".
  mrv4xml::types::cameras* second = project.cameras.gen();
  EXPECT_EQ(project.cameras.get(), second);
  EXPECT_TRUE(second->children.empty());
  project.is_consistent(nullptr);

  mrv4xml::project_cls back;
  std::istringstream in(schema_test::bytes_of(project));
  back.read(in, true);
  int containers = 0;
  // Counted over the child list, since the slot refers to a single container and would not reveal
  // a duplicate.
  for (const auto& c : back.children) containers += c->idx() == mrv4xml::ids::cameras;
  EXPECT_EQ(containers, 1);
  ASSERT_NE(back.cameras.get(), nullptr);
  EXPECT_TRUE(back.cameras.get()->children.empty());
}

}  // namespace
