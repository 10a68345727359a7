#!/usr/bin/env bash
# Runs the job path under libFuzzer (clang, AddressSanitizer and UndefinedBehaviorSanitizer):
# a project with a modifier, and a modifier alone against a fixed project, each through
# qbn::run_core_job under the targets' small work bound, on seeds of small synthetic scenes
# of every kind with a dictionary of the schema's element ids and tags.
# Usage: scripts/fuzz-jobs.sh [seconds] [workers] [project|modifier|both]: both targets side by
# side by default, with three workers in all (two on the project target); a single target takes
# every worker.
# Findings land in build-fuzz-jobs/crashes/; each one, minimised, becomes a file under
# jobs/tests/fuzz/findings/ (project/ or modifier/), which the test suite runs.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
# The core needs std::source_location and lambdas that capture structured bindings: clang 16.
need_packages "${BUILD_PACKAGES[@]}" clang-16 libclang-rt-16-dev
seconds=${1:-600}
workers=${2:-3}
targets=${3:-both}
case "$targets" in project|modifier|both) ;; *) echo "unknown target: $targets" >&2; exit 2;; esac
if [[ "$targets" == both ]]; then
  (( workers >= 2 )) || { echo "both targets need two workers or more" >&2; exit 2; }
  project_workers=$(( workers - workers / 3 )); modifier_workers=$(( workers / 3 ))
elif [[ "$targets" == project ]]; then
  project_workers=$workers; modifier_workers=0
else
  project_workers=0; modifier_workers=$workers
fi
out=build-fuzz-jobs
mkdir -p "$out/corpus/project" "$out/corpus/modifier" "$out/crashes"

flags="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
core="util;sth2;sth;numerics;xmlmodel;lens;protocol;schema;core/objects;core/congruence"
core+=";core/constraints;core/pginfo;core/adjust;core/rootframes;core/sync;core/filter"
core+=";core/stereo;core/context;core/loader;core/scene"
CC=clang-16 CXX=clang++-16 cmake -S . -B "$out/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DMRV_TESTS=OFF -DMRV_ONLY="$core" \
  -DCMAKE_C_FLAGS="$flags -fsanitize=fuzzer-no-link" \
  -DCMAKE_CXX_FLAGS="$flags -fsanitize=fuzzer-no-link" >/dev/null
ninja -C "$out/build" -j"$(jobs_count)" core_loader core_scene protocol
mapfile -t libs < <(find "$out/build" -name '*.a' | sort)
cxx=(clang++-16 -std=c++20 -O1 -g -I. $flags)
src=(jobs/core_job.cc jobs/tests/fuzz/job_input.cc jobs/tests/fuzz/lens_models.cc)
link=(-Wl,--start-group "${libs[@]}" -Wl,--end-group -ldl -lpthread)
"${cxx[@]}" -fsanitize=fuzzer "${src[@]}" jobs/tests/fuzz/job_fuzz.cc "${link[@]}" \
  -o "$out/project_fuzz"
"${cxx[@]}" -fsanitize=fuzzer -DMRV_FUZZ_MODIFIER "${src[@]}" jobs/tests/fuzz/job_fuzz.cc \
  "${link[@]}" -o "$out/modifier_fuzz"
"${cxx[@]}" "${src[@]}" jobs/tests/fuzz/make_seeds.cc "${link[@]}" -o "$out/make_seeds"
"$out/make_seeds" "$out/corpus"

# -timeout is the per-input time limit: a job that runs longer is a finding. Fork mode keeps
# each target running past its findings; the waiting parents do no work. The constrained
# scenes' grid searches make some inputs a hundred times slower than the rest, so the schedule
# gives the faster inputs more of the mutations.
common=(-max_total_time="$seconds" -max_len=262144 -timeout=20 -rss_limit_mb=2048
        -dict="$out/corpus/jobs.dict" -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1
        -entropic_scale_per_exec_time=1)
# Each fuzzing process appends its tally of outcomes to the target's .tally file as it exits.
status=0
pids=()
ran=()
if (( project_workers > 0 )); then
  echo "== project and modifier, ${seconds} s, ${project_workers} workers"
  : > "$out/project.tally"
  MRV_FUZZ_TALLY="$out/project.tally" "$out/project_fuzz" "${common[@]}" \
    -fork="$project_workers" -artifact_prefix="$out/crashes/project-" "$out/corpus/project" \
    > "$out/project.log" 2>&1 &
  pids+=($!) ran+=(project)
fi
if (( modifier_workers > 0 )); then
  echo "== modifier against the fixed project, ${seconds} s, ${modifier_workers} workers"
  : > "$out/modifier.tally"
  MRV_FUZZ_TALLY="$out/modifier.tally" "$out/modifier_fuzz" "${common[@]}" \
    -fork="$modifier_workers" -artifact_prefix="$out/crashes/modifier-" "$out/corpus/modifier" \
    > "$out/modifier.log" 2>&1 &
  pids+=($!) ran+=(modifier)
fi
for p in "${pids[@]}"; do wait "$p" || status=1; done
for t in "${ran[@]}"; do
  tail -n 3 "$out/$t.log"
  # Inputs and seconds by how far the jobs got, over the processes that ended normally.
  awk -v t="$t" '{ for (i = 2; i <= NF; i += 1) s[i] += $i } END {
      if (NR == 0) exit
      printf "%s: %d inputs; unread %d (%.0f s), unapplied %d (%.0f s),", t, s[2], s[4], s[5],
             s[7], s[8]
      printf " skipped %d (%.0f s), failed %d (%.0f s), result %d (%.0f s)\n", s[10], s[11],
             s[13], s[14], s[16], s[17] }' "$out/$t.tally"
done
ls "$out/crashes"
exit $status
