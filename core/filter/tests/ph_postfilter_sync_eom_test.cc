#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/filter/ph_postfilter_sync.h"
#include "core/sync/tests/sync_scene.h"

namespace ph_postfilter_sync_eom_test {

using syncscene::kLoose;
using syncscene::max_abs_diff;
using syncscene::scene;

constexpr int kFrames = 5;
constexpr int kN = 5;
const ph::vec3 kShape[kN] = {{1, 0, 0}, {0, 2, 0}, {0, 0, 1.5}, {1, 1, 1}, {-1, 0.5, 0.3}};

// The cloud's own motion at frame f: turns about changing axes, which do not commute.
ph::igl3 motion(int f) {
  ph::igl3 m;
  m.m = ph::rotation_of_vector(ph::vec3{0.1 * f, -0.04 * f * f, 0.05 + 0.08 * f});
  m.t = ph::vec3{0.5 * f, -0.3 * f, 0.2 * f * f};
  return m;
}

// Group 0, the camera point group, and group 1, a mocap group of kN points in kFrames slices
// moving by motion(f); one synchronised mono camera defined in both groups.
struct fixture {
  // wobble moves the last point off the rigid shape, by wobble * f at frame f.
  explicit fixture(ph::eom_mode_enum mode, std::vector<int> listed = {}, double wobble = 0)
      : s(1), pf(s.log, stream) {
    s.pgs.emplace_back();
    s.pgis.emplace_back();
    ph::pginfo& i = s.pgis.back();
    i.init(1, false, kN * kFrames, kN);
    i.eom_mode = mode;
    i.eom_points = std::move(listed);
    for (int f = 0; f < kFrames; ++f)
      for (int p = 0; p < kN; ++p) {
        ph::pinfo& r = i.record(f * kN + p);
        r.pos = syncscene::apply(motion(f), kShape[p]);
        if (p == kN - 1) r.pos = r.pos + ph::vec3{wobble * f, 0, 0};
        r.pos_def = true;
        r.hdi = true;
        r.enter(s.pgs.back(), f * kN + p);
      }
    ph_kgsequenz& k = s.camera(2, kFrames);
    pf.insert(0, s.pgs[0], s.pgis[0], true);
    pf.insert(1, s.pgs[1], s.pgis[1], false);
    pf.sync_mono.push_back({&k, nullptr, true});
    pf.done();
  }
  ph::pginfo& pgi() { return s.pgis[1]; }
  ph::vec3 pos(int f, int p) { return pgi().record(f * kN + p).pos; }
  ph_sbuendel& sb(int f) { return scene::bundle(s.cams[0], 1, f); }
  // Each point as the camera sees it at frame f.
  std::vector<ph::vec3> seen(int f) {
    std::vector<ph::vec3> v;
    for (int p = 0; p < kN; ++p) v.push_back(umath::trans(sb(f).orn) * (pos(f, p) - sb(f).pos));
    return v;
  }
  bool run() { return pf.extract_overall_movement(pf.pgs.find(1)); }

  scene s;
  ph::logstream stream;
  ph::postfilter_sync pf;
};

TEST(ExtractOverallMovement, RigidMotionGoesIntoTheCameras) {
  struct Case {
    const char* name;
    ph::eom_mode_enum mode;
    std::vector<int> listed;
    double wobble;  // of the last point, which only the first case fits
  };
  const Case cases[] = {{"all suitable points", ph::eom_mode_enum::AUTO, {}, 0},
                        {"listed points", ph::eom_mode_enum::MANUAL, {3, 0, 1, 2}, 0.3}};
  for (const Case& c : cases) {
    fixture x(c.mode, c.listed, c.wobble);
    std::vector<std::vector<ph::vec3>> before;
    for (int f = 0; f < kFrames; ++f) before.push_back(x.seen(f));
    ASSERT_TRUE(x.run()) << c.name;
    for (int f = 0; f < kFrames; ++f) {
      const std::vector<ph::vec3> after = x.seen(f);
      for (int p = 0; p < kN; ++p) {
        const std::string name = std::string(c.name) + " frame " + std::to_string(f);
        if (p < kN - 1 || c.wobble == 0) {
          EXPECT_LT(max_abs_diff(x.pos(f, p), x.pos(0, p)), kLoose) << name << " point " << p;
        } else if (f > 0) {
          EXPECT_GT(max_abs_diff(x.pos(f, p), x.pos(0, p)), 0.1) << name << " point " << p;
        }
        EXPECT_LT(max_abs_diff(after[p], before[f][p]), kLoose) << name << " point " << p;
        EXPECT_LT(max_abs_diff(x.s.pgs[1].points.find(f * kN + p)->p_trf, x.pos(f, p)), kLoose)
            << name;
      }
    }
  }
}

TEST(ExtractOverallMovement, ModesThatOnlyCentreOrChangeNothing) {
  struct Case {
    const char* name;
    int mode;
    bool depth;  // every point has depth in every slice
    bool result;
    bool centred;
  };
  const Case cases[] = {{"mode 0", 0, true, true, false},
                        {"no depth point", 1, false, false, false},
                        {"other mode", 3, true, true, true},
                        {"no listed point", 2, true, true, true}};
  for (const Case& c : cases) {
    fixture x(static_cast<ph::eom_mode_enum>(c.mode));
    if (!c.depth)
      for (int p = 0; p < kN; ++p) x.pgi().record(2 * kN + p).hdi = false;
    std::vector<ph::vec3> before;
    for (int f = 0; f < kFrames; ++f)
      for (int p = 0; p < kN; ++p) before.push_back(x.pos(f, p));
    const ph::vec3 cam = x.sb(3).pos;
    EXPECT_EQ(x.run(), c.result) << c.name;
    for (int f = 0; f < kFrames; ++f) {
      ph::vec3 mean{};
      for (int p = 0; p < kN; ++p) mean = mean + x.pos(f, p) / kN;
      ph::vec3 mean_before{};
      for (int p = 0; p < kN; ++p) mean_before = mean_before + before[f * kN + p] / kN;
      if (c.centred) {
        EXPECT_LT(max_abs_diff(mean, {}), kLoose) << c.name << " " << f;
        // Only shifted: the shape of the slice stays.
        EXPECT_LT(max_abs_diff(x.pos(f, 1) - x.pos(f, 0), before[f * kN + 1] - before[f * kN]),
                  kLoose)
            << c.name;
      } else {
        for (int p = 0; p < kN; ++p)
          EXPECT_EQ(max_abs_diff(x.pos(f, p), before[f * kN + p]), 0) << c.name;
      }
      if (f == 3 && c.centred) {
        EXPECT_LT(max_abs_diff(x.sb(3).pos, cam - mean_before), kLoose) << c.name;
      }
    }
    if (!c.centred) {
      EXPECT_EQ(max_abs_diff(x.sb(3).pos, cam), 0) << c.name;
    }
  }
}

TEST(ExtractOverallMovement, PassSkipsSurveyedGroupsAndReportsFailures) {
  {
    fixture x(ph::eom_mode_enum::AUTO);
    x.pgi().record(1)._fixed = true;
    const ph::vec3 p = x.pos(2, 1);
    x.pf.extract_overall_movement();
    EXPECT_EQ(max_abs_diff(x.pos(2, 1), p), 0);
  }
  {
    // A linked bundle refuses the move: the group's pass ends there, reported, with the
    // centring of the slices kept.
    fixture x(ph::eom_mode_enum::AUTO);
    x.s.pgis[1].add(x.s.cams[0], 1, 0);
    testing::internal::CaptureStderr();
    x.pf.extract_overall_movement();
    EXPECT_NE(testing::internal::GetCapturedStderr(), "");
    ph::vec3 mean{};
    for (int p = 0; p < kN; ++p) mean = mean + x.pos(0, p) / kN;
    EXPECT_LT(max_abs_diff(mean, {}), kLoose);
  }
}

}  // namespace
