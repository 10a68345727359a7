/*
 * Checks the solver that places a stereo pair whose cameras turn without moving. Each solving test
 * builds a nodal_scene, takes a solver from it, runs opt() and reads the outcome from the scene's
 * two sequences, because that is where poses, zooms and statuses end up. Without zoom there is a
 * single solve; with zoom a scan runs on a pool of threads, and its result must not depend on the
 * pool's size. ph::cancel_flag lives outside scene and solver, so a test that sets it has to clear
 * it again.
 */
#include "core/stereo/ph_anpassung_sbs_fcp_stereo.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "core/objects/ph_error.h"
#include "core/stereo/ph_inserter_stereo.h"
#include "core/stereo/ph_stereo_errors.h"
#include "core/stereo/tests/nodal_scene.h"
#include "core/stereo/tests/stereo_scene.h"
#include "numerics/umath_rot.h"

namespace ph_anpassung_sbs_fcp_stereo_test {

constexpr int kNodalPoints = 20;
constexpr int kNodalFrames = 6;

// The rig of the tests: 20 points, 6 frames panning 0.03 and tilting 0.01 per frame.
struct nodal_scene : nodalscene::scene {
  explicit nodal_scene(int seen = kNodalPoints)
      : nodalscene::scene(kNodalPoints, kNodalFrames, ph::vec3{0.01, 0.03, 0}, seen) {}
  // The solver works on this scene's own sequences, point group and logger, so the scene has to
  // outlive it.
  ph::anpassung_sbs_fcp_stereo solver(bool zoom, int threads) {
    return ph::anpassung_sbs_fcp_stereo(prim, sec, 0, pg, pgi, zoom, ph::szp_separate, logger, log,
                                        threads);
  }
  stereoscene::progress_logger logger;
};

// Every pose, zoom and status of both sequences, bit for bit.
std::string state_bits(const nodal_scene& s) {
  // Raw bytes are stricter than comparing doubles: 0.0 and -0.0 differ here, while two NaNs with
  // the same bits agree.
  std::string out;
  auto add = [&](const void* p, std::size_t n) { out.append(static_cast<const char*>(p), n); };
  for (const ph_kgsequenz* k : {&s.prim, &s.sec}) {
    for (int f = 0; f < kNodalFrames; ++f) {
      const ph_sbuendel& b = k->sbs[0].entries[f].second;
      add(b.pos.data(), sizeof(double) * 3);
      add(b.orn.data(), sizeof(double) * 9);
      add(&b.status, sizeof b.status);
      add(&k->kg[f].zoom, sizeof(double));
    }
  }
  return out;
}

TEST(StereoFixedPosition, WithoutZoomOneEvaluationAndNoPool) {
  nodal_scene s;
  ph::anpassung_sbs_fcp_stereo solver = s.solver(false, 0);
  EXPECT_TRUE(solver.opt());
  EXPECT_TRUE(solver.funcs.empty());
  EXPECT_TRUE(s.logger.progress.empty());
  for (int f = 0; f < kNodalFrames; ++f) {
    EXPECT_EQ(s.prim.sbs[0].entries[f].second.status, ph::CALCULATED) << "frame " << f;
    EXPECT_EQ(s.sec.sbs[0].entries[f].second.status, ph::CALCULATED) << "frame " << f;
  }
  EXPECT_EQ(static_cast<int>(s.pg.points.map().size()), kNodalPoints);
  // The eyes keep their offset: realised against prescribed.
  const ph::vec3 o = ph::stereo_offset(s.prim.sbs[0].entries[3].second,
                                       s.sec.sbs[0].entries[3].second);
  // Frame 3 is the sample: the offset's first component must come out at the prescribed 6.5.
  EXPECT_NEAR(o[0], 6.5, 1e-6);
}

TEST(StereoFixedPosition, ZoomScanGivesTheSameBitsOnEveryPool) {
  // The run with one thread fills this; the runs with 2 and 4 threads are compared against it.
  std::string reference;
  for (const int threads : {1, 2, 4}) {
    nodal_scene s;
    ph::anpassung_sbs_fcp_stereo solver = s.solver(true, threads);
    solver.opt();
    // An upper bound only, since the machine may have fewer processors than threads requested;
    // PoolThreads below has 2 processors and 4 requested giving 2.
    EXPECT_LE(static_cast<int>(solver.funcs.size()), threads) << threads << " threads";
    // The step count belongs to the scan, not to the pool: 37 for each thread count, and equal to
    // the first progress value logged.
    EXPECT_EQ(solver.steps_done.load(), 37) << threads << " threads";
    ASSERT_FALSE(s.logger.progress.empty());
    EXPECT_EQ(s.logger.progress.front(), 37) << threads << " threads";
    const std::string bits = state_bits(s);
    if (reference.empty()) {
      reference = bits;
    } else {
      // Comparing inside EXPECT_TRUE keeps the raw bytes out of the failure message.
      EXPECT_TRUE(bits == reference) << threads << " threads differ from one";
    }
  }
}

TEST(StereoFixedPosition, EvaluationsDoNotDependOnTheInstanceHistory) {
  nodal_scene s;
  ph::anpassung_sbs_fcp_stereo solver = s.solver(false, 1);
  // opt() is not run here, so the classes are scanned by hand before init() receives them.
  ph::scan(solver.classes, s.prim, s.sec, 0);
  ph::opt_sbs_fcp_stereo_func fresh, used;
  fresh.init(s.prim, s.sec, s.pgi, 0, solver.classes, 0, true, ph::szp_separate);
  used.init(s.prim, s.sec, s.pgi, 0, solver.classes, 0, true, ph::szp_separate);
  // Gives one instance a past at another value; afterwards both must return the same bits at 1.1,
  // and a repeated call must too.
  used(0.6);
  const double a = fresh(1.1), b = used(1.1), c = used(1.1);
  EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
  EXPECT_EQ(std::memcmp(&b, &c, sizeof b), 0);
}

// The root frame is one that both eyes see: an eye blind in the first frame leaves its own
// frame uncalculated (a blind primary its secondary's too: the rig is placed from the
// primary), and every other frame of both eyes is calculated.
TEST(StereoFixedPosition, AnEyeBlindInTheFirstFrame) {
  struct Row {
    const char* name;
    bool secondary_blind;
  };
  for (const Row& row : {Row{"secondary blind", true}, Row{"primary blind", false}}) {
    nodal_scene s;
    ph_kgsequenz& blind = row.secondary_blind ? s.sec : s.prim;
    ph_kgsequenz& seeing = row.secondary_blind ? s.prim : s.sec;
    // Only frame 0 of one eye loses its rays; the other frames still see the points, so the full
    // 20 are expected in the group below.
    blind.sbs[0].entries[0].second.rays.clear();
    ph::anpassung_sbs_fcp_stereo solver = s.solver(false, 1);
    EXPECT_TRUE(solver.opt()) << row.name;
    EXPECT_NE(blind.sbs[0].entries[0].second.status, ph::CALCULATED) << row.name;
    // With the primary blind the right side is false, so the seeing secondary must not be
    // calculated in frame 0 either.
    EXPECT_EQ(seeing.sbs[0].entries[0].second.status == ph::CALCULATED, row.secondary_blind)
        << row.name;
    for (int f = 1; f < kNodalFrames; ++f) {
      EXPECT_EQ(s.prim.sbs[0].entries[f].second.status, ph::CALCULATED)
          << row.name << ", frame " << f;
      EXPECT_EQ(s.sec.sbs[0].entries[f].second.status, ph::CALCULATED)
          << row.name << ", frame " << f;
    }
    EXPECT_EQ(static_cast<int>(s.pg.points.map().size()), kNodalPoints) << row.name;
  }
}

TEST(StereoFixedPosition, TooFewSharedPointsFail) {
  // One point seen is one short of the two that the solver demands.
  nodal_scene s(1);
  ph::anpassung_sbs_fcp_stereo solver = s.solver(false, 1);
  try {
    solver.opt();
    // Reached only if opt() returns normally; the try block is needed because the message is
    // compared as well as the type.
    ADD_FAILURE() << "no exception";
  } catch (const ph::fcp_stereo_failed& e) {
    EXPECT_STREQ(e.what(),
                 "Couldn't process stereo nodal sequence. At least two points with sufficient "
                 "tracking data in both sequences are required for his type of project. ");
  }
  for (int f = 0; f < kNodalFrames; ++f) EXPECT_FALSE(s.prim.sbs[0].entries[f].first);
}

TEST(StereoFixedPosition, CancelEndsTheScan) {
  nodal_scene s;
  ph::anpassung_sbs_fcp_stereo solver = s.solver(true, 2);
  // Set before opt() starts, so the scan finds the request already waiting.
  ph::cancel_flag.store(1);
  EXPECT_THROW(solver.opt(), ph::cancelled);
  // EXPECT_THROW does not leave the test when it fails, so this reset is reached and later tests
  // do not start cancelled.
  ph::cancel_flag.store(0);
  for (int f = 0; f < kNodalFrames; ++f) {
    EXPECT_FALSE(s.prim.sbs[0].entries[f].first) << "frame " << f;
    EXPECT_FALSE(s.sec.sbs[0].entries[f].first) << "frame " << f;
  }
}

TEST(StereoFixedPosition, PoolThreads) {
  struct Row {
    int processors, requested, expected;
  };
  // A request of 0 takes the processor count, a larger request is cut down to it, and the result
  // is at least 1 even when no processors are reported.
  for (const Row& r : {Row{8, 0, 8}, Row{8, 3, 3}, Row{2, 4, 2}, Row{0, 0, 1}}) {
    EXPECT_EQ(ph::pool_threads(r.processors, r.requested), r.expected)
        << r.processors << " processors, " << r.requested << " requested";
  }
}

}  // namespace
