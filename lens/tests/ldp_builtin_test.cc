#include "lens/ldp_builtin.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <latch>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "lens/tests/model_setup.h"

namespace ldp_builtin_test {

using warpkit::vec2d;

TEST(LookupTable, TraversalFromTheCentreOutwards) {
  warpkit::lookup_table<vec2d> t;
  t.init(21, 15);
  t.reset();
  std::vector<std::pair<int, int>> order;
  while (t.next()) order.emplace_back(t.get_current_column(), t.get_current_row());
  ASSERT_EQ(order.size(), 315u);
  std::vector<std::pair<int, int>> first_row;
  for (int c = 10; c >= 0; --c) first_row.emplace_back(c, 7);
  for (int c = 11; c <= 20; ++c) first_row.emplace_back(c, 7);
  const std::vector<std::pair<int, int>> got(order.begin(), order.begin() + 21);
  EXPECT_EQ(got, first_row);
  const std::pair<int, int> row_starts[] = {{10, 6}, {10, 0}, {10, 8}, {10, 14}};
  const int row_index[] = {1, 7, 8, 14};
  for (int k = 0; k < 4; ++k) EXPECT_EQ(order[21 * row_index[k]], row_starts[k]);
  EXPECT_EQ(order.back(), std::make_pair(20, 14));
}

TEST(LookupTable, StartValuesComeFromTheNeighbourNearerTheStart) {
  warpkit::lookup_table<vec2d> t;
  t.init(21, 15);
  t.reset();
  while (t.next()) {
    const int c = t.get_current_column(), r = t.get_current_row();
    const vec2d s = t.get_current_initial_value();
    vec2d expected;
    if (r == 7 && c == 10)
      expected = vec2d(0.5, 0.5);
    else if (r == 7)
      expected = vec2d(c < 10 ? c + 1 : c - 1, r);
    else
      expected = vec2d(c, r < 7 ? r + 1 : r - 1);
    ASSERT_EQ(s.x, expected.x) << c << "," << r;
    ASSERT_EQ(s.y, expected.y) << c << "," << r;
    t.value(c, r) = vec2d(c, r);  // what the model would store
  }
  // Positions off the filmback start from the border samples; a non-number does not crash.
  EXPECT_EQ(&t.nearest(-0.3, 0.5), &t.value(0, 7));
  EXPECT_EQ(&t.nearest(1.7, 1e300), &t.value(20, 14));
  EXPECT_EQ(&t.nearest(NAN, 0.5), &t.value(0, 7));
}

TEST(LdpBuiltin, BuiltinParameters) {
  mrv4_ldp_classic_mir_mixed m;
  mrv4_ldp_ptype type = mrv4_ldp_string;
  EXPECT_TRUE(m.getParameterType("mrv4_pixel_aspect", type));
  EXPECT_EQ(type, mrv4_ldp_double);
  double v = 7;
  EXPECT_FALSE(m.getParameterDefaultValue("mrv4_pixel_aspect", v));
  EXPECT_FALSE(m.getParameterRange("mrv4_pixel_aspect", v, v));
  EXPECT_EQ(v, 7);
  type = mrv4_ldp_toggle;
  EXPECT_FALSE(m.getParameterType("mrv4_pixel_Aspect", type));
  EXPECT_EQ(type, mrv4_ldp_toggle);
  EXPECT_FALSE(m.setParameterValue("unknown", 1.0));
  for (int i = 0; i < 7; ++i)
    EXPECT_EQ(m.find_builtin_parameter_by_name(m._para_builtin[i]), i);
  EXPECT_EQ(m.find_builtin_parameter_by_name("Distortion"), -1);
  char name[mrv4_ldp_name_size] = "x";
  EXPECT_FALSE(m.getParameterName(5, name));
  EXPECT_FALSE(m.getParameterName(-1, name));
  EXPECT_STREQ(name, "x");
}

TEST(LdpBuiltin, InitializeReportsZeroSettings) {
  mrv4_ldp_classic_mir_mixed m;
  testing::internal::CaptureStderr();
  EXPECT_TRUE(m.initializeParameters());
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "ldp_builtin: filmback width is 0.\nldp_builtin: filmback height is 0.\n"
            "ldp_builtin: focal length is 0.\nldp_builtin: pixel aspect is 0.\n");
  EXPECT_EQ(m.get_half_diagonal(), 0);
  filmback{}.apply(m);
  testing::internal::CaptureStderr();
  m.initializeParameters();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_DOUBLE_EQ(m.get_half_diagonal(), filmback{}.r());
}

TEST(LdpBuiltin, TableRebuiltOnlyAfterAChange) {
  mrv4_ldp_radial_decentered_deg_4_cylindric m;
  const filmback fb;
  fb.apply(m);
  m.setParameterValue("Distortion - Degree 2", 0.1);
  m.initializeParameters();
  EXPECT_FALSE(m.is_table_valid());
  double x, y;
  m.distort(0.2, 0.3, x, y);
  EXPECT_TRUE(m.is_table_valid());
  struct change {
    const char* name;
    double value;
    bool invalidates;
  };
  const change changes[] = {
      {"Distortion - Degree 2", 0.1, false},      {"Distortion - Degree 2", 0.2, true},
      {"mrv4_filmback_width_cm", fb.w, false},    {"mrv4_filmback_width_cm", 3.0, true},
      {"Phi - Cylindric Direction", 0.0, false},  {"Phi - Cylindric Direction", 90.0, true},
      {"Phi - Cylindric Direction", 90.0, false}, {"unknown", 5.0, false},
  };
  for (const change& c : changes) {
    SCOPED_TRACE(c.name);
    m.setParameterValue(c.name, c.value);
    EXPECT_EQ(m.is_table_valid(), !c.invalidates);
    m.initializeParameters();  // does not touch the table
    EXPECT_EQ(m.is_table_valid(), !c.invalidates);
    m.distort(0.2, 0.3, x, y);
    EXPECT_TRUE(m.is_table_valid());
  }
  // The rebuilt table answers for the new settings.
  double u, v;
  m.undistort(x, y, u, v);
  EXPECT_NEAR(u, 0.2, 1e-9);
  EXPECT_NEAR(v, 0.3, 1e-9);
}

TEST(LdpBuiltin, IdentityReachedInOneNewtonStep) {
  mrv4_ldp_classic_mir_mixed m;
  filmback{}.apply(m);
  m.initializeParameters();
  double x, y;
  EXPECT_TRUE(m.distort(0.5, 0.5, 0.2, 0.9, x, y));
  EXPECT_NEAR(x, 0.5, 1e-15);
  EXPECT_NEAR(y, 0.5, 1e-15);
  EXPECT_EQ(m.get_distortion().get_iteration_counter(), 1);
}

// Draws in-range parameters for a model: every parameter from its range, the polynomial
// coefficients (those of range -0.5 to 0.5) scaled by `amplitude`.
void randomise(mrv4_ld_plugin& m, std::mt19937& rng, double amplitude) {
  int n = 0;
  m.getNumParameters(n);
  for (int i = 0; i < n; ++i) {
    char name[mrv4_ldp_name_size];
    double lo, hi;
    m.getParameterName(i, name);
    m.getParameterRange(name, lo, hi);
    const double a = lo == -0.5 && hi == 0.5 ? amplitude : 1.0;
    m.setParameterValue(name, std::uniform_real_distribution<double>(lo * a, hi * a)(rng));
  }
}

// A rectangle of positions: the region where a model must be invertible, and the points of
// the round trip in it.
struct region {
  const char* what;
  double x0, x1, y0, y1;
  std::vector<double> xs, ys;
};

// True when the model is invertible over the region: a positive Jacobian determinant and a
// finite, uncapped image everywhere on a fine grid.
bool foldless(mrv4_ld_plugin& m, const region& g) {
  for (double x = g.x0; x <= g.x1; x += 0.025)
    for (double y = g.y0; y <= g.y1; y += 0.025) {
      double a, b, c, d, u, v;
      if (!m.getJacobianMatrix(x, y, a, b, c, d) || a * d - b * c < 0.2) return false;
      if (!m.undistort(x, y, u, v) || std::fabs(u) > 20 || std::fabs(v) > 20) return false;
    }
  return true;
}

// distort(undistort(p)) and undistort(distort(p)) return p, on the filmback and beyond it on
// every side, each Newton inversion starting from the table. Coefficients that fold the image inside a region (no inverse exists there; far
// beyond the filmback even small degree-8 terms do) are halved until the region is clear.
TEST(LdpBuiltin, RoundTripsToNewtonTolerance) {
  const region regions[] = {
      {"filmback", -0.05, 1.05, -0.05, 1.05, {0.0, 0.1, 0.35, 0.5, 0.8, 1.0}, {0.0, 0.2, 0.5, 0.9, 1.0}},
      {"beyond", -0.35, 1.75, -0.35, 1.35, {-0.3, 0.0, 0.5, 1.0, 1.7}, {-0.3, 0.0, 0.5, 1.0, 1.3}},
  };
  std::mt19937 rng(20240611);
  filmback fb;
  fb.ox = 0.05;
  fb.oy = -0.03;
  for (const region& g : regions)
    for (const builtin_kind& kind : builtin_kinds())
      for (int draw = 0; draw < 4; ++draw) {
        const auto m = kind.make();
        fb.pa = draw % 2 == 0 ? 1.0 : 1.3;
        fb.apply(*m);
        double amplitude = 1.0;
        for (;;) {
          randomise(*m, rng, amplitude);
          m->initializeParameters();
          if (foldless(*m, g)) break;
          amplitude *= 0.5;
          ASSERT_GT(amplitude, 1e-7) << kind.name << " folds with any coefficients";
        }
        SCOPED_TRACE(std::string(g.what) + ": " + kind.name + ", draw " +
                     std::to_string(draw) + ", amplitude " + std::to_string(amplitude));
        for (double x : g.xs)
          for (double y : g.ys) {
            double u, v, p, q;
            ASSERT_TRUE(m->undistort(x, y, u, v));
            ASSERT_TRUE(m->distort(u, v, p, q));
            EXPECT_NEAR(p, x, 1e-8) << x << "," << y;
            EXPECT_NEAR(q, y, 1e-8) << x << "," << y;
            // The other way round p must lie in the image of the region: where the answer
            // falls outside the region, p has no preimage in it.
            ASSERT_TRUE(m->distort(x, y, u, v));
            if (!(u >= g.x0 && u <= g.x1 && v >= g.y0 && v <= g.y1)) continue;
            ASSERT_TRUE(m->undistort(u, v, p, q));
            EXPECT_NEAR(p, x, 1e-8) << x << "," << y;
            EXPECT_NEAR(q, y, 1e-8) << x << "," << y;
          }
      }
}

// Many threads hit a model whose table is not yet built: it is built once, by one of them, and
// every thread gets the answers of a model used by one thread alone.
TEST(LdpBuiltin, TableBuiltOnceUnderConcurrency) {
  for (const builtin_kind& kind : builtin_kinds()) {
    SCOPED_TRACE(kind.name);
    const auto shared = kind.make();
    const auto alone = kind.make();
    for (mrv4_ld_plugin* m : {shared.get(), alone.get()}) {
      filmback{}.apply(*m);
      m->setParameterValue("Distortion - Degree 2", 0.05);
      m->setParameterValue("Cx02 - Degree 2", 0.05);
      m->setParameterValue("Distortion", 0.05);
      m->initializeParameters();
    }
    constexpr int threads = 4, points = 50;
    std::vector<std::vector<double>> got(threads);
    std::latch go(threads);
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
      pool.emplace_back([&, t] {
        go.arrive_and_wait();
        for (int k = 0; k < points; ++k) {
          double x, y;
          shared->distort(0.02 * k, 1.0 - 0.015 * k, x, y);
          got[t].push_back(x);
          got[t].push_back(y);
        }
      });
    for (std::thread& t : pool) t.join();
    for (int k = 0; k < points; ++k) {
      double x, y;
      alone->distort(0.02 * k, 1.0 - 0.015 * k, x, y);
      for (int t = 0; t < threads; ++t) {
        ASSERT_EQ(got[t][2 * k], x) << t << " " << k;
        ASSERT_EQ(got[t][2 * k + 1], y) << t << " " << k;
      }
    }
  }
}

TEST(LdpBoundingBox, IdentityModelGivesTheRectangle) {
  mrv4_ldp_classic_mir_mixed m;
  filmback{}.apply(m);
  m.initializeParameters();
  for (int n : {1, 3}) {
    double xa, ya, xb, yb;
    m.getBoundingBoxUndistort(0.1, 0.2, 0.9, 0.7, xa, ya, xb, yb, n, n);
    EXPECT_NEAR(xa, 0.1, 1e-15);
    EXPECT_NEAR(ya, 0.2, 1e-15);
    EXPECT_NEAR(xb, 0.9, 1e-15);
    EXPECT_NEAR(yb, 0.7, 1e-15);
    m.getBoundingBoxDistort(0.1, 0.2, 0.9, 0.7, xa, ya, xb, yb, n, n);
    EXPECT_NEAR(xa, 0.1, 1e-12);
    EXPECT_NEAR(yb, 0.7, 1e-12);
  }
}

TEST(LdpBoundingBox, WithoutSamplesOnlyTheStartCornersCount) {
  mrv4_ldp_classic_mir_mixed m;
  filmback{}.apply(m);
  m.setParameterValue("Distortion", 0.2);
  m.initializeParameters();
  double xa, ya, xb, yb;
  m.getBoundingBoxUndistort(0.0, 0.0, 1.0, 1.0, xa, ya, xb, yb, 0, 0);
  double x00, y00, x01, y01, x10, y10;
  m.undistort(0, 0, x00, y00);
  m.undistort(0, 1, x01, y01);
  m.undistort(1, 0, x10, y10);
  EXPECT_EQ(xa, std::min(x00, x01));
  EXPECT_EQ(xb, x10);  // (1, 1) is not mapped
  EXPECT_EQ(ya, std::min(y00, y10));
  EXPECT_EQ(yb, y01);
}

// With one sample per edge only the corners are mapped; the bulge of a barrel-shaped edge at
// its middle is found through the curve between them.
TEST(LdpBoundingBox, BulgeBetweenSamplesIsEnclosed) {
  struct bulge_case {
    const char* what;
    double distortion;
    bool forward;
  };
  const bulge_case cases[] = {{"undistort, barrel", -0.2, true},
                              {"distort, inverse of a pincushion", 0.2, false}};
  for (const bulge_case& c : cases) {
    SCOPED_TRACE(c.what);
    mrv4_ldp_classic_mir_mixed m;
    filmback{}.apply(m);
    m.setParameterValue("Distortion", c.distortion);
    m.initializeParameters();
    double xa, ya, xb, yb, mx, my, cx, cy, nx, ny;
    const auto map = [&](double x, double y, double& u, double& v) {
      return c.forward ? m.undistort(x, y, u, v) : m.distort(x, y, u, v);
    };
    if (c.forward)
      m.getBoundingBoxUndistort(0, 0, 1, 1, xa, ya, xb, yb, 1, 1);
    else
      m.getBoundingBoxDistort(0, 0, 1, 1, xa, ya, xb, yb, 1, 1);
    map(0.5, 0.0, mx, my);  // middle of the lower edge
    map(0.0, 0.5, nx, ny);  // middle of the left edge
    map(0.0, 0.0, cx, cy);  // its corner
    ASSERT_LT(my, cy);      // the edge does bulge beyond its corners
    EXPECT_NEAR(ya, my, 1e-9);
    EXPECT_NEAR(xa, nx, 1e-9);
    EXPECT_NEAR(xb, 1.0 - nx, 1e-9);
    EXPECT_NEAR(yb, 1.0 - my, 1e-9);
  }
}

// The fisheye refuses positions beyond 90 degrees; they must not enter the box as (0, 0). The
// rectangle is the upper right quarter about the lens centre, so every accepted position maps
// into it.
TEST(LdpBoundingBox, RefusedPositionsAddNothing) {
  mrv4_ldp_radial_deg_8 m;
  filmback fb;
  fb.fl = 0.6;  // fn = 0.277: refused beyond a diagonal radius of 0.39
  fb.apply(m);
  m.initializeParameters();
  double u, v;
  ASSERT_FALSE(m.undistort(1.0, 1.0, u, v));
  for (bool forward : {true, false}) {
    double xa, ya, xb, yb;
    if (forward)
      m.getBoundingBoxUndistort(0.5, 0.5, 1.0, 1.0, xa, ya, xb, yb, 4, 4);
    else
      m.getBoundingBoxDistort(0.5, 0.5, 1.0, 1.0, xa, ya, xb, yb, 4, 4);
    EXPECT_NEAR(xa, 0.5, 1e-12);
    EXPECT_NEAR(ya, 0.5, 1e-12);
    EXPECT_GT(xb, 0.5);
    EXPECT_TRUE(std::isfinite(xb) && std::isfinite(yb));
  }
}

}  // namespace
