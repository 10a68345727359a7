#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer and runs every test;
# checks the dependencies of a plain build and that the fuzz tools build and run.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
usage_on_help "scripts/test.sh
Builds everything with both sanitizers in build/test and runs every test, then the make
dependency check and the fuzz tools' short runs; it takes no arguments." "${1-}"
(( $# == 0 )) || refuse_run "arguments, where the test command takes none: $*"
# Every package the run needs, the fuzz compiler's included, is installed first, or named at
# once with the command that installs it where this user cannot. The browser is optional: where
# it cannot be had, need_browser names it and the browser tests skip, saying so.
read -ra node_pkgs <<< "$(node_packages)"
need_packages "${BUILD_PACKAGES[@]}" "${node_pkgs[@]}" "${FUZZ_PACKAGES[@]}"
need_node
need_browser
# The scripts refuse what they cannot do at once, before they install or build anything.
bash scripts/check-refusals.sh

# A plain build (CMake's default generator, Unix Makefiles) builds a program only after the
# targets it depends on: checked on a tree that is configured, not built.
cmake -S . -B build/make-check -G "Unix Makefiles" >/dev/null
bash scripts/check-make-deps.sh build/make-check

cmake -S . -B build/test -G Ninja -DMRV_SANITIZE=ON -DMRV_TESTS=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build/test -j "$(jobs_count)"

export ASAN_OPTIONS="abort_on_error=1:detect_leaks=1:${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:${UBSAN_OPTIONS:-}"
# Four tests more than cores: the tests of running nodes spend much of their time waiting for a
# node or a timer, and run side by side (see cmake/mrv.cmake). On two cores six at a time took
# the least time: about 600 s, where four and eight took about 680 s.
ctest --test-dir build/test --output-on-failure -j "$(( $(jobs_count) + 4 ))" --timeout 300

# The fuzz tools keep building and running: the readers' two fuzz a few seconds each, and the
# job path's, whose libraries take minutes to build, is checked for its file lists and compiler
# against the libraries built above.
bash scripts/fuzz-xmlmodel.sh 3
bash scripts/fuzz-protocol.sh 3
bash scripts/fuzz-jobs.sh --check build/test
