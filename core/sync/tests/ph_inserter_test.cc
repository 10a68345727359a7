/*
 * Checks how frames are chosen for insertion into a point group and how a chosen frame gets its
 * zoom, pose and links. Tests usually solve a run of frames at known poses, let
 * update_candidates() propose further ones, and pass one to insert_candidate(). Scene, filter rows
 * and relaxation map are shared by these steps, so the effects are read back from the bundle, the
 * sequence, the map and the log. Several tests edit a copy of a candidate to force one branch of
 * the fit, which leaves the inserter's own list as it was.
 */
#include "core/sync/ph_inserter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "core/adjust/ph_anpassung_3p.h"
#include "core/sync/tests/ins_scene.h"

namespace ph_inserter_test {

using insscene::kInf;
using insscene::kLoose;
using insscene::kPoints;
using insscene::kSky;
using insscene::max_abs_diff;
using insscene::scene;

// Frames of the group's filter rows count the group's points; the sky point is not one yet.
constexpr int kHeld = kPoints - 1;

// Members are built in declaration order, which the constructor relies on: the map needs the scene
// and the stream, and the inserter needs the map as well. A zoom_frame of -1 gives no frame a zoom
// of its own.
struct ins_rig {
  explicit ins_rig(int num_relax = 1, int zoom_frame = -1, double zoom_true = 1.0,
                   bool with_stream = false)
      : s(30, zoom_frame, zoom_true),
        out(with_stream ? new std::ostringstream : nullptr),
        ft(0, s.pg, s.pgi, false, s.log, out),
        ins(ft, 0, s.pg, s.pgi, s.bits, num_relax, s.log, out) {
    ins.insert_kgs(s.kgs, 0, s.ci);
  }
  // Frames lo..hi solved, linked and registered.
  void solve_run(int lo, int hi) {
    // Each frame is solved before it is registered. Clearing the log afterwards leaves only what
    // the insertion under test reports; lo > hi solves nothing.
    for (int f = lo; f <= hi; ++f) {
      s.solve(f);
      ins.insert_sb(s.kgs, f);
    }
    s.log.clear();
  }
  std::vector<int> candidate_frames() const {
    std::vector<int> v;
    for (const auto& [ref, c] : ins.candidates()) v.push_back(ref.i_frame);
    return v;
  }
  // Throws std::out_of_range if the last update_candidates() did not propose frame f.
  const ph::candidate& candidate(int f) const { return ins.candidates().at(s.ref(f)); }
  const ph::ins_kgs_entry& entry() const { return ins.sequences().at(s.kgs.id); }
  // Valid only for a rig built with with_stream, since the cast assumes the string stream that the
  // constructor then creates.
  std::string text() const { return static_cast<std::ostringstream*>(out.stream())->str(); }

  scene s;
  ph::logstream out;
  ph::ft_kgs_map ft;
  ph_inserter ins;
};

// Two sources propose frames: the untried neighbours at both ends of a tried run, and the frame
// with the best overlap, the first one on a tie. For the run 10-19 with equal rows that gives 9,
// 20 and 0. A proposal refused for its undefined zoom is not replaced by the next best frame.
TEST(InserterTest, CandidatesOfAPass) {
  const struct {
    const char* name;
    int lo, hi;  // the tried run; lo > hi for none
    int undefined_zoom;
    int mode;
    int best_overlap;  // the one frame whose row keeps every point, -1: all do
    int without_row;   // a frame without filter row, -1: none
    std::vector<int> want;
  } cases[] = {
      {"run 10-19", 10, 19, -1, 0, -1, -1, {0, 9, 20}},
      {"mode 0 skips an undefined zoom", 10, 19, 9, 0, -1, -1, {0, 20}},
      {"mode 1 takes it", 10, 19, 9, 1, -1, -1, {0, 9, 20}},
      {"mode 0 drops the best overlap", 10, 19, 25, 0, 25, -1, {9, 20}},
      {"no tried frame", 1, 0, -1, 0, -1, -1, {0}},
      {"best overlap, 5 frames from the run", 10, 19, -1, 0, 24, -1, {9, 20, 24}},
      {"no filter row", 10, 19, -1, 0, -1, 20, {0, 9}},
      {"proposed twice", 10, 19, -1, 0, 9, -1, {9, 20}},
  };
  for (const auto& c : cases) {
    ins_rig r;
    if (c.best_overlap >= 0) {
      // Taking points 0 and 1 from the other rows leaves this frame with the largest overlap by
      // two.
      for (auto& [key, row] : r.s.bits.samples)
        if (key != scene::key(c.best_overlap)) row.bits[0] = row.bits[1] = false;
    }
    if (c.without_row >= 0) r.s.bits.samples.erase(scene::key(c.without_row));
    if (c.undefined_zoom >= 0) r.s.kgs.kg[c.undefined_zoom].zoom_defd = false;
    // The rig's own inserter was built on the unaltered rows and zooms, so a new one is made once
    // the case's changes are in place.
    ph_inserter fresh(r.ft, 0, r.s.pg, r.s.pgi, r.s.bits, 1, r.s.log, r.out);
    fresh.insert_kgs(r.s.kgs, 0, r.s.ci);
    for (int f = c.lo; f <= c.hi; ++f) {
      r.s.solve(f);
      fresh.insert_sb(r.s.kgs, f);
    }
    EXPECT_EQ(fresh.update_candidates(c.mode), !c.want.empty()) << c.name;
    std::vector<int> got;
    for (const auto& [ref, cand] : fresh.candidates()) got.push_back(ref.i_frame);
    EXPECT_EQ(got, c.want) << c.name;
    // Frame 24 lies 5 frames past the run's end, too far to count as a neighbour: no distances and
    // no hints.
    if (c.best_overlap == 24) {
      const ph::candidate& k = fresh.candidates().at(r.s.ref(24));
      EXPECT_EQ(k.left, 0) << c.name;
      EXPECT_EQ(k.right, 0) << c.name;
      EXPECT_FALSE(k.hint_left_set || k.hint_right_set || k.zoom_hint_set) << c.name;
    }
    if (c.best_overlap == 9) {
      // Sweep A came first: its zoom hint stands.
      EXPECT_TRUE(fresh.candidates().at(r.s.ref(9)).zoom_hint_set) << c.name;
    }
  }
}

// Besides the best overlap, the bundle with the most rays among frames of large overlap is
// proposed. Frame 5 wins on overlap; 3 and 7 compete on rays. No frame has been tried, so no
// neighbours join in. If 7 wins but its zoom is undefined, 3 does not step in.
TEST(InserterTest, LargestBundleAmongTheLargeOverlaps) {
  constexpr int kWide = 614;  // enough points for frames of overlap 500 and more
  const struct {
    const char* name;
    bool more_rays_7;
    int undefined_zoom;
    std::vector<int> want;
  } cases[] = {
      {"most rays", true, -1, {5, 7}},
      {"first on a tie", false, -1, {3, 5}},
      {"mode 0 drops the largest bundle", true, 7, {5}},
  };
  for (const auto& c : cases) {
    ins_rig r;
    for (int p = kPoints; p < kWide; ++p)
      r.s.pg.p_orig_insert(p, ph::vec3{0.001 * p, 0, 0}, 1.0, false);
    // The index range, the mask and the rows have to grow together with the points, or the new
    // indices would lie outside them.
    r.s.bits.hi = kWide - 1;
    r.s.bits.mask.assign(kWide, false);
    for (int f = 0; f < 30; ++f) {
      ph::ibf_sample& row = r.s.bits.samples.at(scene::key(f));
      const int n = f == 5 ? 590 : f == 3 || f == 7 ? 550 : kPoints;
      row.bits.assign(kWide, false);
      for (int p = 0; p < n; ++p) row.bits[static_cast<std::size_t>(p)] = true;
      row.n_bits = n;
    }
    // Twenty empty rays suffice, because only the number of rays matters here; indices 100 to 119
    // are free, as the scene's own points end below kPoints.
    if (c.more_rays_7)
      for (int p = 100; p < 120; ++p) r.s.bundle(7).rays[p] = ph_strahl_eintrag{};
    if (c.undefined_zoom >= 0) r.s.kgs.kg[c.undefined_zoom].zoom_defd = false;
    ph_inserter fresh(r.ft, 0, r.s.pg, r.s.pgi, r.s.bits, 1, r.s.log, r.out);
    fresh.insert_kgs(r.s.kgs, 0, r.s.ci);
    EXPECT_TRUE(fresh.update_candidates(0)) << c.name;
    std::vector<int> got;
    for (const auto& [ref, cand] : fresh.candidates()) got.push_back(ref.i_frame);
    EXPECT_EQ(got, c.want) << c.name;
    EXPECT_EQ(fresh.candidates().at(r.s.ref(5)).n_common, 590 - 1)
        << c.name << ": the sky point is not held";
  }
}

// left and right are distances in frames to the nearest tried frame on that side, 0 where none is
// close enough. Frame 9 has frame 10 one step to its right, so left is 0 and right is 1, and
// position and zoom hints come from frame 10.
TEST(InserterTest, CandidateFieldsAndTable) {
  ins_rig r;
  r.s.kgs.kg[10].zoom = 1.1;
  r.s.kgs.kg[19].zoom = 0.9;
  r.solve_run(10, 19);
  ASSERT_TRUE(r.ins.update_candidates(0));
  const struct {
    const char* name;
    int frame;
    int left, right;
    int hint_left, hint_right;  // frame of the position hint, -1: none
    double zoom_hint;           // 0: none
  } cases[] = {
      {"left of the run", 9, 0, 1, -1, 10, 1.1},
      {"right of the run", 20, 1, 0, 19, -1, 0.9},
      {"far from every tried frame", 0, 0, 0, -1, -1, 0},
  };
  for (const auto& c : cases) {
    const ph::candidate& k = r.candidate(c.frame);
    EXPECT_EQ(k.left, c.left) << c.name;
    EXPECT_EQ(k.right, c.right) << c.name;
    EXPECT_EQ(k.n_common, kHeld) << c.name;
    EXPECT_EQ(k.hint_left_set, c.hint_left >= 0) << c.name;
    EXPECT_EQ(k.hint_right_set, c.hint_right >= 0) << c.name;
    if (c.hint_left >= 0) {
      // Compared with zero tolerance: the hint has to be the neighbour's position itself, not an
      // estimate.
      EXPECT_EQ(max_abs_diff(k.hint_left, insscene::cam_pos(c.hint_left)), 0) << c.name;
    }
    if (c.hint_right >= 0) {
      EXPECT_EQ(max_abs_diff(k.hint_right, insscene::cam_pos(c.hint_right)), 0) << c.name;
    }
    EXPECT_EQ(k.zoom_hint_set, c.zoom_hint != 0) << c.name;
    // Without a hint the value stays at the neutral zoom 1.0, so the flag has to be asked before
    // the value is used.
    EXPECT_EQ(k.zoom_hint, c.zoom_hint != 0 ? c.zoom_hint : 1.0) << c.name;
  }
  std::ostringstream os;
  r.ins.print_candidates(os);
  std::vector<std::vector<std::string>> rows;
  std::istringstream lines(os.str());
  for (std::string line; std::getline(lines, line);) {
    // Keeps the lines that carry cells and drops rules and blank lines.
    if (line.empty() || line[0] != '|') continue;
    std::vector<std::string> cells;
    // The leading bar is cut off, or every row would start with an empty cell. The closing bar
    // adds none, since getline() finds nothing after it: "| 0 | - |" yields "0" and "-".
    std::istringstream parts(line.substr(1));
    for (std::string cell; std::getline(parts, cell, '|');) {
      const auto a = cell.find_first_not_of(' '), b = cell.find_last_not_of(' ');
      cells.push_back(a == std::string::npos ? "" : cell.substr(a, b - a + 1));
    }
    rows.push_back(cells);
  }
  const std::string id = std::to_string(r.s.kgs.id);
  // Title, header and one row each for the candidates 0, 9 and 20.
  ASSERT_EQ(rows.size(), 5u) << os.str();
  EXPECT_EQ(rows[0], std::vector<std::string>{"candidates"});
  EXPECT_EQ(rows[1], (std::vector<std::string>{"id_kgs_tspec", "sbs", "sb", "left", "right",
                                               "hint_left", "hint_right", "n_common"}));
  EXPECT_EQ(rows[2], (std::vector<std::string>{id, "0", "0", "0", "0", "-", "-", "13"}));
  EXPECT_EQ(rows[3][5], "-");
  EXPECT_NE(rows[3][6], "-");
}

// The pose of frame f as the three-point fit finds it near `near`.
ph::igl3 three_point_pose(scene& s, int f, const ph::vec3& near) {
  // The fit works on a copy, so the scene's bundle keeps its state for the insertion that is
  // compared with this result.
  ph_sbuendel copy = s.bundle(f);
  ph::anpassung_sb_pg_trans_rot_3p a;
  a.pg = &s.pg;
  a.sb = &copy;
  EXPECT_TRUE(a.opt(ph::subspace_point(near)));
  return a.trf;
}

// Largest absolute difference over the position and the nine matrix entries, so one tolerance
// covers both.
double pose_diff(const ph_sbuendel& sb, const ph::igl3& t) {
  double m = max_abs_diff(sb.pos, t.t);
  for (int i = 0; i < 9; ++i) m = std::max(m, std::abs(sb.orn.m[i] - t.m.m[i]));
  return m;
}

// The gate decides whether a fit may run at all, then n_common chooses the fit. With exactly 3
// common points the three-point fit runs and needs a neighbour's position to select its solution;
// from 4 on the general fit does without. A count of 1 still passes here, because the gate looks
// at what the bundle sees.
TEST(InserterTest, GateAndFitChoice) {
  const struct {
    const char* name;
    int n_common;
    bool sees_inf;
    bool neighbour;  // the candidate keeps its position hint
    bool want_inserted;
  } cases[] = {
      {"general fit", kHeld, true, true, true},
      {"two points and one at infinity pass the gate", 2, true, true, true},
      {"three-point fit", 3, true, true, true},
      {"three-point fit without neighbour", 3, true, false, false},
      {"gate without a point at infinity", 3, false, true, false},
      {"the gate asks the bundle, not the count", 1, true, true, true},
      {"general fit without neighbour", 4, true, false, true},
  };
  for (const auto& c : cases) {
    ins_rig r;
    r.solve_run(10, 19);
    if (!c.sees_inf) r.s.drop(9, kInf);
    ASSERT_TRUE(r.ins.update_candidates(0)) << c.name;
    ph::candidate k = r.candidate(9);
    // Only the count is altered; the bundle keeps its rays, so an accepted fit can still reach the
    // true pose.
    k.n_common = c.n_common;
    if (!c.neighbour) k.hint_left_set = k.hint_right_set = false;
    const bool got = r.ins.insert_candidate(k);
    EXPECT_EQ(got, c.want_inserted) << c.name;
    const ph_sbuendel& sb = r.s.bundle(9);
    // A refused frame counts as tried too, so the mark alone does not mean that it has a pose.
    EXPECT_TRUE(r.entry().tried.contains(9)) << c.name;
    EXPECT_EQ(sb.linked_to_pg, c.want_inserted) << c.name;
    EXPECT_EQ(r.s.kgs.sbs[0].entries[9].first, c.want_inserted) << c.name;
    // Link, defined flag and map record have to agree: an inserted frame has all three, a refused
    // one none.
    EXPECT_EQ(r.ft.entries.at(r.s.kgs.id).sbs.find(9) != nullptr, c.want_inserted) << c.name;
    if (c.want_inserted) {
      EXPECT_LT(pose_diff(sb, insscene::cam_pose(9)), kLoose) << c.name;
      EXPECT_EQ(sb.status, ph::CALCULATED) << c.name;
      EXPECT_EQ(r.s.log.inserted, std::vector<int>{9}) << c.name;
    } else {
      EXPECT_EQ(max_abs_diff(sb.pos, ph::vec3{}), 0) << c.name << ": no fit ran";
    }
  }
}

// Three points admit several poses, and the hint decides which is taken. The nearer neighbour in
// frames supplies it, the right one on a tie. The left hint is an invented distant position, so
// the two choices lead to poses that can be told apart.
TEST(InserterTest, ThreePointFitTakesTheNearerNeighbourAndTheRightOneOnEqualDistances) {
  const ph::vec3 far{-8, 3, 6};
  const struct {
    const char* name;
    int left, right;
    bool want_right;
  } cases[] = {
      {"equal distances", 1, 1, true},
      {"left nearer", 1, 2, false},
      {"right nearer", 3, 2, true},
  };
  for (const auto& c : cases) {
    ins_rig r;
    r.solve_run(10, 19);
    ASSERT_TRUE(r.ins.update_candidates(0)) << c.name;
    ph::candidate k = r.candidate(9);
    k.n_common = 3;
    k.left = c.left;
    k.right = c.right;
    k.hint_left = far;
    k.hint_left_set = true;
    // Both expected poses are computed before the insertion, which changes the bundle and the
    // group they are fitted to.
    const ph::igl3 near_far = three_point_pose(r.s, 9, far);
    const ph::igl3 near_right = three_point_pose(r.s, 9, k.hint_right);
    // If both hints led to the same solution, the comparison below would pass whichever neighbour
    // was used.
    ASSERT_GT(max_abs_diff(near_far.t, near_right.t), 1.0) << c.name << ": one solution only";
    EXPECT_TRUE(r.ins.insert_candidate(k)) << c.name;
    EXPECT_LT(pose_diff(r.s.bundle(9), c.want_right ? near_right : near_far), kLoose) << c.name;
  }
}

// A hint restricts the scan to about a factor of 1.1 either way. Around 0.5 that is 0.455 to 0.55,
// so the true 1.05 is out of reach; the frame is inserted all the same, with a zoom near the hint.
TEST(InserterTest, UndefinedZoomIsFittedAroundTheHintOrOverTheWholeRange) {
  constexpr double kZoom = 1.05;
  constexpr double kZoomStep = 0.01;  // well above the fine step of either scan
  const struct {
    const char* name;
    bool hint;
    double hint_value;
    double want_lo, want_hi;
  } cases[] = {
      {"no hint: global scan", false, 1.0, kZoom - kZoomStep, kZoom + kZoomStep},
      {"hint near the zoom", true, 1.04, kZoom - kZoomStep, kZoom + kZoomStep},
      {"hint far off: local scan stays near it", true, 0.5, 0.5 / 1.1, 0.5 * 1.1},
  };
  for (const auto& c : cases) {
    ins_rig r(1, 9, kZoom);
    r.solve_run(10, 19);
    r.s.kgs.kg[9].zoom_defd = false;
    // Mode 1 is needed here, as mode 0 would pass over frame 9 with its undefined zoom.
    ASSERT_TRUE(r.ins.update_candidates(1)) << c.name;
    ph::candidate k = r.candidate(9);
    k.zoom_hint = c.hint_value;
    k.zoom_hint_set = c.hint;
    EXPECT_TRUE(r.ins.insert_candidate(k)) << c.name;
    const ph_kgeometrie& g = r.s.kgs.kg[9];
    EXPECT_TRUE(g.zoom_defd) << c.name;
    EXPECT_GE(g.zoom, c.want_lo) << c.name;
    EXPECT_LE(g.zoom, c.want_hi) << c.name;
    EXPECT_TRUE(r.s.bundle(9).linked_to_pg) << c.name;
  }
}

TEST(InserterTest, ZoomThatCannotBeFoundFailsTheCandidateUntilTheNextCycle) {
  ins_rig r;
  r.solve_run(10, 16);
  r.s.kgs.kg[17].zoom_defd = false;
  // Leaves frame 17 with points 0, 1 and 2 only, too few to determine the zoom along with the
  // pose.
  for (int p = 3; p < kPoints; ++p) r.s.drop(17, p);
  ASSERT_TRUE(r.ins.update_candidates(1));
  testing::internal::CaptureStdout();
  EXPECT_FALSE(r.ins.insert_candidate(r.candidate(17)));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Sb 17: couldn't calc zoom\n");
  EXPECT_TRUE(r.entry().tried.contains(17));
  EXPECT_FALSE(r.s.kgs.kg[17].zoom_defd);
  EXPECT_FALSE(r.s.bundle(17).linked_to_pg);
  // Forgets tried frames that ended without a pose, so 17 can be proposed again in the next cycle,
  // while the solved frame 16 stays tried.
  r.ins.remove_undefined();
  EXPECT_FALSE(r.entry().tried.contains(17));
  EXPECT_TRUE(r.entry().tried.contains(16));
}

// Inserting frame 9 gives the frames already registered num_relax steps each, since the points
// they share have changed. With 0 there is nothing to do, and they lose the active mark they were
// given beforehand.
TEST(InserterTest, InsertionUpdatesPointsFilterAndRelaxation) {
  const struct {
    const char* name;
    int num_relax;
    bool want_active;
  } cases[] = {
      {"relax 2", 2, true},
      {"relax 0 takes the frames out", 0, false},
  };
  for (const auto& c : cases) {
    ins_rig r(c.num_relax, -1, 1.0, true);
    r.solve_run(10, 19);
    ph::ft_kgs_entry& fe = r.ft.entries.at(r.s.kgs.id);
    fe.active.insert_interval(10, 20);
    ASSERT_TRUE(r.ins.update_candidates(0)) << c.name;
    ASSERT_TRUE(r.ins.insert_candidate(r.candidate(9))) << c.name;
    // The sky point is now defined: it counts in every row that sees it, and was reported.
    EXPECT_TRUE(r.s.pgi.record(kSky).pos_def) << c.name;
    EXPECT_EQ(r.s.log.points, std::vector<int>{kSky}) << c.name;
    // The count in frame 0's row rises from kHeld to kPoints, although that frame itself was never
    // solved.
    EXPECT_EQ(r.s.bits.samples.at(scene::key(0)).n_filtered, kPoints) << c.name;
    for (int f = 10; f <= 19; ++f) {
      EXPECT_EQ(fe.sbs.find(f)->relax, c.num_relax) << c.name << " frame " << f;
      EXPECT_EQ(fe.active.contains(f), c.want_active) << c.name << " frame " << f;
    }
    // The inserted frame itself is registered afresh: relax 0, not active.
    EXPECT_EQ(fe.sbs.find(9)->relax, 0) << c.name;
    EXPECT_FALSE(fe.active.contains(9)) << c.name;
    const std::string t = r.text();
    // rfind() with start 0 matches only at the beginning, so the banner has to come first. It is
    // 64 characters wide: 13 for the name part, 50 blanks and the closing star.
    EXPECT_EQ(t.rfind(std::string(64, '*') + "\n* ph_inserter" + std::string(50, ' ') + "*\n", 0),
              0u)
        << c.name << t;
    const std::string line = "ph_inserter: [id_tspec: " + std::to_string(r.s.kgs.id) + ";0,9]: ";
    EXPECT_NE(t.find(line), std::string::npos) << c.name << t;
  }
}

// The missing track shows up only after the frame has been linked. Link and defined flag are taken
// back before the exception leaves, and unlike a refused candidate the frame is not marked as
// tried.
TEST(InserterTest, PointWithoutTrackUnlinksTheFrameBeforeTheErrorLeaves) {
  ins_rig r;
  r.solve_run(10, 19);
  r.s.kgs.track[0].erase(kSky);
  ASSERT_TRUE(r.ins.update_candidates(0));
  try {
    r.ins.insert_candidate(r.candidate(9));
    ADD_FAILURE() << "no throw";
  } catch (const ph_undefined_index& e) {
    EXPECT_STREQ(e.what(), "undefined index: 13");
  }
  EXPECT_FALSE(r.s.bundle(9).linked_to_pg);
  EXPECT_FALSE(r.s.kgs.sbs[0].entries[9].first);
  EXPECT_FALSE(r.entry().tried.contains(9));
  // The group's sums hold no ray of frame 9: linking it now counts it once.
  const int before = r.s.pgi.record(0).num_s_contrib;
  r.s.pgi.add(r.s.kgs, 0, 9);
  EXPECT_EQ(r.s.pgi.record(0).num_s_contrib, before + 1);
}

// The threshold follows the sequence registered last: 0.0005 with dynamic zoom, 0.001 without, so
// registering the plain sequence again restores the larger value.
TEST(InserterTest, RegistrationSetsTheRelaxationThresholdAndReweightRelinks) {
  ins_rig r;
  EXPECT_EQ(r.ft.threshold, 0.001);
  ph_kgsequenz zooming;
  zooming.init(1, 4, 0, false, false, 1);
  zooming.dynamic_zoom = true;
  r.ins.insert_kgs(zooming, 0, r.s.ci);
  EXPECT_EQ(r.ft.threshold, 0.0005);
  r.ins.insert_kgs(r.s.kgs, 0, r.s.ci);
  EXPECT_EQ(r.ft.threshold, 0.001);
  // The map keeps the sequence's address, so a registered sequence must not move or go away while
  // the map still uses it.
  EXPECT_EQ(r.ft.entries.at(zooming.id).kgs, &zooming);

  r.solve_run(10, 12);
  // Frame 11 is unlinked by hand; reweight() has to pass over it and relink only 10 and 12.
  r.s.pgi.sub(r.s.kgs, 0, 11);
  r.ins.reweight();
  EXPECT_EQ(r.s.log.relinked, (std::vector<int>{10, 12}));
  for (int f : {10, 12}) {
    EXPECT_TRUE(r.s.bundle(f).linked_to_pg) << f;
    const double d = std::sqrt(ph::dev(r.s.bundle(f), r.s.pg));
    EXPECT_LT(d, kLoose) << f;
    const ph_strahl_eintrag& ray = *r.s.bundle(f).rays.find(0);
    const ph::vec3 x = insscene::point(0) - insscene::cam_pos(f);
    // The dynamic weight is one over the squared distance from camera to point, x * x being the
    // dot product: a point 2 away weighs 0.25.
    EXPECT_NEAR(ray.w_dyn, 1.0 / (x * x), 1e-12) << f;
  }
}

}  // namespace
