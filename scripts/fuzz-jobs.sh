#!/usr/bin/env bash
# Runs the job path under libFuzzer (clang, AddressSanitizer and UndefinedBehaviorSanitizer):
# a project with a modifier, and a modifier alone against a fixed project, each through
# qbn::run_core_job under the targets' small work bound, on seeds of small synthetic scenes
# of every kind with a dictionary of the schema's element ids and tags.
# Usage: scripts/fuzz-jobs.sh [seconds] [workers] [project|modifier|both]: both targets side by
# side by default, with three workers in all (two on the project target; with two workers, one
# each); a single target takes every worker.
# Findings land in build-fuzz-jobs/crashes/; each one, minimised, becomes a file under
# jobs/tests/fuzz/findings/ (project/ or modifier/), which the test suite runs.
# scripts/fuzz-jobs.sh --check BUILD_DIR checks the file lists and the compiler without the
# build of the libraries (minutes): see below.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh

usage_on_help "scripts/fuzz-jobs.sh [seconds] [workers] [project|modifier|both]
       scripts/fuzz-jobs.sh --check BUILD_DIR
Fuzzes the job path for the seconds (default 600) with the workers (default 3), both targets
side by side by default (two workers or more); seconds and workers are whole numbers from 1
to 999999999. Findings land in build-fuzz-jobs/crashes/. --check compiles the programs'
sources with the fuzz compiler and links them against the libraries of BUILD_DIR, a build
with the sanitizers such as build/test." "${1-}"

# The libraries are those of these directories, built by the build; the programs add their own
# sources: the job path's and the targets' (src), the fuzz target, the seed writer.
core="util;sth2;sth;numerics;xmlmodel;lens;protocol;schema;core/objects;core/congruence"
core+=";core/constraints;core/pginfo;core/adjust;core/rootframes;core/sync;core/filter"
core+=";core/stereo;core/context;core/loader;core/scene"
src=(jobs/core_job.cc jobs/tests/fuzz/job_input.cc jobs/tests/fuzz/lens_models.cc)
target=jobs/tests/fuzz/job_fuzz.cc
seeds=jobs/tests/fuzz/make_seeds.cc

# Why a run of these arguments (seconds workers target, and nothing more) cannot be made, or
# nothing when it can: the seconds and the workers are whole numbers from 1 to 999999999, the
# target is known, and both targets have a worker each. A run is refused before anything is
# installed or built.
run_refusal() {
  local refusal
  for refusal in "$(extra_arguments_refusal 3 "[seconds] [workers] [project|modifier|both]" "$@")" \
                 "$(count_refusal seconds "$1")" "$(count_refusal workers "$2")"; do
    [[ -z $refusal ]] || { echo "$refusal"; return; }
  done
  case "$3" in project|modifier|both) ;; *) echo "unknown target: '$3'"; return;; esac
  [[ $3 != both ]] || (( 10#$2 >= 2 )) || echo "both targets need two workers or more"
}
# --check takes one build tree, which holds a library of each directory; it is refused, like a
# run, before anything is installed.
if [[ ${1-} == --check ]]; then
  refuse_run "$(extra_arguments_refusal 2 "--check BUILD_DIR" "$@")"
  build=${2-}
  [[ -n $build ]] || refuse_run "--check needs the build tree to link against: --check BUILD_DIR"
  libs=()
  for d in ${core//;/ }; do
    found=("$build/$d"/*.a)
    [[ -e ${found[0]} ]] || refuse_run "$build/$d: no library; build $build first"
    libs+=("${found[@]}")
  done
else
  seconds=${1-600}
  workers=${2-3}
  targets=${3-both}
  refuse_run "$(run_refusal "$seconds" "$workers" "$targets" "${@:4}")"
  seconds=$((10#$seconds)) workers=$((10#$workers))
fi

need_fuzz_clang

# --check BUILD_DIR: the fuzz compiler compiles every source of the three programs (without
# the sanitizers, so that they compile in seconds), and the programs link, the two targets with
# that compiler's libFuzzer, against the libraries of the same directories taken from BUILD_DIR,
# a build with the sanitizers (the tests' build/test) linked by its own compiler. A source the
# lists lack, or one the fuzz compiler cannot compile, fails here as it would fail the run.
if [[ ${1-} == --check ]]; then
  check=build-fuzz-jobs/check
  mkdir -p "$check"
  link=(-Wl,--start-group "${libs[@]}" -Wl,--end-group -ldl -lpthread)
  linker=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$build/CMakeCache.txt")
  objects=()
  for f in "${src[@]}"; do
    objects+=("$check/$(basename "$f" .cc).o")
    "$FUZZ_CXX" -std=c++20 -I. -c "$f" -o "${objects[-1]}"
  done
  "$FUZZ_CXX" -std=c++20 -I. -c "$target" -o "$check/project.o"
  "$FUZZ_CXX" -std=c++20 -I. -DMRV_FUZZ_MODIFIER -c "$target" -o "$check/modifier.o"
  "$FUZZ_CXX" -std=c++20 -I. -c "$seeds" -o "$check/make_seeds.o"
  fuzzer=$("$FUZZ_CXX" -print-file-name=libclang_rt.fuzzer-x86_64.a)
  for t in project modifier; do
    "$linker" $FUZZ_FLAGS "${objects[@]}" "$check/$t.o" "$fuzzer" "${link[@]}" -o "$check/${t}_fuzz"
  done
  "$linker" $FUZZ_FLAGS "${objects[@]}" "$check/make_seeds.o" "${link[@]}" -o "$check/make_seeds"
  echo "fuzz-jobs: $FUZZ_CXX compiles the programs' sources; they link with the libraries of $build"
  exit 0
fi

if [[ "$targets" == both ]]; then
  # A third of the workers, and at least one, go to the modifier target; two workers run one
  # each.
  modifier_workers=$(( workers / 3 > 0 ? workers / 3 : 1 ))
  project_workers=$(( workers - modifier_workers ))
elif [[ "$targets" == project ]]; then
  project_workers=$workers; modifier_workers=0
else
  project_workers=0; modifier_workers=$workers
fi
out=build-fuzz-jobs
mkdir -p "$out/corpus/project" "$out/corpus/modifier" "$out/crashes"

fuzz_libraries "$out/build" "$core" core_loader core_scene protocol
cxx=("$FUZZ_CXX" -std=c++20 -O1 -g -I. $FUZZ_FLAGS)
"${cxx[@]}" -fsanitize=fuzzer "${src[@]}" "$target" "${FUZZ_LINK[@]}" -o "$out/project_fuzz"
"${cxx[@]}" -fsanitize=fuzzer -DMRV_FUZZ_MODIFIER "${src[@]}" "$target" "${FUZZ_LINK[@]}" \
  -o "$out/modifier_fuzz"
"${cxx[@]}" "${src[@]}" "$seeds" "${FUZZ_LINK[@]}" -o "$out/make_seeds"
"$out/make_seeds" "$out/corpus"

# -timeout is the per-input time limit: a job that runs longer is a finding (a timeout- file).
# libFuzzer also stores an input that took more than 10 s but finished (-report_slow_units) as
# slow-unit-...: a slow job, not a finding; it is moved to slow/. Fork mode keeps each target
# running past its findings; the waiting parents do no work. The constrained scenes' grid
# searches make some inputs a hundred times slower than the rest, so the schedule gives the
# faster inputs more of the mutations.
common=(-max_total_time="$seconds" -max_len=262144 -timeout=20 -rss_limit_mb=2048
        -dict="$out/corpus/jobs.dict" -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1
        -entropic_scale_per_exec_time=1)
# Fork mode looks at the time only between its jobs, and first runs every input of the corpus
# once (the seeds of the project target alone take minutes), so the script ends the run itself
# after `seconds`: SIGINT to each target's processes (a session of their own), which libFuzzer
# ends cleanly, and SIGKILL to what still runs 30 s later. Ctrl-C does the same. Each fuzzing
# process keeps its tally of outcomes in tally/<target>/, updated after every input.
mkdir -p "$out/slow"
findings_before=$(ls "$out/crashes")
pids=()
ran=()
stopped=()
start_target() {  # target workers program
  rm -rf "$out/tally/$1"
  mkdir -p "$out/tally/$1"
  MRV_FUZZ_TALLY="$out/tally/$1/process" setsid "$3" "${common[@]}" -fork="$2" \
    -artifact_prefix="$out/crashes/$1-" "$out/corpus/$1" > "$out/$1.log" 2>&1 &
  pids+=($!) ran+=("$1")
}
# SIGINT once a second: a parent that waits for a child of its own (its first pass over the
# corpus) takes it only when the child has ended. libFuzzer's temporary directory of a parent
# that had to be killed goes too.
stop_targets() {
  for p in "${pids[@]}"; do
    kill -0 -- "-$p" 2>/dev/null && stopped+=("$p")
  done
  for (( i = 0; i < 30; i += 1 )); do
    live=0
    for p in "${pids[@]}"; do kill -INT -- "-$p" 2>/dev/null && live=1; done
    (( live )) || break
    sleep 1
  done
  for p in "${pids[@]}"; do
    kill -KILL -- "-$p" 2>/dev/null || continue
    rm -rf "${TMPDIR:-/tmp}/libFuzzerTemp.FuzzWithFork$p.dir"
  done
}
trap 'stop_targets; exit 130' INT TERM
if (( project_workers > 0 )); then
  echo "== project and modifier, ${seconds} s, ${project_workers} workers"
  start_target project "$project_workers" "$out/project_fuzz"
fi
if (( modifier_workers > 0 )); then
  echo "== modifier against the fixed project, ${seconds} s, ${modifier_workers} workers"
  start_target modifier "$modifier_workers" "$out/modifier_fuzz"
fi
for (( end = SECONDS + seconds; SECONDS < end && $(jobs -rp | wc -l) > 0; )); do sleep 1; done
stop_targets
trap - INT TERM
# A target that ended before its time with an error (it did not start, say) fails the run.
status=0
for p in "${pids[@]}"; do
  rc=0
  wait "$p" || rc=$?
  [[ " ${stopped[*]} " == *" $p "* ]] || (( rc == 0 )) || status=1
done
for t in "${ran[@]}"; do
  tail -n 3 "$out/$t.log"
  # Inputs and seconds by how far the jobs got, over every fuzzing process.
  find "$out/tally/$t" -name 'process.*' ! -name '*.new' -exec cat {} + | awk -v t="$t" '
    { for (i = 2; i <= NF; i += 1) s[i] += $i } END {
      if (NR == 0) { print t ": no input finished"; exit }
      printf "%s: %d inputs; unread %d (%.0f s), unapplied %d (%.0f s),", t, s[2], s[4], s[5],
             s[7], s[8]
      printf " skipped %d (%.0f s), failed %d (%.0f s), result %d (%.0f s)\n", s[10], s[11],
             s[13], s[14], s[16], s[17] }'
done
slow=0
for f in "$out"/crashes/*slow-unit-*; do
  [[ -e $f ]] || continue
  mv "$f" "$out/slow/"
  slow=$((slow + 1))
done
(( slow == 0 )) || echo "$slow slow inputs (more than 10 s, not findings) moved to $out/slow/"
new=$(comm -13 <(echo "$findings_before") <(ls "$out/crashes"))
if [[ -n $new ]]; then
  echo "findings of this run, in $out/crashes/:"
  echo "$new"
  status=1
fi
exit $status
