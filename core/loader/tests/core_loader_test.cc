// The core loader on small projects written as XML text.
#include "core/loader/core_loader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iomanip>
#include <iostream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "core/constraints/pos/pntc2_pos_path.h"
#include "core/constraints/rot/pntc2_rot_path.h"
#include "core/loader/blending.h"
#include "core/loader/loader_error.h"
#include "core/loader/rs_correction.h"
#include "core/loader/tests/project_desc.h"
#include "core/loader/tests/project_text.h"
#include "xmlmodel/error.h"

namespace core_loader_test {

using namespace loader_test;
using namespace mrv4xml;

// kTight is for results that follow a closed formula, kLoose for comparisons with constants that
// are written out to four digits.
constexpr double kTight = 1e-12;
constexpr double kLoose = 1e-4;

TEST(CoreLoader, Settings) {
  // The fixture reads the project when it is constructed and runs the loader in load(). The gap
  // between the two is used by many tests below to change nodes before the load.
  loaded l(project_desc{});
  ASSERT_NE(l.project, nullptr);
  l.load();
  EXPECT_DOUBLE_EQ(l.context.settings().grid_size, 10.0);
  EXPECT_EQ(l.context.settings().num_ft_final, 7);
  // The project has no separate count for stereo; it takes the value of num_ft_final, here and in
  // the clipping tests below.
  EXPECT_EQ(l.context.settings().num_ft_final_stereo, 7);
  EXPECT_EQ(l.context.settings().num_ft_point, 3);
  EXPECT_EQ(l.context.settings().num_ft_final_max, 50);
  EXPECT_EQ(l.context.point_groups().i_pg_camera, 0);
  EXPECT_FALSE(l.context.point_groups().has_formal_cpg);
}

// A project asks for at most 1,000 passes of each kind: a count at the bound loads as it is,
// the next one and the largest int are clipped to it, each with a warning.
TEST(CoreLoader, PassCountsAreBounded) {
  // The three counts cover the cases on either side of the bound: 2147483647 far above, 1001 one
  // above and 1000 exactly on it.
  project_desc d;
  d.misc =
      "<misc><task>TASK_CALC</task><grid_size>2.0</grid_size>"
      "<has_formal_cpg>false</has_formal_cpg><num_ft_point>2147483647</num_ft_point>"
      "<num_ft_final>1001</num_ft_final><num_ft_final_max>1000</num_ft_final_max></misc>";
  loaded l(d);
  ASSERT_NE(l.project, nullptr);
  l.load();
  EXPECT_EQ(l.context.settings().num_ft_point, 1000);
  EXPECT_EQ(l.context.settings().num_ft_final, 1000);
  // The stereo count follows num_ft_final after clipping; a copy of the raw value would show 1001
  // here.
  EXPECT_EQ(l.context.settings().num_ft_final_stereo, 1000);
  EXPECT_EQ(l.context.settings().num_ft_final_max, 1000);
  for (const char* warning :
       {"num_ft_point 2147483647 clipped to 1000", "num_ft_final 1001 clipped to 1000"})
    EXPECT_NE(l.messages.str().find(warning), std::string::npos) << warning << "\n"
                                                                  << l.messages.str();
  // The message for num_ft_final above does not contain this longer name, so finding it would mean
  // a warning for the count that is exactly 1000.
  EXPECT_EQ(l.messages.str().find("num_ft_final_max"), std::string::npos)
      << "a count at the bound is not clipped";
}

// A negative count would run the passes from it up to num_ft_final_max: it loads as none.
TEST(CoreLoader, NegativePassCountsAreNone) {
  project_desc d;
  // Here num_ft_final_max is an ordinary 4, so the test shows that the negative counts are raised
  // to 0 on their own and the maximum stays as given.
  d.misc =
      "<misc><task>TASK_CALC</task><grid_size>2.0</grid_size>"
      "<has_formal_cpg>false</has_formal_cpg><num_ft_point>-1</num_ft_point>"
      "<num_ft_final>-2147483648</num_ft_final><num_ft_final_max>4</num_ft_final_max>"
      "</misc>";
  loaded l(d);
  ASSERT_NE(l.project, nullptr);
  l.load();
  EXPECT_EQ(l.context.settings().num_ft_point, 0);
  EXPECT_EQ(l.context.settings().num_ft_final, 0);
  EXPECT_EQ(l.context.settings().num_ft_final_stereo, 0);
  EXPECT_EQ(l.context.settings().num_ft_final_max, 4);
  // Raising to 0 is reported with the same wording as clipping to the upper bound, and with the
  // value that the project had.
  EXPECT_NE(l.messages.str().find("num_ft_final -2147483648 clipped to 0"), std::string::npos)
      << l.messages.str();
}

TEST(CoreLoader, MissingLeavesNameTheirClass) {
  struct row {
    const char* name;
    project_desc desc;
    const char* text;
  };
  project_desc no_misc;
  no_misc.misc = "";
  project_desc no_image;
  no_image.cameras[0].width = 0;
  no_image.cameras[0].extra = "";
  // A point with an approximate survey needs a stored position, so leaving the position empty
  // makes the load fail on that leaf.
  project_desc no_position;
  point_desc approx;
  approx.survey = "SURVEY_APPROX";
  approx.position = "";
  no_position.points = {approx};
  const std::vector<row> rows = {
      {"no misc", no_misc, "null pointer: has_formal_cpg"},
      {"no position", no_position, "null pointer: position_3d"},
  };
  for (const row& r : rows) {
    loaded l(r.desc);
    ASSERT_NE(l.project, nullptr) << r.name;
    // error_text() runs the load and returns the text of the given error type. The texts are
    // searched rather than compared, so a place named around them does not matter.
    const std::string text = error_text<kivxml::error::null_pointer>([&] { l.load(); });
    EXPECT_NE(text.find(r.text), std::string::npos) << r.name << ": " << text;
  }
  // A separate fixture, because the project node has to be looked at after the failed load.
  loaded l(no_misc);
  // The load still throws, since the created misc has no leaves; what it created before the throw
  // stays in the project.
  EXPECT_ANY_THROW(l.load());
  EXPECT_NE(l.project->misc.get(), nullptr) << "the missing misc is created empty";
}

TEST(CoreLoader, CamerasAreConvertedGroupedByLens) {
  project_desc s;
  s.lenses = {lens_desc{}, lens_desc{}};
  s.cameras = {camera_desc{}, camera_desc{}, camera_desc{}};
  // Cameras 0, 1 and 2 use lenses 1, 0 and 1. With lens order and camera order different, the
  // order of creation can be read from the ids.
  s.cameras[0].lens = 1;
  s.cameras[1].lens = 0;
  s.cameras[2].lens = 1;
  loaded l(s);
  l.load();
  // Running ids follow the order of creation: camera 1 first, then 0 and 2.
  const ph_kgsequenz &q0 = l.context.get_kgs(0), &q1 = l.context.get_kgs(1),
                     &q2 = l.context.get_kgs(2);
  EXPECT_LT(q1.id, q0.id);
  EXPECT_LT(q0.id, q2.id);
  // The two tables are inverse to each other: lens 0 is used by camera 1, lens 1 by cameras 0 and
  // 2, and camera_lens lists the lens of each camera.
  EXPECT_EQ(l.loader.lens_cameras, (std::vector<std::vector<int>>{{1}, {0, 2}}));
  EXPECT_EQ(l.loader.camera_lens, (std::vector<int>{1, 0, 1}));

  // A second load on the same thread starts the numbering again.
  loaded again(s);
  // Without the restart, ids would go on from those of the first context and the same project
  // would load with different ids each time.
  again.load();
  for (int k = 0; k < 3; ++k)
    EXPECT_EQ(again.context.get_kgs(k).id, l.context.get_kgs(k).id) << "camera " << k;
}

// A camera naming a lens the project lacks fails the load with the lookup's text and the
// camera that names it; its twin naming a lens that is there loads.
TEST(CoreLoader, ACameraWithoutItsLensNamesBoth) {
  project_desc s;
  s.cameras = {camera_desc{}, camera_desc{}};
  // The camera's lens index 5 is turned into the id 0x85 that the message shows, while the project
  // still has just its one default lens.
  s.cameras[1].lens = 5;
  loaded bad(s);
  EXPECT_EQ(error_text<mrv4xml::error::object_not_found>([&] { bad.load(); }),
            "object not found: accessor::find_lens_node(0x85) in camera 1: dbid_lens 0x85, no "
            "lens 0x85");
  // The twin differs in this one index, which shows that the missing lens, and nothing else in the
  // project, causes the error.
  s.cameras[1].lens = 0;
  loaded twin(s);
  EXPECT_NO_THROW(twin.load());
}

TEST(CoreLoader, CameraImageFocalAndShift) {
  project_desc s;
  // The window covers half of the width and the full height: 0.75 - 0.25 = 0.5 of 1920 pixels
  // gives 960, and the height stays 1080.
  s.cameras[0].fov = "<xa>0.25</xa><xb>0.75</xb><ya>0</ya><yb>1</yb>";
  loaded fov(s);
  fov.load();
  const ph_kgsequenz& q = fov.context.get_kgs(0);
  EXPECT_DOUBLE_EQ(q.fov_width_px, 960.0);
  EXPECT_DOUBLE_EQ(q.fov_height_px, 1080.0);

  project_desc d;
  d.cameras[0].focal =
      "<mode>DYNAMIC</mode><enabled>true</enabled><curve><f_default>4.3456</f_default></curve>";
  loaded dyn(d);
  dyn.load();
  const ph_kgsequenz& qd = dyn.context.get_kgs(0);
  // The curve says 4.3456 cm, while the loaded length equals 1.8 / tan(pi / 8) = 4.34558... to
  // within 1e-12. The two differ by about 1.6e-5, which is why the comparison with 4.3456 below
  // needs the loose tolerance.
  EXPECT_NEAR(qd.zoom_factor * 5.0, 1.8 / std::tan(M_PI / 8), kTight);
  EXPECT_NEAR(qd.zoom_factor * 5.0, 4.3456, kLoose);
  EXPECT_TRUE(dyn.context.cameras().kgs_entries[0].focal_enabled);

  project_desc o;
  o.lenses[0].lco_x = 0.1;
  o.lenses[0].lco_y = -0.2;
  loaded off(o);
  off.load();
  // The lens centre offset is stored relative to the focal length of 5 cm, in each frame: 0.1 / 5
  // = 0.02 and -0.2 / 5 = -0.04.
  for (const ph_kgeometrie& g : off.context.get_kgs(0).kg) {
    EXPECT_NEAR(g.shift[0], 0.02, kTight);
    EXPECT_NEAR(g.shift[1], -0.04, kTight);
  }
}

TEST(CoreLoader, Conversions) {
  using L = ph::core_loader;
  // The flags after the type are the locks of x, y and z. A lock decides the result even when the
  // type itself asks for nothing, as here and in the position case with type PCONSTR_NOTHING.
  EXPECT_EQ(L::convert(db_frame_rot_constr::RCONSTR_NONE, false, true, false), 10);
  EXPECT_EQ(L::convert(db_frame_rot_constr::RCONSTR_CONST, false, false, false), 8);
  // A lock on y alone gives 13, the same kind that the path lock test further down expects of a
  // camera locked on y.
  EXPECT_EQ(L::convert(db_frame_pos_constr::PCONSTR_NOTHING, false, true, false, false, false),
            13);
  EXPECT_EQ(L::convert(db_frame_pos_constr::PCONSTR_PLANE, false, false, false, true, false), 4);
  EXPECT_EQ(L::convert(db_frame_pos_constr::PCONSTR_FIXED_CAM_POS, false, false, false, false,
                       true),
            2);
  EXPECT_EQ(L::convert(db_frame_pos_constr::PCONSTR_CIRCLE, false, false, false, true, true), 11);
  EXPECT_EQ(L::convert(dbpg_filter_mode::FILTER_FOURIER), 2);
  EXPECT_EQ(L::convert(dbpg_filter_mode::FILTER_BOX), 1);
  EXPECT_EQ(L::convert(db_frame_stereo_rotation::STEREO_ROTATION_Y_ONLY), 1);
  EXPECT_EQ(L::convert(db_frame_stereo_rotation::STEREO_ROTATION_ALL), 2);
  // This overload goes the other way, from the core's status to the project's.
  EXPECT_EQ(L::convert(ph::BACKEND), dbp_calc_status::BACKEND);
  // Starts at a value that convert() does not return here, so that the 0 checked below is known to
  // come from the call.
  int sphere = -1;
  // A sphere has no counterpart among the camera constraints. The conversion does not throw: it
  // prints an error line, which error_lines() collects, and falls back to 0.
  const std::string lines = error_lines([&] {
    sphere = L::convert(db_frame_pos_constr::PCONSTR_SPHERE, false, false, false, false, false);
  });
  EXPECT_EQ(sphere, 0);
  EXPECT_NE(lines.find(
                "core_loader::convert(mrv4xml::db_frame_pos_constr,bool,bool,bool): unreachable"),
            std::string::npos);
}

TEST(CoreLoader, Stereo) {
  project_desc s;
  const std::string secondary =
      "<mode>STEREO_SECONDARY</mode><stereo_rotation_policy>STEREO_ROTATION_Y_ONLY"
      "</stereo_rotation_policy><stereo_zoom_policy>STEREO_ZOOM_COMMON</stereo_zoom_policy>"
      "<interocular><mode>STATIC</mode><value_cm>6.5</value_cm></interocular>"
      "<vertical_shift><mode>STATIC</mode><value_cm>0.5</value_cm></vertical_shift>"
      "<depth_shift><mode>STATIC</mode><value_cm>-1</value_cm></depth_shift>";
  s.cameras = {camera_desc{}, camera_desc{}, camera_desc{}, camera_desc{}};
  // Cameras 0 and 2 are primaries. Without the references added below, camera 3 would count as the
  // secondary of camera 2 and the load would be refused.
  s.cameras[0].stereo = s.cameras[2].stereo = "<mode>STEREO_PRIMARY</mode>";
  // Both secondaries name camera 0 (dbid 16) as their primary.
  s.cameras[1].stereo = s.cameras[3].stereo =
      secondary + "<dbid_camera_primary>16</dbid_camera_primary>";
  loaded l(s);
  l.load();
  for (int k : {1, 3}) {
    const ph::kgs_entry& e = l.context.cameras().kgs_entries[k];
    EXPECT_EQ(e.stereo_mode, ph::MODE_SECONDARY) << k;
    EXPECT_EQ(e.i_kgs_partner, 0) << k;
    EXPECT_EQ(e.stereo_rotation_policy, 1) << k;
    // Static offsets are written to every frame of the secondary, so the core can read them per
    // frame without knowing their mode.
    for (const ph_kgeometrie& g : e.kgs->kg) {
      EXPECT_DOUBLE_EQ(g.iocular, 6.5);
      EXPECT_DOUBLE_EQ(g.vshift, 0.5);
      EXPECT_DOUBLE_EQ(g.dshift, -1.0);
    }
  }
  EXPECT_EQ(l.context.cameras().kgs_entries[0].stereo_mode, ph::MODE_PRIMARY);

  // A project whose one camera is a secondary has no primary to pair it with, and the load fails.
  project_desc lone = s;
  lone.cameras = {camera_desc{}};
  lone.cameras[0].stereo = secondary;
  loaded nl(lone);
  EXPECT_EQ(error_text<ph::error_invalid_stereo_project>([&] { nl.load(); }),
            "mrv4xml::error: invalid stereo project");

  // The opposite case is harmless: a primary without a secondary is loaded as an ordinary camera
  // with stereo switched off.
  project_desc only_primary;
  only_primary.cameras[0].stereo = "<mode>STEREO_PRIMARY</mode>";
  loaded op(only_primary);
  op.load();
  EXPECT_EQ(op.context.cameras().kgs_entries[0].stereo_mode, ph::MODE_OFF);
}

// The calculation pairs every secondary with the first primary. A secondary that belongs to
// another primary, by its own reference (dbid_camera_primary), by its primary's
// (dbid_camera_secondary) or, without references, as the secondary after it, is refused,
// naming the secondary and both primaries; a project whose secondaries all belong to the first
// primary loads each with the first primary as its partner.
TEST(CoreLoader, StereoSecondaryOfAnotherPrimaryIsRefused) {
  const std::string primary = "<mode>STEREO_PRIMARY</mode>";
  const std::string secondary =
      "<mode>STEREO_SECONDARY</mode><stereo_rotation_policy>STEREO_ROTATION_Y_ONLY"
      "</stereo_rotation_policy><stereo_zoom_policy>STEREO_ZOOM_IGNORE</stereo_zoom_policy>"
      "<interocular><mode>STATIC</mode><value_cm>6.5</value_cm></interocular>"
      "<vertical_shift><mode>STATIC</mode><value_cm>0</value_cm></vertical_shift>"
      "<depth_shift><mode>STATIC</mode><value_cm>0</value_cm></depth_shift>";
  // The references name a camera by its dbid, 16 + its index.
  auto of_primary = [&](int k) {
    // std::to_string() writes the decimal digits, so camera k is referred to as 16 + k, matching
    // how the fixture numbers its cameras.
    return secondary + "<dbid_camera_primary>" + std::to_string(0x10 + k) +
           "</dbid_camera_primary>";
  };
  auto with_secondary = [&](int k) {
    return primary + "<dbid_camera_secondary>" + std::to_string(0x10 + k) +
           "</dbid_camera_secondary>";
  };
  // Builds the full expected text for secondary k, where own is the primary it belongs to and
  // first is the one that the calculation would pair it with.
  auto refusal = [](int k, int own, int first) {
    return "mrv4xml::error: invalid stereo project in camera " + std::to_string(k) +
           ": the secondary of primary camera " + std::to_string(own) +
           "; the node pairs a secondary only with the first primary, camera " +
           std::to_string(first) + " (one stereo pair per project)";
  };
  struct row {
    const char* name;
    std::vector<std::string> stereo;  // of each camera
    std::string refused;              // else: every secondary's partner is camera `first`
    // The partner expected of each secondary. It is 0 except where the first camera is itself a
    // secondary and the primary comes after it.
    int first = 0;
  };
  // Without references a secondary belongs to the nearest primary before it. In two pairs camera 3
  // follows primary 2, giving refusal(3, 2, 0); with three pairs camera 5 is wrong as well, but
  // the first one found is reported. In the row of two primaries followed by two secondaries,
  // camera 2 belongs to camera 1, so adjacency to the first primary is what counts and not its
  // mere presence.
  const row rows[] = {
      {"two pairs without references", {primary, secondary, primary, secondary}, refusal(3, 2, 0)},
      {"three pairs without references",
       {primary, secondary, primary, secondary, primary, secondary},
       refusal(3, 2, 0)},
      {"two primaries, then their secondaries", {primary, primary, secondary, secondary},
       refusal(2, 1, 0)},
      {"the first secondary names the second primary",
       {primary, of_primary(2), primary, of_primary(0)},
       refusal(1, 2, 0)},
      {"the second primary names the first secondary",
       {primary, secondary, with_secondary(1)},
       refusal(1, 2, 0)},
      {"one pair", {primary, secondary}, ""},
      {"one pair, each naming the other", {with_secondary(1), of_primary(0)}, ""},
      {"a secondary before its primary", {secondary, primary}, "", 1},
      {"a second primary without a secondary", {primary, secondary, primary}, ""},
      {"two secondaries of one primary", {primary, secondary, secondary}, ""},
      {"secondaries naming the first primary, a second primary between them",
       {primary, primary, of_primary(0), of_primary(0)},
       ""},
  };
  for (const row& r : rows) {
    project_desc d;
    d.cameras.assign(r.stereo.size(), camera_desc{});
    for (std::size_t k = 0; k < r.stereo.size(); ++k) d.cameras[k].stereo = r.stereo[k];
    loaded l(d);
    ASSERT_NE(l.project, nullptr) << r.name;
    // For a refused row the whole text is compared, since it has to name the right three cameras;
    // nothing is read from the context after a failed load.
    if (!r.refused.empty()) {
      EXPECT_EQ(error_text<ph::error_invalid_stereo_project>([&] { l.load(); }), r.refused)
          << r.name;
      continue;
    }
    l.load();
    for (std::size_t k = 0; k < r.stereo.size(); ++k) {
      const ph::kgs_entry& e = l.context.cameras().kgs_entries[k];
      // Primaries are passed over here: a primary may end up with or without a partner, and the
      // rows state an expectation for secondaries alone.
      if (e.stereo_mode == ph::MODE_SECONDARY) {
        EXPECT_EQ(e.i_kgs_partner, r.first) << r.name;
      }
    }
  }
}

// Camera 0 the primary, camera 1 a secondary with static offsets.
project_desc stereo_rig() {
  project_desc s;
  s.cameras = {camera_desc{}, camera_desc{}};
  s.cameras[0].stereo = "<mode>STEREO_PRIMARY</mode>";
  // The offsets are STATIC with a value_cm leaf each, so that tests can overwrite a single leaf
  // after reading and leave the rest of the rig valid.
  s.cameras[1].stereo =
      "<mode>STEREO_SECONDARY</mode><stereo_rotation_policy>STEREO_ROTATION_Y_ONLY"
      "</stereo_rotation_policy><stereo_zoom_policy>STEREO_ZOOM_COMMON</stereo_zoom_policy>"
      "<interocular><mode>STATIC</mode><value_cm>6.5</value_cm></interocular>"
      "<vertical_shift><mode>STATIC</mode><value_cm>0.5</value_cm></vertical_shift>"
      "<depth_shift><mode>STATIC</mode><value_cm>-1</value_cm></depth_shift>";
  return s;
}

// A stereo offset scales the rig and bounds the searches over it: one that is not finite
// fails the load, naming the camera and the value, as other geometry does.
TEST(CoreLoader, StereoOffsetsMustBeFinite) {
  const double inf = std::numeric_limits<double>::infinity();
  struct row {
    const char* expected;
    // Changes one leaf of the node tree after the XML has been read, so infinities and nan reach
    // the loader without having to pass through number parsing.
    void (*spoil)(stereo_cls& st, double v);
    double value;
  };
  const row rows[] = {
      {"in camera 1: interocular value_cm = inf",
       [](stereo_cls& st, double v) { st.interocular->value_cm->set(v); }, inf},
      {"in camera 1: interocular value_cm = -inf",
       [](stereo_cls& st, double v) { st.interocular->value_cm->set(v); }, -inf},
      {"in camera 1: vertical_shift value_cm = nan",
       [](stereo_cls& st, double v) { st.vertical_shift->value_cm->set(v); },
       std::numeric_limits<double>::quiet_NaN()},
      {"in camera 1: depth_shift value_cm = inf",
       [](stereo_cls& st, double v) { st.depth_shift->value_cm->set(v); }, inf},
  };
  for (const row& r : rows) {
    loaded l(stereo_rig());
    ASSERT_NE(l.project, nullptr) << r.expected;
    // The smart pointer's operator-> gives the plain node pointer, which is dereferenced here to
    // pass the secondary's stereo element by reference.
    r.spoil(*l.project->cameras[1]->stereo.operator->(), r.value);
    const std::string text = error_text<ph::error_invalid_value>([&] { l.load(); });
    // Searched, not compared, because the message goes on with the admitted range, which the next
    // test checks in full.
    EXPECT_NE(text.find(r.expected), std::string::npos) << r.expected << ": " << text;
  }
}

// What a rig can have, at both ends of every bound and just beyond: hyperstereo eyes metres
// apart and side-by-side bodies shifted by centimetres load (the fixture's secondary with a
// 1.25 cm depth shift among them); beyond, the load names the element, the value and the range
// admitted. A value that six digits would round onto a bound reads in the digits that tell it
// from the bound, up to the neighbouring double. An offset that is not a number is refused in
// the same words.
TEST(CoreLoader, StereoOffsetsWithinTheRigBounds) {
  struct row {
    const char* element;  // "interocular", "vertical_shift" or "depth_shift"
    double value;
    bool dynamic;          // DYNAMIC without a curve: every frame reads 0
    std::string refused;   // the error after "in camera 1"; empty: loads
  };
  // The interocular distance has to be positive, so its lower bound is 0.01 cm; the two shifts may
  // point either way and have a symmetric range.
  const std::string io = " (admitted: 0.01 to 10000 cm)";
  const std::string shift = " (admitted: -100 to 100 cm)";
  const double inf = std::numeric_limits<double>::infinity();
  // The bounds themselves are admitted, and std::nextafter gives the closest double on each side
  // of them. The neighbour below 0.01 prints as 0.01 in six digits, which would make the message
  // contradict itself, so 0.009999999999999998 is expected. A dynamic interocular without a curve
  // reads 0, which is below 0.01 and is reported with its frame; the same 0 is within the range of
  // a shift and loads.
  const row rows[] = {
      {"interocular", 0.01, false, ""},
      {"interocular", std::nextafter(0.01, 1.0), false, ""},
      {"interocular", 80, false, ""},
      {"interocular", 5000, false, ""},
      {"interocular", std::nextafter(1e4, 0.0), false, ""},
      {"interocular", 1e4, false, ""},
      {"interocular", 0.00999, false, ": interocular value_cm = 0.00999" + io},
      {"interocular", 0.00999999999, false, ": interocular value_cm = 0.00999999999" + io},
      {"interocular", std::nextafter(0.01, 0.0), false,
       ": interocular value_cm = 0.009999999999999998" + io},
      {"interocular", 0.001, false, ": interocular value_cm = 0.001" + io},
      {"interocular", 10000.01, false, ": interocular value_cm = 10000.01" + io},
      {"interocular", 10000.000001, false, ": interocular value_cm = 10000.000001" + io},
      {"interocular", std::nextafter(1e4, inf), false,
       ": interocular value_cm = 10000.000000000002" + io},
      {"interocular", 10001, false, ": interocular value_cm = 10001" + io},
      {"interocular", 20000, false, ": interocular value_cm = 20000" + io},
      {"interocular", 0, true, ", frame 0: interocular value_cm = 0" + io},
      {"vertical_shift", 100, false, ""},
      {"vertical_shift", -100, false, ""},
      {"vertical_shift", std::nextafter(100.0, 0.0), false, ""},
      {"vertical_shift", 5, false, ""},
      {"vertical_shift", 0, true, ""},
      {"vertical_shift", 100.01, false, ": vertical_shift value_cm = 100.01" + shift},
      {"vertical_shift", 100.0001, false, ": vertical_shift value_cm = 100.0001" + shift},
      {"vertical_shift", std::nextafter(100.0, inf), false,
       ": vertical_shift value_cm = 100.00000000000001" + shift},
      {"vertical_shift", -100.00001, false, ": vertical_shift value_cm = -100.00001" + shift},
      {"vertical_shift", std::numeric_limits<double>::quiet_NaN(), false,
       ": vertical_shift value_cm = nan" + shift},
      {"depth_shift", 1.25, false, ""},
      {"depth_shift", -100, false, ""},
      {"depth_shift", std::nextafter(-100.0, 0.0), false, ""},
      {"depth_shift", 100, false, ""},
      {"depth_shift", -100.01, false, ": depth_shift value_cm = -100.01" + shift},
      {"depth_shift", -100.0000000001, false, ": depth_shift value_cm = -100.0000000001" + shift},
      {"depth_shift", std::nextafter(-100.0, -inf), false,
       ": depth_shift value_cm = -100.00000000000001" + shift},
      {"depth_shift", 100.000001, false, ": depth_shift value_cm = 100.000001" + shift},
      {"depth_shift", 1e4, false, ": depth_shift value_cm = 10000" + shift},
  };
  for (const row& r : rows) {
    std::ostringstream value;
    // 17 significant digits tell any two doubles apart, so neighbouring rows get different names
    // in a failure message.
    value << std::setprecision(17) << r.value;
    const std::string name = std::string(r.element) + " " + value.str();
    loaded l(stereo_rig());
    ASSERT_NE(l.project, nullptr) << name;
    stereo_cls& st = *l.project->cameras[1]->stereo.operator->();
    const std::string element = r.element;
    // The pointer to member picks which field of a frame's geometry belongs to the element under
    // test, so that one loop can check all three.
    double ph_kgeometrie::*field = &ph_kgeometrie::iocular;
    if (element == "interocular") {
      st.interocular->value_cm->set(r.value);
      // The mode leaf is rewritten in the tree that was already read. The static value is set as
      // well, but a dynamic element takes its value from a curve and not from value_cm.
      if (r.dynamic) st.interocular->gen("mode")->pcdata("DYNAMIC");
    } else if (element == "vertical_shift") {
      field = &ph_kgeometrie::vshift;
      st.vertical_shift->value_cm->set(r.value);
      if (r.dynamic) st.vertical_shift->gen("mode")->pcdata("DYNAMIC");
    } else {
      field = &ph_kgeometrie::dshift;
      st.depth_shift->value_cm->set(r.value);
      if (r.dynamic) st.depth_shift->gen("mode")->pcdata("DYNAMIC");
    }
    if (!r.refused.empty()) {
      EXPECT_EQ(error_text<ph::error_invalid_value>([&] { l.load(); }),
                "mrv4xml::error: invalid value in camera 1" + r.refused)
          << name;
      continue;
    }
    l.load();
    const ph_kgsequenz& seq = *l.context.cameras().kgs_entries[1].kgs;
    // An empty frame list would let the loop below pass without having compared anything.
    ASSERT_FALSE(seq.kg.empty()) << name;
    // Compared exactly: a value within the range must be stored as it is, including the ones right
    // next to a bound.
    for (const ph_kgeometrie& g : seq.kg) EXPECT_EQ(g.*field, r.dynamic ? 0.0 : r.value) << name;
  }
}

TEST(CoreLoader, TrackTableAndRays) {
  project_desc s;
  point_desc p;
  // Pairs of start index and length: frames 0 and 1, a gap at 2, then frame 3. The second point
  // has no segments at all.
  p.segments = {{{0, 2}, {3, 1}}};
  s.points = {p, point_desc{}};
  loaded l(s);
  l.load();
  std::ostringstream dump;
  l.loader.dump_track_table(dump);
  // One row per point and one column per frame, with a star where the point is tracked, so the
  // segments above read as two stars, a dot and a star.
  EXPECT_EQ(dump.str(), "i_cam: 0\ni_pg: 0\n**.*\n....\n\n");
  const ph_kgsequenz& q = l.context.get_kgs(0);
  const auto& rays = q.sbs[0].entries[3].second.rays;
  const ph_strahl_eintrag* r = rays.find(0);
  ASSERT_NE(r, nullptr);
  // The point's position (0.25, -0.5) becomes a direction with z = -1, scaled to length 1; the
  // camera looks along negative z.
  const umath::vek3d img = umath::unit(umath::vek3d{0.25, -0.5, -1.0});
  // The same ray in centimetres: half of a 3.6 by 2.4 cm image area times the position gives 0.45
  // and -0.6, at a focal length of 5 cm.
  const umath::vek3d cam = umath::unit(umath::vek3d{3.6 * 0.25 / 2, 2.4 * -0.5 / 2, -5.0});
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(r->img.dir[i], img[i], kTight) << i;
    EXPECT_NEAR(r->u_orig.dir[i], cam[i], kTight) << i;
  }
  EXPECT_EQ(rays.find(1), nullptr) << "an untracked point has no ray";
  // Frame 2 lies in the gap between the segments, so even the tracked point has no ray there.
  EXPECT_EQ(q.sbs[0].entries[2].second.rays.find(0), nullptr);
}

TEST(CoreLoader, BadTrackIndices) {
  struct row {
    const char* name;
    int a, b;
    std::vector<std::pair<int, int>> segments;
    const char* text;
    void (*spoil)(project_cls&) = nullptr;  // applied to the read project before the load
  };
  // Segments are start and length, so {4, 3} covers frames 4 to 6 and {0, 5} covers 0 to 4,
  // sharing frame 4. The message is given for the later one in the list, whichever starts first.
  // {0, 6} and {5, 1} share frame 5, which is outside the four-frame range: overlaps are refused
  // even where the frames would not be kept.
  const std::vector<row> rows = {
      {"negative start", 1, 4, {{-1, 1}},
       "mrv4xml::error: invalid value in point group 0, point 0, camera 0, segment 0: "
       "start_index -1, 1 frames, before the camera's first frame"},
      {"one segment twice", 1, 4, {{0, 2}, {0, 2}},
       "mrv4xml::error: inconsistent project in point group 0, point 0, camera 0, segment 1: "
       "start_index 0, 2 frames, overlaps segment 0: start_index 0, 2 frames"},
      {"a later segment reaching into an earlier one", 1, 9, {{4, 3}, {0, 5}},
       "mrv4xml::error: inconsistent project in point group 0, point 0, camera 0, segment 1: "
       "start_index 0, 5 frames, overlaps segment 0: start_index 4, 3 frames"},
      {"overlapping beyond the range", 1, 4, {{0, 6}, {5, 1}},
       "mrv4xml::error: inconsistent project in point group 0, point 0, camera 0, segment 1: "
       "start_index 5, 1 frames, overlaps segment 0: start_index 0, 6 frames"},
      {"reversed range", 5, 3, {}, "frame_range"},
      {"too many frames", 0, 1000000, {}, "frame_range"},
      {"a point with fewer cameras than its group", 1, 4, {{0, 1}},
       "mrv4xml::error: inconsistent project in point group 0, point 0: 0 cameras, of the "
       "group's 1",
       [](project_cls& p) {
         // The segments of the point go with its camera entries, leaving it with none while its
         // group still lists one.
         p.pgroups->elem(0)->points->elem(0)->cameras_in_point->children.clear();
       }},
      {"a group with more cameras than the project", 1, 4, {{0, 1}},
       "mrv4xml::error: inconsistent project in point group 0: 2 cameras, of the project's 1",
       [](project_cls& p) {
         // The container builds the new child itself, so the entry has the right class; the group
         // then lists two cameras in a project that has one.
         auto& entries = *p.pgroups->elem(0)->cameras_in_pgroup.operator->();
         entries.children.emplace_back(entries.gen_child_in_container());
       }},
  };
  for (const row& r : rows) {
    project_desc s;
    s.cameras[0].a = r.a;
    s.cameras[0].b = r.b;
    point_desc p;
    p.segments = {r.segments};
    s.points = {p};
    loaded l(s);
    if (r.spoil != nullptr) r.spoil(*l.project);
    // The rows end in different error classes, so the common base is caught and the text alone
    // decides.
    const std::string text = error_text<std::exception>([&] { l.load(); });
    EXPECT_NE(text.find(r.text), std::string::npos) << r.name << ": " << text;
  }
}

// A range shorter than a point's segments (a modifier that narrows it) holds their frames up
// to its end: the frames beyond are not in the track table. Segments that meet without
// sharing a frame are taken as they are.
TEST(CoreLoader, TracksAreHeldUpToTheRange) {
  struct row {
    const char* name;
    std::vector<std::pair<int, int>> segments;
    const char* table;
  };
  // The range 1 to 4 has frames 0 to 3. {3, 2} covers 3 and 4 and keeps 3, {4, 2} lies past the
  // end and leaves an empty row, and {0, 2} with {2, 5} meet at frame 2 without sharing it, so the
  // second is cut to frames 2 and 3.
  const row rows[] = {
      {"within the range", {{3, 1}}, "...*\n"},
      {"past its end", {{3, 2}}, "...*\n"},
      {"wholly beyond", {{4, 2}}, "....\n"},
      {"segments that meet, the later past the end", {{0, 2}, {2, 5}}, "****\n"},
  };
  for (const row& r : rows) {
    project_desc s;
    s.cameras[0].a = 1;
    s.cameras[0].b = 4;
    point_desc p;
    p.segments = {r.segments};
    s.points = {p};
    loaded l(s);
    ASSERT_NO_THROW(l.load()) << r.name;
    std::ostringstream dump;
    l.loader.dump_track_table(dump);
    // The expected dump is the header for camera and group, the single point's row and the empty
    // line that ends a group.
    EXPECT_EQ(dump.str(), std::string("i_cam: 0\ni_pg: 0\n") + r.table + "\n") << r.name;
  }
}

TEST(CoreLoader, SparseProjectMemoryFollowsObservations) {
  // Thousands of points over tens of thousands of frames, one observation each.
  project_desc s;
  // The last point starts at frame 1999 * 10 = 19990, which is still inside the 20000 frames, so
  // no observation is cut off by the range.
  s.cameras[0].b = 20000;
  constexpr int kPoints = 2000;
  for (int i = 0; i < kPoints; ++i) {
    point_desc p;
    p.segments = {{{i * 10, 1}}};
    s.points.push_back(p);
  }
  loaded l(s);
  l.load();
  // Capacity is counted and not size, because unused reserved slots would cost memory too. A table
  // of each point by each frame would take 2000 * 20000 = 40 million slots, against 2000 here.
  std::size_t slots = 0;
  for (const auto& point : l.loader.tracks[0])
    for (const auto& segs : point)
      for (const auto& seg : segs) slots += seg.frames.capacity();
  EXPECT_EQ(slots, static_cast<std::size_t>(kPoints)) << "one slot per observation";
  // Point 7 was given frame 70, which confirms that the compact storage still places an
  // observation at its own frame and point.
  EXPECT_NE(l.context.get_kgs(0).sbs[0].entries[10 * 7].second.rays.find(7), nullptr);
}

TEST(CoreLoader, PointsAndTaskLock) {
  project_desc s;
  point_desc exact, passive;
  exact.survey = "SURVEY_EXACT";
  passive.calc = "POINT_PASSIVE";
  s.points = {exact, passive};
  // The task is fine tuning, and has_formal_cpg is true here in contrast to the default project of
  // the settings test.
  s.misc =
      "<misc><task>TASK_FINETUNING</task><grid_size>1</grid_size><has_formal_cpg>true"
      "</has_formal_cpg><num_ft_point>0</num_ft_point><num_ft_final>1</num_ft_final>"
      "<num_ft_final_max>1</num_ft_final_max></misc>";
  loaded l(s);
  l.load();
  const ph::pginfo& pgi = l.context.point_groups().pg_entries[0].pgi;
  // An exactly surveyed point is marked as fixed and keeps its static weight of 0.5.
  EXPECT_TRUE(pgi.record(0)._fixed);
  EXPECT_DOUBLE_EQ(pgi.record(0).weight, 0.5);
  EXPECT_DOUBLE_EQ(pgi.record(1).weight, 0.0) << "a passive point weighs nothing";
  // In this fine tuning project the point group may be neither scaled, rotated nor moved as a
  // whole.
  EXPECT_FALSE(pgi.restriction.scaling_enabled);
  EXPECT_FALSE(pgi.restriction.rotation_enabled);
  EXPECT_FALSE(pgi.restriction.translation_enabled);
  EXPECT_TRUE(l.context.point_groups().has_formal_cpg);
}

TEST(CoreLoader, NoPointGroupOfTypeCamera) {
  project_desc s;
  // With no group of type camera the index is -1, so code that uses i_pg_camera has to test it
  // before indexing with it.
  s.pg_type = "OBJECT";
  loaded l(s);
  l.load();
  EXPECT_EQ(l.context.point_groups().i_pg_camera, -1);
  EXPECT_EQ(l.loader.num_p(0), 0);
  // The project has a single point group, and the access is range checked: index 1 throws instead
  // of reading past the end.
  EXPECT_THROW(l.loader.num_p(1), std::out_of_range);
}

TEST(CoreLoader, EmptyResultProject) {
  // The generator is called without reading any XML first, so the node classes are registered here
  // explicitly.
  loader_test::register_once();
  // The generator returns a raw pointer, which the unique_ptr takes over; the new project has no
  // children yet.
  std::unique_ptr<project_cls> p(gen_project_node());
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(p->children.empty());
}

}  // namespace

namespace core_loader_test {

using ph::edge_blending;

TEST(Blending, RampAndEdges) {
  // The ramp is 3x^2 - 2x^3: at 0.25 this is 0.1875 - 0.03125 = 0.15625, and at 0.5 it is 0.5.
  EXPECT_DOUBLE_EQ(edge_blending::kubisch(0.5), 0.5);
  EXPECT_DOUBLE_EQ(edge_blending::kubisch(0.25), 0.15625);
  struct row {
    const char* name;
    double x, y, expected;
  };
  // The image runs from -1 to 1 and the band is 0.2 wide. At x = -0.9 the point is 0.1 from the
  // border, half way into the band, giving 0.5. In the corner the distance counts from the band's
  // inner corner: it is half a band away in both directions, so the ramp is taken at 1 - sqrt(0.5)
  // = 0.2929 and gives 0.2071, not the product 0.25.
  const std::vector<row> rows = {
      {"centre", 0, 0, 1.0},
      {"left band", -0.9, 0, 0.5},
      {"corner", -0.9, -0.9, edge_blending::kubisch(1 - std::sqrt(0.5))},
      {"on the border", -1, 0, 0.0},
  };
  const edge_blending e;
  for (const row& r : rows)
    EXPECT_NEAR(e.weight(r.x, r.y, 0.2, 0.2), r.expected, kTight) << r.name;
  // Repeats the corner with a number written out, independent of kubisch(), which the expected
  // value in the table itself uses.
  EXPECT_NEAR(e.weight(-0.9, -0.9, 0.2, 0.2), 0.2071, kLoose);
}

TEST(Blending, TimelineRuns) {
  struct row {
    const char* name;
    int lo, hi, n;
    std::vector<std::pair<int, double>> frames;  // frame, weight
  };
  const auto K = edge_blending::kubisch;
  // A run includes lo and excludes hi, so with {10, 30} the last frame is 29 and frame 30 keeps
  // the 0.5 it was given. With width 4 the ramp rises by quarters: 1/4 at frame 10, 3/4 at 12 and
  // the full weight from 13, and it falls the same way from 26 to 29. A run of three frames is too
  // short for two such ramps, and each end gets half. A run over the whole range is not ramped at
  // all.
  const std::vector<row> rows = {
      {"no width", 10, 30, 0, {{9, 0.0}, {10, 1.0}, {29, 1.0}}},
      {"width 4", 10, 30, 4,
       {{9, 0.0}, {10, K(0.25)}, {12, K(0.75)}, {13, 1.0}, {26, 1.0}, {27, K(0.75)},
        {29, K(0.25)}, {30, 0.5}}},
      {"whole range", 0, 100, 4, {{0, 1.0}, {99, 1.0}}},
      {"short run", 10, 13, 4, {{10, K(0.5)}, {11, 1.0}, {12, K(0.5)}}},
  };
  for (const row& r : rows) {
    ph::timeline_blending t(100);
    t.intervals[3].insert_interval(r.lo, r.hi);
    // The 0.5 is there to be overwritten: inside a run blend_edges() sets the weight, as the 1.0
    // in the middle shows, and does not multiply it.
    t.weights[3].assign(100, 0.5);
    // The same index, 3, selects the intervals and the weights, so both have to be filled before
    // the call.
    ph::blend_edges(t, 3, r.n);
    for (const auto& [f, w] : r.frames)
      EXPECT_NEAR(t.weights[3][static_cast<std::size_t>(f)], w, kTight) << r.name << " frame " << f;
  }
}

TEST(Blending, RayWeightsByMode) {
  struct row {
    const char* name;
    std::string weighting, calc, blending;
    double expected;  // at frame 2 of a point tracked in frames 0..3
    bool fixed;
  };
  const std::string off =
      "<timeline><enabled>false</enabled></timeline><position><enabled>false</enabled></position>";
  // The automatic row has timeline blending on, but the track spans all four frames of the camera,
  // so there is no edge to ramp and the weight stays 1. In the edge row the static 0.5 is
  // multiplied by 0.5, because x = -0.9 lies half way into the blended border.
  const std::vector<row> rows = {
      {"static", "WEIGHTING_STATIC", "POINT_ACTIVE", off, 0.5, true},
      {"auto", "WEIGHTING_AUTO", "POINT_ACTIVE",
       "<timeline><enabled>true</enabled><range>10</range></timeline>"
       "<position><enabled>false</enabled></position>",
       1.0, false},
      {"passive", "WEIGHTING_STATIC", "POINT_PASSIVE", off, 0.0, true},
      {"edge", "WEIGHTING_STATIC", "POINT_ACTIVE",
       "<timeline><enabled>false</enabled></timeline>"
       "<position><enabled>true</enabled><x>0.1</x><y>0.1</y></position>",
       0.5 * 0.5, true},
  };
  for (const row& r : rows) {
    project_desc s;
    point_desc p;
    p.segments = {{{0, 4}}};
    p.x = -0.9;
    p.y = 0;
    p.weighting = r.weighting;
    p.calc = r.calc;
    p.blending = r.blending;
    s.points = {p};
    loaded l(s);
    l.load();
    const ph_strahl_eintrag* ray = l.context.get_kgs(0).sbs[0].entries[2].second.rays.find(0);
    ASSERT_NE(ray, nullptr) << r.name;
    EXPECT_NEAR(ray->u_orig.w, r.expected, kTight) << r.name;
    // The flag tells automatic weighting from a given weight: it is false for the automatic row
    // alone, and a passive point keeps it although its weight is 0.
    EXPECT_EQ(ray->u_orig.fixed, r.fixed) << r.name;
  }
}

// A dynamic weight below 0 weighs nothing; one beyond the bound of the core's products fails
// the load, naming the point and the value.
TEST(Blending, DynamicWeightsUpToTheBound) {
  // The bound itself is taken from the loader's constant, so the row stays on the bound if that
  // constant is changed.
  const struct {
    const char* name;
    double curve;          // the weighting curve's value at every frame
    double expected;       // the ray's weight
    const char* refused;   // the loader's error, or null
  } rows[] = {
      {"below 0", -2, 0.0, nullptr},
      {"at the bound", ph::core_loader::max_weight, ph::core_loader::max_weight, nullptr},
      {"beyond the bound", 1e101, 0,
       "mrv4xml::error: invalid value in point group 0, point 0: weight = 1e+101"},
  };
  for (const auto& r : rows) {
    project_desc s;
    point_desc p;
    p.segments = {{{0, 4}}};
    p.weighting = "WEIGHTING_DYNAMIC";
    s.points = {p};
    std::ostringstream weighting;
    // With 17 digits the bound survives the way through the text unchanged; rounded to the default
    // six, it could come back as a different double and miss the bound.
    weighting.precision(17);
    weighting << "</dbid_camera><weighting><curve><f_default>" << r.curve
              << "</f_default></curve></weighting><segments>";
    std::string text = xml(s);
    const std::string at = "</dbid_camera><segments>";
    // The weighting is put into the finished XML, between the camera id and the segments of the
    // point. If the marker were not found, replace() would throw, so a changed fixture text cannot
    // go unnoticed.
    text.replace(text.find(at), at.size(), weighting.str());
    // The fixture is built from a default description, and its project is then exchanged for the
    // one read from the edited text, before anything is loaded.
    loaded l{project_desc{}};
    l.project = read_project(text);
    ASSERT_NE(l.project, nullptr) << r.name;
    if (r.refused != nullptr) {
      EXPECT_EQ(error_text<ph::error_invalid_value>([&] { l.load(); }), r.refused) << r.name;
      continue;
    }
    l.load();
    const ph_strahl_eintrag* ray = l.context.get_kgs(0).sbs[0].entries[2].second.rays.find(0);
    ASSERT_NE(ray, nullptr) << r.name;
    // The weight from the curve reaches the ray without scaling, so it is compared exactly; -2 has
    // become 0.
    EXPECT_EQ(ray->u_orig.w, r.expected) << r.name;
  }
}

}  // namespace

namespace core_loader_test {

ph::rs_correction_3p model_3p(double row_span, double time_shift) {
  ph::rs_correction_3p m;
  // An image of 10000 rows at 25 frames per second. With that many rows a row's share of the
  // read-out time is fine enough to compare with simple fractions.
  m.init(1, 10000, -1, 1, 1, -1, 25.0);
  m.set_spans(row_span, 0);
  m.time_shift = time_shift;
  return m;
}

TEST(RollingShutter, RowsAndModels) {
  ph::rs_correction_3p m = model_3p(1.0, 0);
  EXPECT_NEAR(m.get_time_offset({0, 1}), 0.0, kTight) << "top row";
  // The bottom row is row 9999 of 10000, so it is captured one row short of the full read-out
  // span.
  EXPECT_NEAR(m.get_time_offset({0, -1}), 9999.0 / 10000, kTight) << "bottom row";

  // A stationary point stays where it is, for every target.
  ph::rs_correction_3p still = model_3p(0, 0);
  for (int target : {0, 1, 2}) {
    // The last argument says which of the three positions is to be corrected. With all three
    // equal, each target must come out unchanged.
    still.set_points({0.3, 0.2}, {0.3, 0.2}, {0.3, 0.2}, target);
    const umath::vek2d p = still.get_corrected_pos();
    EXPECT_NEAR(p[0], 0.3, kTight) << target;
    EXPECT_NEAR(p[1], 0.2, kTight) << target;
  }

  // Capture times exactly linear: the linear formula, whatever the position curve.
  ph::rs_correction_3p lin = model_3p(0, 0.01);
  lin.set_points({0.0, 0.5}, {0.1, 0.5}, {0.4, 0.5}, 1);
  // Without a read-out span the three capture times are evenly spaced and the quadratic term is
  // exactly 0. A solution that divides by it would fail, so the linear one has to be taken.
  EXPECT_EQ(lin.a[0], 0.0);
  // Index 0 holds the coefficients for time and index 1 those for x. The time equation is solved
  // for lambda, which is then put into the position curve, whose own quadratic term is not 0.
  const double lambda = (-0.01 - lin.c[0]) / lin.b[0];
  EXPECT_NEAR(lin.get_corrected_pos()[0], (lin.a[1] * lambda + lin.b[1]) * lambda + lin.c[1],
              kTight);

  // Half a frame of read-out on row 5000, moving sideways: a quarter of a frame back.
  ph::rs_correction_3p half = model_3p(0.5 / 25.0, 0);
  // Just below the middle of the image, which puts the point on row 5000 rather than on the border
  // between two rows. Half of the half-frame span gives a quarter of a frame, and at 0.1 per frame
  // that is 0.025.
  const double y = -1e-9;
  half.set_points({0.0, y}, {0.1, y}, {0.2, y}, 1);
  EXPECT_NEAR(half.get_corrected_pos()[0], 0.1 - 0.025, kLoose);

  ph::rs_correction_2p two;
  two.init(1, 10000, -1, 1, 1, -1, 25.0);
  two.set_spans(0, 0);
  two.set_points({0.0, 0.0}, {0.0, 0.0}, 0);
  // Set by hand after set_points(), which has filled in the coefficients; the slope of time is a
  // divisor, and 0 must not lead to an infinite lambda.
  two.m[0] = 0;  // capture times that do not advance
  EXPECT_EQ(two.get_lambda(1.0), 0.0) << "m_t = 0 gives lambda 0";
}

TEST(RollingShutter, LoaderCorrection) {
  struct row {
    const char* name;
    std::string sync, extra;
    double x;            // stored x of the point in its two frames
    double expected_x;   // x of the ray's image position in frame 0
    const char* message;
  };
  // Both cameras have the same time shift. The second has no footage and so no frame rate to turn
  // times into frames: its position stays at 0.25 and a message names the camera, but the load
  // succeeds.
  const std::vector<row> rows = {
      {"odd mirrors", "<mode>SYNC_PRIMARY</mode><timeshift>0.5</timeshift>"
                      "<odd_mirrors_flag>true</odd_mirrors_flag>",
       "<footage><frame_rate>25</frame_rate></footage>", 0.25, 0.75, ""},
      {"no frame rate", "<mode>SYNC_PRIMARY</mode><timeshift>0.5</timeshift>", "", 0.25, 0.25,
       "core_loader::init_tracks: camera 0: no frame rate, positions left uncorrected"},
  };
  for (const row& r : rows) {
    project_desc s;
    s.cameras[0].sync = r.sync;
    s.cameras[0].extra = r.extra;
    point_desc p;
    // The track covers frames 0 and 1, so frame 0 has a neighbour to derive a motion from.
    p.segments = {{{0, 2}}};
    p.x = r.x;
    s.points = {p};
    loaded l(s);
    l.load();
    const ph_strahl_eintrag* ray = l.context.get_kgs(0).sbs[0].entries[0].second.rays.find(0);
    ASSERT_NE(ray, nullptr) << r.name;
    const umath::vek3d img = ray->img.dir;
    // The direction has length 1, and dividing by -z brings it back to the image plane at z = -1,
    // where x is the image position.
    EXPECT_NEAR(-img[0] / img[2], r.expected_x, kTight) << r.name;
    // The first row has an empty message, which is found in any text, so for that row the position
    // is what is checked.
    EXPECT_NE(l.messages.str().find(r.message), std::string::npos) << r.name;
  }
}

}  // namespace

namespace core_loader_test {

// A rootframe entry on camera dbid 0x10 + k at frame f.
std::string rootframe(int k, int f) {
  return "<rootframe><dbid_camera>" + std::to_string(0x10 + k) + "</dbid_camera><frame>" +
         std::to_string(f) + "</frame></rootframe>";
}

TEST(RootframesAndHints, UserRootframes) {
  // The remaining elements that a point group needs, so that an error in a row comes from its
  // rootframes.
  const std::string rest =
      "<post_filter_settings><mode>FILTER_FOURIER</mode><position_cutoff>1</position_cutoff>"
      "<rotation_cutoff>2</rotation_cutoff></post_filter_settings>"
      "<hints><hint_point_cloud><enabled>false</enabled></hint_point_cloud></hints>";
  struct row {
    const char* name;
    std::string rootframes;
    std::string what, message;
  };
  // Both rootframes in the first row name camera 0 and frame 1. Frame 4 is one past the four
  // frames of a camera, and there is no camera 7. The letter in the message tells which of the two
  // entries is at fault: a is the first, b the second.
  const std::vector<row> rows = {
      {"identical", rootframe(0, 1) + rootframe(0, 1), "mrv4xml::error: rootframes are identical",
       ""},
      {"frame count", rootframe(0, 4) + rootframe(1, 1), "mrv4xml::error: invalid frame index",
       " in rootframe a"},
      {"no such camera", rootframe(0, 1) + rootframe(7, 1), "mrv4xml::error: invalid camera",
       " in rootframe b"},
      {"valid", rootframe(0, 2) + rootframe(1, 2), "", ""},
  };
  for (const row& r : rows) {
    project_desc s;
    s.cameras = {camera_desc{}, camera_desc{}};
    s.pgroup_extra = "<auto_rootframes_flag>false</auto_rootframes_flag><rootframes>" +
                     r.rootframes + "</rootframes>" + rest;
    loaded l(s);
    // what() carries the general text and the public member message the place, so both are
    // collected. Errors of other types are not caught and fail the test.
    std::string what, message;
    try {
      l.load();
    } catch (const ph::error_rf_identical& e) {
      what = e.what(), message = e.message;
    } catch (const ph::error_rf_invalid_camera& e) {
      what = e.what(), message = e.message;
    } catch (const ph::error_rf_invalid_frame_index& e) {
      what = e.what(), message = e.message;
    }
    EXPECT_EQ(what, r.what) << r.name;
    EXPECT_EQ(message, r.message) << r.name;
    if (r.what.empty()) {
      const ph::pg_entry& e = l.context.point_groups().pg_entries[0];
      EXPECT_FALSE(e.auto_rootframes_flag) << r.name;
      // The ids in the project have become indices, and the order of the two entries is kept: the
      // second one is camera 1 at frame 2.
      EXPECT_EQ(e.rootframes[1].i_kgs, 1) << r.name;
      EXPECT_EQ(e.rootframes[1].i_frame, 2) << r.name;
      EXPECT_EQ(e.filter_mode, 2) << r.name;
      EXPECT_DOUBLE_EQ(e.rotation_cutoff, 2.0) << r.name;
    }
  }
}

TEST(RootframesAndHints, Hints) {
  struct row {
    const char* name;
    std::string hints;
    std::string error;  // empty: loads
  };
  // Valid automatic rootframes and filter settings, which leaves the hints as the one part that
  // differs between the rows.
  const std::string pf =
      "<auto_rootframes_flag>true</auto_rootframes_flag><post_filter_settings><mode>FILTER_OFF"
      "</mode><position_cutoff>1</position_cutoff><rotation_cutoff>2</rotation_cutoff>"
      "</post_filter_settings>";
  // The valid row names the second point as near and the first as far, the reverse of their order
  // in the group, so a loader that mixed them up would be noticed. Leaving out the hints
  // altogether is an error on the enabled leaf.
  const std::vector<row> rows = {
      {"no hints", "", "null pointer: enabled"},
      {"near and far",
       "<hints><hint_point_cloud><enabled>true</enabled><dbid_point_near>4097</dbid_point_near>"
       "<dbid_point_far>4096</dbid_point_far></hint_point_cloud></hints>",
       ""},
      // A hint naming a point the project lacks keeps the lookup's text and says which.
      {"near names no point",
       "<hints><hint_point_cloud><enabled>true</enabled><dbid_point_near>4095</dbid_point_near>"
       "<dbid_point_far>4096</dbid_point_far></hint_point_cloud></hints>",
       "object not found: accessor::find_point_node(0x4095) in point group 0, hint point cloud: "
       "dbid_point_near 0x4095, no point 0x4095"},
      {"far names no point",
       "<hints><hint_point_cloud><enabled>true</enabled><dbid_point_near>4097</dbid_point_near>"
       "<dbid_point_far>4098</dbid_point_far></hint_point_cloud></hints>",
       "object not found: accessor::find_point_node(0x4098) in point group 0, hint point cloud: "
       "dbid_point_far 0x4098, no point 0x4098"},
  };
  for (const row& r : rows) {
    project_desc s;
    s.points = {point_desc{}, point_desc{}};
    s.pgroup_extra = pf + r.hints;
    loaded l(s);
    const std::string text = error_text<std::exception>([&] { l.load(); });
    if (!r.error.empty()) {
      EXPECT_NE(text.find(r.error), std::string::npos) << r.name << ": " << text;
      continue;
    }
    // This is the text that error_text() returns when the call ends without an exception.
    EXPECT_EQ(text, "(nothing thrown)") << r.name;
    const ph::pginfo& pgi = l.context.point_groups().pg_entries[0].pgi;
    EXPECT_TRUE(pgi.hint_enabled) << r.name;
    // The hints are stored as positions within the group: id 4097 is point 1 and id 4096 is point
    // 0.
    EXPECT_EQ(pgi.hint_i_p_near, 1) << r.name;
    EXPECT_EQ(pgi.hint_i_p_far, 0) << r.name;
  }

  // A point whose index leaf lies outside the group is refused before a hint reads it: its
  // index is not its position.
  project_desc bad;
  bad.points = {point_desc{}};
  bad.pgroup_extra = pf + "<hints><hint_point_cloud><enabled>true</enabled><dbid_point_near>"
                          "4096</dbid_point_near><dbid_point_far>4096</dbid_point_far>"
                          "</hint_point_cloud></hints>";
  loaded l(bad);
  // Changed in the tree after reading, since the fixture writes an index that fits. The point is
  // at position 0 and now claims to be number 5.
  l.project->pgroups[0]->points[0]->index->value = 5;
  EXPECT_EQ(error_text<ph::error_inconsistent_project>([&] { l.load(); }),
            "mrv4xml::error: inconsistent project in point group 0, point 0: index 5, at "
            "position 0");
}

}  // namespace

namespace core_loader_test {

// A camera whose position channels are locked gets the path-locked class of its locks, with
// every frame's stored position as its reference and the unlocked components 0; a missing
// frame fails the load.
TEST(CameraConstraints, PositionPathLocks) {
  // Writes the constraint elements with the given locks on position and none on rotation, so that
  // the position constraint alone is under test.
  auto position = [](bool x, bool y, bool z, const std::string& frames) {
    auto b = [](bool v) { return std::string(v ? "true" : "false"); };
    return "<constraints><position><type>PCONSTR_LOCK_CHANNELS</type><lock_channel_x>" + b(x) +
           "</lock_channel_x><lock_channel_y>" + b(y) + "</lock_channel_y><lock_channel_z>" +
           b(z) + "</lock_channel_z></position><rotation><type>RCONSTR_NONE</type>"
           "<lock_channel_x>false</lock_channel_x><lock_channel_y>false</lock_channel_y>"
           "<lock_channel_z>false</lock_channel_z></rotation><frames>" + frames +
           "</frames></constraints>";
  };
  // Frame f stores the position (f, f + 10, f + 20), so each channel and each frame has a value of
  // its own and a swapped one would show.
  auto frame = [](int f) {
    const std::string v = std::to_string(f);
    return "<frame><position_3d>" + v + " " + std::to_string(f + 10) + " " +
           std::to_string(f + 20) + "</position_3d><roteuler_3d>0 0 0</roteuler_3d></frame>";
  };
  const std::string four = frame(0) + frame(1) + frame(2) + frame(3);
  const struct {
    const char* name;
    bool x, y, z;
    std::string frames;
    int kind;
    const char* cls;  // null: the load fails
  } rows[] = {
      {"x", true, false, false, four, 12, "pos_constraint_path_1_locked"},
      {"y", false, true, false, four, 13, "pos_constraint_path_1_locked"},
      {"x and y", true, true, false, four, 14, "pos_constraint_path_2_locked"},
      {"x and z", true, false, true, four, 16, "pos_constraint_path_2_locked"},
      {"x, y and z", true, true, true, four, 18, "pos_constraint_path_3_locked"},
      {"frames missing", true, false, true, frame(0), 16, nullptr},
  };
  for (const auto& r : rows) {
    project_desc s;
    s.cameras[0].constraints = position(r.x, r.y, r.z, r.frames);
    loaded l(s);
    if (r.cls == nullptr) {
      // One stored frame for a camera of four: the path needs a reference for each frame, and the
      // load fails rather than leaving frames without one.
      EXPECT_ANY_THROW(l.load()) << r.name;
      continue;
    }
    l.load();
    const ph::constraint_info& ci = l.context.cameras().kgs_entries[0].ci;
    EXPECT_EQ(ci.pos_kind, r.kind) << r.name;
    EXPECT_STREQ(ci.pos_constraint->classname(), r.cls) << r.name;
    // The cast to a reference throws std::bad_cast if the class is not a path, which fails the
    // test instead of going on with a null pointer.
    const auto& path = dynamic_cast<const pntc2::pos_constraint_path_base&>(*ci.pos_constraint);
    ASSERT_EQ(path.num_frames(), 4) << r.name;
    for (int f = 0; f < 4; ++f) {
      // For x and z locked, frame 2 has to give (2, 0, 22): the stored 12 on the free y channel
      // must not be handed over.
      const umath::vek3d want{r.x ? f : 0.0, r.y ? f + 10.0 : 0.0, r.z ? f + 20.0 : 0.0};
      EXPECT_EQ(path.get_position(f), want) << r.name << " frame " << f;
    }
    EXPECT_FALSE(path.is_constant) << r.name;
  }

  // A camera without a constraints element is not taken as unconstrained; the missing lock leaf
  // fails the load.
  project_desc missing;
  missing.cameras[0].constraints = "";
  loaded m(missing);
  const std::string null_text = error_text<kivxml::error::null_pointer>([&] { m.load(); });
  EXPECT_NE(null_text.find("null pointer: lock_channel_x"), std::string::npos) << null_text;
}

// The rotation constraint of a camera: its class, and the locked channels handed over as
// (phi, the, psi) = (y, x, z) in radians; angles it cannot take fail the load.
TEST(CameraConstraints, RotationKindsAndChannels) {
  // The counterpart of the helper above, with position left free. All three rotation channels are
  // locked or none is.
  auto rotation = [](const std::string& type, bool locks, const std::string& frames) {
    const std::string lock = locks ? "true" : "false";
    return "<constraints><position><type>PCONSTR_NOTHING</type><lock_channel_x>false"
           "</lock_channel_x><lock_channel_y>false</lock_channel_y><lock_channel_z>false"
           "</lock_channel_z></position><rotation><type>" +
           type + "</type><lock_channel_x>" + lock + "</lock_channel_x><lock_channel_y>" + lock +
           "</lock_channel_y><lock_channel_z>" + lock + "</lock_channel_z></rotation><frames>" +
           frames + "</frames></constraints>";
  };
  auto frame = [](const std::string& angles) {
    return "<frame><position_3d>0 0 0</position_3d><roteuler_3d>" + angles +
           "</roteuler_3d></frame>";
  };
  // Frame 0 has three different angles, which exposes a wrong order of channels, and frame 1 has
  // 90 degrees on x alone.
  const std::string four = frame("10 20 30") + frame("90 0 0") + frame("0 0 0") + frame("0 0 0");
  const std::string guard =
      "ph::core_loader::init_kgs_constraints: couldn't transfer data to rotational path "
      "constraint\n";
  const struct {
    const char* name;
    std::string constraints;
    const char* cls;  // null: the load fails
  } rows[] = {
      {"constant", rotation("RCONSTR_CONST", false, ""), "rot_constraint_const"},
      {"three channels", rotation("RCONSTR_LOCK_CHANNELS", true, four),
       "rot_constraint_path_3_locked"},
      {"frames missing", rotation("RCONSTR_LOCK_CHANNELS", true, frame("1 2 3")), nullptr},
      {"angle not finite", rotation("RCONSTR_LOCK_CHANNELS", true, four), nullptr},
  };
  // 90 degrees on the x channel alone: the one-angle path of the, locked at pi / 2.
  {
    project_desc s;
    // Starts with all locks on and then switches off y and z by replacing their text, which leaves
    // x as the single locked channel.
    std::string x_only = rotation("RCONSTR_LOCK_CHANNELS", true, four);
    for (const char* ch : {"y", "z"}) {
      const std::string open = std::string("<lock_channel_") + ch + ">true";
      x_only.replace(x_only.find(open), open.size(), std::string("<lock_channel_") + ch + ">false");
    }
    s.cameras[0].constraints = x_only;
    loaded l(s);
    l.load();
    const auto& p = dynamic_cast<const pntc2::rot_constraint_path_1_locked&>(
        *l.context.cameras().kgs_entries[0].ci.rot_constraint);
    // The lock on x is a lock on the angle called the, in line with the order (y, x, z) stated
    // above.
    EXPECT_EQ(p.lock, pntc2::rot_lock_the);
    // Frame 1 holds 90 degrees on x, which has to come out as the double nearest to pi / 2
    // exactly. Frame 0, with 10 degrees, may differ in the last digits.
    EXPECT_EQ(p.subspaces.at(1)->obj().const_angle(), 1.5707963267948966);
    EXPECT_NEAR(p.subspaces.at(0)->obj().const_angle(), 10 * M_PI / 180, 1e-15);
  }
  for (const auto& r : rows) {
    project_desc s;
    s.cameras[0].constraints = r.constraints;
    loaded l(s);
    // The text of this row holds valid angles; one angle of frame 2 is replaced after reading, so
    // the nan is met by the loader and not by the parser.
    if (std::string(r.name) == "angle not finite")
      l.project->cameras[0]->constraints_in_camera->frames_in_constraints[2]->roteuler_3d->value[1] =
          NAN;
    if (r.cls == nullptr) {
      EXPECT_ANY_THROW(l.load()) << r.name;
      // Both failing rows report that the rotation data could not be handed over, in addition to
      // the exception.
      EXPECT_NE(l.messages.str().find(guard), std::string::npos) << r.name << l.messages.str();
      continue;
    }
    l.load();
    const ph::constraint_info& ci = l.context.cameras().kgs_entries[0].ci;
    EXPECT_STREQ(ci.rot_constraint->classname(), r.cls) << r.name;
    const auto* p = dynamic_cast<const pntc2::rot_constraint_path_3_locked*>(
        ci.rot_constraint.get());
    // The constant constraint has no frames to compare, so only the row with three locked channels
    // goes on.
    if (p == nullptr) continue;
    ASSERT_EQ(p->num_frames(), 4) << r.name;
    constexpr double rad = M_PI / 180;
    // The stored angles of frame 0 are 10, 20, 30 for x, y, z and are passed as 20, 10, 30: y
    // comes first, then x, then z.
    const pntc2::quat want[] = {pntc2::quat_of_angles(20 * rad, 10 * rad, 30 * rad),
                                pntc2::quat_of_angles(0, 90 * rad, 0)};
    for (int f = 0; f < 2; ++f)
      EXPECT_LT(umath::norm2(umath::to_vektor(p->rotq_locked[f]) - umath::to_vektor(want[f])),
                1e-12)
          << r.name << " frame " << f;
  }
}

}  // namespace

namespace core_loader_test {

TEST(PointGroupConstraints, DistancePlaneBall) {
  const std::string pf =
      "<auto_rootframes_flag>true</auto_rootframes_flag><post_filter_settings><mode>FILTER_OFF"
      "</mode><position_cutoff>1</position_cutoff><rotation_cutoff>2</rotation_cutoff>"
      "</post_filter_settings><hints><hint_point_cloud><enabled>false</enabled>"
      "</hint_point_cloud></hints>";
  struct row {
    const char* name;
    std::string constraints;
    std::size_t n_constraints;
    std::string error;  // a load that fails: the start of its text
    std::string warning;
    // Indexed by the point's position in its group. The list is left empty for rows that fail,
    // since nothing is read after the error.
    std::vector<int> pntc;  // per point record: its constraint's index in the set, or -1
  };
  const std::string warning =
      "core_loader::init_pg_constraints: warning, couldn't initialize distance constraint.";
  // In the first row the second distance names a point that does not exist: it is dropped with a
  // warning and the load goes on, whereas a position constraint on a missing point fails the load.
  // The constraint of type NONE adds nothing, which leaves two. Point 0 is in the distance (index
  // 0), point 1 in the distance and the plane (index 1), and point 2 in neither, giving {0, 1,
  // -1}.
  const std::vector<row> rows = {
      {"distance and plane",
       "<distance_constraints><distance_constraint><dbid>70</dbid><dbid_point_1>4096</dbid_point_1>"
       "<dbid_point_2>4097</dbid_point_2><distance>2</distance></distance_constraint>"
       "<distance_constraint><dbid>71</dbid><dbid_point_1>4096</dbid_point_1>"
       "<dbid_point_2>9999</dbid_point_2>"
       "<distance>2</distance></distance_constraint></distance_constraints>"
       "<position_constraints><position_constraint><dbid_point>4097</dbid_point><type>"
       "FIXED_PLANE</type><normal_3d>0 1 0</normal_3d></position_constraint>"
       "<position_constraint><dbid_point>4096</dbid_point><type>NONE</type>"
       "</position_constraint></position_constraints>",
       2, "", warning, {0, 1, -1}},
      {"plane on the middle point",
       "<position_constraints><position_constraint><dbid_point>4097</dbid_point><type>"
       "FIXED_PLANE</type><normal_3d>0 1 0</normal_3d></position_constraint>"
       "</position_constraints>",
       1, "", "", {-1, 0, -1}},
      {"distance constraint id twice",
       "<distance_constraints><distance_constraint><dbid>70</dbid><dbid_point_1>4096"
       "</dbid_point_1><dbid_point_2>4097</dbid_point_2><distance>2</distance>"
       "</distance_constraint><distance_constraint><dbid>70</dbid><dbid_point_1>4097"
       "</dbid_point_1><dbid_point_2>4098</dbid_point_2><distance>3</distance>"
       "</distance_constraint></distance_constraints>",
       0,
       "mrv4xml::error: duplicate id in point group 0, distance constraint 1: dbid 0x70, as "
       "point group 0, distance constraint 0",
       "", {}},
      {"plane on a point the project lacks",
       "<position_constraints><position_constraint><dbid_point>9999</dbid_point><type>"
       "FIXED_PLANE</type><normal_3d>0 1 0</normal_3d></position_constraint>"
       "</position_constraints>",
       0,
       "object not found: accessor::find_point_node(0x9999) in point group 0, position "
       "constraint 0: dbid_point 0x9999, no point 0x9999",
       "", {}},
      {"ball without radius",
       "<position_constraints><position_constraint><dbid_point>4096</dbid_point><type>BALL"
       "</type></position_constraint></position_constraints>",
       0, "null pointer: radius", "", {}},
      {"none", "", 0, "", "", {-1, -1, -1}},
  };
  for (const row& r : rows) {
    project_desc s;
    s.points = {point_desc{}, point_desc{}, point_desc{}};
    s.pgroup_extra = pf + "<constraints>" + r.constraints + "</constraints>";
    loaded l(s);
    std::string text;
    // The load is wrapped by hand because rows that succeed and rows that fail with different
    // error classes go through the same lines; an empty text means success.
    try {
      l.load();
    } catch (const std::exception& e) {
      text = e.what();
    }
    if (!r.error.empty()) {
      EXPECT_NE(text.find(r.error), std::string::npos) << r.name << ": " << text;
      continue;
    }
    EXPECT_EQ(text, "") << r.name;
    const pntc2::conset_pgroup& set = l.context.point_groups().pg_entries[0].pgi.conset;
    EXPECT_EQ(set.constraints.size(), r.n_constraints) << r.name;
    // The mapper is there even if the group has no constraints, so code that uses the set need not
    // test for it.
    EXPECT_NE(set.mapper, nullptr) << r.name << ": a fresh mapper";
    // The constraints refer to the mapper of their own set. One left pointing to another set's
    // mapper would map its points through the wrong object.
    for (const pntc2::constraint_base* c : set.constraints) EXPECT_EQ(c->mapper, set.mapper);
    EXPECT_NE(l.messages.str().find(r.warning), std::string::npos) << r.name;
    // The later of two constraints naming a point is the one its record names.
    const ph::pginfo& pgi = l.context.point_groups().pg_entries[0].pgi;
    for (std::size_t i = 0; i < r.pntc.size(); ++i)
      EXPECT_EQ(pgi.record(static_cast<int>(i)).pntc, r.pntc[i]) << r.name << ", point " << i;
  }
}

}  // namespace

namespace core_loader_test {

TEST(Frames, StoredPosesAboveTheLowestStatus) {
  project_desc s;
  const std::string pose =
      "<position_3d>1 2 3</position_3d><rotation_3d>1 0 0 0 1 0 0 0 1</rotation_3d>";
  // The first two frames carry a status but no pose, so a loader that read their position
  // regardless would fail on a missing leaf.
  s.pg_camera = "<frames><frame><status>FAILED</status></frame><frame><status>UNDEFINED"
                "</status></frame><frame><status>EXTRAPOLATED</status>" + pose +
                "</frame><frame><status>CALCULATED</status>" + pose + "</frame></frames>";
  loaded l(s);
  // Calls the loader directly to pass the lowest status to be taken over: frames stored as
  // EXTRAPOLATED or better bring their pose with them.
  l.loader.load(l.project.get(), l.context, 1, ph::core_loader::points_survey, ph::EXTRAPOLATED);
  const ph_sbsequenz& sbs = l.context.get_kgs(0).sbs[0];
  // The stored FAILED does not reach the core: a frame below the threshold is loaded as UNDEFINED,
  // ready to be calculated afresh.
  const std::vector<int> status = {ph::UNDEFINED, ph::UNDEFINED, ph::EXTRAPOLATED, ph::CALCULATED};
  for (int f = 0; f < 4; ++f) {
    const ph_sbuendel& b = sbs.entries[static_cast<std::size_t>(f)].second;
    EXPECT_EQ(b.status, status[static_cast<std::size_t>(f)]) << "frame " << f;
    if (f >= 2) {
      EXPECT_NEAR(b.pos[2], 3.0, kTight) << "frame " << f;
    }
  }
}

}  // namespace

namespace core_loader_test {

using namespace loader_test;

// The curves the calculation evaluates per frame: a lens parameter's curve or surface (at the
// frame's focal length, focus distance or both) and the focus distance it is read at. A value
// that is not finite at some frame fails the load, naming lens, camera, frame and parameter.
TEST(CoreLoader, CurveValuesMustBeFinite) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The parameter has a constant value, a curve and a surface at once. The distortion mode decides
  // which of them is evaluated, so the same parameter serves each row.
  const std::string k1 =
      "<value><d>0.1</d></value>" + curve_xml(0.2, {{4.0, 0.3}, {4.5, 0.35}, {5.0, 0.4}}) +
      "<surface><f_default>0</f_default><vertices><vertex><x>5</x><y>100</y><f>0.25</f>"
      "</vertex></vertices></surface>";
  using spoil_fn = void (*)(project_cls& p, double v);
  // Spoils the value of the last vertex, the one at 5.0, and leaves the first two intact, so the
  // error depends on where the curve is read.
  const spoil_fn curve_end = [](project_cls& p, double v) {
    p.lenses[0]->lens_distortion_model->ld_pars[0]->curve->vertices[2]->py->set(v);
  };
  struct row {
    const char* expected;
    const char* mode;
    spoil_fn spoil;
    double value;
  };
  // At a focal length of 4 cm the curve is read at its first vertex and is finite; at 4.5 cm the
  // segment up to the spoiled vertex begins, hence frame 1. Read by focus distance, 100 lies
  // beyond the last vertex and frame 0 already gets the bad value. An infinite focus distance is
  // reported as the camera's own value, before a parameter is read with it.
  const row rows[] = {
      // Frames 0 and 1 take the curve at 4 and 4.5 cm: the last segment starts at frame 1.
      {"in lens 0, camera 0, frame 1: ld_par k1 = nan", "DISTORTION_THRU_FOCAL_LENGTH",
       curve_end, nan},
      {"in lens 0, camera 0, frame 0: ld_par k1 = inf", "DISTORTION_THRU_FOCUS_DISTANCE",
       curve_end, inf},
      {"in camera 0, frame 0: focus_distance_cm = -inf", "DISTORTION_THRU_FOCUS_DISTANCE",
       [](project_cls& p, double v) { p.cameras[0]->focus->value_cm->set(v); }, -inf},
      {"in lens 0, camera 0, frame 0: ld_par k1 = nan", "DISTORTION_THRU_FOCAL_AND_FOCUS",
       [](project_cls& p, double v) {
         p.lenses[0]->lens_distortion_model->ld_pars[0]->surface->vertices2[0]->f->set(v);
       },
       nan},
  };
  for (const row& r : rows) {
    project_desc d;
    // The model name belongs to no known model, yet the expected error is about the parameter's
    // value, so the check does not depend on the model being found.
    d.lenses[0].model = "<name>no such model</name><pars><par><name>k1</name><type>"
                        "ADJUSTABLE_DOUBLE</type>" + k1 + "</par></pars>";
    d.lenses[0].extra = std::string("<dynamic_distortion_mode>") + r.mode +
                        "</dynamic_distortion_mode>";
    // Focal length 4 cm at frame 0, 4.5 at frame 1, 5 from frame 2 on; focus distance 100 cm.
    d.cameras[0].focal =
        "<mode>DYNAMIC</mode><enabled>false</enabled>" + curve_xml(4.0, {{1, 4.0}, {3, 5.0}});
    // A static distance of 100 cm matches the y of the surface's vertex, and it is the leaf that
    // the third row overwrites.
    d.cameras[0].extra = "<focus><mode>STATIC</mode><value_cm>100</value_cm></focus>";
    loaded l(d);
    ASSERT_NE(l.project, nullptr) << r.expected;
    r.spoil(*l.project, r.value);
    const std::string text = error_text<ph::error_invalid_value>([&] { l.load(); });
    EXPECT_NE(text.find(r.expected), std::string::npos) << r.expected << ": " << text;
  }
}

// The eyes of a rig film the same frames: a secondary with fewer frames than its primary is
// refused, naming both.
TEST(CoreLoader, StereoSecondaryHoldsItsPrimarysFrames) {
  project_desc s = stereo_rig();
  // The primary now has eight frames, while the secondary keeps the default of four. Frames 4 to 7
  // of the primary would have no counterpart in the other eye.
  s.cameras[0].b = 8;
  loaded l(s);
  ASSERT_NE(l.project, nullptr);
  EXPECT_EQ(error_text<ph::error_invalid_stereo_project>([&] { l.load(); }),
            "mrv4xml::error: invalid stereo project in camera 1: frame_range gives 4 frames, "
            "primary camera 0 8");
}

}  // namespace core_loader_test
