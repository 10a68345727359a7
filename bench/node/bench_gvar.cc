// One GVAR round trip against the real node on 127.0.0.1 (connect, a 16-byte request for the
// version, the 4-byte reply, the close), beside a plain TCP echo of the same sizes in this
// process, once answered in a thread and once in a forked child per connection as the node
// does. The node runs at two log levels: with its two request lines logged, and without.
// Last, the value query's own work in this process (read, answer, write on a socket pair),
// which is what remains of the round trip without the connection and the child.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "node/applog.h"
#include "node/server.h"
#include "node/shm.h"
#include "node/value_queries.h"

namespace {

const char request[16] = {'G', 'V', 'A', 'R', 1, 0, 0, 0, 1, 0, 0, 0, '\x9c', 0x18, 0, 0};
const char version[4] = {0, 0, 0x0f, 0x01};

int connect_loopback(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// One exchange: the request out, the reply in until the peer closes. False when the reply is
// not the version.
bool round_trip(int port) {
  const int fd = connect_loopback(port);
  if (fd < 0) return false;
  char reply[16];
  std::size_t got = 0;
  bool ok = write(fd, request, sizeof request) == sizeof request;
  while (ok) {
    const ssize_t r = read(fd, reply + got, sizeof reply - got);
    if (r <= 0) break;
    got += static_cast<std::size_t>(r);
  }
  close(fd);
  return ok && got == 4 && std::memcmp(reply, version, 4) == 0;
}

int listen_loopback(int& port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  const int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  listen(fd, 128);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  port = ntohs(a.sin_port);
  return fd;
}

void answer(int c) {
  char in[16];
  std::size_t got = 0;
  while (got < sizeof in) {
    const ssize_t r = read(c, in + got, sizeof in - got);
    if (r <= 0) break;
    got += static_cast<std::size_t>(r);
  }
  if (got == sizeof in) (void)!write(c, version, sizeof version);
  close(c);
}

// The echo server: a thread that accepts and answers, in itself or in a forked child.
class echo_server {
 public:
  explicit echo_server(bool fork_each) : fd_(listen_loopback(port_)), fork_(fork_each) {
    thread_ = std::thread([this] { run(); });
  }
  ~echo_server() {
    stop_ = true;
    shutdown(fd_, SHUT_RDWR);
    thread_.join();
    close(fd_);
  }
  int port() const { return port_; }

 private:
  void run() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      const int c = accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      if (!fork_) {
        answer(c);
        continue;
      }
      const pid_t child = fork();
      if (child == 0) {
        answer(c);
        _exit(0);
      }
      close(c);
    }
  }

  int port_ = 0;
  int fd_;
  bool fork_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The real node in a scratch directory, foreground, explicit network mode, on 127.0.0.1.
class node_runner {
 public:
  explicit node_runner(const char* loglevel) {
    char tmpl[] = "/tmp/bench_gvar.XXXXXX";
    dir_ = mkdtemp(tmpl);
    int listen_port = 0;
    close(listen_loopback(listen_port));
    port_ = listen_port;
    const std::string port = std::to_string(port_), log = dir_ + "/node.log";
    std::vector<std::string> args = {MRV4QBND_PATH, "-process_mode", "foreground", "-host",
                                     "127.0.0.1", "-network_mode", "explicit", "-port", port,
                                     "-tmp_dir", dir_, "-logfile", log, "-loglevel", loglevel};
    pid_ = fork();
    if (pid_ == 0) {
      const int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
      if (chdir(dir_.c_str()) != 0) _exit(126);
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      std::string home = "HOME=" + dir_;
      char* envp[] = {home.data(), nullptr};
      execve(MRV4QBND_PATH, argv.data(), envp);
      _exit(127);
    }
    // Ready when it answers; at most 10 seconds.
    for (int i = 0; i < 500 && !round_trip(port_); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ~node_runner() {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  int port() const { return port_; }

 private:
  std::string dir_;
  int port_ = 0;
  pid_t pid_ = -1;
};

void run(benchmark::State& state, int port) {
  for (auto _ : state) {
    if (!round_trip(port)) {
      state.SkipWithError("no version in the reply");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_GvarNodeLogging(benchmark::State& state) {
  static node_runner node("LOG_NOTICE");  // "GVAR" and "GVAR version" go to the log
  run(state, node.port());
}
BENCHMARK(BM_GvarNodeLogging)->UseRealTime();

void BM_GvarNodeQuiet(benchmark::State& state) {
  static node_runner node("LOG_WARNING");
  run(state, node.port());
}
BENCHMARK(BM_GvarNodeQuiet)->UseRealTime();

void BM_EchoForkPerConnection(benchmark::State& state) {
  signal(SIGCHLD, SIG_IGN);  // children are reaped by the system
  echo_server server(true);
  run(state, server.port());
}
BENCHMARK(BM_EchoForkPerConnection)->UseRealTime();

void BM_EchoInThread(benchmark::State& state) {
  echo_server server(false);
  run(state, server.port());
}
BENCHMARK(BM_EchoInThread)->UseRealTime();

void BM_GvarServiceOnly(benchmark::State& state) {
  static std::vector<char> memory(qbn::node_segment_size);
  ph::padj::server s;
  qbn::node_tables t;
  const char* failed = nullptr;
  qbn::place_node_tables(memory.data(), qbn::node_segment_size, t, failed);
  s.attach_tables(t);
  char lock_path[] = "/tmp/bench_gvar_lock.XXXXXX";
  close(mkstemp(lock_path));
  qbn::lockfile_open(s.lock, lock_path);
  qbn::node_log.level_mask = qbn::applog::mask_up_to(4);
  int sv[2];
  socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
  char reply[4];
  for (auto _ : state) {
    (void)!write(sv[0], request + 4, sizeof request - 4);
    serve_gvar(s, sv[1]);
    if (read(sv[0], reply, sizeof reply) != 4 || std::memcmp(reply, version, 4) != 0) {
      state.SkipWithError("no version in the reply");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  close(sv[0]);
  close(sv[1]);
  qbn::lockfile_close(s.lock);
}
BENCHMARK(BM_GvarServiceOnly);

}  // namespace

BENCHMARK_MAIN();
