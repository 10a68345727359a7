// The stereo rig's bounds at their ends, each stereo kind filmed with the value there: the
// scene's secondary stands where the project's offsets put it and its observations are taken
// from there, and the whole job runs on them in a child bounded in time.
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include "core/scene/project_writer.h"
#include "core/scene/scene.h"
#include "jobs/tests/job_runs.h"
#include "jobs/tests/sprj_client.h"

namespace stereo_rig_ends_test {
namespace {

namespace sc = ph::scene;

// "Of the order": within a factor of ten, the time with half a second for the run's jitter.
constexpr double kOrder = 10;
constexpr double kJitterSeconds = 0.5;

// Small enough for the sanitizer build, large enough that a noisy scene solves at the
// smallest interocular; the noise makes a figure say how well the solved rig fits the footage.
sc::options small_rig(sc::scene_kind kind, double interocular, double vertical, double depth) {
  sc::options o;
  o.kind = kind;
  o.frames = 12;
  o.points = 20;
  o.sigma_px = 0.3;
  o.interocular_cm = interocular;
  o.vertical_shift_cm = vertical;
  o.depth_shift_cm = depth;
  return o;
}

struct timed_job {
  jobs_test::child_job job;
  double seconds = 0;
};

// The job on the project of `o`, in a child that is ended after `limit_seconds`; with
// `twins_footage`, the project gives the rig of `o` over the observations of the twin's.
timed_job run_job(const sc::options& o, unsigned limit_seconds, bool twins_footage = false) {
  sc::options filmed = o;
  if (twins_footage) {
    filmed.interocular_cm = sc::kInterocularCm;
    filmed.vertical_shift_cm = filmed.depth_shift_cm = 0;
  }
  sc::truth_scene s = sc::make_scene(filmed);
  s.opt.interocular_cm = o.interocular_cm;
  s.opt.vertical_shift_cm = o.vertical_shift_cm;
  s.opt.depth_shift_cm = o.depth_shift_cm;
  const std::string bytes = sc::project_bytes(s, sc::project_form::binary);
  const auto start = std::chrono::steady_clock::now();
  timed_job t;
  t.job = jobs_test::run_in_child(bytes, jobs_test::smallest_modifier, limit_seconds);
  t.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return t;
}

std::string number(double v) {
  std::ostringstream os;
  os << v;
  return os.str();
}

// What a row must give, each in a time of the order of its twin's (the same scene at the scene
// generator's rig): every frame answered within kOrder times the twin's figure; every frame
// answered, whatever the figure (one that says how badly the footage fits the rig is an
// answer); an answer over the frames it names or a failure naming what failed; or the load's
// refusal of the value, naming it and the admitted range.
enum class outcome { near_twin, every_frame, ends, refused };

struct row {
  const char* name;
  double interocular, vertical, depth;
  outcome expect;
  const char* element = "";  // the refused one
  double refused = 0;
  bool twins_footage = false;  // a rig no camera can film: beyond what a double can place
};

std::string refusal(const row& r) {
  const bool interocular = std::string(r.element) == "interocular";
  return "mrv4xml::error: invalid value in camera 1: " + std::string(r.element) +
         " value_cm = " + number(r.refused) +
         (interocular ? " (admitted: 0.01 to 10000 cm)" : " (admitted: -100 to 100 cm)");
}

void expect_rows(sc::scene_kind kind, const std::vector<row>& rows) {
  ph::scene::ensure_schema();
  const sc::options o = small_rig(kind, sc::kInterocularCm, 0, 0);
  const int every_frame = o.frames * o.num_cameras() * (o.has_group() ? 2 : 1);
  const timed_job twin = run_job(o, 300);
  ASSERT_TRUE(twin.job.answered && !twin.job.failed) << "twin: " << twin.job.what;
  ASSERT_EQ(twin.job.n, every_frame) << "twin";
  const double in_time = kOrder * (twin.seconds + kJitterSeconds);
  for (const row& r : rows) {
    const std::string name = std::string(r.name) + " (twin " + number(twin.job.dev) + " px, " +
                             number(twin.seconds) + " s)";
    // A run that steps on is ended well after the time it had to keep.
    const timed_job j = run_job(small_rig(kind, r.interocular, r.vertical, r.depth),
                                static_cast<unsigned>(3 * in_time) + 1, r.twins_footage);
    ASSERT_TRUE(j.job.answered) << name << ": " << j.job.what;
    if (r.expect == outcome::refused) {
      EXPECT_EQ(j.job.what, "failed " + refusal(r)) << name;
      continue;
    }
    EXPECT_LE(j.seconds, in_time) << name;
    if (r.expect == outcome::ends) {
      // A failure names what the calculation could not do; the rig itself is admitted.
      if (j.job.failed) {
        EXPECT_NE(j.job.what.find("mrv4xml::error: "), std::string::npos) << name << ": "
                                                                           << j.job.what;
        EXPECT_EQ(j.job.what.find("value_cm"), std::string::npos) << name << ": " << j.job.what;
      } else {
        EXPECT_GT(j.job.n, 0) << name;
        EXPECT_LE(j.job.n, every_frame) << name;
      }
      continue;
    }
    EXPECT_FALSE(j.job.failed) << name << ": " << j.job.what;
    EXPECT_EQ(j.job.n, every_frame) << name;
    if (r.expect == outcome::near_twin) {
      EXPECT_LE(j.job.dev, kOrder * twin.job.dev) << name;
    }
  }
}

// The ends every rig must have room for: eyes from a tenth of a millimetre to a hundred metres
// apart, shifted by up to a metre either way.
constexpr double kIo = sc::kInterocularCm;
constexpr double kLo = 0.01;
constexpr double kHi = 1e4;
constexpr double kShift = 100;

// Every end of the rig bounds: the smallest interocular as `smallest`, the largest where the
// scene cannot film it (the points far outside the secondary's view), each shift up to a metre
// as `shifted`; then the kind's own rows.
std::vector<row> at_the_ends(outcome smallest, outcome shifted, std::vector<row> own) {
  std::vector<row> rows = {{"smallest interocular", kLo, 0, 0, smallest},
                           {"largest interocular", kHi, 0, 0, outcome::ends},
                           {"vertical shift up", kIo, kShift, 0, shifted},
                           {"vertical shift down", kIo, -kShift, 0, shifted},
                           {"depth shift forward", kIo, 0, kShift, shifted},
                           {"depth shift back", kIo, 0, -kShift, shifted}};
  rows.insert(rows.end(), own.begin(), own.end());
  return rows;
}

// The pair on its arc films up to 50 m apart; side-by-side bodies a metre above and before one
// another.
TEST(StereoRigEnds, StereoPair) {
  expect_rows(sc::scene_kind::stereo,
              at_the_ends(outcome::near_twin, outcome::near_twin,
                          {{"hyperstereo of 50 m", 5000, 0, 0, outcome::near_twin},
                           {"side by side", 60, kShift, -kShift, outcome::near_twin},
                           {"just beyond the largest interocular", kHi * 1.01, 0, 0,
                            outcome::refused, "interocular", kHi * 1.01},
                           {"just beyond the depth shift back", kIo, 0, -kShift * 1.01,
                            outcome::refused, "depth_shift", -kShift * 1.01}}));
}

// The pair standing still films its mocap group up to 2 m apart.
TEST(StereoRigEnds, MocapStereo) {
  expect_rows(sc::scene_kind::mocap_stereo,
              at_the_ends(outcome::near_twin, outcome::near_twin,
                          {{"hyperstereo of 2 m", 200, 0, 0, outcome::near_twin},
                           {"shifted by 5 cm", kIo, 5, -5, outcome::near_twin},
                           {"just beyond the vertical shift up", kIo, kShift * 1.01, 0,
                            outcome::refused, "vertical_shift", kShift * 1.01},
                           {"interocular 1e-300", 1e-300, 0, 0, outcome::refused, "interocular",
                            1e-300}}));
}

// The nodal rig's points lie 1.5 to 6 m from it: a rig of eyes metres apart, or shifted by a
// metre, answers every frame with the figure its solver reaches.
TEST(StereoRigEnds, NodalStereo) {
  expect_rows(sc::scene_kind::nodal_stereo,
              at_the_ends(outcome::near_twin, outcome::every_frame,
                          {{"hyperstereo of 2 m", 200, 0, 0, outcome::every_frame},
                           {"just below the smallest interocular", kLo * 0.99, 0, 0,
                            outcome::refused, "interocular", kLo * 0.99},
                           {"interocular 0.001", 0.001, 0, 0, outcome::refused, "interocular",
                            0.001},
                           {"vertical shift 1e49", kIo, 1e49, 0, outcome::refused,
                            "vertical_shift", 1e49, true},
                           {"depth shift 1e4", kIo, 0, 1e4, outcome::refused, "depth_shift",
                            1e4}}));
}

}  // namespace
}  // namespace stereo_rig_ends_test
