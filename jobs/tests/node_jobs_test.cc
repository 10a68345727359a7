// The job services of the real node on 127.0.0.1: a project service whose jobs fail in the
// calculation core on a project it cannot read (each saying why), PLGN of the built-in skill,
// the test plug-in through PLGN and SKPR, the deadline before a service accepts its client (a
// stall is cut, a slow transfer is not), the client beyond the last place, a client that
// leaves in the middle of its jobs, one that only half-closes after its last, and one reset
// while its last results are written.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include "jobs/tests/scene_projects.h"
#include "jobs/tests/sprj_client.h"
#include "node/connection.h"
#include "node/tests/node_process.h"
#include "protocol/catalogue.h"
#include "protocol/info_lists.h"
#include "protocol/job_lists.h"
#include "protocol/property_access.h"

namespace node_jobs_test {

namespace p = qbn::prop;
namespace fs = std::filesystem;
namespace msg = qbn::msg;

const char* const ready = " parent server: accept...";
constexpr int kReadLimit = 20;  // seconds a reply may take
constexpr std::uint32_t kUser = 0x1234;

// With a `receive_buffer` and `segment` size (bytes, 0: the kernel's) set before the connect.
int connect_node(int port, int receive_buffer = 0, int segment = 0) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (receive_buffer > 0)
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  if (segment > 0) setsockopt(fd, IPPROTO_TCP, TCP_MAXSEG, &segment, sizeof segment);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  timeval limit{kReadLimit, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  return fd;
}

// One value of the node's own tables, by a value query on a connection of its own.
template <typename P>
bool query(int port, typename P::value_type& value) {
  const int fd = connect_node(port);
  if (fd < 0) return false;
  qbn::s2c_c_gvar<msg::L<P>> reply;
  const bool ok = qbn::c2s_c_gvar<msg::L<P>>().write(fd) && reply.read(fd);
  close(fd);
  value = field<P>(reply);
  return ok;
}

bool closed_without_more(int fd) {
  char b;
  return recv(fd, &b, 1, 0) == 0;
}

// True when the node has closed the connection without a byte, or reset it; false when it sent
// something or nothing came within the read limit.
bool closed_without_reply(int fd) {
  char b;
  const ssize_t n = recv(fd, &b, 1, 0);
  return n == 0 || (n < 0 && errno == ECONNRESET);
}

using jobs_test::scene_project;

// The table of the node's thread accounting once no client is registered any more; false when
// clients were still registered after 10 seconds.
bool no_client_left(int port, qbn::resources& res) {
  for (int i = 0; i < 1000; ++i) {
    if (!query<qbn::prop::resources>(port, res)) return false;
    if (res.num_clients == 0) return true;
    usleep(10000);
  }
  return false;
}

class NodeJobs : public testing::Test {
 protected:
  // The node with two community threads; its chief at 127.0.0.1:chief_port (its own port
  // by default).
  void start(node_test::node_process& n, std::vector<std::string> more = {}, int chief_port = 0) {
    std::vector<std::string> args = n.safe_args();
    for (const char* a : {"-num_threads_comm", "2", "-chief_host", "127.0.0.1", "-loglevel", "LOG_DEBUG"})
      args.push_back(a);
    args.push_back("-chief_port");
    args.push_back(std::to_string(chief_port != 0 ? chief_port : n.port()));
    args.insert(args.end(), more.begin(), more.end());
    n.start(args);
    ASSERT_TRUE(n.wait_for(n.log(), ready)) << n.err_text();
  }
  // The same with the test skill "alpha" (or another) in a plugin directory of the node's own.
  void start_with_plugin_alpha(node_test::node_process& n,
                               const char* plugin = SKILL_PLUGIN_ALPHA,
                               std::vector<std::string> more = {}) {
    const fs::path plugins = n.dir() / "plugins";
    fs::create_directories(plugins);
    const fs::path copy = plugins / fs::path(plugin).filename();
    fs::copy_file(plugin, copy);
    // A plug-in its group may write is not loaded: modes fixed, whatever the umask.
    fs::permissions(plugins, fs::perms(0755));
    fs::permissions(copy, fs::perms(0755));
    more.insert(more.begin(), {"-plugin_dir", plugins.string()});
    start(n, more);
  }
  // A brute-force project service of the synthetic scene (24 frames, 30 points) on a new
  // connection to `n`, whose reads wait up to two minutes (its jobs solve under the
  // sanitizers); -1 when it could not be opened.
  int open_scene_service(node_test::node_process& n, jobs_test::sprj_reply& reply) {
    const int fd = connect_node(n.port());
    if (fd < 0) return -1;
    timeval limit{120, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    qbn::s2c_c_gvar<msg::m4xp_rep> caps;
    if (!jobs_test::open_project_service(fd, kUser, qbn::opt_brute_force, scene_project(24, 30),
                                         caps, reply)) {
      close(fd);
      return -1;
    }
    return fd;
  }
};

// The chief's end of the thread-use reports: a UDP socket on 127.0.0.1.
class chief_udp {
 public:
  chief_udp() {
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    timeval limit{kReadLimit, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  }
  ~chief_udp() { close(fd_); }
  int port() const { return port_; }
  // The community and privileged counts of the next UAC2 of `user`; false when none came
  // (with `wait` false: when none is there).
  bool next(std::uint32_t user, int& comm, int& priv, bool wait = true) {
    for (int i = 0; i < 100; ++i) {
      qbn::udp_buffer<256> b;
      const ssize_t n = recv(fd_, b.data, sizeof b.data, wait ? 0 : MSG_DONTWAIT);
      if (n <= 0) return false;
      b.received(static_cast<int>(n));
      unsigned int magic = 0, word = 0;
      qbn::c2s_svar<msg::uac2> d;
      if (qbn::read_obj(b, magic) && qbn::read_obj(b, word) && d.read(b) &&
          word == qbn::cmd::UAC2 && field<p::id_user>(d) == user) {
        comm = field<p::num_threads_comm>(d);
        priv = field<p::num_threads_priv>(d);
        return true;
      }
    }
    return false;
  }

 private:
  int fd_;
  int port_;
};

TEST_F(NodeJobs, ProjectServiceJobsOfAnUnreadableProjectFail) {
  node_test::node_process n("jobs_sprj");
  chief_udp chief;
  start(n, {}, chief.port());
  const int fd = connect_node(n.port());
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(qbn::c2s_svar<msg::none>(qbn::cmd::M4XP).write(fd));
  qbn::s2c_c_gvar<msg::m4xp_rep> caps;
  ASSERT_TRUE(caps.read(fd));
  qbn::c2s_svar<msg::sprj_req> req(qbn::cmd::SPRJ);
  field<p::id_user>(req) = kUser;
  field<p::user>(req) = "tess";
  field<p::host>(req) = "desk";
  field<p::optimization_mode>(req) = qbn::opt_brute_force;
  field<p::m4x_project>(req) = "project";
  ASSERT_TRUE(req.write(fd));
  qbn::s2c_c_gvar<msg::sprj_rep> reply;
  ASSERT_TRUE(reply.read(fd));
  const int service = field<p::pid>(reply);
  EXPECT_NE(service, n.pid());

  // During the service: computational, and the client registered.
  qbn::process_list procs;
  ASSERT_TRUE(query<qbn::prop::process_list>(n.port(), procs));
  const qbn::process_entry* e = procs.lookup(service);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->state, qbn::ps_computational);
  qbn::resources res;
  ASSERT_TRUE(query<qbn::prop::resources>(n.port(), res));
  ASSERT_EQ(res.num_clients, 1);
  EXPECT_EQ(res.clients[0], kUser);

  std::map<int, qbn::m4x_result> results;
  const int end_finished = jobs_test::brute_force_client(fd, {{1, "modifier"}, {2, "m"}}, results);
  EXPECT_EQ(end_finished, 1);
  ASSERT_EQ(results.size(), 2u);
  for (const auto& [id, r] : results) {
    EXPECT_TRUE(std::isinf(r.dev)) << id;
    EXPECT_EQ(r.n_contrib, 0) << id;
  }
  EXPECT_TRUE(closed_without_more(fd));
  close(fd);
  ASSERT_TRUE(n.wait_for(n.log(), "SPRJ: exit.")) << n.log_text();
  for (int i = 0; i < 500; ++i) {  // the end sequence withdraws the client before the exit line
    ASSERT_TRUE(query<qbn::prop::resources>(n.port(), res));
    if (res.num_clients == 0) break;
    usleep(10000);
  }
  EXPECT_EQ(res.num_clients, 0);
  // Each failure names its job and its reason: the project's first bytes are no element id.
  for (const auto& [id, r] : results)
    EXPECT_NE(n.log_text().find(") caught an unexpected exception, job " + std::to_string(id) +
                                ": bad index value:node::read_tag: got 29296, expected 11470\n"),
              std::string::npos)
        << id << "\n" << n.log_text();
  // The service has ended: what the chief heard last of the user on this node is 0 and 0.
  int comm = -1, priv = -1;
  ASSERT_TRUE(chief.next(kUser, comm, priv));
  for (int i = 0; i < 100 && chief.next(kUser, comm, priv, false); ++i) {
  }
  EXPECT_EQ(comm, 0);
  EXPECT_EQ(priv, 0);
}

// Opens a project service for `user`; the service's process id and the threads its reply
// reserves, or false.
bool open_project_service(int port, std::uint32_t user, int& fd, int& pid, int& reserved) {
  fd = connect_node(port);
  if (fd < 0) return false;
  qbn::s2c_c_gvar<msg::m4xp_rep> caps;
  qbn::c2s_svar<msg::sprj_req> req(qbn::cmd::SPRJ);
  field<qbn::prop::id_user>(req) = user;
  field<qbn::prop::user>(req) = "tess";
  field<qbn::prop::host>(req) = "desk";
  field<qbn::prop::optimization_mode>(req) = 1;
  field<qbn::prop::m4x_project>(req) = "project";
  qbn::s2c_c_gvar<msg::sprj_rep> reply;
  if (!qbn::c2s_svar<msg::none>(qbn::cmd::M4XP).write(fd) || !caps.read(fd) ||
      !req.write(fd) || !reply.read(fd))
    return false;
  pid = field<qbn::prop::pid>(reply);
  reserved = field<qbn::prop::num_threads_reserved>(reply);
  return true;
}

TEST_F(NodeJobs, KilledServicesFreeTheirThreads) {
  node_test::node_process n("jobs_killed");
  chief_udp chief;
  start(n, {"-num_threads_comm", "4"}, chief.port());
  for (std::uint32_t user = 1; user <= 4; ++user) {
    int fd = -1, pid = 0, reserved = 0;
    ASSERT_TRUE(open_project_service(n.port(), user, fd, pid, reserved)) << user;
    ASSERT_GT(pid, 0) << user;
    ASSERT_EQ(kill(pid, SIGKILL), 0) << user;
    close(fd);
  }
  qbn::resources res;
  for (int i = 0; i < 500; ++i) {
    ASSERT_TRUE(query<qbn::prop::resources>(n.port(), res));
    if (res.num_clients == 0) break;
    usleep(10000);
  }
  EXPECT_EQ(res.num_clients, 0) << n.log_text();
  int fd = -1, pid = 0, reserved = 0;
  ASSERT_TRUE(open_project_service(n.port(), 5, fd, pid, reserved));
  EXPECT_EQ(reserved, 4) << "the fifth client has the node's threads to itself";
  close(fd);
  EXPECT_NE(n.log_text().find("ended without withdrawing: client 4 released"), std::string::npos)
      << n.log_text();
}

// A service whose client says nothing more ends when its node stops.
TEST_F(NodeJobs, AServiceEndsWithItsNode) {
  node_test::node_process n("jobs_orphan");
  chief_udp chief;
  start(n, {}, chief.port());
  int fd = -1, pid = 0, reserved = 0;
  ASSERT_TRUE(open_project_service(n.port(), 6, fd, pid, reserved));
  ASSERT_GT(pid, 0);
  n.signal(SIGTERM);
  EXPECT_EQ(n.wait_exit(kReadLimit), 0) << n.log_text();
  bool gone = false;
  for (int i = 0; i < 500 && !(gone = !node_test::process_alive(pid)); ++i) usleep(10000);
  if (!gone) kill(pid, SIGKILL);
  EXPECT_TRUE(gone) << "the service outlived its node\n" << n.log_text();
  close(fd);
}

// PLGN of a skill by its identifier; the reply, and the connection's state afterwards.
qbn::s2c_c_gvar<msg::plgn_rep> plgn(int fd, const std::string& skill) {
  qbn::c2s_svar<msg::plgn_req> req(qbn::cmd::PLGN);
  field<p::skill_name>(req) = skill;
  EXPECT_TRUE(req.write(fd));
  qbn::s2c_c_gvar<msg::plgn_rep> reply;
  EXPECT_TRUE(reply.read(fd));
  return reply;
}

// SKPR of the test user for `project`, the skill's first message.
qbn::c2s_svar<msg::skpr_req> skpr_request(const std::string& project) {
  qbn::c2s_svar<msg::skpr_req> req(qbn::cmd::SKPR);
  field<p::id_user>(req) = kUser;
  field<p::user>(req) = "tess";
  field<p::host>(req) = "desk";
  field<p::m4x_project>(req) = project;
  return req;
}

TEST_F(NodeJobs, PlgnOfTheBuiltinSkill) {
  node_test::node_process n("jobs_plgn");
  start(n);
  const int fd = connect_node(n.port());
  ASSERT_GE(fd, 0);
  const auto reply = plgn(fd, "ph4_core");
  EXPECT_EQ(field<p::version>(reply), 0u);
  EXPECT_GT(field<p::pid>(reply), 0);
  EXPECT_NE(field<p::pid>(reply), n.pid());
  EXPECT_TRUE(closed_without_more(fd));
  close(fd);
}

TEST_F(NodeJobs, TestPluginThroughPlgnAndSkpr) {
  node_test::node_process n("jobs_skpr");
  start_with_plugin_alpha(n);
  const int fd = connect_node(n.port());
  ASSERT_GE(fd, 0);
  const auto reply = plgn(fd, "alpha");
  EXPECT_EQ(field<p::version>(reply), 0x01020304u);
  auto req = skpr_request("init");
  ASSERT_TRUE(req.write(fd));
  std::map<int, qbn::skill_result> results;
  for (int i = 0; i < 1000; ++i) {
    qbn::s2c_c_gvar<msg::sxch_node> m;
    if (!m.read(fd)) break;
    for (const auto& r : field<p::skill_result_list>(m)) results[r.id_job] = r;
    qbn::c2s_svar<msg::sxch_client> out(qbn::cmd::SXCH);
    field<p::finished>(out) = 1;
    if (i == 0) field<p::skill_job_list>(out) = {{{4, "four"}, {9, "nine"}}};
    ASSERT_TRUE(out.write(fd));
  }
  close(fd);
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[4], (qbn::skill_result{4, "four", 4}));
  EXPECT_EQ(results[9], (qbn::skill_result{9, "nine", 9}));
  EXPECT_TRUE(n.wait_for(n.log(), "SKPR: exit.")) << n.log_text();
}

// A skill that fails says so: an init that throws is answered as one that refuses, with its
// text in the answer and the log; a fault (of memory, arithmetic or instruction, or a stack run
// out) or an abort in a job is logged by the service's relay with the job it hit and the other
// jobs that end with the service, a fault on a thread of the skill's own with the jobs that
// end. The node goes on serving.
TEST_F(NodeJobs, ASkillThatFailsSaysSo) {
  struct fault_row {
    const char* what;
    const char* request;
    std::vector<qbn::skill_job> jobs;
    bool init_answer;  // the client gets the answer of a refused init
    std::vector<std::string> lines;
  };
  const fault_row rows[] = {
      {"init throws", "throw", {}, true,
       {"SKPR(tess@desk, fetcher): init raised: the skill's init broke",
        "SKPR(tess@desk, fetcher): init failed", "SKPR: exit."}},
      {"a fault in a job", "go", {{1, "wait"}, {2, "segv"}}, false,
       {"SKPR: signal 11.",
        "SKPR(tess@desk, worker[",
        "]): job 2: signal 11, the service ends; other jobs of the client that end with it: 1."}},
      {"a job that runs out of stack", "go", {{1, "wait"}, {3, "recurse"}}, false,
       {"SKPR: signal 11.",
        "]): job 3: signal 11, the service ends; other jobs of the client that end with it: 1."}},
      {"an abort in a job", "go", {{5, "abort"}}, false,
       {"SKPR: signal 6.",
        "]): job 5: signal 6, the service ends; other jobs of the client that end with it: 0."}},
      {"a division by zero in a job", "go", {{6, "fpe"}}, false,
       {"SKPR: signal 8.",
        "]): job 6: signal 8, the service ends; other jobs of the client that end with it: 0."}},
      {"an illegal instruction in a job", "go", {{7, "trap"}}, false,
       {"SKPR: signal 4.",
        "]): job 7: signal 4, the service ends; other jobs of the client that end with it: 0."}},
      {"a fault on a thread the skill started", "go", {{8, "thread-segv"}}, false,
       {"SKPR: signal 11.",
        "SKPR(tess@desk): signal 11 on a thread that runs no job, the service ends; jobs of the "
        "client that end with it: 1."}},
  };
  node_test::node_process n("jobs_skill_faults");
  {
    // The node's threads start as in the plain build, without a signal stack of the address
    // sanitizer's: the stack run out reaches the service's handler only on its own.
    const char* given = std::getenv("ASAN_OPTIONS");
    const std::string saved = given != nullptr ? given : "";
    setenv("ASAN_OPTIONS", (saved.empty() ? "" : saved + ":").append("use_sigaltstack=0").c_str(),
           1);
    start_with_plugin_alpha(n, SKILL_PLUGIN_FAULTS);
    if (given != nullptr)
      setenv("ASAN_OPTIONS", saved.c_str(), 1);
    else
      unsetenv("ASAN_OPTIONS");
  }
  for (const fault_row& r : rows) {
    SCOPED_TRACE(r.what);
    const int fd = connect_node(n.port());
    ASSERT_GE(fd, 0);
    auto reply = plgn(fd, "faults");
    EXPECT_EQ(field<p::version>(reply), 0x00010000u);
    auto req = skpr_request(r.request);
    ASSERT_TRUE(req.write(fd));
    qbn::s2c_c_gvar<msg::sxch_node> m;
    ASSERT_TRUE(m.read(fd)) << n.log_text();
    if (r.init_answer) {
      EXPECT_EQ(field<p::num_jobs>(m), -1);
      EXPECT_EQ(field<p::finished>(m), 1);
      EXPECT_EQ(field<p::skill_result_list>(m),
                (std::vector<qbn::skill_result>{{-1, "the skill's init broke", 0}}));
    } else {
      qbn::c2s_svar<msg::sxch_client> out(qbn::cmd::SXCH);
      field<p::skill_job_list>(out) = {r.jobs};
      ASSERT_TRUE(out.write(fd));
    }
    // Nothing more comes: the connection ends with the service. The exchanges go on until the
    // job has run, bounded by time, not by their count: a quick loopback answers a hundred
    // before a loaded machine starts the job's worker.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < end && m.read(fd)) {
      EXPECT_FALSE(r.init_answer) << "a message after the init answer";
      qbn::c2s_svar<msg::sxch_client> out(qbn::cmd::SXCH);
      if (!out.write(fd)) break;
    }
    close(fd);
    for (const std::string& line : r.lines)
      EXPECT_TRUE(n.wait_for(n.log(), line)) << line << "\n" << n.log_text();
    EXPECT_EQ(n.log_text().find("without its relay"), std::string::npos) << n.log_text();
    qbn::resources res;
    EXPECT_TRUE(no_client_left(n.port(), res)) << "a client left registered";
  }
  // The node itself lives on and serves.
  const int fd = connect_node(n.port());
  ASSERT_GE(fd, 0);
  auto reply = plgn(fd, "faults");
  EXPECT_EQ(field<p::version>(reply), 0x00010000u);
  close(fd);
}

// The node loads only regular plug-in files that neither their group nor others may write: a
// FIFO named like a plug-in is passed over (the node listens), a group-writable copy of a
// skill is not loaded, the trusted one beside them is. A skill whose code throws while the scan
// asks it is skipped with its line, at start-up and at a rescan, and the node serves on; so is
// a lens-model library whose create function throws.
TEST_F(NodeJobs, OnlyTrustedRegularPluginsAreLoaded) {
  node_test::node_process n("jobs_plugin_kinds");
  const fs::path plugins = n.dir() / "plugins";
  fs::create_directories(plugins);
  fs::permissions(plugins, fs::perms(0755));
  const fs::path alpha = plugins / fs::path(SKILL_PLUGIN_ALPHA).filename();
  const fs::path faults = plugins / fs::path(SKILL_PLUGIN_FAULTS).filename();
  fs::copy_file(SKILL_PLUGIN_ALPHA, alpha);
  fs::permissions(alpha, fs::perms(0664));
  fs::copy_file(SKILL_PLUGIN_FAULTS, faults);
  fs::permissions(faults, fs::perms(0755));
  const fs::path raises = plugins / fs::path(SKILL_PLUGIN_RAISES).filename();
  fs::copy_file(SKILL_PLUGIN_RAISES, raises);
  fs::permissions(raises, fs::perms(0755));
  const fs::path lens_raises = plugins / fs::path(LENS_PLUGIN_RAISES).filename();
  fs::copy_file(LENS_PLUGIN_RAISES, lens_raises);
  fs::permissions(lens_raises, fs::perms(0755));
  ASSERT_EQ(mkfifo((plugins / "libqbn_plugin_fifo.so").c_str(), 0644), 0);
  start(n, {"-plugin_dir", plugins.string()});
  EXPECT_TRUE(n.wait_for(n.err(), "ph::ldp - LD Plugin " + lens_raises.filename().string() +
                                      ": skipped, the create function raised: "))
      << n.err_text();
  const std::string raised =
      "qbn_plugin " + raises.filename().string() + " skipped: get_identifier raised: ";
  EXPECT_TRUE(n.wait_for(n.log(), raised)) << n.log_text();
  EXPECT_TRUE(n.wait_for(n.log(), "qbn_plugin libqbn_plugin_fifo.so skipped: not a regular file"))
      << n.log_text();
  EXPECT_TRUE(n.wait_for(n.log(), "qbn_plugin " + alpha.filename().string() +
                                      " skipped: writable by its group"))
      << n.log_text();
  // A rescan meets the throwing library again: skipped once more, by a node that goes on.
  const std::size_t before = n.log_text().size();
  n.signal(SIGUSR2);
  EXPECT_TRUE(n.wait_for(n.log(), raised, 30, before)) << n.log_text();
  const struct {
    const char* skill;
    std::uint32_t version;  // 0: not loaded
  } rows[] = {{"alpha", 0}, {"faults", 0x00010000u}, {"raises", 0}};
  for (const auto& r : rows) {
    const int fd = connect_node(n.port());
    ASSERT_GE(fd, 0) << r.skill;
    auto reply = plgn(fd, r.skill);
    EXPECT_EQ(field<p::version>(reply), r.version) << r.skill;
    close(fd);
  }
}

// "SVAR" "SPRJ" and the request's values up to the project, whose length it announces: the
// project's bytes are to follow.
std::string sprj_head(int mode, std::uint32_t project_length) {
  std::string head = "SVARSPRJ";
  const auto put = [&](std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) head.push_back(static_cast<char>(v >> (8 * i)));
  };
  put(kUser, 4);
  put(4, 4);
  head += "tess";
  put(4, 4);
  head += "desk";
  put(static_cast<std::uint32_t>(mode), 4);
  put(0, 2);
  put(project_length, 4);
  return head;
}

// Until a job service has accepted its client, its connection keeps the request deadline of
// every command: a client idle after the capabilities or after a skill's version, and a
// project that arrives at 50 bytes a second, are cut within it. All three run at once.
TEST_F(NodeJobs, AConversationNotYetAServiceKeepsTheRequestDeadline) {
  constexpr int kCutLimit = qbn::request_deadline_seconds + 20;  // seconds from the connect
  node_test::node_process n("jobs_deadline");
  start_with_plugin_alpha(n);
  struct row {
    const char* name;
    const char* line;  // what the node logs when it cuts the conversation
    int fd = -1;
    bool trickles = false;
    double cut_after = -1;  // seconds from the connect
  };
  row rows[] = {{"idle after M4XP", "M4XP: magic: read failed, will exit now."},
                {"SPRJ whose project trickles in", "SPRJ read failed"},
                {"idle after PLGN", "PLGN: magic: read failed, will exit now."}};
  rows[1].trickles = true;
  const auto t0 = std::chrono::steady_clock::now();
  for (row& r : rows) {
    r.fd = connect_node(n.port());
    ASSERT_GE(r.fd, 0) << r.name;
  }
  qbn::s2c_c_gvar<msg::m4xp_rep> caps;
  for (int k : {0, 1}) {
    ASSERT_TRUE(qbn::c2s_svar<msg::none>(qbn::cmd::M4XP).write(rows[k].fd)) << rows[k].name;
    ASSERT_TRUE(caps.read(rows[k].fd)) << rows[k].name;
  }
  plgn(rows[2].fd, "alpha");
  // The request up to the project, whose length announces far more bytes than will come.
  const std::string head = sprj_head(qbn::opt_adaptive, 1000000);
  ASSERT_EQ(send(rows[1].fd, head.data(), head.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(head.size()));
  int open = 3;
  for (int tick = 0; tick < kCutLimit * 50 && open > 0; ++tick) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const double now = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    for (row& r : rows) {
      if (r.cut_after >= 0) continue;
      char b;
      const ssize_t got = recv(r.fd, &b, 1, MSG_DONTWAIT);
      bool cut = got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
      if (!cut && r.trickles) cut = send(r.fd, "p", 1, MSG_NOSIGNAL) < 0;
      if (cut) {
        r.cut_after = now;
        --open;
      }
    }
  }
  for (row& r : rows) {
    EXPECT_GE(r.cut_after, 0) << r.name << ": never cut\n" << n.log_text();
    EXPECT_NE(n.log_text().find(r.line), std::string::npos) << r.name << "\n" << n.log_text();
    close(r.fd);
  }
}

// The deadline bounds a stall, not a transfer: a project of 2.4 MB sent evenly at 200 kB/s,
// which takes 12 s, is read to its end, every byte as sent (its length and the sum of its bytes,
// as the service logs them); a project that slows to 50 B/s after its first megabyte is cut
// within two periods of the deadline. A client that thinks for most of a period before M4XP
// and again after its reply is served: the reply starts a new period. All three run at once.
TEST_F(NodeJobs, TheDeadlineBoundsAStallNotATransfer) {
  constexpr std::size_t kRate = 200000;  // bytes a second
  constexpr std::size_t kPiece = kRate / 10;
  constexpr int kCutLimit = 2 * qbn::request_deadline_seconds + 5;  // seconds from the slow-down
  node_test::node_process n("jobs_steady");
  chief_udp chief;
  start(n, {}, chief.port());
  const std::string project = scene_project(400, 300);
  ASSERT_GE(project.size(), 2400000u);
  const int steady = connect_node(n.port()), trickling = connect_node(n.port());
  ASSERT_GE(steady, 0);
  ASSERT_GE(trickling, 0);
  signal(SIGPIPE, SIG_IGN);  // a client that was cut fails its write, no more
  bool thinker_served = false, sent = false;
  node_test::test_threads clients({&n});
  clients.start([&] {  // the thinker
    const auto think = std::chrono::milliseconds(600 * qbn::request_deadline_seconds);
    const int fd = connect_node(n.port());
    qbn::s2c_c_gvar<msg::m4xp_rep> caps;
    std::this_thread::sleep_for(think);
    if (fd < 0 || !qbn::c2s_svar<msg::none>(qbn::cmd::M4XP).write(fd) || !caps.read(fd)) return;
    std::this_thread::sleep_for(think);
    jobs_test::sprj_reply reply;
    thinker_served = qbn::write_obj(fd, qbn::magic_svar) && qbn::write_obj(fd, qbn::cmd::SPRJ) &&
                     jobs_test::send_sprj_values(fd, kUser + 1, qbn::opt_adaptive, 0, "P",
                                                 "thinker", "desk") &&
                     reply.read(fd) && jobs_test::send_sjob(fd, true, {});
    close(fd);
  });
  qbn::s2c_c_gvar<msg::m4xp_rep> caps;
  for (int fd : {steady, trickling})
    ASSERT_TRUE(qbn::c2s_svar<msg::none>(qbn::cmd::M4XP).write(fd) && caps.read(fd));

  clients.start([&] {  // the steady sender
    const std::string bytes =
        sprj_head(qbn::opt_adaptive, static_cast<std::uint32_t>(project.size())) + project;
    const auto t0 = std::chrono::steady_clock::now();
    for (std::size_t at = 0, k = 0; at < bytes.size(); at += kPiece, ++k) {
      std::this_thread::sleep_until(t0 + std::chrono::milliseconds(100 * k));
      const std::size_t len = std::min(kPiece, bytes.size() - at);
      if (send(steady, bytes.data() + at, len, MSG_NOSIGNAL) != static_cast<ssize_t>(len))
        return;
    }
    sent = true;
  });

  // The first megabyte at once, then a byte every 20 ms until the node cuts the connection.
  const std::string first(1000000, 'p');
  const std::string burst = sprj_head(qbn::opt_adaptive, 2 * first.size()) + first;
  ASSERT_EQ(send(trickling, burst.data(), burst.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(burst.size()));
  const auto slowed = std::chrono::steady_clock::now();
  double cut_after = -1;  // seconds from the slow-down
  for (int tick = 0; tick < (kCutLimit + 10) * 50 && cut_after < 0; ++tick) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    char b;
    const ssize_t got = recv(trickling, &b, 1, MSG_DONTWAIT);
    if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK) ||
        send(trickling, "p", 1, MSG_NOSIGNAL) < 0)
      cut_after = std::chrono::duration<double>(std::chrono::steady_clock::now() - slowed).count();
    else
      EXPECT_LT(got, 0) << "the trickling project got an answer";
  }
  EXPECT_GE(cut_after, 0) << "the trickling project was never cut";
  EXPECT_LE(cut_after, kCutLimit) << "the trickling project held its connection";
  close(trickling);

  clients.join();
  EXPECT_TRUE(thinker_served) << "the thinking client was cut\n" << n.log_text();
  ASSERT_TRUE(sent) << "the steady project was cut\n" << n.log_text();
  jobs_test::sprj_reply reply;
  ASSERT_TRUE(reply.read(steady)) << n.log_text();
  EXPECT_TRUE(jobs_test::send_sjob(steady, true, {}));
  close(steady);
  std::uint32_t sum = 0;
  for (const unsigned char b : project) sum += b;
  char whole[96];
  std::snprintf(whole, sizeof whole, "SPRJ(tess@desk, fetcher): id_user = %x, length = %zu, "
                "checksum = %x,", kUser, project.size(), sum);
  EXPECT_NE(n.log_text().find(whole), std::string::npos) << whole << "\n" << n.log_text();
  EXPECT_NE(n.log_text().find("SPRJ read failed"), std::string::npos) << n.log_text();
}

// A brute-force client that shuts its sending side after its last SJOB has said all it will
// say: it still gets every result and the end message.
TEST_F(NodeJobs, AHalfClosedBruteForceClientGetsEveryResult) {
  node_test::node_process n("jobs_half_closed");
  chief_udp chief;
  start(n, {}, chief.port());
  jobs_test::sprj_reply reply;
  const int fd = open_scene_service(n, reply);
  ASSERT_GE(fd, 0);
  std::vector<qbn::m4x_job> jobs;
  for (int id = 1; id <= 4; ++id) jobs.push_back({id, jobs_test::smallest_modifier});
  std::map<int, qbn::m4x_result> results;
  EXPECT_EQ(jobs_test::brute_force_client(fd, jobs, results, true), 1) << n.log_text();
  close(fd);
  ASSERT_EQ(results.size(), 4u) << n.log_text();
  for (const auto& [id, r] : results) {
    EXPECT_LT(r.dev, 1e-3) << id;
    EXPECT_EQ(r.n_contrib, 24) << id;
  }
  EXPECT_EQ(n.log_text().find("the client has closed the connection"), std::string::npos)
      << n.log_text();
  // It is owed nothing: the line would come before the client is withdrawn.
  qbn::resources res;
  ASSERT_TRUE(no_client_left(n.port(), res));
  EXPECT_EQ(n.log_text().find(" not delivered, "), std::string::npos)
      << n.log_text();
}

// Under -service_memory 64 a brute-force client answers its first fetch with an SJOB of four
// million jobs, or of 600,000 even ids (more runs than the memory keeps of them): the service
// refuses it by its count and reads it past, staying within the bound, and answers each job as
// a failed job; the jobs of its next SJOB, its last, still solve and the session ends as a
// success. One node serves both sessions.
TEST_F(NodeJobs, AnSjobOfMillionsOfJobsIsAnsweredWithinTheBound) {
  constexpr std::int64_t kBound = std::int64_t{64} << 20;
  constexpr std::int64_t kMargin = std::int64_t{16} << 20;
  const struct {
    const char* name;
    int count, stride;
    const char* line;
  } rows[] = {
      {"four million jobs", 4'000'000, 1,
       "SPRJ(tess@desk, fetcher): SJOB of 4000000 jobs refused: the job store would hold "
       "3906.3 MB, beyond the memory bound of 64 MB."},
      {"600,000 even ids", 600'000, 2,
       "SPRJ(tess@desk, fetcher): SJOB of 600000 jobs refused: the job store would hold 586 MB, "
       "beyond the memory bound of 64 MB."},
  };
  node_test::node_process n("jobs_huge_sjob");
  chief_udp chief;
  start(n, {"-service_memory", "64"}, chief.port());
  for (const auto& row : rows) {
    const int last = 1 + row.count * row.stride;
    jobs_test::sprj_reply reply;
    const int fd = open_scene_service(n, reply);
    ASSERT_GE(fd, 0) << row.name;
    const int service = field<p::pid>(reply);
    std::int64_t before = -1, peak = -1;
    int fetches = 0, failed = 0, solved = 0, other = 0, end_finished = -1;
    for (int i = 0; i < 100 && end_finished < 0; ++i) {
      jobs_test::exch e;
      ASSERT_TRUE(e.read(fd)) << row.name << n.log_text();
      if (field<p::exchange_mode>(e) == qbn::exch_fetch_jobs) {
        if (fetches == 0) {
          before = jobs_test::process_memory(service, "VmRSS");
          ASSERT_TRUE(jobs_test::write_streamed_sjob(fd, false, 1, row.count, 0, row.stride));
        } else {
          const std::vector<qbn::m4x_job> next =
              fetches == 1 ? std::vector<qbn::m4x_job>{{last, jobs_test::smallest_modifier}}
                           : std::vector<qbn::m4x_job>{};
          ASSERT_TRUE(jobs_test::send_sjob(fd, true, next));
        }
        ++fetches;
      } else if (field<p::exchange_mode>(e) == qbn::exch_deliver_results) {
        if (peak < 0) peak = jobs_test::process_memory(service, "VmHWM");
        ASSERT_TRUE(jobs_test::read_streamed_rslt(fd, [&](const qbn::m4x_result& r) {
          if (r.id_job == 1 + failed * row.stride && std::isinf(r.dev) && r.n_contrib == 0) {
            ++failed;
          } else if (r.id_job == last && r.dev < 1e-3 && r.n_contrib == 24) {
            ++solved;
          } else {
            ++other;
          }
        }));
      } else {
        end_finished = field<p::finished>(e);
      }
    }
    close(fd);
    EXPECT_EQ(end_finished, 1) << row.name;
    EXPECT_EQ(failed, row.count) << row.name << ": each refused job answered once, as failed";
    EXPECT_EQ(solved, 1) << row.name;
    EXPECT_EQ(other, 0) << row.name;
    ASSERT_GT(before, 0) << row.name;
    EXPECT_LT(peak - before, kBound + kMargin)
        << row.name << ": the service grew by " << (peak - before) / 1024 << " KiB";
    EXPECT_NE(n.log_text().find(row.line), std::string::npos) << row.name;
  }
}

// The clients' places: 32 sessions that send no job hold them all, and the 33rd learns it
// before its reply, the connection closed without a byte. Once the 32 have left, the places
// are free and a client solves.
TEST_F(NodeJobs, AClientBeyondThePlacesIsToldBeforeItsReply) {
  node_test::node_process n("jobs_places");
  chief_udp chief;
  start(n, {}, chief.port());
  std::vector<int> idle;
  qbn::s2c_c_gvar<msg::m4xp_rep> caps;
  jobs_test::sprj_reply reply;
  for (int i = 0; i < qbn::resources::max_clients; ++i) {
    const int fd = connect_node(n.port());
    ASSERT_GE(fd, 0) << i;
    idle.push_back(fd);
    const std::string k = std::to_string(i);
    ASSERT_TRUE(jobs_test::open_project_service(fd, 0x1000 + i, qbn::opt_adaptive, "P", caps,
                                                reply, "idle" + k, "ws" + k))
        << i;
  }
  const int last = connect_node(n.port());
  ASSERT_GE(last, 0);
  ASSERT_TRUE(qbn::c2s_svar<msg::none>(qbn::cmd::M4XP).write(last) && caps.read(last) &&
              qbn::write_obj(last, qbn::magic_svar) && qbn::write_obj(last, qbn::cmd::SPRJ) &&
              jobs_test::send_sprj_values(last, 0x1000 + 32, qbn::opt_adaptive, 0, "P",
                                          "idle32", "ws32"));
  EXPECT_TRUE(closed_without_reply(last)) << "the 33rd client got a reply";
  close(last);
  EXPECT_TRUE(n.wait_for(n.log(),
                         "SPRJ(idle32@ws32, fetcher): 32 clients are registered already, "
                         "refused."))
      << n.log_text();
  for (int fd : idle) close(fd);
  qbn::resources res;
  ASSERT_TRUE(no_client_left(n.port(), res)) << res.num_clients << " clients left";

  const int fd = connect_node(n.port());
  ASSERT_GE(fd, 0);
  timeval limit{120, 0};  // a solve under the sanitizers
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ASSERT_TRUE(jobs_test::open_project_service(fd, kUser, qbn::opt_adaptive,
                                              scene_project(24, 30), caps, reply));
  std::map<int, qbn::m4x_result> results;
  ASSERT_TRUE(jobs_test::adaptive_client(fd, {{1, jobs_test::smallest_modifier}}, results));
  close(fd);
  ASSERT_EQ(results.count(1), 1u);
  EXPECT_LT(results[1].dev, 1e-3);
  EXPECT_EQ(results[1].n_contrib, 24);
}

// A client sends one SJOB of 60 jobs and closes its connection a second later: the service
// cancels the queued jobs and the running ones, ends within a few seconds of the close and
// leaves the node's thread slots free. In brute-force mode the SJOB answers the first fetch.
TEST_F(NodeJobs, AClientThatLeavesTakesItsJobsWithIt) {
  constexpr double kEndLimit = 20;  // seconds from the close, under the sanitizers
  const std::string project = scene_project(200, 200);
  std::vector<qbn::m4x_job> jobs;
  for (int id = 1; id <= 60; ++id) jobs.push_back({id, jobs_test::smallest_modifier});
  for (int mode : {qbn::opt_adaptive, qbn::opt_brute_force}) {
    const char* name = mode == qbn::opt_adaptive ? "adaptive" : "brute force";
    SCOPED_TRACE(name);
    node_test::node_process n("jobs_leave");
    chief_udp chief;
    start(n, {}, chief.port());
    const int fd = connect_node(n.port());
    ASSERT_GE(fd, 0);
    qbn::s2c_c_gvar<msg::m4xp_rep> caps;
    jobs_test::sprj_reply reply;
    ASSERT_TRUE(jobs_test::open_project_service(fd, kUser, mode, project, caps, reply));
    if (mode == qbn::opt_brute_force) {
      jobs_test::exch e;
      ASSERT_TRUE(e.read(fd));
      ASSERT_EQ(field<p::exchange_mode>(e), qbn::exch_fetch_jobs);
    }
    ASSERT_TRUE(jobs_test::send_sjob(fd, false, jobs));
    ASSERT_TRUE(n.wait_for(n.log(), "]): working on job 1,")) << n.log_text();
    sleep(1);
    close(fd);
    const auto closed = std::chrono::steady_clock::now();
    const std::size_t from = n.log_text().size();
    ASSERT_TRUE(n.wait_for(n.log(), "SPRJ: exit.", 240, from)) << n.log_text();
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - closed).count();
    EXPECT_LE(took, kEndLimit) << "the service ran on for nobody";
    qbn::resources res;
    ASSERT_TRUE(no_client_left(n.port(), res));
    EXPECT_EQ(res.num_threads_comm_in_use, 0) << "the user's slots are free";
    const std::string log = n.log_text();
    EXPECT_EQ(log.find("]): working on job 60,"), std::string::npos) << "the last job ran";
  }
}

// Seconds within which an adaptive client that has left is gone, its jobs cancelled, and a
// client after it is served: the service ends within a second or so.
constexpr double kLeftLimit = 3;

double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// The long jobs of a client that leaves: they would hold the node's threads for minutes.
std::vector<qbn::m4x_job> long_jobs(int count) {
  std::vector<qbn::m4x_job> jobs;
  for (int id = 1; id <= count; ++id) jobs.push_back({id, jobs_test::smallest_modifier});
  return jobs;
}

// An adaptive session of user `user` on a new connection to `n`, its SJOB of `jobs` sent;
// the service's process in `pid`. -1 when it could not be opened.
int adaptive_session(node_test::node_process& n, std::uint32_t user, const std::string& name,
                     const std::string& project, int jobs, int& pid) {
  const int fd = connect_node(n.port());
  if (fd < 0) return -1;
  qbn::s2c_c_gvar<msg::m4xp_rep> caps;
  jobs_test::sprj_reply reply;
  if (!jobs_test::open_project_service(fd, user, qbn::opt_adaptive, project, caps, reply, name,
                                       "ws") ||
      !jobs_test::send_sjob(fd, false, long_jobs(jobs))) {
    close(fd);
    return -1;
  }
  pid = field<p::pid>(reply);
  return fd;
}

// Hands connection `fd` to a process of its own that holds nothing else and waits, so that
// killing it ends the connection as the end of a killed client's process does; its id.
pid_t hand_to_process(int fd) {
  const pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);  // it ends with the test, however the test ends
    dup2(fd, 3);
    close_range(4, ~0U, 0);
    execl("/bin/sleep", "sleep", "120", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fd);
  return pid;
}

// Waits until process `pid` has ended; false after `seconds`.
bool ended_within(int pid, double seconds) {
  const auto from = std::chrono::steady_clock::now();
  while (node_test::process_alive(pid)) {
    if (seconds_since(from) > seconds) return false;
    usleep(10000);
  }
  return true;
}

// In adaptive mode the client keeps its sending side open until it has its results: its FIN
// is its leave, however it comes. An adaptive client that closes its connection right after
// its SJOB of 40 long jobs, one that only shuts its sending side (it gets no rslt, only the
// end), and one whose process is killed a second after its SJOB take their jobs with them:
// each service ends within kLeftLimit of the FIN, saying so, and leaves the node's thread
// slots free.
TEST_F(NodeJobs, AnAdaptiveClientThatClosesOrIsKilledIsGoneAtOnce) {
  enum class leave { close, half_close, kill };
  const struct {
    const char* name;
    leave how;
  } rows[] = {{"closes after its SJOB", leave::close},
              {"shuts its sending side after its SJOB", leave::half_close},
              {"is killed a second after its SJOB", leave::kill}};
  const std::string project = scene_project(200, 200);
  node_test::node_process n("jobs_adaptive_leave");
  chief_udp chief;
  start(n, {}, chief.port());
  std::uint32_t user = 0x3000;
  for (const auto& row : rows) {
    const std::string name = "leaver" + std::to_string(user - 0x3000);
    int pid = 0;
    const int fd = adaptive_session(n, ++user, name, project, 40, pid);
    ASSERT_GE(fd, 0) << row.name;
    std::string after_fin;
    std::chrono::steady_clock::time_point fin;
    if (row.how == leave::close) {
      close(fd);
      fin = std::chrono::steady_clock::now();
    } else if (row.how == leave::half_close) {
      ASSERT_EQ(shutdown(fd, SHUT_WR), 0);
      fin = std::chrono::steady_clock::now();
      char b;
      const ssize_t got = recv(fd, &b, 1, 0);  // within the read limit
      if (got != 0) after_fin = got > 0 ? "a byte after the FIN" : "no end after the FIN";
      close(fd);
    } else {
      const pid_t client = hand_to_process(fd);
      ASSERT_GT(client, 0) << row.name;
      ASSERT_TRUE(n.wait_for(n.log(), "SPRJ(" + name + "@ws, adaptive): received 40 jobs"))
          << row.name << "\n" << n.log_text();
      sleep(1);
      kill(client, SIGKILL);
      waitpid(client, nullptr, 0);
      fin = std::chrono::steady_clock::now();
    }
    const bool ended = ended_within(pid, kLeftLimit);
    const double took = seconds_since(fin);
    if (!ended) kill(pid, SIGKILL);
    EXPECT_TRUE(ended) << row.name << ": the service ran on for nobody\n" << n.log_text();
    EXPECT_EQ(after_fin, "") << row.name;
    EXPECT_NE(n.log_text().find("SPRJ(" + name +
                                "@ws, fetcher): the client has closed the connection, its "
                                "jobs are cancelled."),
              std::string::npos)
        << row.name << ", " << took << " s after the FIN\n" << n.log_text();
    qbn::resources res;
    ASSERT_TRUE(no_client_left(n.port(), res)) << row.name;
    EXPECT_EQ(res.num_threads_comm_in_use, 0) << row.name << ": the user's slots are free";
  }
}

// 8 adaptive clients, and 32 (every place), each close their connection after an SJOB of 40
// long jobs: their services end at once, so a valid client that comes right after them has
// its place (asking again while the places are still held) and its one small job answered
// within kLeftLimit of the last close, beyond what the same job takes on the idle node just
// before (on a busy machine that alone may take seconds).
TEST_F(NodeJobs, ClosedAdaptiveClientsLeaveTheNodeToTheNextAtOnce) {
  const std::string long_project = scene_project(200, 200);
  const std::string small_project = scene_project(8, 12);
  for (int closers : {8, qbn::resources::max_clients}) {
    const std::string row = std::to_string(closers) + " clients that close";
    node_test::node_process n("jobs_closers");
    chief_udp chief;
    start(n, {}, chief.port());
    // The valid client's job: whether it was answered, once the node gave it a place.
    std::map<int, qbn::m4x_result> results;
    const auto valid_job = [&]() -> std::optional<bool> {
      const int fd = connect_node(n.port());
      if (fd < 0) return false;
      qbn::s2c_c_gvar<msg::m4xp_rep> caps;
      jobs_test::sprj_reply reply;
      std::optional<bool> served;
      if (jobs_test::open_project_service(fd, kUser, qbn::opt_adaptive, small_project, caps,
                                          reply, "valid", "ws"))
        served = jobs_test::adaptive_client(fd, {{1, jobs_test::smallest_modifier}}, results);
      close(fd);
      return served;
    };
    const auto idle_start = std::chrono::steady_clock::now();
    ASSERT_EQ(valid_job(), std::optional<bool>(true)) << row << ": on the idle node\n"
                                                      << n.log_text();
    const double idle = seconds_since(idle_start);
    results.clear();
    qbn::resources res;
    ASSERT_TRUE(no_client_left(n.port(), res)) << row << ": the idle node's client stayed";
    std::vector<int> fds;
    for (int i = 0; i < closers; ++i) {
      int pid = 0;
      const int fd = adaptive_session(n, 0x4000 + i, "closer" + std::to_string(i), long_project,
                                      40, pid);
      ASSERT_GE(fd, 0) << row << ", client " << i;
      fds.push_back(fd);
    }
    for (int i = 0; i < closers; ++i)
      ASSERT_TRUE(n.wait_for(
          n.log(), "SPRJ(closer" + std::to_string(i) + "@ws, adaptive): received 40 jobs"))
          << row << "\n" << n.log_text();
    for (int fd : fds) close(fd);
    const auto closed = std::chrono::steady_clock::now();
    // The valid client asks again while the node refuses it for want of a place.
    int refused = 0;
    bool served = false;
    while (!served && seconds_since(closed) <= kLeftLimit + idle) {
      const std::optional<bool> answered = valid_job();
      if (answered) {
        ASSERT_TRUE(*answered) << row << "\n" << n.log_text();
        served = true;
      } else {
        ++refused;
        usleep(100000);
      }
    }
    const double took = seconds_since(closed);
    EXPECT_TRUE(served) << row << ": refused " << refused << " times\n" << n.log_text();
    EXPECT_LE(took, kLeftLimit + idle) << row << ": the job answered " << took
                                       << " s after the last close, " << idle
                                       << " s on the idle node";
    ASSERT_EQ(results.count(1), 1u) << row;
    EXPECT_LT(results[1].dev, 1e-3) << row;
  }
}

// How often `text` stands in the node's log.
int occurrences(const std::string& log, const std::string& text) {
  int n = 0;
  for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
  return n;
}

// The 100,000 failed jobs that answer an adaptive client's SJOB marked finished, read whole by
// a client with a small window: it is owed nothing, and no line says that results were not
// delivered (a brute-force client's results: AHalfClosedBruteForceClientGetsEveryResult).
TEST_F(NodeJobs, AClientThatReadsEveryResultIsOwedNothing) {
  constexpr int kFinishedJobs = 100000;
  node_test::node_process n("jobs_owed_nothing");
  chief_udp chief;
  start(n, {}, chief.port());
  const int fd = connect_node(n.port(), 4096, 536);
  ASSERT_GE(fd, 0);
  qbn::s2c_c_gvar<msg::m4xp_rep> caps;
  jobs_test::sprj_reply reply;
  std::vector<qbn::m4x_job> jobs;
  for (int id = 1; id <= kFinishedJobs; ++id) jobs.push_back({id, ""});
  ASSERT_TRUE(jobs_test::open_project_service(fd, kUser, qbn::opt_adaptive, "P", caps, reply) &&
              jobs_test::send_sjob(fd, true, jobs));
  int answered = 0;
  EXPECT_TRUE(jobs_test::read_streamed_rslt(fd, [&](const qbn::m4x_result& r) {
    answered += r.id_job == answered + 1 && std::isinf(r.dev) ? 1 : 0;
  }));
  EXPECT_EQ(answered, kFinishedJobs);
  EXPECT_TRUE(closed_without_more(fd));
  close(fd);
  qbn::resources res;
  ASSERT_TRUE(no_client_left(n.port(), res));
  // The line would come before the client is withdrawn.
  EXPECT_EQ(n.log_text().find(" not delivered, "), std::string::npos)
      << n.log_text();
}

// A client whose connection is reset while the node writes its last results, all its jobs run
// and none left: the service ends within a few seconds and its place is free for the next
// client, and the node says that every result of the message cut short was not delivered.
// The client's small receive buffer and segments stop the node's write early; it reads
// nothing from its jobs on. A brute-force client holds its last fetch unanswered until every
// job has run, so that one write carries all the results; a skill client's one job answers
// 16 MB; an adaptive client's SJOB marked finished is answered with 100,000 failed jobs. A
// skill client whose jobs of 1, 8 and 16 MB end one after the other gets the first in the
// message cut short; the results finished after it, which no message carried, are counted
// with it.
TEST_F(NodeJobs, AClientResetDuringItsLastResultsFreesItsPlace) {
  constexpr double kEndLimit = 20;            // seconds from the reset, under the sanitizers
  static constexpr double kSolveLimit = 240;  // seconds for the jobs, under the sanitizers
  static constexpr double kWriteLimit = 60;   // seconds for the last results to meet the window
  constexpr int kProjectJobs = 15;            // below the fetch threshold of eight threads
  constexpr int kFinishedJobs = 100000;
  struct reset_row {
    const char* what;
    const char* service;
    int jobs;
    int lost;  // the results of the message cut short
    // Opens the session, sends the jobs and sets `pid` to the service's process; with every
    // job run, the client's last message. Empty when that went right, else what failed.
    std::function<std::string(node_test::node_process&, int, int&)> session;
  };
  const reset_row rows[] = {
      {"brute force", "SPRJ", kProjectJobs, kProjectJobs,
       [](node_test::node_process& n, int fd, int& pid) -> std::string {
         qbn::s2c_c_gvar<msg::m4xp_rep> caps;
         jobs_test::sprj_reply reply;
         jobs_test::exch fetch;
         std::vector<qbn::m4x_job> jobs;
         for (int id = 1; id <= kProjectJobs; ++id)
           jobs.push_back({id, jobs_test::smallest_modifier});
         if (!jobs_test::open_project_service(fd, kUser, qbn::opt_brute_force,
                                              scene_project(1600, 8), caps, reply) ||
             !fetch.read(fd) || !jobs_test::send_sjob(fd, false, jobs))
           return "no session";
         pid = field<p::pid>(reply);
         const auto solved = std::chrono::steady_clock::now() +
                             std::chrono::duration<double>(kSolveLimit);
         while (occurrences(n.log_text(), ") inserting result.") < kProjectJobs) {
           if (std::chrono::steady_clock::now() > solved) return "not every job ran";
           usleep(100000);
         }
         const int before = jobs_test::queued(fd);
         if (!jobs_test::send_sjob(fd, true, {})) return "no last SJOB";
         // The results go out in one write that the client's window holds up.
         if (!n.wait_for(n.log(), "SPRJ(tess@desk, fetcher): 0 jobs received")) return "not read";
         if (!jobs_test::write_held_up(fd, before, kWriteLimit)) return "no results came";
         if (n.log_text().find(" results sent") != std::string::npos)
           return "the results were written whole before the reset";
         return "";
       }},
      {"skill", "SKPR", 1, 1,
       [](node_test::node_process& n, int fd, int& pid) -> std::string {
         const auto version = plgn(fd, "alpha");
         pid = field<p::pid>(version);
         auto req = skpr_request("init");
         qbn::s2c_c_gvar<msg::sxch_node> first;
         qbn::c2s_svar<msg::sxch_client> jobs(qbn::cmd::SXCH);
         field<p::finished>(jobs) = 1;
         field<p::skill_job_list>(jobs) = {{{1, std::string(16 << 20, 'r')}}};
         if (!req.write(fd) || !first.read(fd)) return "no session";
         const int before = jobs_test::queued(fd);
         if (!jobs.write(fd)) return "no session";
         if (!n.wait_for(n.log(), ") inserting result.", kSolveLimit)) return "the job did not run";
         if (!jobs_test::write_held_up(fd, before, kWriteLimit)) return "no result came";
         return "";
       }},
      {"skill, results finished after the message cut short", "SKPR", 3, 3,
       [](node_test::node_process& n, int fd, int& pid) -> std::string {
         const auto version = plgn(fd, "alpha");
         pid = field<p::pid>(version);
         auto req = skpr_request("init");
         qbn::s2c_c_gvar<msg::sxch_node> first;
         qbn::c2s_svar<msg::sxch_client> jobs(qbn::cmd::SXCH);
         field<p::finished>(jobs) = 1;
         field<p::skill_job_list>(jobs) = {{{1, std::string(1 << 20, 'r')},
                                            {2, std::string(8 << 20, 's')},
                                            {3, std::string(16 << 20, 't')}}};
         if (!req.write(fd) || !first.read(fd)) return "no session";
         const int before = jobs_test::queued(fd);
         if (!jobs.write(fd)) return "no session";
         const auto ran = std::chrono::steady_clock::now() +
                          std::chrono::duration<double>(kSolveLimit);
         while (occurrences(n.log_text(), ") inserting result.") < 3) {
           if (std::chrono::steady_clock::now() > ran) return "not every job ran";
           usleep(100000);
         }
         if (!jobs_test::write_held_up(fd, before, kWriteLimit)) return "no result came";
         return "";
       }},
      {"adaptive, the SJOB marked finished", "SPRJ", 0, kFinishedJobs,
       [](node_test::node_process& n, int fd, int& pid) -> std::string {
         qbn::s2c_c_gvar<msg::m4xp_rep> caps;
         jobs_test::sprj_reply reply;
         std::vector<qbn::m4x_job> jobs;
         for (int id = 1; id <= kFinishedJobs; ++id) jobs.push_back({id, ""});
         if (!jobs_test::open_project_service(fd, kUser, qbn::opt_adaptive, "P", caps, reply))
           return "no session";
         pid = field<p::pid>(reply);
         const int before = jobs_test::queued(fd);
         if (!jobs_test::send_sjob(fd, true, jobs)) return "no session";
         if (!n.wait_for(n.log(), "SPRJ(tess@desk, adaptive): the SJOB marked finished carries"))
           return "not read";
         if (!jobs_test::write_held_up(fd, before, kWriteLimit)) return "no result came";
         return "";
       }},
  };
  for (const reset_row& row : rows) {
    SCOPED_TRACE(row.what);
    node_test::node_process n("jobs_reset");
    start_with_plugin_alpha(n, SKILL_PLUGIN_ALPHA, {"-num_threads_comm", "8"});
    const int fd = connect_node(n.port(), 4096, 536);
    ASSERT_GE(fd, 0);
    int pid = 0;
    const std::string fault = row.session(n, fd, pid);
    ASSERT_EQ(fault, "") << n.log_text();
    ASSERT_GT(pid, 0);
    ASSERT_EQ(occurrences(n.log_text(), ") inserting result."), row.jobs) << n.log_text();
    const linger reset{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    close(fd);
    bool ended = false;
    for (int i = 0; i < kEndLimit * 100 && !(ended = !node_test::process_alive(pid)); ++i)
      usleep(10000);
    EXPECT_TRUE(ended) << "the service held its place for nobody\n" << n.log_text();
    EXPECT_NE(n.log_text().find(std::string(row.service) + "(tess@desk, fetcher): " +
                                std::to_string(row.lost) +
                                (row.lost == 1 ? " result was" : " results were") +
                                " not delivered, "),
              std::string::npos)
        << n.log_text();
    qbn::resources res;
    EXPECT_TRUE(no_client_left(n.port(), res)) << res.num_clients << " clients left";
    const int next = connect_node(n.port());
    ASSERT_GE(next, 0);
    qbn::s2c_c_gvar<msg::m4xp_rep> caps;
    jobs_test::sprj_reply reply;
    EXPECT_TRUE(jobs_test::open_project_service(next, kUser + 1, qbn::opt_adaptive, "P", caps,
                                                reply, "next", "ws"));
    EXPECT_GT(field<p::pid>(reply), 0) << "the next client has its place";
    close(next);
    if (!ended) kill(pid, SIGKILL);
  }
}

}  // namespace
