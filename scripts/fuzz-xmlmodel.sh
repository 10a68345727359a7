#!/usr/bin/env bash
# Runs the kivxml readers under libFuzzer (clang, AddressSanitizer and UndefinedBehaviorSanitizer)
# on seeds made from the documents of one schema: "sample", the tests' own, or "project", the
# project schema's roots "project" and "modifier".
# Usage: scripts/fuzz-xmlmodel.sh [seconds per reader] [sample|project]; other arguments, an
# empty one too, are refused with status 2 before anything is installed or built.
# Crashes land in build-fuzz-<schema>/crashes/; each one becomes a test case beside the schema.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
usage_on_help "scripts/fuzz-xmlmodel.sh [seconds] [sample|project]
Fuzzes the binary and XML readers, each for the seconds (default 180), a whole number from 1
to 999999999, on seeds of the tests' documents (sample, the default) or of the project schema
(project). Findings land in build-fuzz-xmlmodel/crashes/ (build-fuzz-schema/ for project)." \
  "${1-}"
seconds=${1-180}
schema=${2-sample}
refuse_run "$(extra_arguments_refusal 2 "[seconds] [sample|project]" "$@")"
refuse_run "$(count_refusal seconds "$seconds")"
seconds=$((10#$seconds))

# The readers and the project schema come from the libraries as the build defines them (one
# library tree for both schemas); the test schema and the fuzz targets' own files are compiled
# here, the schema's once for all three programs.
case "$schema" in
  sample) out=build-fuzz-xmlmodel target=kivxml
          src=(xmlmodel/tests/test_schema.cc xmlmodel/tests/fuzz/sample_schema.cc) ;;
  project) out=build-fuzz-schema target=schema
           src=(schema/tools/full_document.cc schema/tests/fuzz/project_schema.cc) ;;
  *) refuse_run "unknown schema: '$schema'" ;;
esac
need_fuzz_clang
mkdir -p "$out/corpus/binary" "$out/corpus/xml" "$out/crashes"
fuzz_libraries build-fuzz-xmlmodel/build "util;sth2;sth;numerics;xmlmodel;schema" "$target"

cxx=("$FUZZ_CXX" -std=c++20 -O1 -g -I. $FUZZ_FLAGS)
objects=()
for f in "${src[@]}"; do
  objects+=("$out/$(basename "$f" .cc).o")
  "${cxx[@]}" -fsanitize=fuzzer-no-link -c "$f" -o "${objects[-1]}"
done
"${cxx[@]}" "${objects[@]}" xmlmodel/tests/fuzz/make_seeds.cc "${FUZZ_LINK[@]}" -o "$out/make_seeds"
"$out/make_seeds" "$out/corpus"
for reader in binary xml; do
  "${cxx[@]}" -fsanitize=fuzzer "${objects[@]}" "xmlmodel/tests/fuzz/${reader}_fuzz.cc" \
    "${FUZZ_LINK[@]}" -o "$out/${reader}_fuzz"
done
status=0
for reader in binary xml; do
  echo "== ${reader} reader, ${seconds} s"
  "$out/${reader}_fuzz" -max_total_time="$seconds" -max_len=65536 -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$out/crashes/${reader}-" "$out/corpus/${reader}" || status=1
done
exit $status
