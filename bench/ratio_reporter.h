// A console reporter that also keeps each benchmark's adjusted real time by name, so a run
// can print the ratio of ours to its anchor after the table.
#ifndef MRV_BENCH_RATIO_REPORTER_H
#define MRV_BENCH_RATIO_REPORTER_H

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

class ratio_reporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) ns[r.benchmark_name()] = r.GetAdjustedRealTime();
  }
  std::map<std::string, double> ns;
};

#endif
