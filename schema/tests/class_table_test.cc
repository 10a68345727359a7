// The element classes as the factory holds them after registration: the table's counts, every
// row's id, class name, tag, kind and documentation text, the member tables and their
// descriptors, and the classes named in the schema's own description.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <typeinfo>

#include "schema/mrv4xml.h"
#include "schema/mrv4xml_rows.h"
#include "schema/tests/schema_support.h"

namespace class_table_test {

using mrv4xml::rows::kind;
using schema_test::register_once;

// Holds the static row tables against what the process-wide factory hands out at run time. One
// test only counts rows and needs no registration; the tests that go on to the factory or to nodes
// call register_once first, because ids, tags and lookups come from registration. From a row's
// name the path leads to the class object and to a freshly made node, and from a structure node on
// to its member table and slots. make and row_of are the two lookups by class name, in the factory
// and in the table.
std::unique_ptr<kivxml::node> make(const std::string& classname) {
  return std::unique_ptr<kivxml::node>(kivxml::global_factory.gen(classname, nullptr));
}

// Linear search by class name, since tags are not unique. A name without a row throws, so a detail
// or member entry that names no class fails the test that asked for it.
const mrv4xml::rows::class_row& row_of(const std::string& name) {
  for (const auto& r : mrv4xml::rows::classes)
    if (name == r.name) return r;
  throw std::out_of_range(name);
}

TEST(ClassTable, CountsOfTheTable) {
  // The expected numbers cross-check each other: 74 structures, 31 containers and 30 enumerations
  // leave 133 of the 268 rows, and the twelve leaf counts from numeric to mat3d also add up to
  // 133. A leaf of some further type would therefore upset at least one count.
  std::map<kind, int> kinds;
  std::map<std::string, int> leaf_kinds;
  std::set<std::string> tags, enum_types;
  int docs = 0, own_tags = 0;
  for (const auto& r : mrv4xml::rows::classes) {
    ++kinds[r.kind];
    if (r.kind == kind::leaf) ++leaf_kinds[r.detail];
    if (r.kind == kind::enumeration) enum_types.insert(r.detail);
    // 268 rows share 220 tags; pcon_type and rcon_type, for example, both have the tag "type".
    // This is why classes are looked up by name or id here and never by tag alone.
    tags.insert(r.tag);
    // A comparison adds 0 or 1. A row without documentation holds an empty string, so the first
    // character can be read without a null check.
    docs += r.doc[0] != '\0';
    own_tags += std::strcmp(r.name, r.tag) == 0;
  }
  // Collects the distinct enumeration types that have value pairs. Their number has to equal that
  // of the enumeration rows, 30 each, though the names themselves are not compared.
  std::set<std::string> value_types;
  for (const auto& v : mrv4xml::rows::values) value_types.insert(v.type);
  const struct {
    const char* what;
    std::size_t got, want;
  } cases[] = {
      {"classes", std::size(mrv4xml::rows::classes), 268},
      {"structures", static_cast<std::size_t>(kinds[kind::structure]), 74},
      {"containers", static_cast<std::size_t>(kinds[kind::container]), 31},
      {"enumerations", static_cast<std::size_t>(kinds[kind::enumeration]), 30},
      {"members", std::size(mrv4xml::rows::members), 329},
      {"value pairs", std::size(mrv4xml::rows::values), 106},
      {"documentation texts", static_cast<std::size_t>(docs), 39},
      {"distinct tags", tags.size(), 220},
      {"class name as tag", static_cast<std::size_t>(own_tags), 184},
      {"enumeration types", enum_types.size(), 30},
      {"value tables", value_types.size(), 30},
      {"numeric", static_cast<std::size_t>(leaf_kinds["numeric"]), 39},
      {"integer", static_cast<std::size_t>(leaf_kinds["integer"]), 29},
      {"boolean", static_cast<std::size_t>(leaf_kinds["boolean"]), 23},
      {"text", static_cast<std::size_t>(leaf_kinds["text"]), 8},
      {"pointer", static_cast<std::size_t>(leaf_kinds["pointer"]), 11},
      {"vec2d", static_cast<std::size_t>(leaf_kinds["vec2d"]), 2},
      {"vec3d", static_cast<std::size_t>(leaf_kinds["vec3d"]), 9},
      {"vec4d", static_cast<std::size_t>(leaf_kinds["vec4d"]), 2},
      {"vec8d", static_cast<std::size_t>(leaf_kinds["vec8d"]), 2},
      {"vecnd", static_cast<std::size_t>(leaf_kinds["vecnd"]), 3},
      {"vecni", static_cast<std::size_t>(leaf_kinds["vecni"]), 2},
      {"mat3d", static_cast<std::size_t>(leaf_kinds["mat3d"]), 3},
  };
  // EXPECT with the label lets one run report every count that has moved after a schema change.
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

// Every row against the factory: the class by name and by id, its class object's texts, and
// a node of the right kind carrying the row's id and tag.
TEST(ClassTable, EveryRowIsRegisteredAsInTheTable) {
  register_once();
  for (const auto& r : mrv4xml::rows::classes) {
    SCOPED_TRACE(r.name);
    ASSERT_EQ(kivxml::global_factory.name2index(r.name), r.id);
    const kivxml::cls_obj_base* c = kivxml::global_factory.get_cls_obj(r.name);
    EXPECT_STREQ(c->get_classname(), r.name);
    EXPECT_STREQ(c->get_tag(), r.tag);
    EXPECT_STREQ(c->get_doc(), r.doc);
    EXPECT_EQ(c->get_index(), r.id);
    std::unique_ptr<kivxml::node> n = make(r.name);
    EXPECT_EQ(n->idx(), r.id);
    EXPECT_STREQ(n->tag(), r.tag);
    // gen is overloaded on name and id. Both ways must end in the same dynamic type, which typeid
    // gives because it is applied to the dereferenced polymorphic nodes.
    std::unique_ptr<kivxml::node> by_id(kivxml::global_factory.gen(r.id, nullptr));
    EXPECT_EQ(typeid(*by_id), typeid(*n));
    switch (r.kind) {
      case kind::structure:
        EXPECT_NE(dynamic_cast<kivxml::structure*>(n.get()), nullptr);
        // The text of type_info::name() is implementation-defined and usually mangled, so the C++
        // class name from the row is searched for inside it instead of being compared whole.
        EXPECT_NE(std::string(typeid(*n).name()).find(r.detail), std::string::npos)
            << typeid(*n).name();
        break;
      case kind::container: {
        auto* k = dynamic_cast<kivxml::container*>(n.get());
        ASSERT_NE(k, nullptr);
        // For a container, detail is the class name of its children, so it takes a second row
        // lookup to get the id to compare.
        EXPECT_EQ(k->get_child_index(), row_of(r.detail).id);
        break;
      }
      case kind::enumeration:
        // An enumeration row's detail is its C++ enum type, while the node reports the general
        // word; in a leaf row below, detail is the leaf type itself.
        EXPECT_STREQ(n->leaf_type(), "enumeration");
        break;
      case kind::leaf:
        EXPECT_STREQ(n->leaf_type(), r.detail);
        break;
    }
  }
}

TEST(ClassTable, ClassesNamedInTheDescription) {
  register_once();
  // These ids and tags are written out instead of being taken from the rows, so a change made to
  // table and factory alike still shows up here.
  const struct {
    const char* name;
    int id;
    const char* tag;
  } cases[] = {
      {"camera", 10100, "camera"},         {"position_constraint", 10428, "position_constraint"},
      {"filter_in_mocap", 10520, "filter"}, {"eom_point", 10460, "point"},
      {"pcon_type", 11330, "type"},         {"rcon_type", 11530, "type"},
      {"project", 11470, "project"},        {"modifier", 11130, "modifier"},
      {"value_cm", 11920, "value_cm"},      {"frames_in_point", 10800, "frames"},
  };
  for (const auto& c : cases) {
    std::unique_ptr<kivxml::node> n = make(c.name);
    EXPECT_EQ(n->idx(), c.id) << c.name;
    EXPECT_STREQ(n->tag(), c.tag) << c.name;
  }
  // The C++ type carries a longer name than the registered class. Only the registered name is a
  // key of the factory, and the lookup of the longer one below has to throw.
  EXPECT_EQ(typeid(*make("filter_in_mocap")), typeid(mrv4xml::filter_in_mocap_in_point_cls));
  EXPECT_EQ(typeid(*make("pcon_type")),
            typeid(kivxml::enumeration_base<11330, mrv4xml::db_frame_pos_constr>));
  EXPECT_EQ(typeid(*make("rcon_type")),
            typeid(kivxml::enumeration_base<11530, mrv4xml::db_frame_rot_constr>));
  EXPECT_THROW(kivxml::global_factory.name2index("filter_in_mocap_in_point"),
               kivxml::error::bad_string_value);
  const kivxml::cls_obj_base* camera = kivxml::global_factory.get_cls_obj("camera");
  // A class without documentation yields an empty string and not a null pointer.
  ASSERT_NE(camera->get_doc(), nullptr);
  EXPECT_STREQ(camera->get_doc(), "");
  EXPECT_STREQ(kivxml::global_factory.get_cls_obj("allow_backend_triangulation")->get_doc(),
               "Default must be true!");
  // Entities stay in the text as written and are not expanded.
  EXPECT_STREQ(kivxml::global_factory.get_cls_obj("project")->get_doc(),
               "The root element for &mrv4xml;.");
  EXPECT_STREQ(kivxml::global_factory.get_cls_obj("position_in_constraints")->get_doc(),
               "Must be present, see &lt;bt5094&gt;");
}

// Every member row: found in its structure's table by tag and by id, with the member class's
// class object, and its descriptor links a child made from the row into the slot.
TEST(MemberTables, EveryMemberIsRowAndSlot) {
  register_once();
  std::map<std::string, std::size_t> per_structure;
  for (const auto& m : mrv4xml::rows::members) ++per_structure[m.structure];
  // 74 distinct names, as many as there are structure rows, so no structure is without members.
  EXPECT_EQ(per_structure.size(), 74u);
  for (const auto& r : mrv4xml::rows::classes) {
    if (r.kind != kind::structure) continue;
    SCOPED_TRACE(r.name);
    std::unique_ptr<kivxml::node> n = make(r.name);
    auto* s = dynamic_cast<kivxml::structure*>(n.get());
    const kivxml::mapper* table = s->order();
    // Compares the number of entries only; the loop over the member rows further down checks what
    // they contain.
    EXPECT_EQ(table->size(), per_structure[r.detail]);
    // A second node shares the table and leaves it as it was.
    std::unique_ptr<kivxml::node> second = make(r.name);
    EXPECT_EQ(dynamic_cast<kivxml::structure*>(second.get())->order(), table);
    EXPECT_EQ(table->size(), per_structure[r.detail]);
  }
  for (const auto& m : mrv4xml::rows::members) {
    // A member row names its structure by C++ class, which class rows keep in detail, so row_of,
    // which searches by name, cannot be used.
    const mrv4xml::rows::class_row* st = nullptr;
    for (const auto& r : mrv4xml::rows::classes)
      if (r.kind == kind::structure && std::strcmp(r.detail, m.structure) == 0) st = &r;
    ASSERT_NE(st, nullptr) << m.structure;
    const auto& member = row_of(m.member);
    SCOPED_TRACE(std::string(st->name) + " member " + m.member);
    std::unique_ptr<kivxml::node> n = make(st->name);
    auto* s = dynamic_cast<kivxml::structure*>(n.get());
    // The two row overloads mirror each other: looked up by tag, first is the id; looked up by id,
    // first is the tag.
    const auto& by_tag = s->order()->row(member.tag);
    EXPECT_EQ(by_tag.first, member.id);
    const auto& by_id = s->order()->row(member.id);
    EXPECT_EQ(by_id.first, member.tag);
    EXPECT_EQ(by_id.second.cls, kivxml::global_factory.get_cls_obj(m.member));
    kivxml::node* child = s->gen(member.id);
    EXPECT_EQ(child->parent, s);
    EXPECT_TRUE(by_id.second.d->match(s, child));
  }
}

TEST(MemberTables, SlotsAreNamedAfterTheirMemberClasses) {
  register_once();
  mrv4xml::camera_cls camera;
  // The slot is called after the member's class name, frames_in_camera, while the element's tag is
  // the shorter "frames".
  EXPECT_STREQ(camera.frames_in_camera->tag(), "frames");
  EXPECT_STREQ(camera.cam_type->tag(), "type");
  mrv4xml::misc_cls misc;
  // set takes the plain integer, hence the cast; calling the slot gives the value back as the
  // enum.
  misc.task->set(static_cast<int>(mrv4xml::task_enum::TASK_LINEUP));
  EXPECT_EQ(misc.task(), mrv4xml::task_enum::TASK_LINEUP);
  const kivxml::mapper::name_row& task = misc.order()->row("task");
  EXPECT_EQ(task.first, mrv4xml::ids::task);
  EXPECT_EQ(task.second.cls, kivxml::global_factory.get_cls_obj("task"));
  mrv4xml::frame_range_cls range;
  range.a->set(3);
  range.b->set(9);
  // Counts both ends: 9 - 3 + 1 = 7.
  EXPECT_EQ(range.b() - range.a() + 1, 7);
  mrv4xml::filter_in_mocap_in_point_cls filter;
  EXPECT_STREQ(filter.tag(), "filter");
  mrv4xml::project_cls project;
  // Nodes of one class share a member table, but different classes must not.
  EXPECT_NE(project.order(), misc.order());
}

}  // namespace
