/*
 * Checks what `insert_points_into_pg` does to the records of a point-group information and to the
 * point group it fills. One test runs it with a tolerance over single-record cases, each prepared
 * by its own setup function, and looks at definedness, presence in the group and the `hdi` flag.
 * The other passes one shift per sample and follows the shifts into positions and pivots.
 */
#include <gtest/gtest.h>

#include "core/constraints/pntc2_point_constraints.h"
#include "core/pginfo/ph_pginfo.h"
#include "core/pginfo/tests/pginfo_fixture.h"

namespace pginfo_insert_test {

using pgfix::kTight;

TEST(PginfoInsertTest, BackendTriangulation) {
  struct fixture {
    ph_kgsequenz k;
    ph::pginfo g;
    ph_pgruppe pg;
  };
  const struct {
    const char* name;
    std::function<void(fixture&)> setup;
    bool want_defd, want_in_pg, want_hdi;
    // Compared only when `want_defd` is true, so the positions given for the two undefined cases
    // are placeholders.
    ph::vec3 want_pos;
  } cases[] = {
      {"backend position without backend triangulation",
       [](fixture& x) {
         // The point is already in the group before the call. The record loses its defined
         // position, yet the group keeps its point.
         ph::pinfo& r = x.g.pinfos[0];
         r.allow_backend_triangulation = false;
         r.reliability = ph::BACKEND;
         r.pos = {1, 2, 3};
         r.pos_def = true;
         x.pg.p_orig_insert(0, r.pos, 1.0, false);
       },
       false, true, true, {1, 2, 3}},
      {"a single ray cannot define a finite point",
       [](fixture& x) {
         pgfix::make_camera(x.k, 1);
         pgfix::aim(x.k, 0, {0, 0, 5}, 0, {0.2, 0.1, 0});
         x.g.add(x.k, 0, 0);
       },
       false, false, true, {0, 0, 0}},
      {"constrained direction without frames is anchored at 10 d",
       [](fixture& x) {
         auto* c = new pntc2::constraint_plane_fixed;
         c->init({0, 0, 0}, {0, 0, 1});
         c->indices = {0};
         x.g.conset.insert(c);  // not valid: its mapper has no point group yet
         ph::pinfo& r = x.g.pinfos[0];
         r.pntc = 0;
         // With `hdi` false the position is read as a direction: (0, 0, -1) becomes the finite
         // point (0, 0, -10), and `hdi` turns true.
         r.pos = {0, 0, -1};
         r.pos_def = true;
         r.hdi = false;
       },
       true, true, true, {0, 0, -10}},
  };
  for (const auto& c : cases) {
    fixture x;
    x.g.init(0, false, 1, 1);
    c.setup(x);
    x.g.insert_points_into_pg(x.pg, 1e-9);
    const ph::pinfo& r = x.g.pinfos[0];
    EXPECT_EQ(r.pos_def, c.want_defd) << c.name;
    EXPECT_EQ(x.pg.good(0), c.want_in_pg) << c.name;
    EXPECT_EQ(r.hdi, c.want_hdi) << c.name;
    if (c.want_defd) {
      EXPECT_LT(pgfix::max_abs_diff(r.pos, c.want_pos), kTight) << c.name;
      EXPECT_FALSE(x.pg.points.find(0)->inf) << c.name;
    }
  }
}

TEST(PginfoInsertTest, PerSampleShiftsMoveRecordsAndPivots) {
  ph_kgsequenz k;
  pgfix::make_camera(k, 2);
  ph::pginfo g;
  // Four records at two per sample: records 0 and 1 belong to sample 0, records 2 and 3 to sample
  // 1.
  g.init(0, false, 4, 2);
  ph_pgruppe pg;
  for (int r = 0; r < 4; ++r) {
    g.pinfos[r].pos = ph::vec3{double(r), 0, 0};
    g.pinfos[r].pos_def = r != 3;
  }
  g.pivot_info.insert({&k, 0, 1}, {{1, 1, 1}, 1.0, ph::pgi_pivot_info::some_points});
  g.pivot_info.insert({&k, 0, 0}, {{5, 5, 5}, 1.0, ph::pgi_pivot_info::some_points});
  // The second shift applies to sample 1, so record 2 moves from (2, 0, 0) to (2, 0, 2) and the
  // pivot of frame 1 from (1, 1, 1) to (1, 1, 3). Record 3 has no defined position and stays out
  // of the group.
  g.insert_points_into_pg(pg, std::vector<ph::vec3>{{0, 0, 0}, {0, 0, 2}});
  EXPECT_EQ(g.pinfos[2].pos, (ph::vec3{2, 0, 2}));
  EXPECT_EQ(g.pinfos[0].pos, (ph::vec3{0, 0, 0}));
  EXPECT_EQ((g.pivot_info[{&k, 0, 1}].pivot), (ph::vec3{1, 1, 3}));
  EXPECT_EQ((g.pivot_info[{&k, 0, 0}].pivot), (ph::vec3{5, 5, 5}));
  EXPECT_TRUE(pg.good(2));
  EXPECT_FALSE(pg.good(3));
  // The list must match the two samples; three shifts are refused.
  EXPECT_THROW(g.insert_points_into_pg(pg, std::vector<ph::vec3>(3)), std::out_of_range);
}

}  // namespace
