#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/constraints/pntc2_point_constraints.h"
#include "core/context/ph_context.h"
#include "core/objects/ph_error.h"
#include "core/objects/ph_sb_pg.h"

namespace {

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

TEST(ContextEstablishTest, PlaneConstraintReachesTheRotationDrivers) {
  group g(kSpread);
  auto* c = new pntc2::constraint_plane_fixed;
  c->init({}, ph::vec3{0, 0, 1});
  c->indices = {0, 1, 2};
  g.c.point_groups().pg_entries[0].pgi.conset.insert(c);
  try {
    g.c.establish_pntc(0);
    ADD_FAILURE() << "no exception";
  } catch (const ph::not_available& e) {
    EXPECT_NE(std::string(e.what()).find("pntc2::optimizer::opt_"), std::string::npos)
        << e.what();
  }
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

}  // namespace
