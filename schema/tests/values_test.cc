// Values of the schema's leaves and enumerations: the value tables, the one-byte form of an
// enumeration, the golden bytes of a few nodes, values of leaves created on demand, the
// documents the readers refuse and the lookup predicates of the searched classes.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <sstream>
#include <map>
#include <string>

#include "schema/mrv4xml.h"
#include "schema/mrv4xml_rows.h"
#include "schema/tests/schema_support.h"
#include "xmlmodel/reader.h"

namespace values_test {

using schema_test::bytes_of;
using schema_test::hex;
using schema_test::register_once;

// Takes the class name, which can differ from the tag: "ck_mode" and "focal_mode" both have the
// tag "mode". The caller owns the node.
std::unique_ptr<kivxml::node> make(const std::string& classname) {
  return std::unique_ptr<kivxml::node>(kivxml::global_factory.gen(classname, nullptr));
}

// Throws bad_index_value when an enumeration holds a number that has no name.
std::string xml_of(const kivxml::node& n) {
  std::ostringstream os;
  n.out(os, 0);
  return os.str();
}

kivxml::object_id id_of(std::uintptr_t v) { return reinterpret_cast<kivxml::object_id>(v); }

// The class name of the enumeration class over a type.
std::string enum_class_of(const char* type) {
  // In a row of kind enumeration, detail holds the value type, which links the table of values to
  // the class; the first match wins.
  for (const auto& r : mrv4xml::rows::classes)
    if (r.kind == mrv4xml::rows::kind::enumeration && std::string(r.detail) == type) return r.name;
  return "";
}

TEST(Enumerations, EveryValueTableHoldsItsPairs) {
  register_once();
  std::map<std::string, std::size_t> sizes;
  // This loop shows that every row is in its class's table, in both directions; counting the rows
  // lets the loop below show that the table holds nothing more.
  for (const auto& v : mrv4xml::rows::values) {
    const std::string cls = enum_class_of(v.type);
    SCOPED_TRACE(cls + " " + v.name);
    ++sizes[cls];
    std::unique_ptr<kivxml::node> n = make(cls);
    auto* e = dynamic_cast<kivxml::enumeration*>(n.get());
    ASSERT_NE(e, nullptr);
    EXPECT_EQ((*e->tags())[v.name], v.number);
    EXPECT_EQ((*e->tags())[v.number], v.name);
    e->pcdata(v.name);
    EXPECT_EQ(e->value, v.number);
  }
  // An enumeration class enters the map only through a row of its values, so this also catches a
  // type that lost all of them.
  EXPECT_EQ(sizes.size(), 30u);
  for (const auto& [cls, size] : sizes) {
    std::unique_ptr<kivxml::node> n = make(cls);
    EXPECT_EQ(dynamic_cast<kivxml::enumeration*>(n.get())->tags()->size(), size) << cls;
  }
}

TEST(Enumerations, TypesCarryTheTableNumbers) {
  // These numbers are what the binary form stores, so renumbering an enumerator changes how
  // existing documents read. One name can stand for different numbers: FROM_LENS is 1 for the
  // focal mode and 0 for the lens parameter mode.
  const struct {
    const char* what;
    int got, want;
  } cases[] = {
      {"TASK_BAKED_SCENE", static_cast<int>(mrv4xml::task_enum::TASK_BAKED_SCENE), 8},
      {"TASK_LINEUP", static_cast<int>(mrv4xml::task_enum::TASK_LINEUP), 5},
      {"FAILED", static_cast<int>(ph::sb_status_enum::FAILED), -2},
      {"UNDEFINED", static_cast<int>(ph::sb_status_enum::UNDEFINED), -1},
      {"eom MANUAL", static_cast<int>(ph::eom_mode_enum::MANUAL), 2},
      {"ADJUSTABLE_DOUBLE", static_cast<int>(mrv4_ldp_ptype::ADJUSTABLE_DOUBLE), 5},
      {"RCONSTR_CONST", static_cast<int>(mrv4xml::db_frame_rot_constr::RCONSTR_CONST), 8},
      {"INDEX", static_cast<int>(mrv4xml::channel_semantics_enum::INDEX), 10},
      {"focal FROM_LENS", static_cast<int>(mrv4xml::db_frame_focal_type::FROM_LENS), 1},
      {"lco FROM_LENS", static_cast<int>(mrv4xml::lens_parameter_mode_enum::FROM_LENS), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

TEST(Enumerations, NamesNumbersAndBytes) {
  register_once();
  const struct {
    const char* cls;
    const char* name;  // read as XML text; null: none
    int number;        // the number set, or expected after the name
    const char* xml;   // the XML form of the number; null: it has no name
  } cases[] = {
      {"status_in_frame", "FAILED", -2, "<status>FAILED</status>\n"},
      {"status_in_frame", "UNDEFINED", -1, "<status>UNDEFINED</status>\n"},
      {"ck_mode", nullptr, 0, "<mode>SMOOTH</mode>\n"},
      {"ck_mode", nullptr, 2, "<mode>LINEAR</mode>\n"},
      {"rcon_type", "RCONSTR_CONST", 8, "<type>RCONSTR_CONST</type>\n"},
      {"rcon_type", nullptr, 5, nullptr},
      {"img_channel_semantics", "INDEX", 10, "<semantics>INDEX</semantics>\n"},
      {"img_channel_semantics", nullptr, 7, nullptr},
      {"task", "TASK_BAKED_SCENE", 8, "<task>TASK_BAKED_SCENE</task>\n"},
      {"warp_mode", "NONE", 0, "<warp_mode>NONE</warp_mode>\n"},
      {"focal_mode", "FROM_LENS", 1, "<mode>FROM_LENS</mode>\n"},
      {"lens_parameter_mode", "FROM_LENS", 0, "<mode>FROM_LENS</mode>\n"},
  };
  for (const auto& c : cases) {
    const std::string what = std::string(c.cls) + " " + std::to_string(c.number);
    std::unique_ptr<kivxml::node> n = make(c.cls);
    auto* e = dynamic_cast<kivxml::enumeration*>(n.get());
    if (c.name != nullptr) {
      e->pcdata(c.name);
      EXPECT_EQ(e->value, c.number) << what;
    } else {
      // Here set does not check the table, which is how the unnamed 5 and 7 reach the writers.
      e->set(c.number);
    }
    // One byte, read back as the signed number.
    const std::string bytes = bytes_of(*e);
    ASSERT_EQ(bytes.size(), 3u) << what;
    // The cast through int8_t makes the byte FE count as -2 whether or not char is signed.
    EXPECT_EQ(static_cast<std::int8_t>(bytes[2]), c.number) << what;
    // Read back as the signed number if it has a name; refused as its name would be if not.
    std::unique_ptr<kivxml::node> back = make(c.cls);
    std::istringstream in(bytes);
    if (c.xml != nullptr) {
      back->read(in, true);
      EXPECT_EQ(dynamic_cast<kivxml::enumeration*>(back.get())->value, c.number) << what;
      EXPECT_EQ(xml_of(*e), c.xml) << what;
    } else {
      // Writing the binary form of a number without a name succeeds; the refusal comes from
      // reading it back and from the XML writer, each with its own error.
      EXPECT_THROW(back->read(in, true), kivxml::error::bad_enum_value) << what;
      EXPECT_THROW(xml_of(*e), kivxml::error::bad_index_value) << what;
    }
  }
  std::unique_ptr<kivxml::node> failed = make("status_in_frame");
  failed->set(-2);
  EXPECT_EQ(bytes_of(*failed), hex("AA 2D FE"));
  std::unique_ptr<kivxml::node> warp = make("warp_mode");
  warp->set(2);
  // Names are matched with case, and a refused name leaves the earlier number in place.
  EXPECT_THROW(warp->pcdata("none"), kivxml::error::bad_enum_value);
  EXPECT_EQ(dynamic_cast<kivxml::enumeration*>(warp.get())->value, 2);
}

// Every enumeration leaf of the schema, every byte: the binary form takes exactly the numbers
// whose names the XML form takes, and refuses the others with the XML form's error, the node
// keeping its number.
TEST(Enumerations, BothFormsTakeTheSameValues) {
  register_once();
  for (const auto& r : mrv4xml::rows::classes) {
    if (r.kind != mrv4xml::rows::kind::enumeration) continue;
    std::unique_ptr<kivxml::node> n = make(r.name);
    auto* e = dynamic_cast<kivxml::enumeration*>(n.get());
    ASSERT_NE(e, nullptr) << r.name;
    const kivxml::textenum& names = *e->tags();
    // The smallest named number serves as the value to fall back on; the search relies on the
    // table holding at least one name.
    int kept = -128;
    while (!names.exists(kept)) ++kept;
    for (int b = -128; b < 128; ++b) {
      const std::string what = std::string(r.name) + " byte " + std::to_string(b);
      // Starting from a known number each time lets the refusal branch tell an untouched node from
      // one that took the byte.
      e->set(kept);
      std::string tagged = bytes_of(*e);
      // Only the value byte is replaced, so the id in front still fits the class being read.
      tagged.back() = static_cast<char>(b);
      std::istringstream in(tagged);
      if (names.exists(b)) {
        e->read(in, true);
        EXPECT_EQ(e->value, b) << what;
        // Without this reset the number from the binary read would still be there, and a pcdata
        // that did nothing would go unnoticed.
        e->set(kept);
        e->pcdata(names[b]);
        EXPECT_EQ(e->value, b) << what;
      } else {
        // Written out instead of EXPECT_THROW because the message is checked too: it gives the
        // number and the tag, not the class name.
        try {
          e->read(in, true);
          ADD_FAILURE() << what << ": taken";
        } catch (const kivxml::error::bad_enum_value& x) {
          EXPECT_EQ(std::string(x.what()), "bad enum value:enumeration::read: " +
                                               std::to_string(b) + " is not valid for element '" +
                                               r.tag + "'")
              << what;
        }
        EXPECT_EQ(e->value, kept) << what;
      }
    }
  }
}

TEST(Values, GoldenBytes) {
  register_once();
  std::unique_ptr<kivxml::node> face = make("face_in_obj");
  // The list holds doubles, yet the integer vector writes each as a 32-bit number: 1.0 becomes 01
  // 00 00 00.
  dynamic_cast<kivxml::vecni*>(face.get())->value = umath::vektor_rt<double>{1, 2, 3};
  // After the two id bytes, a structure writes a 16-bit child count, and a container or a list a
  // 32-bit one; value_v4d has a fixed size, so its four doubles follow with no count.
  const struct {
    const char* what;
    std::unique_ptr<kivxml::node> n;
    std::string bytes;
  } cases[] = {
      {"camera", make("camera"), hex("74 27 00 00")},
      {"project", make("project"), hex("CE 2C 00 00")},
      {"face", std::move(face),
       hex("EE 28 03 00 00 00 01 00 00 00 02 00 00 00 03 00 00 00")},
      {"value_v4d", make("value_v4d"), hex("8A 2E") + std::string(32, '\0')},
      {"frames_in_camera", make("frames_in_camera"), hex("FE 29 00 00 00 00")},
  };
  for (const auto& c : cases) EXPECT_EQ(bytes_of(*c.n), c.bytes) << c.what;
}

// Leaves and enumerations created on demand hold the zero of their kind.
TEST(Values, OnDemandLeavesHoldZero) {
  register_once();
  for (const auto& r : mrv4xml::rows::classes) {
    if (r.kind != mrv4xml::rows::kind::leaf && r.kind != mrv4xml::rows::kind::enumeration)
      continue;
    std::unique_ptr<kivxml::node> n = make(r.name);
    std::ostringstream os;
    // Passing false leaves out the element id, so the body is the value alone.
    n->write(os, false);
    const std::string body = os.str();
    const std::string kind = n->leaf_type();
    // These kinds start with a 32-bit count, so their empty form is exactly four zero bytes; for
    // the rest it suffices that no byte is set.
    if (kind == "text" || kind == "vecnd" || kind == "vecni")
      EXPECT_EQ(body, std::string(4, '\0')) << r.name;  // an empty text or list
    else
      EXPECT_EQ(body.find_first_not_of('\0'), std::string::npos) << r.name;
  }
  // Using -> on a member creates the leaf if it is missing, so these reads work on a structure
  // that had no children.
  mrv4xml::misc_cls misc;
  EXPECT_EQ(misc.grid_size->get(), 0.0);
  EXPECT_EQ(misc.has_formal_cpg->get(), false);
  EXPECT_EQ(misc.num_ft_point->get(), 0);
  EXPECT_EQ(static_cast<int>(misc.task->get()), 0);
  mrv4xml::camera_cls camera;
  EXPECT_EQ(camera.name->get(), "");
  EXPECT_EQ(camera.dbid->get(), nullptr);
}

// Reading a structure again replaces its members: slots of members the new form lacks are
// empty, those it has point at the new children.
TEST(Values, RereadingEmptiesTheSlots) {
  register_once();
  mrv4xml::camera_cls camera;
  camera.name->set("Cam1");
  camera.index->set(4);
  mrv4xml::camera_cls other;
  // This node gets an index and no name, so its bytes hold one child and the name in camera has to
  // go.
  other.index->set(9);
  std::istringstream in(bytes_of(other));
  camera.read(in, true);
  // Calling .get() on the slot looks without creating; -> would make a new name here and hide
  // whether the read had emptied the slot.
  EXPECT_EQ(camera.name.get(), nullptr);
  ASSERT_NE(camera.index.get(), nullptr);
  EXPECT_EQ(camera.index(), 9);
  EXPECT_EQ(camera.children.size(), 1u);
  EXPECT_EQ(camera.index.get(), camera.children[0].get());
}

TEST(Rejections, ChildrenNoMemberTableHolds) {
  register_once();
  {
    std::unique_ptr<kivxml::node> project = make("project");
    // A project announcing one child with id 11850 (4A 2E), the element "valid"; no value follows
    // because the id alone is refused.
    std::istringstream in(hex("CE 2C 01 00 4A 2E"));
    // The refusal also prints the permitted tags to stderr, and the capture lets that list be
    // compared below.
    testing::internal::CaptureStderr();
    try {
      project->read(in, true);
      ADD_FAILURE() << "valid under project was read";
    } catch (const kivxml::error::bad_index_value& e) {
      EXPECT_STREQ(e.what(), "bad index value:structure::gen: in 'project': '11850'");
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Possible tags in 'project' are:\n- cameras\n- lenses\n- misc\n- pgroups\n");
  }
  // The XML reader looks children up by tag, so the error is bad_string_value with the tags, where
  // the binary form gave bad_index_value with the number. The last case gets as far as the vertex:
  // the one inside a curve has no x member.
  const struct {
    const char* what;
    const char* xml;
    const char* error;
  } cases[] = {
      {"frame under camera", "<camera><frame></frame></camera>",
       "bad string value:structure::gen: 'camera' cannot be parent to 'frame'"},
      {"valid under project", "<project><valid>true</valid></project>",
       "bad string value:structure::gen: 'project' cannot be parent to 'valid'"},
      {"vertex of a surface in a curve",
       "<curve><vertices><vertex><x>1</x></vertex></vertices></curve>",
       "bad string value:structure::gen: 'vertex' cannot be parent to 'x'"},
  };
  for (const auto& c : cases) {
    std::istringstream in(c.xml);
    testing::internal::CaptureStderr();
    try {
      std::unique_ptr<kivxml::node> n(kivxml::read_xml(in));
      ADD_FAILURE() << c.what << " was read";
    } catch (const kivxml::error::bad_string_value& e) {
      EXPECT_STREQ(e.what(), c.error) << c.what;
    }
    // The capture has to be ended on each pass, since only one can be active at a time; the text
    // itself is dropped.
    testing::internal::GetCapturedStderr();
  }
}

TEST(Predicates, HasNameComparesTheWholeText) {
  register_once();
  mrv4xml::camera_cls camera;
  camera.name->set("Cam1");
  const struct {
    const char* name;
    bool want;
  } cases[] = {{"Cam1", true}, {"Cam", false}, {"Cam12", false}, {"cam1", false}, {"", false}};
  for (const auto& c : cases) EXPECT_EQ(camera.has_name(c.name), c.want) << c.name;
  mrv4xml::camera_cls unnamed;
  // With no name member even the empty name fails, and asking does not create one; a name that is
  // present but empty does match.
  EXPECT_FALSE(unnamed.has_name(""));
  EXPECT_EQ(unnamed.name.get(), nullptr);
  mrv4xml::camera_cls empty_name;
  empty_name.name->set("");
  EXPECT_TRUE(empty_name.has_name(""));
}

TEST(Predicates, HasDbidPerClass) {
  register_once();
  const struct {
    const char* cls;
    const char* id_member;  // the member compared; null: inherited, always false
    bool compares_name;
  } cases[] = {
      {"camera", "dbid", true},
      {"camera_in_pgroup", "dbid_camera", false},
      {"camera_in_point", "dbid_camera", false},
      {"curve", "dbid", true},
      {"distance_constraint", "dbid", false},
      {"ld_par", nullptr, true},
      {"lens", "dbid", true},
      {"lens_distortion_model", nullptr, true},
      {"obj_model", "dbid", false},
      {"pgroup", "dbid", true},
      {"point", "dbid", true},
      {"position_constraint", "dbid_point", false},
      {"vertex", "dbid", false},
      {"rootframe", nullptr, false},
      {"project", nullptr, false},
  };
  for (const auto& c : cases) {
    std::unique_ptr<kivxml::node> n = make(c.cls);
    auto* s = dynamic_cast<kivxml::structure*>(n.get());
    // A null id matches a class that compares ids even before it has an id member; a class without
    // such a comparison answers false to null as well.
    EXPECT_EQ(s->has_dbid(nullptr), c.id_member != nullptr) << c.cls;
    EXPECT_FALSE(s->has_dbid(id_of(0x40))) << c.cls;
    EXPECT_TRUE(s->children.empty()) << c.cls;
    if (c.id_member != nullptr) {
      s->gen(kivxml::global_factory.name2index(c.id_member))->set(id_of(0x40));
      EXPECT_TRUE(s->has_dbid(id_of(0x40))) << c.cls;
      EXPECT_FALSE(s->has_dbid(id_of(0x41))) << c.cls;
      EXPECT_TRUE(s->has_dbid(nullptr)) << c.cls;
    }
    // Having a name member is not enough: where compares_name is false, has_name must answer false
    // even for the exact text.
    if (s->order()->exists("name")) {
      s->gen("name")->set("N");
      EXPECT_EQ(s->has_name("N"), c.compares_name) << c.cls;
    } else {
      EXPECT_FALSE(c.compares_name) << c.cls;
    }
  }
}

}  // namespace
