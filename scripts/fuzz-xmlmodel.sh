#!/usr/bin/env bash
# Runs the kivxml readers under libFuzzer (clang, AddressSanitizer and UndefinedBehaviorSanitizer)
# on seeds made from the documents of one schema: "sample", the tests' own, or "project", the
# project schema's roots "project" and "modifier".
# Usage: scripts/fuzz-xmlmodel.sh [seconds per reader] [sample|project].
# Crashes land in build-fuzz-<schema>/crashes/; each one becomes a test case beside the schema.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
need_packages "${BUILD_PACKAGES[@]}" clang libclang-rt-14-dev
seconds=${1:-180}
schema=${2:-sample}

cxx=(clang++ -std=c++20 -O1 -g -I. -fno-omit-frame-pointer -fsanitize=address,undefined
     -fno-sanitize-recover=undefined)
lib=(xmlmodel/error.cc xmlmodel/node.cc xmlmodel/leaf.cc xmlmodel/arrays.cc xmlmodel/factory.cc
     xmlmodel/textenum.cc xmlmodel/binding.cc xmlmodel/binary.cc xmlmodel/writer.cc
     xmlmodel/reader.cc xmlmodel/selector.cc xmlmodel/form_io.cc xmlmodel/node_pool.cc
     util/xml_status.cc numerics/umath_error.cc)
case "$schema" in
  sample) out=build-fuzz-xmlmodel
          lib+=(xmlmodel/tests/test_schema.cc xmlmodel/tests/fuzz/sample_schema.cc) ;;
  project) out=build-fuzz-schema
           lib+=(schema/mrv4xml.cc schema/tools/full_document.cc
                 schema/tests/fuzz/project_schema.cc) ;;
  *) echo "unknown schema: $schema" >&2; exit 2 ;;
esac
mkdir -p "$out/corpus/binary" "$out/corpus/xml" "$out/crashes"

"${cxx[@]}" "${lib[@]}" xmlmodel/tests/fuzz/make_seeds.cc -o "$out/make_seeds"
"$out/make_seeds" "$out/corpus"
for reader in binary xml; do
  "${cxx[@]}" -fsanitize=fuzzer "${lib[@]}" "xmlmodel/tests/fuzz/${reader}_fuzz.cc" \
    -o "$out/${reader}_fuzz"
done
status=0
for reader in binary xml; do
  echo "== ${reader} reader, ${seconds} s"
  "$out/${reader}_fuzz" -max_total_time="$seconds" -max_len=65536 -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$out/crashes/${reader}-" "$out/corpus/${reader}" || status=1
done
exit $status
