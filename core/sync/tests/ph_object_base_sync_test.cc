/*
 * Checks the parts of the sync engine one by one: what done() derives, the links between point
 * groups, unlinking and relinking of bundles, and the status output. A test registers groups and
 * cameras, fills the engine's mono and stereo lists and calls done(), which has to come after the
 * lists. Moves need a link per group, which carries the current group's coordinates into that
 * group. The protocol tests work on the sums instead: bundles are taken out, listed in refs and
 * put back, and the result is compared with sums made from scratch.
 */
#include "core/sync/ph_object_base_sync.h"

#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "core/sync/tests/sync_scene.h"

namespace ph_object_base_sync_test {

using syncscene::kLoose;
using syncscene::kTight;
using syncscene::max_abs_diff;
using syncscene::expect_sums_as_from_scratch;
using syncscene::scene;

// ---- Lifecycle ----------------------------------------------------------------------------

TEST(ObjectBaseSyncLifecycleTest, DoneSetsCurrentGroupAndQueries) {
  // The current group is the primary if there is one, else the smallest id, else -1. Without a
  // primary the mean offset is 1.0, even though there is nothing to measure.
  const struct {
    const char* name;
    int n_groups;
    bool primary;
    int want_current;
    double want_offset;
  } cases[] = {
      {"no group, no primary", 0, false, -1, 1.0},
      {"groups without a primary", 3, false, 0, 1.0},
      {"groups with primary 0", 3, true, 0, 0.0},
  };
  for (const auto& c : cases) {
    scene s(c.n_groups, c.primary);
    s.engine.done();
    EXPECT_TRUE(s.engine.done_invoked) << c.name;
    EXPECT_EQ(s.engine.i_pg_current, c.want_current) << c.name;
    EXPECT_EQ(s.engine.pg_current == s.engine.pgs.end(), c.n_groups == 0) << c.name;
    EXPECT_EQ(s.engine.pg_primary == s.engine.pgs.end(), !c.primary) << c.name;
    // No cameras are in the lists, so the deviation is a sum over nothing and exactly 0.
    EXPECT_EQ(s.engine.dev_all(), 0.0) << c.name;
    EXPECT_EQ(s.engine.mean_mocap_offset(), c.want_offset) << c.name;
    EXPECT_FALSE(s.engine.transform_mocap_pgs()) << c.name;
    EXPECT_EQ(s.engine.i_pg_all.size(), static_cast<std::size_t>(c.n_groups)) << c.name;
    EXPECT_EQ(s.engine.i_pg_unmarked.size(), static_cast<std::size_t>(c.n_groups)) << c.name;
  }
}

// Ids 7 and 4 are registered but the primary is set to 2: the current group becomes 4, the smaller
// id rather than the first inserted, and the primary iterator stays at the end.
TEST(ObjectBaseSyncLifecycleTest, UnregisteredPrimaryFallsBackToSmallestId) {
  ph::logger_ignore log;
  ph_pgruppe a, b;
  ph::pginfo ia, ib;
  ph::object_base_sync e(log);
  e.insert(7, a, ia, false);
  e.insert(4, b, ib, false);
  e.i_pg_primary = 2;
  e.done();
  EXPECT_EQ(e.i_pg_current, 4);
  EXPECT_TRUE(e.pg_primary == e.pgs.end());
  EXPECT_EQ(&e.entry(7), e.pgs.at(7).get());
}

// The order is async mono, sync mono, async stereo, sync stereo, with each pair as primary then
// secondary. The frame counts are 2, 5, 3, 7, 4 and 6, so the maximum of 7 comes from the
// secondary camera of a pair.
TEST(ObjectBaseSyncLifecycleTest, CameraListsInTheirOrder) {
  scene s(1);
  ph_kgsequenz& a = s.camera(1, 2);
  ph_kgsequenz& b = s.camera(1, 5);
  ph_kgsequenz& c = s.camera(1, 3);
  ph_kgsequenz& d = s.camera(1, 7);
  ph_kgsequenz& e = s.camera(1, 4);
  ph_kgsequenz& f = s.camera(1, 6);
  s.engine.async_mono.push_back({&a, nullptr, false});
  s.engine.done();
  // The camera has 2 frames, but async mono cameras do not count towards max_frames.
  EXPECT_EQ(s.engine.max_frames, 0) << "async mono only";
  EXPECT_FALSE(s.engine.has_sync_or_stereo) << "async mono only";
  EXPECT_TRUE(s.engine.kgs_sync.empty()) << "async mono only";
  ASSERT_EQ(s.engine.kgs_all.size(), 1u);

  s.engine.sync_mono.push_back({&b, nullptr, true});
  s.engine.async_stereo.push_back({&c, &d, nullptr, false, ph::srp_y, ph::szp_ignore});
  s.engine.sync_stereo.push_back({&e, &f, nullptr, true, ph::srp_xyz, ph::szp_common});
  // The second call must rebuild the lists and not append to them, or `a` would appear twice.
  s.engine.done();
  const std::vector<ph_kgsequenz*> all = {&a, &b, &c, &d, &e, &f};
  const std::vector<ph_kgsequenz*> sync = {&b, &c, &d, &e, &f};
  EXPECT_EQ(s.engine.kgs_all, all);
  EXPECT_EQ(s.engine.kgs_sync, sync);
  EXPECT_EQ(s.engine.max_frames, 7);
  EXPECT_TRUE(s.engine.has_sync_or_stereo);
}

// ---- Links --------------------------------------------------------------------------------

TEST(ObjectBaseSyncLinkTest, BuiltLinkCarriesTheCurrentGroupIntoEachGroup) {
  scene s(3);
  ph_kgsequenz& k = s.camera(3, 2);
  const ph::mono_entry m{&k, nullptr, true};
  s.engine.sync_mono.push_back(m);
  s.engine.done();
  // Built from frame 1 alone, yet it must recover the full map for each group, since the copies
  // differ only by that map.
  s.engine.build_l_mono(m, 1);
  for (int g = 0; g < 3; ++g) {
    const ph::pgroup_entry& e = s.engine.entry(g);
    const ph::igl3 want = syncscene::group_map(g);
    ASSERT_TRUE(e.l_defd) << "group " << g;
    EXPECT_LT(max_abs_diff(e.l.m, want.m), kLoose) << "group " << g;
    EXPECT_LT(max_abs_diff(e.l.t, want.t), kLoose) << "group " << g;
    EXPECT_LT(max_abs_diff(e.l_inv.m * e.l.m, ph::mat3::identity()), kLoose) << "group " << g;
  }

  // One physical move keeps every copy the carried image of the current group's copy.
  const ph::vec3 c{0.3, 0.2, 1.0}, w{0.01, -0.02, 0.03}, t{0.1, 0.05, -0.2};
  // All four moves are given in the current group's coordinates and use the link built once above.
  // Moving a camera does not change how the groups lie to each other, so the link stays valid
  // between them.
  s.engine.rotate_mono(m, 1, c, w);
  s.engine.translate_mono(m, 1, t);
  s.engine.rotate_mono_matrix(m, 1, c, ph::rotation_of_vector(w));
  s.engine.translate_mono_ziel(m, 1, syncscene::kPts[0], t);
  // A reference, read after the moves, so the other copies are compared with the final pose of
  // group 0.
  const ph_sbuendel& ref = scene::bundle(k, 0, 1);
  for (int g = 1; g < 3; ++g) {
    const ph::igl3 map = syncscene::group_map(g);
    const ph_sbuendel& sb = scene::bundle(k, g, 1);
    EXPECT_LT(max_abs_diff(sb.pos, syncscene::apply(map, ref.pos)), kLoose) << "group " << g;
    EXPECT_LT(max_abs_diff(sb.orn, map.m * ref.orn), kLoose) << "group " << g;
  }
}

// A link needs the frame defined in both the current group and the other one. Undefined in the
// current group, it has no source pose, so not even the group that does have the frame moves.
TEST(ObjectBaseSyncLinkTest, OnlyGroupsDefinedWithTheCurrentOneMove) {
  const struct {
    const char* name;
    bool defd_in_current;
    bool defd_in_other;
    bool current_moves;
    bool other_moves;
  } cases[] = {
      {"defined in the current group only", true, false, true, false},
      {"undefined in the current group", false, true, false, false},
      {"defined in both", true, true, true, true},
  };
  for (const auto& c : cases) {
    scene s(2);
    ph_kgsequenz& k = s.camera(2, 1);
    k.sbs[0].set_defd(0, c.defd_in_current);
    k.sbs[1].set_defd(0, c.defd_in_other);
    const ph::mono_entry m{&k, nullptr, true};
    s.engine.sync_mono.push_back(m);
    s.engine.done();
    const ph::vec3 p0 = scene::bundle(k, 0, 0).pos, p1 = scene::bundle(k, 1, 0).pos;
    s.engine.build_l_mono(m, 0);
    // A unit step keeps length 1 when a link rotates it, so its largest component is at least
    // 1/sqrt(3), about 0.577. The threshold of 0.5 below thus separates moved from unmoved in
    // either group.
    s.engine.translate_mono(m, 0, ph::vec3{1, 0, 0});
    EXPECT_EQ(max_abs_diff(scene::bundle(k, 0, 0).pos, p0) > 0.5, c.current_moves) << c.name;
    EXPECT_EQ(max_abs_diff(scene::bundle(k, 1, 0).pos, p1) > 0.5, c.other_moves) << c.name;
    if (c.current_moves) {
      // The current group's link to itself is the identity.
      EXPECT_LT(max_abs_diff(s.engine.entry(0).l.m, ph::mat3::identity()), kLoose) << c.name;
    }
  }
}

// The primary camera is undefined in group 0, so the link has to come from the secondary. Both
// cameras see the same map between the groups, so the result must be the same map as usual.
TEST(ObjectBaseSyncLinkTest, StereoLinkFallsBackToTheSecondary) {
  scene s(2);
  ph_kgsequenz& p = s.camera(2, 1);
  ph_kgsequenz& q = s.camera(2, 1, 1.0);
  p.sbs[0].set_defd(0, false);
  const ph::stereo_entry st{&p, &q, nullptr, true, ph::srp_y, ph::szp_ignore};
  s.engine.sync_stereo.push_back(st);
  s.engine.done();
  s.engine.build_l_stereo(st, 0);
  ASSERT_TRUE(s.engine.entry(1).l_defd);
  EXPECT_LT(max_abs_diff(s.engine.entry(1).l.m, syncscene::group_map(1).m), kLoose);
  EXPECT_LT(max_abs_diff(s.engine.entry(1).l.t, syncscene::group_map(1).t), kLoose);
}

// The link is written by hand as a pure shift d, so the pivot c = (0.1, 0.2, 0.3) becomes c + d =
// (0.6, -0.8, 2.3) in group 1 while the rotation vector stays the same. Turning about c itself
// would leave the position wrong but the orientation right.
TEST(ObjectBaseSyncLinkTest, TurnAboutAShiftedPivot) {
  scene s(2);
  ph_kgsequenz& k = s.camera(2, 1);
  const ph::mono_entry m{&k, nullptr, true};
  s.engine.sync_mono.push_back(m);
  s.engine.done();
  ph::pgroup_entry& g = s.engine.entry(1);
  const ph::vec3 d{0.5, -1.0, 2.0}, c{0.1, 0.2, 0.3}, w{0.0, 0.3, -0.1};
  g.l = {ph::mat3::identity(), d};
  g.l_defd = true;
  // Without a defined link group 0 takes no part in the turn, which leaves the effect on group 1
  // alone.
  s.engine.entry(0).l_defd = false;
  // A copy, since the turn overwrites the bundle and the expected value needs the old pose.
  const ph_sbuendel before = scene::bundle(k, 1, 0);
  s.engine.rotate_mono(m, 0, c, w);
  const ph::mat3 r = ph::rotation_of_vector(w);
  const ph_sbuendel& after = scene::bundle(k, 1, 0);
  EXPECT_LT(max_abs_diff(after.pos, c + d + r * (before.pos - c - d)), kLoose);
  EXPECT_LT(max_abs_diff(after.orn, r * before.orn), kLoose);
}

// The check only writes to stderr and returns, so a caller carries on after an undefined link.
TEST(ObjectBaseSyncLinkTest, CheckOfTheLinkFlagWritesItsLine) {
  const struct {
    const char* name;
    bool defd;
    std::string want;
  } cases[] = {
      {"undefined link", false, "ph::object_base_sync: internal error: l_defd, needs fix!\n"},
      {"defined link", true, ""},
  };
  for (const auto& c : cases) {
    ph_pgruppe g;
    ph::pginfo i;
    ph::pgroup_entry e(g, i);
    e.l_defd = c.defd;
    testing::internal::CaptureStderr();
    e.check_l_defd();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.want) << c.name;
  }
}

// ---- Link protocol ------------------------------------------------------------------------

TEST(ObjectBaseSyncProtocolTest, UnlinkAndRelinkKeepTheSums) {
  scene s(2);
  ph_kgsequenz& a = s.camera(2, 3);
  ph_kgsequenz& b = s.camera(2, 3, 0.7);
  ph_kgsequenz& c = s.camera(2, 3, 1.4);
  const ph::mono_entry m{&a, nullptr, true};
  const ph::stereo_entry st{&b, &c, nullptr, true, ph::srp_y, ph::szp_ignore};
  s.engine.sync_mono.push_back(m);
  s.engine.sync_stereo.push_back(st);
  s.engine.done();
  s.link_all();
  scene::bundle(a, 1, 2).linked_to_pg = false;  // never linked: must stay so
  // The flag above was cleared by hand, so group 1's sums still contain that frame. They are reset
  // and the bundles that are still linked are added again, which makes flags and sums agree before
  // the real test starts.
  s.pgis[1].pinfos.assign(s.pgis[1].pinfos.size(), ph::pinfo{});
  for (ph_kgsequenz* k : {&a, &b, &c}) {
    for (int f = 0; f < 3; ++f) {
      ph_sbuendel& sb = scene::bundle(*k, 1, f);
      if (!sb.linked_to_pg) continue;
      // Cleared first, so that add() takes the bundle as not yet linked and links it anew.
      sb.linked_to_pg = false;
      s.pgis[1].add(*k, 1, f);
    }
  }
  ph::object_base_sync::sb_refs refs;
  s.engine.unlink_camera(m, refs);
  s.engine.unlink_stereo(st, refs);
  // Three cameras with three frames in two groups make 18 bundles; the one unlinked by hand must
  // not be collected, which leaves 17.
  EXPECT_EQ(refs.size(), 17u);
  EXPECT_EQ(refs.front().kgs, &a);
  EXPECT_EQ(refs[6].kgs, &b);  // group 0: a's three frames, then b's, then c's
  for (const ph::sb_ref& r : refs) EXPECT_FALSE(r.sb().linked_to_pg);
  s.engine.relink_and_log(refs);
  // Relinking works from refs alone, so a frame that was not linked before is not linked by
  // accident.
  EXPECT_FALSE(scene::bundle(a, 1, 2).linked_to_pg);
  expect_sums_as_from_scratch(s, "after relink");
}

TEST(ObjectBaseSyncProtocolTest, GuardRelinksOnEveryExit) {
  scene s(2);
  ph_kgsequenz& a = s.camera(2, 2);
  const ph::mono_entry m{&a, nullptr, true};
  s.engine.sync_mono.push_back(m);
  s.engine.done();
  s.link_all();
  // Declared outside the try block so that it outlives the guard and can still be read after the
  // exception.
  ph::object_base_sync::sb_refs refs;
  try {
    // The guard is created while refs is still empty, so it has to refer to the list and not copy
    // it; entries added later are then covered too.
    ph::relink_guard guard(s.engine, refs);
    s.engine.unlink_camera(m, refs);
    // One bundle is put back early. The guard must leave it alone, since adding it a second time
    // would count it twice in the sums.
    s.engine.relink(ph::object_base_sync::sb_refs(refs.begin(), refs.begin() + 1));
    throw std::runtime_error("step failed");
  } catch (const std::runtime_error&) {
  }
  for (const ph::sb_ref& r : refs) EXPECT_TRUE(r.sb().linked_to_pg);
  expect_sums_as_from_scratch(s, "after a failed step");
}

// The primary camera is undefined at frame 1 in group 1, so of the four bundles at that frame
// three exist. Collecting single bundles gives those three; collecting in pairs gives only group
// 0, where both cameras are defined.
TEST(ObjectBaseSyncProtocolTest, CollectionsOfOneFrame) {
  scene s(2);
  ph_kgsequenz& p = s.camera(2, 2);
  ph_kgsequenz& q = s.camera(2, 2, 1.0);
  p.sbs[1].set_defd(1, false);
  const ph::stereo_entry st{&p, &q, nullptr, true, ph::srp_y, ph::szp_ignore};
  s.engine.sync_stereo.push_back(st);
  s.engine.done();
  // The entry already in `one` is stale on purpose: a size of 3 and not 4 shows that the collector
  // clears its output first.
  ph::object_base_sync::sb_refs one{{&p, 9, 9}}, prim, sec;
  s.engine.collect_stereo_frame(one, st, 1);
  ASSERT_EQ(one.size(), 3u);
  EXPECT_EQ(one[2].kgs, &q);
  EXPECT_EQ(one[2].i_pg, 1);
  s.engine.collect_stereo_frame_both(prim, sec, st, 1);
  EXPECT_EQ(prim.size(), 1u);
  EXPECT_EQ(sec.size(), 1u);
  // In group 1 only the secondary is defined at this frame, and the three earlier entries must be
  // gone again.
  s.engine.collect_sync_frame(one, 1, 1);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].kgs, &q);
}

TEST(ObjectBaseSyncProtocolTest, PairIsRangeTestedBeforeEitherMoves) {
  scene s(2);
  ph_kgsequenz& p = s.camera(2, 2);
  // This camera has a bundle sequence for group 0 only, so asking for group 1 is out of range for
  // it but not for its partner.
  ph_kgsequenz& q = s.camera(1, 2, 1.0);
  const ph::stereo_entry st{&p, &q, nullptr, true, ph::srp_y, ph::szp_ignore};
  s.engine.sync_stereo.push_back(st);
  s.engine.done();
  s.link_all();
  ph::object_base_sync::sb_refs refs;
  auto pos = s.engine.pgs.find(1);
  // The range error has to come before the first camera is unlinked. Otherwise that camera would
  // be out of the sums while refs does not name it, and nothing could relink it.
  EXPECT_THROW(s.engine.unlink_stereo_pg(st, pos, refs), std::out_of_range);
  EXPECT_TRUE(refs.empty());
  EXPECT_TRUE(scene::bundle(p, 1, 0).linked_to_pg);
}

TEST(ObjectBaseSyncProtocolTest, MocapGroupsAreCarriedOntoThePrimary) {
  scene s(2);
  // Group 1 is set up anew ahead of done() and linking; the assertion on is_mocap below confirms
  // that it took effect.
  s.pgis[1].init(1, false, 2 * syncscene::kPoints, syncscene::kPoints);
  ph_kgsequenz& a = s.camera(2, 2);
  s.engine.sync_mono.push_back({&a, nullptr, true});
  s.engine.done();
  s.link_all();
  ASSERT_TRUE(s.engine.is_mocap);
  EXPECT_GT(s.engine.mean_mocap_offset(), 1.0);
  // Returns true when a group was carried over. Afterwards the copies in group 1 coincide with
  // those in group 0, and the mean offset drops from above 1.0 to about zero.
  EXPECT_TRUE(s.engine.transform_mocap_pgs());
  for (int f = 0; f < 2; ++f) {
    const std::string row = "frame " + std::to_string(f);
    EXPECT_LT(max_abs_diff(scene::bundle(a, 1, f).pos, scene::bundle(a, 0, f).pos), kLoose)
        << row;
    EXPECT_LT(max_abs_diff(scene::bundle(a, 1, f).orn, scene::bundle(a, 0, f).orn), kLoose)
        << row;
    // Moving a group must not leave its bundles out of the sums.
    EXPECT_TRUE(scene::bundle(a, 1, f).linked_to_pg) << row;
  }
  EXPECT_LT(s.engine.mean_mocap_offset(), kLoose);
}

// ---- Status -------------------------------------------------------------------------------

TEST(ObjectBaseSyncStatusTest, StatusLineOnlyUnderBothSwitches) {
  const struct {
    const char* name;
    bool debug, debug_dev;
    std::string want;
  } cases[] = {
      {"neither", false, false, ""},
      {"deviation switch only", false, true, ""},
      {"debug switch only", true, false, ""},
      {"both", true, true, "start: 0 (dev) \n"},
  };
  for (const auto& c : cases) {
    if (c.debug) setenv("DEBUG_OBJBASE_KIV", "", 1); else unsetenv("DEBUG_OBJBASE_KIV");
    if (c.debug_dev) setenv("DEBUG_OBJBASE_DEV_KIV", "", 1); else unsetenv("DEBUG_OBJBASE_DEV_KIV");
    ph::logger_ignore log;
    ph::object_base_sync e(log);
    // The engine reads the switches while it is constructed, so they are removed right afterwards
    // and cannot affect an engine built later.
    unsetenv("DEBUG_OBJBASE_KIV");
    unsetenv("DEBUG_OBJBASE_DEV_KIV");
    EXPECT_EQ(e.debug, c.debug) << c.name;
    EXPECT_EQ(e.debug_dev, c.debug_dev) << c.name;
    e.done();
    std::ostringstream os;
    // This engine has no groups or cameras, so when the line is written its deviation is 0.
    e.print_status(os, "start");
    EXPECT_EQ(os.str(), c.want) << c.name;

    // A camera that lacks the group's bundle sequence makes the sum throw: the report must not
    // compute it unless it writes.
    scene s(2);
    // Set directly on the engine, because the environment variables are already gone when this
    // scene is built.
    s.engine.debug = c.debug;
    s.engine.debug_dev = c.debug_dev;
    s.engine.sync_mono.push_back({&s.camera(1, 1), nullptr, true});
    s.engine.done();
    std::ostringstream os2;
    if (c.debug && c.debug_dev) {
      EXPECT_THROW(s.engine.print_status(os2, "x"), std::out_of_range) << c.name;
    } else {
      EXPECT_NO_THROW(s.engine.print_status(os2, "x")) << c.name;
    }
  }
}

// The deviation follows from poses and rays alone, so no frame is linked here. Shifting one bundle
// of group 1 by 0.1 must raise that group's value and leave group 0's near zero.
TEST(ObjectBaseSyncStatusTest, DeviationOfExactRaysIsZero) {
  scene s(2);
  s.engine.sync_mono.push_back({&s.camera(2, 3), nullptr, true});
  s.engine.done();
  EXPECT_LT(s.engine.dev_all(), kTight);
  scene::bundle(s.cams[0], 1, 0).pos += ph::vec3{0.1, 0, 0};
  EXPECT_GT(s.engine.dev_pg(s.engine.pgs.find(1)), kTight);
  EXPECT_LT(s.engine.dev_pg(s.engine.pgs.find(0)), kTight);
}

}  // namespace
