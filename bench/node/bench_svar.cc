// SVAR commands against the real node on 127.0.0.1, each beside its anchor in this run:
//   PING and GHIN round trips beside the GVAR version round trip and a plain TCP exchange
//   answered in a forked child per connection (the node's own shape);
//   GLOY over 64 hosts that accept and never answer beside GLOY over one such host: the
//   communicator waits for all of them at once, so both take about one wait limit.
// The silent hosts listen on 127.0.0.2 to 127.0.0.65 and reach the node through its
// host-database file.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/node/loopback.h"

namespace {

const std::string gvar_version("GVAR\x01\x00\x00\x00\x01\x00\x00\x00\x9c\x18\x00\x00", 16);
const std::string version("\x00\x00\x0f\x01", 4);

// The least of the repetitions: on a shared machine the fastest run is the one least
// disturbed by other work.
double least(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

void run(benchmark::State& state, int port, const std::string& request, std::size_t reply_min) {
  for (auto _ : state) {
    if (bench_node::exchange(port, request).size() < reply_min) {
      state.SkipWithError("no reply");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

// The node for the round trips, warmed by a few hundred of them before the first is timed:
// the first benchmark of a run otherwise pays for the node settling after its start.
bench_node::node_runner& plain_node() {
  static bench_node::node_runner node("LOG_NOTICE", gvar_version);
  static const bool warm = [] {
    for (int i = 0; i < 500; ++i) bench_node::exchange(node.port(), gvar_version);
    return true;
  }();
  (void)warm;
  return node;
}

void BM_GvarRoundTrip(benchmark::State& state) { run(state, plain_node().port(), gvar_version, 4); }
BENCHMARK(BM_GvarRoundTrip)->UseRealTime()->ComputeStatistics("min", least);

void BM_SvarPing(benchmark::State& state) { run(state, plain_node().port(), "SVARPING", 8); }
BENCHMARK(BM_SvarPing)->UseRealTime()->ComputeStatistics("min", least);

void BM_SvarGhin(benchmark::State& state) { run(state, plain_node().port(), "SVARGHIN", 60); }
BENCHMARK(BM_SvarGhin)->UseRealTime()->ComputeStatistics("min", least);

void BM_EchoForkPerConnection(benchmark::State& state) {
  signal(SIGCHLD, SIG_IGN);  // children are reaped by the system
  bench_node::echo_server server(true, gvar_version.size(), version);
  run(state, server.port(), gvar_version, 4);
  signal(SIGCHLD, SIG_DFL);
}
BENCHMARK(BM_EchoForkPerConnection)->UseRealTime()->ComputeStatistics("min", least);

// Listeners on 127.0.0.2 onwards that accept, read whatever comes and never answer; a
// connection is closed when its peer closes. One thread serves them all, polling in 100 ms
// steps until it is stopped.
class silent_hosts {
 public:
  explicit silent_hosts(int n) {
    for (int i = 0; i < n; ++i) {
      int port = 0;
      fds_.push_back(bench_node::listen_loopback(port, INADDR_LOOPBACK + 1 + i));
      ports_.push_back(port);
    }
    thread_ = std::thread([this] { run(); });
  }
  ~silent_hosts() {
    stop_ = true;
    thread_.join();
    for (int fd : fds_) close(fd);
    for (int fd : open_) close(fd);
  }
  // The host-database file that names every listener.
  void write_host_database(const std::string& dir, int node_port) const {
    const std::string path = dir + "/mrv4qbn.u" + std::to_string(getuid()) + ".p" +
                             std::to_string(node_port) + ".hosts.legacy";
    std::ofstream out(path);
    for (std::size_t i = 0; i < ports_.size(); ++i)
      out << "127.0.0." << i + 2 << ' ' << ports_[i] << ' ' << std::hex << 0x7f000002 + i
          << std::dec << " silent 0 1 10f0000 0\n";
    out.close();
    chmod(path.c_str(), 0600);
  }

 private:
  void run() {
    while (!stop_) {
      std::vector<pollfd> p;
      for (int fd : fds_) p.push_back({fd, POLLIN, 0});
      for (int fd : open_) p.push_back({fd, POLLIN, 0});
      if (poll(p.data(), p.size(), 100) <= 0) continue;
      std::vector<int> still;
      for (std::size_t i = 0; i < p.size(); ++i) {
        const bool listener = i < fds_.size();
        if (listener) {
          if (p[i].revents & POLLIN) {
            const int c = accept(p[i].fd, nullptr, nullptr);
            if (c >= 0) still.push_back(c);
          }
          continue;
        }
        char buf[256];
        if ((p[i].revents & (POLLIN | POLLHUP | POLLERR)) && read(p[i].fd, buf, sizeof buf) <= 0)
          close(p[i].fd);
        else
          still.push_back(p[i].fd);
      }
      open_ = still;
    }
  }

  std::vector<int> fds_, ports_, open_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

void gloy(benchmark::State& state, int hosts) {
  silent_hosts silent(hosts);
  bench_node::node_runner node("LOG_NOTICE", gvar_version, [&](const std::string& dir, int port) {
    silent.write_host_database(dir, port);
  });
  run(state, node.port(), "SVARGLOY", 4);
}

void BM_GloyOneSilentHost(benchmark::State& state) { gloy(state, 1); }
BENCHMARK(BM_GloyOneSilentHost)->UseRealTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_Gloy64SilentHosts(benchmark::State& state) { gloy(state, 64); }
BENCHMARK(BM_Gloy64SilentHosts)->UseRealTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
