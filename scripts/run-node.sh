#!/usr/bin/env bash
# Builds the node and runs it in the foreground on 127.0.0.1, in explicit network mode (it
# never scans the network). More options may follow; a later option wins over these defaults,
# e.g. `bash scripts/run-node.sh -port 6000 -loglevel LOG_INFO`. Ctrl-C stops it in order.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
need_packages "${BUILD_PACKAGES[@]}"
need_node

cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DMRV_TESTS=OFF >/dev/null
cmake --build build/release -j "$(jobs_count)" --target mrv4qbnd
exec "$PWD/build/release/mrv4qbnd/mrv4qbnd" -process_mode foreground -network_mode explicit \
  -host 127.0.0.1 "$@"
