/*
 * Binds an accessor to small projects read from XML text and checks what it then answers.
 * read_project() returns an owning pointer to the node tree, init() walks that tree and fills the
 * id maps and the camera and point group entries, and the lookups and per-frame getters answer
 * from them. The maps hold pointers into the tree, so a project has to outlive the use of its
 * accessor. Missing ids and curve leaves surface in init(), while a camera's unknown lens id
 * surfaces only when a getter needs the lens.
 */
#include "core/loader/accessor.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "core/loader/tests/project_text.h"

namespace accessor_test {

using loader_test::curve_xml;
using loader_test::id;
using loader_test::read_project;

// Tolerance for values read off a curve between or at vertices; values that are merely copied from
// the project are compared exactly.
constexpr double kTight = 1e-12;

// ---- Errors ------------------------------------------------------------------------------

TEST(AccessorError, LeadingTextsAndAppends) {
  using namespace mrv4xml::error;
  // Three different classes share this leading text, so a handler that has to tell them apart must
  // catch by type and not compare what().
  EXPECT_STREQ(object_not_found().what(), "object not found:");
  EXPECT_STREQ(array_node_expected().what(), "object not found:");
  EXPECT_STREQ(bad_modifier().what(), "object not found:");
  EXPECT_STREQ(implementation().what(), "implementation");
  null_pointer e;
  e << std::string("abc") << ")";
  EXPECT_STREQ(e.what(), "null pointer:abc)");
  // The copy is taken between two appends: it has to own its text, or the "more" added to e below
  // would show up in it as well.
  const null_pointer copy = e;
  // A null C string appends nothing and leaves the error usable, so the following "more" lands
  // directly behind the closing bracket.
  e << static_cast<const char*>(nullptr) << "more";
  EXPECT_STREQ(copy.what(), "null pointer:abc)");
  EXPECT_STREQ(e.what(), "null pointer:abc)more");
  try {
    // Thrown as the derived class and caught as a reference to base, the error still reports its
    // own leading text.
    throw bad_modifier();
  } catch (const base& b) {
    EXPECT_STREQ(b.what(), "object not found:");
  }
}

// ---- Maps and records ----------------------------------------------------------------------

const char* const kProject = R"(<project>
<cameras>
  <camera><dbid>10</dbid><dbid_lens>50</dbid_lens><type>SEQUENCE</type><index>0</index>
    <focal><mode>STATIC</mode><value_cm>3.5</value_cm><curve><dbid>40</dbid>
      <f_default>0</f_default><vertices><vertex><dbid>41</dbid><px>1</px><py>2</py>
      <t1x>-1</t1x><t1y>0</t1y><t2x>1</t2x><t2y>0</t2y><mode>SMOOTH</mode><fixed>false</fixed>
      <selected>false</selected></vertex></vertices></curve></focal>
    <focus><mode>FROM_LENS</mode><curve><f_default>0</f_default></curve></focus>
    <sync><mode>SYNC_SECONDARY</mode></sync></camera>
  <camera><dbid>11</dbid><dbid_lens>50</dbid_lens><type>SEQUENCE</type><index>1</index>
    <frame_range><a>1001</a></frame_range>
    <focal><mode>FROM_LENS</mode></focal><sync><mode>SYNC_PRIMARY</mode></sync></camera>
  <camera><dbid>10</dbid><dbid_lens>99</dbid_lens><type>REF_FRAME</type><index>2</index>
    <focal><mode>FROM_LENS</mode></focal><sync><mode>SYNC_PRIMARY</mode></sync></camera>
</cameras>
<pgroups><pgroup><dbid>20</dbid>
  <points>
    <point><dbid>30</dbid><weighting_mode>WEIGHTING_STATIC</weighting_mode><weight>0.5</weight>
      <cameras><camera><dbid_camera>77</dbid_camera><segments/></camera></cameras>
      <mocap><frames/></mocap></point>
    <point><dbid>31</dbid><weighting_mode>WEIGHTING_AUTO</weighting_mode></point>
  </points>
  <constraints><position_constraints>
    <position_constraint><dbid_point>30</dbid_point></position_constraint>
  </position_constraints></constraints>
</pgroup></pgroups>
<lenses><lens><dbid>50</dbid><index>0</index><focal_length_cm>2.8</focal_length_cm>
  <focus_distance_cm>120</focus_distance_cm></lens></lenses>
</project>)";

TEST(Accessor, MapsRecordsAndSyncPrimary) {
  auto p = read_project(kProject);
  ASSERT_NE(p, nullptr);
  mrv4xml::accessor a;
  a.init(p.get());
  // Cameras 0 and 2 both carry dbid 10. Entries are written in document order, so camera 2
  // replaces camera 0 in the map, while both keep their own place in the entry vectors.
  mrv4xml::camera_cls* third = p->cameras[2];
  EXPECT_EQ(a.find_camera_node(id(0x10)), third) << "the later of two equal ids wins";
  EXPECT_TRUE(a.has_camera_node(id(0x11)));
  EXPECT_FALSE(a.has_camera_node(id(0x12)));
  EXPECT_TRUE(a.has_pgroup_node(id(0x20)));
  EXPECT_TRUE(a.has_point_node(id(0x31)));
  EXPECT_TRUE(a.has_lens_node(id(0x50)));
  // The constraint in the project has no dbid of its own, just dbid_point 30, and that is what it
  // is found by.
  EXPECT_EQ(a.position_constraint_map.count(id(0x30)), 1u) << "keyed by its point's id";
  // Cameras 1 and 2 both say SYNC_PRIMARY; the first of them is kept. Camera 0 is SYNC_SECONDARY
  // and does not count.
  EXPECT_EQ(a.sync_primary_camera, p->cameras[1]);
  mrv4xml::camera_cls* first = p->cameras[0];
  // Camera 0 has lost its place in the camera map to camera 2, yet its curves and vertices are
  // still collected: the walk goes over the nodes, not over the map.
  EXPECT_EQ(a.find_curve_node(id(0x40)), first->focal->curve.get());
  EXPECT_EQ(a.curve_map.size(), 1u) << "a curve without id is left out";
  EXPECT_TRUE(a.has_vertex_node(id(0x41)));
  EXPECT_EQ(a.camera_entries[0].focal_length.vertices.size(), 1u)
      << "the focal curve is copied whatever the mode";
  // Camera 0 is a sequence without a frame_range and starts at 1, camera 1 starts at its a = 1001,
  // and camera 2 is a reference frame, which counts from 0.
  const std::vector<int> first_frames = {1, 1001, 0};
  ASSERT_EQ(a.camera_entries.size(), 3u);
  for (int k = 0; k < 3; ++k)
    EXPECT_EQ(a.camera_entries[k].first_frame, first_frames[k]) << "camera " << k;
  ASSERT_EQ(a.pgroup_entries.size(), 1u);
  EXPECT_EQ(a.pgroup_entries[0].points.size(), 2u);
  // The point's XML lists a single camera entry, but the vector has one slot for each of the
  // project's three cameras, so it can be indexed by camera.
  EXPECT_EQ(a.pgroup_entries[0].points[0].cameras.size(), 3u);

  // Rebinding starts from empty.
  auto empty = read_project("<project/>");
  // The same accessor is bound to a second project. Leftovers of the first one would be pointers
  // into another tree, hence the checks on the map, both entry vectors and the primary camera.
  a.init(empty.get());
  EXPECT_FALSE(a.has_camera_node(id(0x11)));
  EXPECT_TRUE(a.camera_entries.empty());
  EXPECT_TRUE(a.pgroup_entries.empty());
  EXPECT_EQ(a.sync_primary_camera, nullptr);
}

TEST(Accessor, LookupMissesNameTheLookup) {
  auto p = read_project(kProject);
  mrv4xml::accessor a;
  a.init(p.get());
  // Each call is wrapped in a function so that one loop can check the thrown type and the full
  // text. The lambdas hold a by reference and must not outlive it.
  struct miss_case {
    const char* what;
    std::function<void()> call;
  };
  const std::vector<miss_case> cases = {
      {"object not found: accessor::find_lens_node(0xabc)", [&] { a.find_lens_node(id(0xabc)); }},
      {"object not found: accessor::find_camera_node(0xabc)",
       [&] { a.find_camera_node(id(0xabc)); }},
      {"object not found: accessor::find_curve_node(0xabc)", [&] { a.find_curve_node(id(0xabc)); }},
      {"object not found: accessor::find_vertex_node(0xabc)",
       [&] { a.find_vertex_node(id(0xabc)); }},
  };
  for (const miss_case& c : cases) {
    try {
      c.call();
      ADD_FAILURE() << c.what << ": no error";
    } catch (const mrv4xml::error::object_not_found& e) {
      // The text carries the method's name and the id in hexadecimal, so a failed load can be
      // traced to the reference that caused it.
      EXPECT_STREQ(e.what(), c.what);
    }
  }
}

TEST(Accessor, MissingIdsNameTheMap) {
  struct id_case {
    const char* what;
    const char* xml;
    const char* text;
  };
  // Each project lacks exactly the id under test. The point's group has a dbid, because otherwise
  // init() would have another missing id to report than the point's.
  const id_case cases[] = {
      {"camera", "<project><cameras><camera/></cameras></project>",
       "null pointer: dbid in accessor::init(), camera"},
      {"point", "<project><pgroups><pgroup><dbid>1</dbid><points><point/></points></pgroup>"
                "</pgroups></project>",
       "null pointer: dbid in accessor::init(), point"},
      {"lens", "<project><lenses><lens/></lenses></project>",
       "null pointer: dbid in accessor::init(), lens"},
  };
  for (const id_case& c : cases) {
    auto p = read_project(c.xml);
    mrv4xml::accessor a;
    try {
      a.init(p.get());
      ADD_FAILURE() << c.what << ": no error";
    } catch (const mrv4xml::error::null_pointer& e) {
      EXPECT_STREQ(e.what(), c.text) << c.what;
    }
  }
}

TEST(Accessor, FindCameraForNode) {
  auto p = read_project(kProject);
  mrv4xml::accessor a;
  a.init(p.get());
  mrv4xml::camera_cls* cam0 = p->cameras[0];
  mrv4xml::point_cls* pt = p->pgroups[0]->points[0];
  EXPECT_EQ(a.find_camera_for_node(nullptr), nullptr);
  // Camera 2 holds the id 0x10 that camera 0 also has, so a lookup by id would give camera 2.
  // Getting cam0 shows that the answer comes from the node's ancestors.
  EXPECT_EQ(a.find_camera_for_node(cam0->focal.get()), cam0);
  // The point's camera entry names camera 0x77, which does not exist.
  EXPECT_EQ(a.find_camera_for_node(pt->cameras_in_point[0]->segments_in_point.get()), nullptr);
  // Motion capture frames belong to a point and to no camera in particular; they are attributed to
  // the sync primary camera.
  EXPECT_EQ(a.find_camera_for_node(pt->mocap_in_point->frames_in_mocap.get()),
            a.sync_primary_camera);
  // A point lies below no camera, and that gives null rather than an error, unlike a miss in
  // find_camera_node().
  EXPECT_EQ(a.find_camera_for_node(pt), nullptr);
}

TEST(Accessor, WeightsByMode) {
  auto p = read_project(kProject);
  mrv4xml::accessor a;
  a.init(p.get());
  // A static weight does not depend on camera or frame: 0.5 is returned for camera 2, for which
  // the point has no entry in the XML.
  EXPECT_EQ(a.get_weight(0, 0, 2, 7), 0.5);
  // Capturing must start before the call, because the message for a point with automatic weighting
  // goes to stderr while the call itself returns 0 and does not throw.
  testing::internal::CaptureStderr();
  EXPECT_EQ(a.get_weight(0, 1, 0, 0), 0.0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "mrv4xml::accessor::get_weight, implementation error: method was invoked for point "
            "with weighting mode DBP_WEIGHTING_AUTO.\n");
  // The group has points 0 and 1, so 2 is the first index past the end.
  EXPECT_THROW(a.get_weight(0, 2, 0, 0), std::out_of_range);
}

// ---- Per-frame values ----------------------------------------------------------------------

TEST(Accessor, FocalLengthByMode) {
  auto p = read_project(kProject);
  mrv4xml::accessor a;
  a.init(p.get());
  // Camera 0 also has a focal curve, which was copied by init(), but with mode STATIC the value_cm
  // of 3.5 is used at every frame asked for.
  EXPECT_EQ(a.get_focal_length_cm(0, 0), 3.5) << "STATIC";
  EXPECT_EQ(a.get_focal_length_cm(0, 40), 3.5) << "STATIC";
  EXPECT_EQ(a.get_focal_length_cm(1, 3), 2.8) << "FROM_LENS";
  EXPECT_EQ(a.get_focus_distance_cm(0, 3), 120.0) << "FROM_LENS";
  // Camera 2 names lens 99, which the project lacks. init() accepted that; the error comes from
  // the lens lookup when the focal length is first needed.
  try {
    a.get_focal_length_cm(2, 0);
    ADD_FAILURE() << "a lens id in no map";
  } catch (const mrv4xml::error::object_not_found& e) {
    EXPECT_STREQ(e.what(), "object not found: accessor::find_lens_node(0x99)");
  }
  try {
    a.get_focal_length_cm(3, 0);
    ADD_FAILURE() << "a camera outside the container";
  } catch (const std::out_of_range& e) {
    // rfind() with position 0 tests for a prefix. The text is the one libstdc++ gives for
    // vector::at(), so this check is tied to that library.
    EXPECT_EQ(std::string(e.what()).rfind("vector::_M_range_check", 0), 0u) << e.what();
  }
}

TEST(Accessor, DynamicCurvesAtTheFramesAbscissa) {
  // One curve serves both camera types, with values that tell the abscissae apart: negative at 0
  // and 10, positive at 101 and 111.
  const std::string curve = curve_xml(0.0, {{0.0, -1.0}, {10.0, -2.0}, {101.0, 1.0}, {111.0, 2.0}});
  struct frame_case {
    const char* what;
    std::string camera;
    double at_0, at_10;
  };
  // Frame 0 of the sequence starting at 101 is read at 101 and gives 1, frame 10 at 111 gives 2.
  // The reference frame is read at 0 and 10 and gives -1 and -2.
  const frame_case cases[] = {
      {"sequence from 101", "<type>SEQUENCE</type><frame_range><a>101</a></frame_range>", 1.0,
       2.0},
      {"reference frame", "<type>REF_FRAME</type>", -1.0, -2.0},
  };
  for (const frame_case& c : cases) {
    auto p = read_project("<project><cameras><camera><dbid>1</dbid>" + c.camera +
                          "<focal><mode>DYNAMIC</mode>" + curve +
                          "</focal><stereo><interocular><mode>DYNAMIC</mode>" + curve +
                          "</interocular></stereo>"
                          "<lens_center_offset><lco_y><mode>DYNAMIC</mode>" + curve +
                          "</lco_y></lens_center_offset></camera></cameras></project>");
    ASSERT_NE(p, nullptr) << c.what;
    mrv4xml::accessor a;
    a.init(p.get());
    EXPECT_NEAR(a.get_focal_length_cm(0, 0), c.at_0, kTight) << c.what;
    EXPECT_NEAR(a.get_focal_length_cm(0, 10), c.at_10, kTight) << c.what;
    EXPECT_NEAR(a.get_interocular_cm(0, 10), c.at_10, kTight) << c.what;
    EXPECT_NEAR(a.get_lco_y_cm(0, 0), c.at_0, kTight) << c.what;
    // The stereo element has no vertical shift at all; the getter answers exactly 0 instead of
    // failing.
    EXPECT_EQ(a.get_vertical_shift_cm(0, 10), 0.0) << c.what << ": no curve";
  }
}

TEST(Accessor, LensParameterCurvesAndSurfaces) {
  // A curve without vertices. Both parameters get the same one, so that a difference in the
  // results can come only from their type.
  const std::string curve = curve_xml(4.0, {});
  auto p = read_project(
      "<project><lenses><lens><dbid>5</dbid><lens_distortion_model><pars>"
      "<par><type>DOUBLE</type>" + curve + "</par>"
      "<par><type>ADJUSTABLE_DOUBLE</type>" + curve +
      "<surface><f_default>1</f_default><vertices>"
      "<vertex><x>1</x><y>2</y><f>3</f></vertex><vertex><x>1</x><y>2</y><f>3</f></vertex>"
      "<vertex><x>4</x><y>5</y><f>6</f></vertex></vertices></surface></par>"
      "</pars></lens_distortion_model></lens></lenses></project>");
  ASSERT_NE(p, nullptr);
  mrv4xml::accessor a;
  a.init(p.get());
  EXPECT_EQ(a.eval_ld_par_curve(0, 0, 9.0), 0.0) << "DOUBLE stays default";
  EXPECT_EQ(a.eval_ld_par_curve(0, 1, 9.0), 4.0) << "no vertices: f_default everywhere";
  EXPECT_EQ(a.ld_par_surface(0, 0).samples.size(), 0u);
  // Unlike curve vertices, which are kept by abscissa, surface samples are a plain list in
  // document order: the two equal vertices stay and (4, 5, 6) is the third.
  const auto& s = a.ld_par_surface(0, 1).samples;
  ASSERT_EQ(s.size(), 3u) << "duplicates stay";
  EXPECT_EQ(s[2].x, 4.0);
  EXPECT_EQ(s[2].f, 6.0);
  // The lens has parameters 0 and 1, and it is the project's only lens, so both calls use the
  // first index past the end.
  EXPECT_THROW(a.eval_ld_par_curve(0, 2, 0.0), std::out_of_range);
  EXPECT_THROW(a.ld_par_surface(1, 0), std::out_of_range);
}

TEST(CurveRetrieve, EqualAbscissaeKeepTheLastVertex) {
  auto p = read_project("<project><cameras><camera><dbid>1</dbid><type>SEQUENCE</type><focal>" +
                        curve_xml(0.0, {{5.0, 1.0}, {5.0, 7.0}}) +
                        "</focal></camera></cameras></project>");
  mrv4xml::accessor a;
  a.init(p.get());
  // The vertices are a map keyed by px. Two vertices at 5 leave one entry, and the later value, 7,
  // replaces the 1.
  const auto& v = a.camera_entries[0].focal_length.vertices;
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v.at(5.0).f, 7.0);
}

TEST(CurveRetrieve, MissingLeavesInTestOrder) {
  auto p = read_project(
      "<project><cameras><camera><dbid>1</dbid><type>SEQUENCE</type><focal><curve>"
      "<f_default>0</f_default><vertices><vertex><t1x>1</t1x></vertex></vertices>"
      "</curve></focal></camera></cameras></project>");
  mrv4xml::accessor a;
  try {
    a.init(p.get());
    ADD_FAILURE() << "no error";
  } catch (const kivxml::error::null_pointer& e) {
    // The vertex has neither px nor py, and py is the one named, so the order in which the leaves
    // are read is visible in the text. The type is kivxml's null_pointer, not the mrv4xml one
    // thrown for missing ids.
    EXPECT_STREQ(e.what(), "null pointer: py");
  }
}

}  // namespace
