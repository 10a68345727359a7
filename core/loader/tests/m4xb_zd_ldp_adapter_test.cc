/*
 * Drives the lens adapter from small XML projects and checks both the directions it returns and
 * the calls its model receives. The fixture fills the model database, make() parses a project and
 * builds an adapter on it, init() sets the zoom, init_by_frame() configures the model for a camera
 * and frame, and apply() maps a direction to a unit vector. What reached the model is read from
 * the counting model's log, which the fixture resets for each test.
 */
#include "core/loader/m4xb_zd_ldp_adapter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/loader/accessor.h"
#include "core/loader/tests/counting_model.h"
#include "core/loader/tests/project_text.h"
#include "numerics/umath_error.h"

namespace m4xb_zd_ldp_adapter_test {

using loader_test::curve_xml;
using loader_test::kCountingModel;
using loader_test::log;
using loader_test::read_project;

// kTight is for directions compared with a closed formula. kLoose is for values read from curves,
// and is also the least change that counts as a difference.
constexpr double kTight = 1e-12;
constexpr double kLoose = 1e-9;

// One camera (focal length 3.5 cm fixed, focus distance 120 cm) of one lens with the given
// distortion model, parameters and dynamic mode.
struct lens_spec {
  std::string model = kCountingModel;
  std::string pars{};
  std::string mode = "DISTORTION_STATIC";
  // False leaves the element out altogether, so that reading the width fails.
  bool film_back_width = true;
  // project_xml writes a single lens with id 50; another value makes the camera refer to a lens
  // the project doesn't have, and "0" is the null id.
  std::string dbid_lens = "50";
};

// The strings go into the text unescaped, so pars must be well-formed XML. The numbers written
// here are repeated in kBuiltins and in the fixture's make(), and have to change together with
// them.
std::string project_xml(const lens_spec& s) {
  return "<project><cameras><camera><dbid>10</dbid><dbid_lens>" + s.dbid_lens +
         "</dbid_lens><type>SEQUENCE</type><index>0</index>"
         "<focal><mode>STATIC</mode><value_cm>3.5</value_cm></focal>"
         "<focus><mode>STATIC</mode><value_cm>120</value_cm></focus></camera></cameras>"
         "<lenses><lens><dbid>50</dbid><index>0</index>" +
         (s.film_back_width ? "<film_back_width_cm>2.4</film_back_width_cm>" : "") +
         "<film_back_height_cm>1.8</film_back_height_cm><lco_x_cm>0.01</lco_x_cm>"
         "<lco_y_cm>-0.02</lco_y_cm><pixel_aspect>1</pixel_aspect>"
         "<dynamic_distortion_mode>" + s.mode + "</dynamic_distortion_mode>"
         "<lens_distortion_model><name>" + s.model + "</name><pars>" + s.pars +
         "</pars></lens_distortion_model></lens></lenses></project>";
}

// rest is the XML that follows the type: the value and, for an adjustable double, its curve and
// surface.
std::string par(const std::string& name, const std::string& type, const std::string& rest) {
  return "<par><name>" + name + "</name><type>" + type + "</type>" + rest + "</par>";
}

// The log lines for the values taken from camera and lens, in the order the model receives them.
// MissingLeafStopsBeforeInitialisation relies on the width coming third.
const std::vector<std::string> kBuiltins = {
    "mrv4_focal_length_cm=3.5", "mrv4_custom_focus_distance_cm=120",
    "mrv4_filmback_width_cm=2.4", "mrv4_filmback_height_cm=1.8",
    "mrv4_lens_center_offset_x_cm=0.01", "mrv4_lens_center_offset_y_cm=-0.02",
    "mrv4_pixel_aspect=1"};

class Adapter : public testing::Test {
 protected:
  // A test's local adapters are gone before TearDown runs, so their models return to a database
  // that still has its entries.
  void SetUp() override { loader_test::reset_models(); }
  void TearDown() override { loader_test::clear_models(); }

  // The adapter reads the project through a plain pointer at each frame change, so project_ has to
  // outlive that use. A further call replaces project_; after it, adapters made earlier must not
  // be sent to another frame. The null check is an EXPECT because an ASSERT can't be used in a
  // function that returns a value.
  std::unique_ptr<ph::m4xb_zd_ldp_adapter> make(const lens_spec& s, double fl = 3.5) {
    project_ = read_project(project_xml(s));
    EXPECT_NE(project_, nullptr);
    return std::make_unique<ph::m4xb_zd_ldp_adapter>(project_.get(), fl, 2.4, 1.8);
  }

  std::unique_ptr<mrv4xml::project_cls> project_;
};

void expect_near(const umath::vek3d& a, const umath::vek3d& b, double tol, const std::string& what) {
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(a[i], b[i], tol) << what << ", component " << i;
}

// ---- The adapter ---------------------------------------------------------------------------

TEST_F(Adapter, CentreMapsToItselfAndScalesAboutIt) {
  auto a = make({.pars = par("k1", "DOUBLE", "<value><d>0.25</d></value>")});
  a->init(1.0, 0.0);
  a->init_by_frame(0, 0);
  ASSERT_NE(a->model(), nullptr);
  // This direction lies at u = v = 0.5, the fixed point of the model's scaling, so k1 has no
  // effect on it.
  expect_near(a->apply({0.0, 0.0, -1.0}), {0.0, 0.0, -1.0}, kTight, "centre");
  // (0.24, 0, -1) lies at u = 0.85; undistorted to 0.9375, that is x = 0.3.
  expect_near(a->apply({0.24, 0.0, -1.0}), umath::unit(umath::vek3d{0.3, 0.0, -1.0}), kTight,
              "scaled by 1 + k1");
  EXPECT_EQ(a->classname(), std::string("m4xb_zd_ldp_adapter"));
  EXPECT_TRUE(a->is_dynamic());
}

// apply against the formula written out with its divisions, the identity model in place.
TEST_F(Adapter, AgreesWithThePlainFormula) {
  auto a = make({});
  a->init(1.3, 0.0);
  // Differs from the 1.8 of the project and the constructor, so the formula with h = 2.0 agrees
  // only if the override is used.
  a->overwrite_parameter("mrv4_filmback_height_cm", 2.0);
  a->init_by_frame(0, 0);
  const double fl = 3.5, w = 2.4, h = 2.0, zoom = 1.3;
  for (const umath::vek3d& p : {umath::vek3d{0.3, -0.2, -1.0}, umath::vek3d{-2.0, 1.0, -0.5},
                                umath::vek3d{0.1, 0.4, 2.0}}) {
    // For (0.3, -0.2, -1), u = 0.9375 and v = 0.15, which lead back to (0.3, -0.2, -1.3) before
    // normalising: the zoom replaces the depth. The second point falls far outside the unit
    // square, at u of about -5.3. The third has positive z and comes out facing forwards, along
    // (-0.05, -0.2, -1.3).
    const double x = p[0] / p[2], y = p[1] / p[2];
    const double u = ((-x) / w) * fl + 0.5, v = ((-y) / h) * fl + 0.5;
    const umath::vek3d plain =
        umath::unit(umath::vek3d{(u - 0.5) * w / fl, (v - 0.5) * h / fl, -zoom});
    expect_near(a->apply(p), plain, kTight, "plain formula");
  }
}

TEST_F(Adapter, ConfiguresOncePerFrameChange) {
  auto a = make({});
  struct step {
    int frame;
    int initialized;
  };
  // Repeating frame 5 costs nothing, but coming back to it after frame 6 configures again: just
  // the latest frame is remembered, not every frame seen.
  const step steps[] = {{5, 1}, {5, 1}, {6, 2}, {5, 3}};
  for (const step& s : steps) {
    a->init_by_frame(0, s.frame);
    EXPECT_EQ(log().initialized, s.initialized) << "frame " << s.frame;
  }
  EXPECT_EQ(log().created, 1) << "one model object for the adapter's life";
  EXPECT_EQ(a->current_frame(), 5);
  const int before = log().destroyed;
  a.reset();
  EXPECT_EQ(log().destroyed, before + 1) << "returned to the database";
}

TEST_F(Adapter, OverridesWinAndReachTheModel) {
  auto a = make({});
  a->init_by_frame(0, 0);
  const umath::vek3d p{0.2, 0.1, -1.0};
  // Taken with k1 = 0, where the direction is merely normalised; the last check of the test needs
  // it to show that the overrides changed the result.
  const umath::vek3d before = a->apply(p);
  a->overwrite_parameter("mrv4_focal_length_cm", 7.0);
  a->overwrite_parameter("mrv4_filmback_width_cm", 4.8);
  a->overwrite_parameter("k1", 0.5);
  EXPECT_EQ(a->fl_cm(), 7.0);
  EXPECT_EQ(a->w_fb_cm(), 4.8);
  EXPECT_EQ(a->h_fb_cm(), 1.8);
  // Drops the calls of the first configuration, so that what remains comes from
  // overwrite_parameters() alone.
  log().calls.clear();
  const int initialized = log().initialized;
  a->overwrite_parameters();
  // Sorted by name, although focal length was overridden first and k1 last.
  const std::vector<std::string> in_name_order = {"k1=0.5", "mrv4_filmback_width_cm=4.8",
                                                  "mrv4_focal_length_cm=7"};
  EXPECT_EQ(log().calls, in_name_order);
  EXPECT_EQ(log().initialized, initialized + 1);
  // u = (0.2 / 4.8) 7 + 0.5 and v likewise, scaled by 1.5 about the centre and back.
  expect_near(a->apply(p), umath::unit(umath::vek3d{0.3, 0.15, -1.0}), kTight, "after overrides");
  EXPECT_GT(std::abs(a->apply(p)[0] - before[0]), kLoose);
}

TEST_F(Adapter, CloneCarriesOverridesButNoModel) {
  auto a = make({});
  a->init(2.0, 0.0);
  a->overwrite_parameter("mrv4_focal_length_cm", 5.0);
  a->init_by_frame(0, 3);
  // clone() hands over a raw pointer that the caller owns.
  std::unique_ptr<ph::m4xb_zd_ldp_adapter> c(a->clone());
  EXPECT_EQ(c->fl_cm(), 5.0);
  EXPECT_EQ(c->model(), nullptr);
  EXPECT_EQ(log().created, 1);
  // Deliberately the frame the source is at: if the clone took that frame as already configured,
  // it would stay without a model.
  c->init_by_frame(0, 3);
  EXPECT_EQ(log().created, 2) << "its own model object at the source's frame";
  EXPECT_NE(c->model(), a->model());
  log().calls.clear();
  c->overwrite_parameters();
  EXPECT_EQ(log().calls, std::vector<std::string>{"mrv4_focal_length_cm=5"});
  expect_near(c->apply({0.1, 0.1, -1.0}), a->apply({0.1, 0.1, -1.0}), kTight, "same zoom");
}

TEST_F(Adapter, ZeroZoomAtTheCentreDividesByZero) {
  auto a = make({});
  // With zoom 0 the centre maps to a vector whose three components are all zero, which has no
  // direction, so normalising it throws.
  a->init(0.0, 1.0);
  a->init_by_frame(0, 0);
  try {
    a->apply({0.0, 0.0, -1.0});
    ADD_FAILURE() << "no error";
  } catch (const umath::divnull& e) {
    EXPECT_STREQ(e.what(), "umath::unit: error: Division by zero.");
  }
}

// Without a model object, and where the model refuses or answers NaN, the adapter maps as
// the identity function does.
TEST_F(Adapter, UnmappedPositionsFollowTheIdentity) {
  struct unmapped_case {
    const char* what;
    std::string pars;
    bool frame;
  };
  // The toggles reach the counting model through its bool setter and switch undistort to refusing
  // or to NaN. The first case never gets a frame, so no model exists yet.
  const unmapped_case cases[] = {
      {"no frame yet", "", false},
      {"refused", par("refuse", "TOGGLE", "<value><b>true</b></value>"), true},
      {"NaN", par("nan", "TOGGLE", "<value><b>true</b></value>"), true},
  };
  for (const unmapped_case& c : cases) {
    auto a = make({.pars = c.pars});
    a->init(1.7, 0.0);
    if (c.frame) a->init_by_frame(0, 0);
    // Given the same zoom as the adapter, since the zoom enters the result even where the model is
    // left out.
    ph_zd_identity_func id;
    id.init(1.7, 0.0);
    for (const umath::vek3d& p : {umath::vek3d{0.3, -0.2, -1.0}, umath::vek3d{0.0, 0.0, -4.0}})
      expect_near(a->apply(p), id.apply(p), kTight, c.what);
  }
}

TEST_F(Adapter, CameraAccessFailuresAfterTheFrameChanged) {
  struct access_case {
    const char* what;
    std::string xml;
    int camera;
    std::string text;
  };
  // An empty xml string marks the case that takes the default project and gets a null camera
  // appended below, so index 1 is in range but holds nothing. Ids are read as hexadecimal, hence
  // 0x77 in the last message.
  const access_case cases[] = {
      {"no cameras container", "<project/>", 0, "null pointer: cameras"},
      {"an index outside", project_xml({}), 1, "vector::_M_range_check"},
      {"an empty slot", "", 1, "null pointer: camera"},
      {"an unknown lens", project_xml({.dbid_lens = "77"}), 0,
       "object not found: accessor::find_lens_node(0x77)"},
  };
  for (const access_case& c : cases) {
    project_ = read_project(c.xml.empty() ? project_xml({}) : c.xml);
    ASSERT_NE(project_, nullptr) << c.what;
    if (c.xml.empty()) project_->cameras->children.emplace_back(nullptr);
    ph::m4xb_zd_ldp_adapter a(project_.get(), 3.5, 2.4, 1.8);
    try {
      a.init_by_frame(c.camera, 4);
      ADD_FAILURE() << c.what << ": no error";
    } catch (const std::exception& e) {
      // rfind with position 0 tests for a prefix, which leaves the rest of the standard library's
      // range message open.
      EXPECT_EQ(std::string(e.what()).rfind(c.text, 0), 0u) << c.what << ": " << e.what();
    }
    // The new frame is recorded before the camera is looked up, so it stays in place even though
    // the call threw.
    EXPECT_EQ(a.current_frame(), 4) << c.what;
  }
}

// ---- The wrapper's update ------------------------------------------------------------------

TEST_F(Adapter, ParametersInContainerOrderThenBuiltins) {
  auto a = make({.pars = par("s", "STRING", "<value><s>abc</s></value>") +
                         par("i", "INT", "<value><i>3</i></value>") +
                         par("skipped", "DOUBLE", "<value><d>9</d></value>") +
                         par("t", "TOGGLE", "<value><b>true</b></value>") +
                         par("f", "FILE", "<value><s>x.txt</s></value>") +
                         par("d", "DOUBLE", "<value><d>0.5</d></value>")});
  ASSERT_NE(project_, nullptr);
  auto& pars = project_->lenses[0]->lens_distortion_model->ld_pars;
  // The changes to the project come after the adapter was built and still count, because
  // parameters are read in init_by_frame().
  pars[2]->ld_par_type->set(7);  // a type beyond the six is skipped without a message
  pars->children.emplace_back(nullptr);
  testing::internal::CaptureStderr();
  a->init_by_frame(0, 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // "skipped" and the null entry leave no trace, and the others keep their order. STRING and FILE
  // share the string setter, hence the quotes on both.
  std::vector<std::string> expected = {"s='abc'", "i=int 3", "t=true", "f='x.txt'", "d=0.5"};
  expected.insert(expected.end(), kBuiltins.begin(), kBuiltins.end());
  EXPECT_EQ(log().calls, expected);
  EXPECT_EQ(log().initialized, 1);
}

TEST_F(Adapter, AdjustableDoubleByDynamicMode) {
  // Curve values: 0.3 at focal length 3.5, 0.4 from focus distance 100 on.
  const std::string rest = "<value><d>0.1</d></value>" +
                           curve_xml(0.0, {{3.5, 0.3}, {100.0, 0.4}}) +
                           "<surface><f_default>0</f_default><vertices><vertex><x>3.5</x>"
                           "<y>120</y><f>0.25</f></vertex></vertices></surface>";
  struct mode_case {
    const char* mode;
    double k1;
  };
  // The camera has focal length 3.5 and focus distance 120. The focus mode thus reads the curve
  // beyond its last point at 100 and gets 0.4, and the surface has its one vertex exactly at (3.5,
  // 120). The frame mode uses neither and falls back to the plain value 0.1, as the static mode
  // does.
  const mode_case cases[] = {
      {"DISTORTION_STATIC", 0.1},
      {"DISTORTION_THRU_FOCAL_LENGTH", 0.3},
      {"DISTORTION_THRU_FOCUS_DISTANCE", 0.4},
      {"DISTORTION_THRU_FOCAL_AND_FOCUS", 0.25},
      {"DISTORTION_THRU_FRAME", 0.1},
  };
  for (const mode_case& c : cases) {
    auto a = make({.pars = par("k1", "ADJUSTABLE_DOUBLE", rest), .mode = c.mode});
    a->init_by_frame(0, 0);
    ASSERT_NE(a->model(), nullptr) << c.mode;
    EXPECT_NEAR(loader_test::k1_of(a->model()), c.k1, kLoose) << c.mode;
  }
}

TEST_F(Adapter, MissingLeafStopsBeforeInitialisation) {
  auto a = make({.pars = par("k1", "DOUBLE", "<value><d>0.5</d></value>"),
                 .film_back_width = false});
  try {
    a->init_by_frame(0, 0);
    ADD_FAILURE() << "no error";
  } catch (const kivxml::error::null_pointer& e) {
    EXPECT_STREQ(e.what(), "null pointer: film_back_width_cm");
  }
  // Values are passed on as they are read: the project's own k1, focal length and focus distance
  // have already reached the model when the missing width throws. Initialisation comes after the
  // last value and is therefore not reached.
  const std::vector<std::string> expected = {"k1=0.5", kBuiltins[0], kBuiltins[1]};
  EXPECT_EQ(log().calls, expected);
  EXPECT_EQ(log().initialized, 0);
}

TEST_F(Adapter, RefusedUpdatesAndModelChanges) {
  // An unknown model name doesn't throw: the update writes its messages to standard error and
  // leaves the adapter without a model.
  auto a = make({.model = "No Such Model"});
  testing::internal::CaptureStderr();
  a->init_by_frame(0, 0);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("could not create lens distortion model instance for model 'No Such "
                     "Model'"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("md4xb_ldp_wrapper: couldn't create lens distortion model instance.\n"),
            std::string::npos)
      << err;
  EXPECT_EQ(a->model(), nullptr);

  // A changed model name returns the old object to the database.
  auto b = make({});
  b->init_by_frame(0, 0);
  ASSERT_NE(b->model(), nullptr);
  // project_ is now the project of b. The new name takes effect at the next change of frame, which
  // is why the call below goes to frame 1.
  project_->lenses[0]->lens_distortion_model->name->set(std::string("MIR Classic LD Model"));
  b->init_by_frame(0, 1);
  EXPECT_EQ(log().destroyed, 1);
  ASSERT_NE(b->model(), nullptr);

  // A null lens id.
  auto c = make({.dbid_lens = "0"});
  // A null id is reported as a message, unlike the unknown id 77 in
  // CameraAccessFailuresAfterTheFrameChanged, which throws.
  testing::internal::CaptureStderr();
  c->init_by_frame(0, 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "m4xb_ldp_wrapper: couldn't find lens object\n");
}

TEST_F(Adapter, IntParameterOnABuiltinModel) {
  auto a = make({.model = "MIR Classic LD Model",
                 .pars = par("Distortion", "INT", "<value><i>2</i></value>")});
  // This built-in model doesn't implement the int setter. The call writes a message, and the
  // update carries on to a configured model instead of stopping.
  testing::internal::CaptureStderr();
  a->init_by_frame(0, 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "setParameterValue(Distortion,int 2): unimplemented method.\n");
  ASSERT_NE(a->model(), nullptr);
  double u, v;
  // Success of the call is what counts here; the values in u and v are not compared.
  EXPECT_TRUE(loader_test::undistort(a->model(), 0.5, 0.5, u, v)) << "configured and usable";
}

}  // namespace
