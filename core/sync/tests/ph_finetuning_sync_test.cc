/*
 * Exercises the finetuning pass object on small synthetic scenes: its progress statistics, the
 * choice between free and constrained steps, the zoom and stereo steps, and whole passes. A test
 * with cameras builds an ft_scene, may move poses or zooms off their true values, pushes entries
 * into the pass object's camera lists, then calls done and link_all and runs either one step or
 * iter. Disturbances come before link_all, because the group records hold sums over the linked
 * bundles and would go stale if a linked bundle moved. Each such test ends in expect_all_linked,
 * since a step has to leave every defined bundle linked exactly once, even when it throws.
 */
#include <cmath>
#include <iomanip>
#include <limits>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/adjust/ph_stereo_geometry.h"

#include "core/constraints/tests/fake_constraints.h"
#include "core/objects/ph_error.h"
#include "core/sync/ph_finetuning_sync.h"
#include "core/sync/tests/sync_scene.h"

namespace ph_finetuning_sync_test {

using syncscene::expect_sums_as_from_scratch;
using syncscene::kLoose;
using syncscene::max_abs_diff;
using syncscene::scene;

constexpr double kPct = 1e-9;  // percentages of exactly representable square roots

// Counts the bundles reported as moved, per camera and group.
struct counting_logger : ph::logger_ignore {
  using ph::logger_ignore::insert_sb;
  // The frame is ignored; the first report of a camera and group starts from the zero that
  // operator[] creates. The using-declaration above keeps the base's other insert_sb overload
  // visible, which this override would otherwise hide.
  void insert_sb(const ph::sb_ref& r) override { ++moved[{r.kgs, r.i_pg}]; }
  // Keyed by the camera's address, so two cameras built alike are still counted apart.
  std::map<std::pair<const ph_kgsequenz*, int>, int> moved;
};

// A scene whose groups are also registered with a pass object.
struct ft_scene : scene {
  // With primary false no group is primary, group 0 included; with true it is group 0 alone. The
  // scene base is constructed first, so pgs and pgis exist when the body registers them with ft.
  explicit ft_scene(int n_groups, bool primary = true) : scene(n_groups, primary), ft(reports) {
    for (int g = 0; g < n_groups; ++g) ft.insert(g, pgs[g], pgis[g], primary && g == 0);
  }
  // A camera of the scene whose rays are also tracked, so that zoom changes and ray weights
  // recompute them from their camera-frame directions.
  ph_kgsequenz& tracked(int n_sbs, int n_frames, double phase = 0) {
    ph_kgsequenz& k = camera(n_sbs, n_frames, phase);
    track(k);
    return k;
  }
  // Takes the directions from the poses as they are at the call: each ray's world direction is
  // turned back into the camera frame by the transposed orientation. Call it while the poses are
  // still true; a later perturb then leaves exact directions on a wrong pose, which is the error
  // the steps have to remove.
  static void track(ph_kgsequenz& k) {
    for (int g = 0; g < k.n_sbs(); ++g) {
      for (int f = 0; f < k.n_kg(); ++f) {
        ph_sbuendel& sb = bundle(k, g, f);
        // Collected first so that no insertion into the camera happens while sb.rays is being
        // walked.
        std::vector<std::pair<int, ph::vec3>> dirs;
        for (const auto& [p, ray] : sb.rays) dirs.emplace_back(p, umath::trans(sb.orn) * ray.trf.dir);
        for (const auto& [p, u] : dirs) k.u_orig_insert(g, f, p, u);
      }
    }
  }
  // Plain pivot records of every listed camera in every group.
  void pivots() {
    // Needed by the tests that take a single mono, zoom or joint step directly; they call it after
    // done and link_all. Tests that run iter do without it.
    for (auto p = ft.pgs.begin(); p != ft.pgs.end(); ++p) {
      for (const ph::mono_entry& e : ft.async_mono) ft.build_pivot_info_mono(p, e);
      for (const ph::mono_entry& e : ft.sync_mono) ft.build_pivot_info_mono(p, e);
      for (const ph::stereo_entry& e : ft.async_stereo) ft.build_pivot_info_stereo(p, e);
      for (const ph::stereo_entry& e : ft.sync_stereo) ft.build_pivot_info_stereo(p, e);
    }
    // Synchronised cameras get a further build that takes no group, after their records in the
    // single groups.
    for (const ph::mono_entry& e : ft.sync_mono) ft.build_pivot_info_mono_sync(e);
    for (const ph::stereo_entry& e : ft.sync_stereo) ft.build_pivot_info_stereo_sync(e);
  }
  // Declared before ft, so it is constructed before the pass object that receives it and destroyed
  // after it.
  counting_logger reports;
  ph::finetuning_sync ft;
};

// Moves every frame of the camera in every group off its true pose (before linking).
void perturb(ph_kgsequenz& k, double size) {
  // The shift and the turn are written once in common coordinates and carried into each group by
  // the matrix of its map, so all groups get the corresponding move. A size of 0.01 shifts by
  // (0.01, -0.005, 0.007) before that mapping.
  for (int g = 0; g < k.n_sbs(); ++g) {
    for (int f = 0; f < k.n_kg(); ++f) {
      ph_sbuendel& sb = scene::bundle(k, g, f);
      const ph::mat3 m = syncscene::group_map(g).m;
      sb.translatieren(m * ph::vec3{size, -0.5 * size, 0.7 * size});
      sb.rotieren(m * ph::vec3{0.3 * size, 0.2 * size, -0.1 * size});
    }
  }
}

// Every defined bundle linked, and (for plain groups) the records as if linked afresh.
void expect_all_linked(scene& s, const std::string& name, bool plain_groups = true) {
  for (ph_kgsequenz& k : s.cams) {
    for (int g = 0; g < k.n_sbs(); ++g) {
      // Walks only the defined frames: an undefined bundle may stay unlinked without failing the
      // check.
      for (unsigned long f : k.sbs[g].defined) {
        EXPECT_TRUE(scene::bundle(k, g, static_cast<int>(f)).linked_to_pg)
            << name << ": camera " << k.i_kgs << " group " << g << " frame " << f;
      }
    }
  }
  // The flags alone can't show a bundle that was added twice or removed without being put back;
  // comparing the sums with freshly built ones does. A scene with a mocap group passes false and
  // gets the flag check only.
  if (plain_groups) expect_sums_as_from_scratch(s, name);
}

// ---- Statistics ---------------------------------------------------------------------------

struct stats {
  // The statistics functions are called with this local type, so they work on anything that has
  // these field names; renaming a field here or there breaks the build of these tests.
  int num_no_progress = 0;
  // Smallest relative gain in the square root of the deviation that counts as progress: 1000 to
  // 999 is 1/1000, just enough.
  double threshold = 0.001;
  double dev_orig = 0;
  double dev_cur = 0;
  double dev_prev = 0;
  double dev_change_pct = 0;
};

// Gains are measured on square roots, as 1000 to 1100 giving -10 percent and 1000 to 999.5 giving
// 0.05. Too small a gain raises the counter by one, enough gain takes it from 1 to 0 and never
// below. A zero previous or original deviation would mean a division by zero, so each has its own
// row.
TEST(FinetuningSyncStatsTest, CounterFollowsTheSquareRootRule) {
  const struct {
    const char* name;
    int counter;
    double orig, prev, cur, pct_before;
    int want_counter;
    double want_pct;
  } cases[] = {
      // sqrt 1000 -> 999: a gain of exactly the threshold is progress.
      {"gain equal to the threshold", 1, 1e6, 1e6, 998001, 0, 0, 0.1},
      {"gain below the threshold", 1, 1e6, 1e6, 999.5 * 999.5, 0, 2, 0.05},
      {"worse", 0, 1e6, 1e6, 1.21e6, 0, 1, -10},
      {"unchanged", 2, 1e6, 1e6, 1e6, 0, 3, 0},
      {"progress at zero stays zero", 0, 1e6, 1e6, 998001, 0, 0, 0.1},
      {"previous zero keeps counter and percentage", 3, 4, 0, 1, 12.5, 3, 12.5},
      {"original zero gives zero percent", 0, 0, 4, 1, 7, 0, 0},
  };
  for (const auto& c : cases) {
    stats s;
    s.num_no_progress = c.counter;
    s.dev_orig = c.orig;
    // The row's previous value goes into dev_cur, because advance_statistics moves dev_cur to
    // dev_prev before it stores the new deviation.
    s.dev_cur = c.prev;
    s.dev_change_pct = c.pct_before;
    ph::advance_statistics(s, c.cur);
    EXPECT_EQ(s.num_no_progress, c.want_counter) << c.name;
    EXPECT_NEAR(s.dev_change_pct, c.want_pct, kPct) << c.name;
    EXPECT_EQ(s.dev_prev, c.prev) << c.name;
    EXPECT_EQ(s.dev_cur, c.cur) << c.name;
  }
}

TEST(FinetuningSyncStatsTest, RebaseZeroesCounterAndPercentage) {
  // Zero is tried as well, since a percentage computed against a zero base would be NaN and fail
  // the comparison with 0.
  for (double d : {0.0, 2.5}) {
    stats s;
    s.num_no_progress = 4;
    s.dev_change_pct = 30;
    ph::rebase_statistics(s, d);
    EXPECT_EQ(s.num_no_progress, 0) << d;
    EXPECT_EQ(s.dev_change_pct, 0) << d;
    EXPECT_EQ(s.dev_orig, d) << d;
    EXPECT_EQ(s.dev_prev, d) << d;
    EXPECT_EQ(s.dev_cur, d) << d;
  }
}

TEST(FinetuningSyncStatsTest, PrintDevsWritesEveryGroupAtWidthSixteen) {
  ft_scene s(2);
  s.ft.done();
  s.ft.pgs.at(0)->dev_cur = 1;
  s.ft.pgs.at(1)->dev_cur = 2.5;
  std::ostringstream os;
  s.ft.print_devs(os);
  // Each value is right-aligned in 16 characters, with no separator or line end: 15 blanks and
  // "1", then 13 blanks and "2.5", 32 characters in all.
  EXPECT_EQ(os.str(), std::string(15, ' ') + "1" + std::string(13, ' ') + "2.5");
}

// The accepted range is the open interval from 0.1 to 10, both ends refused. NaN needs its own
// row: every ordered comparison with it is false, so a check that only rejects values outside the
// range would let it through.
TEST(FinetuningSyncZoomTest, FactorAcceptedOnlyStrictlyInside) {
  const struct {
    double factor;
    bool accepted;
  } cases[] = {{0.1, false},      {10, false}, {0.1000001, true}, {9.9999, true},
               {1, true},         {-2, false}, {std::nan(""), false},
               {std::numeric_limits<double>::infinity(), false}};
  for (const auto& c : cases) {
    EXPECT_EQ(ph::is_zoom_factor_accepted(c.factor), c.accepted) << c.factor;
  }
}

// ---- Stereo geometry ----------------------------------------------------------------------

TEST(FinetuningSyncStereoTest, DebugPassReportsUnrealisedOffsetsOnStandardOutput) {
  ft_scene s(2);
  ph_kgsequenz& a = s.tracked(2, 2);
  ph_kgsequenz& b = s.tracked(2, 2, 0.2);  // prescribed offsets 0, realised ones are not
  for (int f = 0; f < 2; ++f) {  // group 1 alone: no link to it, so no secondary position step
    a.sbs[0].set_defd(static_cast<unsigned long>(f), false);
    b.sbs[0].set_defd(static_cast<unsigned long>(f), false);
  }
  ph::constraint_info ci;
  s.ft.async_stereo.push_back({&a, &b, &ci, false, ph::srp_y, ph::szp_ignore});
  s.ft.done();
  s.link_all();
  s.ft.reset_statistics();
  s.ft.debug = true;
  const double dev = s.ft.dev_cur;
  // Standard error is captured too, which keeps the debug pass's other messages out of the test
  // output; the report itself is expected on standard output.
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  s.ft.iter(-1);
  const std::string out = testing::internal::GetCapturedStdout();
  testing::internal::GetCapturedStderr();
  const char* name = "ph::object_base_sync::iter (async)";
  // Recomputed from the poses after the pass, so the texts agree only if the pass wrote its report
  // after the last move of either camera.
  const ph::stereo_ivd_report r = ph::stereo_ivd_check(a, b, name);
  EXPECT_EQ(r.n_compared, 2);
  EXPECT_EQ(r.n_failed, 2);
  std::ostringstream expected;
  expected << r;
  EXPECT_EQ(out, expected.str());
  // The expected text comes from the same output operator, so this pins the wording of its
  // beginning independently. Searching backwards from position 0 can match only at the start.
  EXPECT_EQ(out.rfind(std::string(name) + ", ivd: *** fail ***\nivd: 2 / 2: ", 0), 0u) << out;
  EXPECT_NE(s.ft.dev_cur, dev) << "statistics of the finished pass";
  expect_all_linked(s, "stereo report");
}

TEST(FinetuningSyncStereoTest, StereoRelationPlacesTheSecondaryAndRelinks) {
  ft_scene s(2);
  ph_kgsequenz& a = s.tracked(2, 2);
  ph_kgsequenz& b = s.tracked(2, 2, 0.1);
  for (int f = 0; f < 2; ++f) b.kg[static_cast<std::size_t>(f)].iocular = 6.5;
  const ph::stereo_entry e{&a, &b, nullptr, false, ph::srp_none, ph::szp_ignore};
  s.ft.async_stereo.push_back(e);
  s.ft.done();
  s.link_all();
  s.ft.iter_srp_stereo(e);
  for (int f = 0; f < 2; ++f) {
    const ph::sb_ref ra{&a, 0, f}, rb{&b, 0, f};
    // Evaluated after the step, from the poses it left. The secondary must therefore sit where the
    // relation puts it relative to the primary's present pose, not an earlier one.
    const ph::vec3 q = ph::stereo_secondary_position(ra, rb);
    for (int i = 0; i < 3; ++i)
      EXPECT_NEAR(rb.sb().pos[i], q[i], 1e-9) << "frame " << f << ", component " << i;
  }
  expect_all_linked(s, "secondary position");
}

// ---- Path choice --------------------------------------------------------------------------

// Largest difference of a frame's orientation from frame 0's in the group.
double orientation_spread(ph_kgsequenz& k, int g) {
  // Compares with frame 0 only, so two later frames may differ from each other by up to twice the
  // result. A camera with one frame gives 0.
  double d = 0;
  for (int f = 1; f < k.n_kg(); ++f) {
    d = std::max(d, max_abs_diff(scene::bundle(k, g, f).orn, scene::bundle(k, g, 0).orn));
  }
  return d;
}

// Only when the position is a fixed point, the rotation is constant and the group is the primary
// one are the frames forced to share one orientation. The scene's frames start with clearly
// different orientations, so a spread above 0.1 shows that they were still moved one by one.
TEST(FinetuningSyncPathTest, ConstantRotationWithFixedPositionIsRigidOnlyInThePrimary) {
  const struct {
    const char* name;
    int group;
    ph::rot_constraint_enum rot_kind;
    bool rigid;
  } cases[] = {
      {"primary group", 0, ph::rcon_const, true},
      {"other plain group", 1, ph::rcon_const, false},
      {"primary group, free rotation", 0, ph::rcon_none, false},
  };
  for (const auto& c : cases) {
    ft_scene s(2);
    ph_kgsequenz& k = s.tracked(2, 3);
    perturb(k, 0.01);
    ph::constraint_info ci;
    ci.pos_constraint.reset(new pntc2test::fake_pos_constraint);
    ci.pos_kind = ph::pcon_point_free;
    ci.rot_kind = c.rot_kind;
    const ph::mono_entry e{&k, &ci, false};
    s.ft.async_mono.push_back(e);
    s.ft.done();
    s.link_all();
    s.pivots();
    s.ft.iter_pos_rot_async_mono(s.ft.pgs.find(c.group), e);
    if (c.rigid) {
      EXPECT_LT(orientation_spread(k, c.group), kLoose) << c.name;
    } else {
      EXPECT_GT(orientation_spread(k, c.group), 0.1) << c.name;
    }
    expect_all_linked(s, c.name);
  }
}

TEST(FinetuningSyncPathTest, ConstrainedStepsNeedThePrimaryGroup) {
  for (bool primary : {true, false}) {
    ft_scene s(1, primary);
    ph_kgsequenz& k = s.tracked(1, 2);
    perturb(k, 0.01);
    // Counts of projection calls tell which path ran: the constrained steps ask the fake
    // constraints, the free ones don't. The lambdas hold these counters by reference, so they are
    // declared before ci, which owns the fakes.
    int pos_calls = 0, rot_calls = 0;
    ph::constraint_info ci;
    auto* pc = new pntc2test::fake_pos_constraint;
    // Returns its argument, so counting is the only effect and the constraint itself changes no
    // pose.
    pc->proj_fn = [&](const pntc2::vec3& x, int) {
      ++pos_calls;
      return x;
    };
    auto* rc = new pntc2test::fake_rot_constraint;
    rc->proj_fn = [&](const pntc2::quat& q, int) {
      ++rot_calls;
      return q;
    };
    ci.pos_constraint.reset(pc);
    ci.rot_constraint.reset(rc);
    ci.pos_kind = ph::pcon_plane_free;
    ci.rot_kind = ph::rcon_lock_the;
    const ph::mono_entry e{&k, &ci, false};
    s.ft.async_mono.push_back(e);
    s.ft.done();
    s.link_all();
    s.pivots();
    s.ft.iter_pos_rot_async_mono(s.ft.pgs.begin(), e);
    EXPECT_EQ(pos_calls > 0, primary) << "primary " << primary << ": " << pos_calls;
    EXPECT_EQ(rot_calls > 0, primary) << "primary " << primary << ": " << rot_calls;
    expect_all_linked(s, primary ? "with primary" : "without primary");
  }
}

// ---- Zoom ---------------------------------------------------------------------------------

TEST(FinetuningSyncZoomTest, OnlyAnUnconstrainedCameraFollowsWithItsDistance) {
  const struct {
    const char* name;
    ph::pos_constraint_enum pos_kind;
    bool established;
    bool moves;
  } cases[] = {
      {"no constraint", ph::pcon_none, false, true},
      {"unestablished free plane", ph::pcon_plane_free, false, false},
  };
  // Zero means not yet set; the first row fills it. The rows differ in pos_kind alone, so both
  // must find exactly the same zoom, and only the unconstrained camera may also change its
  // position. The second row shows that the kind holds the camera even though its constraint is
  // not established.
  double zoom_of_first = 0;
  for (const auto& c : cases) {
    ft_scene s(1);
    ph_kgsequenz& k = s.tracked(1, 1);
    // The camera too far from the points it sees, which a zoom change partly answers.
    scene::bundle(k, 0, 0).skalieren(ph::vec3{0.2, 0.25, 0.5}, 1.05);
    ph::constraint_info ci;
    auto* pc = new pntc2test::fake_pos_constraint;
    pc->established = c.established;
    ci.pos_constraint.reset(pc);
    ci.pos_kind = c.pos_kind;
    const ph::mono_entry e{&k, &ci, false};
    s.ft.async_mono.push_back(e);
    s.ft.done();
    s.link_all();
    s.pivots();
    const ph::vec3 before = scene::bundle(k, 0, 0).pos;
    s.ft.iter_zoom_mono(e);
    const double zoom = k.kg[0].zoom;
    EXPECT_NE(zoom, 1.0) << c.name;
    if (zoom_of_first == 0) zoom_of_first = zoom;
    EXPECT_EQ(zoom, zoom_of_first) << c.name;
    EXPECT_EQ(max_abs_diff(scene::bundle(k, 0, 0).pos, before) > 0, c.moves) << c.name;
    expect_all_linked(s, c.name);
  }
}

TEST(FinetuningSyncZoomTest, FixedPositionTakesTheZoomFitOnlyWithAPrimary) {
  constexpr double kOff = 1.05;
  for (bool primary : {true, false}) {
    ft_scene s(1, primary);
    ph_kgsequenz& k = s.tracked(1, 2);
    for (int f = 0; f < 2; ++f) k.set_zoom(f, kOff);  // rays now disagree with the points
    ph::constraint_info ci;
    ci.pos_constraint.reset(new pntc2test::fake_pos_constraint);
    ci.pos_kind = ph::pcon_point_free;
    const ph::mono_entry e{&k, &ci, false};
    s.ft.async_mono.push_back(e);
    s.ft.done();
    s.link_all();
    s.pivots();
    s.ft.iter_zoom_mono(e);
    for (int f = 0; f < 2; ++f) {
      if (primary) {
        // The rays are exact at zoom 1, so one step needs only to end nearer to 1 than the
        // starting error of 0.05; full convergence is not asked for.
        EXPECT_LT(std::abs(k.kg[f].zoom - 1), std::abs(kOff - 1)) << "frame " << f;
      } else {
        // Exact equality is intended: without a primary group the step must not write the zoom at
        // all.
        EXPECT_EQ(k.kg[f].zoom, kOff) << "frame " << f;
      }
    }
    expect_all_linked(s, primary ? "with primary" : "without primary");
  }
}

TEST(FinetuningSyncZoomTest, SeparateZoomsChangeOnlyWhenBothCamerasHaveAStep) {
  constexpr double kOff = 1.05;
  const struct {
    const char* name;
    bool secondary_sees_points;
    bool primary_changes;
  } cases[] = {
      {"both have a step", true, true},
      {"secondary without rays", false, false},
  };
  for (const auto& c : cases) {
    ft_scene s(1);
    ph_kgsequenz& a = s.tracked(1, 2);
    // The blind secondary is deliberately not tracked, so it has no camera-frame directions from
    // which its cleared rays could be rebuilt.
    ph_kgsequenz& b = c.secondary_sees_points ? s.tracked(1, 2, 0.2) : s.camera(1, 2, 0.2);
    for (int f = 0; f < 2; ++f) {
      a.set_zoom(f, kOff);
      if (!c.secondary_sees_points) scene::bundle(b, 0, f).rays.clear();
    }
    ph::constraint_info ci;  // locked channels: the zoom step alone
    ci.pos_constraint.reset(new pntc2test::fake_pos_constraint);
    ci.pos_kind = ph::pcon_lock_x;
    const ph::stereo_entry e{&a, &b, &ci, false, ph::srp_y, ph::szp_separate};
    s.ft.async_stereo.push_back(e);
    s.ft.done();
    s.link_all();
    s.pivots();
    s.ft.iter_zoom_stereo(e);
    for (int f = 0; f < 2; ++f) {
      // The two zooms of a frame change together or not at all. Without rays the secondary has no
      // step, and the primary must then keep exactly 1.05 although it could improve.
      EXPECT_EQ(a.kg[f].zoom != kOff, c.primary_changes) << c.name << " frame " << f;
    }
    expect_all_linked(s, c.name);
  }
}

TEST(FinetuningSyncZoomTest, CommonZoomPolicyEndsEveryFrameWithEqualZooms) {
  ft_scene s(1);
  ph_kgsequenz& a = s.tracked(1, 3);
  ph_kgsequenz& b = s.tracked(1, 3, 0.2);
  for (int f = 0; f < 3; ++f) {
    a.kg[f].zoom = 1.0;
    // Gives the secondary 1.1, 1.2 and 1.3 against the primary's 1.0, so every frame starts with
    // unequal zooms. The values are written directly rather than through set_zoom.
    b.kg[f].zoom = 1.0 + 0.1 * (f + 1);
  }
  const ph::stereo_entry e{&a, &b, nullptr, false, ph::srp_y, ph::szp_common};
  s.ft.async_stereo.push_back(e);
  s.ft.done();
  s.link_all();
  s.pivots();
  s.ft.iter_zoom_stereo(e);
  for (int f = 0; f < 3; ++f) {
    EXPECT_EQ(a.kg[f].zoom, b.kg[f].zoom) << "frame " << f;
    // Equality alone would also hold if the primary had simply taken over the secondary's zoom;
    // this rules that out.
    EXPECT_NE(b.kg[f].zoom, 1.0 + 0.1 * (f + 1)) << "frame " << f;
  }
  expect_all_linked(s, "common zoom");
}

// ---- Link invariant -----------------------------------------------------------------------

TEST(FinetuningSyncLinkTest, EveryLinkedBundleIsLinkedOnceAfterAFailingStep) {
  const struct {
    const char* name;
    bool cancel;
  } cases[] = {{"constraint throws", false}, {"cancel mid-move", true}};
  for (const auto& c : cases) {
    ft_scene s(1);
    ph_kgsequenz& k = s.tracked(1, 3);
    perturb(k, 0.01);
    int calls = 0;
    ph::constraint_info ci;
    auto* rc = new pntc2test::fake_rot_constraint;
    rc->proj_fn = [&](const pntc2::quat& q, int) -> pntc2::quat {
      // The first projection succeeds and the second throws, so the failure comes in the middle of
      // the step, after some work has been done.
      if (++calls < 2) return q;
      if (c.cancel) throw ph::cancelled();
      throw std::runtime_error("fake rotation constraint");
    };
    ci.rot_constraint.reset(rc);
    ci.rot_kind = ph::rcon_lock_the;
    const ph::mono_entry e{&k, &ci, false};
    s.ft.async_mono.push_back(e);
    s.ft.done();
    s.link_all();
    s.pivots();
    // The step is called directly, so both kinds of exception have to reach the caller, and the
    // bundles must be linked again on the way out.
    if (c.cancel) {
      EXPECT_THROW(s.ft.iter_pos_rot_async_mono(s.ft.pgs.begin(), e), ph::cancelled) << c.name;
    } else {
      EXPECT_THROW(s.ft.iter_pos_rot_async_mono(s.ft.pgs.begin(), e), std::runtime_error)
          << c.name;
    }
    expect_all_linked(s, c.name);
  }
}

TEST(FinetuningSyncLinkTest, StereoStepsPutBackABundleWhosePartnerIsUndefined) {
  const struct {
    const char* name;
    void (*step)(ph::finetuning_sync&, const ph::stereo_entry&);
  } cases[] = {
      {"iter_pos_rot_sync_stereo",
       [](ph::finetuning_sync& ft, const ph::stereo_entry& e) { ft.iter_pos_rot_sync_stereo(e); }},
      {"iter_zoom_stereo",
       [](ph::finetuning_sync& ft, const ph::stereo_entry& e) { ft.iter_zoom_stereo(e); }},
  };
  for (const auto& c : cases) {
    ft_scene s(2);
    ph_kgsequenz& a = s.tracked(2, 2);
    ph_kgsequenz& b = s.tracked(2, 2, 0.2);
    b.sbs[1].set_defd(0, false);  // the partner of a's frame 0 in group 1
    const ph::stereo_entry e{&a, &b, nullptr, true, ph::srp_y, ph::szp_ignore};
    s.ft.sync_stereo.push_back(e);
    s.ft.done();
    s.link_all();
    s.pivots();
    // The primary's frame 0 in group 1 is defined and linked but has no partner to move with. A
    // step that unlinks it and then skips the incomplete pair must still put it back;
    // expect_all_linked demands that bundle and passes over the undefined partner.
    c.step(s.ft, e);
    expect_all_linked(s, c.name);
  }
}

// ---- Whole passes -------------------------------------------------------------------------

constexpr int kPassLimit = 100;

// A camera with one frame that sees only point 0, straight along its optical axis: the
// position Hessian of that single ray is exactly singular.
ph_kgsequenz& single_ray_camera(ft_scene& s) {
  // Built with camera, not tracked, because the rays are edited first and track must record the
  // final ones. The point lies 3.8 straight below the camera, whose orientation is the identity,
  // so the ray is exactly (0, 0, -1). A ray does not constrain motion along itself, and with these
  // exact components no rounding makes the Hessian invertible by accident.
  ph_kgsequenz& k = s.camera(1, 1);
  ph_sbuendel& sb = scene::bundle(k, 0, 0);
  sb.pos = syncscene::kPts[0] + ph::vec3{0, 0, 3.8};
  sb.orn = sb.orn_trf = ph::mat3::identity();
  for (int p = 1; p < syncscene::kPoints; ++p) sb.rays.erase(p);
  sb.rays[0].trf.dir = sb.rays[0].orig.dir = ph::vec3{0, 0, -1};
  ft_scene::track(k);
  return k;
}

TEST(FinetuningSyncPassTest, DeviationFallsUntilTheCounterEndsTheRun) {
  ft_scene s(1);
  ph_kgsequenz& k = s.tracked(1, 4);
  perturb(k, 0.01);
  ph::constraint_info ci;
  s.ft.async_mono.push_back({&k, &ci, false});
  s.ft.done();
  s.link_all();
  s.ft.project();
  s.ft.reweight_all();
  // Comes after project and reweight_all, since new weights change the deviation and the baseline
  // has to be measured with the weights the passes start from.
  s.ft.reset_statistics();
  const double start = s.ft.dev_all();
  ASSERT_GT(start, 0);
  std::vector<double> devs;
  // Ends once the counter exceeds 4; the pass limit only keeps a counter that never rises from
  // hanging the test.
  while (s.ft.num_no_progress <= 4 && static_cast<int>(devs.size()) < kPassLimit) {
    s.ft.iter(-1);
    devs.push_back(s.ft.dev_all());
  }
  ASSERT_GE(devs.size(), 3u);
  EXPECT_LT(devs[0], start);
  EXPECT_LT(devs[1], devs[0]);
  EXPECT_LT(devs[2], devs[1]);
  EXPECT_LT(static_cast<int>(devs.size()), kPassLimit) << "the counter never ended the run";
  EXPECT_LT(devs.back(), start * 1e-6);
  // Exact, because the statistics of a pass must describe the poses it ended with, not those
  // before its last step.
  EXPECT_EQ(s.ft.dev_cur, devs.back());
  // The single group made no progress as long as the sum and is now inactive for good.
  ph::pgroup_entry& g = *s.ft.pgs.at(0);
  EXPECT_GT(g.num_no_progress, 4);
  EXPECT_FALSE(g.active);
  // Resetting zeroes the group's counter but does not wake the group: active stays false.
  s.ft.reset_statistics();
  EXPECT_EQ(g.num_no_progress, 0);
  EXPECT_FALSE(g.active);
  expect_all_linked(s, "after the run");
}

TEST(FinetuningSyncPassTest, FailingCameraIsReportedOnlyInDebugAndOthersStillMove) {
  const struct {
    const char* name;
    bool debug;
  } cases[] = {{"debug", true}, {"quiet", false}};
  const std::string prefix = "ph::finetuning_sync: iter_pos_rot_async_mono: error: ";
  for (const auto& c : cases) {
    ft_scene s(1);
    ph_kgsequenz& bad = single_ray_camera(s);
    ph_kgsequenz& good = s.tracked(1, 3);
    perturb(good, 0.01);
    ph::constraint_info ci_bad, ci_good;
    // Listed before the good camera, so the singular step fails first and the good one moves only
    // if the pass carries on after the error.
    s.ft.async_mono.push_back({&bad, &ci_bad, false});
    s.ft.async_mono.push_back({&good, &ci_good, false});
    s.ft.done();
    s.link_all();
    s.ft.reset_statistics();
    s.ft.debug = c.debug;
    const ph::vec3 before = scene::bundle(good, 0, 1).pos;
    testing::internal::CaptureStderr();
    s.ft.iter(-1);
    const std::string err = testing::internal::GetCapturedStderr();
    const std::size_t at = err.find(prefix);
    if (c.debug) {
      ASSERT_NE(at, std::string::npos) << c.name << ": " << err;
      const std::size_t end = err.find('\n', at);
      // The line must go on after the prefix, so the message of the exception is reported and not
      // just the name of the step.
      EXPECT_GT(end, at + prefix.size()) << c.name << ": the line holds no text";
    } else {
      EXPECT_EQ(err.find("ph::finetuning_sync"), std::string::npos) << c.name << ": " << err;
    }
    EXPECT_GT(max_abs_diff(scene::bundle(good, 0, 1).pos, before), 0) << c.name;
    // Falling deviation shows that the pass reached its closing statistics despite the failed
    // camera.
    EXPECT_LT(s.ft.dev_cur, s.ft.dev_orig) << c.name << ": no statistics";
    expect_all_linked(s, c.name);
  }
}

// The same singular camera as a synchronised entry: here the error leaves iter instead of being
// reported and skipped, yet the bundles must be linked again.
TEST(FinetuningSyncPassTest, PrimaryJointStepIsNotGuarded) {
  ft_scene s(1);
  ph_kgsequenz& k = single_ray_camera(s);
  ph::constraint_info ci;
  s.ft.sync_mono.push_back({&k, &ci, true});
  s.ft.done();
  s.link_all();
  s.ft.reset_statistics();
  EXPECT_THROW(s.ft.iter(-1), std::exception);
  expect_all_linked(s, "primary joint step");
}

TEST(FinetuningSyncPassTest, CancelEndsThePassWithoutStatistics) {
  ft_scene s(1);
  ph_kgsequenz& k = s.tracked(1, 3);
  perturb(k, 0.01);
  ph::constraint_info ci;
  s.ft.async_mono.push_back({&k, &ci, false});
  s.ft.done();
  s.link_all();
  s.ft.reset_statistics();
  const double dev = s.ft.dev_cur;
  ph::cancel_flag.store(1);
  EXPECT_THROW(s.ft.iter(-1), ph::cancelled);
  // The flag is global and would cancel the tests that follow. EXPECT_THROW does not leave the
  // function when it fails, so this line is reached either way.
  ph::cancel_flag.store(0);
  // A cancelled pass must not advance the statistics, neither the totals nor the group's own; all
  // still hold the value from reset_statistics.
  EXPECT_EQ(s.ft.dev_cur, dev);
  EXPECT_EQ(s.ft.dev_prev, dev);
  EXPECT_EQ(s.ft.pgs.at(0)->dev_cur, dev);
  expect_all_linked(s, "cancelled");
}

TEST(FinetuningSyncPassTest, EveryPlainGroupMovesItsCamerasWithOrWithoutPrimary) {
  for (bool primary : {true, false}) {
    ft_scene s(2, primary);
    ph_kgsequenz& k = s.tracked(2, 2);
    perturb(k, 0.01);
    ph::constraint_info ci;
    s.ft.async_mono.push_back({&k, &ci, false});
    s.ft.done();
    s.link_all();
    s.ft.reset_statistics();
    // One pose per group is kept, because an unsynchronised camera is moved separately in each
    // group and progress in one says nothing about the other.
    const ph::vec3 before[2] = {scene::bundle(k, 0, 1).pos, scene::bundle(k, 1, 1).pos};
    s.ft.iter(-1);
    for (int g = 0; g < 2; ++g) {
      EXPECT_GT(max_abs_diff(scene::bundle(k, g, 1).pos, before[g]), 0)
          << "primary " << primary << " group " << g;
    }
    EXPECT_LT(s.ft.dev_cur, s.ft.dev_orig) << "primary " << primary;
    expect_all_linked(s, primary ? "with primary" : "without primary");
  }
}

TEST(FinetuningSyncPassTest, MocapGroupsGetTheStereoStepButNoMonoStep) {
  for (bool mocap : {true, false}) {
    ft_scene s(2);
    // The two unequal sizes turn group 1 into a mocap group; the assertion on is_mocap below
    // confirms it before the pass runs.
    if (mocap) s.pgis[1].init(1, false, 2 * syncscene::kPoints, syncscene::kPoints);
    ph_kgsequenz& k = s.tracked(2, 2);
    ph_kgsequenz& a = s.tracked(2, 2);
    ph_kgsequenz& b = s.tracked(2, 2, 0.2);
    for (int f = 0; f < 2; ++f) {  // the pair lives in group 1 alone
      a.sbs[0].set_defd(static_cast<unsigned long>(f), false);
      b.sbs[0].set_defd(static_cast<unsigned long>(f), false);
    }
    ph::constraint_info ci, ci_pair;
    s.ft.async_mono.push_back({&k, &ci, false});
    s.ft.async_stereo.push_back({&a, &b, &ci_pair, false, ph::srp_y, ph::szp_ignore});
    s.ft.done();
    s.link_all();
    s.ft.reset_statistics();
    ASSERT_EQ(s.ft.is_mocap, mocap);
    s.ft.iter(-1);
    const std::string row = mocap ? "mocap group" : "plain group";
    // A camera and group that were never reported read as 0.
    auto moved = [&](const ph_kgsequenz& c, int g) { return s.reports.moved[std::make_pair(&c, g)]; };
    EXPECT_EQ(moved(k, 1) > 0, !mocap) << row;
    // The mono camera must still move in plain group 0, so its missing moves in group 1 come from
    // the kind of that group and not from a camera that takes no steps.
    EXPECT_GT(moved(k, 0), 0) << row;
    EXPECT_GT(moved(a, 1), 0) << row;
    EXPECT_GT(moved(b, 1), 0) << row;
    // The comparison of sums is left out for the mocap row, where only the link flags are checked.
    expect_all_linked(s, row, !mocap);
  }
}

}  // namespace
