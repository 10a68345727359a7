/*
 * Exercises the map that registers camera frames and relaxes them step by step, using a synthetic
 * scene whose points and poses are known. All but the last test build a rig, register frames with
 * insert_sb() and then drive the map by hand. Results are read from two places: the map's own
 * entries, and the scene's log, which collects the reported pivots, relaxation counts and relinked
 * frames. A frame has to be registered before its count can be set, because the count lives in the
 * record that registration creates.
 */
#include "core/sync/ph_ft_kgs_map.h"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/objects/ph_pgruppe.h"
#include "core/objects/ph_sbs_stat.h"
#include "core/sync/tests/ins_scene.h"

namespace ph_ft_kgs_map_test {

using insscene::kFinite;
using insscene::kLoose;
using insscene::kTight;
using insscene::max_abs_diff;
using insscene::scene;
using sem = ph::pgi_pivot_info::semantics_enum;

// The scene has to be declared before the map: members are built in declaration order, and the map
// is constructed from the scene's group, pivots, log and stream.
struct map_rig {
  scene s;
  ph::ft_kgs_map ft{0, s.pg, s.pgi, false, s.log, s.stream};
};

// Unweighted mean of the scene's points 0 to n - 1; n must be positive, since the sum is divided
// by it.
ph::vec3 centre(int n) {
  ph::vec3 c{};
  for (int p = 0; p < n; ++p) c += insscene::point(p);
  return c / static_cast<double>(n);
}

// The bundle's weighted rays decide first. With their weights at zero the whole group decides, and
// with the group's weights at zero as well only the camera position is left.
TEST(FtKgsMapTest, PivotFallsBackFromSeenPointsToGroupToCamera) {
  const struct {
    const char* name;
    bool rays_weighted;
    bool points_weighted;
    int want_semantics;
    double want_weight;
  } cases[] = {
      {"seen points", true, true, sem::some_points, 1.0},
      {"group centre", false, true, sem::all_points, kFinite},
      {"camera position", false, false, sem::sb_position, 1.0},
  };
  for (const auto& c : cases) {
    map_rig r;
    ph_sbuendel& sb = r.s.bundle(3);
    sb.transformieren_absolut(insscene::cam_pose(3));
    sb.rays.erase(0);  // the frame's own centre differs from the group's
    if (!c.rays_weighted)
      for (auto& [i, ray] : sb.rays) ray.trf.w = 0;
    if (!c.points_weighted)
      for (auto& [i, p] : r.s.pg.points) p.w = 0;
    // Registration computes and reports the pivot, so rays and weights have to be altered before
    // this call.
    r.ft.insert_sb(r.s.ref(3));
    const ph::pgi_pivot_info& p = r.s.pgi.pivot_info[r.s.ref(3)];
    EXPECT_EQ(p.semantics, c.want_semantics) << c.name;
    EXPECT_NEAR(p.weight, c.want_weight, kTight) << c.name;
    ph::vec3 want = sb.pos;
    if (c.want_semantics == sem::all_points) want = centre(kFinite);
    // Takes point 0 out of the mean: mean times count gives the sum, less that point, over the
    // points that remain. For the values 1, 2 and 6 the mean 3 gives (9 - 1) / 2 = 4.
    if (c.want_semantics == sem::some_points)
      want = (centre(kFinite) * kFinite - insscene::point(0)) / (kFinite - 1.0);
    EXPECT_LT(max_abs_diff(p.pivot, want), kLoose) << c.name;
    ASSERT_EQ(r.s.log.hsp.size(), 1u) << c.name;
    EXPECT_LT(max_abs_diff(r.s.log.hsp[0].second, want), kLoose) << c.name;
    EXPECT_EQ(r.s.log.n_relax, (std::vector<std::pair<int, int>>{{3, 0}})) << c.name;
  }
}

// Each registration takes the next order number. Frames 4 and 5 get 0 and 1; registering 4 again
// gives up number 0 and takes 2. Its count of 2 and its active mark go with the old record.
TEST(FtKgsMapTest, RegisteringTwiceReentersAtTheEnd) {
  map_rig r;
  for (int f : {4, 5}) r.ft.insert_sb(r.s.ref(f));
  ph::ft_kgs_entry& e = r.ft.entries.at(r.s.kgs.id);
  e.sbs.find(4)->relax = 2;
  e.active.insert(4);
  testing::internal::CaptureStderr();
  r.ft.insert_sb(r.s.ref(4));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "ph::ft_kgs_entry: sb [id_tspec: " + std::to_string(r.s.kgs.id) +
                     ";0,4] is already inserted. This needs to be fixed!\n");
  std::vector<std::pair<int, int>> order(e.order.begin(), e.order.end());
  EXPECT_EQ(order, (std::vector<std::pair<int, int>>{{1, 5}, {2, 4}}));
  EXPECT_EQ(e.sbs.find(4)->relax, 0);
  EXPECT_FALSE(e.active.contains(4));
  // An entry made by registration alone names no camera yet.
  EXPECT_EQ(e.kgs, nullptr);
  EXPECT_EQ(e.i_pg, -1);
}

// Frames 2, 3, 4 registered and linked off their true position; relaxation steps them back.
struct relax_rig : map_rig {
  relax_rig() {
    // Only frames 2, 3 and 4 start with an error to relax. The log is cleared last, so that tests
    // see only what their own passes report.
    for (int f = 0; f < 8; ++f)
      s.solve(f, f >= 2 && f <= 4 ? ph::vec3{0.05, -0.04, 0.03} : ph::vec3{});
    for (int f = 0; f < 8; ++f) ft.insert_sb(s.ref(f));
    s.log.clear();
  }
  ph::ft_kgs_entry& entry() { return ft.entries.at(s.kgs.id); }
  // Makes frame f due for n steps. iter() goes by the active mark, not by a nonzero count, so both
  // are set. f must be one of the registered frames 0 to 7, as the lookup result is dereferenced.
  void relax(int f, int n) {
    entry().sbs.find(f)->relax = n;
    entry().active.insert(f);
  }
};

// A step lowers the count, and the frame leaves the active set when that brings it to zero: 3
// reports 2, 1, 0 and the fourth pass moves nothing. reset_relax() zeroes the count but keeps the
// mark, so the frame steps in both passes, reports 0 each time and stays active.
TEST(FtKgsMapTest, RelaxationCountsRunDownPassByPass) {
  const struct {
    const char* name;
    int relax;
    bool reset;  // reset_relax after setting the count
    int passes;
    std::vector<int> want_reports;  // the frame's reported counts, pass by pass
    bool want_active;
  } cases[] = {
      {"relax 1", 1, false, 2, {0}, false},
      {"relax 3", 3, false, 4, {2, 1, 0}, false},
      {"reset", 3, true, 2, {0, 0}, true},
  };
  for (const auto& c : cases) {
    relax_rig r;
    r.relax(3, c.relax);
    if (c.reset) {
      r.ft.reset_relax();
      EXPECT_EQ(r.s.log.n_relax, (std::vector<std::pair<int, int>>{{3, 0}})) << c.name;
      r.s.log.clear();
    }
    std::vector<int> reports;
    for (int k = 0; k < c.passes; ++k) {
      const double before = ph::dev(r.s.bundle(3), r.s.pg);
      const ph::vec3 pos = r.s.bundle(3).pos;
      // Cleared for every pass, so that the relinked frames and counts read below belong to this
      // pass alone.
      r.s.log.clear();
      r.ft.iter();
      const bool stepped = max_abs_diff(pos, r.s.bundle(3).pos) > 0;
      EXPECT_EQ(stepped, static_cast<std::size_t>(k) < c.want_reports.size())
          << c.name << " pass " << k;
      if (stepped) {
        EXPECT_LT(ph::dev(r.s.bundle(3), r.s.pg), before) << c.name << " pass " << k;
        EXPECT_EQ(r.s.log.relinked, std::vector<int>{3}) << c.name << " pass " << k;
      }
      for (const auto& [f, n] : r.s.log.n_relax) {
        EXPECT_EQ(f, 3) << c.name;
        reports.push_back(n);
      }
    }
    EXPECT_EQ(reports, c.want_reports) << c.name;
    EXPECT_EQ(r.entry().active.contains(3), c.want_active) << c.name;
    EXPECT_TRUE(r.s.bundle(3).linked_to_pg) << c.name;
    // Frame 2 was also linked off its true position; finding it there would mean that iter() had
    // moved an inactive frame.
    EXPECT_FALSE(r.s.bundle(2).pos == insscene::cam_pos(2)) << c.name << ": never active";
  }
}

// Frame 6 is active but has no record. The pass and the table together print the message twice,
// and frame 3 is still stepped, relinked and reported.
TEST(FtKgsMapTest, MissingRecordIsReportedAndSkipped) {
  relax_rig r;
  r.relax(3, 1);
  r.entry().active.insert(6);
  r.entry().sbs.erase(6);
  testing::internal::CaptureStderr();
  r.ft.iter();
  std::ostringstream table;
  r.ft.out_tab(table);
  const std::string msg = "ft_kgs_entry::get_sb_entry: sb 6 does not exist.\n";
  EXPECT_EQ(testing::internal::GetCapturedStderr(), msg + msg);
  EXPECT_EQ(r.s.log.relinked, std::vector<int>{3});
  EXPECT_EQ(r.s.log.n_relax, (std::vector<std::pair<int, int>>{{3, 0}}));
  const std::string t = table.str();
  EXPECT_NE(t.find("finetuning"), std::string::npos) << t;
  EXPECT_NE(t.find("id_kgs"), std::string::npos) << t;
  EXPECT_NE(t.find("relax"), std::string::npos) << t;
}

TEST(FtKgsMapTest, FailedStepLeavesTheBundleLinked) {
  relax_rig r;
  // Only the point at infinity: the position Hessian is zero and cannot be inverted.
  ph_sbuendel& sb = r.s.bundle(3);
  // The bundle is taken out of the group's sums while the rays it contributed are still there;
  // add() then enters the reduced bundle. Changing the rays of a linked bundle would leave
  // contributions that a later sub() could not match.
  r.s.pgi.sub(r.s.kgs, 0, 3);
  for (int p = 0; p < kFinite; ++p) sb.rays.erase(p);
  sb.rays.erase(insscene::kSky);
  r.s.pgi.add(r.s.kgs, 0, 3);
  r.relax(3, 2);
  EXPECT_THROW(r.ft.iter(), umath::divnull);
  EXPECT_TRUE(sb.linked_to_pg);
  // The count did not go down with the failed step, so both steps are still due.
  EXPECT_EQ(r.entry().sbs.find(3)->relax, 2);
}

TEST(FtKgsMapTest, DeviationSumsEveryRegisteredFrame) {
  relax_rig r;
  double want = 0;
  for (int f = 0; f < 8; ++f) want += ph::dev(r.s.bundle(f), r.s.pg);
  EXPECT_GT(want, 0);
  EXPECT_NEAR(r.ft.dev(), want, kTight);
  r.relax(2, 1);
  r.ft.init();
  // Compared exactly, so init() has to arrive at the same rounded sum as the loop over frames 0 to
  // 7. It also zeroes the counts, as the next check shows.
  EXPECT_EQ(r.ft.dev_orig, want);
  EXPECT_EQ(r.entry().sbs.find(2)->relax, 0);
  map_rig empty;
  EXPECT_EQ(empty.ft.dev(), 0);
}

// A pair adds the deviations of both its sequences and a single adds its one. In the last row b
// stands in the pair and again as a single, hence da + 2 * db.
TEST(FtKgsMapTest, SecondaryRecordSumsPairsAndSingles) {
  scene a, b(30, 3, 1.2);  // b's frame 3 off its tracked zoom: a deviation of its own
  for (int f = 0; f < 30; ++f) {
    a.kgs.sbs[0].set_defd(static_cast<unsigned long>(f), true);
    b.kgs.sbs[0].set_defd(static_cast<unsigned long>(f), true);
  }
  // Sequence b is measured against a's points, because the records below name a.pg as their group.
  const double da = ph::dev_sbs_pg(a.kgs.sbs[0], a.pg), db = ph::dev_sbs_pg(b.kgs.sbs[0], a.pg);
  EXPECT_GT(db, 0);
  struct Row {
    const char* name;
    ph::secondary_kgs_record r;
    double want;
  };
  const Row rows[] = {
      {"empty", {{}, {}, &a.pg}, 0.0},
      {"one pair", {{{&a.kgs, &b.kgs, 0}}, {}, &a.pg}, da + db},
      {"pair and single", {{{&a.kgs, &b.kgs, 0}}, {{&b.kgs, 0}}, &a.pg}, da + 2 * db},
  };
  for (const Row& r : rows) EXPECT_NEAR(ph::kgs_dev_sum(r.r), r.want, kTight) << r.name;
  const ph::secondary_kgs_record bad{{}, {{&a.kgs, 1}}, &a.pg};
  EXPECT_THROW(ph::kgs_dev_sum(bad), std::out_of_range);
}

}  // namespace
