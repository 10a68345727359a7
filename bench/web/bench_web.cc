// GET of the largest file (jquery-1.6.2.js) and of the properties page against the real node
// on 127.0.0.1, each beside a TCP server in this process that forks a child per connection
// and writes the very bytes the node answered, so the ratio is the cost of the node's own
// work. Last, one hosts.xml over 512 host-database entries: 256 answering hosts on 127.0.1.0
// to 127.0.1.255 (listeners here that answer GHIN with the node's own reply) and 256 silent
// ones on 127.0.2.0 onwards (listeners that accept and never answer). It takes about the
// slowest answer plus one idle wait of 2 s, not the sum over the hosts; its counters are the
// hosts the page reports answering and the silent hosts asked, and a page short of either
// fails the row.
#include <benchmark/benchmark.h>
#include <signal.h>

#include <string>
#include <vector>

#include "bench/node/loopback.h"

namespace {

std::string get_request(const std::string& target) {
  return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
}

// The whole answer to a GET of `target` (read until the peer closes).
std::string fetch(int port, const std::string& target) {
  return bench_node::exchange(port, get_request(target));
}

bench_node::node_runner& plain_node() {
  static bench_node::node_runner node("LOG_WARNING", get_request("/mrv4qbn.css"));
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
  const std::string answer = fetch(plain_node().port(), target);
  signal(SIGCHLD, SIG_IGN);  // children are reaped by the system
  {
    bench_node::echo_server server(true, get_request(target).size(), answer);
    get_loop(state, server.port(), target, answer.size());
  }
  signal(SIGCHLD, SIG_DFL);
}

void BM_NodeJquery(benchmark::State& s) { node_get(s, "/jquery-1.6.2.js"); }
void BM_ForkedServerJquery(benchmark::State& s) { canned_get(s, "/jquery-1.6.2.js"); }
void BM_NodeProperties(benchmark::State& s) { node_get(s, "/properties.html"); }
void BM_ForkedServerProperties(benchmark::State& s) { canned_get(s, "/properties.html"); }
BENCHMARK(BM_NodeJquery)->UseRealTime();
BENCHMARK(BM_ForkedServerJquery)->UseRealTime();
BENCHMARK(BM_NodeProperties)->UseRealTime();
BENCHMARK(BM_ForkedServerProperties)->UseRealTime();

// Occurrences of `what` in `doc`.
long count_of(const std::string& doc, const std::string& what) {
  long n = 0;
  for (std::size_t at = doc.find(what); at != std::string::npos; at = doc.find(what, at + 1)) ++n;
  return n;
}

void BM_HostsXmlOver512Hosts(benchmark::State& state) {
  constexpr int kHalf = 256;
  const std::string ghin = bench_node::exchange(plain_node().port(), "SVARGHIN");
  bench_node::loopback_hosts answering(kHalf, 0x7f000100, 8, ghin);
  bench_node::loopback_hosts silent(kHalf, 0x7f000200);
  std::vector<std::string> hosts = answering.host_database_lines("live");
  for (const std::string& l : silent.host_database_lines("silent")) hosts.push_back(l);
  bench_node::node_runner node("LOG_WARNING", get_request("/mrv4qbn.css"),
                               [&](const std::string& dir, int port) {
                                 bench_node::write_host_database(dir, port, hosts);
                               });
  long answered = 0;
  for (auto _ : state) answered = count_of(fetch(node.port(), "/hosts.xml"), "<status>ok</status>");
  const double runs = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
  state.counters["answered"] = static_cast<double>(answered);
  state.counters["silent_asked"] = static_cast<double>(silent.accepted()) / runs;
  if (ghin.empty())
    state.SkipWithError("the node did not answer GHIN");
  else if (answered < kHalf || silent.accepted() < kHalf * state.iterations())
    state.SkipWithError("the page did not reach every host of the database");
}
BENCHMARK(BM_HostsXmlOver512Hosts)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
