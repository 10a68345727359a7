/*
 * Checks the zoom scan on synthetic frames whose directions fit one known zoom exactly, so that
 * results are compared with a number known in advance. ZoomScene builds points and rays and hands
 * them to the scan; the tests then run the local scan or the Fibonacci refinement on it. The error
 * counter outlives a single test, so the test that expects it to be 0 has to come before anything
 * that raises the error.
 */
#include "core/adjust/ph_zoom_scan.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "numerics/num_random.h"

namespace ph_zoom_scan_test {

// One camera with one frame whose tracked directions are exact at zoom `zoom_true` (the
// identity zoom function stretches the z component by the zoom).
struct ZoomScene {
  // Each ray is the direction seen from the frame with z divided by zoom_true, which the stretch
  // undoes: at 1.05 a z of -0.945 is stored as -0.9.
  explicit ZoomScene(int n, double zoom_true) {
    kgs.init(1, 1, 0, false, false, 0);
    num::random g(5);
    const ph::mat3 orn = umath::so3_map_so3alg(ph::vec3{0.1, 0.2, -0.1});
    const ph::vec3 pos{0.2, 0.1, 8.0};
    for (int i = 0; i < n; ++i) {
      const ph::vec3 p{4 * g() - 2, 4 * g() - 2, 2 * g() - 1};
      pts.p_orig_insert(i, p, 1.0, false);
      const ph::vec3 c = umath::unit(umath::trans(orn) * (p - pos));
      kgs.u_orig_insert(0, 0, i, {c[0], c[1], c[2] / zoom_true});
    }
    // The scan holds the addresses of this object's own members, so a scene is used in place and
    // not copied.
    scan.kgs = &kgs;
    scan.pg = &pts;
  }
  ph_kgsequenz kgs;
  ph_pgruppe pts;
  ph::ph_anpassung_sb_pg_trans_rot_zoom scan;
};

TEST(ZoomScan, LocalScanFindsTheZoomWithinOneFineStep) {
  ZoomScene sc(12, 1.05);
  sc.scan.opt_local(1.0);
  // ln 1.21 * 2 / 225 is about 0.0017, which allows the zoom to miss 1.05 by some 0.0018.
  const double fine = std::log(1.1 * 1.1) * 2 / (15.0 * 15.0);
  EXPECT_LE(std::fabs(std::log(sc.scan.zoom / 1.05)), fine) << sc.scan.zoom;
  EXPECT_NEAR(sc.scan.dev_fit, sc.scan.dev / (sc.scan.zoom * sc.scan.zoom), 1e-15);
}

TEST(ZoomScan, FailuresAreCountedAndPrefixed) {
  ASSERT_EQ(ph::could_not_calc_zoom::count(), 0u);
  ZoomScene sc(3, 1.0);  // three points: no pose at any zoom
  const std::string text = "warning: could not calc zoom";
  const std::string expected[] = {text, "1 more occurence of: " + text};
  for (const std::string& e : expected) {
    try {
      sc.scan.opt_local(1.0);
      ADD_FAILURE() << "no throw";
    } catch (const ph::could_not_calc_zoom& err) {
      EXPECT_EQ(err.what(), e);
    }
  }
  EXPECT_EQ(sc.scan.zoom, 1.0);  // a failed scan leaves the results alone
}

TEST(ZoomScan, ConcurrentRaisersLeaveTheExactCount) {
  const std::uint32_t before = ph::could_not_calc_zoom::count();
  constexpr int kThreads = 8, kEach = 200;
  std::vector<std::thread> ts;
  for (int t = 0; t < kThreads; ++t)
    ts.emplace_back([] {
      for (int i = 0; i < kEach; ++i) {
        // An exception that left the thread's function would end the process, so each one is
        // caught here.
        try {
          ph_throw_one_time<ph::could_not_calc_zoom>();
        } catch (const ph::could_not_calc_zoom&) {
        }
      }
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(ph::could_not_calc_zoom::count(), before + kThreads * kEach);
}

}  // namespace

namespace ph_zoom_scan_test {

// Width of the last bracket of 8 Fibonacci steps on [z / 1.05, 1.05 z] near z = 1.
constexpr double kFibonacciBracket = 0.1 * 2 / 34;

TEST(ZoomScan, FibonacciRefinementKeepsTheBestZoom) {
  ZoomScene sc(12, 1.05);
  sc.scan.dev = std::numeric_limits<double>::infinity();
  testing::internal::CaptureStdout();
  // The bracket around 1.04 runs from about 0.990 to 1.092, so 1.05 lies inside it.
  sc.scan.opt_ft(1.04);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "ph_anpassung_sb_pg_trans_rot_zoom::opt_ft(1.04)\n");
  EXPECT_NEAR(sc.scan.zoom, 1.05, kFibonacciBracket);
  EXPECT_EQ(sc.scan.dev_fit, sc.scan.dev / (sc.scan.zoom * sc.scan.zoom));
}

}  // namespace
