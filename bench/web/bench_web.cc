// GET of the largest file (jquery-1.6.2.js) and of the properties page against the real node
// on 127.0.0.1, each beside a TCP server in this process that forks a child per connection
// and writes the very bytes the node answered, so the ratio is the cost of the node's own
// work. Last, one hosts.xml over 512 host-database entries, 256 answering (the node itself
// under 256 loopback addresses) and 256 silent (a listener that never answers): it takes
// about the slowest answer plus one idle wait of 2 s, not the sum over the hosts.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

int connect_to(std::uint32_t address, int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(address);
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// The whole answer to a GET of `target` (read until the peer closes).
std::string fetch(int port, const std::string& target) {
  const int fd = connect_to(INADDR_LOOPBACK, port);
  if (fd < 0) return std::string();
  const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  std::string reply;
  if (write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
    char buf[65536];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) reply.append(buf, static_cast<std::size_t>(n));
  }
  close(fd);
  return reply;
}

int listen_on(std::uint32_t address, int& port, int backlog) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(address);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  listen(fd, backlog);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  port = ntohs(a.sin_port);
  return fd;
}

// Reads a request head and writes `answer`, in a child forked per connection.
class canned_server {
 public:
  explicit canned_server(std::string answer)
      : answer_(std::move(answer)), fd_(listen_on(INADDR_LOOPBACK, port_, 128)) {
    thread_ = std::thread([this] { run(); });
  }
  ~canned_server() {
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
      if (fork() == 0) {
        char buf[1024];
        (void)!read(c, buf, sizeof buf);
        for (std::size_t sent = 0; sent < answer_.size();) {
          const ssize_t n = write(c, answer_.data() + sent, answer_.size() - sent);
          if (n <= 0) break;
          sent += static_cast<std::size_t>(n);
        }
        close(c);
        _exit(0);
      }
      close(c);
      while (waitpid(-1, nullptr, WNOHANG) > 0) {
      }
    }
  }

  std::string answer_;
  int port_ = 0;
  int fd_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The real node in a scratch directory with the given host-database lines ("%p" is its port).
class node_runner {
 public:
  explicit node_runner(const std::vector<std::string>& hosts = {}) {
    char tmpl[] = "/tmp/bench_web.XXXXXX";
    dir_ = mkdtemp(tmpl);
    close(listen_on(INADDR_LOOPBACK, port_, 1));
    const std::string port = std::to_string(port_), log = dir_ + "/node.log";
    {
      const std::string hdb = dir_ + "/mrv4qbn.u" + std::to_string(getuid()) + ".p" + port +
                              ".hosts.legacy";
      std::ofstream f(hdb);
      for (std::string h : hosts) {
        const std::size_t at = h.find("%p");
        if (at != std::string::npos) h.replace(at, 2, port);
        f << h << "\n";
      }
      chmod(hdb.c_str(), 0600);
    }
    std::vector<std::string> args = {MRV4QBND_PATH, "-process_mode", "foreground", "-host",
                                     "127.0.0.1", "-network_mode", "explicit", "-port", port,
                                     "-tmp_dir", dir_, "-logfile", log, "-loglevel", "LOG_WARNING"};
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
    for (int i = 0; i < 500 && fetch(port_, "/mrv4qbn.css").empty(); ++i)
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

node_runner& plain_node() {
  static node_runner node;
  return node;
}

void get_loop(benchmark::State& state, int port, const char* target, std::size_t size) {
  for (auto _ : state) {
    // Pages carry live values (the uptime), so their length moves by a few bytes.
    const std::size_t got = fetch(port, target).size();
    if (got + 64 < size || got > size + 64) {
      state.SkipWithError("a short answer");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

void node_get(benchmark::State& state, const char* target) {
  const std::size_t size = fetch(plain_node().port(), target).size();
  get_loop(state, plain_node().port(), target, size);
}

void canned_get(benchmark::State& state, const char* target) {
  static std::string answer;
  answer = fetch(plain_node().port(), target);
  canned_server server(answer);
  get_loop(state, server.port(), target, answer.size());
}

void BM_NodeJquery(benchmark::State& s) { node_get(s, "/jquery-1.6.2.js"); }
void BM_ForkedServerJquery(benchmark::State& s) { canned_get(s, "/jquery-1.6.2.js"); }
void BM_NodeProperties(benchmark::State& s) { node_get(s, "/properties.html"); }
void BM_ForkedServerProperties(benchmark::State& s) { canned_get(s, "/properties.html"); }
BENCHMARK(BM_NodeJquery)->UseRealTime();
BENCHMARK(BM_ForkedServerJquery)->UseRealTime();
BENCHMARK(BM_NodeProperties)->UseRealTime();
BENCHMARK(BM_ForkedServerProperties)->UseRealTime();

void BM_HostsXmlOver512Hosts(benchmark::State& state) {
  // The silent half: 256 listeners on 127.0.0.1 that never accept.
  std::vector<int> silent;
  std::vector<std::string> hosts;
  for (int i = 0; i < 256; ++i) {
    int port = 0;
    silent.push_back(listen_on(INADDR_LOOPBACK, port, 4));
    char id[16];
    std::snprintf(id, sizeof id, "7f0002%02x", i);
    hosts.push_back("127.0.0.1 " + std::to_string(port) + " " + id + " silent 0 0 10f0000 1");
  }
  // The answering half: the node itself under 127.0.1.0 .. 127.0.1.255 (it listens on every
  // address).
  for (int i = 0; i < 256; ++i) {
    char id[16];
    std::snprintf(id, sizeof id, "7f0001%02x", i);
    hosts.push_back("127.0.1." + std::to_string(i) + " %p " + id + " live 0 0 10f0000 1");
  }
  node_runner node(hosts);
  std::size_t answered = 0;
  for (auto _ : state) {
    const std::string doc = fetch(node.port(), "/hosts.xml");
    answered = 0;
    for (std::size_t at = doc.find("<status>ok</status>"); at != std::string::npos;
         at = doc.find("<status>ok</status>", at + 1))
      ++answered;
  }
  state.counters["answered"] = static_cast<double>(answered);
  for (int fd : silent) close(fd);
}
BENCHMARK(BM_HostsXmlOver512Hosts)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
