// SVAR commands against the real node on 127.0.0.1, each beside its anchor in this run:
//   PING and GHIN round trips beside the GVAR version round trip and a plain TCP exchange
//   answered in a forked child per connection (the node's own shape);
//   GLOY over 64 hosts that accept and never answer beside GLOY over one such host: the
//   communicator waits for all of them at once, so both take about one wait limit.
// The silent hosts listen on 127.0.0.2 to 127.0.0.65 and reach the node through its
// host-database file; each row's counter is the work it timed (the requests answered, the
// hosts asked per GLOY).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <string>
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

// GLOY asks every host of the database; the silent hosts count the connections that reached
// them, so a database that did not carry them fails the row instead of timing an empty round.
void gloy(benchmark::State& state, int hosts) {
  bench_node::loopback_hosts silent(hosts, INADDR_LOOPBACK + 1);
  bench_node::node_runner node("LOG_NOTICE", gvar_version, [&](const std::string& dir, int port) {
    bench_node::write_host_database(dir, port, silent.host_database_lines("silent"));
  });
  run(state, node.port(), "SVARGLOY", 4);
  const double asked = static_cast<double>(silent.accepted()) /
                       static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
  state.counters["hosts_asked"] = asked;
  if (asked < hosts) state.SkipWithError("the node did not ask every host of its database");
}

void BM_GloyOneSilentHost(benchmark::State& state) { gloy(state, 1); }
BENCHMARK(BM_GloyOneSilentHost)->UseRealTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_Gloy64SilentHosts(benchmark::State& state) { gloy(state, 64); }
BENCHMARK(BM_Gloy64SilentHosts)->UseRealTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
