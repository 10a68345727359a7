/*
 * Checks what the position, stereo and zoom post filters change, log and count, and what they
 * leave alone on a switched-off filter, a bad group index, an error or a cancel. Most cameras
 * carry a zig-zag across their true path, so smoothing shows as a moved frame inside an interval
 * while the interval's end frames must stay. The filters write into the camera they are given, so
 * the tests copy the old values before apply(). A counting logger records messages, progress and
 * reported frames.
 */
#include "core/filter/ph_postfilter.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "core/constraints/tests/fake_constraints.h"
#include "core/filter/tests/filter_scene.h"
#include "core/objects/ph_error.h"

namespace ph_postfilter_test {

using filterscene::capture;
using filterscene::diff;
using filterscene::scene;
using ph::vec3;

// Keeps the messages, the progress count and the frames reported.
class counting_logger : public ph::logger_ignore {
 public:
  // Messages are joined into one string, so a test can check both how the text begins and what it
  // contains later.
  int append_msg(const std::string& t) override {
    msgs += t;
    return 0;
  }
  // Keeps the value last set and hands it back on request, so a filter that reads the count and
  // raises it sees its own progress.
  void set_num_sb_current_pf(int n) override { pf = n; }
  int get_num_sb_current_pf() const override { return pf; }
  void insert_sb(const ph::sb_ref&) override { ++n_sb; }
  void set_postfilter_info(const ph::sb_ref&, const vec3&) override { ++n_info; }
  std::string msgs;
  int pf = 0;
  int n_sb = 0;
  int n_info = 0;
};

// Runs are half-open here, while the filter logs closed intervals: the run {0, 10} appears as
// [0,9].
bool in_runs(int f, const std::vector<std::pair<int, int>>& runs) {
  for (const auto& [a, b] : runs)
    if (f >= a && f < b) return true;
  return false;
}

// A camera whose defined frames carry a zig-zag across the true path.
ph_kgsequenz& noisy_camera(scene& s, int n, const std::vector<std::pair<int, int>>& runs,
                           bool rays = true) {
  ph_kgsequenz& k = s.camera(
      n, [&](int, int) { return rays; }, [&](int f) { return in_runs(f, runs); });
  // Moves even frames by -0.05 and odd ones by +0.05 in y, undefined frames included. Neighbours
  // differ by 0.1 from this alone, a change fast enough for the low-pass to remove.
  for (int f = 0; f < n; ++f) {
    ph_sbuendel& b = scene::bundle(k, f);
    b.translatieren_absolut(b.pos + vec3{0, (f % 2 ? 0.05 : -0.05), 0});
  }
  return k;
}

TEST(PositionPostfilter, LineGateAndShortIntervals) {
  struct Row {
    const char* name;
    std::vector<std::pair<int, int>> runs;
    int mode;
    double cutoff;
    const char* line;
    std::vector<int> changed, kept;
  };
  // The first three rows must leave no log line and no changed frame. In the last row the interval
  // 0..1 consists of two end frames, so nothing in it can move; in 5..7 frame 6 is the only one
  // between the ends.
  const Row rows[] = {
      {"cutoff 1.0 is off", {{0, 10}, {20, 23}}, 1, 1.0, "", {}, {4, 21}},
      {"mode 0 is off", {{0, 10}, {20, 23}}, 0, 2.0, "", {}, {4, 21}},
      {"a mode outside 1..3 does nothing", {{0, 10}, {20, 23}}, 7, 2.0, "", {}, {4, 21}},
      {"cutoff 1.0001 smooths both intervals",
       {{0, 10}, {20, 23}},
       1,
       1.0001,
       "ph::postfilter: defd: [0,9] [20,22] \n",
       {4, 21},
       {0, 9, 20, 22}},
      {"two frames stay, three are filtered",
       {{0, 2}, {5, 8}},
       3,
       3.0,
       "ph::postfilter: defd: [0,1] [5,7] \n",
       {6},
       {0, 1, 5, 7}},
  };
  for (const Row& r : rows) {
    scene s;
    ph_kgsequenz& k = noisy_camera(s, 25, r.runs);
    std::vector<vec3> before;
    for (int f = 0; f < 25; ++f) before.push_back(scene::bundle(k, f).pos);
    counting_logger logger;
    capture log;
    ph::constraint_info ci;
    ph::postfilter pf(&logger, log.owner, 0, false, &k, &ci, &s.pg, &s.pgi);
    pf.apply(r.mode, r.cutoff);
    const std::string text = log.text();
    // Cuts the log after its first line, newline included: for "a\nb" find gives 1 and the length
    // is 2. On empty text find gives npos and nothing is added, so the result is empty.
    EXPECT_EQ(text.substr(0, text.find('\n') + (text.empty() ? 0 : 1)), r.line) << r.name;
    for (int f : r.changed) EXPECT_GT(diff(scene::bundle(k, f).pos, before[f]), 1e-4) << r.name << f;
    for (int f : r.kept) EXPECT_LT(diff(scene::bundle(k, f).pos, before[f]), 1e-12) << r.name << f;
    // A filter that is off must not report progress either.
    if (r.changed.empty()) {
      EXPECT_EQ(logger.pf, 0) << r.name;
    }
  }
}

TEST(PositionPostfilter, FilterErrorInTheSecondOfThreeIntervals) {
  // The Fourier transform takes at most 8,192 samples.
  const std::vector<std::pair<int, int>> runs{{0, 6}, {7, 7 + 8193}, {8201, 8207}};
  scene s;
  ph_kgsequenz& k = noisy_camera(s, 8207, runs, false);
  const vec3 mid2 = scene::bundle(k, 4000).pos, mid3 = scene::bundle(k, 8203).pos;
  const vec3 mid1 = scene::bundle(k, 2).pos;
  counting_logger logger;
  const ph::logstream none;
  ph::constraint_info ci;
  ph::postfilter pf(&logger, none, 0, false, &k, &ci, &s.pg, &s.pgi);
  pf.apply(2, 2.0);
  // The first interval was written before the error and keeps its smoothed values. The failing
  // interval and the one after it must be bit for bit unchanged, hence the exact comparisons.
  EXPECT_GT(diff(scene::bundle(k, 2).pos, mid1), 1e-4);
  EXPECT_EQ(scene::bundle(k, 4000).pos, mid2);
  EXPECT_EQ(scene::bundle(k, 8203).pos, mid3);
  EXPECT_EQ(logger.msgs.rfind("Error while postfiltering", 0), 0u) << logger.msgs;
  EXPECT_NE(logger.msgs.find("This shouldn't have happened and needs to be fixed...\n"),
            std::string::npos);
  // Only the six frames of the first interval were counted.
  EXPECT_EQ(logger.pf, 6);
}

TEST(PositionPostfilter, CancelStopsAfterTheCurrentFrame) {
  scene s;
  ph_kgsequenz& k = noisy_camera(s, 10, {{0, 10}});
  const vec3 f1 = scene::bundle(k, 1).pos, f2 = scene::bundle(k, 2).pos;
  const vec3 f0 = scene::bundle(k, 0).pos;
  counting_logger logger;
  const ph::logstream none;
  ph::constraint_info ci;
  ph::postfilter pf(&logger, none, 0, false, &k, &ci, &s.pg, &s.pgi);
  // Set before apply(), so the filter finds it at its first look, after one frame: the count is 1
  // and nothing has been reported yet.
  ph::cancel_flag = 1;
  EXPECT_THROW(pf.apply(1, 2.0), ph::cancelled);
  // The flag is global and would cancel later tests too. EXPECT_THROW does not leave the test when
  // it fails, so this line is still reached.
  ph::cancel_flag = 0;
  EXPECT_EQ(logger.pf, 1);
  EXPECT_EQ(logger.n_sb, 0);
  EXPECT_EQ(logger.n_info, 0);
  EXPECT_LT(diff(scene::bundle(k, 0).pos, f0), 1e-12) << "the interval's first frame stays";
  EXPECT_EQ(scene::bundle(k, 1).pos, f1) << "not reached";
  EXPECT_EQ(scene::bundle(k, 2).pos, f2);
}

TEST(PositionPostfilter, ProjectionOnlyInTheCameraGroup) {
  for (const bool is_cpg : {true, false}) {
    scene s;
    ph_kgsequenz& k = noisy_camera(s, 8, {{0, 8}});
    ph::constraint_info ci;
    auto* fake = new pntc2test::fake_pos_constraint;
    // Forces z to 9.5, a value that shows whether the projection ran.
    fake->proj_fn = [](const vec3& x, int) { return vec3{x[0], x[1], 9.5}; };
    // ci owns the fake from here on and deletes it.
    ci.pos_constraint.reset(fake);
    ci.pos_kind = ph::pcon_plane_fixed;
    ph::logger_ignore logger;
    const ph::logstream none;
    ph::postfilter pf(&logger, none, 0, is_cpg, &k, &ci, &s.pg, &s.pgi);
    pf.apply(1, 2.0);
    // Compares two truth values: z must be 9.5 in the camera group and must differ from it
    // otherwise.
    EXPECT_EQ(scene::bundle(k, 3).pos[2] == 9.5, is_cpg) << is_cpg;
  }
}

TEST(PositionPostfilter, BadGroupIndexChangesNothing) {
  scene s;
  ph_kgsequenz& k = noisy_camera(s, 8, {{0, 8}});
  ph::logger_ignore logger;
  capture log;
  ph::constraint_info ci;
  ph::postfilter pf(&logger, log.owner, 1, false, &k, &ci, &s.pg, &s.pgi);
  EXPECT_THROW(pf.apply(1, 2.0), std::out_of_range);
  // The exception has to come before the interval line is written.
  EXPECT_EQ(log.text(), "");
}

TEST(StereoPostfilter, BothCamerasMoveByThePivotsChange) {
  scene s;
  // Without rays the pair check leaves the pair as the move put it.
  ph_kgsequenz& p = noisy_camera(s, 10, {{0, 10}}, false);
  ph_kgsequenz& q = s.camera(10, [](int, int) { return false; }, [](int) { return true; }, 1);
  std::vector<vec3> offset;
  // Taken before the filter runs. Both cameras must move by the same vector in each frame, so
  // these differences have to survive.
  for (int f = 0; f < 10; ++f) offset.push_back(scene::bundle(q, f).pos - scene::bundle(p, f).pos);
  const vec3 before = scene::bundle(p, 4).pos;
  counting_logger logger;
  capture log;
  ph::constraint_info ci;
  ph::postfilter_stereo pf(&logger, log.owner, 0, false, &p, &q, &ci, &s.pg, &s.pgi);
  pf.apply(1, 2.0);
  // rfind with start 0 tests only the beginning, so further log lines are allowed.
  EXPECT_EQ(log.text().rfind("ph::postfilter_stereo: defd: [0,9] \n", 0), 0u) << log.text();
  EXPECT_GT(diff(scene::bundle(p, 4).pos, before), 1e-4);
  for (int f = 0; f < 10; ++f)
    EXPECT_LT(diff(scene::bundle(q, f).pos - scene::bundle(p, f).pos, offset[f]), 1e-9) << f;
  // Progress counts a pair once, giving 10, while frames are reported per camera, giving 2 * 10 =
  // 20.
  EXPECT_EQ(logger.pf, 10);
  EXPECT_EQ(logger.n_sb, 20);
  EXPECT_EQ(logger.n_info, 20);
}

TEST(ZoomPostfilter, KeepsARampAndTheEndsOfEveryInterval) {
  struct Row {
    const char* name;
    bool noisy;
  };
  for (const Row& r : {Row{"a straight ramp stays", false}, Row{"noise is smoothed", true}}) {
    scene s;
    ph_kgsequenz& k = s.camera(40, [](int, int) { return false; }, [](int) { return true; });
    for (int f = 0; f < 40; ++f) {
      // The undefined zoom at frame 20 splits the curve into [0,19] and [21,39], which are
      // filtered separately.
      k.kg[f].zoom_defd = f != 20;
      k.set_zoom(f, 1.0 + 0.01 * f + (r.noisy ? (f % 2 ? 0.02 : -0.02) : 0.0));
    }
    std::vector<double> before;
    for (int f = 0; f < 40; ++f) before.push_back(k.kg[f].zoom);
    ph::logger_ignore logger;
    capture log;
    ph::postfilter_zoom z(&logger, log.owner);
    z.set(&k, &s.pg);
    z.apply(3, 3.0);
    EXPECT_EQ(log.text(), "ph::postfilter_zoom: zoom_defd: [0,19] [21,39] \n") << r.name;
    for (int f : {0, 19, 21, 39}) EXPECT_NEAR(k.kg[f].zoom, before[f], 1e-12) << r.name << f;
    // Frame 10 lies well inside the first interval. With noise its zoom starts at 1.0 + 0.1 - 0.02
    // = 1.08 and must move by more than 0.01; on the plain ramp it must stay, since smoothing a
    // straight line should give the same line.
    const double d = std::fabs(k.kg[10].zoom - before[10]);
    if (r.noisy) {
      EXPECT_GT(d, 0.01) << r.name;
    } else {
      EXPECT_LT(d, 1e-9) << r.name;
    }
  }
}

}  // namespace
