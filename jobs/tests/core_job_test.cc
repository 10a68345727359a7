// One job through the calculation core from project and modifier bytes: what a failing job
// leaves in the record, and the random state every job starts from.
#include "jobs/core_job.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <sstream>
#include <string>

#include "core/loader/tests/project_desc.h"
#include "core/loader/tests/project_text.h"
#include "numerics/num_random.h"
#include "xmlmodel/reader.h"

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// The binary node form, class id first, of an XML text.
std::string bytes_of_xml(const std::string& xml) {
  loader_test::register_once();
  std::istringstream in(xml);
  std::unique_ptr<kivxml::node> n(kivxml::read_xml(in));
  if (n == nullptr) return {};
  std::ostringstream os;
  n->write(os, true);
  return os.str();
}

std::string modifier_bytes(const std::string& pars) {
  return bytes_of_xml("<modifier><pars>" + pars + "</pars></modifier>");
}

std::string project_bytes(const loader_test::project_desc& d) {
  return bytes_of_xml(loader_test::xml(d));
}

// The record as exec_core's caller prepares it.
qbn::job fresh_record() {
  qbn::job r;
  r.dev = kInf;
  r.n = 0;
  r.dev2 = kInf;
  return r;
}

TEST(CoreJob, FailingJobsThrowAndLeaveTheRecord) {
  loader_test::project_desc no_misc;
  no_misc.misc = "";
  const std::string project = project_bytes(loader_test::project_desc{});
  struct row {
    const char* name;
    std::string project, modifier;
  };
  const row rows[] = {
      {"unreadable project", "no project", modifier_bytes("")},
      {"project bytes of a modifier", modifier_bytes(""), modifier_bytes("")},
      {"unreadable modifier", project, "no modifier"},
      {"selector names nothing", project,
       modifier_bytes("<par><selector>@0x99</selector><name>n</name><atomic><d>1</d></atomic>"
                      "</par>")},
      {"load fails", project_bytes(no_misc), modifier_bytes("")},
  };
  for (const row& r : rows) {
    ASSERT_FALSE(r.project.empty()) << r.name;
    qbn::job record = fresh_record();
    record.values[reinterpret_cast<void*>(1)] = {2.0};
    double seconds = -1;
    EXPECT_ANY_THROW(qbn::run_core_job(r.project, r.modifier, record, seconds)) << r.name;
    EXPECT_EQ(record.dev, kInf) << r.name;
    EXPECT_EQ(record.n, 0) << r.name;
    EXPECT_EQ(record.dev2, kInf) << r.name;
    EXPECT_EQ(record.values.size(), 1u) << r.name;
    EXPECT_EQ(seconds, 0) << r.name;
  }
}

// The generator is reseeded before the load, so a job that fails in the load has drawn
// nothing from it yet, whatever the thread drew before.
TEST(CoreJob, EveryJobStartsFromTheSameRandomState) {
  loader_test::project_desc no_misc;
  no_misc.misc = "";
  const std::string project = project_bytes(no_misc);
  for (std::uint64_t before : {std::uint64_t{0}, std::uint64_t{12345}}) {
    num::thread_random().state = before;
    qbn::job record = fresh_record();
    double seconds = 0;
    EXPECT_ANY_THROW(qbn::run_core_job(project, modifier_bytes(""), record, seconds));
    EXPECT_EQ(num::thread_random().state, qbn::job_random_state) << "state before " << before;
  }
}

}  // namespace
