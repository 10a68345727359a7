// The chief's UDP updater on a loopback socket: batches of UAC2 datagrams sent from this
// process and taken by the updater's loop (validity test, receive, checks, table update under
// lock byte 7 and news counter under lock byte 4, once per pass over what has arrived) into a
// user-host table of 100,000 entries; beside it a plain recvfrom loop over the same datagrams
// in the same process. Updates rewrite existing pairs; inserts add pairs at random places (the
// table is put back to its 100,000 entries outside the timing). The node logs at LOG_WARNING,
// as a production node does, so the per-datagram notice lines are not written.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "membership/updater.h"
#include "node/applog.h"
#include "node/server.h"
#include "node/shm.h"
#include "protocol/catalogue.h"
#include "protocol/property_access.h"

namespace {

namespace p = qbn::prop;

constexpr int kTable = 100000;
constexpr int kBatch = 64;
constexpr std::uint32_t kHost = 0x7f000001u;  // reports from this machine count

struct node_in_memory {
  node_in_memory() {
    char tmpl[] = "/tmp/bench_updater.XXXXXX";
    dir = mkdtemp(tmpl);
    const char* failed = nullptr;
    qbn::place_node_tables(memory.data(), qbn::node_segment_size, tables, failed);
    s.attach_tables(tables);
    qbn::lockfile_open(s.lock, dir + "/node.lock");
    s.pid = static_cast<std::int32_t>(getppid());
    s.vars->updater_pid = static_cast<std::int32_t>(getpid());
    qbn::node_log.level_mask = qbn::applog::mask_up_to(LOG_WARNING);
    for (int i = 0; i < kTable; ++i) s.uhdb->insert(key(i), {1, 1});
    pristine = *s.uhdb;
  }
  ~node_in_memory() {
    qbn::lockfile_close(s.lock);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  // Every tenth user id is free, so inserts land between existing pairs.
  static qbn::key_uhdb_type key(int i) {
    return {static_cast<std::uint32_t>(i / 9 * 10 + i % 9), kHost};
  }

  std::string dir;
  std::vector<char> memory = std::vector<char>(qbn::node_segment_size);
  qbn::node_tables tables;
  ph::padj::server s;
  qbn::user_host_table pristine;
};

node_in_memory& node() {
  static node_in_memory* n = new node_in_memory;  // lives to the end of the program
  return *n;
}

struct loopback_pair {
  loopback_pair() {
    in = socket(AF_INET, SOCK_DGRAM, 0);
    out = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(in, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(in, reinterpret_cast<sockaddr*>(&a), &len);
    connect(out, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  ~loopback_pair() {
    close(in);
    close(out);
  }
  int in, out;
};

std::string datagram(const qbn::key_uhdb_type& k, short comm) {
  qbn::c2s_svar<qbn::msg::uac2> r(qbn::cmd::UAC2);
  field<p::id_user>(r) = k.id_user;
  field<p::id_host>(r) = k.id_host;
  field<p::num_threads_comm>(r) = comm;
  field<p::num_threads_priv>(r) = 1;
  qbn::udp_buffer<256> b;
  b.start();
  r.write(b);
  return std::string(reinterpret_cast<const char*>(b.data), static_cast<std::size_t>(b.fill));
}

// Datagrams for existing pairs, or for free user ids at random places.
std::vector<std::string> datagrams(bool fresh) {
  std::mt19937 rng(7);
  std::vector<std::string> d;
  for (int i = 0; i < 4096; ++i) {
    const int n = static_cast<int>(rng() % kTable);
    qbn::key_uhdb_type k = node_in_memory::key(n);
    if (fresh) k.id_user = static_cast<std::uint32_t>(n / 9 * 10 + 9);
    d.push_back(datagram(k, static_cast<short>(i % 100)));
  }
  return d;
}

void send_batch(const loopback_pair& p, const std::vector<std::string>& d, std::size_t& next) {
  for (int i = 0; i < kBatch; ++i) {
    const std::string& g = d[next++ % d.size()];
    send(p.out, g.data(), g.size(), 0);
  }
}

void BM_PlainRecvfrom(benchmark::State& state) {
  loopback_pair p;
  const auto d = datagrams(false);
  std::size_t next = 0;
  char buf[256];
  for (auto _ : state) {
    send_batch(p, d, next);
    for (int i = 0; i < kBatch; ++i) {
      sockaddr_in from{};
      socklen_t len = sizeof from;
      benchmark::DoNotOptimize(
          recvfrom(p.in, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len));
    }
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

void run_updater(benchmark::State& state, bool fresh) {
  node_in_memory& n = node();
  *n.s.uhdb = n.pristine;
  loopback_pair p;
  const auto d = datagrams(fresh);
  std::size_t next = 0;
  qbn::udp_buffer<256> b;
  qbn::uac2_senders senders;
  std::int64_t stored = 0;
  for (auto _ : state) {
    send_batch(p, d, next);
    // As the loop: a validity test before each pass; a pass takes what has arrived.
    int got = 0;
    for (int pass = 0; got < kBatch && pass < kBatch && qbn::updater_is_valid(n.s); ++pass)
      got += qbn::updater_step(n.s, p.in, b, senders);
    stored += got;
    if (fresh && n.s.uhdb->count > kTable + 8 * kBatch) {
      state.PauseTiming();
      *n.s.uhdb = n.pristine;
      state.ResumeTiming();
    }
  }
  if (stored != state.iterations() * kBatch) state.SkipWithError("a datagram was not stored");
  state.SetItemsProcessed(state.iterations() * kBatch);
}

void BM_UpdaterUpdates(benchmark::State& state) { run_updater(state, false); }
void BM_UpdaterInserts(benchmark::State& state) { run_updater(state, true); }

BENCHMARK(BM_PlainRecvfrom);
BENCHMARK(BM_UpdaterUpdates);
BENCHMARK(BM_UpdaterInserts);

}  // namespace

BENCHMARK_MAIN();
