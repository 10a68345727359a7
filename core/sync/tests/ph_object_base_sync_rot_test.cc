/*
 * Tests the rotation steps for single frames and whole paths, along with the unlinking and
 * reweighting they depend on. The derivative tests turn copies of bundles and compare difference
 * quotients with the engine's linked sums; the step tests turn a camera by a known amount and
 * expect it back. Per-frame synchronised calls need build_l_mono first, while the path steps are
 * run on scenes linked with link_all(). The failure tests provoke exceptions half-way and require
 * the bundles to be linked again or the group sums to be unchanged. ph::cancel_flag is global
 * state shared with other tests, so the test that sets it also clears it.
 */
#include <functional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "core/constraints/tests/fake_constraints.h"
#include "core/objects/ph_kernels.h"
#include "core/sync/ph_object_base_sync.h"
#include "core/sync/ph_reweight.h"
#include "core/sync/tests/sync_scene.h"

namespace ph_object_base_sync_rot_test {

using syncscene::kLoose;
using syncscene::max_abs_diff;
using syncscene::expect_sums_as_from_scratch;
using syncscene::scene;

constexpr double kStep = 1e-5;   // central-difference step
constexpr double kDiff = 1e-6;   // first derivatives against central differences
constexpr double kDiff2 = 1e-3;  // second derivatives: the difference of differences is coarser

const ph::vec3 kTurn{0.004, -0.006, 0.003};

// The deviation summed over every linked group after the frame's copies turned by R_l w about
// l(c).
double turned_dev(scene& s, ph_kgsequenz& k, int frame, const ph::vec3& c, const ph::vec3& w) {
  double d = 0;
  for (auto& [id, g] : s.engine.pgs) {
    if (!g->l_defd) continue;
    ph_sbuendel sb = scene::bundle(k, id, frame);
    // The copy inherits the flag from the scene's bundle although the group's sums know nothing of
    // the copy; clearing it keeps the turn below independent of the link state.
    sb.linked_to_pg = false;
    // The turn vector is a direction and takes only the rotation part of l, while the centre is a
    // point and needs the whole map.
    sb.rotieren(g->l.m * w, syncscene::apply(g->l, c));
    d += ph::dev(sb, *g->pg);
  }
  return d;
}

TEST(ObjectBaseSyncRotTest, LinkedRotationSumMatchesCentralDifferences) {
  scene s(3);
  ph_kgsequenz& k = s.camera(3, 1);
  const ph::mono_entry m{&k, nullptr, true};
  s.engine.sync_mono.push_back(m);
  s.engine.done();
  s.engine.build_l_mono(m, 0);
  // Takes the frame off its optimum; otherwise the gradient would be close to zero and the
  // comparison weak.
  s.engine.rotate_mono(m, 0, ph::vec3{}, kTurn);
  // Deliberately not the camera's position, so the turn also moves the camera and the derivatives
  // must include that part.
  const ph::vec3 c{0.2, 0.1, 0.3};
  ph::vec3 g{};
  ph::mat3 h{};
  ASSERT_TRUE(s.engine.dw_ddw_mono_lnkd(m, 0, c, g, h));
  for (int i = 0; i < 3; ++i) {
    ph::vec3 e{};
    e[i] = kStep;
    EXPECT_NEAR(g[i], (turned_dev(s, k, 0, c, e) - turned_dev(s, k, 0, c, -e)) / (2 * kStep),
                kDiff)
        << "gradient " << i;
    for (int j = 0; j < 3; ++j) {
      ph::vec3 f{};
      f[j] = kStep;
      // Mixed central difference over the four sign pairs; the divisor is (2 * kStep) squared.
      const double hn = (turned_dev(s, k, 0, c, e + f) - turned_dev(s, k, 0, c, e - f) -
                         turned_dev(s, k, 0, c, f - e) + turned_dev(s, k, 0, c, -e - f)) /
                        (4 * kStep * kStep);
      EXPECT_NEAR(h(i, j), hn, kDiff2) << "hessian " << i << j;
    }
  }
}

// The same after the current group's orientation quaternion q moved to q + e (turned about c).
double quat_dev(scene& s, ph_kgsequenz& k, int frame, const ph::vec3& c, const ph::quat& q,
                const ph::vec4& e) {
  // The rotation leading from the orientation of q to that of q + e; for e = 0 it is the identity,
  // so the deviation is then that of the unmoved frame.
  const ph::mat3 turn =
      umath::m_hom_so3(q + umath::to_quaternion(e)) * umath::trans(umath::m_hom_so3(q));
  double d = 0;
  for (auto& [id, g] : s.engine.pgs) {
    if (!g->l_defd) continue;
    ph_sbuendel sb = scene::bundle(k, id, frame);
    sb.linked_to_pg = false;
    // The turn is expressed in the coordinates of the current group. Putting it between l.m and
    // its transpose gives the same physical turn in the coordinates of group g.
    sb.rotieren(g->l.m * turn * umath::trans(g->l.m), syncscene::apply(g->l, c));
    d += ph::dev(sb, *g->pg);
  }
  return d;
}

TEST(ObjectBaseSyncRotTest, LinkedQuaternionSumMatchesCentralDifferences) {
  scene s(3);
  ph_kgsequenz& k = s.camera(3, 1);
  const ph::mono_entry m{&k, nullptr, true};
  s.engine.sync_mono.push_back(m);
  s.engine.done();
  s.engine.build_l_mono(m, 0);
  s.engine.rotate_mono(m, 0, ph::vec3{}, kTurn);
  const ph::vec3 c{0.2, 0.1, 0.3};
  // The quaternion is read after the turn and from group 0, because the derivative is taken at the
  // present orientation of the current group.
  const ph::quat q = umath::hunit_map_so3(scene::bundle(k, 0, 0).orn);
  ph::vec4 g{};
  ph::mat4 h{};
  ASSERT_TRUE(s.engine.dq_ddq_mono_lnkd(m, 0, c, g, h));
  // The four components are varied independently, so e may also change the length of the
  // quaternion and not only its direction.
  for (int i = 0; i < 4; ++i) {
    ph::vec4 e{};
    e[i] = kStep;
    EXPECT_NEAR(g[i], (quat_dev(s, k, 0, c, q, e) - quat_dev(s, k, 0, c, q, -e)) / (2 * kStep),
                kDiff)
        << "gradient " << i;
  }
}

TEST(ObjectBaseSyncRotTest, AimSingleRayTurnsOnlyTheDirection) {
  scene s(1);
  ph_kgsequenz& k = s.camera(1, 1);
  ph_sbuendel& sb = scene::bundle(k, 0, 0);
  // Point 0 remains as the only ray. One ray fixes a direction but not the roll about it, so the
  // usual three-parameter solution is not available and the step has to aim the ray instead.
  for (int p = 1; p < syncscene::kPoints; ++p) sb.rays.erase(p);
  s.engine.done();
  s.engine.build_l_mono({&k, nullptr, true}, 0);
  // Turning about the camera's own position leaves that position in place, so only the direction
  // is wrong before the step.
  s.engine.rotate_mono({&k, nullptr, true}, 0, sb.pos, kTurn * 20.0);
  const ph::vec3 x = sb.pos;
  // The origin is passed as the centre of rotation, yet the position must come out exactly
  // unchanged: a real turn about that centre would have moved the camera.
  s.engine.iter_rot_async_mono({&k, nullptr, false}, s.engine.pgs.begin(), 0, ph::vec3{});
  EXPECT_EQ(max_abs_diff(sb.pos, x), 0.0);
  const ph::vec3 want = umath::unit(syncscene::kPts[0] - x);
  EXPECT_LT(max_abs_diff(sb.rays.begin()->second.trf.dir, want), kLoose);
}

TEST(ObjectBaseSyncRotTest, RotationStepsUndoASmallTurn) {
  const struct {
    const char* name;
    bool sync;
    bool qcon;
    bool info;  // false: the camera has no constraint object and steps as a free one
  } cases[] = {{"async mono", false, false, true},
               {"sync mono", true, false, true},
               {"quaternion async mono", false, true, true},
               {"quaternion sync mono", true, true, true},
               {"quaternion async mono, no constraint object", false, true, false},
               {"quaternion sync mono, no constraint object", true, true, false}};
  for (const auto& c : cases) {
    scene s(2);
    ph_kgsequenz& k = s.camera(2, 1);
    ph::constraint_info ci;
    auto* rc = new pntc2test::fake_rot_constraint;
    // The projection merely normalises, so the constraint allows any orientation and the
    // constrained steps must find the same optimum as the free ones.
    rc->proj_fn = [](const ph::quat& q, int) { return umath::unit(q); };
    ci.rot_constraint.reset(rc);
    // This kind makes use_qcon choose the quaternion form, which is asserted below before the
    // quaternion steps are taken.
    ci.rot_kind = ph::rcon_lock_the;
    // The constraint object is created in each case, but without `info` the entry does not point
    // to it, and the quaternion steps have to cope with a null ci.
    const ph::mono_entry m{&k, c.info ? &ci : nullptr, c.sync};
    s.engine.sync_mono.push_back(m);
    s.engine.done();
    const ph::mat3 want = scene::bundle(k, 0, 0).orn;
    // Used as the centre for both the turn and the steps, so the position should not change at any
    // time.
    const ph::vec3 pc = scene::bundle(k, 0, 0).pos;
    s.engine.build_l_mono(m, 0);
    s.engine.rotate_mono(m, 0, pc, kTurn);
    // Several steps: the rotation deviation is not quadratic in the turn.
    for (int i = 0; i < 4; ++i) {
      if (c.qcon) {
        if (c.info) {
          ASSERT_TRUE(s.engine.use_qcon(m.ci)) << c.name;
        }
        if (c.sync) {
          s.engine.newton_rot_qcon_sync_mono(m, 0, pc);
        } else {
          s.engine.newton_rot_qcon_async_mono(m, s.engine.pgs.begin(), 0, pc);
        }
      } else if (c.sync) {
        s.engine.iter_rot_sync_mono(m, 0, pc);
      } else {
        s.engine.iter_rot_async_mono(m, s.engine.pgs.begin(), 0, pc);
      }
    }
    EXPECT_LT(max_abs_diff(scene::bundle(k, 0, 0).orn, want), kLoose) << c.name;
    EXPECT_LT(max_abs_diff(scene::bundle(k, 0, 0).pos, pc), kLoose) << c.name;
    // Group 1 has to show the same camera in its own coordinates. It is checked only for
    // synchronised steps, since the asynchronous ones work on group 0 and leave the turned copy in
    // group 1.
    const ph::mat3 want1 = syncscene::group_map(1).m * want;
    if (c.sync) {
      EXPECT_LT(max_abs_diff(scene::bundle(k, 1, 0).orn, want1), kLoose) << c.name;
    }
  }
}

TEST(ObjectBaseSyncRotTest, SingularStepWritesItsLineOnlyUnderDebug) {
  const struct {
    const char* name;
    bool debug;
    std::string want;
  } cases[] = {
      {"debug", true, "iter_pos_sync_mono: Problem bei i_sb = 17\n"},
      {"quiet", false, ""},
  };
  for (const auto& c : cases) {
    scene s(1);
    ph_kgsequenz& k = s.camera(1, 18);
    // With parallel rays, sliding the camera along z changes no distance between a ray and its
    // point. The position is then undetermined in that direction and the equations become
    // singular.
    for (auto& [i, r] : scene::bundle(k, 0, 17).rays) r.trf.dir = ph::vec3{0, 0, 1};
    const ph::mono_entry m{&k, nullptr, true};
    s.engine.sync_mono.push_back(m);
    s.engine.done();
    s.engine.debug = c.debug;
    const ph::vec3 before = scene::bundle(k, 0, 17).pos;
    s.engine.build_l_mono(m, 17);
    // Capturing starts only here, so output from preparing the scene cannot get into the
    // comparison.
    testing::internal::CaptureStderr();
    s.engine.iter_pos_sync_mono(m, 17);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.want) << c.name;
    // The debug switch affects the message alone; in both cases the singular step must leave the
    // position exactly as it was.
    EXPECT_EQ(max_abs_diff(scene::bundle(k, 0, 17).pos, before), 0.0) << c.name;
  }
}

// ---- Path steps ---------------------------------------------------------------------------

TEST(ObjectBaseSyncPathTest, PathStepKeepsCentresAndTheRig) {
  const struct {
    const char* name;
    bool sync;
  } cases[] = {{"async stereo", false}, {"sync stereo", true}};
  for (const auto& c : cases) {
    scene s(2);
    ph_kgsequenz& a = s.camera(2, 3);
    ph_kgsequenz& b = s.camera(2, 3);
    for (int g = 0; g < 2; ++g) {
      for (int f = 0; f < 3; ++f) {
        // The two cameras are otherwise created alike, so this offset along x, written in each
        // group's coordinates, is the baseline of the pair.
        scene::bundle(b, g, f).pos += syncscene::group_map(g).m * ph::vec3{0.2, 0, 0};
      }
    }
    const ph::stereo_entry st{&a, &b, nullptr, c.sync, ph::srp_y, ph::szp_ignore};
    s.engine.sync_stereo.push_back(st);
    s.engine.done();
    s.link_all();
    ph::vec3 centres[3], rel[3];
    for (int f = 0; f < 3; ++f) {
      // Both references are noted in group 0 before the step: the centre of the pair, and the
      // second camera's position as seen from the first. The path step may turn the pair about the
      // centre but must change neither.
      centres[f] = ph::pivot({&a, 0, f}, {&b, 0, f});
      rel[f] = umath::trans(scene::bundle(a, 0, f).orn) *
               (scene::bundle(b, 0, f).pos - scene::bundle(a, 0, f).pos);
    }
    if (c.sync) {
      s.engine.newton_rot_path_sync_stereo(st);
    } else {
      s.engine.newton_rot_path_async_stereo(st);
    }
    for (int f = 0; f < 3; ++f) {
      const std::string row = std::string(c.name) + " frame " + std::to_string(f);
      EXPECT_LT(max_abs_diff(ph::pivot({&a, 0, f}, {&b, 0, f}), centres[f]), kLoose) << row;
      const ph::vec3 r = umath::trans(scene::bundle(a, 0, f).orn) *
                         (scene::bundle(b, 0, f).pos - scene::bundle(a, 0, f).pos);
      EXPECT_LT(max_abs_diff(r, rel[f]), kLoose) << row;
      // Comparing with frame 0 is enough, because the step works out a single orientation for the
      // path and gives it to its three frames.
      EXPECT_LT(max_abs_diff(scene::bundle(a, 0, f).orn, scene::bundle(a, 0, 0).orn), kLoose)
          << row << ": one orientation for the path";
      EXPECT_TRUE(scene::bundle(a, 1, f).linked_to_pg) << row;
    }
  }
}

TEST(ObjectBaseSyncPathTest, FailingPathStepsLeaveEveryBundleLinked) {
  {
    scene s(2);
    ph_kgsequenz& a = s.camera(2, 2);
    for (int g = 0; g < 2; ++g) {
      // No bundle has a ray left, so the path sums stay empty and the solution fails after bundles
      // may have been taken out of the sums.
      for (int f = 0; f < 2; ++f) scene::bundle(a, g, f).rays.clear();
    }
    const ph::mono_entry m{&a, nullptr, true};
    s.engine.sync_mono.push_back(m);
    s.engine.done();
    s.link_all();
    EXPECT_THROW(s.engine.newton_rot_path_sync_mono(m), umath::divnull);
    for (int g = 0; g < 2; ++g) {
      for (int f = 0; f < 2; ++f) {
        EXPECT_TRUE(scene::bundle(a, g, f).linked_to_pg) << "no common point " << g << f;
      }
    }
  }
  {
    // The scene has no primary group here, which the synchronised path step needs; its lookup
    // fails with out_of_range.
    scene s(2, false);
    ph_kgsequenz& a = s.camera(2, 2);
    const ph::mono_entry m{&a, nullptr, true};
    s.engine.sync_mono.push_back(m);
    s.engine.done();
    s.link_all();
    EXPECT_THROW(s.engine.newton_rot_path_sync_mono(m), std::out_of_range);
    EXPECT_TRUE(scene::bundle(a, 1, 1).linked_to_pg) << "no primary";
  }
  {
    scene s(2);
    ph_kgsequenz& a = s.camera(2, 2);
    ph_kgsequenz& b = s.camera(2, 2, 0.5);
    const ph::stereo_entry st{&a, &b, nullptr, true, ph::srp_y, ph::szp_ignore};
    s.engine.sync_stereo.push_back(st);
    s.engine.done();
    s.link_all();
    // Set only after the preparation, so that the path step is the call that notices it and leaves
    // by way of ph::cancelled.
    ph::cancel_flag = 1;
    EXPECT_THROW(s.engine.newton_rot_path_sync_stereo(st), ph::cancelled);
    // Reached even if the expectation fails, because EXPECT_THROW does not end the test. Without
    // this line, later tests in the same process would be cancelled as well.
    ph::cancel_flag = 0;
    for (const ph_kgsequenz* k : {&a, &b}) {
      for (int g = 0; g < 2; ++g) {
        for (int f = 0; f < 2; ++f) {
          EXPECT_TRUE(scene::bundle(*const_cast<ph_kgsequenz*>(k), g, f).linked_to_pg)
              << "cancel " << g << f;
        }
      }
    }
  }
}

// ---- Linked bundles and weights -----------------------------------------------------------

TEST(ObjectBaseSyncWeightTest, SliceWeightsByInverseSquareDistance) {
  ph_pgruppe g;
  g.p_orig_insert(0, ph::vec3{0, 0, -2}, 1, false);
  g.p_orig_insert(1, ph::vec3{0, 1, 0}, 1, true);
  g.p_orig_insert(2, ph::vec3{0, 0, 0}, 1, false);
  ph::pslice ps;
  ps.n = 3;
  // The slice holds pointers to the points of g, so g must outlive it and must not be changed
  // while it is in use.
  for (const auto& [i, p] : g.points) ps.points[i].p = &p;
  ph_sbuendel sb;
  // A recognisable start value that shows which weights the function has written.
  for (int i = 0; i < 3; ++i) sb.rays[i].w_dyn = 7;
  testing::internal::CaptureStdout();
  EXPECT_TRUE(ph::wichten(sb, ps));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), ".");
  // Point 0 lies at distance 2 and gets 1 / 4, point 1 at distance 1 gets 1. Point 2 coincides
  // with the camera position, where the inverse square does not exist, so its old weight of 7
  // stays.
  EXPECT_EQ(sb.rays[0].w_dyn, 0.25);
  EXPECT_EQ(sb.rays[1].w_dyn, 1.0);
  EXPECT_EQ(sb.rays[2].w_dyn, 7.0);
}

TEST(ObjectBaseSyncWeightTest, StereoFrameFailingPartWayPutsBackWhatItTook) {
  scene s(2);
  ph_kgsequenz& a = s.camera(2, 1);
  ph_kgsequenz& b = s.camera(1, 1, 0.5);  // lacks group 1
  const ph::stereo_entry st{&a, &b, nullptr, true, ph::srp_y, ph::szp_ignore};
  s.engine.sync_stereo.push_back(st);
  s.engine.done();
  s.link_all();
  // Group 0 can be handled for both cameras, then the second camera has no bundle sequence for
  // group 1. What was already unlinked must be linked again before the exception leaves the
  // function.
  EXPECT_THROW(s.engine.unlink_reweight_stereo_frame(st, 0), std::out_of_range);
  EXPECT_TRUE(scene::bundle(a, 0, 0).linked_to_pg);
  EXPECT_TRUE(scene::bundle(b, 0, 0).linked_to_pg);
  EXPECT_TRUE(scene::bundle(a, 1, 0).linked_to_pg);
  expect_sums_as_from_scratch(s, "short bundle-sequence list");
}

TEST(ObjectBaseSyncWeightTest, LinkedButUndefinedIsReportedAndKept) {
  scene s(2);
  ph_kgsequenz& a = s.camera(2, 1);
  const ph::mono_entry m{&a, nullptr, true};
  s.engine.sync_mono.push_back(m);
  s.engine.done();
  s.link_all();
  // Has to follow link_all(), because the state wanted is a bundle that is in the sums but is no
  // longer defined.
  a.sbs[1].set_defd(0, false);
  ph::object_base_sync::sb_refs out;
  testing::internal::CaptureStderr();
  s.engine.get_pg_lnkd_sync(out, m, 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "object_base_sync::get_pg_lnkd_sync: lnkd, but not defd (4)\n");
  // The undefined bundle is reported but still listed next to that of group 0. Leaving it out
  // would mean that the caller never unlinks its share of the sums.
  EXPECT_EQ(out.size(), 2u);
}

TEST(ObjectBaseSyncWeightTest, GroupReweightKeepsLinkStates) {
  scene s(2);
  ph_kgsequenz& a = s.camera(2, 3);
  s.engine.sync_mono.push_back({&a, nullptr, true});
  s.engine.done();
  s.link_all();
  // Takes a single bundle, group 1 frame 1, out of the sums, so the reweighting meets both link
  // states.
  s.pgis[1].sub(a, 1, 1);
  s.engine.reweight_all();
  for (int g = 0; g < 2; ++g) {
    for (int f = 0; f < 3; ++f) {
      const std::string row = "group " + std::to_string(g) + " frame " + std::to_string(f);
      const ph_sbuendel& sb = scene::bundle(a, g, f);
      EXPECT_EQ(sb.linked_to_pg, g != 1 || f != 1) << row;
      // The weight is 1 / |d|^2 from the point to the camera, for example 0.25 at distance 2. It
      // is expected for the unlinked bundle too; only its link state differs.
      const ph::vec3 d = s.pgs[g].points.find(0)->p_trf - sb.pos;
      EXPECT_NEAR(sb.rays.begin()->second.w_dyn, 1 / (d * d), kLoose) << row;
    }
  }
  expect_sums_as_from_scratch(s, "after reweight_all");
}

TEST(ObjectBaseSyncWeightTest, FailingStereoPathStepKeepsTheSums) {
  scene s(2);
  ph_kgsequenz& a = s.camera(2, 2);
  ph_kgsequenz& b = s.camera(2, 2, 0.5);
  for (ph_kgsequenz* k : {&a, &b}) {
    for (int g = 0; g < 2; ++g) {
      for (int f = 0; f < 2; ++f) {
        // The rays stay, but with zero weight they contribute nothing, so the step finds no common
        // points just as if they had been removed. This is done before link_all(), so the sums are
        // formed with these weights.
        for (auto& [i, r] : scene::bundle(*k, g, f).rays) r.w_dyn = 0;
      }
    }
  }
  const ph::stereo_entry st{&a, &b, nullptr, true, ph::srp_y, ph::szp_ignore};
  s.engine.sync_stereo.push_back(st);
  s.engine.done();
  s.link_all();
  EXPECT_THROW(s.engine.newton_rot_path_sync_stereo(st), umath::divnull);
  // Checks more than the link flags: a bundle flagged as linked whose share was lost or added
  // twice would show up here.
  expect_sums_as_from_scratch(s, "stereo path step without common points");
}

}  // namespace
