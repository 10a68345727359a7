#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "constraints/pntc2_point_constraints.h"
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
    c.grid_size = 2.5;
    c.init_pg(0, static_cast<int>(pts.size()), false);
    for (std::size_t p = 0; p < pts.size(); ++p)
      c.set_point(0, static_cast<int>(p), pts[p], false, false, true, false, ph::RELIABLE, true,
                  1.0);
    c.clear_pg_sets();
    c.rebuild_camera_sets();
  }
  ph_pgruppe& pg() { return c.pg_entries[0].pg; }
  ph::pg_transform_restriction& r() { return c.pg_entries[0].pgi.restriction; }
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
  g.c.pg_entries[0].pgi.conset.insert(c);
  try {
    g.c.establish_pntc(0);
    ADD_FAILURE() << "no exception";
  } catch (const ph::not_available& e) {
    EXPECT_NE(std::string(e.what()).find("pntc2::optimizer::opt_"), std::string::npos)
        << e.what();
  }
}

TEST(ContextEstablishTest, BadGroupIndexIsRefused) {
  group g(kSpread);
  EXPECT_THROW(g.c.establish_pntc(1), std::out_of_range);
}

}  // namespace
