// Conversations of the project service with an injected job runner: the M4XP step, both
// exchange modes, their ends, and the registration of the client.
#include "jobs/sprj_service.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <sys/wait.h>

#include <cmath>
#include <csignal>
#include <cstdlib>
#include <map>
#include <new>

#include "core/objects/ph_error.h"
#include "core/scene/project_writer.h"
#include "core/scene/scene.h"
#include "jobs/tests/job_runs.h"
#include "jobs/tests/service_fixture.h"
#include "node/config.h"
#include "protocol/property_access.h"
#include "util/memory_budget.h"

namespace jobs_test {
namespace sprj_service_test {

namespace p = qbn::prop;

// dev is the modifier's length and n 3; "fail" throws, "fail-text" throws a bare text as the
// core's transform does; "wait" runs until the cancel; "segv" faults on a page it may not
// touch, "abort" aborts, as a fault of the core would end the service. The "refused" ones meet the service's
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
  if (modifier == "fail-text") throw "cfft: size not power of 2";
  if (modifier.rfind("refused", 0) == 0 && !kiv::memory_budget::admit(std::size_t{1} << 62)) {
    if (modifier == "refused-throw") throw std::bad_alloc();
    if (modifier == "refused-other") throw std::runtime_error("fails");
  }
  if (modifier == "wait") {
    for (int i = 0; i < kExitLimit * 100 && ph::cancel_flag.load() == 0; ++i) usleep(10000);
    ph::check_if_cancelled();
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
  } rows[] = {{"segv", SIGSEGV}, {"abort", SIGABRT}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.modifier);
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
    close(client_);
    client_ = -1;
  }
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

// The job store counts against the memory bound, each job a KiB and its modifier: under a
// bound of 1 MB an SJOB of 900 empty jobs runs whole, and once delivered another does; one
// of 1,100 is refused whole with its reason, answered with no results, and the session goes on.
TEST_F(SprjService, AnSjobBeyondTheMemoryBoundIsRefusedAndTheSessionGoesOn) {
  qbn::node_config.service_memory = 1;
  start_m4xp();
  send_sprj(qbn::opt_adaptive);
  qbn::s2c_c_gvar<qbn::msg::sprj_rep> reply;
  ASSERT_TRUE(reply.read(client_));
  const auto sjob_of = [](int first, int count) {
    std::vector<qbn::m4x_job> jobs;
    for (int id = first; id < first + count; ++id) jobs.push_back({id, ""});
    return jobs;
  };
  const struct {
    const char* name;
    int first, count;
    std::size_t results;
  } rows[] = {
      {"900 jobs within the bound", 1, 900, 900},
      {"900 more, once the first are delivered", 1001, 900, 900},
      {"1,100 jobs beyond it", 2001, 1100, 0},
      {"the session goes on", 4001, 2, 2},
  };
  for (const auto& r : rows) {
    send_sjob(false, sjob_of(r.first, r.count));
    rslt answer;
    ASSERT_TRUE(answer.read(client_)) << r.name;
    EXPECT_EQ(field<p::m4x_result_list>(answer).size(), r.results) << r.name;
    EXPECT_EQ(field<p::num_jobs_unprocessed>(answer), 0) << r.name;
  }
  send_sjob(true, {});
  EXPECT_EQ(wait_exit(), 0);
  const std::string log = log_text();
  EXPECT_NE(log.find("SPRJ(tess@desk, adaptive): SJOB of 1100 jobs refused: the job store "
                     "would hold 2 MB, beyond the memory bound of 1 MB.\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("working on job 2001,"), std::string::npos);
  EXPECT_NE(log.find("working on job 4002,"), std::string::npos);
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
  // Jobs of a finished SJOB are not run, and nothing answers it.
  send_sjob(true, {{7, "never"}});
  EXPECT_TRUE(closed_without_more());
  EXPECT_EQ(wait_exit(), 0);
  const std::string log = log_text();
  EXPECT_EQ(log.find("working on job 7"), std::string::npos);
  EXPECT_NE(log.find("SPRJ: exit."), std::string::npos);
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
