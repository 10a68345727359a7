// Conversations of the skill service with a skill object of the test: PLGN, a failing init,
// the demand, repeated ids, an exec_job that throws, and a cancel through the skill.
#include "jobs/skpr_service.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <stdexcept>

#include "jobs/job_services.h"
#include "jobs/tests/service_fixture.h"
#include "node/config.h"
#include "node/startup.h"
#include "protocol/property_access.h"
#include "util/memory_budget.h"

namespace jobs_test {
namespace skpr_service_test {

namespace p = qbn::prop;
using node_sxch = qbn::s2c_c_gvar<qbn::msg::sxch_node>;

// Echoes its input with the job id as value; "throw" raises, "wait" runs until the cancel,
// "after:<path>" until the file it names is there.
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
    if (std::string(input).rfind("after:", 0) == 0)
      for (int i = 0; i < kExitLimit * 100 && access(input + 6, F_OK) != 0; ++i) usleep(10000);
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
  // With `service_memory` set, the service's memory bound is set first, as PLGN sets it.
  void start_skpr(const std::string& request, short strict = 0, bool service_memory = false) {
    start([service_memory](ph::padj::server& s, int fd) {
      if (service_memory)
        kiv::memory_budget::set_bound(std::int64_t{qbn::node_config.service_memory} << 20);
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

// The skill service's store counts against the memory bound as the project service's does:
// under 1 MB an SXCH of 900 jobs runs, and once delivered another (the inputs and results
// leave the store); one of 1,100 is refused whole, each job answered once as a failed job
// (no output, value 0), and the session goes on.
TEST_F(SkprService, AnSxchBeyondTheBoundIsAnsweredAndTheSessionGoesOn) {
  const struct step {
    const char* name;
    int first, count;
    bool ran;
  } steps[] = {
      {"900 jobs within the bound", 1, 900, true},
      {"900 more, once the first are delivered", 1001, 900, true},
      {"1,100 jobs beyond it", 2001, 1100, false},
      {"the session goes on", 4001, 2, true},
  };
  qbn::node_config.service_memory = 1;
  start_skpr("go", 0, true);
  std::map<int, std::vector<qbn::skill_result>> answers;
  std::size_t next = 0;
  const auto row_answered = [&] {
    if (next == 0) return true;
    const step& st = steps[next - 1];
    for (int id = st.first; id < st.first + st.count; ++id)
      if (answers.count(id) == 0) return false;
    return true;
  };
  for (int i = 0; i < 100000; ++i) {
    node_sxch m;
    if (!m.read(client_)) break;
    for (const auto& r : field<p::skill_result_list>(m)) answers[r.id_job].push_back(r);
    if (!row_answered()) {
      send_sxch(true, {});  // finished while waiting: the node waits for results
    } else if (next < std::size(steps)) {
      std::vector<qbn::skill_job> jobs;
      for (int id = steps[next].first; id < steps[next].first + steps[next].count; ++id)
        jobs.push_back({id, "in"});
      send_sxch(false, jobs);
      ++next;
    } else {
      send_sxch(true, {});
    }
  }
  EXPECT_EQ(wait_exit(), 0);
  EXPECT_EQ(next, std::size(steps));
  for (const step& st : steps)
    for (int id = st.first; id < st.first + st.count; ++id) {
      const auto& got = answers[id];
      ASSERT_EQ(got.size(), 1u) << st.name << ", job " << id << ": answered once";
      EXPECT_EQ(got[0], (st.ran ? qbn::skill_result{id, "in", static_cast<double>(id)}
                                : qbn::skill_result{id, "", 0}))
          << st.name << ", job " << id;
    }
  const std::string log = log_text();
  EXPECT_NE(log.find("SKPR(tess@desk, fetcher): SXCH of 1100 jobs refused: the job store would "
                     "hold 1.1 MB, beyond the memory bound of 1 MB.\n"),
            std::string::npos);
  EXPECT_EQ(log.find("working on job 2001,"), std::string::npos);
}

// As in the project service, refused ids that do not count up are kept past the runs the
// memory holds (4,096 under 1 MB): each job of the refused SXCH is answered once as a failed
// job, in the order sent, whatever its ids; the job sent before it is answered and the session
// goes on.
TEST_F(SkprService, RefusedJobsAreAnsweredWhateverTheirIds) {
  const struct {
    const char* name;
    std::int32_t (*id)(int i);
  } rows[] = {
      {"10,000 even ids", [](int i) { return 10 + 2 * i; }},
      {"10,000 ids counting down", [](int i) { return 30000 - i; }},
  };
  constexpr int kRefused = 10000;
  qbn::node_config.service_memory = 1;
  for (const auto& r : rows) {
    std::vector<qbn::skill_job> refused;
    for (int i = 0; i < kRefused; ++i) refused.push_back({r.id(i), "in"});
    start_skpr("go", 0, true);
    std::vector<qbn::skill_result> answers;
    for (int i = 0; i < 100000; ++i) {
      node_sxch m;
      if (!m.read(client_)) break;
      for (const auto& x : field<p::skill_result_list>(m)) answers.push_back(x);
      if (i == 0) {
        send_sxch(false, {{1, "before"}});
      } else if (i == 1) {
        send_sxch(false, refused);
      } else {
        send_sxch(true, i == 2 ? std::vector<qbn::skill_job>{{3, "later"}}
                               : std::vector<qbn::skill_job>{});
      }
    }
    EXPECT_EQ(wait_exit(), 0) << r.name;
    std::vector<std::int32_t> failed_ids;
    int before = 0, later = 0, other = 0;
    for (const auto& a : answers) {
      if (a == qbn::skill_result{1, "before", 1}) {
        ++before;
      } else if (a == qbn::skill_result{3, "later", 3}) {
        ++later;
      } else if (a.output.empty() && a.value == 0) {
        failed_ids.push_back(a.id_job);
      } else {
        ++other;
      }
    }
    EXPECT_EQ(before, 1) << r.name << ": the job before the refused SXCH answered once";
    EXPECT_EQ(later, 1) << r.name << ": the session goes on";
    EXPECT_EQ(other, 0) << r.name;
    std::vector<std::int32_t> sent;
    for (const auto& j : refused) sent.push_back(j.id_job);
    EXPECT_TRUE(failed_ids == sent) << r.name << ": " << failed_ids.size() << " failed answers for "
                                    << sent.size() << " refused jobs, each once, in the order sent";
    const std::string log = log_text();
    EXPECT_NE(log.find("SXCH of 10000 jobs refused"), std::string::npos) << r.name;
    EXPECT_EQ(log.find("cannot be answered"), std::string::npos) << r.name;
    end_row();
  }
}

// Under a bound of 64 MB an SXCH of three million jobs is judged by its count and its records
// read past: the service stays well within the bound (the list kept whole took it past 350 MB
// and held 250 MB for the session's life), each job is answered as a failed job, and the
// session goes on.
TEST_F(SkprService, AHugeSxchIsRefusedWithinTheBound) {
  constexpr std::int64_t kBound = std::int64_t{64} << 20;
  constexpr std::int64_t kMargin = std::int64_t{16} << 20;
  constexpr int kJobs = 3'000'016;
  qbn::node_config.service_memory = 64;
  start_skpr("go", 0, true);
  node_sxch first;
  ASSERT_TRUE(first.read(client_));
  const std::int64_t before = child_memory("VmRSS");
  ASSERT_GT(before, 0);
  {
    qbn::wire_out out(client_);
    bool ok = qbn::write_obj(out, qbn::magic_svar) && qbn::write_obj(out, qbn::cmd::SXCH) &&
              qbn::write_obj(out, static_cast<short>(0)) &&
              qbn::write_obj(out, static_cast<short>(0)) && qbn::write_obj(out, kJobs);
    for (int id = 1; ok && id <= kJobs; ++id) ok = qbn::write_obj(out, qbn::skill_job{id, ""});
    ASSERT_TRUE(ok && out.flush());
  }
  {
    qbn::wire_in in(client_, 6);
    std::int32_t demand, n;
    short finished;
    ASSERT_TRUE(qbn::read_obj(in, demand) && qbn::read_obj(in, finished) &&
                qbn::read_obj(in, n));
    ASSERT_EQ(n, kJobs);
    in.expect(16 * static_cast<std::size_t>(n));
    qbn::skill_result r;
    int wrong = 0;
    for (int i = 0; i < n; ++i) {
      ASSERT_TRUE(qbn::read_obj(in, r));
      if (!(r == qbn::skill_result{i + 1, "", 0})) ++wrong;
    }
    EXPECT_EQ(wrong, 0) << "every job answered as a failed job, in order";
  }
  const std::int64_t peak = child_memory("VmHWM");
  EXPECT_LT(peak - before, kBound + kMargin)
      << "the service grew by " << (peak - before) / 1024 << " KiB";
  send_sxch(true, {{kJobs + 1, "on"}});
  std::vector<qbn::skill_result> results;
  run_client({}, results);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0], (qbn::skill_result{kJobs + 1, "on", kJobs + 1})) << "the session goes on";
  EXPECT_EQ(wait_exit(), 0);
  EXPECT_NE(log_text().find("SXCH of 3000016 jobs refused: the job store would hold 2929.8 MB, "
                            "beyond the memory bound of 64 MB."),
            std::string::npos);
}

// SXCHs that end the service, each with its line: one whose job count the wire does not take
// says why (the SXCH's values cannot be read; no system error stands behind it), and so does
// one that the client's FIN cuts short; one refused beyond the memory bound whose ids cannot
// be kept (tmp_dir missing) counts the job of the SXCH before it, still running, that ends
// with it.
TEST_F(SkprService, AnSxchThatEndsTheServiceSaysWhy) {
  qbn::node_config.service_memory = 1;
  qbn::node_config.tmp_dir = (dir_ / "missing").string();
  std::vector<qbn::skill_job> refused;
  for (int i = 0; i < 10000; ++i) refused.push_back({2 * i, "in"});
  const struct {
    const char* name;
    std::function<void()> send;
    std::string line;
  } rows[] = {
      {"a count one past the wire's bound",
       [&] {
         qbn::wire_out out(client_);
         ASSERT_TRUE(qbn::write_obj(out, qbn::magic_svar) && qbn::write_obj(out, qbn::cmd::SXCH) &&
                     qbn::write_obj(out, static_cast<short>(0)) &&
                     qbn::write_obj(out, static_cast<short>(0)) &&
                     qbn::write_obj(out, std::int32_t{6710887}) && out.flush());
       },
       "SKPR(tess@desk, fetcher): couldn't read SXCH(fetch_jobs): its count of 6710887 jobs is "
       "beyond the wire's bound of 6710886\n"},
      {"one of its two jobs, then the client's FIN",
       [&] {
         qbn::wire_out out(client_);
         ASSERT_TRUE(qbn::write_obj(out, qbn::magic_svar) && qbn::write_obj(out, qbn::cmd::SXCH) &&
                     qbn::write_obj(out, static_cast<short>(0)) &&
                     qbn::write_obj(out, static_cast<short>(0)) &&
                     qbn::write_obj(out, std::int32_t{2}) &&
                     qbn::write_obj(out, qbn::skill_job{1, "in"}) && out.flush());
         shutdown(client_, SHUT_WR);
       },
       "SKPR(tess@desk, fetcher): couldn't read SXCH(fetch_jobs): the client has closed the "
       "connection\n"},
      {"refused ids without their file",
       [&] {
         send_sxch(false, {{1, "wait"}});
         node_sxch next;
         ASSERT_TRUE(next.read(client_)) << "one job is below the demand: the node asks again";
         send_sxch(false, refused);
       },
       "SKPR(tess@desk, fetcher): 10000 refused jobs cannot be answered, their ids could not be "
       "kept in a file under " +
           qbn::node_config.tmp_dir +
           ": No such file or directory: the service ends; other jobs of the client that end "
           "with it: 1.\n"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    start_skpr("go", 0, true);
    node_sxch first;
    ASSERT_TRUE(first.read(client_));
    r.send();
    EXPECT_EQ(wait_exit(), 0) << "the service ends";
    const std::string log = log_text();
    EXPECT_NE(log.find(r.line), std::string::npos) << log;
    end_row();
  }
}

// A skill client that shuts its sending side after its SXCH marked finished has left: the node
// answers every SXCH of its own with one, so jobs still queued or running when it sees the FIN
// are cancelled and no SXCH carries them; with every job done by then, results ready before
// it went out in the node's SXCH, and those finished after that SXCH, which the client has not
// answered, come in one more; then the connection closes. A client that reads after its FIN
// gets them.
TEST_F(SkprService, AClientThatShutsItsSendingSideAfterItsLastJobs) {
  const std::string gate = (dir_ / "gate").string();
  const struct {
    const char* name;
    std::vector<qbn::skill_job> jobs;
    bool gated;       // the last job ends once the node's SXCH with the first result is read
    int done;         // jobs done before the FIN
    std::vector<std::int32_t> results;  // the ids the client gets
  } rows[] = {
      {"a job still running", {{1, "wait"}}, false, 0, {}},
      {"every job done", {{1, "in"}}, false, 1, {1}},
      {"every job done, the last after the node's SXCH", {{1, "in"}, {2, "after:" + gate}}, true,
       2, {1, 2}},
      {"a job still running beside one done", {{1, "in"}, {2, "wait"}}, true, 1, {1}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    std::filesystem::remove(gate);
    start_skpr("go");
    node_sxch first;
    ASSERT_TRUE(first.read(client_));
    send_sxch(true, r.jobs);
    std::vector<std::int32_t> got;
    if (r.gated) {
      node_sxch m;
      ASSERT_TRUE(m.read(client_));
      for (const auto& x : field<p::skill_result_list>(m)) got.push_back(x.id_job);
      ASSERT_EQ(got, std::vector<std::int32_t>{1}) << "the first result alone";
      std::ofstream(gate).put('x');
    }
    const std::string mark = r.done == 0 ? "working on job 1," : " inserting result.";
    const int marks = r.done == 0 ? 1 : r.done;
    for (int i = 0; i < kExitLimit * 100 && occurrences(log_text(), mark) < marks; ++i)
      usleep(10000);
    ASSERT_EQ(occurrences(log_text(), mark), marks) << log_text();
    shutdown(client_, SHUT_WR);
    for (int i = 0; i < 100; ++i) {
      node_sxch m;
      if (!m.read(client_)) break;
      for (const auto& x : field<p::skill_result_list>(m)) {
        got.push_back(x.id_job);
        ASSERT_TRUE(x.id_job >= 1 && x.id_job <= static_cast<int>(r.jobs.size())) << x.id_job;
        EXPECT_EQ(x, (qbn::skill_result{x.id_job, r.jobs[x.id_job - 1].input, x.id_job * 1.0}));
      }
    }
    EXPECT_EQ(got, r.results);
    EXPECT_TRUE(closed_without_more());
    EXPECT_EQ(wait_exit(), 0);
    const std::string log = log_text();
    EXPECT_EQ(log.find("SKPR(tess@desk, fetcher): the client has closed the connection, its "
                       "jobs are cancelled.") != std::string::npos,
              r.done < static_cast<int>(r.jobs.size()))
        << log;
    end_row();
  }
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
