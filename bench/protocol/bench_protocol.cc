// Throughput of the wire codecs over a socket pair: a 10 MB project string, a list of 10,000
// jobs and a list of 10,000 results, each written by one thread and read by another (the lists
// into a fresh list and into one read before), against the same bytes moved as one raw write
// and read; the result list also through the bare copy loop of its form (its floor). The ratio
// codec/raw is printed at the end.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "protocol/job_lists.h"

namespace {

struct socket_pair {
  int fd[2];
  socket_pair() {
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fd) != 0) std::abort();
  }
  ~socket_pair() {
    ::close(fd[0]);
    ::close(fd[1]);
  }
};

std::string project() { return std::string(10 << 20, 'p'); }

qbn::m4x_job_list jobs() {
  qbn::m4x_job_list l;
  for (int i = 0; i < 10000; ++i) l.push_back({i, std::string(200 + i % 100, 'm')});
  return l;
}

qbn::m4x_result_list results() {
  qbn::m4x_result_list l;
  for (int i = 0; i < 10000; ++i) {
    qbn::m4x_result r{i, 0.5 + i, 100, {}, 1.25};
    r.dev_per_frame[reinterpret_cast<void*>(0x1000ul)] = std::vector<double>(20, 0.25);
    r.dev_per_frame[reinterpret_cast<void*>(0x2000ul)] = std::vector<double>(20, 0.75);
    l.push_back(std::move(r));
  }
  return l;
}

template <typename T>
std::string wire_bytes(const T& v) {
  socket_pair p;
  std::string out;
  std::thread reader([&] {
    char b[65536];
    ssize_t r;
    while ((r = ::read(p.fd[1], b, sizeof b)) > 0) out.append(b, static_cast<std::size_t>(r));
  });
  qbn::write_obj(p.fd[0], v);
  ::shutdown(p.fd[0], SHUT_WR);
  reader.join();
  return out;
}

// One value through the codecs: written by a thread, read here, into a fresh object each
// time or, as a service reads one message after another, into the same object again.
template <typename T>
void codec(benchmark::State& state, const T& value, bool reuse = false) {
  std::size_t bytes = wire_bytes(value).size();
  T kept;
  for (auto _ : state) {
    socket_pair p;
    std::thread writer([&] { qbn::write_obj(p.fd[0], value); });
    T fresh;
    T& back = reuse ? kept : fresh;
    if (!qbn::read_obj(p.fd[1], back)) state.SkipWithError("read failed");
    writer.join();
    benchmark::DoNotOptimize(back);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

// The same bytes as one raw write and a read loop into one buffer.
void raw(benchmark::State& state, const std::string& bytes) {
  std::string in(bytes.size(), '\0');
  for (auto _ : state) {
    socket_pair p;
    std::thread writer([&] {
      std::size_t done = 0;
      while (done < bytes.size()) {
        ssize_t r = ::write(p.fd[0], bytes.data() + done, bytes.size() - done);
        if (r <= 0) return;
        done += static_cast<std::size_t>(r);
      }
    });
    std::size_t got = 0;
    while (got < in.size()) {
      ssize_t r = ::read(p.fd[1], in.data() + got, in.size() - got);
      if (r <= 0) break;
      got += static_cast<std::size_t>(r);
    }
    writer.join();
    benchmark::DoNotOptimize(in.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

// The floor of the result list's form: the writer copies each record into one buffer and
// writes it when full, the reader reads into one buffer and copies each record's values out
// into a list read before, both knowing the layout and checking nothing. Two copies a side
// where the raw anchor has one; no codec of this form and these records does less.
void floor_result_list(benchmark::State& state, const qbn::m4x_result_list& value,
                       std::size_t bytes) {
  constexpr std::size_t kBuffer = 256 * 1024;
  qbn::m4x_result_list kept = value;
  std::vector<char> in(kBuffer), out(kBuffer);
  for (auto _ : state) {
    socket_pair p;
    std::thread writer([&] {
      std::size_t len = 0;
      const auto put = [&](const void* v, std::size_t n) {
        std::memcpy(out.data() + len, v, n);
        len += n;
      };
      const auto send = [&] {
        for (std::size_t done = 0; done < len;) {
          ssize_t r = ::write(p.fd[0], out.data() + done, len - done);
          if (r <= 0) return;
          done += static_cast<std::size_t>(r);
        }
        len = 0;
      };
      const auto count = static_cast<std::int32_t>(value.size());
      put(&count, 4);
      for (const qbn::m4x_result& r : value) {
        if (len + 4096 > kBuffer) send();
        const auto e = static_cast<std::int32_t>(r.dev_per_frame.size());
        put(&r.id_job, 4);
        put(&r.dev, 8);
        put(&r.n_contrib, 4);
        put(&r.seconds, 8);
        put(&e, 4);
        for (const auto& [object, values] : r.dev_per_frame) {
          const auto k = static_cast<std::int32_t>(values.size());
          put(&object, 8);
          put(&k, 4);
          put(values.data(), sizeof(double) * values.size());
        }
      }
      send();
    });
    std::size_t have = 0, pos = 0, got = 0;
    const auto need = [&](std::size_t n) {
      if (have - pos >= n) return true;
      std::memmove(in.data(), in.data() + pos, have - pos);
      have -= pos;
      pos = 0;
      while (have < n) {
        ssize_t r = ::read(p.fd[1], in.data() + have, std::min(kBuffer - have, bytes - got));
        if (r <= 0) return false;
        have += static_cast<std::size_t>(r);
        got += static_cast<std::size_t>(r);
      }
      return true;
    };
    bool ok = need(4);
    pos += 4;
    for (qbn::m4x_result& r : kept) {
      ok = ok && need(28);
      if (!ok) break;
      std::memcpy(&r.id_job, in.data() + pos, 4);
      std::memcpy(&r.dev, in.data() + pos + 4, 8);
      std::memcpy(&r.n_contrib, in.data() + pos + 12, 4);
      std::memcpy(&r.seconds, in.data() + pos + 16, 8);
      pos += 28;
      for (auto& [object, values] : r.dev_per_frame) {
        const std::size_t n = sizeof(double) * values.size();
        ok = ok && need(12 + n);
        if (!ok) break;
        std::memcpy(values.data(), in.data() + pos + 12, n);
        pos += 12 + n;
      }
    }
    writer.join();
    if (!ok) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(kept);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

// Prints, after the usual table, the codec's throughput as a share of the raw one.
class ratio_reporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      // With repetitions, the median stands for the benchmark.
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name != "median") continue;
      auto it = r.counters.find("bytes_per_second");
      std::string name = r.benchmark_name();
      name = name.substr(0, name.find('/'));
      if (it != r.counters.end()) rates_[name] = it->second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    for (const char* what : {"project_string", "job_list", "result_list"}) {
      const double r = rates_["raw_" + std::string(what)];
      for (const char* how : {"", "_reused", "_floor"}) {
        const std::string name = how == std::string("_floor")
                                     ? "floor_" + std::string(what) + "_reused"
                                     : "codec_" + std::string(what) + how;
        const double c = rates_.count(name) ? rates_[name] : 0;
        if (r > 0 && c > 0)
          std::printf("%-24s codec/raw throughput: %.2f\n", (what + std::string(how)).c_str(),
                      c / r);
      }
    }
  }

 private:
  std::map<std::string, double> rates_;
};

}  // namespace

int main(int argc, char** argv) {
  static const std::string p = project();
  static const qbn::m4x_job_list j = jobs();
  static const qbn::m4x_result_list r = results();
  static const std::string pb = wire_bytes(p), jb = wire_bytes(j), rb = wire_bytes(r);
  benchmark::RegisterBenchmark("codec_project_string", [](benchmark::State& s) {
    codec(s, p);
  })->UseRealTime();
  benchmark::RegisterBenchmark("raw_project_string", [](benchmark::State& s) {
    raw(s, pb);
  })->UseRealTime();
  benchmark::RegisterBenchmark("codec_job_list", [](benchmark::State& s) {
    codec(s, j);
  })->UseRealTime();
  benchmark::RegisterBenchmark("codec_job_list_reused", [](benchmark::State& s) {
    codec(s, j, true);
  })->UseRealTime();
  benchmark::RegisterBenchmark("raw_job_list", [](benchmark::State& s) {
    raw(s, jb);
  })->UseRealTime();
  benchmark::RegisterBenchmark("codec_result_list", [](benchmark::State& s) {
    codec(s, r);
  })->UseRealTime();
  benchmark::RegisterBenchmark("codec_result_list_reused", [](benchmark::State& s) {
    codec(s, r, true);
  })->UseRealTime();
  benchmark::RegisterBenchmark("raw_result_list", [](benchmark::State& s) {
    raw(s, rb);
  })->UseRealTime();
  benchmark::RegisterBenchmark("floor_result_list_reused", [](benchmark::State& s) {
    floor_result_list(s, r, rb.size());
  })->UseRealTime();
  benchmark::Initialize(&argc, argv);
  ratio_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
}
