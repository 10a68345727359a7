// Result figures read from small result projects.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/loader/accessor.h"
#include "core/loader/tests/project_text.h"

namespace accessor_figures_test {

using loader_test::id;
using loader_test::read_project;

constexpr double kTight = 1e-9;
// Expected wherever no weight is left to divide by: the figures are then infinite, neither zero
// nor a failure.
constexpr double kInf = std::numeric_limits<double>::infinity();

// The tests expect sqrt(d / w) * l for one frame: 0.0004, 4 and 1000 give sqrt(0.0001) * 1000 =
// 10, and 0.0009, 1 and 1000 give 30.
struct frame {
  const char* status;
  double d, w, l;
};

// One camera (dbid 0x10) in one point group, one frame_in_camera and one frame_in_pgroup
// per given frame.
std::string result_xml(bool flag, const std::vector<frame>& frames) {
  // The length belongs under the camera, the other values under the point group. Both lists are
  // filled in the same order, so index i means the same frame in each.
  std::ostringstream cam, grp;
  for (const frame& f : frames) {
    cam << "<frame><length_dl_to_px>" << f.l << "</length_dl_to_px></frame>";
    grp << "<frame><deviation>" << f.d << "</deviation><weight>" << f.w << "</weight><status>"
        << f.status << "</status></frame>";
  }
  // Ids are read as hexadecimal: the text 10 is what the map test looks up as id(0x10).
  return "<project><cameras><camera><dbid>10</dbid><frames>" + cam.str() +
         "</frames></camera></cameras><pgroups><pgroup><cameras><camera><dev_filter_flag>" +
         (flag ? "true" : "false") + "</dev_filter_flag><frames>" + grp.str() +
         "</frames></camera></cameras></pgroup></pgroups></project>";
}

TEST(Figures, MeansAndCounts) {
  const frame a{"CALCULATED", 0.0004, 4.0, 1000.0};
  const frame b{"CALCULATED", 0.0009, 1.0, 1000.0};
  struct row {
    const char* name;
    bool flag;
    std::vector<frame> frames;
    double dev;
    int calculated;
  };
  // Frame a alone gives 10 and b gives 30; the mean is weighted, (4 * 10 + 1 * 30) / 5 = 14. The
  // count is looser than the mean: a frame with the filter flag off or with weight 0 still counts
  // as calculated though it adds nothing to the mean.
  const row rows[] = {
      {"two calculated frames", true, {a, b}, 14.0, 2},
      {"filter flag off", false, {a, b}, kInf, 2},
      {"only frame without weight", true, {{"CALCULATED", 0.5, 0.0, 1000.0}}, kInf, 1},
      {"weightless frame adds nothing", true, {a, {"CALCULATED", 0.5, 0.0, 1000.0}}, 10.0, 2},
      {"other statuses never count", true,
       {{"INTERPOLATED", 1, 1, 1}, {"EXTRAPOLATED", 1, 1, 1}, {"THREE_POINT", 1, 1, 1},
        {"UNDEFINED", 1, 1, 1}, {"FAILED", 1, 1, 1}},
       kInf, 0},
  };
  for (const row& r : rows) {
    auto p = read_project(result_xml(r.flag, r.frames));
    ASSERT_NE(p, nullptr) << r.name;
    const mrv4xml::accessor acc;
    // Infinity minus infinity is not a number, so a tolerance on the difference proves nothing
    // here; equality does.
    if (std::isinf(r.dev))
      EXPECT_EQ(acc.get_dev(*p), kInf) << r.name;
    else
      EXPECT_NEAR(acc.get_dev(*p), r.dev, kTight) << r.name;
    EXPECT_EQ(acc.num_frames_calculated(*p), r.calculated) << r.name;
  }
}

TEST(Figures, FrameDeviations) {
  auto p = read_project(result_xml(true, {{"CALCULATED", 0.0004, 4.0, 1000.0},
                                          {"FAILED", 0.0009, 1.0, 1000.0},
                                          {"CALCULATED", 0.5, 0.0, 1000.0}}));
  ASSERT_NE(p, nullptr);
  const mrv4xml::accessor acc;
  EXPECT_NEAR(acc.get_frame_dev(*p, 0, 0, 0), 10.0, kTight);
  EXPECT_NEAR(acc.get_frame_dev(*p, 0, 1, 0), 30.0, kTight) << "status is not looked at";
  EXPECT_EQ(acc.get_frame_dev(*p, 0, 2, 0), kInf);
  // The start values show that the call sets its results: if it added to them, they would end as
  // 39 and 3. Only the first frame contributes, 4 * 10 to s and 4 to t, because the second has
  // FAILED and the third has no weight.
  double s = -1, t = -1;
  acc.sum_dev_camera_pgroup(*p, 0, 0, s, t);
  EXPECT_NEAR(s, 40.0, kTight);
  EXPECT_NEAR(t, 4.0, kTight);
  EXPECT_NEAR(acc.get_dev_camera(*p, 0), 10.0, kTight);
  EXPECT_NEAR(acc.get_dev_camera_pgroup(*p, 0, 0), 10.0, kTight);
  EXPECT_THROW(acc.get_frame_dev(*p, 0, 3, 0), std::out_of_range);
}

TEST(Figures, PerFrameMapKeyedByCameraId) {
  auto p = read_project(result_xml(true, {{"FAILED", 1, 1, 1},
                                          {"CALCULATED", 0.0009, 1.0, 1000.0},
                                          {"UNDEFINED", 1, 1, 1}}));
  ASSERT_NE(p, nullptr);
  const mrv4xml::accessor acc;
  std::map<void*, std::vector<double>> per_frame;
  per_frame[id(0x99)] = {1.0};
  // Five old values for a camera of three frames: the vector must be replaced, not appended to or
  // partly overwritten. The entry for 0x99, an id no camera has, must stay as it is.
  per_frame[id(0x10)] = {5, 5, 5, 5, 5};
  acc.get_dev_per_frame(*p, per_frame);
  ASSERT_EQ(per_frame[id(0x10)].size(), 3u);
  EXPECT_EQ(per_frame[id(0x10)][0], kInf);
  EXPECT_NEAR(per_frame[id(0x10)][1], 30.0, kTight);
  EXPECT_EQ(per_frame[id(0x10)][2], kInf);
  EXPECT_EQ(per_frame[id(0x99)], std::vector<double>{1.0});
}

TEST(Figures, EmptyAndIncompleteResults) {
  const mrv4xml::accessor acc;
  auto empty = read_project("<project><cameras/><pgroups/></project>");
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(acc.get_dev(*empty), kInf);
  EXPECT_EQ(acc.num_frames_calculated(*empty), 0);

  // A CALCULATED frame without the deviation the store writes for a defined bundle (one left
  // undefined) is not calculated; one with its deviation but no weight lacks a leaf.
  const auto frame = [](const char* leaves) {
    // The leaves go in verbatim, so that an element can be absent; result_xml can only write it as
    // some number.
    return read_project(
        std::string("<project><cameras><camera><dbid>10</dbid><frames><frame><length_dl_to_px>1"
                    "</length_dl_to_px></frame></frames></camera></cameras><pgroups><pgroup>"
                    "<cameras><camera><dev_filter_flag>true</dev_filter_flag><frames><frame>") +
        leaves + "<status>CALCULATED</status></frame></frames></camera></cameras></pgroup>"
                 "</pgroups></project>");
  };
  auto undefined = frame("<weight>1</weight>");
  ASSERT_NE(undefined, nullptr);
  EXPECT_EQ(acc.get_dev(*undefined), kInf);
  EXPECT_EQ(acc.num_frames_calculated(*undefined), 0);
  // The deviation makes the frame count as calculated, and only then is the weight required.
  auto p = frame("<deviation>1</deviation>");
  ASSERT_NE(p, nullptr);
  try {
    acc.get_dev(*p);
    ADD_FAILURE() << "no failure";
  } catch (const kivxml::error::null_pointer& e) {
    EXPECT_STREQ(e.what(), "null pointer: weight");
  }
}

}  // namespace
