// The log's hot path: every message of every process goes through applog::log.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "node/applog.h"
#include "node/hash_id.h"

namespace {

// A scratch log file, truncated whenever it has grown, so the cut never runs in the loop.
std::string scratch_log() {
  char tmpl[] = "/tmp/bench_node_log.XXXXXX";
  const int fd = mkstemp(tmpl);
  close(fd);
  return tmpl;
}

void BM_LogLine(benchmark::State& state) {
  const std::string path = scratch_log();
  qbn::applog log;
  log.open("parent", path.c_str());
  int i = 0;
  for (auto _ : state) {
    log.log(LOG_NOTICE, "server: rescan by signal USR2, now %d skills.", i++);
    if ((i & 4095) == 0) {
      state.PauseTiming();
      ftruncate(log.fd(), 0);
      state.ResumeTiming();
    }
  }
  state.SetItemsProcessed(state.iterations());
  unlink(path.c_str());
}
BENCHMARK(BM_LogLine);

// The same line by hand: one snprintf and one write, no lock, no queue.
void BM_PlainWrite(benchmark::State& state) {
  const std::string path = scratch_log();
  const int fd = open(path.c_str(), O_WRONLY | O_APPEND);
  char buf[512];
  int i = 0;
  for (auto _ : state) {
    const int n = std::snprintf(buf, sizeof buf,
                                "%lf %.2d:%.2d:%.2d %s %d %d %s server: rescan by signal USR2, "
                                "now %d skills.\n",
                                1797360804.346182, 18, 53, 24, "vm", 19934, 5, "parent", i++);
    benchmark::DoNotOptimize(write(fd, buf, static_cast<std::size_t>(n)));
    if ((i & 4095) == 0) {
      state.PauseTiming();
      ftruncate(fd, 0);
      state.ResumeTiming();
    }
  }
  state.SetItemsProcessed(state.iterations());
  close(fd);
  unlink(path.c_str());
}
BENCHMARK(BM_PlainWrite);

void BM_LogDisabledLevel(benchmark::State& state) {
  qbn::applog log;
  log.level_mask = qbn::applog::mask_up_to(5);
  for (auto _ : state) log.log(LOG_DEBUG, "server: accept...");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LogDisabledLevel);

void BM_HashId(benchmark::State& state) {
  const std::string user = "operator", host = "render-node-017.studio";
  std::uint32_t n = 0;
  for (auto _ : state) benchmark::DoNotOptimize(qbn::hash_id(user, host, n++ & 3));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(4 + user.size() + host.size()));
}
BENCHMARK(BM_HashId);

}  // namespace

BENCHMARK_MAIN();
