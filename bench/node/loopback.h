// What the node benchmarks share: loopback connections, a request and its whole reply, a
// plain TCP server that answers as the node does (in a thread, or in a forked child per
// connection), hosts on loopback addresses that answer or stay silent and count what reached
// them, a host-database file, and the real node on 127.0.0.1 in a scratch directory. Every
// wait is bounded.
#ifndef MRV_BENCH_NODE_LOOPBACK_H
#define MRV_BENCH_NODE_LOOPBACK_H

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace bench_node {

// A connected socket to address:port (host order), or -1.
inline int connect_loopback(int port, std::uint32_t address = INADDR_LOOPBACK) {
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

// A listening socket on address and a port from the kernel (written to `port`).
inline int listen_loopback(int& port, std::uint32_t address = INADDR_LOOPBACK) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  const int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(address);
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  listen(fd, 128);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  port = ntohs(a.sin_port);
  return fd;
}

// One exchange: the request out, the reply in until the peer closes (at most 10 s), in reads
// of up to 64 KiB (a file of the web interface is a few of them).
inline std::string exchange(int port, const std::string& request) {
  const int fd = connect_loopback(port);
  if (fd < 0) return std::string();
  timeval t{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
  std::string reply;
  if (write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
    thread_local char buf[65536];
    for (ssize_t r; (r = read(fd, buf, sizeof buf)) > 0;) reply.append(buf, r);
  }
  close(fd);
  return reply;
}

// Reads a request of `request_size` bytes and answers `reply`, as the node's child does.
inline void answer(int c, std::size_t request_size, const std::string& reply) {
  std::vector<char> in(request_size);
  std::size_t got = 0;
  while (got < in.size()) {
    const ssize_t r = read(c, in.data() + got, in.size() - got);
    if (r <= 0) break;
    got += static_cast<std::size_t>(r);
  }
  if (got == in.size()) (void)!write(c, reply.data(), reply.size());
  close(c);
}

// The plain server: a thread that accepts and answers, in itself or in a forked child.
class echo_server {
 public:
  echo_server(bool fork_each, std::size_t request_size, std::string reply)
      : fd_(listen_loopback(port_)), fork_(fork_each), size_(request_size),
        reply_(std::move(reply)) {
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
        answer(c, size_, reply_);
        continue;
      }
      const pid_t child = fork();
      if (child == 0) {
        answer(c, size_, reply_);
        _exit(0);
      }
      close(c);
    }
  }

  int port_ = 0;
  int fd_;
  bool fork_;
  std::size_t size_;
  std::string reply_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Listeners on consecutive loopback addresses, one port from the kernel each, served by one
// thread that polls in 100 ms steps until it is stopped. Each accepted connection is counted;
// with a reply, it is answered once `request_size` bytes have come and then closed, as a node
// answers; without one, it reads whatever comes and never answers, closed when its peer closes.
class loopback_hosts {
 public:
  loopback_hosts(int n, std::uint32_t first_address, std::size_t request_size = 0,
                 std::string reply = {})
      : size_(request_size), reply_(std::move(reply)) {
    for (int i = 0; i < n; ++i) {
      int port = 0;
      fds_.push_back(listen_loopback(port, first_address + static_cast<std::uint32_t>(i)));
      ports_.push_back(port);
      addresses_.push_back(first_address + static_cast<std::uint32_t>(i));
    }
    thread_ = std::thread([this] { run(); });
  }
  ~loopback_hosts() {
    stop_ = true;
    thread_.join();
    for (int fd : fds_) close(fd);
    for (const conn& c : open_) close(c.fd);
  }
  // The connections accepted so far.
  long accepted() const { return accepted_; }
  // Host-database lines naming every listener ("address port id_host name 0 1 10f0000 0"),
  // the id the address's number.
  std::vector<std::string> host_database_lines(const std::string& name) const {
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < fds_.size(); ++i) {
      const std::uint32_t a = addresses_[i];
      char line[128];
      std::snprintf(line, sizeof line, "%u.%u.%u.%u %d %x %s 0 1 10f0000 0", a >> 24,
                    (a >> 16) & 255, (a >> 8) & 255, a & 255, ports_[i], a, name.c_str());
      lines.push_back(line);
    }
    return lines;
  }

 private:
  struct conn {
    int fd;
    std::size_t got;
  };
  void run() {
    while (!stop_) {
      std::vector<pollfd> p;
      for (int fd : fds_) p.push_back({fd, POLLIN, 0});
      for (const conn& c : open_) p.push_back({c.fd, POLLIN, 0});
      if (poll(p.data(), p.size(), 100) <= 0) continue;
      std::vector<conn> still;
      for (std::size_t i = 0; i < p.size(); ++i) {
        if (i < fds_.size()) {
          if (p[i].revents & POLLIN) {
            const int c = accept(p[i].fd, nullptr, nullptr);
            if (c >= 0) {
              ++accepted_;
              still.push_back({c, 0});
            }
          }
          continue;
        }
        conn c = open_[i - fds_.size()];
        if ((p[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
          still.push_back(c);
          continue;
        }
        char buf[256];
        const ssize_t r = read(c.fd, buf, sizeof buf);
        if (r <= 0) {
          close(c.fd);
          continue;
        }
        c.got += static_cast<std::size_t>(r);
        if (!reply_.empty() && c.got >= size_) {
          (void)!write(c.fd, reply_.data(), reply_.size());
          close(c.fd);
          continue;
        }
        still.push_back(c);
      }
      open_ = still;
    }
  }

  std::size_t size_;
  std::string reply_;
  std::vector<int> fds_, ports_;
  std::vector<std::uint32_t> addresses_;
  std::vector<conn> open_;
  std::atomic<long> accepted_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Writes the host-database file a node on `node_port` reads at its start in `dir`: the node's
// own, of mode 0600.
inline void write_host_database(const std::string& dir, int node_port,
                                const std::vector<std::string>& lines) {
  const std::string path = dir + "/mrv4qbn.u" + std::to_string(getuid()) + ".p" +
                           std::to_string(node_port) + ".hosts.legacy";
  std::ofstream out(path);
  for (const std::string& l : lines) out << l << "\n";
  out.close();
  chmod(path.c_str(), 0600);
}

// The real node in a scratch directory, foreground, explicit network mode, on 127.0.0.1.
// `prepare` may write files into the directory before the start (given it and the port);
// `ready` is a request the node answers once it runs; `extra` arguments follow the usual ones.
class node_runner {
 public:
  node_runner(const char* loglevel, const std::string& ready,
              const std::function<void(const std::string&, int)>& prepare = {},
              const std::vector<std::string>& extra = {}) {
    char tmpl[] = "/tmp/bench_node.XXXXXX";
    dir_ = mkdtemp(tmpl);
    int listen_port = 0;
    close(listen_loopback(listen_port));
    port_ = listen_port;
    if (prepare) prepare(dir_, port_);
    const std::string port = std::to_string(port_), log = dir_ + "/node.log";
    std::vector<std::string> args = {MRV4QBND_PATH, "-process_mode", "foreground", "-host",
                                     "127.0.0.1", "-network_mode", "explicit", "-port", port,
                                     "-tmp_dir", dir_, "-logfile", log, "-loglevel", loglevel};
    args.insert(args.end(), extra.begin(), extra.end());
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
    for (int i = 0; i < 500 && exchange(port_, ready).empty(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ~node_runner() {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  int port() const { return port_; }
  const std::string& dir() const { return dir_; }
  pid_t pid() const { return pid_; }

 private:
  std::string dir_;
  int port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace bench_node

#endif
