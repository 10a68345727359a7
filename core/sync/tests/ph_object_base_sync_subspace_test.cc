/*
 * Runs single constraint iterations of the sync engine on a small scene and checks what they did
 * to poses, zooms, links and sums. The scene object fills one engine list with a mono or stereo
 * entry, calls done(), lets the test disturb the frames, then links them and sets pivots;
 * iterate() picks the engine method that fits the entry. Two constraint doubles stand at the
 * engine's boundary: they log the steps asked for, hand out a step chosen by the test, and run
 * hooks just before they move. The tests take the poses before the call and compare them
 * afterwards, and inside a hook to check the order of moves.
 */
#include <cmath>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/constraints/tests/fake_constraints.h"
#include "core/objects/ph_kernels.h"
#include "core/sync/ph_object_base_sync.h"
#include "core/sync/tests/sync_scene.h"

namespace ph_object_base_sync_subspace_test {

using syncscene::kLoose;
using syncscene::max_abs_diff;
using syncscene::scene;
using sem = ph::pgi_pivot_info::semantics_enum;

// Pivot given to each camera of the scene; the zoom test measures frame 1's distance from it.
const ph::vec3 kPivot{0.2, 0.25, 0.45};
// Step handed out by the position constraint. Its components differ in size and sign, so a swapped
// axis or a lost sign shows.
const ph::vec3 kShift{0.05, -0.08, 0.11};
// Small rotation vector that takes the frames off their true orientation, which gives the rotation
// step something to correct.
const ph::vec3 kTurn{0.004, -0.006, 0.003};

// A position constraint whose path steps the test gives; it writes one letter per step asked
// (x, w, l) and calls `on_move` before each of its own moves.
struct recording_pos : pntc2test::fake_pos_constraint {
  // The copy shares the `calls` pointer and gets a copy of the hook, so a clone's steps land in
  // the same string as the original's.
  pntc2::pos_constraint_base* clone() const override { return new recording_pos(*this); }
  bool iter_newton_x_mannigfaltigkeit(const ph::mat3&, const ph::vec3&,
                                      ph::vec3& step) const override {
    *calls += 'x';
    // Thrown after the letter is written and before `step` is set.
    if (fail) throw std::runtime_error("constraint step");
    step = x_step;
    return x_ok;
  }
  bool iter_newton_w_mannigfaltigkeit(const ph::mat3&, const ph::vec3&,
                                      ph::vec3& step) const override {
    *calls += 'w';
    step = ph::vec3{};
    // False refuses the step; since w and l are refused throughout, a position change in these
    // tests comes from x alone.
    return false;
  }
  bool iter_newton_l_mannigfaltigkeit(double, double, double& step) const override {
    *calls += 'l';
    step = 0;
    return false;
  }
  void translate(const ph::vec3& x) override {
    // Runs before the base moves, so the hook still sees the old constraint position as well as
    // the old cameras.
    if (on_move) on_move();
    fake_pos_constraint::translate(x);
  }

  // Not owned, and dereferenced without a check: it must be set before the engine asks for a step.
  std::string* calls = nullptr;
  ph::vec3 x_step{};
  // With the default the x step is refused too, which lets a test count the steps asked without
  // anything moving.
  bool x_ok = false;
  bool fail = false;
  std::function<void()> on_move;
};

// A rotation constraint with the given free rotations that records every turn it is given.
struct recording_rot : pntc2test::fake_rot_constraint {
  pntc2::rot_constraint_base* clone() const override { return new recording_rot(*this); }
  void rotate(const ph::quat& q) override {
    // The hook runs before the turn is recorded. The base's rotate is not called, so the double
    // only logs the turn.
    if (on_turn) on_turn();
    turns.push_back(q);
  }
  std::vector<ph::quat> turns;
  std::function<void()> on_turn;
};

// Mono or stereo decides whether one or two cameras take part; sync or async decides whether the
// copies in group 1 must follow group 0.
enum class kind { async_mono, sync_mono, async_stereo, sync_stereo };

const char* name_of(kind k) {
  switch (k) {
    case kind::async_mono:
      return "async mono";
    case kind::sync_mono:
      return "sync mono";
    case kind::async_stereo:
      return "async stereo";
    default:
      return "sync stereo";
  }
}

// Counts the constraint reports, so a test can tell a run with one report from a run with none.
class ci_log : public ph::logger_ignore {
 public:
  void insert_ci(int, const ph::constraint_info&) override { ++reports; }
  int reports = 0;
};

// One constrained camera (a pair for the stereo kinds) of three frames in two groups, linked,
// with pivot records near the points.
struct subspace_scene {
  // `before_link` runs after done() but before linking, so changes made there are already in the
  // sums when the frames are linked. The reference `a` is held while a second camera is added, so
  // the scene must keep its cameras at fixed addresses.
  subspace_scene(kind k, bool primary = true, std::function<void(scene&)> before_link = {})
      : s(2, primary), which(k), a(s.camera(2, 3)) {
    stereo = k == kind::async_stereo || k == kind::sync_stereo;
    sync = k == kind::sync_mono || k == kind::sync_stereo;
    if (stereo) b = &s.camera(2, 3, 0.4);
    pos = new recording_pos;
    // The constraint, the engine lists and the logger all point into this object, so it must not
    // be copied or moved once built.
    pos->calls = &calls;
    pos->t = pntc2::symm::t_space(3);
    // `ci` takes ownership; the raw pointer stays usable only as long as `ci` keeps this
    // constraint.
    ci.pos_constraint.reset(pos);
    ci.pos_kind = ph::pcon_plane_free;
    rot = new recording_rot;
    ci.rot_constraint.reset(rot);
    ci.rot_kind = ph::rcon_none;
    if (stereo) {
      pair = ph::stereo_entry{&a, b, &ci, sync, ph::srp_y, ph::szp_ignore};
      (sync ? s.engine.sync_stereo : s.engine.async_stereo).push_back(pair);
    } else {
      mono = ph::mono_entry{&a, &ci, sync};
      (sync ? s.engine.sync_mono : s.engine.async_mono).push_back(mono);
    }
    s.engine.logger = &log;
    // Must follow the filling of the lists, because done() derives the engine's camera lists from
    // them.
    s.engine.done();
    if (before_link) before_link(s);
    s.link_all();
    for (ph_kgsequenz& k2 : s.cams) syncscene::set_pivots(s, k2, kPivot, sem::some_points);
  }

  void iterate() {
    switch (which) {
      case kind::async_mono:
        s.engine.iter_constraint_subspace_async_mono(mono);
        break;
      case kind::sync_mono:
        s.engine.iter_constraint_subspace_sync_mono(mono);
        break;
      case kind::async_stereo:
        s.engine.iter_constraint_subspace_async_stereo(pair);
        break;
      case kind::sync_stereo:
        s.engine.iter_constraint_subspace_sync_stereo(pair);
        break;
    }
  }

  // Ordered by camera, then group, then frame: camera `a` has group 0 at 0 to 2 and group 1 at 3
  // to 5, and a stereo partner starts at 6.
  std::vector<ph_sbuendel> poses() {
    std::vector<ph_sbuendel> out;
    for (ph_kgsequenz& k : s.cams) {
      for (int g = 0; g < 2; ++g) {
        for (int f = 0; f < 3; ++f) out.push_back(scene::bundle(k, g, f));
      }
    }
    return out;
  }
  bool same_poses(const std::vector<ph_sbuendel>& was) {
    const std::vector<ph_sbuendel> now = poses();
    for (std::size_t i = 0; i < now.size(); ++i) {
      // Exact comparison without a tolerance, so a move that is undone with a rounding error still
      // counts as a change.
      if (!(now[i].pos == was[i].pos && now[i].orn == was[i].orn)) return false;
    }
    return true;
  }
  bool all_linked() {
    for (ph_kgsequenz& k : s.cams) {
      if (!syncscene::all_linked(k)) return false;
    }
    return true;
  }

  // Must stay declared before `a`, which is initialised from it.
  scene s;
  kind which;
  ph_kgsequenz& a;
  ph_kgsequenz* b = nullptr;
  bool stereo = false;
  bool sync = false;
  ph::constraint_info ci;
  recording_pos* pos = nullptr;
  recording_rot* rot = nullptr;
  std::string calls;
  ci_log log;
  ph::mono_entry mono;
  ph::stereo_entry pair;
};

constexpr kind kAllKinds[] = {kind::async_mono, kind::sync_mono, kind::async_stereo,
                              kind::sync_stereo};

TEST(ObjectBaseSyncSubspaceTest, WithoutPrimaryGroupNothingHappens) {
  for (const kind k : kAllKinds) {
    // Both constraints are armed below, so the missing primary group is the only thing that can
    // hold the iteration back.
    subspace_scene t(k, false);
    t.ci.rot_kind = ph::rcon_lock_the;
    t.pos->x_ok = true;
    t.pos->x_step = kShift;
    t.rot->pa = pntc2::symm::pa_space{};
    const auto before = t.poses();
    t.iterate();
    EXPECT_EQ(t.calls, "") << name_of(k);
    EXPECT_TRUE(t.rot->turns.empty()) << name_of(k);
    EXPECT_TRUE(t.same_poses(before)) << name_of(k);
    EXPECT_EQ(t.log.reports, 0) << name_of(k);
  }
}

// A point constraint on a mono camera asks for x only; a plane constraint, or a stereo pair with
// either kind, goes on to w and l. With no position constraint nothing is asked or reported.
TEST(ObjectBaseSyncSubspaceTest, PositionStepsTakenPerKind) {
  const struct {
    kind k;
    ph::pos_constraint_enum pos_kind;
    const char* steps;
  } cases[] = {
      {kind::async_mono, ph::pcon_point_free, "x"},
      {kind::sync_mono, ph::pcon_point_fixed_by_plane, "x"},
      {kind::async_mono, ph::pcon_plane_free, "xwl"},
      {kind::sync_mono, ph::pcon_plane_free, "xwl"},
      {kind::async_stereo, ph::pcon_point_free, "xwl"},
      {kind::sync_stereo, ph::pcon_point_fixed_by_plane, "xwl"},
      {kind::async_mono, ph::pcon_none, ""},
      {kind::sync_stereo, ph::pcon_none, ""},
  };
  for (const auto& c : cases) {
    const std::string row = std::string(name_of(c.k)) + " kind " + std::to_string(c.pos_kind);
    subspace_scene t(c.k);
    t.ci.pos_kind = c.pos_kind;
    const auto before = t.poses();
    t.iterate();
    EXPECT_EQ(t.calls, c.steps) << row;
    EXPECT_EQ(t.log.reports, c.pos_kind == ph::pcon_none ? 0 : 1) << row;
    EXPECT_TRUE(t.same_poses(before)) << row;
    EXPECT_TRUE(t.all_linked()) << row;
  }
}

TEST(ObjectBaseSyncSubspaceTest, TranslationMovesConstraintFirstThenEveryFrame) {
  for (const kind k : kAllKinds) {
    subspace_scene t(k);
    t.pos->x_ok = true;
    t.pos->x_step = kShift;
    const auto before = t.poses();
    // Starts false, so the check below also fails if the hook is not called at all.
    bool untouched_at_move = false;
    t.pos->on_move = [&] { untouched_at_move = t.same_poses(before); };
    const ph::vec3 x0 = t.pos->x0;
    t.iterate();
    EXPECT_TRUE(untouched_at_move) << name_of(k);
    EXPECT_LT(max_abs_diff(t.pos->x0, x0 + kShift), kLoose) << name_of(k);
    for (int f = 0; f < 3; ++f) {
      const std::string row = std::string(name_of(k)) + " frame " + std::to_string(f);
      const ph::vec3 now = scene::bundle(t.a, 0, f).pos;
      EXPECT_LT(max_abs_diff(now, before[static_cast<std::size_t>(f)].pos + kShift), kLoose)
          << row;
      const ph::vec3 copy = scene::bundle(t.a, 1, f).pos;
      if (t.sync) {
        // In a sync kind the group 1 copy must be the mapped image of the moved group 0 pose; in
        // an async kind it must stay bit for bit as it was.
        EXPECT_LT(max_abs_diff(copy, syncscene::apply(syncscene::group_map(1), now)), kLoose)
            << row;
      } else {
        EXPECT_TRUE(copy == before[static_cast<std::size_t>(3 + f)].pos) << row;
      }
    }
    EXPECT_TRUE(t.all_linked()) << name_of(k);
    syncscene::expect_sums_as_from_scratch(t.s, name_of(k));
  }
}

// The expected zoom is the old one times new distance over old distance: going from 2 to 3 would
// scale it by 1.5. A centre lying on its pivot has distance 0 and gives no ratio, so that zoom
// must stay exactly equal.
TEST(ObjectBaseSyncSubspaceTest, ZoomFollowsTheDistanceButNotOnThePivot) {
  subspace_scene t(kind::async_mono);
  t.a.offset = ph::vec3{0, 0, 0.5};
  t.a.dynamic_zoom = true;
  // Frame 0's pivot is its own rotation centre.
  const ph_sbuendel& sb0 = scene::bundle(t.a, 0, 0);
  ph::pgi_pivot_info r;
  r.pivot = sb0.pos + sb0.orn * t.a.offset;
  r.semantics = sem::some_points;
  t.s.pgis[0].pivot_info.insert({&t.a, 0, 0}, r);
  // Taken by value, because the move below changes the bundle and the old centre is needed for the
  // expected ratio.
  const ph_sbuendel sb1 = scene::bundle(t.a, 0, 1);
  const ph::vec3 c1 = sb1.pos + sb1.orn * t.a.offset;
  const double z0 = t.a.kg[0].zoom, z1 = t.a.kg[1].zoom;
  t.s.engine.move_subspace_async_mono(t.mono, 0, kShift, 1.0);
  EXPECT_EQ(t.a.kg[0].zoom, z0);
  EXPECT_NEAR(t.a.kg[1].zoom,
              z1 * umath::norm2(c1 + kShift - kPivot) / umath::norm2(c1 - kPivot), kLoose);
}

TEST(ObjectBaseSyncSubspaceTest, RotationStepAlongTheFreeRotations) {
  const struct {
    const char* name;
    kind k;
    bool total;  // else one axial component along z
    bool no_points;
    bool turned;
  } cases[] = {
      {"axis, async mono", kind::async_mono, false, false, true},
      {"axis, sync mono", kind::sync_mono, false, false, true},
      {"axis, async stereo", kind::async_stereo, false, false, true},
      {"axis, sync stereo", kind::sync_stereo, false, false, true},
      {"total, async mono", kind::async_mono, true, false, true},
      {"total, sync stereo", kind::sync_stereo, true, false, true},
      {"axis without curvature", kind::async_mono, false, true, false},
  };
  for (const auto& c : cases) {
    // Every frame turned off its true orientation about its centre, before it is linked.
    subspace_scene t(c.k, true, [&](scene& s) {
      for (ph_kgsequenz& k : s.cams) {
        for (int g = 0; g < 2; ++g) {
          for (int f = 0; f < 3; ++f) {
            ph_sbuendel& sb = scene::bundle(k, g, f);
            // The turn vector is carried into group g, so the copies stay consistent between
            // groups. The centre is passed as a copy so that it does not alias the bundle being
            // turned.
            sb.rotieren(syncscene::group_map(g).m * kTurn, ph::vec3(sb.pos));
            // Frames without rays leave the rotation step no curvature to work with, so no turn
            // may be taken.
            if (c.no_points) sb.rays.clear();
          }
        }
      }
    });
    // Position steps are switched off, so a changed pose can only come from the rotation.
    t.ci.pos_kind = ph::pcon_none;
    t.ci.rot_kind = ph::rcon_lock_the;
    if (c.total) {
      t.rot->pa = pntc2::symm::pa_space{};
    } else {
      t.rot->pa.components = {pntc2::symm::pa_component(
          pntc2::symm::subspace::line(kPivot, ph::vec3{0, 0, 2}),
          pntc2::symm::pa_dependency_enum::line_axial)};
    }
    const auto before = t.poses();
    bool untouched_at_turn = false;
    t.rot->on_turn = [&] { untouched_at_turn = t.same_poses(before); };
    t.iterate();
    // Fatal on a mismatch, because turns[0] is read below.
    ASSERT_EQ(t.rot->turns.size(), c.turned ? 1u : 0u) << c.name;
    if (!c.turned) {
      EXPECT_TRUE(t.same_poses(before)) << c.name;
      continue;
    }
    EXPECT_TRUE(untouched_at_turn) << c.name;
    const ph::quat q = t.rot->turns[0];
    if (!c.total) {
      EXPECT_EQ(q.v[0], 0.0) << c.name;
      EXPECT_EQ(q.v[1], 0.0) << c.name;
    }
    EXPECT_NE(q.v[2], 0.0) << c.name;
    // Every frame in the primary group turned by q.
    const ph::mat3 r = umath::m_hom_so3(q);
    for (int f = 0; f < 3; ++f) {
      EXPECT_LT(max_abs_diff(scene::bundle(t.a, 0, f).orn,
                             r * before[static_cast<std::size_t>(f)].orn),
                kLoose)
          << c.name << " frame " << f;
    }
    EXPECT_TRUE(t.all_linked()) << c.name;
    syncscene::expect_sums_as_from_scratch(t.s, c.name);
  }
}

// An undefined partner frame must let the iteration finish, while a cancel or a throwing
// constraint must leave it by an exception. On both ways out the bundles must be linked again and
// the sums must match a fresh computation.
TEST(ObjectBaseSyncSubspaceTest, EveryLinkedBundleLinkedOnceAfterAFault) {
  enum fault { partner_undefined, cancel_mid_move, throwing_constraint };
  for (const kind k : kAllKinds) {
    for (const fault fl : {partner_undefined, cancel_mid_move, throwing_constraint}) {
      const std::string row = std::string(name_of(k)) + " fault " + std::to_string(fl);
      subspace_scene t(k, true, [&](scene& s) {
        // The partner (for mono the camera itself) undefined at frame 1 in group 1.
        ph_kgsequenz& last = s.cams.back();
        if (fl == partner_undefined) last.sbs[1].set_defd(1, false);
      });
      t.ci.rot_kind = ph::rcon_lock_the;
      t.rot->pa = pntc2::symm::pa_space{};
      t.pos->x_ok = true;
      t.pos->x_step = kShift;
      t.pos->fail = fl == throwing_constraint;
      // Raised once the x step has been accepted, so the cancel arrives while the move is under
      // way.
      if (fl == cancel_mid_move) t.pos->on_move = [] { ph::cancel_flag = 1; };
      if (fl == partner_undefined) {
        t.iterate();
      } else {
        EXPECT_ANY_THROW(t.iterate()) << row;
      }
      // The flag is global; left set, it would reach the next case too.
      ph::cancel_flag = 0;
      EXPECT_TRUE(t.all_linked()) << row;
      syncscene::expect_sums_as_from_scratch(t.s, row);
    }
  }
}

}  // namespace
