// One GVAR round trip against the real node on 127.0.0.1 (connect, a 16-byte request for the
// version, the 4-byte reply, the close), beside a plain TCP echo of the same sizes in this
// process, once answered in a thread and once in a forked child per connection as the node
// does. The node runs at two log levels: with its two request lines logged, and without.
// Last, the value query's own work in this process (read, answer, write on a socket pair),
// which is what remains of the round trip without the connection and the child, and the test
// of a sender from another machine that a connection's first line makes (sender 0 a member,
// 1 this machine's own address, 2 a stranger).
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

// What a connection from another machine adds to the round trip: the test of its sender by a
// rule of the table of words, from the facts the node keeps (no resolver, no interface read),
// for a member of the host database inside the subnet, for this machine's own address outside
// the subnets and for a stranger. Rule 0 is the node's network, 1 a trusted sender (which
// reads the host database as well).
void BM_SenderTest(benchmark::State& state) {
  in_process_server server;
  ph::padj::server& s = server.s;
  s.vars->subnet_a = {0xc6120000u, 24};  // 198.18.0.0/24
  s.own_ip = 0x0a010203u;                 // 10.1.2.3, outside the subnet
  std::snprintf(s.vars->chief_host, sizeof s.vars->chief_host, "198.18.0.1");
  for (std::uint32_t i = 0; i < 64; ++i) {  // a network of 64 members
    qbn::key_hdb_type k;
    std::snprintf(k.host, sizeof k.host, "member%u", i);
    qbn::value_hdb_type v;
    v.id_host = 0xc6120010u + i;  // 198.18.0.16 and on
    s.hdb->insert(k, v);
  }
  qbn::open_sender_facts();
  qbn::update_sender_facts(s);
  const std::uint32_t senders[] = {0xc6120030u, s.own_ip, 0xcb007109u};  // member, own, stranger
  qbn::connection_peer peer;
  peer.address = senders[state.range(0)];
  const qbn::sender_rule rule =
      state.range(1) != 0 ? qbn::sender_rule::trusted : qbn::sender_rule::node_network;
  const bool expected = state.range(0) != 2;
  for (auto _ : state) {
    if (qbn::sender_passes(s, rule, peer) != expected) {
      state.SkipWithError("the sender was judged wrongly");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SenderTest)
    ->ArgNames({"sender", "trusted"})
    ->ArgsProduct({{0, 1, 2}, {0, 1}});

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
