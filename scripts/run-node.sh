#!/usr/bin/env bash
# Builds the node and runs it in the foreground.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
need_packages "${BUILD_PACKAGES[@]}"

cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DMRV_TESTS=OFF
cmake --build build/release -j "$(jobs_count)"
if [ ! -x build/release/node/mrv4qbnd ]; then
  echo "the node program is not built yet: only the libraries and their tests exist" >&2
  exit 1
fi
exec build/release/node/mrv4qbnd "$@"
