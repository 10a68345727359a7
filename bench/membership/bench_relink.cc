// A network relink and the scanner's ping sweep over loopback peers of this process.
// send_rlnk_network to a designated chief that is a chief itself (one value query), with its
// broadcast of RLNK to 64 peers on 127.0.0.2 to 127.0.0.65 that answer ret 0, beside one
// send_rlnk exchange with one such peer: with peers that answer after a network's latency the
// broadcast costs about one exchange more than the value query, not 64; on bare loopback it
// costs the work of its 64 connections.
// A ping sweep over 29 to 32 addresses whose listeners never answer, beside a sweep over one:
// each costs one wait of the sweep, not one per host.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "membership/check_in.h"
#include "membership/relink.h"
#include "membership/scanner.h"
#include "node/applog.h"
#include "node/server.h"
#include "node/shm.h"
#include "protocol/catalogue.h"
#include "protocol/property_access.h"

namespace {

namespace p = qbn::prop;

constexpr int kPeers = 64;
constexpr int kChief = kPeers + 2;  // 127.0.0.66, the designated chief

std::uint32_t loopback(int last) { return 0x7f000000u | static_cast<unsigned>(last); }

int listen_on(std::uint32_t address, int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(address);
  const int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 128) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

int kernel_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(loopback(1));
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t n = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
  ::close(fd);
  return ntohs(a.sin_port);
}

struct node_in_memory {
  node_in_memory() {
    char tmpl[] = "/tmp/bench_relink.XXXXXX";
    dir = mkdtemp(tmpl);
    const char* failed = nullptr;
    qbn::place_node_tables(memory.data(), qbn::node_segment_size, tables, failed);
    s.attach_tables(tables);
    qbn::lockfile_open(s.lock, dir + "/node.lock");
    std::snprintf(s.host, sizeof s.host, "127.0.0.1");
    qbn::node_log.level_mask = qbn::applog::mask_up_to(LOG_WARNING);
  }
  ~node_in_memory() {
    qbn::lockfile_close(s.lock);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  std::string dir;
  std::vector<char> memory = std::vector<char>(qbn::node_segment_size);
  qbn::node_tables tables;
  ph::padj::server s;
};

// One thread per listener: RLNK is answered ret 0, a value query as a chief of itself, each
// after `latency_ms` as a peer across a network would; or, when silent, connections are kept
// open unanswered.
class peers {
 public:
  peers(int port, int first, int last, bool silent, int latency_ms = 0) : latency_ms_(latency_ms) {
    for (int i = first; i <= last; ++i) {
      const int fd = listen_on(loopback(i), port);
      if (fd < 0) continue;
      fds_.push_back(fd);
      threads_.emplace_back([this, fd, silent, i] { serve(fd, silent, i); });
    }
  }
  ~peers() {
    for (const int fd : fds_) ::shutdown(fd, SHUT_RDWR);
    for (auto& t : threads_) t.join();
    for (const int fd : fds_) ::close(fd);
    for (const int fd : held_) ::close(fd);
  }
  std::size_t size() const { return fds_.size(); }

 private:
  void serve(int listener, bool silent, int last) {
    for (;;) {
      const int fd = ::accept(listener, nullptr, nullptr);
      if (fd < 0) return;
      if (silent) {
        std::lock_guard<std::mutex> g(m_);
        held_.push_back(fd);
        continue;
      }
      char magic[4];
      if (::recv(fd, magic, 4, MSG_WAITALL) == 4) {
        if (latency_ms_ > 0) std::this_thread::sleep_for(std::chrono::milliseconds(latency_ms_));
        if (std::string(magic, 4) == "GVAR") {
          char rest[20];
          ::recv(fd, rest, sizeof rest, MSG_WAITALL);
          qbn::s2c_c_gvar<qbn::msg::gvar_chief_is_chief> reply;
          field<p::chief_host>(reply) = "127.0.0." + std::to_string(last);
          field<p::chief_port>(reply) = 0;
          field<p::is_chief>(reply) = 1;
          reply.write(fd);
        } else {
          char word[4];
          qbn::c2s_svar_rlnk r(qbn::cmd::RLNK);
          if (::recv(fd, word, 4, MSG_WAITALL) == 4 && r.read(fd)) {
            qbn::s2c_svar_rval reply;
            field<p::ret>(reply) = qbn::ret_ok;
            reply.write(fd);
          }
        }
      }
      ::close(fd);
    }
  }
  int latency_ms_;
  std::vector<int> fds_;
  std::vector<std::thread> threads_;
  std::mutex m_;
  std::vector<int> held_;
};

qbn::hdb_host_info_list peer_list(int port) {
  qbn::hdb_host_info_list l;
  for (int i = 2; i < 2 + kPeers; ++i) {
    qbn::hdb_host_info h;
    field<p::host>(h) = "127.0.0." + std::to_string(i);
    field<p::port>(h) = port;
    l.records.push_back(h);
  }
  return l;
}

void BM_OneRelink(benchmark::State& state) {
  node_in_memory n;
  const int port = kernel_port();
  n.s.port = port;
  peers p(port, 2, 2, false, static_cast<int>(state.range(0)));
  for (auto _ : state) {
    qbn::s2c_svar_rval reply;
    field<p::ret>(reply) = qbn::ret_unspecified;
    const bool ok = qbn::send_rlnk(n.s, reply, "127.0.0.2", port, "127.0.0.1", port,
                                   "127.0.0.66", port, false, qbn::relink_dynamic, false);
    if (!ok || field<p::ret>(reply) != qbn::ret_ok) state.SkipWithError("no ret 0");
  }
}

void BM_NetworkRelink64(benchmark::State& state) {
  node_in_memory n;
  const int port = kernel_port();
  n.s.port = port;
  peers p(port, 2, kChief, false, static_cast<int>(state.range(0)));
  if (p.size() != static_cast<std::size_t>(kPeers + 1)) state.SkipWithError("listeners");
  const qbn::hdb_host_info_list list = peer_list(port);
  for (auto _ : state) {
    if (!qbn::send_rlnk_network(n.s, list, "127.0.0.66", port, false,
                                qbn::relink_dynamic, false, false))
      state.SkipWithError("relink failed");
  }
}

// subnet /26 around 127.0.0.1 (32 addresses a pass) or /30 (only 127.0.0.2 to ping).
void ping_sweep(benchmark::State& state, int prefix) {
  node_in_memory n;
  const int port = kernel_port();
  peers p(port, 2, 62, true);
  qbn::local_network_scanner lns;
  lns.init(loopback(1), port, n.dir);
  lns.subnet_address[0] = loopback(0);
  lns.subnet_prefix[0] = prefix;
  lns.start_subnet_generators(loopback(1), nullptr, nullptr);
  for (auto _ : state) {
    lns.generators[0]->reset();
    lns.run(0, qbn::local_network_scanner::pass_size);
  }
}
void BM_PingSweepOne(benchmark::State& state) { ping_sweep(state, 30); }
void BM_PingSweep32(benchmark::State& state) { ping_sweep(state, 26); }

}  // namespace

// The argument: each peer's latency in milliseconds (0: loopback as it is).
BENCHMARK(BM_OneRelink)->Arg(0)->Arg(5)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NetworkRelink64)->Arg(0)->Arg(5)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PingSweepOne)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PingSweep32)->Iterations(3)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
