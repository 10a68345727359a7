#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/constraints/pntc2_point_constraints.h"
#include "core/context/ph_context.h"
#include "core/objects/ph_error.h"
#include "core/objects/ph_sb_pg.h"
#include "numerics/umath_rot.h"

namespace ph_context_establish_test {

constexpr double kLoose = 1e-9;  // after a scale, a move and a robust centre

// One point group (no camera point group) of the given points, grid size 2.5.
struct group {
  ph::logger_ignore logger;
  ph::logstream log;
  ph_context c{logger, log};
  explicit group(const std::vector<ph::vec3>& pts) {
    c.init(0, {}, 1);
    c.settings().grid_size = 2.5;
    c.init_pg(0, static_cast<int>(pts.size()), false);
    for (std::size_t p = 0; p < pts.size(); ++p)
      c.set_point(0, static_cast<int>(p), pts[p], false, false, true, false, ph::RELIABLE, true,
                  1.0);
    c.clear_pg_sets();
    c.rebuild_camera_sets();
  }
  ph_pgruppe& pg() { return c.point_groups().pg_entries[0].pg; }
  ph::pg_transform_restriction& r() { return c.point_groups().pg_entries[0].pgi.restriction; }
};

// Points 0, 1 and 2 of the group on the plane z = 0.
void plane_through_first_three(group& g) {
  auto* c = new pntc2::constraint_plane_fixed;
  c->init({}, ph::vec3{0, 0, 1});
  c->indices = {0, 1, 2};
  g.c.point_groups().pg_entries[0].pgi.conset.insert(c);
}

const std::vector<ph::vec3> kSpread = {{1, 2, 3}, {3, 2, 3}, {1, 5, 3}, {1, 2, 7}, {4, 4, 4}};

TEST(ContextEstablishTest, FreeGroupIsNormalisedAndCentred) {
  group g(kSpread);
  g.c.establish_pntc(0);
  EXPECT_NEAR(ph::radius_fin(g.pg()), 2.5, kLoose);
  const ph::vec3 centre = ph::sp_fin_robust(g.pg());
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(centre[k], 0, kLoose) << "axis " << k;
  const ph::pg_transform_restriction& r = g.r();
  EXPECT_TRUE(r.scaling_enabled && r.scaling_encouraged);
  EXPECT_TRUE(r.rotation_enabled && r.rotation_encouraged);
  EXPECT_TRUE(r.translation_enabled && r.translation_encouraged);
}

// Two exactly surveyed points fix the scale: the group keeps its size.
TEST(ContextEstablishTest, SurveyPointsFixingScaleKeepTheSize) {
  group g(kSpread);
  const double before = ph::radius_fin(g.pg());
  for (const int p : {0, 1})
    g.c.point_groups().pg_entries[0].pgi.pinfos_align[p] =
        ph::pinfo_align{kSpread[p], false, 1, true};
  g.c.establish_pntc(0);
  EXPECT_NEAR(ph::radius_fin(g.pg()), before, kLoose);
  EXPECT_FALSE(g.r().scaling_enabled);
  EXPECT_FALSE(g.r().scaling_encouraged);
}

// With translations free only along x, the group moves only along x.
TEST(ContextEstablishTest, OneFreeTranslationDirectionMovesOnlyAlongIt) {
  group g(kSpread);
  const double f = 2.5 / ph::radius_fin(g.pg());
  const ph::vec3 before = ph::sp_fin_robust(g.pg());
  g.c.point_groups().pg_entries[0].pgi.t_space =
      pntc2::symm::t_space(pntc2::symm::subspace::line(ph::vec3{}, ph::vec3{1, 0, 0}));
  g.c.establish_pntc(0);
  const ph::vec3 after = ph::sp_fin_robust(g.pg());
  EXPECT_NEAR(after[0], 0, kLoose);
  EXPECT_NEAR(after[1], f * before[1], kLoose);
  EXPECT_NEAR(after[2], f * before[2], kLoose);
  EXPECT_FALSE(g.r().translation_enabled);
}

// A single point has radius 0: nothing to normalise, and nothing may become infinite.
TEST(ContextEstablishTest, SinglePointStaysFinite) {
  group g({{1, 2, 3}});
  g.c.establish_pntc(0);
  for (const auto& [i, p] : g.pg().points)
    for (int k = 0; k < 3; ++k) EXPECT_TRUE(std::isfinite(p.p_trf[k])) << "axis " << k;
}

TEST(ContextEstablishTest, CancelAfterDriverKeepsTheNormalisedGroup) {
  group g(kSpread);
  ph::cancel_flag = 1;
  EXPECT_THROW(g.c.establish_pntc(0), ph::cancelled);
  ph::cancel_flag = 0;
  EXPECT_NEAR(ph::radius_fin(g.pg()), 2.5, kLoose);
  // Not yet moved to the origin.
  const ph::vec3 centre = ph::sp_fin_robust(g.pg());
  EXPECT_GT(std::sqrt(centre * centre), 1.0);
}

// Three points on a plane through the origin: the rotation driver turns the group onto it.
TEST(ContextEstablishTest, PlaneConstraintIsMetByTheRotationDrivers) {
  group g(kSpread);
  plane_through_first_three(g);
  g.c.establish_pntc(0);
  for (const int p : {0, 1, 2})
    EXPECT_NEAR(g.pg().points[p].p_trf[2], 0, 1e-6) << "point " << p;
}

// A camera point group whose one camera looks along +z (a half turn about y from the rest
// pose) and whose rotations are free about a common point is turned to look along -z.
TEST(ContextEstablishTest, CamerasLookingAlongPlusZAreTurned) {
  ph::logger_ignore logger;
  ph::logstream log;
  ph_context c{logger, log};
  c.init(1, {0}, 1);
  c.point_groups().i_pg_camera = 0;
  c.set_kgsgruppe(0, 1, new ph_zd_identity_func, 3.6, 2.4, 3.5);
  c.cameras().kgs_entries.resize(1);
  c.add_kgsequenz(0, 2, 0, 1920, 1080, 1.0, ph::constraint_info());
  c.init_pg(0, static_cast<int>(kSpread.size()), false);
  for (std::size_t p = 0; p < kSpread.size(); ++p)
    c.set_point(0, static_cast<int>(p), kSpread[p], false, false, true, false, ph::RELIABLE,
                true, 1.0);
  c.clear_pg_sets();
  c.rebuild_camera_sets();
  ph_sbsequenz& s = c.get_kgs(0).sbs[0];
  for (int f = 0; f < 2; ++f) {
    s.set_defd(f, true);
    s.entries[f].second.orn = ph::mat3{-1, 0, 0, 0, 1, 0, 0, 0, -1};
    s.entries[f].second.pos = ph::vec3{2.0 * f, 0, -10};
  }
  ph::vec3 view;
  ASSERT_TRUE(c.get_mean_view_vector(view));
  ASSERT_GT(view[2], 0);
  c.establish_pntc(0);
  ASSERT_TRUE(c.get_mean_view_vector(view));
  EXPECT_LT(view[2], 0);
  ph::vec3 up;
  ASSERT_TRUE(c.get_mean_up_vector(up));
  EXPECT_GT(up[1], 0);
}

TEST(ContextEstablishTest, BadGroupIndexIsRefused) {
  group g(kSpread);
  EXPECT_THROW(g.c.establish_pntc(1), std::out_of_range);
}

// ---- Re-establishment -------------------------------------------------------------------------

// A camera point group (group 0) of kSpread with one camera of two defined frames, and with
// `mocap` a mocap group (group 1) of the same points; grid size 2.5.
struct scene {
  ph::logger_ignore logger;
  ph::logstream log;
  ph_context c{logger, log};
  explicit scene(bool mocap) {
    c.init(1, {0}, mocap ? 2u : 1u);
    c.point_groups().i_pg_camera = 0;
    c.settings().grid_size = 2.5;
    c.set_kgsgruppe(0, mocap ? 2 : 1, new ph_zd_identity_func, 3.6, 2.4, 3.5);
    c.cameras().kgs_entries.resize(1);
    c.add_kgsequenz(0, 2, 0, 1920, 1080, 1.0, ph::constraint_info());
    const int n = static_cast<int>(kSpread.size());
    c.init_pg(0, n, false);
    for (int p = 0; p < n; ++p)
      c.set_point(0, p, kSpread[p], false, false, true, false, ph::RELIABLE, true, 1.0);
    if (mocap) {
      c.init_pg(1, n, true);
      for (int f = 0; f < 2; ++f)
        for (int p = 0; p < n; ++p)
          c.set_point(1, p, f, kSpread[p], false, false, true, false, ph::RELIABLE, true, 1.0);
    }
    c.clear_pg_sets();
    c.rebuild_camera_sets();
    ph_sbsequenz& s = c.get_kgs(0).sbs[0];
    for (int f = 0; f < 2; ++f) {
      s.set_defd(f, true);
      s.entries[f].second.pos = ph::vec3{2.0 * f, 0, -10};
    }
  }
  ph_pgruppe& pg(int i) { return c.point_groups().pg_entries[i].pg; }
  ph::pginfo& pgi(int i) { return c.point_groups().pg_entries[i].pgi; }
};

bool all_closed(const ph::pg_transform_restriction& r) {
  return !r.scaling_enabled && !r.scaling_encouraged && !r.rotation_enabled &&
         !r.rotation_encouraged && !r.translation_enabled && !r.translation_encouraged;
}

TEST(ContextReestablishTest, ScaleOnceThenEveryFreedomClosed) {
  const double r0 = [] {
    scene s(false);
    return ph::radius_fin(s.pg(0));
  }();
  const struct {
    const char* name;
    std::function<void(scene&)> setup;
    double want_radius;  // of the camera point group; 0: r0 unchanged, to the bit
  } rows[] = {
      {"free: to the grid size", [](scene&) {}, 2.5},
      {"one group's scaling off",
       [](scene& s) { s.pgi(0).restriction.scaling_enabled = false; }, 0},
      {"a scale-fixing constraint",
       [](scene& s) {
         auto* d = new pntc2::constraint_distance;
         d->init(2);
         d->indices = {0, 1};
         s.pgi(0).conset.insert(d);
       },
       0},
      {"s exactly 1.0", [r0](scene& s) { s.c.settings().grid_size = r0; }, 0},
  };
  for (const auto& row : rows) {
    scene s(false);
    row.setup(s);
    const ph::vec3 before = s.pg(0).points[3].p_trf;
    s.c.reestablish_pntc();
    if (row.want_radius == 0) {
      EXPECT_EQ(s.pg(0).points[3].p_trf, before) << row.name;
    } else {
      EXPECT_NEAR(ph::radius_fin(s.pg(0)), row.want_radius, kLoose) << row.name;
    }
    EXPECT_TRUE(all_closed(s.pgi(0).restriction)) << row.name;
  }
}

// Without a camera point group nothing is normalised; a tilted group with rotation and
// translation reopened returns onto its plane unscaled; a second call runs only opt_init.
TEST(ContextReestablishTest, GroupsReturnOntoTheirPlanes) {
  group g(kSpread);
  plane_through_first_three(g);
  g.c.establish_pntc(0);
  // Tilt and lift the established group, then open rotation and translation again.
  const double radius = ph::radius_fin(g.pg());
  g.c.transform_pg_linked(0, ph::igl3{umath::so3_map_aaa<double>(0.3, ph::vec3{1, 0.2, 0}),
                                      ph::vec3{0, 0, 4}});
  ph::pg_transform_restriction& r = g.r();
  r.rotation_enabled = r.rotation_encouraged = true;
  r.translation_enabled = r.translation_encouraged = true;
  g.c.reestablish_pntc();
  for (const int p : {0, 1, 2})
    EXPECT_NEAR(g.pg().points[p].p_trf[2], 0, 1e-6) << "point " << p;
  EXPECT_NEAR(ph::radius_fin(g.pg()), radius, kLoose);
  EXPECT_TRUE(all_closed(g.r()));
  const ph::vec3 after = g.pg().points[4].p_trf;
  g.c.reestablish_pntc();
  EXPECT_EQ(g.pg().points[4].p_trf, after);
}

TEST(ContextReestablishTest, MocapGroupFollowsTheCameraPointGroup) {
  scene s(true);
  std::vector<std::pair<int, ph::vec3>> before;
  for (const auto& [k, p] : s.pg(1).points) before.push_back({k, p.p_trf});
  ASSERT_FALSE(before.empty());
  const double r0 = ph::radius_fin(s.pg(0));
  s.c.reestablish_pntc();
  const double f = 2.5 / r0;
  for (const auto& [k, p] : before)
    for (int a = 0; a < 3; ++a)
      EXPECT_NEAR(s.pg(1).points[k].p_trf[a], f * p[a], kLoose) << "record " << k;
  // Mocap groups keep their own freedoms.
  EXPECT_TRUE(s.pgi(1).restriction.rotation_enabled);
}

}  // namespace
