#!/usr/bin/env bash
# Builds the benchmarks optimised, with the reference libraries they compare against, and runs
# them, each program with the script's arguments: Google Benchmark's flags. Other arguments are
# refused with status 2, and --help prints the usage, before anything is installed or built.
# Not part of the tests or of CI.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh

# The flags every program takes, those of Google Benchmark 1.7 (Debian 12's libbenchmark-dev):
# a switch alone or with =VALUE, the others with =VALUE only. A program that does not know a
# flag ends with an error, or passes over it, only after the build.
switches=(list_tests enable_random_interleaving report_aggregates_only display_aggregates_only
          counters_tabular)
valued=(filter min_time min_warmup_time repetitions format out out_format color context
        time_unit perf_counters)
# The words, two spaces in, on lines of at most 96 characters.
lines() {  # words...
  local line=" " w
  for w in "$@"; do
    (( ${#line} + ${#w} < 96 )) || { echo "$line"; line=" "; }
    line+=" $w"
  done
  echo "$line"
}
usage_on_help "scripts/bench.sh [FLAG...]
Builds the benchmarks of bench/ optimised in build/bench and runs every program with the
flags of Google Benchmark, e.g. --benchmark_filter='ours|ceres' (see bench/README.md): these
switches, alone or with =true or =false,
$(lines "${switches[@]/#/--benchmark_}")
and these with =VALUE:
$(lines "${valued[@]/#/--benchmark_}" --v)" "${1-}"

# Why FLAG is none of those, or nothing when it is one.
flag_refusal() {  # flag
  local name=${1%%=*} f
  [[ $1 == --v=* ]] && return
  for f in "${switches[@]}"; do [[ $name == "--benchmark_$f" ]] && return; done
  for f in "${valued[@]}"; do [[ $name == "--benchmark_$f" && $1 == *=* ]] && return; done
  echo "not a flag of the benchmarks: '$1' (scripts/bench.sh --help lists them)"
}
for flag in "$@"; do refuse_run "$(flag_refusal "$flag")"; done

need_packages "${BUILD_PACKAGES[@]}" "${BENCH_PACKAGES[@]}"
need_node

cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DMRV_TESTS=OFF -DMRV_BENCH=ON
cmake --build build/bench -j "$(jobs_count)"
status=0
for b in $(find build/bench/bench -type f -name 'bench_*' -perm -u+x | sort); do
  echo "== $(basename "$b")"
  "$b" "$@" || status=1
done
exit $status
