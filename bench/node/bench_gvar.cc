// One GVAR round trip against the real node on 127.0.0.1 (connect, a 16-byte request for the
// version, the 4-byte reply, the close), beside a plain TCP echo of the same sizes in this
// process, once answered in a thread and once in a forked child per connection as the node
// does. The node runs at two log levels: with its two request lines logged, and without.
// Last, the value query's own work in this process (read, answer, write on a socket pair),
// which is what remains of the round trip without the connection and the child, and the test
// of a sender from another machine that a connection's first line makes.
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
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "node/applog.h"
#include "node/server.h"
#include "node/shm.h"
#include "node/trusted_sender.h"
#include "node/value_queries.h"
#include "bench/node/loopback.h"

namespace {

const char request[16] = {'G', 'V', 'A', 'R', 1, 0, 0, 0, 1, 0, 0, 0, '\x9c', 0x18, 0, 0};
const char version[4] = {0, 0, 0x0f, 0x01};

// One exchange: the request out, the reply in until the peer closes. False when the reply is
// not the version.
bool round_trip(int port) {
  const int fd = bench_node::connect_loopback(port);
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

const std::string gvar_request(request, sizeof request);

// The node at a log level, ready when it answers the version query.
struct node_runner : bench_node::node_runner {
  explicit node_runner(const char* loglevel) : bench_node::node_runner(loglevel, gvar_request) {}
};

// The plain server of the same sizes.
struct echo_server : bench_node::echo_server {
  explicit echo_server(bool fork_each)
      : bench_node::echo_server(fork_each, sizeof request, std::string(version, 4)) {}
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

// The node's tables in this process's memory, its lock file in /tmp.
struct in_process_server {
  in_process_server() {
    qbn::node_tables t;
    const char* failed = nullptr;
    qbn::place_node_tables(memory.data(), qbn::node_segment_size, t, failed);
    s.attach_tables(t);
    close(mkstemp(lock_path));
    qbn::lockfile_open(s.lock, lock_path);
  }
  ~in_process_server() {
    qbn::lockfile_close(s.lock);
    unlink(lock_path);
  }
  std::vector<char> memory = std::vector<char>(qbn::node_segment_size);
  char lock_path[32] = "/tmp/bench_gvar_lock.XXXXXX";
  ph::padj::server s;
};

void BM_GvarServiceOnly(benchmark::State& state) {
  in_process_server server;
  ph::padj::server& s = server.s;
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
}
BENCHMARK(BM_GvarServiceOnly);

// What a connection from another machine adds to the round trip: the test of its sender
// against the node's network, by the subnets alone (a sender inside them) and by all the
// facts (a sender outside them: interfaces, the chief's address, the host database).
void BM_SenderInsideNetwork(benchmark::State& state) {
  in_process_server server;
  ph::padj::server& s = server.s;
  s.vars->subnet_a = {0xc6120000u, 24};  // 198.18.0.0/24
  std::snprintf(s.vars->chief_host, sizeof s.vars->chief_host, "198.18.0.1");  // no resolver
  qbn::connection_peer peer;
  peer.address = state.range(0) != 0 ? 0xc6120005u : 0xc6120105u;  // 198.18.0.5, 198.18.1.5
  for (auto _ : state) benchmark::DoNotOptimize(qbn::sender_inside_node_network(s, peer));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SenderInsideNetwork)->ArgName("in_subnet")->Arg(1)->Arg(0);

// The peer of a loopback connection, which every connection looks up at its start.
void BM_PeerOfConnection(benchmark::State& state) {
  int port = 0;
  const int listener = bench_node::listen_loopback(port);
  const int fd = bench_node::connect_loopback(port);
  for (auto _ : state) benchmark::DoNotOptimize(qbn::peer_of(fd));
  state.SetItemsProcessed(state.iterations());
  close(fd);
  close(listener);
}
BENCHMARK(BM_PeerOfConnection);

}  // namespace

BENCHMARK_MAIN();
