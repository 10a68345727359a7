#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
need_packages "${BUILD_PACKAGES[@]}"
need_node
need_browser

# A plain build (CMake's default generator, Unix Makefiles) builds a program only after the
# targets it depends on: checked on a tree that is configured, not built.
cmake -S . -B build/make-check -G "Unix Makefiles" >/dev/null
bash scripts/check-make-deps.sh build/make-check

cmake -S . -B build/test -G Ninja -DMRV_SANITIZE=ON -DMRV_TESTS=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build/test -j "$(jobs_count)"

export ASAN_OPTIONS="abort_on_error=1:detect_leaks=1:${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:${UBSAN_OPTIONS:-}"
ctest --test-dir build/test --output-on-failure -j "$(jobs_count)" --timeout 300
