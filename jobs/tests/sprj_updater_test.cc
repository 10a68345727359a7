// The thread-use reporter against UDP sockets of the test standing in for the chief.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "jobs/job_service_state.h"
#include "node/applog.h"
#include "node/locked_tables.h"
#include "node/tests/memory_server.h"
#include "protocol/catalogue.h"
#include "protocol/property_access.h"

namespace sprj_updater_test {

namespace p = qbn::prop;

constexpr std::uint32_t kUser = 0x77;
constexpr int kReadLimit = 20;  // seconds a datagram may take

struct counts {
  std::uint32_t id_user, id_host;
  int comm, priv;
};

// A UDP socket on 127.0.0.x, as the chief's updater.
class chief_socket {
 public:
  explicit chief_socket(const char* address) {
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, address, &a.sin_addr);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    timeval limit{kReadLimit, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  }
  ~chief_socket() { close(fd_); }
  int port() const { return port_; }
  // The next UAC2; false when none came in time (or, with `wait` false, none is there).
  bool next(counts& c, bool wait = true) {
    qbn::udp_buffer<256> b;
    const ssize_t n = recv(fd_, b.data, sizeof b.data, wait ? 0 : MSG_DONTWAIT);
    if (n <= 0) return false;
    b.received(static_cast<int>(n));
    unsigned int magic = 0, word = 0;
    qbn::c2s_svar<qbn::msg::uac2> d;
    if (!(qbn::read_obj(b, magic) && qbn::read_obj(b, word) && d.read(b))) return false;
    EXPECT_EQ(word, qbn::cmd::UAC2);
    c = {field<p::id_user>(d), field<p::id_host>(d), field<p::num_threads_comm>(d),
         field<p::num_threads_priv>(d)};
    return true;
  }

 private:
  int fd_;
  int port_;
};

class skill_flag : public qbn::plugin_base {
 public:
  const char* get_identifier() override { return "flag"; }
  const char* get_mnemonic() override { return "F"; }
  const char* get_comment() override { return ""; }
  std::uint32_t get_version() override { return 0; }
  bool init(const qbn::config*, const char*, void*, std::string&) override { return true; }
  void exec_job(int, int, const char*, std::string&, double&) override {}
  void cancel() override { cancelled_ = true; }
  bool is_cancelled() override { return cancelled_; }

 private:
  std::atomic<bool> cancelled_{false};
};

class Updater : public node_test::memory_server_test {
 protected:
  Updater() : memory_server_test("jobs_updater") {}
  void SetUp() override {
    memory_server_test::SetUp();
    ASSERT_TRUE(qbn::node_log.open("test", (dir_ / "node.log").c_str()));
    // The tables in memory that a forked process shares, so that the chief can change from
    // another process (point_at).
    shared_ = mmap(nullptr, qbn::node_segment_size, PROT_READ | PROT_WRITE,
                   MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(shared_, MAP_FAILED);
    const char* failed = nullptr;
    ASSERT_TRUE(qbn::place_node_tables(shared_, qbn::node_segment_size, t_, failed)) << failed;
    s_.attach_tables(t_);
    s_.own_ip = 0x7F000001;
    js_.jobs_expected = true;
    js_.skpr_plugin = &skill_;  // cancels go through the skill, not the process-wide flag
    point_at("127.0.0.1", chief_.port());
  }
  void TearDown() override {
    if (thread_.joinable()) {
      end_service();
      thread_.join();
    }
    qbn::node_log.close();
    if (shared_ != MAP_FAILED) munmap(shared_, qbn::node_segment_size);
  }
  // As the node changes its chief: from another process, under the shared variables' lock
  // byte. The updater reads the chief while it runs; the byte, a record lock, keeps out other
  // processes only, and a write from a thread of this one could show it a name half written
  // (an empty one, say, taken for a new chief).
  void point_at(const char* host, int port) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      {
        qbn::writing<shared_variables> vars(s_);
        std::memset(vars->chief_host, 0, sizeof vars->chief_host);
        const std::size_t n = std::min(std::strlen(host), sizeof vars->chief_host - 1);
        std::memcpy(vars->chief_host, host, n);
        vars->chief_port = port;
      }
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  void start() { thread_ = std::thread([this] { js_.sprj_updater(kUser, "tess", "desk"); }); }
  void set_used(int n) {
    sth::scoped_lock l(js_.mutex_update);
    js_.num_threads_used = n;
    js_.cond_update.broadcast();
  }
  void set_comm(int n) {
    for (int i = 0; i < n; ++i) s_.res->comm_users[i] = kUser;
    for (int i = n; i < qbn::resources::max_comm_users; ++i) s_.res->comm_users[i] = 0;
    s_.res->num_threads_comm_in_use = n;
  }
  void end_service() {
    sth::scoped_lock l(js_.mutex_update);
    js_.jobs_expected = false;
    js_.cond_update.broadcast();
  }
  void join() { thread_.join(); }

  void* shared_ = MAP_FAILED;
  qbn::job_service_state js_{s_};
  skill_flag skill_;
  chief_socket chief_{"127.0.0.1"};
  std::thread thread_;
};

TEST_F(Updater, ReportsAtStartOnChangeAndZerosAtTheEnd) {
  set_comm(2);
  s_.res->priv_users[3] = kUser;
  s_.res->priv_in_use[3] = 1;
  start();
  counts c{};
  ASSERT_TRUE(chief_.next(c));
  EXPECT_EQ(c.id_user, kUser);
  EXPECT_EQ(c.id_host, 0x7F000001u);
  EXPECT_EQ(c.comm, 2);
  EXPECT_EQ(c.priv, 1);
  // A slot taken and given back at once (before the updater looks, however long it takes to
  // wake): nothing to report.
  {
    sth::scoped_lock l(js_.mutex_update);
    js_.num_threads_used = 1;
    js_.cond_update.broadcast();
    js_.num_threads_used = 0;
  }
  end_service();
  join();
  ASSERT_TRUE(chief_.next(c, false));
  EXPECT_EQ(c.comm, 0);
  EXPECT_EQ(c.priv, 0);
  EXPECT_FALSE(chief_.next(c, false)) << "two datagrams in all";
  EXPECT_NE(node_test::slurp(dir_ / "node.log").find("no more jobs expected, sending 0,0"),
            std::string::npos);
}

TEST_F(Updater, CountsAreCappedAt128) {
  set_comm(130);
  start();
  counts c{};
  ASSERT_TRUE(chief_.next(c));
  EXPECT_EQ(c.comm, 128);
}

TEST_F(Updater, NewChiefGetsTheCountsAtOnce) {
  chief_socket other("127.0.0.2");
  start();
  counts c{};
  ASSERT_TRUE(chief_.next(c));
  point_at("127.0.0.2", other.port());
  set_comm(1);
  set_used(1);
  // The change goes to the chief in use; then the updater finds the new chief and tells it the
  // counts at once. An updater still finishing its first round finds the new chief first: the
  // new chief then hears the counts as they were, and the change after them.
  ASSERT_TRUE(other.next(c)) << "the new chief hears the counts";
  if (c.comm == 0) {
    ASSERT_TRUE(other.next(c)) << "and the change";
  }
  EXPECT_EQ(c.comm, 1);
  end_service();
  join();
  ASSERT_TRUE(other.next(c, false));
  EXPECT_EQ(c.comm, 0);
  const std::string log = node_test::slurp(dir_ / "node.log");
  EXPECT_NE(log.find("new chief: 127.0.0.2."), std::string::npos) << log;
}

TEST_F(Updater, CancelSendsZeros) {
  set_comm(1);
  start();
  counts c{};
  ASSERT_TRUE(chief_.next(c));
  skill_.cancel();
  {
    sth::scoped_lock l(js_.mutex_update);
    js_.cond_update.broadcast();
  }
  join();
  ASSERT_TRUE(chief_.next(c, false));
  EXPECT_EQ(c.comm, 0);
  EXPECT_NE(node_test::slurp(dir_ / "node.log").find("cancelled."), std::string::npos);
}

TEST_F(Updater, UnresolvableChiefSendsNothing) {
  point_at("", chief_.port());
  start();
  join();
  counts c{};
  EXPECT_FALSE(chief_.next(c, false));
  EXPECT_NE(node_test::slurp(dir_ / "node.log").find("open failed"), std::string::npos);
}

}  // namespace
