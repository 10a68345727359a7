// A job service in a forked child, as the node runs it, talking over a socket pair with the
// test as its client. The child's server tables lie in shared memory, so the test sees what
// the service registers; its log goes to a scratch file. Every read of the client waits at
// most kReadLimit seconds and the child is killed when it has not ended in kExitLimit.
#ifndef MRV_JOBS_TESTS_SERVICE_FIXTURE_H
#define MRV_JOBS_TESTS_SERVICE_FIXTURE_H

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdio>

#include "jobs/exec_core.h"
#include "jobs/job_services.h"
#include "membership/dispatcher.h"
#include "node/applog.h"
#include "node/config.h"
#include "node/server.h"
#include "node/shm.h"
#include "jobs/tests/sprj_client.h"
#include "node/tests/test_support.h"
#include "protocol/catalogue.h"

namespace jobs_test {

constexpr int kReadLimit = 20;   // seconds a client read may wait
constexpr int kExitLimit = 30;   // seconds the service may take to end
constexpr std::uint32_t kUser = 0x5A17;

// How often `text` stands in `log`.
inline int occurrences(const std::string& log, const std::string& text) {
  int n = 0;
  for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
  return n;
}

class service_test : public testing::Test {
 protected:
  void SetUp() override {
    signal(SIGPIPE, SIG_IGN);
    memory_ = mmap(nullptr, qbn::node_segment_size, PROT_READ | PROT_WRITE,
                   MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(memory_, MAP_FAILED);
    const char* failed = nullptr;
    ASSERT_TRUE(qbn::place_node_tables(memory_, qbn::node_segment_size, t_, failed));
    s_.attach_tables(t_);
    ASSERT_TRUE(qbn::lockfile_open(s_.lock, (dir_ / "node.lock").string()));
    ASSERT_TRUE(qbn::node_log.open("test", (dir_ / "node.log").c_str()));
    qbn::node_config.tmp_dir = dir_.path().string();  // a service's files stay in the test's
    // The service ends its child through exit_process, which needs a parent to tell it from.
    ph::padj::the_server = &s_;
    s_.pid = static_cast<std::int32_t>(getpid());
    s_.num_cores = 2;
    s_.own_ip = 0x7F000001;
    s_.res->num_cores = 2;
    s_.res->num_threads_comm = 2;
    // The reporter's datagrams go to a socket of the test that nobody reads.
    sink_ = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(sink_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(sink_, reinterpret_cast<sockaddr*>(&a), &len);
    std::snprintf(s_.vars->chief_host, sizeof s_.vars->chief_host, "127.0.0.1");
    s_.vars->chief_port = ntohs(a.sin_port);
  }
  void TearDown() override {
    if (child_ > 0) {
      kill(child_, SIGKILL);
      waitpid(child_, nullptr, 0);
    }
    if (client_ >= 0) close(client_);
    close(sink_);
    qbn::node_log.close();
    qbn::set_job_runner(nullptr);
    ph::padj::the_server = nullptr;
    munmap(memory_, qbn::node_segment_size);
  }

  // Runs `service` on the node's end of a socket pair in a forked child.
  void start(const std::function<void(ph::padj::server&, int)>& service) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    child_ = fork();
    ASSERT_GE(child_, 0);
    if (child_ == 0) {
      close(sv[0]);
      service(s_, sv[1]);
      std::fflush(nullptr);
      _exit(3);  // the services end their process themselves
    }
    close(sv[1]);
    child_pid_ = child_;
    client_ = sv[0];
    timeval limit{kReadLimit, 0};
    setsockopt(client_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  }
  // A command through the node's dispatcher, as a connection after "SVAR" reaches it.
  void start_command(unsigned int command) {
    register_job_services();
    start([](ph::padj::server& s, int fd) { qbn::handle_svar(s, fd); });
    ASSERT_TRUE(qbn::write_obj(client_, command));
  }
  // M4XP, the capabilities read, then `word` sent.
  void start_m4xp(unsigned int word = qbn::cmd::SPRJ, unsigned int magic = qbn::magic_svar) {
    start_command(qbn::cmd::M4XP);
    qbn::s2c_c_gvar<qbn::msg::m4xp_rep> caps;
    ASSERT_TRUE(caps.read(client_));
    ASSERT_TRUE(qbn::write_obj(client_, magic) && qbn::write_obj(client_, word));
  }
  // The SPRJ request after "SPRJ".
  void send_sprj(int mode, short strict = 0, const std::string& project = "P") {
    ASSERT_TRUE(send_sprj_values(client_, kUser, mode, strict, project));
  }
  void send_sjob(bool finished, const std::vector<qbn::m4x_job>& jobs) {
    ASSERT_TRUE(jobs_test::send_sjob(client_, finished, jobs));
  }
  // The child's exit status; -1 when it had to be killed.
  int wait_exit() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(kExitLimit);
    int status = 0;
    while (std::chrono::steady_clock::now() < end) {
      if (waitpid(child_, &status, WNOHANG) == child_) {
        child_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
  }
  // True when the client's end sees the node close without sending anything more.
  bool closed_without_more() {
    char b;
    return recv(client_, &b, 1, 0) == 0;
  }
  // The child's state in the process list, -1 without an entry.
  int process_state() {
    qbn::scoped_record_lock l(s_.lock, qbn::lock_process_list, false);
    const qbn::process_entry* e = s_.procs->lookup(child_pid_);
    return e == nullptr ? -1 : e->state;
  }
  std::string log_text() const { return node_test::slurp(dir_ / "node.log"); }
  // A figure of the service process's memory (process_memory).
  std::int64_t child_memory(const std::string& key) const { return process_memory(child_, key); }
  // Closes the client's end while its jobs run: the service (`service`, its log lines' word)
  // must end at once, the client withdrawn and its slots free, saying why, with job 3 (queued)
  // never started.
  void expect_leaving_client_cancels(const std::string& service) {
    close(client_);
    client_ = -1;
    EXPECT_EQ(wait_exit(), 0) << "the service ran on for nobody";
    const qbn::resources after = resources_now();
    EXPECT_EQ(after.num_clients, 0);
    EXPECT_EQ(after.num_threads_comm_in_use, 0);
    const std::string log = log_text();
    EXPECT_NE(log.find(service + "(tess@desk, fetcher): the client has closed the connection, "
                                 "its jobs are cancelled."),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("working on job 3"), std::string::npos) << log;
  }
  // After a row of a table that starts a service each: the client's end closed and the log
  // emptied for the next row.
  void end_row() {
    close(client_);
    client_ = -1;
    std::filesystem::resize_file(dir_ / "node.log", 0);
  }
  // The table as the service left it (read under its lock byte).
  qbn::resources resources_now() {
    qbn::scoped_record_lock l(s_.lock, qbn::lock_resources, false);
    return *s_.res;
  }

  node_test::scratch_dir dir_{"jobs_test"};
  void* memory_ = nullptr;
  qbn::node_tables t_;
  ph::padj::server s_;
  pid_t child_ = -1;
  pid_t child_pid_ = -1;
  int client_ = -1;
  int sink_ = -1;
};

}  // namespace jobs_test

#endif
