#!/usr/bin/env bash
# Runs the wire readers under libFuzzer (clang, AddressSanitizer and UndefinedBehaviorSanitizer):
# frames, lists, shared tables, value queries, the host-database text and HTTP targets, on
# seeds written by the codecs themselves. Usage: scripts/fuzz-protocol.sh [seconds]; other
# arguments, an empty one too, are refused with status 2 before anything is installed or built.
# Crashes land in build-fuzz-protocol/crashes/; each one becomes a test case in protocol/tests.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
usage_on_help "scripts/fuzz-protocol.sh [seconds]
Fuzzes the wire readers for the seconds (default 300), a whole number from 1 to 999999999.
Findings land in build-fuzz-protocol/crashes/." "${1-}"
seconds=${1-300}
refuse_run "$(extra_arguments_refusal 1 "[seconds]" "$@")"
refuse_run "$(count_refusal seconds "$seconds")"
seconds=$((10#$seconds))
need_fuzz_clang
out=build-fuzz-protocol
mkdir -p "$out/corpus" "$out/crashes"

# Counts and strings up to 1 MiB: the bounds are the same code, and a run stays fast.
fuzz_libraries "$out/build" "util;lens;protocol" protocol -- -DQBN_MAX_WIRE_MIB=1
cxx=("$FUZZ_CXX" -std=c++20 -O1 -g -I. $FUZZ_FLAGS -DQBN_MAX_WIRE_MIB=1)
"${cxx[@]}" -fsanitize=fuzzer protocol/tests/fuzz/wire_fuzz.cc "${FUZZ_LINK[@]}" \
  -o "$out/wire_fuzz"
"${cxx[@]}" -DMRV_FUZZ_SEEDS protocol/tests/fuzz/wire_fuzz.cc "${FUZZ_LINK[@]}" \
  -o "$out/make_seeds"
"$out/make_seeds" "$out/corpus"
echo "== wire readers, ${seconds} s"
"$out/wire_fuzz" -max_total_time="$seconds" -max_len=60000 -timeout=10 -rss_limit_mb=2048 \
  -artifact_prefix="$out/crashes/" "$out/corpus"
