// The full Newton pass of the relaxation store: which steps a frame takes in and outside the
// camera point group, the shared path steps of a constrained camera, the zoom step, the
// statistics of iter_all and what an error or a cancel leaves.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/adjust/ph_zoom_estimate.h"
#include "core/constraints/tests/fake_constraints.h"
#include "core/objects/ph_error.h"
#include "core/sync/ph_ci_steps.h"
#include "core/sync/ph_ft_kgs_map.h"
#include "core/sync/tests/ins_scene.h"

namespace ph_ft_kgs_map_newton_test {

using insscene::kLoose;
using insscene::scene;

constexpr int kRegistered = 8;
const ph::vec3 kOff{0.05, -0.04, 0.03};

// Counts the calls the sweep makes of a position constraint; `fail` makes its Newton step
// throw.
struct counting_pcon : pntc2test::fake_pos_constraint {
  pntc2::pos_constraint_base* clone() const override { return new counting_pcon(*this); }
  bool iter_newton(const pntc2::vec3& x, const pntc2::mat3& h, const pntc2::vec3& g,
                   pntc2::vec3& step, int i) const override {
    ++calls->newton;
    if (fail) throw std::runtime_error("constraint step failed");
    return pos_constraint_id::iter_newton(x, h, g, step, i);
  }
  bool iter_newton_x_mannigfaltigkeit(const pntc2::mat3&, const pntc2::vec3&,
                                      pntc2::vec3& step) const override {
    ++calls->x;
    step = pntc2::vec3{};
    return true;
  }
  bool iter_newton_w_mannigfaltigkeit(const pntc2::mat3&, const pntc2::vec3&,
                                      pntc2::vec3& step) const override {
    ++calls->w;
    step = pntc2::vec3{};
    return true;
  }
  bool iter_newton_l_mannigfaltigkeit(double, double, double& step) const override {
    ++calls->l;
    step = 0;
    return true;
  }
  struct counts {
    int newton = 0, x = 0, w = 0, l = 0;
  };
  std::shared_ptr<counts> calls = std::make_shared<counts>();
  bool fail = false;
};

struct counting_rcon : pntc2test::fake_rot_constraint {
  pntc2::rot_constraint_base* clone() const override { return new counting_rcon(*this); }
  bool iter_newton(const pntc2::quat& q, const pntc2::mat4& h, const pntc2::vec4& g,
                   pntc2::vec4& dq, int i) const override {
    ++calls->newton;
    return rot_constraint_id::iter_newton(q, h, g, dq, i);
  }
  void rotate(const pntc2::quat& r) override {
    ++calls->rotate;
    rot_constraint_id::rotate(r);
  }
  struct counts {
    int newton = 0, rotate = 0;
  };
  std::shared_ptr<counts> calls = std::make_shared<counts>();
};

// Records the order of the relinks by (running id, frame) and the shared-step reports.
struct sweep_logger : insscene::recording_logger {
  void insert_sb(const ph::sb_ref& r) override { order.emplace_back(r.kgs->id, r.i_frame); }
  void set_num_sb_current_ft(int n) override { stepped = n; }
  void insert_ci(int, const ph::constraint_info&) override { ++cis; }
  void insert_pg(int, const ph_pgruppe&, const ph::pginfo&) override { ++pgs; }
  std::vector<std::pair<int, int>> order;
  int stepped = 0, cis = 0, pgs = 0;
};

// Frames 0 to 7 registered and linked, 2 to 4 off their true position; with `two` a second
// camera (running id one above the first) the same.
struct sweep_rig {
  explicit sweep_rig(bool camera_pg, bool two = false, int zoom_frame = -1, double zoom_true = 1.0)
      : s(30, zoom_frame, zoom_true), ft(0, s.pg, s.pgi, camera_pg, log, s.stream) {
    if (two) {
      second = std::make_unique<ph_kgsequenz>(s.kgs);
      second->id = s.kgs.id + 1;
    }
    for (ph_kgsequenz* k : cameras()) {
      for (int f = 0; f < kRegistered; ++f) {
        k->sbs[0].entries.at(f).second.transformieren_absolut(
            {insscene::cam_orn(f), insscene::cam_pos(f) + (f >= 2 && f <= 4 ? kOff : ph::vec3{})});
        k->sbs[0].set_defd(static_cast<unsigned long>(f), true);
        s.pgi.add(*k, 0, f);
      }
      for (int f = 0; f < kRegistered; ++f) ft.insert_sb(ph::sb_ref{k, 0, f});
      ft.entries.at(k->id).reset(k, 0, &s.ci);
      for (int f = 0; f < kRegistered; ++f) ft.entries.at(k->id).sbs[f] = {{k, 0, f}, 0};
    }
    log.order.clear();
  }
  std::vector<ph_kgsequenz*> cameras() {
    std::vector<ph_kgsequenz*> v{&s.kgs};
    if (second) v.push_back(second.get());
    return v;
  }
  bool all_linked() {
    for (ph_kgsequenz* k : cameras())
      for (int f = 0; f < kRegistered; ++f)
        if (!k->sbs[0].entries.at(f).second.linked_to_pg) return false;
    return true;
  }

  scene s;
  sweep_logger log;
  std::unique_ptr<ph_kgsequenz> second;
  ph::ft_kgs_map ft;
};

// Outside the camera point group every frame takes the free steps, whatever its camera's
// constraints: frames ascending, cameras by running id, no shared step, no report of them.
TEST(FtKgsMapNewtonTest, OutsideTheCameraGroupFreeStepsOnly) {
  sweep_rig r(false, true);
  auto pc = std::make_unique<counting_pcon>();
  auto calls = pc->calls;
  r.s.ci.pos_kind = ph::pcon_plane_free;
  r.s.ci.pos_constraint.reset(pc.release());
  const double before = r.ft.dev();
  r.ft.newton_all();
  std::vector<std::pair<int, int>> want;
  for (const int id : {r.s.kgs.id, r.s.kgs.id + 1})
    for (int f = 0; f < kRegistered; ++f) want.emplace_back(id, f);
  EXPECT_EQ(r.log.order, want);
  EXPECT_EQ(r.log.stepped, 2 * kRegistered);
  EXPECT_EQ(r.log.cis, 0);
  EXPECT_EQ(calls->newton + calls->x + calls->w + calls->l, 0);
  EXPECT_LT(r.ft.dev(), before);
  EXPECT_TRUE(r.all_linked());
}

// In the camera point group the kinds decide the steps: the fixed positions share the
// translation alone, every other kind also the rotation and the scaling; a rotation
// constraint (kind 8 included) turns each frame inside it and then the whole path.
TEST(FtKgsMapNewtonTest, CameraGroupStepsByConstraintKind) {
  struct Row {
    const char* name;
    ph::pos_constraint_enum pos;
    ph::rot_constraint_enum rot;
    bool group_rotation;
    int pcon_newton, x, w, l;  // calls of the position constraint
    int rcon_newton, rotate;   // calls of the rotation constraint
    int cis;
  };
  const int n = kRegistered;
  const Row rows[] = {
      {"no constraint", ph::pcon_none, ph::rcon_none, true, 0, 0, 0, 0, 0, 0, 0},
      {"one fixed position", ph::pcon_point_free, ph::rcon_none, true, 2 * n, 1, 0, 0, 0, 0, 1},
      {"a fixed position in a plane", ph::pcon_point_fixed_by_plane, ph::rcon_none, true, 2 * n, 1,
       0, 0, 0, 0, 1},
      {"a plane", ph::pcon_plane_free, ph::rcon_none, true, 2 * n, 1, 1, 1, 0, 0, 1},
      {"a constant rotation", ph::pcon_none, ph::rcon_const, true, 0, 0, 0, 0, n, 1, 0},
      {"a constant rotation, group rotation off", ph::pcon_none, ph::rcon_const, false, 0, 0, 0, 0,
       n, 0, 0},
      {"a plane and a constant rotation", ph::pcon_plane_free, ph::rcon_const, true, 2 * n, 1, 1, 1,
       n, 1, 1},
  };
  for (const Row& row : rows) {
    sweep_rig r(true);
    auto pc = std::make_unique<counting_pcon>();
    auto rc = std::make_unique<counting_rcon>();
    auto pcalls = pc->calls;
    auto rcalls = rc->calls;
    r.s.ci.pos_kind = row.pos;
    r.s.ci.rot_kind = row.rot;
    r.s.ci.pos_constraint.reset(pc.release());
    r.s.ci.rot_constraint.reset(rc.release());
    r.s.ci.rot_constraint_enabled = row.group_rotation;
    const double before = r.ft.dev();
    r.ft.newton_all();
    EXPECT_EQ(pcalls->newton, row.pcon_newton) << row.name;
    EXPECT_EQ(pcalls->x, row.x) << row.name;
    EXPECT_EQ(pcalls->w, row.w) << row.name;
    EXPECT_EQ(pcalls->l, row.l) << row.name;
    EXPECT_EQ(rcalls->newton, row.rcon_newton) << row.name;
    EXPECT_EQ(rcalls->rotate, row.rotate) << row.name;
    EXPECT_EQ(r.log.cis, row.cis) << row.name;
    // Every frame relinked after its own step, and again after the shared position steps.
    EXPECT_EQ(r.log.order.size(), static_cast<std::size_t>(row.x > 0 ? 2 * n : n)) << row.name;
    EXPECT_EQ(r.log.stepped, n) << row.name;
    EXPECT_LT(r.ft.dev(), before) << row.name;
    EXPECT_TRUE(r.all_linked()) << row.name;
  }
}

// The zoom of a zoom camera: fitted on one frame for a fixed position, else the zoom part of a
// joint step, kept where that step has no minimum.
TEST(FtKgsMapNewtonTest, ZoomStep) {
  constexpr int kFrame = 6;  // at its true pose
  constexpr double kTrue = 1.04;
  struct Row {
    const char* name;
    ph::pos_constraint_enum pos;
    bool pivot_at_camera;  // the scale curvature vanishes
    bool few_points;       // the fit has too few points and fails
    double want;           // the frame's zoom after the sweep; 0: moved towards kTrue, -1:
                           // the estimate of the fit by itself
  };
  const Row rows[] = {
      {"fixed position: the one-frame fit", ph::pcon_point_free, false, false, -1},
      {"fixed position, failed fit", ph::pcon_point_free, false, true, 1.0},
      {"joint step", ph::pcon_none, false, false, 0},
      {"joint step without scale curvature", ph::pcon_none, true, false, 1.0},
  };
  for (const Row& row : rows) {
    sweep_rig r(true, false, kFrame, kTrue);
    r.s.kgs.dynamic_zoom = true;
    // Fixed points stay exact while the frames before step and relink.
    for (auto& [i, pt] : r.s.pg.points) pt.fixed = true;
    for (int p = 0; p < insscene::kPoints; ++p) r.s.pgi.record(p)._fixed = true;
    r.s.ci.pos_kind = row.pos;
    r.s.ci.pos_constraint.reset(new pntc2test::fake_pos_constraint);
    ph_sbuendel& sb = r.s.bundle(kFrame);
    if (row.few_points) {
      r.s.pgi.sub(r.s.kgs, 0, kFrame);
      for (int p = 1; p < insscene::kPoints; ++p) r.s.drop(kFrame, p);
      r.s.pgi.add(r.s.kgs, 0, kFrame);
    }
    if (row.pivot_at_camera) r.s.pgi.pivot_info[r.s.ref(kFrame)].pivot = sb.pos;
    double fitted = 0;
    {
      sweep_rig alone(true, false, kFrame, kTrue);
      alone.s.pgi.sub(alone.s.kgs, 0, kFrame);
      ph::anpassung_sb_pg_zoom fit(alone.s.ref(kFrame), &alone.s.pg);
      fit.opt();
      fitted = fit.zoom;
      ASSERT_GT(std::abs(fitted - 1.0), 0.01);
    }
    try {
      r.ft.newton_all();
    } catch (const umath::divnull&) {
      // Two rays leave the frame's position step singular; its zoom was decided before.
    }
    const double z = r.s.kgs.kg.at(kFrame).zoom;
    if (row.want == -1) {
      EXPECT_NEAR(z, fitted, kLoose) << row.name;
    } else if (row.want == 0) {
      EXPECT_GT(z, 1.0) << row.name;
      EXPECT_LT(std::abs(z - kTrue), std::abs(1.0 - kTrue)) << row.name;
    } else {
      EXPECT_NEAR(z, row.want, kLoose) << row.name;
    }
    EXPECT_TRUE(r.all_linked()) << row.name;
  }
}

// The counter of iter_all against the deviation before the sweep.
TEST(FtKgsMapNewtonTest, IterAllCounter) {
  // The deviation one sweep reaches from the rig's start.
  sweep_rig probe(false);
  probe.ft.newton_all();
  const double d = probe.ft.dev();
  ASSERT_GT(d, 0);
  struct Row {
    const char* name;
    double prev;
    bool exact_threshold;
    int want_counter;
    bool pct_changes;
  };
  const Row rows[] = {
      {"previous deviation 0", 0, false, 3, false},
      {"worse than before", d / 2, false, 4, true},
      {"no change", d, false, 4, true},
      {"improved by exactly the threshold", 4 * d, true, 2, true},
      {"improved", 100 * d, false, 2, true},
  };
  for (const Row& row : rows) {
    sweep_rig r(false);
    r.ft.dev_orig = 10 * d;
    r.ft.dev_cur = row.prev;
    r.ft.num_no_progress = 3;
    r.ft.dev_change_pct = -1;
    if (row.exact_threshold) {
      const double a = std::sqrt(row.prev), b = std::sqrt(d);
      r.ft.threshold = (a - b) / a;
    }
    r.ft.iter_all();
    EXPECT_EQ(r.ft.dev_cur, d) << row.name;
    EXPECT_EQ(r.ft.dev_prev, row.prev) << row.name;
    EXPECT_EQ(r.ft.num_no_progress, row.want_counter) << row.name;
    EXPECT_EQ(r.ft.dev_change_pct != -1, row.pct_changes) << row.name;
    EXPECT_EQ(r.log.pgs, 1) << row.name;
  }
}

// What leaves the sweep: a cancel before the first entry (nothing stepped), a throwing
// constraint (every bundle linked again), a singular Hessian.
TEST(FtKgsMapNewtonTest, ErrorsLeaveEveryBundleLinked) {
  {
    sweep_rig r(true);
    const ph::vec3 pos = r.s.bundle(3).pos;
    ph::cancel_flag.store(1);
    EXPECT_THROW(r.ft.newton_all(), ph::cancelled);
    ph::cancel_flag.store(0);
    EXPECT_EQ(r.s.bundle(3).pos, pos);
    EXPECT_TRUE(r.log.order.empty());
    EXPECT_TRUE(r.all_linked());
  }
  {
    sweep_rig r(true);
    auto pc = std::make_unique<counting_pcon>();
    pc->fail = true;
    r.s.ci.pos_kind = ph::pcon_plane_free;
    r.s.ci.pos_constraint.reset(pc.release());
    EXPECT_THROW(r.ft.newton_all(), std::runtime_error);
    EXPECT_TRUE(r.all_linked());
  }
  {
    sweep_rig r(false);
    ph_sbuendel& sb = r.s.bundle(3);
    r.s.pgi.sub(r.s.kgs, 0, 3);
    for (int p = 0; p < insscene::kFinite; ++p) sb.rays.erase(p);
    sb.rays.erase(insscene::kSky);
    r.s.pgi.add(r.s.kgs, 0, 3);
    EXPECT_THROW(r.ft.newton_all(), umath::divnull);
    EXPECT_TRUE(r.all_linked());
  }
}

// The three shared moves carry the constraint and every frame's rotation centre alike: a frame
// keeps its pivot in view; a frame of semantics 1 takes a plain translation.
TEST(FtKgsMapNewtonTest, SharedPathMoves) {
  const ph::vec3 v{0.1, -0.2, 0.05}, w{0.01, 0.02, -0.03};
  const double l = 0.05;
  struct Row {
    const char* name;
    int semantics;
    std::function<void(ph::constraint_info&, const std::vector<ph::ci_sb_entry>&, ph::pginfo&)>
        step;
    std::function<ph::vec3(const ph::vec3& c, const ph::vec3& x0)> moved;
  };
  const Row rows[] = {
      {"translation", 0, [&](auto& ci, auto& list, auto& pgi) { ph::ci_step_x(ci, list, pgi, v); },
       [&](const ph::vec3& c, const ph::vec3&) { return c + v; }},
      {"translation, semantics 1", 1,
       [&](auto& ci, auto& list, auto& pgi) { ph::ci_step_x(ci, list, pgi, v); },
       [&](const ph::vec3& c, const ph::vec3&) { return c + v; }},
      {"turn about x0", 0,
       [&](auto& ci, auto& list, auto& pgi) { ph::ci_step_w(ci, list, pgi, w); },
       [&](const ph::vec3& c, const ph::vec3& x0) {
         return umath::so3_map_so3alg(w) * (c - x0) + x0;
       }},
      {"scaling about x0", 0,
       [&](auto& ci, auto& list, auto& pgi) { ph::ci_step_l(l, ci, list, pgi); },
       [&](const ph::vec3& c, const ph::vec3& x0) { return x0 + (c - x0) * (1 + l); }},
  };
  for (const Row& row : rows) {
    sweep_rig r(true);
    r.s.ci.pos_constraint.reset(new pntc2test::fake_pos_constraint);
    r.s.ci.pos_constraint->x0 = r.s.ci.pos_constraint->x0_orig = ph::vec3{1, 2, 0.5};
    r.s.kgs.offset = ph::vec3{0, 0.1, 0};
    std::vector<ph::ci_sb_entry> list;
    std::vector<ph::vec3> centres, positions, bearings;
    for (int f = 0; f < kRegistered; ++f) {
      list.push_back({r.s.ref(f), ph::vec3{0.2, 0.1, 0}, row.semantics});
      const ph_sbuendel& sb = r.s.bundle(f);
      centres.push_back(sb.pos + sb.orn * r.s.kgs.offset);
      positions.push_back(sb.pos);
      bearings.push_back(umath::unit(umath::trans(sb.orn) * (list[f].pivot - sb.pos)));
    }
    const ph::vec3 x0 = r.s.ci.pos_constraint->x0;
    row.step(r.s.ci, list, r.s.pgi);
    for (int f = 0; f < kRegistered; ++f) {
      const ph_sbuendel& sb = r.s.bundle(f);
      // The bundle moves by the move of its rotation centre.
      const ph::vec3 want = positions[f] + row.moved(centres[f], x0) - centres[f];
      EXPECT_LT(insscene::max_abs_diff(sb.pos, want), 1e-9) << row.name << ", frame " << f;
      // The pivot keeps its bearing in the camera, unless the move is a plain translation.
      const ph::vec3 bearing = umath::unit(umath::trans(sb.orn) * (list[f].pivot - sb.pos));
      const double kept = insscene::max_abs_diff(bearing, bearings[f]);
      if (row.semantics == 1) {
        EXPECT_GT(kept, 1e-6) << row.name << ", frame " << f;
      } else {
        EXPECT_LT(kept, 1e-9) << row.name << ", frame " << f;
      }
    }
    EXPECT_TRUE(r.all_linked()) << row.name;
  }
}

}  // namespace
