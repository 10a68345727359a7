#!/usr/bin/env bash
# Builds the benchmarks optimised, with the reference libraries they compare against, and runs
# them. Not part of the tests or of CI.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
need_packages "${BUILD_PACKAGES[@]}" libbenchmark-dev libeigen3-dev libpugixml-dev libopencv-dev libceres-dev \
  libsqlite3-dev sqlite3 colmap
need_node

cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DMRV_TESTS=OFF -DMRV_BENCH=ON
cmake --build build/bench -j "$(jobs_count)"
status=0
for b in $(find build/bench/bench -type f -name 'bench_*' -perm -u+x | sort); do
  echo "== $(basename "$b")"
  "$b" "$@" || status=1
done
exit $status
