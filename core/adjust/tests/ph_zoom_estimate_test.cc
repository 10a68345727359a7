#include "core/adjust/ph_zoom_estimate.h"

#include <gtest/gtest.h>

#include <cmath>

#include "numerics/num_random.h"

namespace ph_zoom_estimate_test {

constexpr double kExactZoom = 1e-9;  // the closed-form factor on exact rays

// One frame at a known pose whose tracked directions are exact at zoom `zoom_true`; the frame
// starts at zoom 1.
struct Scene {
  Scene(int n, double zoom_true) {
    kgs.init(1, 1, 0, false, false, 0);
    ph_sbuendel& sb = kgs.sbs[0].entries[0].second;
    sb.pos = pos;
    sb.orn = orn;
    sb.update_rays();
    num::random g(9);
    for (int i = 0; i < n; ++i) {
      const ph::vec3 p{4 * g() - 2, 4 * g() - 2, 2 * g() - 1};
      pts.p_orig_insert(i, p, 1.0, false);
      const ph::vec3 c = umath::unit(umath::trans(orn) * (p - pos));
      kgs.u_orig_insert(0, 0, i, {c[0], c[1], c[2] / zoom_true});
    }
  }
  ph::mat3 orn = umath::so3_map_so3alg(ph::vec3{0.1, 0.2, -0.1});
  ph::vec3 pos{0.2, 0.1, 8.0};
  ph_kgsequenz kgs;
  ph_pgruppe pts;
};

TEST(ZoomEstimate, FindsTheZoomAndRestoresTheFrame) {
  Scene sc(7, 1.05);
  ph::anpassung_sb_pg_zoom z(ph::sb_ref{&sc.kgs, 0, 0}, &sc.pts);
  ASSERT_TRUE(z.opt());
  EXPECT_EQ(z.pairs.size(), 21u);
  EXPECT_NEAR(z.zoom, 1.05, kExactZoom);
  EXPECT_EQ(sc.kgs.kg[0].zoom, 1.0);
}

TEST(ZoomEstimate, TheFramesZoomIsUnchangedAfterFailureAndThrow) {
  {
    Scene sc(5, 1.05);
    for (auto& [i, p] : sc.pts.points) p.w = 0;  // no common points
    ph::anpassung_sb_pg_zoom z(&sc.kgs, 0, &sc.pts, 0);
    EXPECT_FALSE(z.opt());
    EXPECT_EQ(z.zoom, 1.0);
    EXPECT_EQ(sc.kgs.kg[0].zoom, 1.0);
  }
  {
    Scene sc(5, 1.05);
    ph::anpassung_sb_pg_zoom z(&sc.kgs, 0, &sc.pts, 0);
    sc.pts.p_erase(3);  // the pairs then name a missing point
    EXPECT_THROW(z.opt(), ph_undefined_index);
    EXPECT_EQ(z.zoom, 1.0);
    EXPECT_EQ(sc.kgs.kg[0].zoom, 1.0);
  }
  Scene sc(3, 1.0);
  EXPECT_THROW(ph::anpassung_sb_pg_zoom(&sc.kgs, 1, &sc.pts, 0), std::out_of_range);
  EXPECT_THROW(ph::anpassung_sb_pg_zoom(&sc.kgs, 0, &sc.pts, 1), std::out_of_range);
}

TEST(ZoomEstimate, EqualFactorsKeepTheirMean) {
  Scene sc(2, 1.05);  // one pair: no spread to scale the deviations by
  ph::anpassung_sb_pg_zoom z(&sc.kgs, 0, &sc.pts, 0);
  ASSERT_TRUE(z.opt());
  EXPECT_NEAR(z.zoom, 1.05, kExactZoom);
}

}  // namespace
