// The stored findings of the job fuzz targets (jobs/tests/fuzz/findings/, minimised inputs of
// scripts/fuzz-jobs.sh) as a regression table: each one, run as its target runs it, ends in
// the job's failed answer or in a finite result within the project, never in a skip.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "jobs/tests/fuzz/job_input.h"

namespace job_findings_test {

namespace fs = std::filesystem;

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
  mrv4xml::modifier_cls none;
  (void)none.pars_in_mod.operator->();  // an empty list of entries
  const std::string empty_modifier = job_fuzz::bytes_of(none);
  for (const row& r : rows) {
    const job_fuzz::outcome o =
        job_fuzz::run_job(job_fuzz::fixed_project(), empty_modifier, r.bound);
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
  mrv4xml::modifier_cls none;
  (void)none.pars_in_mod.operator->();
  for (const row& r : rows) {
    const job_fuzz::outcome o =
        job_fuzz::run_job(r.project, job_fuzz::bytes_of(none), job_fuzz::work_bound{});
    EXPECT_EQ(o.v, job_fuzz::verdict::result) << r.name << ": " << name_of(o.v) << ", " << o.what;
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
