/*
 * Tests the four operations that project a camera's rotation or position onto its constraint,
 * asynchronously or synchronised over the groups. A projection_scene holds a linked camera with
 * pivots; a test swaps in a fake constraint whose proj_fn gives the target, and run() picks the
 * engine call. Asynchronous operations are checked in group 0, synchronised ones also in group 1
 * through the group map. Each operation has to leave the bundles linked and the sums consistent,
 * including when the constraint throws.
 */
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/constraints/tests/fake_constraints.h"
#include "core/objects/ph_kernels.h"
#include "core/sync/ph_object_base_sync.h"
#include "core/sync/tests/sync_scene.h"

namespace ph_object_base_sync_project_test {

using syncscene::kLoose;
using syncscene::kTight;
using syncscene::max_abs_diff;
using syncscene::scene;
using sem = ph::pgi_pivot_info::semantics_enum;

const ph::vec3 kPivot{0.2, 0.25, 0.45};
// Moves the path mostly along z, so the distance to the pivot and the viewing direction both
// change.
const ph::vec3 kLift{0.03, -0.02, 0.3};

enum class op { rot_async, rot_sync, pos_async, pos_sync };

// The entry must be registered in the list that fits the operation; projection_scene does this
// when it is built with is_sync(o).
void run(scene& s, op o, const ph::mono_entry& m) {
  switch (o) {
    case op::rot_async:
      s.engine.project_rot_async_mono(m);
      break;
    case op::rot_sync:
      s.engine.project_rot_sync_mono(m);
      break;
    case op::pos_async:
      s.engine.project_pos_async_mono(m);
      break;
    case op::pos_sync:
      s.engine.project_pos_sync_mono(m);
      break;
  }
}

bool is_sync(op o) { return o == op::rot_sync || o == op::pos_sync; }

// A linked camera of three frames in two groups, registered as synchronised or not.
struct projection_scene {
  // The initialisers run in the order in which the members are declared, so s has to stay above k,
  // which refers into it.
  projection_scene(bool sync, int semantics) : s(2), k(s.camera(2, 3)) {
    // The entry stores the address of this object's ci. Tests can therefore replace constraints
    // after construction, but copying a projection_scene would leave the copy's entry pointing at
    // the original.
    m = ph::mono_entry{&k, &ci, sync};
    (sync ? s.engine.sync_mono : s.engine.async_mono).push_back(m);
    s.engine.done();
    s.link_all();
    syncscene::set_pivots(s, k, kPivot, semantics);
  }
  scene s;
  ph_kgsequenz& k;
  ph::constraint_info ci;
  ph::mono_entry m;
};

TEST(ObjectBaseSyncProjectTest, IdentityConstraintsLeaveEveryPoseBitForBit) {
  const struct {
    const char* name;
    op o;
  } cases[] = {{"rotation async", op::rot_async},
               {"rotation sync", op::rot_sync},
               {"position async", op::pos_async},
               {"position sync", op::pos_sync}};
  for (const auto& c : cases) {
    projection_scene p(is_sync(c.o), sem::some_points);
    // The default constraint information already holds a position constraint; it is marked as
    // established so that the position projections have something to work with.
    p.ci.pos_constraint->established = true;
    std::vector<ph_sbuendel> before;
    for (int g = 0; g < 2; ++g) {
      for (int f = 0; f < 3; ++f) before.push_back(scene::bundle(p.k, g, f));
    }
    run(p.s, c.o, p.m);
    for (int g = 0; g < 2; ++g) {
      for (int f = 0; f < 3; ++f) {
        // Poses were stored group by group with three frames each, so group 1, frame 2 is entry 1
        // * 3 + 2 = 5. Equality is exact because an identity projection must not even introduce
        // rounding.
        const ph_sbuendel& was = before[static_cast<std::size_t>(g * 3 + f)];
        const ph_sbuendel& now = scene::bundle(p.k, g, f);
        EXPECT_TRUE(now.pos == was.pos && now.orn == was.orn) << c.name << " " << g << f;
      }
    }
    EXPECT_TRUE(syncscene::all_linked(p.k)) << c.name;
    syncscene::expect_sums_as_from_scratch(p.s, c.name);
  }
}

TEST(ObjectBaseSyncProjectTest, RotationOntoAConstantOrientation) {
  const ph::mat3 target = ph::rotation_of_vector(ph::vec3{0.3, -0.1, 0.2});
  for (const op o : {op::rot_async, op::rot_sync}) {
    const std::string name = is_sync(o) ? "sync" : "async";
    projection_scene p(is_sync(o), sem::some_points);
    auto* rc = new pntc2test::fake_rot_constraint;
    // The result ignores the incoming orientation, so all three frames have to end at the same
    // target. The lambda refers to `target`, which outlives the scene.
    rc->proj_fn = [&](const ph::quat&, int) { return ph::detail::orientation_quaternion(target); };
    // The constraint information takes ownership here; the raw pointer was only needed to set
    // proj_fn.
    p.ci.rot_constraint.reset(rc);
    std::vector<ph_sbuendel> before;
    for (int f = 0; f < 3; ++f) before.push_back(scene::bundle(p.k, 1, f));
    run(p.s, o, p.m);
    const ph::igl3 map1 = syncscene::group_map(1);
    for (int f = 0; f < 3; ++f) {
      const std::string row = name + " frame " + std::to_string(f);
      const ph_sbuendel& sb0 = scene::bundle(p.k, 0, f);
      const ph_sbuendel& sb1 = scene::bundle(p.k, 1, f);
      EXPECT_LT(max_abs_diff(sb0.orn, target), kLoose) << row;
      // The target holds in group 0. A synchronised projection carries it to group 1 as map1.m *
      // target and maps the position too, whereas an asynchronous one must leave group 1 untouched
      // to the last bit.
      if (is_sync(o)) {
        EXPECT_LT(max_abs_diff(sb1.orn, map1.m * target), kLoose) << row;
        EXPECT_LT(max_abs_diff(sb1.pos, syncscene::apply(map1, sb0.pos)), kLoose) << row;
      } else {
        EXPECT_TRUE(sb1.pos == before[f].pos && sb1.orn == before[f].orn) << row;
      }
    }
    EXPECT_TRUE(syncscene::all_linked(p.k)) << name;
  }
}

TEST(ObjectBaseSyncProjectTest, PositionOntoAShiftedPath) {
  const struct {
    const char* name;
    op o;
    int semantics;
    bool pure_translation;
  } cases[] = {
      {"async, camera position as pivot", op::pos_async, sem::sb_position, true},
      {"async, seen points as pivot", op::pos_async, sem::some_points, false},
      {"sync, semantics not consulted", op::pos_sync, sem::sb_position, false},
  };
  for (const auto& c : cases) {
    projection_scene p(is_sync(c.o), c.semantics);
    // Needed for the zoom check below; the pure translation has to leave the zoom alone even with
    // this switched on.
    p.k.dynamic_zoom = true;
    auto* pc = new pntc2test::fake_pos_constraint;
    pc->proj_fn = [](const ph::vec3& x, int) { return x + kLift; };
    p.ci.pos_constraint.reset(pc);
    std::vector<ph_sbuendel> before;
    std::vector<double> zoom;
    for (int f = 0; f < 3; ++f) {
      before.push_back(scene::bundle(p.k, 0, f));
      zoom.push_back(p.k.kg[f].zoom);
    }
    run(p.s, c.o, p.m);
    for (int f = 0; f < 3; ++f) {
      const std::string row = std::string(c.name) + " frame " + std::to_string(f);
      const ph_sbuendel& was = before[f];
      const ph_sbuendel& now = scene::bundle(p.k, 0, f);
      EXPECT_LT(max_abs_diff(now.pos, was.pos + kLift), kTight) << row;
      if (c.pure_translation) {
        EXPECT_TRUE(now.orn == was.orn) << row;
        EXPECT_EQ(p.k.kg[f].zoom, zoom[f]) << row;
        continue;
      }
      // The pivot keeps its bearing in the camera, and the zoom follows the distance once.
      EXPECT_LT(max_abs_diff(umath::trans(now.orn) * umath::unit(kPivot - now.pos),
                             umath::trans(was.orn) * umath::unit(kPivot - was.pos)),
                kLoose)
          << row;
      // The zoom belongs to the camera's frame and is shared by the copies in both groups. The
      // factor may therefore enter only once: a ratio of 1.5 applied per group would give 2.25.
      const double ratio = umath::norm2(now.pos - kPivot) / umath::norm2(was.pos - kPivot);
      EXPECT_NEAR(p.k.kg[f].zoom, zoom[f] * ratio, kLoose) << row;
      if (is_sync(c.o)) {
        const ph::igl3 map1 = syncscene::group_map(1);
        EXPECT_LT(max_abs_diff(scene::bundle(p.k, 1, f).pos, syncscene::apply(map1, now.pos)),
                  kLoose)
            << row;
      }
    }
    EXPECT_TRUE(syncscene::all_linked(p.k)) << c.name;
    syncscene::expect_sums_as_from_scratch(p.s, c.name);
  }
}

TEST(ObjectBaseSyncProjectTest, ThrowingConstraintLeavesEveryBundleLinked) {
  for (const op o : {op::rot_async, op::rot_sync, op::pos_async, op::pos_sync}) {
    const std::string name = "operation " + std::to_string(static_cast<int>(o));
    projection_scene p(is_sync(o), sem::some_points);
    auto* rc = new pntc2test::fake_rot_constraint;
    // The explicit return type is required: a body that only throws would be deduced as void and
    // would not fit proj_fn.
    rc->proj_fn = [](const ph::quat&, int) -> ph::quat { throw std::runtime_error("proj"); };
    p.ci.rot_constraint.reset(rc);
    // Both constraints throw, so whichever one the operation asks for fails while its bundles may
    // be out of the sums.
    auto* pc = new pntc2test::fake_pos_constraint;
    pc->proj_fn = [](const ph::vec3&, int) -> ph::vec3 { throw std::runtime_error("proj"); };
    p.ci.pos_constraint.reset(pc);
    // The exception must reach the caller unchanged, and the bundles must be back in the group
    // sums by then.
    EXPECT_THROW(run(p.s, o, p.m), std::runtime_error) << name;
    EXPECT_TRUE(syncscene::all_linked(p.k)) << name;
    syncscene::expect_sums_as_from_scratch(p.s, name);
  }
}

}  // namespace
