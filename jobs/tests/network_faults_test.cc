// The job services' clients through network faults on test hosts of their own (network
// namespaces on one bridge, 198.18.0.0/24), each case beside its control on one node: a host
// that acknowledges through the loss it survives, or comes back from an outage shorter than
// the silence, keeps its client; a brute-force client that shuts its sending side after its
// last SJOB still gets its results; a host that vanishes at the last delivery is named, with
// what it never got, and one owed nothing is not said to have lost results; and a connection
// the kernel ends is named so. The loss needs nft (Debian package nftables).
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "jobs/service.h"
#include "jobs/tests/scene_projects.h"
#include "jobs/tests/sprj_client.h"
#include "jobs/tests/test_host_clients.h"
#include "node/tests/node_process.h"
#include "node/tests/test_network.h"
#include "protocol/catalogue.h"
#include "protocol/property_access.h"

namespace network_faults_test {

namespace fs = std::filesystem;
namespace p = qbn::prop;
using jobs_test::test_network;
using clock = std::chrono::steady_clock;

constexpr const char* kPath = "PATH=/usr/sbin:/sbin:/usr/bin:/bin; ";
// Seconds a host that answers nothing is given: the silence, an interval for the last ask's
// answer, and a margin.
constexpr double kGivenUpLimit =
    qbn::client_keepalive_seconds + qbn::client_window_probe_seconds + 15;

double seconds_since(clock::time_point t) {
  return std::chrono::duration<double>(clock::now() - t).count();
}

using jobs_test::smallest_jobs;

std::string results_fault(const std::map<int, qbn::m4x_result>& results, int jobs) {
  return jobs_test::project_results_fault(results, jobs, 0);
}

// The node on test host 0 with eight threads for its clients and the test skill, its log
// beside the test program (a host's own /tmp would hide a directory below /tmp).
struct node_on_test_host {
  node_test::node_process n;
  int port = node_test::free_port();
  node_on_test_host(const test_network& net, const char* name)
      : n(name, fs::read_symlink("/proc/self/exe").parent_path()) {
    jobs_test::start_node(net, n, port,
                          {"-num_threads_comm", "8", "-plugin_dir",
                           jobs_test::test_skill_directory(n.dir())});
  }
};

// The lines of `log` that hold `a` and `b`.
int lines_with(const std::string& log, const std::string& a, const std::string& b) {
  int count = 0;
  for (std::size_t at = log.find(a); at != std::string::npos; at = log.find(a, at + 1)) {
    const std::size_t start = log.rfind('\n', at), end = log.find('\n', at);
    const std::string line = log.substr(start == std::string::npos ? 0 : start,
                                        end == std::string::npos ? std::string::npos : end - start);
    if (line.find(b) != std::string::npos) ++count;
  }
  return count;
}

// Waits until `count` lines of the node's log hold `a` and `b`; false after `seconds`.
bool lines_with_within(const node_test::node_process& n, const std::string& a,
                       const std::string& b, int count, double seconds) {
  const auto from = clock::now();
  while (lines_with(n.log_text(), a, b) < count) {
    if (seconds_since(from) > seconds) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

// The lines that would say a client of `user` was taken for gone.
std::string taken_for_gone(const std::string& log, const std::string& user) {
  for (const char* what : {"fetcher): no answer", "fetcher): the client has closed",
                           "fetcher): the connection has timed out"}) {
    const std::string line = "(" + user + "@ws, " + what;
    if (log.find(line) != std::string::npos) return line;
  }
  return "";
}

// A brute-force client on `fd` with `jobs` of the smallest modifier, each read waiting at most
// `read_wait` seconds; `sent` runs once its SJOB has gone out (the caller's faults begin).
std::string brute_force_session(int fd, std::uint32_t user, const char* name,
                                const std::string& project, int jobs, double read_wait,
                                const std::function<void()>& sent = nullptr) {
  qbn::s2c_c_gvar<qbn::msg::m4xp_rep> caps;
  jobs_test::sprj_reply reply;
  jobs_test::exch fetch;
  if (!jobs_test::open_project_service(fd, user, qbn::opt_brute_force, project, caps, reply,
                                       name, "ws") ||
      !fetch.read(fd) || !jobs_test::send_sjob(fd, true, smallest_jobs(jobs)))
    return "no session";
  if (sent) sent();
  jobs_test::wait_longer(fd, read_wait);
  std::map<int, qbn::m4x_result> results;
  // The first fetch is answered: the client's loop goes on from the next message.
  const int end = jobs_test::brute_force_client(fd, {}, results);
  if (end != 1) return "no end, " + std::to_string(results.size()) + " results";
  return results_fault(results, jobs);
}

// ---- loss --------------------------------------------------------------------------------

// Loss at random, packet by packet, that a present client survives for certain (jobs/service.h):
// the node gives it up only when every ask of its silence and the ask's answer were lost, at
// least 30 asks while the node's data flows, 10 probes while the client's window is closed,
// the count beginning again with each answer the node gets.
constexpr int kFlowingLoss = 25;  // percent each way while the client takes the node's data
constexpr int kClosedLoss = 5;    // percent each way while its window is closed
constexpr int kPauseSeconds = 20;  // the paused client's window stays closed through the loss,
constexpr int kCutSeconds = 4;     // then all it sends is lost as it reads: its window update
// Each read of a client waits longer than the node's rule, so the test gives up no earlier.
constexpr double kLossReadWait = qbn::client_keepalive_seconds + 60;

std::string nft_unavailable(const test_network& net) {
  if (net.run(1, std::string(kPath) + "command -v nft >/dev/null") != 0)
    return "nft is not installed (Debian package nftables)";
  if (net.run(1, std::string(kPath) + "nft add table inet probe && nft delete table inet probe") !=
      0)
    return "nft cannot make a table in a test host's namespace";
  return "";
}

// Drops `percent` of what host `i` receives and of what it sends, at random, from now on.
bool lose_each_way(const test_network& net, int i, int percent) {
  const std::string drop = " numgen random mod 100 lt " + std::to_string(percent) + " drop";
  return net.run(i, std::string(kPath) +
                        "nft add table inet loss && "
                        "nft add chain inet loss in '{ type filter hook input priority 0; }' && "
                        "nft add chain inet loss out '{ type filter hook output priority 0; }' && "
                        "nft add rule inet loss in" + drop + " && "
                        "nft add rule inet loss out" + drop) == 0;
}

// Ends host `i`'s loss; false when it had none.
bool end_loss(const test_network& net, int i) {
  return net.run(i, std::string(kPath) + "nft delete table inet loss") == 0;
}

// Drops everything host `i` sends from now on, until end_cut.
bool cut_sending(const test_network& net, int i) {
  return net.run(i, std::string(kPath) +
                        "nft add table inet cut && "
                        "nft add chain inet cut out '{ type filter hook output priority 0; }' && "
                        "nft add rule inet cut out drop") == 0;
}

bool end_cut(const test_network& net, int i) {
  return net.run(i, std::string(kPath) + "nft delete table inet cut") == 0;
}

// A client of the test through the loss resends at most a second apart, and its kernel gives
// up on no count of resends: a message of it is late by seconds, and only the node ends the
// conversation.
bool client_resends_each_second(int fd) {
  const int resend_ms = 1000, limit_ms = 15 * 60 * 1000;
  return ::setsockopt(fd, IPPROTO_TCP, TCP_RTO_MAX_MS, &resend_ms, sizeof resend_ms) == 0 &&
         ::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &limit_ms, sizeof limit_ms) == 0;
}

// Side by side on one node, each client on a host of its own, through the loss the node
// survives for certain and beside a client on a clean link: a brute-force client that reads
// nothing until its window is closed on its results, and loss of kClosedLoss each way has
// gone on for kPauseSeconds, then reads while all it sends is lost for kCutSeconds (its window
// update with it, so that the node learns of the open window from a probe through the loss),
// keeps its session and gets every result; so does a brute-force client that takes its
// results one by one through loss of kFlowingLoss each way. A node that keeps its promise
// fails this with a chance below 1e-6: after each answer the node gets, the asks of the next
// 90 s all fail, 30 through kFlowingLoss with the chance (1-0.75^2)^30 < 2e-11, or at least
// 10 through kClosedLoss (10 s apart at most) with (1-0.95^2)^10 < 1e-10, and each client
// gives fewer than 5000 answers; the silence that holds the cut, which takes at most one probe
// (12 s after the window closed they are more than 6 s apart), leaves 9, which all fail with
// a chance < 1e-9. Each loss lasts until its client has every result. Without TCP_RTO_MAX_MS
// the node survives no such loss for certain (its resends back off to two minutes): it says so
// once at its start, and the rows through loss are skipped, as they are without nft; the
// clean row runs everywhere.
TEST(JobServiceFaults, AClientWhoseHostAcknowledgesThroughThePromisedLossGetsEveryResult) {
  NODE_TEST_NEEDS_TEST_NETWORK();
  constexpr int clean_paused = 1, lossy_paused = 2, lossy_reading = 3;
  test_network net(4);
  ASSERT_TRUE(net.ok()) << net.error();
  std::string no_loss = nft_unavailable(net);
  if (!no_loss.empty()) no_loss = "no loss on a test host's link: " + no_loss;
  node_on_test_host node(net, "network_faults_loss");
  node_test::node_process& n = node.n;
  ASSERT_TRUE(n.wait_for(n.log(), "udp-server ready for action", jobs_test::kNodeStartWait))
      << n.log_text();
  const bool bounded = qbn::kernel_bounds_resending();
  EXPECT_EQ(lines_with(n.log_text(), "the kernel takes no TCP_RTO_MAX_MS", ""), bounded ? 0 : 1)
      << n.log_text();
  if (!bounded && no_loss.empty()) no_loss = "this kernel takes no TCP_RTO_MAX_MS";
  const auto skip_row = [](const char* name, const std::string& why) {
    GTEST_SKIP() << name << ": " << why;
  };
  const std::string project = jobs_test::scene_project(24, 8);

  // Once a client's window is closed on its results (it has read nothing), and kPauseSeconds.
  const auto pause = [&](const char* user) {
    const bool closed = lines_with_within(n, std::string("SPRJ(") + user + "@ws, fetcher): ",
                                          " results sent", 20, 120);
    std::this_thread::sleep_for(std::chrono::seconds(kPauseSeconds));
    return closed;
  };
  struct row {
    const char* name;
    const char* user;
    int host;
    int receive_buffer;
    int loss;  // percent each way, 0 for a clean link
    std::function<std::string(int fd)> session;
    std::string fault = "not run";
  } rows[] = {
      {"a paused client on a clean link", "cleanpaused", clean_paused, 1, 0,
       [&](int fd) {
         return brute_force_session(fd, 0x91, "cleanpaused", project, 200, kLossReadWait,
                                    [&] { pause("cleanpaused"); });
       }},
      {"a client paused through the loss, its window update lost", "lossypaused",
       lossy_paused, 1, kClosedLoss,
       [&](int fd) {
         std::thread uncut;
         const std::string fault = brute_force_session(
             fd, 0x92, "lossypaused", project, 200, kLossReadWait, [&] {
               if (lose_each_way(net, lossy_paused, kClosedLoss) && pause("lossypaused") &&
                   cut_sending(net, lossy_paused))
                 uncut = std::thread([&] {
                   std::this_thread::sleep_for(std::chrono::seconds(kCutSeconds));
                   end_cut(net, lossy_paused);
                 });
             });
         if (!uncut.joinable()) return std::string("no cut as it began to read");
         uncut.join();
         return fault;
       }},
      {"a client reading through the loss", "lossyreading", lossy_reading, 0, kFlowingLoss,
       [&](int fd) {
         return brute_force_session(fd, 0x93, "lossyreading", project, 120, kLossReadWait,
                                    [&] { lose_each_way(net, lossy_reading, kFlowingLoss); });
       }},
  };
  node_test::test_threads sessions({&n});
  for (row& r : rows) {
    if (r.loss > 0 && !no_loss.empty()) {
      r.fault.clear();
      skip_row(r.name, no_loss);
      continue;
    }
    const int fd = jobs_test::connect_from(net, r.host, node.port, r.receive_buffer);
    ASSERT_GE(fd, 0) << r.name;
    if (r.loss > 0) {
      ASSERT_TRUE(client_resends_each_second(fd)) << r.name;
    }
    sessions.start([&r, &net, fd] {
      r.fault = r.session(fd);
      // The loss held to the end.
      if (r.fault.empty() && r.loss > 0 && !end_loss(net, r.host)) r.fault = "no loss";
      ::close(fd);
    });
  }
  sessions.join();
  const std::string log = n.log_text();
  for (const row& r : rows) {
    EXPECT_EQ(r.fault, "") << r.name << "\n" << log;
    EXPECT_EQ(taken_for_gone(log, r.user), "") << r.name;
  }
}

// ---- outages, half-closes and the last delivery ------------------------------------------

// The node's last results wait whole in its send buffer, not in its write, before the node
// starts; false when that could not be set.
bool results_wait_whole(const test_network& net) {
  return net.run(jobs_test::node_host, std::string(kPath) +
                                           "sysctl -qw net.ipv4.tcp_wmem='4096 1048576 4194304'") ==
         0;
}

// An idle adaptive client whose link goes down `down_after` seconds after the SPRJ reply for
// `outage` seconds: it keeps its place and is served after it.
std::string idle_client_with_outage(const test_network& net, int host, int fd, int port,
                                    std::uint32_t user, const char* name, int down_after,
                                    int outage) {
  qbn::s2c_c_gvar<qbn::msg::m4xp_rep> caps;
  jobs_test::sprj_reply reply;
  if (!jobs_test::open_project_service(fd, user, qbn::opt_adaptive, "P", caps, reply, name,
                                       "ws"))
    return "no session";
  const auto replied = clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(down_after));
  if (net.run(host, std::string(kPath) + "ip link set eth0 down") != 0) return "no link down";
  std::this_thread::sleep_for(std::chrono::seconds(outage));
  if (net.run(host, std::string(kPath) + "ip link set eth0 up") != 0) return "no link up";
  // A few seconds for the link and the next keep-alive probe's answer.
  std::this_thread::sleep_for(std::chrono::seconds(qbn::client_window_probe_seconds + 2));
  if (!jobs_test::holds_client(net, port, user, host))
    return "freed " + std::to_string(seconds_since(replied)) + " s after the reply";
  jobs_test::wait_longer(fd, 60);
  std::map<int, qbn::m4x_result> results;
  if (!jobs_test::adaptive_client(fd, {{1, jobs_test::smallest_modifier}}, results))
    return "not served after the outage";
  return results.size() == 1 ? "" : "no result after the outage";
}

std::string half_closed_brute_force_client(int fd, std::uint32_t user,
                                           const std::string& project, int jobs) {
  qbn::s2c_c_gvar<qbn::msg::m4xp_rep> caps;
  jobs_test::sprj_reply reply;
  if (!jobs_test::open_project_service(fd, user, qbn::opt_brute_force, project, caps, reply,
                                       "halfbrute", "ws"))
    return "no session";
  jobs_test::wait_longer(fd, 240);
  std::map<int, qbn::m4x_result> results;
  if (jobs_test::brute_force_client(fd, smallest_jobs(jobs), results, true) != 1) return "no end";
  return results_fault(results, jobs);
}

// A skill client that sends `jobs` jobs of `bytes` each, marked finished, and as many closing
// SXCHs ahead for the node's exchanges; it reads nothing after the node's first SXCH.
std::string silent_skill_client(int fd, std::uint32_t user, const char* name, int jobs,
                                int bytes) {
  const std::string fault = jobs_test::skill_client(fd, user, name, jobs, bytes, nullptr, 0);
  if (!fault.empty()) return fault;
  for (int i = 0; i < jobs; ++i) {
    qbn::c2s_svar<qbn::msg::sxch_client> none(qbn::cmd::SXCH);
    field<p::finished>(none) = 1;
    if (!none.write(fd)) return "no closing SXCH";
  }
  return "";
}

// How long after `from` the node's clients table no longer held `user` (asked from `observer`
// once a second); -1 when it still held it after `limit` seconds.
double freed_after(const test_network& net, int port, std::uint32_t user, int observer,
                   clock::time_point from, double limit) {
  while (seconds_since(from) <= limit) {
    qbn::resources res;
    if (jobs_test::clients(net, port, res, observer)) {
      bool held = false;
      for (int i = 0; i < res.num_clients; ++i) held = held || res.clients[i] == user;
      if (!held) return seconds_since(from);
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  return -1;
}

// Side by side on one node, each client on a host of its own:
// - idle clients whose links go down for 40 s, and for 62 s from 29 s after the reply (the
//   first keep-alive probe a second into it), keep their places and are served after it;
// - a brute-force client that shuts its sending side after its last SJOB gets every result;
// - a brute-force client whose host vanishes while its jobs run, and one and a skill client
//   whose hosts vanish once their last results are written and wait unread in the node, are
//   given up with the line of a vanished host, the last two also saying what was not
//   delivered.
TEST(JobServiceFaults, AnOutageUnderTheSilenceKeepsAClientAVanishedHostIsNamedToTheEnd) {
  NODE_TEST_NEEDS_TEST_NETWORK();
  constexpr int outage40 = 1, outage62 = 2, half_brute = 4, gone_running = 5, gone_last = 6,
                gone_last_skill = 7, observer = 8;
  test_network net(9);
  ASSERT_TRUE(net.ok()) << net.error();
  ASSERT_TRUE(results_wait_whole(net));
  node_on_test_host node(net, "network_faults_outages");
  node_test::node_process& n = node.n;
  ASSERT_TRUE(n.wait_for(n.log(), "udp-server ready for action", jobs_test::kNodeStartWait))
      << n.log_text();
  const std::string small_project = jobs_test::scene_project(24, 8);
  const std::string long_project = jobs_test::scene_project(400, 12);

  struct row {
    const char* name;
    int host;
    int receive_buffer;
    std::function<std::string(int fd)> session;
    std::string fault = "not run";
  } rows[] = {
      {"a 40-s outage", outage40, 0,
       [&](int fd) {
         return idle_client_with_outage(net, outage40, fd, node.port, 0xA1, "outage40", 5, 40);
       }},
      {"a 62-s outage from 29 s after the reply", outage62, 0,
       [&](int fd) {
         return idle_client_with_outage(net, outage62, fd, node.port, 0xA2, "outage62", 29, 62);
       }},
      {"a half-closed brute-force client", half_brute, 0,
       [&](int fd) { return half_closed_brute_force_client(fd, 0xA4, small_project, 100); }},
  };
  node_test::test_threads sessions({&n});
  for (row& r : rows) {
    const int fd = jobs_test::connect_from(net, r.host, node.port, r.receive_buffer);
    ASSERT_GE(fd, 0) << r.name;
    sessions.start([&r, fd] {
      r.fault = r.session(fd);
      ::close(fd);
    });
  }

  // The vanishing clients: each sends its jobs and reads nothing; its link goes down while the
  // jobs run, or once the node has written its last results, more than the client's window
  // holds. The one whose jobs run may be idle when its link goes down, and is asked from the
  // keep-alive's idle time on.
  struct vanishing {
    const char* name;
    const char* service;
    const char* user;
    std::uint32_t id;
    int host;
    bool at_the_end;
    int receive_buffer;
    const std::string* project;
    int jobs;
    double limit;  // seconds from the link down to the place freed
    int fd = -1;
    clock::time_point down{};
    std::string fault{};
  } gone[] = {
      {"vanished while its jobs run", "SPRJ", "gonerunning", 0xB1, gone_running, false, 4096,
       &long_project, 64, qbn::client_keepalive_idle_seconds + kGivenUpLimit},
      {"vanished at the last delivery", "SPRJ", "gonelast", 0xB2, gone_last, true, 1,
       &small_project, 32, kGivenUpLimit},
      {"a skill client vanished at the last delivery", "SKPR", "gonelastskill", 0xB3,
       gone_last_skill, true, 4096, nullptr, 4, kGivenUpLimit},
  };
  for (vanishing& g : gone) {
    g.fd = jobs_test::connect_from(net, g.host, node.port, g.receive_buffer);
    ASSERT_GE(g.fd, 0) << g.name;
    qbn::s2c_c_gvar<qbn::msg::m4xp_rep> caps;
    jobs_test::sprj_reply reply;
    jobs_test::exch fetch;
    if (g.project == nullptr) {
      ASSERT_EQ(silent_skill_client(g.fd, g.id, g.user, g.jobs, 64 << 10), "") << g.name;
    } else {
      ASSERT_TRUE(jobs_test::open_project_service(g.fd, g.id, qbn::opt_brute_force, *g.project,
                                                  caps, reply, g.user, "ws") &&
                  fetch.read(g.fd) && jobs_test::send_sjob(g.fd, true, smallest_jobs(g.jobs)))
          << g.name;
    }
  }
  // Once `count` lines of the log hold both `a` and `b` (within 120 s), and 3 s more, the
  // host's link goes down.
  const auto wait_then_cut = [&](vanishing& g, const std::string& a, const std::string& b,
                                 int count) {
    if (!lines_with_within(n, a, b, count, 120)) g.fault = "not ready for the cut";
    std::this_thread::sleep_for(std::chrono::seconds(3));
    if (net.run(g.host, std::string(kPath) + "ip link set eth0 down") != 0)
      g.fault = "no link down";
    g.down = clock::now();
  };
  wait_then_cut(gone[0], "SPRJ(gonerunning@ws, worker[", "working on job", 1);
  wait_then_cut(gone[1], "SPRJ(gonelast@ws, fetcher): leaving main loop.", "", 1);
  wait_then_cut(gone[2], "SKPR(gonelastskill@ws, worker[", ") inserting result.", 4);
  std::vector<double> freed;
  for (vanishing& g : gone)
    freed.push_back(freed_after(net, node.port, g.id, observer, g.down, g.limit));
  sessions.join();
  for (vanishing& g : gone) ::close(g.fd);

  const std::string log = n.log_text();
  for (const row& r : rows) {
    EXPECT_EQ(r.fault, "") << r.name << "\n" << log;
  }
  for (const char* user : {"outage40", "outage62", "halfbrute"})
    EXPECT_EQ(taken_for_gone(log, user), "") << user;
  for (std::size_t i = 0; i < freed.size(); ++i) {
    const vanishing& g = gone[i];
    EXPECT_EQ(g.fault, "") << g.name;
    EXPECT_GE(freed[i], 0) << g.name << " kept its place\n" << log;
    const std::string prefix = std::string(g.service) + "(" + g.user + "@ws, fetcher): ";
    EXPECT_NE(log.find(prefix + "no answer from the client's host for 90 s, the connection is "
                                "given up."),
              std::string::npos)
        << g.name << "\n" << log;
    if (g.at_the_end) {
      const std::size_t at = log.find(prefix);
      const std::size_t line = log.find(" not delivered, ", at);
      EXPECT_NE(line, std::string::npos) << g.name << "\n" << log;
    }
  }
}

// Side by side on one node, each client on a host of its own whose link then goes down for
// good: an idle adaptive client that has read the answer of its one job, owed nothing, and
// one whose SJOB marked finished is answered with kUnreadJobs failed jobs in one rslt that
// waits in the node unread. Both are given up as vanished hosts; only the second is said to
// have lost results, every one of that rslt.
TEST(JobServiceFaults, AVanishedHostIsSaidToHaveLostResultsOnlyWhenItDid) {
  NODE_TEST_NEEDS_TEST_NETWORK();
  constexpr int idle = 1, unread = 2, observer = 3;
  constexpr int kUnreadJobs = 2000;
  test_network net(4);
  ASSERT_TRUE(net.ok()) << net.error();
  ASSERT_TRUE(results_wait_whole(net));
  node_on_test_host node(net, "network_faults_lost");
  node_test::node_process& n = node.n;
  ASSERT_TRUE(n.wait_for(n.log(), "udp-server ready for action", jobs_test::kNodeStartWait))
      << n.log_text();
  qbn::s2c_c_gvar<qbn::msg::m4xp_rep> caps;
  jobs_test::sprj_reply reply;

  const int idle_fd = jobs_test::connect_from(net, idle, node.port);
  ASSERT_GE(idle_fd, 0);
  ASSERT_TRUE(jobs_test::open_project_service(idle_fd, 0xD1, qbn::opt_adaptive, "P", caps, reply,
                                              "owednothing", "ws") &&
              jobs_test::send_sjob(idle_fd, false, smallest_jobs(1)));
  jobs_test::wait_longer(idle_fd, 60);
  jobs_test::rslt answer;
  ASSERT_TRUE(answer.read(idle_fd)) << n.log_text();
  ASSERT_EQ(field<p::m4x_result_list>(answer).size(), 1u);

  const int unread_fd = jobs_test::connect_from(net, unread, node.port, 1);
  ASSERT_GE(unread_fd, 0);
  std::vector<qbn::m4x_job> jobs;
  for (int id = 1; id <= kUnreadJobs; ++id) jobs.push_back({id, ""});
  ASSERT_TRUE(jobs_test::open_project_service(unread_fd, 0xD2, qbn::opt_adaptive, "P", caps,
                                              reply, "unread", "ws") &&
              jobs_test::send_sjob(unread_fd, true, jobs));
  ASSERT_TRUE(lines_with_within(n, "SPRJ(unread@ws, adaptive): the SJOB marked finished carries",
                                "", 1, 60))
      << n.log_text();
  std::this_thread::sleep_for(std::chrono::seconds(3));

  for (int host : {idle, unread})
    ASSERT_EQ(net.run(host, std::string(kPath) + "ip link set eth0 down"), 0) << host;
  const auto down = clock::now();
  // The idle client is asked from the keep-alive's idle time on.
  const double unread_freed = freed_after(net, node.port, 0xD2, observer, down, kGivenUpLimit);
  const double idle_freed = freed_after(net, node.port, 0xD1, observer, down,
                                        qbn::client_keepalive_idle_seconds + kGivenUpLimit);
  ::close(idle_fd);
  ::close(unread_fd);

  const std::string log = n.log_text();
  EXPECT_GE(unread_freed, 0) << "the unread client kept its place\n" << log;
  EXPECT_GE(idle_freed, 0) << "the idle client kept its place\n" << log;
  for (const char* user : {"owednothing", "unread"}) {
    const std::string prefix = std::string("SPRJ(") + user + "@ws, fetcher): ";
    EXPECT_NE(log.find(prefix + "no answer from the client's host for 90 s, the connection is "
                                "given up."),
              std::string::npos)
        << user << "\n" << log;
  }
  EXPECT_EQ(lines_with(log, "(owednothing@ws, fetcher): ", " not delivered, "), 0)
      << log;
  EXPECT_NE(log.find("SPRJ(unread@ws, fetcher): " + std::to_string(kUnreadJobs) +
                     " results were not delivered, "),
            std::string::npos)
      << log;
}

// A connection that the kernel itself ends is named so, not taken for a close: with the node's
// host giving up after three unanswered probes of a closed window, a brute-force client that
// reads nothing, its link down, is ended by the kernel before the node's own rule.
TEST(JobServiceFaults, AConnectionTheKernelEndsIsNamedSo) {
  NODE_TEST_NEEDS_TEST_NETWORK();
  constexpr int client = 1, observer = 2;
  test_network net(3);
  ASSERT_TRUE(net.ok()) << net.error();
  ASSERT_EQ(net.run(jobs_test::node_host,
                    std::string(kPath) + "sysctl -qw net.ipv4.tcp_retries2=3"),
            0);
  node_on_test_host node(net, "network_faults_timeout");
  node_test::node_process& n = node.n;
  ASSERT_TRUE(n.wait_for(n.log(), "udp-server ready for action", jobs_test::kNodeStartWait))
      << n.log_text();
  const int fd = jobs_test::connect_from(net, client, node.port, 1);
  ASSERT_GE(fd, 0);
  qbn::s2c_c_gvar<qbn::msg::m4xp_rep> caps;
  jobs_test::sprj_reply reply;
  jobs_test::exch fetch;
  ASSERT_TRUE(jobs_test::open_project_service(fd, 0xC1, qbn::opt_brute_force,
                                              jobs_test::scene_project(24, 8), caps, reply,
                                              "timedout", "ws") &&
              fetch.read(fd) && jobs_test::send_sjob(fd, true, smallest_jobs(200)));
  // Its window closes on the results; then its link goes down.
  ASSERT_TRUE(lines_with_within(n, "SPRJ(timedout@ws, fetcher): ", " results sent", 20, 120))
      << n.log_text();
  std::this_thread::sleep_for(std::chrono::seconds(qbn::client_window_probe_seconds));
  ASSERT_EQ(net.run(client, std::string(kPath) + "ip link set eth0 down"), 0);
  const auto down = clock::now();
  const double freed = freed_after(net, node.port, 0xC1, observer, down, kGivenUpLimit);
  ::close(fd);
  const std::string log = n.log_text();
  EXPECT_GE(freed, 0) << log;
  EXPECT_NE(log.find("SPRJ(timedout@ws, fetcher): the connection has timed out, the client's "
                     "host acknowledged nothing within the kernel's limit"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("SPRJ(timedout@ws, fetcher): the client has closed"), std::string::npos);
}

}  // namespace network_faults_test
