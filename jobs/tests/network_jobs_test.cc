// The job services' clients on test hosts of their own (network namespaces on one bridge,
// 198.18.0.0/24): a client whose host vanishes without a FIN or a reset, its link taken down,
// is found gone and its place freed, while a client that is there, idle, paused behind a
// closed window or reading slowly as long, keeps its place and gets every result.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>


#include "jobs/service.h"
#include "jobs/tests/scene_projects.h"
#include "jobs/tests/sprj_client.h"
#include "jobs/tests/test_host_clients.h"
#include "membership/tests/test_hosts_exchange.h"
#include "node/locked_tables.h"
#include "node/tests/node_process.h"
#include "node/tests/test_network.h"
#include "protocol/catalogue.h"
#include "protocol/property_access.h"
#include "protocol/sys_io.h"

namespace network_jobs_test {

namespace fs = std::filesystem;
namespace p = qbn::prop;
using node_test::test_network;

using jobs_test::connect_from;
using jobs_test::node_host;
using jobs_test::kReplyWait;
using jobs_test::start_node;
using jobs_test::wait_longer;

constexpr int vanishing = 1, staying = 2;
constexpr double kWait = jobs_test::kNodeStartWait;  // seconds for the node to start

// The node's clients table, asked from the staying client's host (or `from`).
bool clients(const test_network& net, int port, qbn::resources& res, int from = staying) {
  return jobs_test::clients(net, port, res, from);
}

// An idle client is first asked once it has been idle for the keep-alive's idle time; its
// silence counts from there.
TEST(ProjectServiceClients, AVanishedClientFreesItsPlaceAnIdleOneKeepsIt) {
  NODE_TEST_NEEDS_TEST_NETWORK();
  constexpr double kFreedLimit = qbn::client_keepalive_idle_seconds +
                                 qbn::client_keepalive_seconds +
                                 qbn::client_window_probe_seconds + 10;  // from the link
  test_network net(3);
  ASSERT_TRUE(net.ok()) << net.error();
  const int port = node_test::free_port();
  // Beside the test program: a host's own /tmp would hide a directory below /tmp.
  node_test::node_process n("network_jobs_test",
                            fs::read_symlink("/proc/self/exe").parent_path());
  start_node(net, n, port, {"-num_threads_comm", "2"});
  ASSERT_TRUE(n.wait_for(n.log(), "udp-server ready for action", kWait)) << n.log_text();

  const struct {
    int host;
    std::uint32_t user;
    const char* name;
  } sessions[] = {{vanishing, 0x71, "gone"}, {staying, 0x72, "idle"}};
  int fds[2];
  for (int i = 0; i < 2; ++i) {
    fds[i] = connect_from(net, sessions[i].host, port);
    ASSERT_GE(fds[i], 0) << sessions[i].name;
    qbn::s2c_c_gvar<qbn::msg::m4xp_rep> caps;
    jobs_test::sprj_reply reply;
    ASSERT_TRUE(jobs_test::open_project_service(fds[i], sessions[i].user, qbn::opt_adaptive, "P",
                                                caps, reply, sessions[i].name, "ws"))
        << sessions[i].name << "\n" << n.log_text();
  }
  qbn::resources res;
  ASSERT_TRUE(clients(net, port, res));
  ASSERT_EQ(res.num_clients, 2);

  // No FIN, no reset: the vanishing host's link goes down under its open connection.
  ASSERT_EQ(net.run(vanishing, "PATH=/usr/sbin:/sbin:$PATH; ip link set eth0 down"), 0);
  const auto down = std::chrono::steady_clock::now();
  double took = -1;
  while (took < 0) {
    const double now = std::chrono::duration<double>(std::chrono::steady_clock::now() - down).count();
    if (now > kFreedLimit) break;
    if (clients(net, port, res) && res.num_clients == 1) took = now;
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  ASSERT_GE(took, 0) << "the vanished client kept its place\n" << n.log_text();
  EXPECT_EQ(res.clients[0], sessions[1].user) << "the idle client lost its place";
  EXPECT_NE(n.log_text().find("SPRJ(gone@ws, fetcher): no answer from the client's host for 90 "
                              "s, the connection is given up."),
            std::string::npos)
      << n.log_text();

  // The idle client is still served: its closing SJOB ends its session and frees its place.
  EXPECT_TRUE(jobs_test::send_sjob(fds[1], true, {}));
  bool freed = false;
  for (int i = 0; i < 100 && !freed; ++i) {
    freed = clients(net, port, res) && res.num_clients == 0;
    if (!freed) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(freed) << n.log_text();
  for (int fd : fds) ::close(fd);
}

// ---- clients that are there, however slowly they read, beside one that vanishes ----------

constexpr int kFrames = 400;           // frames of the project: a result's values per frame
constexpr int kPause = 120;            // seconds a paused client reads nothing
constexpr int kSkillOutput = 8 << 20;  // bytes each skill job answers
constexpr double kResultWait = 60;     // seconds one reply may take after a pause
constexpr double kSessionLimit = 600;  // seconds any one session may last in all

using jobs_test::smallest_jobs;

// What is wrong with a project client's results (empty when each job has one, solved).
std::string project_results_fault(const std::map<int, qbn::m4x_result>& results, int jobs) {
  return jobs_test::project_results_fault(results, jobs, kFrames);
}

// Copies what comes on `from` into `to` at 750 bytes every 0.25 s (3 kB/s) until the
// connection ends or kSessionLimit has passed, then closes `to`.
void trickle(int from, int to) {
  char b[750];
  const auto end = std::chrono::steady_clock::now() +
                   std::chrono::seconds(static_cast<int>(kSessionLimit));
  while (std::chrono::steady_clock::now() < end) {
    const ssize_t n = ::recv(from, b, sizeof b, 0);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n <= 0 || !qbn::write_full(to, b, static_cast<std::size_t>(n))) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  ::close(to);
}

// A brute-force client with a 4 KiB receive buffer: its SJOB, then nothing read for kPause
// while the node's results meet a closed window, then every result and the end.
std::string paused_project_client(int fd, std::uint32_t user, const std::string& project,
                                  int jobs) {
  qbn::s2c_c_gvar<qbn::msg::m4xp_rep> caps;
  jobs_test::sprj_reply reply;
  jobs_test::exch e;
  if (!jobs_test::open_project_service(fd, user, qbn::opt_brute_force, project, caps, reply,
                                       "paused", "ws") ||
      !e.read(fd) || !jobs_test::send_sjob(fd, true, smallest_jobs(jobs)))
    return "no session";
  std::this_thread::sleep_for(std::chrono::seconds(kPause));
  wait_longer(fd, kResultWait);
  std::map<int, qbn::m4x_result> results;
  if (jobs_test::brute_force_client(fd, {}, results) != 1) return "no end after the pause";
  return project_results_fault(results, jobs);
}

// A brute-force client with a 4 KiB receive buffer that reads at 3 kB/s while its results
// come one at a time, faster than it reads.
std::string slow_project_client(int fd, std::uint32_t user, const std::string& project,
                                int jobs) {
  qbn::s2c_c_gvar<qbn::msg::m4xp_rep> caps;
  jobs_test::sprj_reply reply;
  if (!jobs_test::open_project_service(fd, user, qbn::opt_brute_force, project, caps, reply,
                                       "slow", "ws"))
    return "no session";
  wait_longer(fd, kReplyWait);
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return "no pipe";
  std::thread reader(trickle, fd, pipe_fds[1]);
  std::map<int, qbn::m4x_result> results;
  const int end = jobs_test::brute_force_client(fd, smallest_jobs(jobs), results, false,
                                                pipe_fds[0]);
  ::shutdown(fd, SHUT_RDWR);  // the reader's end, also after a failure
  reader.join();
  ::close(pipe_fds[0]);
  if (end != 1) return "no end, " + std::to_string(results.size()) + " results";
  return project_results_fault(results, jobs);
}

// A skill client with a 64 KiB receive buffer: four jobs that each answer kSkillOutput bytes,
// then `pause` before it reads (with `pause` null it returns after sending its jobs).
std::string skill_client(int fd, std::uint32_t user, const char* name,
                         const std::function<void()>& pause) {
  return jobs_test::skill_client(fd, user, name, 4, kSkillOutput, pause, kResultWait);
}

// Side by side on one node, each client on a host of its own: a project client paused behind
// its closed window, one reading slowly through it, and a skill client paused with 32 MB to
// come each get every result, longer than the time a silent host is given; a skill client
// whose link goes down while the node writes to it is freed within it, its cause logged.
TEST(JobServiceClients, AHostThatAnswersKeepsItsResultsOneThatVanishedIsFreed) {
  NODE_TEST_NEEDS_TEST_NETWORK();
  // Seconds from the link: the silence, an interval for the last ask's answer, and a margin.
  constexpr double kFreedLimit =
      qbn::client_keepalive_seconds + qbn::client_window_probe_seconds + 10;
  constexpr int paused = 1, slow = 2, skill = 3, skill_gone = 4, observer = 5;
  test_network net(6);
  ASSERT_TRUE(net.ok()) << net.error();
  const int port = node_test::free_port();
  node_test::node_process n("network_jobs_there",
                            fs::read_symlink("/proc/self/exe").parent_path());
  start_node(net, n, port,
             {"-num_threads_comm", "8", "-plugin_dir", jobs_test::test_skill_directory(n.dir())});
  ASSERT_TRUE(n.wait_for(n.log(), "udp-server ready for action", kWait)) << n.log_text();

  const std::string project = jobs_test::scene_project(kFrames, 12);
  struct row {
    const char* name;
    const char* user;
    int host;
    int receive_buffer;
    std::function<std::string(int fd)> session;
    std::string fault = "not run";
  } rows[] = {
      {"paused project client", "paused", paused, 4096,
       [&](int fd) { return paused_project_client(fd, 0x81, project, 16); }},
      {"slow project reader", "slow", slow, 4096,
       [&](int fd) { return slow_project_client(fd, 0x82, project, 128); }},
      {"paused skill client", "pausedskill", skill, 65536,
       [&](int fd) {
         return skill_client(fd, 0x83, "pausedskill",
                             [] { std::this_thread::sleep_for(std::chrono::seconds(kPause)); });
       }},
  };
  node_test::test_threads sessions({&n});
  for (row& r : rows) {
    const int fd = connect_from(net, r.host, port, r.receive_buffer);
    ASSERT_GE(fd, 0) << r.name;
    sessions.start([&r, fd] {
      r.fault = r.session(fd);
      ::close(fd);
    });
  }

  // The vanishing skill client sends its jobs and reads nothing; its link goes down once the
  // node has its results and writes them into the closed window.
  const int gone_fd = connect_from(net, skill_gone, port, 65536);
  ASSERT_GE(gone_fd, 0);
  ASSERT_EQ(skill_client(gone_fd, 0x84, "goneskill", nullptr), "");
  ASSERT_TRUE(jobs_test::write_held_up(gone_fd, 0, kResultWait))
      << "no results met the vanishing client's window\n" << n.log_text();
  ASSERT_EQ(net.run(skill_gone, "PATH=/usr/sbin:/sbin:$PATH; ip link set eth0 down"), 0);
  const auto down = std::chrono::steady_clock::now();
  double took = -1;
  qbn::resources res;
  while (took < 0) {
    const double now =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - down).count();
    if (now > kFreedLimit) break;
    bool held = false;
    if (clients(net, port, res, observer)) {
      for (int i = 0; i < res.num_clients; ++i) held = held || res.clients[i] == 0x84;
      if (!held) took = now;
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  sessions.join();
  ::close(gone_fd);
  const std::string log = n.log_text();
  EXPECT_GE(took, 0) << "the vanished skill client kept its place\n" << log;
  EXPECT_NE(log.find("SKPR(goneskill@ws, fetcher): no answer from the client's host for 90 s"),
            std::string::npos)
      << log;
  for (const row& r : rows) {
    EXPECT_EQ(r.fault, "") << r.name << "\n" << log;
    EXPECT_EQ(log.find(std::string("(") + r.user + "@ws, fetcher): no answer"), std::string::npos)
        << r.name << " was taken for gone";
  }
}

}  // namespace network_jobs_test
