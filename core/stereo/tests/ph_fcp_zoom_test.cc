/*
 * Checks the two searches for the zoom of a camera that turns at a fixed position: one fits
 * against a known point group, the other inserts frames without one. Both follow the same path:
 * init() chooses the root frame, opt() tries 70 zooms over a fixed range and, if the costs have a
 * local minimum, refines around it. The costs stay in zoom_dev_brute_force and zoom_dev_fibonacci,
 * from which the tables are printed. The fits draw from the generator of num::thread_random(), so
 * tests that compare runs seed it first.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "core/adjust/tests/max_diff.h"
#include "core/stereo/ph_anpassung_sbs_pg_fcp_rot_zoom.h"
#include "core/stereo/ph_inserter_fcp_zoom.h"
#include "core/stereo/tests/pan_scene.h"
#include "numerics/num_random.h"

namespace ph_fcp_zoom_test {

constexpr double kZoomTol = 1e-3;  // relative; the refined bracket is far narrower
constexpr double kPoseTol = 1e-3;
constexpr double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::nan("");

// Records the values the solvers set on the progress message.
class ProgressLogger : public ph::logger_ignore {
 public:
  // Hands out the ids 0, 1 and 2 for the three placeholders of the format, in their order.
  void format_msg(const std::string& f, int& a, int& b, int& c) override {
    format = f;
    a = 0;
    b = 1;
    c = 2;
  }
  // The id is used directly as an index into values, so it must be one of the three that
  // format_msg gave out.
  void set_msg(int id, int value) override { values[id].push_back(value); }
  std::string format;
  std::vector<int> values[3];  // pass, attempt, total
};

// Counts the data rows of a printed table: lines that start with a bar and hold a digit. Rules and
// headings without digits do not count.
int rows_with_digits(const std::string& table) {
  std::istringstream in(table);
  int n = 0;
  for (std::string l; std::getline(in, l);)
    if (!l.empty() && l[0] == '|' && l.find_first_of("0123456789") != std::string::npos) ++n;
  return n;
}

// Takes the sample index as the zoom, because the helpers tested with it answer with an index:
// costs 5, 2 become (0, 5), (1, 2).
std::vector<ph::fcp_zoom_dev> costs(const std::vector<double>& d) {
  std::vector<ph::fcp_zoom_dev> v;
  for (std::size_t i = 0; i < d.size(); ++i) v.push_back({static_cast<double>(i), d[i]});
  return v;
}

// A scan of 70 costs falling to `low` at sample `at`, rising after it; `extra` sets more.
std::vector<double> valley(int at, double low) {
  // The sides have slope 1, so valley(10, 5) has 15 at sample 0, 6 at samples 9 and 11, and 64 at
  // sample 69.
  std::vector<double> d(ph::kFcpScanSamples);
  for (int i = 0; i < ph::kFcpScanSamples; ++i) d[i] = low + std::fabs(i - at);
  return d;
}

TEST(FcpZoomScan, SamplesAndMinima) {
  // The second argument is the logarithm of the whole range: sample 0 is the start itself and
  // sample 69 is 0.1 * 100 = 10. From 0.17 the factor 1 / 0.017 ends at 10 as well, and sample -1
  // continues below the start.
  EXPECT_DOUBLE_EQ(ph::fcp_scan_zoom(0.1, std::log(100.0), 0), 0.1);
  EXPECT_NEAR(ph::fcp_scan_zoom(0.1, std::log(100.0), 69), 10.0, 1e-12);
  EXPECT_NEAR(ph::fcp_scan_zoom(0.17, std::log(1 / 0.017), 69), 10.0, 1e-12);
  EXPECT_LT(ph::fcp_scan_zoom(0.17, std::log(1 / 0.017), -1), 0.17);

  struct Row {
    const char* name;
    std::vector<double> d;
    // Expected indices, -1 for none: the lowest local minimum, the lowest cost among samples 0 to
    // 68, and that same lowest cost provided that a local minimum exists somewhere.
    int local, best, with_minimum;
  };
  std::vector<double> two = valley(10, 5);
  // Its neighbours on the rising side cost 34 and 36, so this sample is a local minimum by itself.
  two[40] = 2;  // a second, deeper minimum
  std::vector<double> equal = valley(10, 5);
  equal[40] = 5;
  std::vector<double> first_best = valley(30, 4);
  first_best[0] = 1;  // falls from sample 0, but the minimum at 30 exists
  // nan_beside copies the valley before nan_far receives its NaN, so each of the two ends up with
  // a single NaN.
  std::vector<double> falling(70), rising(70), nan_far = valley(20, 1), nan_beside = nan_far;
  // falling ends at 32 and 31 for samples 68 and 69; the last is lower but outside the limit of
  // 69, hence the expected best of 68.
  for (int i = 0; i < 70; ++i) falling[i] = 100.0 - i, rising[i] = i;
  nan_far[5] = kNaN;
  // Sample 20 cannot be shown to lie below a NaN neighbour, so it is no local minimum, though it
  // remains the best sample.
  nan_beside[19] = kNaN;
  std::vector<double> none(70, kInf);
  const Row rows[] = {
      {"one valley", valley(25, 1), 25, 25, 25},
      {"deeper of two", two, 40, 40, 40},
      {"earlier of equal", equal, 10, 10, 10},
      {"best sample first", first_best, 30, 0, 0},
      {"falling: last sample never best", falling, -1, 68, -1},
      {"rising", rising, -1, 0, -1},
      {"NaN far from the minimum", nan_far, 20, 20, 20},
      {"NaN beside the minimum", nan_beside, -1, 20, -1},
      {"no finite cost", none, -1, -1, -1},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(ph::fcp_best_local_minimum(costs(r.d)), r.local) << r.name;
    EXPECT_EQ(ph::fcp_best_sample(costs(r.d), 69), r.best) << r.name;
    EXPECT_EQ(ph::fcp_best_sample_with_minimum(costs(r.d)), r.with_minimum) << r.name;
  }
}

// A zooming pan from (1, 0.5, 2) whose root frame (frame 0) has zoom 1.6.
PanScene zooming_pan(double zoom0 = 1.6) {
  // Eight frames that each see the full 30 points, with zooms rising by 0.05 from zoom0, so from
  // 1.6 to 1.95 by default.
  return PanScene(8, 30, 30, 0, 0.03, ph::vec3{1, 0.5, 2}, zoom0, 0.05);
}

TEST(AnpassungSbsPgFcpRotZoom, ZoomingPanGivesZoomAndPoseInThePointGroup) {
  PanScene sc = zooming_pan();
  ProgressLogger lg;
  auto* text = new std::ostringstream;
  const ph::logstream log(text);
  num::thread_random().seed(5);
  ph::anpassung_sbs_pg_fcp_rot_zoom a(sc.kgs, &sc.pg, 0, &sc.pgi, 2, &lg, log);
  a.init();
  EXPECT_EQ(a.i_sb_root, 0);
  a.opt();
  EXPECT_EQ(a.zoom_dev_brute_force.size(), 70u);
  EXPECT_EQ(a.zoom_dev_fibonacci.size(), 17u);
  for (int f = 0; f < 8; ++f) {
    const ph_sbuendel& sb = a.kgs.sbs[0].entries[f].second;
    ASSERT_TRUE(a.kgs.sbs[0].entries[f].first) << f;
    EXPECT_EQ(sb.status, ph::CALCULATED) << f;
    // The ratio makes the tolerance relative: at zoom 1.6 it allows an error of 0.0016.
    EXPECT_NEAR(a.kgs.kg[f].zoom / sc.zoom[f], 1, kZoomTol) << f;
    // The solved orientations are only fixed up to trf: trf.m turns them into the axes of the
    // point group, and trf.t is the camera's position there.
    EXPECT_LT(max_diff(a.trf.m * sb.orn, sc.orn[f]), kPoseTol) << f;
  }
  EXPECT_LT(max_diff(a.trf.t, sc.centre), kPoseTol);

  EXPECT_EQ(lg.format, "[scanning zoom, pass %i/2, attempt %i/%i]");
  EXPECT_EQ(lg.values[0], (std::vector<int>{1, 2}));
  EXPECT_EQ(lg.values[2], (std::vector<int>{70, 15}));
  // The attempts of both passes share one list: 1 to 70 from the scan, a reset to 0 as the second
  // pass begins, then 15 more, which makes 86 values.
  ASSERT_EQ(lg.values[1].size(), 70u + 1 + 15);
  EXPECT_EQ(lg.values[1][69], 70);
  EXPECT_EQ(lg.values[1][70], 0);
  EXPECT_EQ(lg.values[1].back(), 15);

  std::ostringstream tab;
  a.out_tab_zoom_dev(tab);
  // The refinement records appear twice in the table, so 70 + 17 + 17 = 104 rows.
  EXPECT_EQ(rows_with_digits(tab.str()), 70 + 17 + 17) << tab.str();
  EXPECT_NE(text->str().find("zoom_dev, br"), std::string::npos);  // the report
  EXPECT_NE(text->str().find("anpassung_sbs_pg_fcp_rot_zoom::init(...)"), std::string::npos);
}

// Each hedgehog weighs only its own trial's rays, so one zoom from one random state costs the
// same whenever it is evaluated, and after the whole search a weight is one trial's.
TEST(AnpassungSbsPgFcpRotZoom, HedgehogWeightsAreOneTrials) {
  PanScene sc = zooming_pan();
  const ph::logstream none;
  ph::anpassung_sbs_pg_fcp_rot_zoom a(sc.kgs, &sc.pg, 0, &sc.pgi, 2, nullptr, none);
  a.init();
  std::vector<ph::fcp_zoom_dev> records;
  // The zooms alternate so that a different trial lies between the two evaluations of each;
  // weights carried over from it would change the second cost.
  const double zooms[] = {0.7, 1.3, 0.7, 1.3};
  for (const double z : zooms) {
    num::thread_random().seed(5);  // the trial's fits draw from the generator
    a.evaluate(z, records);
  }
  ASSERT_EQ(records.size(), 4u);
  // Without this the equalities below could hold for two infinite costs and prove nothing.
  EXPECT_TRUE(std::isfinite(records[0].dev));
  EXPECT_EQ(records[2].dev, records[0].dev);
  EXPECT_EQ(records[3].dev, records[1].dev);
  a.opt();
  // Point 4 is seen in each of the 8 frames, so one trial gives eight times its ray weight,
  // however many trials the search has run.
  const double w4 = 8 * sc.sb(0).rays.find(4)->w_stat();
  EXPECT_DOUBLE_EQ(a.w_hedgehog.at(4), w4);
  ph_kgsequenz h;
  // Building once more must start the weights from nothing: the value stays at 8 rays and does not
  // become 16.
  a.build_hedgehog(h);
  EXPECT_DOUBLE_EQ(a.w_hedgehog.at(4), w4);
}

// Every pose fit fails against an empty group: no cost is finite.
TEST(AnpassungSbsPgFcpRotZoom, WithoutAFiniteCostTheFramesStayUndefined) {
  PanScene sc = zooming_pan();
  for (auto& [d, e] : sc.kgs.sbs[0].entries) e.status = ph::CALCULATED;  // stale
  // The group holds no points, so there is nothing for a pose to be fitted to.
  const ph_pgruppe empty;
  const ph::logstream none;
  ph::anpassung_sbs_pg_fcp_rot_zoom a(sc.kgs, &empty, 0, &sc.pgi, 1, nullptr, none);
  a.init();
  a.opt();
  // Trials without a finite cost are still recorded, so the scan is complete, but it offers no
  // minimum to refine.
  EXPECT_EQ(a.zoom_dev_brute_force.size(), 70u);
  EXPECT_TRUE(a.zoom_dev_fibonacci.empty());
  std::ostringstream tab;
  a.out_tab_zoom_dev(tab);
  EXPECT_EQ(rows_with_digits(tab.str()), 70);
  EXPECT_TRUE(a.kgs.sbs[0].defined.empty());
  for (const auto& [d, e] : a.kgs.sbs[0].entries) EXPECT_EQ(e.status, ph::UNDEFINED);
  // No trial leaves its zoom or its transformation behind when the search finds nothing.
  EXPECT_EQ(a.kgs.kg[3].zoom, 1.0);
  EXPECT_EQ(max_diff(a.trf.m, ph::mat3::identity()), 0);
}

TEST(AnpassungSbsPgFcpRotZoom, NoRootWithoutTwoSharedPoints) {
  // Width 0 gives the frames empty windows, so the only rays are those added next: frames 0 to 3
  // see points 0, 2, 4 and 6.
  PanScene sc(4, 8, 0, 0);
  for (int f = 0; f < 4; ++f) sc.see(f, 2 * f);  // one point per frame, none shared
  const ph::logstream none;
  ph::anpassung_sbs_pg_fcp_rot_zoom a(sc.kgs, &sc.pg, 0, &sc.pgi, 1, nullptr, none);
  EXPECT_THROW(a.init(), ph::no_rootframe_fcp);
  ph::inserter_fcp_zoom b(sc.kgs, 0, &sc.pgi, 1, nullptr, none);
  EXPECT_THROW(b.init(), ph::no_rootframe_fcp);
  ph::anpassung_sbs_pg_fcp_rot_zoom c(sc.kgs, &sc.pg, 1, &sc.pgi, 1, nullptr, none);
  // The scene has a single sequence, so index 1 fails on the index before the lack of a root can
  // matter.
  EXPECT_THROW(c.init(), std::out_of_range);
}

TEST(InserterFcpZoom, ZoomingPanRecoversTheZoomAndRepeats) {
  // Two different seeds, so that agreement between the runs cannot come from an equal starting
  // state.
  const double seeds[] = {1, 99};
  std::vector<ph::mat3> first;
  std::vector<double> first_zoom;
  for (const double seed : seeds) {
    PanScene sc = zooming_pan();
    const ph::logstream none;
    ProgressLogger lg;
    num::thread_random().seed(static_cast<std::int64_t>(seed));
    ph::inserter_fcp_zoom a(sc.kgs, 0, &sc.pgi, 2, &lg, none);
    a.init();
    a.opt();
    EXPECT_EQ(a.zoom_dev_brute_force.size(), 70u);
    EXPECT_EQ(a.zoom_dev_fibonacci.size(), 17u);
    EXPECT_EQ(lg.values[1].size(), 70u + 1 + 15);
    for (int f = 0; f < 8; ++f) {
      const ph_sbuendel& sb = a.kgs.sbs[0].entries[f].second;
      EXPECT_EQ(sb.status, ph::CALCULATED) << f;
      EXPECT_NEAR(a.kgs.kg[f].zoom / sc.zoom[f], 1, kZoomTol) << f;
      // No point group is given here, so only the rotation relative to the root frame 0 can be
      // checked.
      EXPECT_LT(max_diff(sb.orn, sc.relative(0, f)), kPoseTol) << f;
      // The first run grows the lists from 0 to 8 entries and never compares; the second finds 8
      // and only compares.
      if (first.size() < 8) {
        first.push_back(sb.orn);
        first_zoom.push_back(a.kgs.kg[f].zoom);
      } else {
        // Reseeded before every solve: the generator's state before opt does not matter.
        EXPECT_EQ(max_diff(sb.orn, first[f]), 0) << f;
        EXPECT_EQ(a.kgs.kg[f].zoom, first_zoom[f]) << f;
      }
    }
    ph_kgsequenz h;
    a.build_hedgehog(h);
    // The hedgehog is one frame with one ray for each of the 30 points, whose weight sums the rays
    // of the 8 frames.
    EXPECT_EQ(h.sbs.at(0).entries.at(0).second.rays.size(), 30u);
    EXPECT_DOUBLE_EQ(a.w_hedgehog.at(4), 8 * sc.sb(0).rays.find(4)->w_stat());
  }
}

// A true zoom below the scan: the cost rises over the whole scan, sample 0 is best.
TEST(InserterFcpZoom, WithoutALocalMinimumSolvesOnceMore) {
  PanScene sc = zooming_pan(0.1);
  auto* text = new std::ostringstream;
  const ph::logstream log(text);
  ph::inserter_fcp_zoom a(sc.kgs, 0, &sc.pgi, 1, nullptr, log);
  a.init();
  a.opt();
  EXPECT_TRUE(a.zoom_dev_fibonacci.empty());
  const std::string s = text->str();
  EXPECT_EQ(s.find("zoom_dev"), std::string::npos);  // no report
  int lines = 0;
  for (auto p = s.find("zoom/dev: "); p != std::string::npos; p = s.find("zoom/dev: ", p + 1))
    ++lines;
  // Each trial writes one such line, so 70 means that the scan ran to its end and nothing was
  // refined.
  EXPECT_EQ(lines, 70);
  EXPECT_EQ(ph::fcp_best_sample(a.zoom_dev_brute_force, 69), 0);
  std::ostringstream tab;
  a.out_tab_zoom_dev(tab);
  EXPECT_EQ(rows_with_digits(tab.str()), 70);  // empty refinement parts
  // Solved once more at z_0 over the smallest frame zoom of the last scan sample.
  EXPECT_EQ(a.kgs.kg[0].zoom, a.zoom);
  EXPECT_NE(a.zoom, a.zoom_dev_brute_force[0].zoom);
  EXPECT_EQ(a.kgs.sbs[0].entries[0].second.status, ph::CALCULATED);
}

TEST(DevZoom, WeighsEachDefinedFrameByItsZoomSquared) {
  PanScene sc(3, 6, 6, 0);
  ph_pgruppe dirs;
  for (int i = 0; i < 6; ++i) dirs.p_orig_insert(i, ph::vec3{0, 0, -1}, 1, true);
  sc.kgs.set_zoom(1, 2.0);
  // Frame 2 stays undefined and must add nothing. Frame 0 keeps zoom 1 and frame 1 has zoom 2, so
  // the sum is 1 * d0 + 4 * d1.
  sc.kgs.sbs[0].set_defd(0, true);
  sc.kgs.sbs[0].set_defd(1, true);
  const double d0 = ph::dev(sc.sb(0), dirs), d1 = ph::dev(sc.sb(1), dirs);
  EXPECT_DOUBLE_EQ(ph::dev_zoom(sc.kgs, 0, dirs), d0 + 4 * d1);
  sc.kgs.sbs[0].undefine_all();
  EXPECT_EQ(ph::dev_zoom(sc.kgs, 0, dirs), 0);
  EXPECT_THROW(ph::dev_zoom(sc.kgs, 1, dirs), std::out_of_range);
}

}  // namespace
