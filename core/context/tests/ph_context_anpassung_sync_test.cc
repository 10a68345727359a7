#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "core/context/tests/stage_fixture.h"
#include "numerics/umath_rot.h"

namespace ph_context_anpassung_sync_test {

constexpr double kShape = 1e-6;  // pairwise distances of the solved object

const stage_camera kSyncPrimary{ph::pcon_none, ph::rcon_none, ph::MODE_OFF, -1, ph::MODE_PRIMARY};
const stage_camera kSyncSecondary{ph::pcon_none, ph::rcon_none, ph::MODE_OFF, -1,
                                  ph::MODE_SECONDARY};
constexpr int kObj = 8;

// The object's rigid motion at frame f.
ph::igl3 motion(int f) {
  return {umath::so3_map_so3alg(ph::vec3{0.03 * f, -0.02 * f, 0.04 * f}),
          ph::vec3{0.1 * f, 0.05 * f, -0.1 * f}};
}

// Two synchronised cameras a baseline apart, CALCULATED in the empty camera point group, see
// an object of eight points move rigidly; the driver makes it rigid and calculates its frames.
TEST(ContextAnpassungSync, ObjectOfTwoSynchronisedCameras) {
  stage_fixture s({kSyncPrimary, kSyncSecondary}, {{0}, {kObj}}, 0);
  for (int k = 0; k < 2; ++k) {
    ph_kgsequenz& kgs = s.c.get_kgs(k);
    for (int f = 0; f < kgs.n_kg(); ++f) {
      const ph::vec3 pos{1.5 * k, 0.1 * f, 0};
      const ph::mat3 orn = umath::so3_map_so3alg(ph::vec3{0.01 * f, 0.15 * k, 0});
      for (int p = 0; p < kObj; ++p) {
        const ph::vec3 x = motion(f).m * stage_fixture::point(p) + motion(f).t;
        kgs.u_orig_insert(1, f, p, umath::trans(orn) * (x - pos));
      }
      s.sb(k, 0, f).transformieren_absolut({orn, pos});
      s.sb(k, 0, f).status = ph::CALCULATED;
      kgs.sbs[0].set_defd(static_cast<unsigned long>(f), true);
    }
  }
  s.c.apply_anpassung_sync({1});
  const ph_pgruppe& g = s.c.point_groups().pg_entries[1].pg;
  ASSERT_EQ(g.points.size(), static_cast<std::size_t>(kObj));
  for (int i = 0; i < kObj; ++i)
    for (int j = 0; j < i; ++j) {
      const double d = umath::norm2(g.points.find(i)->p_trf - g.points.find(j)->p_trf);
      const double t = umath::norm2(stage_fixture::point(i) - stage_fixture::point(j));
      EXPECT_NEAR(d, t, kShape) << i << " " << j;
    }
  for (int k = 0; k < 2; ++k)
    for (int f = 0; f < 4; ++f) {
      EXPECT_EQ(s.sb(k, 1, f).status, ph::CALCULATED) << k << " " << f;
      EXPECT_TRUE(s.c.get_kgs(k).sbs[1].entries[f].first) << k << " " << f;
      EXPECT_FALSE(s.sb(k, 1, f).linked_to_pg) << k << " " << f;
    }
}

}  // namespace
