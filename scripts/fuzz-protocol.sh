#!/usr/bin/env bash
# Runs the wire readers under libFuzzer (clang, AddressSanitizer and UndefinedBehaviorSanitizer):
# frames, lists, shared tables, value queries, the host-database text and HTTP targets, on
# seeds written by the codecs themselves. Usage: scripts/fuzz-protocol.sh [seconds].
# Crashes land in build-fuzz-protocol/crashes/; each one becomes a test case in protocol/tests.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
need_packages "${BUILD_PACKAGES[@]}" clang libclang-rt-14-dev
seconds=${1:-300}
out=build-fuzz-protocol
mkdir -p "$out/corpus" "$out/crashes"

# Counts and strings up to 1 MiB: the bounds are the same code, and a run stays fast.
flags="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
flags+=" -DQBN_MAX_WIRE_MIB=1"
CC=clang CXX=clang++ cmake -S . -B "$out/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DMRV_TESTS=OFF -DMRV_ONLY="util;lens;protocol" \
  -DCMAKE_C_FLAGS="$flags -fsanitize=fuzzer-no-link" \
  -DCMAKE_CXX_FLAGS="$flags -fsanitize=fuzzer-no-link" >/dev/null
cmake --build "$out/build" --target protocol
libs=("$out/build/protocol/libprotocol.a" "$out/build/lens/liblens.a" "$out/build/util/libutil.a")
clang++ -std=c++20 -O1 -g -I. $flags -fsanitize=fuzzer protocol/tests/fuzz/wire_fuzz.cc \
  "${libs[@]}" -ldl -lpthread -o "$out/wire_fuzz"
clang++ -std=c++20 -O1 -g -I. $flags -DMRV_FUZZ_SEEDS protocol/tests/fuzz/wire_fuzz.cc \
  "${libs[@]}" -ldl -lpthread -o "$out/make_seeds"
"$out/make_seeds" "$out/corpus"
echo "== wire readers, ${seconds} s"
"$out/wire_fuzz" -max_total_time="$seconds" -max_len=60000 -timeout=10 -rss_limit_mb=2048 \
  -artifact_prefix="$out/crashes/" "$out/corpus"
