// The test support stops what a test started: a test that fails an ASSERT while its rows'
// threads run ends as a failed test, its threads joined and its node stopped, and a test
// program that is killed while its node runs takes the node with it. Each case runs as a
// child process of the test, which looks at it from outside.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

#include "node/tests/node_process.h"
#include "node/tests/test_support.h"

namespace node_process_test {

using node_test::node_process;
using clock_type = std::chrono::steady_clock;

constexpr double kWait = 60;      // seconds for a state
constexpr double kRowLimit = 60;  // seconds a row PINGs at most
constexpr int kRowEndedByNode = 3, kRowEndedByItsBound = 4;

// The cases start the real program; a build configured without it (MRV_ONLY) passes them over,
// as it leaves out the other tests that start it.
constexpr const char* kNoProgram = "mrv4qbnd is not in this build (MRV_ONLY)";
bool program_built() { return !std::string_view(MRV4QBND_PATH).empty(); }

// Whether the node on `port` answers a PING.
bool pings(int port) {
  const int fd = node_test::connect_loopback(port);
  if (fd < 0) return false;
  const timeval limit{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  char b[8];
  const bool ok = write(fd, "SVARPING", 8) == 8 && recv(fd, b, sizeof b, MSG_WAITALL) == 8 &&
                  std::string(b, sizeof b) == "SVARPONG";
  close(fd);
  return ok;
}

// Starts a node as a test does, and writes its process id to `report` once it answers.
bool start_and_report(node_process& n, int report) {
  n.start(n.safe_args());
  const pid_t pid = n.pid();
  bool answers = false;
  const auto end = clock_type::now() + std::chrono::duration<double>(kWait);
  while (!answers && clock_type::now() < end && node_test::process_alive(pid)) {
    answers = pings(n.port());
    if (!answers) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (!answers) {
    std::printf("the node did not start:\n%s%s", n.err_text().c_str(), n.log_text().c_str());
    return false;
  }
  return write(report, &pid, sizeof pid) == static_cast<ssize_t>(sizeof pid);
}

// A node test with a row, as the tests of several clients are: its node, a row's thread that
// PINGs the node until it stops answering, then an ASSERT of the test that fails while the row
// runs.
void failing_test_with_a_row(const std::filesystem::path& base, int report, int& exit_code) {
  node_process n("support_failing_row", base);
  ASSERT_TRUE(start_and_report(n, report));
  node_test::test_threads rows({&n});
  rows.start([&] {
    const auto end = clock_type::now() + std::chrono::duration<double>(kRowLimit);
    while (clock_type::now() < end && pings(n.port()))
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    exit_code = clock_type::now() < end ? kRowEndedByNode : kRowEndedByItsBound;
  });
  ASSERT_TRUE(false) << "the failure of the test while its row runs";
  rows.join();
}

struct child_run {
  pid_t child = -1;
  pid_t node = -1;  // the node the child started, -1 when it said none
};

// Runs `body` in a child process, its output in `dir`; the node's process id it reports.
child_run run_child(const node_test::scratch_dir& dir,
                    const std::function<void(int report)>& body) {
  int p[2];
  child_run r;
  if (pipe2(p, O_CLOEXEC) != 0) return r;
  r.child = fork();
  if (r.child == 0) {
    close(p[0]);
    const int out = open((dir / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, 1);
    dup2(out, 2);
    body(p[1]);
    std::fflush(stdout);
    _exit(0);
  }
  close(p[1]);
  pollfd wait{p[0], POLLIN, 0};
  if (r.child > 0 && poll(&wait, 1, static_cast<int>((kWait + 10) * 1000)) == 1 &&
      read(p[0], &r.node, sizeof r.node) != static_cast<ssize_t>(sizeof r.node))
    r.node = -1;
  close(p[0]);
  return r;
}

// The child's exit status once it ended, killed after `seconds`.
int wait_child(pid_t child, double seconds) {
  const auto end = clock_type::now() + std::chrono::duration<double>(seconds);
  int status = 0;
  while (waitpid(child, &status, WNOHANG) == 0) {
    if (clock_type::now() > end) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return status;
}

// Whether `pid` is gone within kWait; kills it when it is not.
bool gone(pid_t pid) {
  const auto end = clock_type::now() + std::chrono::duration<double>(kWait);
  while (node_test::process_alive(pid)) {
    if (clock_type::now() > end) {
      kill(pid, SIGKILL);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

TEST(NodeProcess, ATestThatFailsWhileItsRowsRunStopsItsNodeAndThreads) {
  if (!program_built()) GTEST_SKIP() << kNoProgram;
  node_test::scratch_dir dir("support_failing");
  const child_run r = run_child(dir, [&](int report) {
    int exit_code = 1;
    failing_test_with_a_row(dir.path(), report, exit_code);
    std::fflush(stdout);
    _exit(exit_code);
  });
  ASSERT_GT(r.child, 0);
  const int status = wait_child(r.child, kWait + kRowLimit);
  const std::string out = node_test::slurp(dir / "out");
  ASSERT_GT(r.node, 0) << "no node started\n" << out;
  EXPECT_TRUE(gone(r.node)) << "the node outlived its failed test";
  EXPECT_EQ(out.find("terminate called"), std::string::npos) << out;
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status) << "\n" << out;
  EXPECT_EQ(WEXITSTATUS(status), kRowEndedByNode)
      << "the row ran to its bound, its node left running\n" << out;
  EXPECT_NE(out.find("the failure of the test while its row runs"), std::string::npos) << out;
}

// A test program killed with its node running, as at its timeout: the node ends with it.
TEST(NodeProcess, ANodeEndsWithItsKilledTestProgram) {
  if (!program_built()) GTEST_SKIP() << kNoProgram;
  node_test::scratch_dir dir("support_killed");
  // The node's directory below the test's, which goes with it: the killed child removes none.
  const child_run r = run_child(dir, [&](int report) {
    node_process n("support_killed_node", dir.path());
    if (start_and_report(n, report)) pause();
  });
  ASSERT_GT(r.child, 0);
  const bool ran = r.node > 0 && node_test::process_alive(r.node);
  kill(r.child, SIGKILL);
  wait_child(r.child, kWait);
  ASSERT_GT(r.node, 0) << "no node started\n" << node_test::slurp(dir / "out");
  EXPECT_TRUE(ran);
  EXPECT_TRUE(gone(r.node)) << "the node outlived its killed test program";
}

}  // namespace node_process_test
