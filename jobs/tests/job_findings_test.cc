// The stored findings of the job fuzz targets (jobs/tests/fuzz/findings/, minimised inputs of
// scripts/fuzz-jobs.sh) as a regression table: each one, run as its target runs it, ends in
// the job's failed answer or in a finite result within the project, never in a skip.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/scene/project_writer.h"
#include "jobs/core_job.h"
#include "jobs/tests/fuzz/job_input.h"
#include "jobs/tests/job_runs.h"

namespace job_findings_test {

namespace fs = std::filesystem;
using jobs_test::child_job;
using jobs_test::add_segment;
using jobs_test::extend_camera;
using jobs_test::run_in_child;
using jobs_test::set_interocular;
using jobs_test::unseen_in_frames;
using jobs_test::small_project;
using jobs_test::smallest_modifier;

std::string bytes_of(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

std::vector<fs::path> files_in(const fs::path& dir) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.is_regular_file() && e.path().filename().string()[0] != '.') out.push_back(e.path());
  return out;
}

const char* name_of(job_fuzz::verdict v) {
  switch (v) {
    case job_fuzz::verdict::skipped: return "skipped";
    case job_fuzz::verdict::failed: return "failed";
    case job_fuzz::verdict::result: return "result";
    case job_fuzz::verdict::finding: return "finding";
  }
  return "?";
}

// The modifier target's own case: the fixed project computes within the bound, and a bound
// below its size skips it.
TEST(JobFindings, FixedProjectComputesWithinTheBound) {
  job_fuzz::init();
  job_fuzz::work_bound tiny;
  tiny.frames = 1;
  struct row {
    const char* name;
    job_fuzz::work_bound bound;
    job_fuzz::verdict expected;
  };
  const row rows[] = {
      {"default bound", {}, job_fuzz::verdict::result},
      {"one frame", tiny, job_fuzz::verdict::skipped},
  };
  for (const row& r : rows) {
    const job_fuzz::outcome o =
        job_fuzz::run_job(job_fuzz::fixed_project(), smallest_modifier, r.bound);
    EXPECT_EQ(o.v, r.expected) << r.name << ": " << name_of(o.v) << ", " << o.what;
  }
}

// The targets' seeds compute within the bound and pass the targets' checks: scenes of one and
// of two point groups (the job counts a frame once per group), and each built-in lens model
// with its parameters set, the standard one also following the focal length.
TEST(JobFindings, SeedScenesGiveResults) {
  job_fuzz::init();
  struct row {
    std::string name;
    std::string project;
  };
  std::vector<row> rows;
  ph::scene::options o;
  o.frames = 8;
  o.points = 12;
  for (const ph::scene::scene_kind k :
       {ph::scene::scene_kind::mono, ph::scene::scene_kind::mocap_survey,
        ph::scene::scene_kind::sync_object}) {
    ph::scene::options ok = o;
    ok.kind = k;
    rows.push_back({"scene kind " + std::to_string(static_cast<int>(k)),
                    job_fuzz::bytes_of(*job_fuzz::scene_project(ok))});
  }
  for (const job_fuzz::lens_model& m : job_fuzz::lens_models()) {
    for (const bool through_focal : {false, true}) {
      ph::scene::options oz = o;
      oz.zoom = through_focal, oz.zoom_to = 1.5;
      std::unique_ptr<mrv4xml::project_cls> p = job_fuzz::scene_project(oz);
      job_fuzz::set_lens_model(*p, m, through_focal);
      rows.push_back({m.name + (through_focal ? " through the focal length" : ""),
                      job_fuzz::bytes_of(*p)});
    }
  }
  for (const row& r : rows) {
    const job_fuzz::outcome o =
        job_fuzz::run_job(r.project, smallest_modifier, job_fuzz::work_bound{});
    EXPECT_EQ(o.v, job_fuzz::verdict::result) << r.name << ": " << name_of(o.v) << ", " << o.what;
  }
}

// ---- Work that follows the observations ------------------------------------------------------

// Every camera's frame range ends at frame `last`, its per-frame lists grown to match, and
// every mocap point's list of samples as well: a consistent project of that length whose
// frames beyond the first ones observe nothing.
void extend_project(mrv4xml::project_cls& p, int last) {
  for (std::size_t k = 0; k < p.cameras->children.size(); ++k)
    extend_camera(p, static_cast<int>(k), last, true);
  for (std::size_t g = 0; g < p.pgroups->children.size(); ++g) {
    auto* points = p.pgroups->elem(static_cast<int>(g))->points.operator->();
    for (std::size_t i = 0; i < points->children.size(); ++i) {
      mrv4xml::point_cls* pt = points->elem(static_cast<int>(i));
      if (pt->mocap_in_point.get() == nullptr) continue;
      auto* samples = pt->mocap_in_point->frames_in_mocap.operator->();
      while (samples->children.size() < static_cast<std::size_t>(last)) samples->gen_typed();
    }
  }
}

// A frame without observations costs its own record and a little time: a camera's frame range
// far beyond its tracked frames solves those frames as the short range does (or, where its
// per-frame lists cannot hold the result, fails before the work), in a child that stays near
// the short project's memory. A stereo offset that is not a finite number is refused, and one
// whose searches would start beyond the doubles ends. The limit is generous: the jobs answer
// in seconds, and without these bounds they took minutes or never ended.
TEST(JobFindings, ValuesDoNotHoldAJob) {
  job_fuzz::init();
  constexpr unsigned kLimitSeconds = 60;
  constexpr long kSlackKb = 64 * 1024;
  using ph::scene::scene_kind;
  const child_job valid =
      run_in_child(job_fuzz::bytes_of(*small_project(scene_kind::mocap_survey)), smallest_modifier,
                   kLimitSeconds);
  ASSERT_TRUE(valid.answered && !valid.failed) << valid.what;
  // solves: the valid project's figures; fails: the job's failed answer; answers: either.
  enum class expect { solves, fails, answers };
  struct row {
    const char* name;
    scene_kind kind;
    void (*change)(mrv4xml::project_cls& p);
    expect outcome;
    bool near_valid_memory;
  };
  const row rows[] = {
      {"frame range to 100000, per-frame lists of 10", scene_kind::mocap_survey,
       [](mrv4xml::project_cls& p) { extend_camera(p, 0, 100000, false); }, expect::fails,
       true},
      {"frame range to 20000 with its per-frame lists", scene_kind::mocap_survey,
       [](mrv4xml::project_cls& p) { extend_camera(p, 0, 20000, true); }, expect::solves,
       false},
      {"infinite interocular", scene_kind::nodal_stereo,
       [](mrv4xml::project_cls& p) {
         set_interocular(p, std::numeric_limits<double>::infinity());
       },
       expect::fails, true},
      {"interocular near the largest double", scene_kind::nodal_stereo,
       [](mrv4xml::project_cls& p) { set_interocular(p, 1e306); }, expect::answers, false},
  };
  for (const row& r : rows) {
    std::unique_ptr<mrv4xml::project_cls> p = small_project(r.kind);
    r.change(*p);
    const child_job j = run_in_child(job_fuzz::bytes_of(*p), smallest_modifier, kLimitSeconds);
    ASSERT_TRUE(j.answered) << r.name << ": " << j.what;
    if (r.outcome == expect::solves) {
      EXPECT_FALSE(j.failed) << r.name << ": " << j.what;
      EXPECT_EQ(j.dev, valid.dev) << r.name;
      EXPECT_EQ(j.n, valid.n) << r.name;
    } else if (r.outcome == expect::fails) {
      EXPECT_TRUE(j.failed) << r.name << ": " << j.what;
    }
    if (r.near_valid_memory) {
      EXPECT_LE(j.peak_kb, valid.peak_kb + kSlackKb) << r.name << ": valid " << valid.peak_kb;
    }
  }
}

TEST(JobFindings, EachEndsInAFailureOrAFiniteResult) {
  job_fuzz::init();
  const fs::path root = JOB_FINDINGS_DIR;
  for (const char* target : {"project", "modifier"}) {
    ASSERT_TRUE(fs::is_directory(root / target)) << root / target;
    for (const fs::path& p : files_in(root / target)) {
      const std::string input = bytes_of(p);
      std::string project, modifier;
      if (std::string(target) == "project") {
        job_fuzz::split_input(input, project, modifier);
      } else {
        project = job_fuzz::fixed_project();
        modifier = input;
      }
      const job_fuzz::outcome o = job_fuzz::run_job(project, modifier, job_fuzz::work_bound{});
      EXPECT_TRUE(o.v == job_fuzz::verdict::failed || o.v == job_fuzz::verdict::result)
          << target << "/" << p.filename().string() << ": " << name_of(o.v) << ", " << o.what;
    }
  }
}

}  // namespace

namespace job_findings_test {

// A frame without observations is not a calculated frame: a camera's range lengthened far
// beyond its tracked frames (its per-frame lists to match) reports the frames of the short
// project. A stereo secondary with fewer frames than its primary is a refused project.
TEST(JobFindings, FramesWithoutObservationsAreNotCalculated) {
  job_fuzz::init();
  constexpr unsigned kLimitSeconds = 120;
  constexpr int kLast = 1000;
  using ph::scene::scene_kind;
  struct row {
    const char* name;
    scene_kind kind;
    std::vector<int> cameras;  // the cameras whose range ends at kLast
    bool refused;              // else: the short project's frame count
  };
  const row rows[] = {
      {"cameras that stand still, one lengthened", scene_kind::mocap_locked, {0}, false},
      {"a nodal stereo primary lengthened", scene_kind::nodal_stereo, {0}, true},
      {"a mocap stereo primary lengthened", scene_kind::mocap_stereo, {0}, true},
  };
  for (const row& r : rows) {
    const child_job short_range =
        run_in_child(job_fuzz::bytes_of(*small_project(r.kind)), smallest_modifier, kLimitSeconds);
    ASSERT_TRUE(short_range.answered && !short_range.failed) << r.name << ": " << short_range.what;
    std::unique_ptr<mrv4xml::project_cls> p = small_project(r.kind);
    for (const int k : r.cameras) extend_camera(*p, k, kLast, true);
    const child_job j = run_in_child(job_fuzz::bytes_of(*p), smallest_modifier, kLimitSeconds);
    ASSERT_TRUE(j.answered) << r.name << ": " << j.what;
    if (r.refused) {
      EXPECT_TRUE(j.failed && j.what.find("invalid stereo project") != std::string::npos)
          << r.name << ": " << j.what;
    } else {
      EXPECT_FALSE(j.failed) << r.name << ": " << j.what;
      EXPECT_EQ(j.n, short_range.n) << r.name;
      EXPECT_TRUE(std::isfinite(j.dev)) << r.name;
    }
  }
}

// Every track of mocap group `g` hands its last tracked frame to frame `frame`, in a segment of
// its own. The cameras of the mocap kinds stand still, so the project stays consistent (each
// point stands at `frame` where it stood in its last tracked frame), and the group's
// observations now span its first tracked frame to `frame`.
void observe_last_frame_at(mrv4xml::project_cls& p, int g, int frame) {
  auto* points = p.pgroups->elem(g)->points.operator->();
  for (std::size_t i = 0; i < points->children.size(); ++i) {
    auto* cips = points->elem(static_cast<int>(i))->cameras_in_point.operator->();
    for (std::size_t c = 0; c < cips->children.size(); ++c) {
      auto* segs = cips->elem(static_cast<int>(c))->segments_in_point.operator->();
      if (segs->children.empty()) continue;
      auto* frames = segs->elem(static_cast<int>(segs->children.size()) - 1)
                         ->frames_in_point.operator->();
      if (frames->children.empty()) continue;
      std::vector<std::unique_ptr<kivxml::node>> last;
      last.push_back(std::move(frames->children.back()));
      frames->children.pop_back();
      add_segment(*segs, frame, std::move(last));
    }
  }
}

// A mocap group's trajectories are smoothed by the Fourier path filter, which takes paths of
// up to 8,192 samples, over the group's observed span: the samples from the first to the last
// frame in which a camera sees its points. Observations spanning 8,192 frames solve; one frame
// more is refused by the loader, naming the span and the bound, on every calculation that
// filters (cameras standing still, the same with points of their own, a converging pair). A
// range lengthened far beyond the ten tracked frames (its lists to match) leaves the span, and
// the figures, of the short project. The insertion pass of surveyed samples does not filter.
TEST(JobFindings, MocapPathsUpToTheFilterBound) {
  job_fuzz::init();
  constexpr unsigned kLimitSeconds = 240;
  constexpr int kBound = 8192;
  constexpr int kMocapGroup = 1;
  // Frames without observations change the sums' rounding only.
  constexpr double kRoundingPx = 1e-9;
  using ph::scene::scene_kind;
  // refused: the loader's answer; short_figures: the short project's deviation and frames;
  // solves: a finite deviation over the short project's frames (the span moves the figure).
  enum class expect { refused, short_figures, solves };
  struct row {
    const char* name;
    scene_kind kind;
    int camera_points;
    int last;  // every camera's range and lists end here
    int span;  // the observed span; 0 keeps the short project's tracked frames
    expect outcome;
  };
  const row rows[] = {
      {"converging pair, observed over 8192 frames", scene_kind::mocap_stereo, 0, kBound, kBound,
       expect::solves},
      {"converging pair, observed over 8193 frames", scene_kind::mocap_stereo, 0, kBound + 1,
       kBound + 1, expect::refused},
      {"cameras standing still, observed over 8193 frames", scene_kind::mocap_locked, 0,
       kBound + 1, kBound + 1, expect::refused},
      {"with camera-group points, observed over 8193 frames", scene_kind::mocap_locked, 9,
       kBound + 1, kBound + 1, expect::refused},
      {"with camera-group points, range of 8193 frames", scene_kind::mocap_locked, 9, kBound + 1,
       0, expect::short_figures},
      {"converging pair, range of 20000 frames", scene_kind::mocap_stereo, 0, 20000, 0,
       expect::short_figures},
      {"surveyed samples, range of 8193 frames", scene_kind::mocap_survey, 0, kBound + 1, 0,
       expect::short_figures},
  };
  const std::string bound = "longer than the " + std::to_string(kBound) + " frames";
  for (const row& r : rows) {
    std::unique_ptr<mrv4xml::project_cls> p = small_project(r.kind, r.camera_points);
    extend_project(*p, r.last);
    if (r.span != 0) observe_last_frame_at(*p, kMocapGroup, r.span - 1);
    const child_job j = run_in_child(job_fuzz::bytes_of(*p), smallest_modifier, kLimitSeconds);
    ASSERT_TRUE(j.answered) << r.name << ": " << j.what;
    if (r.outcome == expect::refused) {
      const std::string path = "invalid value in point group " + std::to_string(kMocapGroup) +
                               ": a mocap path of " + std::to_string(r.span) +
                               " frames (frames 0 to " + std::to_string(r.span - 1) + ")";
      EXPECT_TRUE(j.failed && j.what.find(path) != std::string::npos &&
                  j.what.find(bound) != std::string::npos)
          << r.name << ": " << j.what;
      continue;
    }
    const child_job short_range =
        run_in_child(job_fuzz::bytes_of(*small_project(r.kind, r.camera_points)),
                     smallest_modifier, kLimitSeconds);
    ASSERT_TRUE(short_range.answered && !short_range.failed) << r.name << ": " << short_range.what;
    EXPECT_FALSE(j.failed) << r.name << ": " << j.what;
    EXPECT_EQ(j.n, short_range.n) << r.name;
    if (r.outcome == expect::short_figures) {
      EXPECT_NEAR(j.dev, short_range.dev, kRoundingPx) << r.name;
    } else {
      EXPECT_TRUE(std::isfinite(j.dev)) << r.name << ": " << j.what;
    }
  }
}

}  // namespace job_findings_test

namespace job_findings_test {

// A copy of point group `from` that holds no points, under a new id at the end of the list.
void add_group_without_points(mrv4xml::project_cls& p, int from) {
  std::ostringstream bytes;
  p.pgroups->elem(from)->write(bytes, true);
  mrv4xml::pgroup_cls* g = p.pgroups->gen_typed();
  std::istringstream in(bytes.str());
  g->read(in, true);
  g->dbid->set(reinterpret_cast<kivxml::object_id>(std::uintptr_t{0x3f0}));
  g->index->set(static_cast<int>(p.pgroups->children.size()) - 1);
  g->points->children.clear();
}

// A frame is counted where its camera sees the points of its group, and frames that no camera
// observes change no figure: cameras lengthened beyond their tracked frames (their per-frame
// lists to match) and a point group without points answer the short project's figures, and a
// group emptied of its points leaves the frames of the camera point group alone.
TEST(JobFindings, AFrameCountsOnlyWhereItsGroupIsObserved) {
  job_fuzz::init();
  constexpr unsigned kLimitSeconds = 120;
  using ph::scene::scene_kind;
  // The short project's count and deviation, its count alone (a weight changes the
  // deviation), or the frames of the camera point group alone.
  enum class expect { short_figures, short_count, camera_group_only };
  struct row {
    const char* name;
    scene_kind kind;
    void (*change)(mrv4xml::project_cls&);
    expect figures;
  };
  const row rows[] = {
      {"mocap stereo, both cameras lengthened to 300 frames", scene_kind::mocap_stereo,
       [](mrv4xml::project_cls& p) {
         for (const int k : {0, 1}) extend_camera(p, k, 300, true);
       },
       expect::short_figures},
      {"mocap stereo, the secondary lengthened to 1000 frames", scene_kind::mocap_stereo,
       [](mrv4xml::project_cls& p) { extend_camera(p, 1, 1000, true); }, expect::short_figures},
      {"sync object with a third group without points", scene_kind::sync_object,
       [](mrv4xml::project_cls& p) { add_group_without_points(p, 1); }, expect::short_figures},
      {"every kind, the synchronised arc camera of weight 0", scene_kind::all,
       [](mrv4xml::project_cls& p) { p.cameras->elem(0)->weight->set(0.0); },
       expect::short_count},
      {"sync object without its object's points", scene_kind::sync_object,
       [](mrv4xml::project_cls& p) { p.pgroups->elem(1)->points->children.clear(); },
       expect::camera_group_only},
      {"every kind, point group 1 without points", scene_kind::all,
       [](mrv4xml::project_cls& p) { p.pgroups->elem(1)->points->children.clear(); },
       expect::camera_group_only},
  };
  for (const row& r : rows) {
    std::unique_ptr<mrv4xml::project_cls> p =
        r.kind == scene_kind::all
            ? ph::scene::make_project(ph::scene::make_scene(ph::scene::combined_options(10, 16)))
            : small_project(r.kind);
    const child_job short_range =
        run_in_child(job_fuzz::bytes_of(*p), smallest_modifier, kLimitSeconds);
    ASSERT_TRUE(short_range.answered && !short_range.failed) << r.name << ": " << short_range.what;
    // Every camera sees the camera point group's points in each of its frames.
    int camera_frames = 0;
    for (std::size_t k = 0; k < p->cameras->children.size(); ++k)
      camera_frames += p->cameras->elem(static_cast<int>(k))->frame_range->b();
    r.change(*p);
    const child_job j = run_in_child(job_fuzz::bytes_of(*p), smallest_modifier, kLimitSeconds);
    ASSERT_TRUE(j.answered && !j.failed) << r.name << ": " << j.what;
    EXPECT_EQ(j.n, r.figures == expect::camera_group_only ? camera_frames : short_range.n)
        << r.name;
    if (r.figures == expect::short_figures) {
      EXPECT_EQ(j.dev, short_range.dev) << r.name;
    }
    EXPECT_TRUE(std::isfinite(j.dev)) << r.name;
  }
}

}  // namespace job_findings_test

namespace job_findings_test {

// A nodal stereo rig whose secondary is blind in some frames places its primary there as the
// rig holds it: those frames of the secondary are not calculated, and the frames seen solve
// to the figure of the whole project. A primary blind in the first frames leaves the rig
// uncalculated there, both eyes placed in the other frames: the job answers without those
// frames of either eye, as the build before the answer was judged did.
TEST(JobFindings, NodalRigWithAnEyeBlindInSomeFrames) {
  job_fuzz::init();
  constexpr unsigned kLimitSeconds = 120;
  // Fewer rays move the deviation within the zoom scan's resolution.
  constexpr double kNearPx = 0.01;
  using ph::scene::scene_kind;
  struct row {
    const char* name;
    int camera;  // the blind one
    int first, last;
    int uncalculated;  // frames the blind frames take out of the count
  };
  const row rows[] = {
      {"secondary blind in frames 4 to 6", 1, 4, 6, 3},
      {"secondary blind in the last frame", 1, 9, 9, 1},
      {"secondary blind in frames 0 and 1", 1, 0, 1, 2},
      {"primary blind in frames 0 and 1", 0, 0, 1, 4},
  };
  const child_job whole = run_in_child(job_fuzz::bytes_of(*small_project(scene_kind::nodal_stereo)),
                                       smallest_modifier, kLimitSeconds);
  ASSERT_TRUE(whole.answered && !whole.failed) << whole.what;
  for (const row& r : rows) {
    std::unique_ptr<mrv4xml::project_cls> p = small_project(scene_kind::nodal_stereo);
    unseen_in_frames(*p, 0, r.camera, r.first, r.last);
    const child_job j = run_in_child(job_fuzz::bytes_of(*p), smallest_modifier, kLimitSeconds);
    ASSERT_TRUE(j.answered) << r.name << ": " << j.what;
    EXPECT_FALSE(j.failed) << r.name << ": " << j.what;
    EXPECT_EQ(j.n, whole.n - r.uncalculated) << r.name;
    EXPECT_NEAR(j.dev, whole.dev, kNearPx) << r.name;
  }
}

}  // namespace job_findings_test
