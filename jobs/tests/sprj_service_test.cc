// Conversations of the project service with an injected job runner: the M4XP step, both
// exchange modes, their ends, and the registration of the client.
#include "jobs/sprj_service.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <sys/wait.h>

#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <new>
#include <set>

#include "core/objects/ph_error.h"
#include "core/scene/project_writer.h"
#include "core/scene/scene.h"
#include "jobs/tests/job_runs.h"
#include "jobs/tests/service_fixture.h"
#include "node/config.h"
#include "protocol/property_access.h"
#include "skills/tests/test_faults.h"
#include "util/memory_budget.h"

namespace jobs_test {
namespace sprj_service_test {

namespace p = qbn::prop;

// dev is the modifier's length and n 3; "fail" throws, "fail-text" throws a bare text as the
// core's transform does; "wait" runs until the cancel, "after:<path>" until the file it names
// is there; "segv" faults on a page it may not touch, "abort" aborts and "recurse" runs out of
// stack, as a fault of the core would end the service. The "refused" ones meet the service's
// memory bound and then go on (as code that catches the refusal would), throw the refusal, or
// throw something else.
void test_runner(ph::padj::server&, int, const std::string& project, const std::string& modifier,
                 qbn::job& r) {
  if (modifier == "fail") throw std::runtime_error("fails");
  if (modifier == "segv") {
    void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    *static_cast<volatile int*>(page) = 1;
  }
  if (modifier == "abort") std::abort();
  if (modifier.rfind("segv-after:", 0) == 0) {  // once the file it names is there
    const std::string go = modifier.substr(11);
    for (int i = 0; i < kExitLimit * 100 && access(go.c_str(), F_OK) != 0; ++i) usleep(10000);
    void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    *static_cast<volatile int*>(page) = 1;
  }
  if (modifier == "recurse") r.n = test_faults::recurse(0);
  if (modifier == "fail-text") throw "cfft: size not power of 2";
  if (modifier.rfind("refused", 0) == 0 && !kiv::memory_budget::admit(std::size_t{1} << 62)) {
    if (modifier == "refused-throw") throw std::bad_alloc();
    if (modifier == "refused-other") throw std::runtime_error("fails");
  }
  if (modifier == "wait") {
    for (int i = 0; i < kExitLimit * 100 && ph::cancel_flag.load() == 0; ++i) usleep(10000);
    ph::check_if_cancelled();
  }
  if (modifier.rfind("after:", 0) == 0) {  // once the file it names is there
    const std::string go = modifier.substr(6);
    for (int i = 0; i < kExitLimit * 100 && access(go.c_str(), F_OK) != 0; ++i) usleep(10000);
  }
  r.dev = static_cast<double>(modifier.size());
  r.n = 3;
  r.dev2 = r.dev;
  if (project == "frames") r.values[reinterpret_cast<void*>(8)] = {0.5, 1.5};
}

class SprjService : public service_test {
 protected:
  void SetUp() override {
    service_test::SetUp();
    qbn::set_job_runner(test_runner);
  }
  int brute_force_client(const std::vector<qbn::m4x_job>& jobs,
                         std::map<int, qbn::m4x_result>& results) {
    return jobs_test::brute_force_client(client_, jobs, results);
  }
  // The service in `mode` with the jobs of one SJOB (in brute-force mode the answer to the
  // first fetch), back once `slots` threads are in use: that many of the jobs hold a slot.
  void start_jobs(int mode, const std::vector<qbn::m4x_job>& jobs, int slots) {
    start_m4xp();
    send_sprj(mode);
    qbn::s2c_c_gvar<qbn::msg::sprj_rep> reply;
    ASSERT_TRUE(reply.read(client_));
    if (mode == qbn::opt_brute_force) {
      exch e;
      ASSERT_TRUE(e.read(client_));
    }
    send_sjob(false, jobs);
    for (int i = 0; i < kExitLimit * 100 && resources_now().num_threads_comm_in_use < slots; ++i)
      usleep(10000);
  }
};

TEST_F(SprjService, TermAfterM4xpGetsOnlyTheCapabilities) {
  start_m4xp(qbn::cmd::TERM);
  EXPECT_TRUE(closed_without_more());
  EXPECT_EQ(wait_exit(), 0);
  EXPECT_NE(log_text().find("M4XP: got TERM after M4XP, will exit now."), std::string::npos);
}

// Any four bytes before "SPRJ"; the checksum of 01 02 FF is 0x102.
TEST_F(SprjService, AnyMagicStartsTheServiceAndTheChecksumIsLogged) {
  start_m4xp(qbn::cmd::SPRJ, qbn::tag("XYZW"));
  send_sprj(qbn::opt_brute_force, 0, std::string("\x01\x02\xff", 3));
  qbn::s2c_c_gvar<qbn::msg::sprj_rep> reply;
  ASSERT_TRUE(reply.read(client_));
  EXPECT_EQ(field<p::pid>(reply), child_);
  EXPECT_EQ(field<p::num_threads_reserved>(reply), 2) << "two community threads for the one client";
  const qbn::resources during = resources_now();
  EXPECT_EQ(during.num_clients, 1);
  EXPECT_EQ(during.clients[0], kUser);
  EXPECT_EQ(process_state(), qbn::ps_computational);
  std::map<int, qbn::m4x_result> results;
  EXPECT_EQ(brute_force_client({}, results), 1);
  EXPECT_EQ(wait_exit(), 0);
  EXPECT_EQ(process_state(), qbn::ps_ended_service);
  const std::string log = log_text();
  EXPECT_NE(log.find("length = 3, checksum = 102, optimzation = brute_force"), std::string::npos)
      << log;
  EXPECT_EQ(resources_now().num_clients, 0) << "withdrawn at the end";
}

// A first SJOB without jobs and finished 1 gets EXCH end with finished 1 next; modes other
// than adaptive (0 and 3 undefined) are brute force.
TEST_F(SprjService, EmptyFinishedSjobEndsBruteForce) {
  for (int mode : {int{qbn::opt_brute_force}, 0, 3}) {
    SCOPED_TRACE(mode);
    start_m4xp();
    send_sprj(mode);
    qbn::s2c_c_gvar<qbn::msg::sprj_rep> reply;
    ASSERT_TRUE(reply.read(client_));
    exch first;
    ASSERT_TRUE(first.read(client_));
    EXPECT_EQ(field<p::exchange_mode>(first), qbn::exch_fetch_jobs);
    EXPECT_EQ(field<p::num_jobs>(first), 4) << "twice the allowance";
    send_sjob(true, {});
    unsigned char next[10];
    ASSERT_EQ(recv(client_, next, sizeof next, MSG_WAITALL), 10);
    const unsigned char end[10] = {3, 0, 0, 0, 1, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(next, end, sizeof end), 0);
    EXPECT_TRUE(closed_without_more());
    EXPECT_EQ(wait_exit(), 0);
    if (mode != qbn::opt_brute_force) {
      EXPECT_NE(log_text().find("optimzation = undefined"), std::string::npos);
    }
    close(client_);
    client_ = -1;
  }
}

TEST_F(SprjService, BruteForceRunsEveryJobOnce) {
  start_m4xp();
  send_sprj(qbn::opt_brute_force, 0, "frames");
  qbn::s2c_c_gvar<qbn::msg::sprj_rep> reply;
  ASSERT_TRUE(reply.read(client_));
  std::vector<qbn::m4x_job> jobs;
  for (int i = 1; i <= 9; ++i) jobs.push_back({i, std::string(static_cast<std::size_t>(i), 'm')});
  jobs.push_back({10, "fail"});
  std::map<int, qbn::m4x_result> results;
  EXPECT_EQ(brute_force_client(jobs, results), 1);
  ASSERT_EQ(results.size(), 10u);
  for (int i = 1; i <= 9; ++i) {
    EXPECT_EQ(results[i].dev, i) << i;
    EXPECT_EQ(results[i].n_contrib, 3) << i;
    EXPECT_EQ(results[i].dev_per_frame.size(), 1u) << i;
  }
  EXPECT_TRUE(std::isinf(results[10].dev));
  EXPECT_EQ(results[10].n_contrib, 0);
  EXPECT_EQ(results[10].seconds, 0);
  EXPECT_EQ(wait_exit(), 0);
  EXPECT_NE(log_text().find(") caught an unexpected exception"), std::string::npos);
  EXPECT_EQ(resources_now().num_threads_comm_in_use, 0) << "every slot given back";
}

// A failed job's line names the job and the exception's own text, a bare text too.
TEST_F(SprjService, FailureLinesGiveTheReason) {
  start_m4xp();
  send_sprj(qbn::opt_brute_force);
  qbn::s2c_c_gvar<qbn::msg::sprj_rep> reply;
  ASSERT_TRUE(reply.read(client_));
  std::map<int, qbn::m4x_result> results;
  EXPECT_EQ(brute_force_client({{7, "fail"}, {8, "fail-text"}}, results), 1);
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(wait_exit(), 0);
  const std::string log = log_text();
  EXPECT_NE(log.find(") caught an unexpected exception, job 7: fails"), std::string::npos) << log;
  EXPECT_NE(log.find(") caught an unexpected exception, job 8: cfft: size not power of 2"),
            std::string::npos)
      << log;
}

// A fault of the core, or an abort, in a job ends the service with the signal and a line naming
// the worker and the job it hit; the client's other jobs that end with it are counted.
TEST_F(SprjService, AFatalSignalInAJobIsLoggedWithTheJob) {
  const struct {
    const char* modifier;
    int sig;
  } rows[] = {{"segv", SIGSEGV}, {"abort", SIGABRT}, {"recurse", SIGSEGV}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.modifier);
    ASSERT_EQ(truncate((dir_ / "node.log").c_str(), 0), 0);  // the lines of this row alone
    start_m4xp();
    send_sprj(qbn::opt_brute_force);
    qbn::s2c_c_gvar<qbn::msg::sprj_rep> reply;
    ASSERT_TRUE(reply.read(client_));
    std::map<int, qbn::m4x_result> results;
    brute_force_client({{5, r.modifier}}, results);
    int status = 0;
    ASSERT_EQ(waitpid(child_, &status, 0), child_);
    child_ = -1;
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == r.sig) << status;
    const std::string sig = std::to_string(r.sig);
    const std::string log = log_text();
    EXPECT_NE(log.find("SPRJ: signal " + sig + "."), std::string::npos) << log;
    EXPECT_NE(log.find("]): job 5: signal " + sig + ", the service ends; other jobs of the "
                       "client that end with it: 0."),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("SPRJ(tess@desk, worker["), std::string::npos) << log;
    EXPECT_EQ(log.find("without its relay"), std::string::npos) << log;
    close(client_);
    client_ = -1;
  }
}

// A fault in a job while the answers of a refused SJOB wait for their rslt: they end with the
// service too, and the line counts them beside the job still running. The brute-force client
// holds the fetch that comes after the refused SJOB unanswered, so that they wait.
TEST_F(SprjService, AFatalSignalCountsTheRefusedAnswersThatEndWithIt) {
  qbn::node_config.service_memory = 1;
  const std::filesystem::path go = dir_ / "fault now";
  start_m4xp();
  send_sprj(qbn::opt_brute_force);
  qbn::s2c_c_gvar<qbn::msg::sprj_rep> reply;
  ASSERT_TRUE(reply.read(client_));
  std::vector<qbn::m4x_job> refused;
  for (int id = 100; id < 1200; ++id) refused.push_back({id, ""});
  const std::vector<qbn::m4x_job> sjobs[] = {{{1, "segv-after:" + go.string()}, {3, "wait"}},
                                             refused};
  for (const auto& jobs : sjobs) {
    exch fetch;
    ASSERT_TRUE(fetch.read(client_));
    ASSERT_EQ(field<p::exchange_mode>(fetch), qbn::exch_fetch_jobs);
    send_sjob(false, jobs);
  }
  exch held;
  ASSERT_TRUE(held.read(client_));
  ASSERT_EQ(field<p::exchange_mode>(held), qbn::exch_fetch_jobs);
  ASSERT_NE(log_text().find("SJOB of 1100 jobs refused"), std::string::npos) << log_text();
  std::ofstream(go.string()).put('1');
  int status = 0;
  ASSERT_EQ(waitpid(child_, &status, 0), child_);
  child_ = -1;
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV) << status;
  const std::string log = log_text();
  EXPECT_NE(log.find("]): job 1: signal 11, the service ends; other jobs of the client that end "
                     "with it: 1101."),
            std::string::npos)
      << log;
}

// A job whose run meets the service's memory bound fails as a failed job, "out of memory",
// whether the refusal left the run, was caught on the way or became another failure; the
// service's other jobs run as before.
TEST_F(SprjService, AJobBeyondTheMemoryBoundFails) {
  start_m4xp();
  send_sprj(qbn::opt_brute_force, 0, "frames");
  qbn::s2c_c_gvar<qbn::msg::sprj_rep> reply;
  ASSERT_TRUE(reply.read(client_));
  const std::map<int, std::string> refused = {
      {1, "refused"}, {2, "refused-throw"}, {3, "refused-other"}};
  std::vector<qbn::m4x_job> jobs;
  for (const auto& [id, modifier] : refused) jobs.push_back({id, modifier});
  jobs.push_back({4, "mm"});
  std::map<int, qbn::m4x_result> results;
  EXPECT_EQ(brute_force_client(jobs, results), 1);
  ASSERT_EQ(results.size(), 4u);
  EXPECT_EQ(wait_exit(), 0);
  const std::string log = log_text();
  for (const auto& [id, modifier] : refused) {
    const qbn::m4x_result& x = results[id];
    EXPECT_TRUE(std::isinf(x.dev)) << modifier << ": " << x.dev;
    EXPECT_EQ(x.n_contrib, 0) << modifier;
    EXPECT_EQ(x.seconds, 0) << modifier;
    EXPECT_TRUE(x.dev_per_frame.empty()) << modifier;
    EXPECT_NE(log.find(") caught an unexpected exception, job " + std::to_string(id) +
                       ": out of memory\n"),
              std::string::npos)
        << modifier << "\n" << log;
  }
  EXPECT_EQ(results[4].dev, 2);
  EXPECT_EQ(results[4].n_contrib, 3);
  EXPECT_EQ(results[4].dev_per_frame.size(), 1u);
}

// Without an injected runner the jobs go through the calculation core, which cannot read
// this project: every job fails and says so.
TEST_F(SprjService, CoreFailsEveryJobOfAnUnreadableProject) {
  qbn::set_job_runner(nullptr);
  start_m4xp();
  send_sprj(qbn::opt_brute_force);
  qbn::s2c_c_gvar<qbn::msg::sprj_rep> reply;
  ASSERT_TRUE(reply.read(client_));
  std::map<int, qbn::m4x_result> results;
  EXPECT_EQ(brute_force_client({{1, "m"}, {2, "m"}}, results), 1);
  ASSERT_EQ(results.size(), 2u);
  for (const auto& [id, r] : results) {
    EXPECT_TRUE(std::isinf(r.dev)) << id;
    EXPECT_EQ(r.n_contrib, 0) << id;
    EXPECT_EQ(r.seconds, 0) << id;
  }
  EXPECT_EQ(wait_exit(), 0);
  EXPECT_NE(log_text().find(") caught an unexpected exception"), std::string::npos);
}

// Through the calculation core, a failed job's line gives the reason its run told, in the
// project's words; the valid job beside them solves.
TEST_F(SprjService, AFailedJobsLineGivesTheReasonItsRunTold) {
  qbn::set_job_runner(nullptr);
  ph::scene::ensure_schema();
  ph::scene::options o;
  o.frames = 10;
  o.points = 16;
  start_m4xp();
  send_sprj(qbn::opt_brute_force, 0,
            ph::scene::project_bytes(ph::scene::make_scene(o), ph::scene::project_form::binary));
  qbn::s2c_c_gvar<qbn::msg::sprj_rep> reply;
  ASSERT_TRUE(reply.read(client_));
  std::map<int, qbn::m4x_result> results;
  const std::string number_for_integer = modifier_bytes(
      "<par><selector>@0x200.frame_range.b</selector><name>b</name><atomic><d>5</d></atomic>"
      "</par>");
  EXPECT_EQ(brute_force_client({{1, std::string("\x7A\x2B\x00\x00", 4)},
                                {2, number_for_integer},
                                {3, smallest_modifier}},
                               results),
            1);
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(wait_exit(), 0);
  for (int id : {1, 2}) {
    EXPECT_TRUE(std::isinf(results[id].dev)) << id;
    EXPECT_EQ(results[id].n_contrib, 0) << id;
  }
  EXPECT_TRUE(std::isfinite(results[3].dev));
  EXPECT_GT(results[3].n_contrib, 0);
  const std::string log = log_text();
  EXPECT_NE(log.find(") caught an unexpected exception, job 1: null pointer: pars_in_mod: the "
                     "modifier holds no entry list\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find(") caught an unexpected exception, job 2: object not found: in "
                     "accessor::modify, while locating a numeric element. in modifier entry 0 "
                     "(parameter b, selector @0x200.frame_range.b): frame_range.b is an "
                     "integer, the entry sends a number\n"),
            std::string::npos)
      << log;
}

TEST_F(SprjService, RepeatedJobIdIsDropped) {
  start_m4xp();
  send_sprj(qbn::opt_brute_force);
  qbn::s2c_c_gvar<qbn::msg::sprj_rep> reply;
  ASSERT_TRUE(reply.read(client_));
  std::map<int, qbn::m4x_result> results;
  EXPECT_EQ(brute_force_client({{1, "a"}, {1, "bbb"}, {2, "cc"}}, results), 1);
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[1].dev, 1) << "the first job of the id is the one that runs";
  EXPECT_EQ(wait_exit(), 0);
  EXPECT_NE(log_text().find("job 1 is in the job store already, dropped."), std::string::npos);
}

// The job store counts against the memory bound, each job a KiB and its modifier. Under a
// bound of 1 MB, in both modes, one session: 100 empty jobs run whole; an SJOB of 1,100 (by its
// count) and one of ten 200 KiB modifiers (by its records) are refused whole, each job
// answered once as a failed job, and the session goes on. The last SJOB, marked finished,
// carries jobs: brute force runs them; adaptive mode does not run them and answers each as a
// failed job, naming them in the log.
TEST_F(SprjService, EveryJobOfAnSjobIsAnsweredWithinTheBoundAndBeyondIt) {
  enum answer { ran, failed };
  const struct step {
    const char* name;
    int first, count;
    std::size_t modifier_bytes;
    bool finished;
    answer brute_force, adaptive;
  } steps[] = {
      {"100 jobs within the bound", 1, 100, 0, false, ran, ran},
      {"1,100 jobs beyond it", 1001, 1100, 0, false, failed, failed},
      {"ten jobs beyond it by their modifiers", 3001, 10, 200 << 10, false, failed, failed},
      {"the session goes on", 4001, 2, 0, false, ran, ran},
      {"the last SJOB with jobs", 5001, 2, 0, true, ran, failed},
  };
  const auto jobs_of = [](const step& st) {
    std::vector<qbn::m4x_job> jobs;
    for (int id = st.first; id < st.first + st.count; ++id)
      jobs.push_back({id, std::string(st.modifier_bytes, 'm')});
    return jobs;
  };
  for (int mode : {qbn::opt_brute_force, qbn::opt_adaptive}) {
    const bool adaptive = mode == qbn::opt_adaptive;
    SCOPED_TRACE(adaptive ? "adaptive" : "brute force");
    qbn::node_config.service_memory = 1;
    start_m4xp();
    send_sprj(mode);
    qbn::s2c_c_gvar<qbn::msg::sprj_rep> reply;
    ASSERT_TRUE(reply.read(client_));
    std::map<int, std::vector<qbn::m4x_result>> answers;
    const auto collect = [&](const rslt& r) {
      for (const auto& x : field<p::m4x_result_list>(r)) answers[x.id_job].push_back(x);
    };
    if (adaptive) {
      // Each rslt carries the results of the SJOB it answers.
      for (const step& st : steps) {
        send_sjob(st.finished, jobs_of(st));
        rslt r;
        ASSERT_TRUE(r.read(client_)) << st.name;
        EXPECT_EQ(field<p::m4x_result_list>(r).size(), static_cast<std::size_t>(st.count))
            << st.name;
        collect(r);
      }
      EXPECT_TRUE(closed_without_more());
    } else {
      std::size_t next = 0;
      int end_finished = -1;
      for (int i = 0; i < 10000 && end_finished < 0; ++i) {
        exch e;
        ASSERT_TRUE(e.read(client_));
        if (field<p::exchange_mode>(e) == qbn::exch_fetch_jobs) {
          if (next < std::size(steps)) {
            send_sjob(steps[next].finished, jobs_of(steps[next]));
            ++next;
          } else {
            send_sjob(true, {});
          }
        } else if (field<p::exchange_mode>(e) == qbn::exch_deliver_results) {
          rslt r;
          ASSERT_TRUE(r.read(client_));
          collect(r);
        } else {
          end_finished = field<p::finished>(e);
        }
      }
      EXPECT_EQ(next, std::size(steps));
      EXPECT_EQ(end_finished, 1);
    }
    EXPECT_EQ(wait_exit(), 0);
    for (const step& st : steps) {
      const answer expected = adaptive ? st.adaptive : st.brute_force;
      for (int id = st.first; id < st.first + st.count; ++id) {
        const auto& got = answers[id];
        ASSERT_EQ(got.size(), 1u) << st.name << ", job " << id << ": answered once";
        if (expected == ran) {
          EXPECT_EQ(got[0].dev, static_cast<double>(st.modifier_bytes)) << st.name << ", " << id;
          EXPECT_EQ(got[0].n_contrib, 3) << st.name << ", job " << id;
        } else {
          EXPECT_TRUE(std::isinf(got[0].dev) && got[0].dev > 0) << st.name << ", job " << id;
          EXPECT_EQ(got[0].n_contrib, 0) << st.name << ", job " << id;
          EXPECT_EQ(got[0].seconds, 0) << st.name << ", job " << id;
          EXPECT_TRUE(got[0].dev_per_frame.empty()) << st.name << ", job " << id;
        }
      }
    }
    EXPECT_EQ(answers.size(), 1214u) << "no answer for a job never sent";
    const std::string log = log_text();
    const std::string who = adaptive ? "SPRJ(tess@desk, adaptive): " : "SPRJ(tess@desk, fetcher): ";
    EXPECT_NE(log.find(who + "SJOB of 1100 jobs refused: the job store would hold " +
                       (adaptive ? "1.1 MB, beyond the memory bound of 1 MB.\n" : "")),
              std::string::npos)
        << log;
    EXPECT_NE(log.find(who + "SJOB of 10 jobs refused: the job store would hold "),
              std::string::npos);
    EXPECT_EQ(log.find("working on job 1001,"), std::string::npos);
    EXPECT_EQ(log.find("working on job 3001,"), std::string::npos);
    EXPECT_NE(log.find("working on job 4002,"), std::string::npos);
    EXPECT_EQ(log.find("working on job 5002,") == std::string::npos, adaptive);
    EXPECT_EQ(log.find("SPRJ(tess@desk, adaptive): the SJOB marked finished carries 2 jobs "
                       "(5001-5002): they are not run, each is answered as a failed job.\n") !=
                  std::string::npos,
              adaptive);
    close(client_);
    client_ = -1;
    std::filesystem::resize_file(dir_ / "node.log", 0);  // the next mode's lines alone
  }
}

// Under a bound of 64 MB an SJOB of millions of empty jobs is judged by its count, and one job
// whose modifier alone passes the bound by its record: their bytes are read past, so the
// service stays well within the bound (the whole list would take it past 250 MB), each job is
// answered as a failed job, and the session goes on: an SJOB of 60,000 jobs runs whole. So is
// an SJOB of 600,000 even ids, more runs than the memory keeps (524,288).
TEST_F(SprjService, AHugeSjobIsRefusedWithinTheBound) {
  constexpr std::int64_t kBound = std::int64_t{64} << 20;
  constexpr std::int64_t kMargin = std::int64_t{16} << 20;
  const struct {
    const char* name;
    int count;
    std::size_t modifier_bytes;
    int stride;
  } rows[] = {
      {"four million empty jobs", 4'000'000, 0, 1},
      {"one modifier of 160 MB", 1, std::size_t{160} << 20, 1},
      {"600,000 even ids", 600'000, 0, 2},
  };
  qbn::node_config.service_memory = 64;
  start_m4xp();
  send_sprj(qbn::opt_adaptive);
  qbn::s2c_c_gvar<qbn::msg::sprj_rep> reply;
  ASSERT_TRUE(reply.read(client_));
  send_sjob(false, {});
  rslt started;
  ASSERT_TRUE(started.read(client_));
  const std::int64_t before = child_memory("VmRSS");
  ASSERT_GT(before, 0);
  int first = 1;
  for (const auto& r : rows) {
    ASSERT_TRUE(write_streamed_sjob(client_, false, first, r.count, r.modifier_bytes, r.stride))
        << r.name;
    int failed = 0, other = 0;
    ASSERT_TRUE(read_streamed_rslt(client_, [&](const qbn::m4x_result& x) {
      const bool in_order = x.id_job == first + (failed + other) * r.stride;
      (in_order && std::isinf(x.dev) && x.n_contrib == 0 ? failed : other) += 1;
    })) << r.name;
    EXPECT_EQ(failed, r.count) << r.name << ": each job answered as a failed job, in order";
    EXPECT_EQ(other, 0) << r.name;
    const std::int64_t peak = child_memory("VmHWM");
    EXPECT_LT(peak - before, kBound + kMargin)
        << r.name << ": the service grew by " << (peak - before) / 1024 << " KiB";
    first += r.count * r.stride;
  }
  const std::string log = log_text();  // before the lines of the 60,000 jobs
  EXPECT_NE(log.find("SJOB of 4000000 jobs refused: the job store would hold 3906.3 MB, beyond "
                     "the memory bound of 64 MB."),
            std::string::npos)
      << log.substr(0, 4000);
  EXPECT_NE(log.find("SJOB of 1 job refused: the job store would hold 160.1 MB"),
            std::string::npos);
  EXPECT_NE(log.find("SJOB of 600000 jobs refused: the job store would hold 586 MB, beyond"),
            std::string::npos);
  EXPECT_EQ(log.find("cannot be answered"), std::string::npos);
  // The heaviest SJOB within the bound runs whole (measured apart: under the sanitizers a job
  // holds more than the KiB it counts).
  constexpr int kWithin = 60'000;
  ASSERT_TRUE(write_streamed_sjob(client_, false, first, kWithin, 0));
  int ran = 0;
  ASSERT_TRUE(read_streamed_rslt(client_, [&](const qbn::m4x_result& x) {
    ran += x.dev == 0 && x.n_contrib == 3 ? 1 : 0;
  }));
  EXPECT_EQ(ran, kWithin) << "60,000 jobs within the bound";
  first += kWithin;
  send_sjob(false, {{first, "ab"}});
  rslt after;
  ASSERT_TRUE(after.read(client_));
  ASSERT_EQ(field<p::m4x_result_list>(after).size(), 1u);
  EXPECT_EQ(field<p::m4x_result_list>(after)[0].dev, 2) << "the session goes on";
  send_sjob(true, {});
  EXPECT_EQ(wait_exit(), 0);
}

// Refused ids are kept as runs, in memory up to an eighth of the bound (4,096 runs under 1 MB)
// and beyond that in a file under tmp_dir: an SJOB whose ids do not count up is refused and
// each of its jobs answered once as a failed job, in the order sent, in both modes, whatever
// its ids; the job queued before it is answered and the session goes on. Under 1 MB, 1,100
// even ids stay in memory.
TEST_F(SprjService, RefusedJobsAreAnsweredWhateverTheirIds) {
  constexpr int kBefore = 1, kLater = 3;  // the refused ids are none of these
  const struct {
    const char* name;
    int count;
    std::int32_t (*id)(int i);
  } rows[] = {
      {"1,100 even ids", 1100, [](int i) { return 10 + 2 * i; }},
      {"10,000 even ids", 10000, [](int i) { return 10 + 2 * i; }},
      {"10,000 ids counting down", 10000, [](int i) { return 30000 - i; }},
      {"runs of three, 10,000 of them", 30000, [](int i) { return 10 + 10 * (i / 3) + i % 3; }},
      {"ids of both signs to their ends", 10000,
       [](int i) { return i % 2 == 0 ? std::numeric_limits<std::int32_t>::max() - i / 2
                                     : std::numeric_limits<std::int32_t>::min() + i / 2; }},
  };
  qbn::node_config.service_memory = 1;
  for (int mode : {qbn::opt_brute_force, qbn::opt_adaptive}) {
    const bool adaptive = mode == qbn::opt_adaptive;
    for (const auto& r : rows) {
      const std::string name = std::string(adaptive ? "adaptive, " : "brute force, ") + r.name;
      std::vector<qbn::m4x_job> refused;
      for (int i = 0; i < r.count; ++i) refused.push_back({r.id(i), ""});
      const std::vector<std::vector<qbn::m4x_job>> sjobs = {
          {{kBefore, "ab"}}, refused, {{kLater, "abc"}}};
      start_m4xp();
      send_sprj(mode);
      qbn::s2c_c_gvar<qbn::msg::sprj_rep> reply;
      ASSERT_TRUE(reply.read(client_)) << name;
      std::vector<qbn::m4x_result> answers;
      const auto collect = [&](const rslt& x) {
        for (const auto& a : field<p::m4x_result_list>(x)) answers.push_back(a);
      };
      if (adaptive) {
        for (const auto& jobs : sjobs) {
          send_sjob(false, jobs);
          rslt x;
          ASSERT_TRUE(x.read(client_)) << name;
          collect(x);
        }
        send_sjob(true, {});
        EXPECT_TRUE(closed_without_more()) << name;
      } else {
        const std::vector<qbn::m4x_job> none;
        std::size_t next = 0;
        int end_finished = -1;
        for (int i = 0; i < 10000 && end_finished < 0; ++i) {
          exch e;
          ASSERT_TRUE(e.read(client_)) << name;
          if (field<p::exchange_mode>(e) == qbn::exch_fetch_jobs) {
            send_sjob(next + 1 >= sjobs.size(), next < sjobs.size() ? sjobs[next] : none);
            ++next;
          } else if (field<p::exchange_mode>(e) == qbn::exch_deliver_results) {
            rslt x;
            ASSERT_TRUE(x.read(client_)) << name;
            collect(x);
          } else {
            end_finished = field<p::finished>(e);
          }
        }
        EXPECT_GE(next, sjobs.size()) << name;
        EXPECT_EQ(end_finished, 1) << name;
      }
      EXPECT_EQ(wait_exit(), 0) << name;
      std::vector<std::int32_t> failed_ids;
      int before = 0, later = 0, other = 0;
      for (const auto& a : answers) {
        if (a.id_job == kBefore && a.dev == 2 && a.n_contrib == 3) {
          ++before;
        } else if (a.id_job == kLater && a.dev == 3 && a.n_contrib == 3) {
          ++later;
        } else if (std::isinf(a.dev) && a.dev > 0 && a.n_contrib == 0 && a.seconds == 0 &&
                   a.dev_per_frame.empty()) {
          failed_ids.push_back(a.id_job);
        } else {
          ++other;
        }
      }
      EXPECT_EQ(before, 1) << name << ": the job before the refused SJOB answered once";
      EXPECT_EQ(later, 1) << name << ": the session goes on";
      EXPECT_EQ(other, 0) << name;
      std::vector<std::int32_t> sent;
      for (const auto& j : refused) sent.push_back(j.id_job);
      EXPECT_TRUE(failed_ids == sent)
          << name << ": " << failed_ids.size() << " failed answers for " << sent.size()
          << " refused jobs, each once, in the order sent";
      const std::string log = log_text();
      EXPECT_NE(log.find("SJOB of " + std::to_string(r.count) + " jobs refused"),
                std::string::npos)
          << name;
      EXPECT_EQ(log.find("cannot be answered"), std::string::npos) << name;
      close(client_);
      client_ = -1;
      std::filesystem::resize_file(dir_ / "node.log", 0);
    }
  }
}

// The SJOB marked finished in adaptive mode runs none of its jobs: scattered ids beyond the
// runs the memory keeps are answered each as failed jobs too, in one rslt, and the line that
// names them counts every run.
TEST_F(SprjService, TheFinishedSjobAnswersScatteredIds) {
  qbn::node_config.service_memory = 1;
  start_m4xp();
  send_sprj(qbn::opt_adaptive);
  qbn::s2c_c_gvar<qbn::msg::sprj_rep> reply;
  ASSERT_TRUE(reply.read(client_));
  std::vector<qbn::m4x_job> jobs;
  for (int i = 0; i < 10000; ++i) jobs.push_back({2 * i, ""});
  send_sjob(true, jobs);
  int in_order = 0;
  ASSERT_TRUE(read_streamed_rslt(client_, [&](const qbn::m4x_result& x) {
    in_order += x.id_job == 2 * in_order && std::isinf(x.dev) && x.n_contrib == 0 ? 1 : 0;
  }));
  EXPECT_EQ(in_order, 10000) << "each job answered once as a failed job, in order";
  EXPECT_TRUE(closed_without_more());
  EXPECT_EQ(wait_exit(), 0);
  EXPECT_NE(log_text().find("the SJOB marked finished carries 10000 jobs (0, 2, 4, 6, 8, 10, "
                            "12, 14 and 9992 runs more): they are not run"),
            std::string::npos)
      << log_text();
}

// The line of the SJOB marked finished names its jobs and their runs in their own number.
TEST_F(SprjService, TheFinishedSjobsLineCountsInTheCountsWord) {
  const struct {
    std::vector<qbn::m4x_job> jobs;
    const char* said;
  } rows[] = {
      {{{7, ""}}, "carries 1 job (7): it is not run, it is answered as a failed job.\n"},
      {{{7, ""}, {8, ""}}, "carries 2 jobs (7-8): they are not run, each is answered as a failed job.\n"},
      {{{0, ""}, {2, ""}, {4, ""}, {6, ""}, {8, ""}, {10, ""}, {12, ""}, {14, ""}, {16, ""}},
       "carries 9 jobs (0, 2, 4, 6, 8, 10, 12, 14 and 1 run more): they are not run"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.said);
    start_m4xp();
    send_sprj(qbn::opt_adaptive);
    qbn::s2c_c_gvar<qbn::msg::sprj_rep> reply;
    ASSERT_TRUE(reply.read(client_));
    send_sjob(true, r.jobs);
    rslt last;
    ASSERT_TRUE(last.read(client_));
    EXPECT_EQ(field<p::m4x_result_list>(last).size(), r.jobs.size());
    EXPECT_TRUE(closed_without_more());
    EXPECT_EQ(wait_exit(), 0);
    EXPECT_NE(log_text().find(std::string("SPRJ(tess@desk, adaptive): the SJOB marked finished ") +
                              r.said),
              std::string::npos)
        << log_text();
    end_row();
  }
}

// Refused ids that the memory cannot keep and the file cannot take (tmp_dir missing) cannot
// be answered each: the service ends, saying so, rather than leave them unanswered, and the
// line counts the client's other jobs that end unanswered with it. In brute-force mode those
// are the jobs of the SJOB before, two running until the cancel and one queued behind them;
// jobs of it done before the node asked for the refused SJOB are still delivered after it, and
// do not count; an adaptive client has none left.
TEST_F(SprjService, RefusedIdsWithoutTheirFileEndTheService) {
  qbn::node_config.service_memory = 1;
  qbn::node_config.tmp_dir = (dir_ / "missing").string();
  const std::string gate = (dir_ / "gate").string();
  std::vector<qbn::m4x_job> refused;
  for (int i = 0; i < 10000; ++i) refused.push_back({2 * i, ""});
  const struct {
    const char* name;
    int mode;
    const char* role;
    std::vector<qbn::m4x_job> before;  // a brute-force client's SJOB before the refused one
    bool done;  // its jobs done before the fetch that the refused SJOB answers
    int ending;
  } rows[] = {
      {"adaptive", qbn::opt_adaptive, "adaptive", {}, false, 0},
      {"brute force, jobs running", qbn::opt_brute_force, "fetcher",
       {{1, "wait"}, {3, "wait"}, {5, "wait"}}, false, 3},
      {"brute force, jobs done", qbn::opt_brute_force, "fetcher",
       {{1, "after:" + gate}, {3, "after:" + gate}}, true, 0},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    std::filesystem::remove(gate);
    start_m4xp();
    send_sprj(r.mode);
    qbn::s2c_c_gvar<qbn::msg::sprj_rep> reply;
    ASSERT_TRUE(reply.read(client_));
    if (r.mode == qbn::opt_adaptive) {
      send_sjob(false, refused);
      EXPECT_TRUE(closed_without_more());
    } else {
      // The jobs before are below the fetch threshold of four: the node asks again.
      exch fetch;
      ASSERT_TRUE(fetch.read(client_));
      send_sjob(false, r.before);
      exch again;
      ASSERT_TRUE(again.read(client_));
      ASSERT_EQ(field<p::exchange_mode>(again), qbn::exch_fetch_jobs);
      if (r.done) {
        // Done while the node waits for the answer to that fetch: it asks once more, with
        // their results ready.
        std::ofstream(gate).put('x');
        for (int i = 0; i < kExitLimit * 100 && occurrences(log_text(), " inserting result.") < 2;
             ++i)
          usleep(10000);
        send_sjob(false, {});
        ASSERT_TRUE(again.read(client_));
        ASSERT_EQ(field<p::exchange_mode>(again), qbn::exch_fetch_jobs);
      }
      send_sjob(false, refused);
      exch end;
      ASSERT_TRUE(end.read(client_));
      if (r.done) {
        ASSERT_EQ(field<p::exchange_mode>(end), qbn::exch_deliver_results);
        rslt last;
        ASSERT_TRUE(last.read(client_));
        std::set<int> ids;
        for (const auto& x : field<p::m4x_result_list>(last)) ids.insert(x.id_job);
        EXPECT_EQ(ids, (std::set<int>{1, 3})) << "the jobs done are delivered";
        ASSERT_TRUE(end.read(client_));
      }
      EXPECT_EQ(field<p::exchange_mode>(end), qbn::exch_leave);
      EXPECT_EQ(field<p::finished>(end), r.done ? 1 : 0) << "whether the node holds jobs of it";
    }
    EXPECT_EQ(wait_exit(), 0);
    const std::string log = log_text();
    EXPECT_NE(log.find("SPRJ(tess@desk, " + std::string(r.role) +
                       "): 10000 refused jobs cannot be answered, their ids could not be kept "
                       "in a file under " +
                       qbn::node_config.tmp_dir +
                       ": No such file or directory: the service ends; other jobs of the client "
                       "that end with it: " +
                       std::to_string(r.ending) + ".\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("working on job 5"), std::string::npos) << "job 5 stayed queued";
    end_row();
  }
}

// An SJOB whose job count the wire does not take (one past its bound, or negative) cannot be
// read, and its line says why; the service ends, in either mode. A list cut short within its
// count keeps the line as it was.
TEST_F(SprjService, AnSjobCountTheWireDoesNotTakeIsNamed) {
  const std::string beyond = "its count of 6710887 jobs is beyond the wire's bound of 6710886";
  const struct {
    int mode;
    const char* role;
    std::int32_t count;
    bool cut;  // one record of the count sent, then the client's sending side shut
    std::string why;
  } rows[] = {
      {qbn::opt_adaptive, "adaptive", 6710887, false, ": " + beyond},
      {qbn::opt_brute_force, "fetcher", 6710887, false, ": " + beyond},
      {qbn::opt_adaptive, "adaptive", -1, false, ": its count of -1 jobs is below 0"},
      {qbn::opt_brute_force, "fetcher", 2, true, ""},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.role) + ", " + std::to_string(r.count));
    start_m4xp();
    send_sprj(r.mode);
    qbn::s2c_c_gvar<qbn::msg::sprj_rep> reply;
    ASSERT_TRUE(reply.read(client_));
    if (r.mode == qbn::opt_brute_force) {
      exch fetch;
      ASSERT_TRUE(fetch.read(client_));
    }
    {
      qbn::wire_out out(client_);
      bool ok = qbn::write_obj(out, qbn::magic_svar) && qbn::write_obj(out, qbn::cmd::SJOB) &&
                qbn::write_obj(out, static_cast<unsigned long>(1)) &&
                qbn::write_obj(out, static_cast<short>(0)) && qbn::write_obj(out, r.count);
      if (r.cut) ok = ok && qbn::write_obj(out, qbn::m4x_job{1, "m"});
      ASSERT_TRUE(ok && out.flush());
    }
    if (r.cut) shutdown(client_, SHUT_WR);
    EXPECT_EQ(wait_exit(), 0) << "the service ends";
    const std::string log = log_text();
    EXPECT_NE(log.find("SPRJ(tess@desk, " + std::string(r.role) + "): couldn't read jobs" + r.why +
                       "\n"),
              std::string::npos)
        << log;
    end_row();
  }
}

TEST_F(SprjService, NoThreadsEndsAtOnce) {
  s_.res->num_threads_comm = 0;
  s_.res->num_threads_priv = 0;
  start_m4xp();
  send_sprj(qbn::opt_brute_force);
  qbn::s2c_c_gvar<qbn::msg::sprj_rep> reply;
  ASSERT_TRUE(reply.read(client_));
  exch e;
  ASSERT_TRUE(e.read(client_));
  EXPECT_EQ(field<p::exchange_mode>(e), qbn::exch_leave);
  EXPECT_EQ(field<p::finished>(e), 0);
  EXPECT_EQ(wait_exit(), 0);
  EXPECT_NE(log_text().find("fetcher): no resources"), std::string::npos);
}

TEST_F(SprjService, AdaptiveAnswersEachSjobWithItsResults) {
  start_m4xp();
  send_sprj(qbn::opt_adaptive);
  qbn::s2c_c_gvar<qbn::msg::sprj_rep> reply;
  ASSERT_TRUE(reply.read(client_));
  send_sjob(false, {});
  rslt empty;
  ASSERT_TRUE(empty.read(client_));
  EXPECT_TRUE(field<p::m4x_result_list>(empty).empty());
  send_sjob(false, {{4, "abcd"}, {5, "ab"}, {6, "fail"}});
  rslt r;
  ASSERT_TRUE(r.read(client_));
  ASSERT_EQ(field<p::m4x_result_list>(r).size(), 3u);
  EXPECT_EQ(field<p::num_jobs_unprocessed>(r), 0);
  // Jobs of a finished SJOB are not run: each is answered as a failed job.
  send_sjob(true, {{7, "never"}});
  rslt last;
  ASSERT_TRUE(last.read(client_));
  ASSERT_EQ(field<p::m4x_result_list>(last).size(), 1u);
  EXPECT_EQ(field<p::m4x_result_list>(last)[0].id_job, 7);
  EXPECT_TRUE(std::isinf(field<p::m4x_result_list>(last)[0].dev));
  EXPECT_TRUE(closed_without_more());
  EXPECT_EQ(wait_exit(), 0);
  const std::string log = log_text();
  EXPECT_EQ(log.find("working on job 7"), std::string::npos);
  EXPECT_NE(log.find("SPRJ: exit."), std::string::npos);
}

std::size_t occurrences(const std::string& log, const std::string& text) {
  std::size_t n = 0;
  for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
  return n;
}

// An adaptive client that shuts its sending side after an SJOB has left: the jobs of it still
// queued or running are cancelled, and the SJOB gets no rslt (its job already done included).
// An SJOB whose jobs were all done before the FIN is still answered; then the service ends.
TEST_F(SprjService, AnAdaptiveClientThatShutsItsSendingSideAfterAnSjob) {
  const struct {
    const char* name;
    std::vector<qbn::m4x_job> jobs;
    bool answered;
  } rows[] = {{"one job done, one still running", {{1, "ab"}, {2, "wait"}}, false},
              {"every job done", {{1, "ab"}, {3, "abc"}}, true}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    start_m4xp();
    send_sprj(qbn::opt_adaptive);
    qbn::s2c_c_gvar<qbn::msg::sprj_rep> reply;
    ASSERT_TRUE(reply.read(client_));
    send_sjob(false, r.jobs);
    // Job 1 is done (and job 2 running) before the FIN.
    const std::size_t done = r.answered ? r.jobs.size() : 1;
    for (int i = 0; i < kExitLimit * 100 && occurrences(log_text(), " inserting result.") < done;
         ++i)
      usleep(10000);
    ASSERT_EQ(occurrences(log_text(), " inserting result."), done) << log_text();
    shutdown(client_, SHUT_WR);
    if (r.answered) {
      rslt x;
      ASSERT_TRUE(x.read(client_));
      EXPECT_EQ(field<p::m4x_result_list>(x).size(), r.jobs.size());
    }
    EXPECT_TRUE(closed_without_more());
    EXPECT_EQ(wait_exit(), 0);
    const std::string log = log_text();
    EXPECT_EQ(log.find("SPRJ(tess@desk, fetcher): the client has closed the connection, its "
                       "jobs are cancelled.") != std::string::npos,
              !r.answered)
        << log;
    end_row();
  }
}

TEST_F(SprjService, EndOfFileEndsBothLoops) {
  for (int mode : {qbn::opt_brute_force, qbn::opt_adaptive}) {
    SCOPED_TRACE(mode);
    start_m4xp();
    send_sprj(mode);
    qbn::s2c_c_gvar<qbn::msg::sprj_rep> reply;
    ASSERT_TRUE(reply.read(client_));
    // The client sends nothing more but still reads: the node must not keep asking.
    shutdown(client_, SHUT_WR);
    char b[64];
    int got = 0;
    for (int i = 0; i < 100 && (got = static_cast<int>(recv(client_, b, sizeof b, 0))) > 0; ++i) {
    }
    EXPECT_EQ(got, 0) << "the node closes the connection";
    EXPECT_EQ(wait_exit(), 0);
    EXPECT_EQ(resources_now().num_clients, 0);
    close(client_);
    client_ = -1;
  }
}

// A cancel while a job runs: EXCH end with finished 0, the job's result never delivered.
TEST_F(SprjService, CancelEndsBothLoops) {
  for (int mode : {qbn::opt_brute_force, qbn::opt_adaptive}) {
    SCOPED_TRACE(mode);
    ASSERT_NO_FATAL_FAILURE(start_jobs(mode, {{1, "wait"}}, 1));
    kill(child_, SIGTERM);
    if (mode == qbn::opt_brute_force) {
      exch e;
      // The node may close right after a fetch it sent before the signal: an answer that
      // meets a closed socket is no fault; the end message it sent first is still read.
      for (int i = 0;
           i < 100 && e.read(client_) && field<p::exchange_mode>(e) == qbn::exch_fetch_jobs; ++i)
        jobs_test::send_sjob(client_, false, {});
      EXPECT_EQ(field<p::exchange_mode>(e), qbn::exch_leave);
      EXPECT_EQ(field<p::finished>(e), 0);
    }
    EXPECT_EQ(wait_exit(), 0);
    const qbn::resources after = resources_now();
    EXPECT_EQ(after.num_clients, 0);
    EXPECT_EQ(after.num_threads_comm_in_use, 0) << "the user's slots taken back";
    EXPECT_NE(log_text().find(") cancelled\n"), std::string::npos);
    close(client_);
    client_ = -1;
  }
}

// A second service of the same user clears what the first left, without a second listing.
TEST_F(SprjService, SecondServiceOfTheSameUser) {
  s_.res->num_threads_priv = 2;
  s_.res->priv_users[1] = kUser;
  s_.res->priv_in_use[1] = 2;
  s_.res->clients[0] = 77;
  s_.res->clients[1] = kUser;
  s_.res->num_clients = 2;
  s_.res->comm_users[0] = kUser;
  s_.res->comm_users[1] = 77;
  s_.res->num_threads_comm_in_use = 2;
  start_m4xp();
  send_sprj(qbn::opt_adaptive);
  qbn::s2c_c_gvar<qbn::msg::sprj_rep> reply;
  ASSERT_TRUE(reply.read(client_));
  EXPECT_EQ(field<p::num_threads_reserved>(reply), 1 + 2)
      << "community share of two clients and both privileged";
  const qbn::resources during = resources_now();
  EXPECT_EQ(during.num_clients, 2);
  EXPECT_EQ(during.priv_in_use[1], 0);
  EXPECT_EQ(during.num_threads_comm_in_use, 1);
  EXPECT_EQ(during.comm_users[0], 77u);
  send_sjob(true, {});
  EXPECT_EQ(wait_exit(), 0);
}

// Beyond the 32 places the client learns it before any reply: the connection closes without
// a byte, in either mode, and the table keeps its 32 clients.
TEST_F(SprjService, A33rdClientIsRefusedBeforeTheReply) {
  for (int mode : {qbn::opt_brute_force, qbn::opt_adaptive}) {
    SCOPED_TRACE(mode);
    for (int i = 0; i < qbn::resources::max_clients; ++i) s_.res->clients[i] = 100 + i;
    s_.res->num_clients = qbn::resources::max_clients;
    start_m4xp();
    send_sprj(mode);
    EXPECT_TRUE(closed_without_more()) << "a reply to the 33rd client";
    EXPECT_EQ(wait_exit(), 0);
    EXPECT_EQ(resources_now().num_clients, qbn::resources::max_clients);
    EXPECT_NE(log_text().find("SPRJ(tess@desk, fetcher): 32 clients are registered already, "
                              "refused."),
              std::string::npos);
    close(client_);
    client_ = -1;
  }
}

// A client that closes its connection while its jobs run takes them with it: the running jobs
// are cancelled, the queued ones never start, and the service ends with the user's slots free.
// Four jobs are enough for the brute-force fetcher (twice the allowance), so it only waits.
TEST_F(SprjService, AClientThatClosesCancelsItsJobs) {
  for (int mode : {qbn::opt_brute_force, qbn::opt_adaptive}) {
    SCOPED_TRACE(mode);
    ASSERT_NO_FATAL_FAILURE(
        start_jobs(mode, {{1, "wait"}, {2, "wait"}, {3, "never"}, {4, "never"}}, 2));
    expect_leaving_client_cancels("SPRJ");
  }
}

}  // namespace
}  // namespace jobs_test
