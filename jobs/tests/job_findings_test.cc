// The stored findings of the job fuzz targets (jobs/tests/fuzz/findings/, minimised inputs of
// scripts/fuzz-jobs.sh) as a regression table: each one, run as its target runs it, ends in
// the job's failed answer or in a finite result within the project, never in a skip.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "jobs/tests/fuzz/job_input.h"

namespace {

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
