// Conversations of the skill service with a skill object of the test: PLGN, a failing init,
// the demand, repeated ids, an exec_job that throws, and a cancel through the skill.
#include "jobs/skpr_service.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <stdexcept>

#include "jobs/job_services.h"
#include "jobs/tests/service_fixture.h"
#include "node/startup.h"
#include "protocol/property_access.h"

namespace jobs_test {
namespace skpr_service_test {

namespace p = qbn::prop;
using node_sxch = qbn::s2c_c_gvar<qbn::msg::sxch_node>;

// Echoes its input with the job id as value; "throw" raises, "wait" runs until the cancel.
class echo_skill : public qbn::plugin_base {
 public:
  const char* get_identifier() override { return "echo"; }
  const char* get_mnemonic() override { return "ECH"; }
  const char* get_comment() override { return "echo"; }
  std::uint32_t get_version() override { return 0x01020003; }
  bool init(const qbn::config*, const char* request, void*, std::string& message) override {
    message = std::string("no: ") + request;
    return std::string(request) != "refuse";
  }
  void exec_job(int, int id, const char* input, std::string& output, double& value) override {
    if (std::string(input) == "throw") throw std::runtime_error("skill broke");
    if (std::string(input) == "wait")
      for (int i = 0; i < kExitLimit * 100 && !cancelled_; ++i) usleep(10000);
    output = input;
    value = id;
  }
  void cancel() override { cancelled_ = true; }
  bool is_cancelled() override { return cancelled_; }

 private:
  std::atomic<bool> cancelled_{false};
};

class SkprService : public service_test {
 protected:
  void start_skpr(const std::string& request, short strict = 0) {
    start([](ph::padj::server& s, int fd) {
      static echo_skill skill;
      qbn::skpr_fetcher(s, fd, &skill);
      exit_process();
    });
    qbn::s2c_c_gvar<qbn::msg::skpr_req> req;
    field<p::id_user>(req) = kUser;
    field<p::user>(req) = "tess";
    field<p::host>(req) = "desk";
    field<p::strict_demand>(req) = strict;
    field<p::m4x_project>(req) = request;
    ASSERT_TRUE(req.write(client_));
  }
  void send_sxch(bool finished, const std::vector<qbn::skill_job>& jobs) {
    qbn::c2s_svar<qbn::msg::sxch_client> m(qbn::cmd::SXCH);
    field<p::finished>(m) = static_cast<short>(finished ? 1 : 0);
    field<p::skill_job_list>(m).assign(jobs.begin(), jobs.end());
    ASSERT_TRUE(m.write(client_));
  }
  // Answers node messages: `jobs` first, then nothing with finished 1; collects results
  // until the node closes. Returns the demands of the node's messages.
  std::vector<int> run_client(const std::vector<qbn::skill_job>& jobs,
                              std::vector<qbn::skill_result>& results) {
    std::vector<int> demands;
    for (int i = 0; i < 1000; ++i) {
      node_sxch m;
      if (!m.read(client_)) break;
      demands.push_back(field<p::num_jobs>(m));
      for (const auto& r : field<p::skill_result_list>(m)) results.push_back(r);
      send_sxch(true, i == 0 ? jobs : std::vector<qbn::skill_job>{});
    }
    return demands;
  }
};

TEST_F(SkprService, InitFailureIsOneMessage) {
  start_skpr("refuse");
  node_sxch m;
  ASSERT_TRUE(m.read(client_));
  EXPECT_EQ(field<p::num_jobs>(m), -1);
  EXPECT_EQ(field<p::finished>(m), 1);
  ASSERT_EQ(field<p::skill_result_list>(m).size(), 1u);
  EXPECT_EQ(field<p::skill_result_list>(m)[0], (qbn::skill_result{-1, "no: refuse", 0}));
  EXPECT_TRUE(closed_without_more());
  EXPECT_EQ(wait_exit(), 0);
  EXPECT_EQ(resources_now().num_clients, 0);
}

// Allowance 3 (three community threads, one client): every message asks for 6.
TEST_F(SkprService, JobsRunAndRepeatedIdsRunTwice) {
  s_.res->num_threads_comm = 3;
  start_skpr("go");
  std::vector<qbn::skill_result> results;
  // The repeated id comes once the first run of it has been delivered: a job is known by its id
  // while it runs, so two runs of one id at once could end the service before the second.
  std::vector<int> demands;
  bool repeated = false;
  for (int i = 0; i < 1000; ++i) {
    node_sxch m;
    if (!m.read(client_)) break;
    demands.push_back(field<p::num_jobs>(m));
    bool first_done = false;
    for (const auto& r : field<p::skill_result_list>(m)) {
      results.push_back(r);
      first_done = first_done || r.id_job == 1;
    }
    if (i == 0) {
      send_sxch(false, {{1, "a"}, {2, "throw"}, {3, "c"}});
    } else if (first_done && !repeated) {
      send_sxch(false, {{1, "b"}});
      repeated = true;
    } else {
      send_sxch(repeated, {});
    }
  }
  ASSERT_TRUE(repeated);
  ASSERT_FALSE(demands.empty());
  for (int d : demands) EXPECT_EQ(d, 6);
  EXPECT_EQ(wait_exit(), 0);
  std::multimap<int, qbn::skill_result> by_id;
  for (const auto& r : results) by_id.emplace(r.id_job, r);
  EXPECT_EQ(by_id.count(1), 2u) << "an id sent twice runs twice";
  ASSERT_EQ(by_id.count(2), 1u);
  EXPECT_EQ(by_id.find(2)->second.output, "") << "a throwing job keeps its result as it stood";
  ASSERT_EQ(by_id.count(3), 1u);
  EXPECT_EQ(by_id.find(3)->second, (qbn::skill_result{3, "c", 3}));
  EXPECT_NE(log_text().find("exec_job raised: skill broke"), std::string::npos);
  EXPECT_EQ(resources_now().num_threads_comm_in_use, 0);
}

TEST_F(SkprService, NoThreadsEndsBeforeTheFirstMessage) {
  s_.res->num_threads_comm = 0;
  start_skpr("go");
  EXPECT_TRUE(closed_without_more());
  EXPECT_EQ(wait_exit(), 0);
  EXPECT_NE(log_text().find("SKPR(tess@desk, fetcher): no resources"), std::string::npos);
}

TEST_F(SkprService, SigtermCancelsThroughTheSkill) {
  start_skpr("go");
  node_sxch m;
  ASSERT_TRUE(m.read(client_));
  send_sxch(false, {{1, "wait"}});
  for (int i = 0; i < kExitLimit * 100 && resources_now().num_threads_comm_in_use == 0; ++i)
    usleep(10000);
  kill(child_, SIGTERM);
  EXPECT_EQ(wait_exit(), 0);
  EXPECT_NE(log_text().find("SKPR(tess@desk, fetcher): cancelled"), std::string::npos);
  EXPECT_EQ(resources_now().num_clients, 0);
}

// A client that closes its connection while its jobs run: the skill is cancelled, the queued
// jobs never start, and the service ends with the client withdrawn. Four jobs are enough for
// the fetcher (twice the allowance), so it only waits for results.
TEST_F(SkprService, AClientThatClosesCancelsItsJobs) {
  start_skpr("go");
  node_sxch m;
  ASSERT_TRUE(m.read(client_));
  send_sxch(false, {{1, "wait"}, {2, "wait"}, {3, "c"}, {4, "d"}});
  for (int i = 0; i < kExitLimit * 100 && resources_now().num_threads_comm_in_use < 2; ++i)
    usleep(10000);
  expect_leaving_client_cancels("SKPR");
}

TEST_F(SkprService, FatalSignalIsLoggedAndKills) {
  start_skpr("go");
  node_sxch m;
  ASSERT_TRUE(m.read(client_));
  kill(child_, SIGABRT);
  EXPECT_EQ(wait_exit(), -2) << "ends by the signal";
  EXPECT_NE(log_text().find("SKPR: signal 6."), std::string::npos);
}

TEST_F(SkprService, PlgnOfTheBuiltinSkillAnswersVersion0) {
  s_.skills.reset_to_builtin();
  start_command(qbn::cmd::PLGN);
  qbn::s2c_c_gvar<qbn::msg::plgn_req> req;
  field<p::skill_name>(req) = "ph4_core";
  ASSERT_TRUE(req.write(client_));
  qbn::s2c_c_gvar<qbn::msg::plgn_rep> reply;
  ASSERT_TRUE(reply.read(client_));
  EXPECT_EQ(field<p::version>(reply), 0u);
  EXPECT_EQ(field<p::pid>(reply), child_);
  EXPECT_TRUE(closed_without_more());
  EXPECT_EQ(wait_exit(), 0);
  EXPECT_NE(log_text().find("PLGN: probe_plugin returned 0 (fail)"), std::string::npos);
}

}  // namespace
}  // namespace jobs_test
