#!/usr/bin/env bash
# Checks that the scripts refuse at once what they cannot do, before they install or build
# anything: a fuzz script's arguments it cannot use (status 2 and the reason), and a run whose
# packages are missing where this user cannot install them (neither root nor sudo: status 1,
# the packages and the apt-get command that installs them). It also checks how deps.sh installs
# (as root, or through sudo) and that it does nothing where every package is there. The package
# tools (id, dpkg-query, apt-get, sudo) are stand-ins on a PATH of their own, so the check
# installs nothing and runs as any user. Usage: scripts/check-refusals.sh (no arguments)
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
(( $# == 0 )) || refuse_run "arguments, where the check takes none: $*"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
bin=$work/bin
mkdir -p "$bin"
for tool in dirname grep; do ln -s "$(command -v "$tool")" "$bin/$tool"; done
# The user id is FAKE_UID; the installed packages are the lines of FAKE_INSTALLED; apt-get
# and sudo write their command lines to FAKE_LOG, and apt-get ends with FAKE_APT_STATUS.
cat > "$bin/id" <<'EOF'
#!/bin/bash
echo "$FAKE_UID"
EOF
cat > "$bin/dpkg-query" <<'EOF'
#!/bin/bash
while read -r p; do
  [[ $p == "${!#}" ]] && { printf 'install ok installed'; exit 0; }
done < "$FAKE_INSTALLED"
exit 1
EOF
cat > "$bin/apt-get" <<'EOF'
#!/bin/bash
echo "apt-get $*" >> "$FAKE_LOG"
exit "${FAKE_APT_STATUS:-0}"
EOF
cat > "$bin/sudo" <<'EOF'
#!/bin/bash
echo -n "sudo " >> "$FAKE_LOG"
exec "$@"
EOF
chmod +x "$bin/id" "$bin/dpkg-query" "$bin/apt-get" "$bin/sudo"
: > "$work/none"
printf '%s\n' a b > "$work/ab"

failures=0
fail() { echo "check-refusals: $*" >&2; failures=1; }

# under_stand_ins <uid> <installed list> <with sudo: yes|no> <command...>: the command under
# the stand-ins, with at most 20 s; rc is its status, err its error stream and $work/out its
# output.
under_stand_ins() {
  local uid=$1 installed=$2 sudo=$3
  shift 3
  local path=$bin
  if [[ $sudo == no ]]; then
    path=$work/nosudo
    mkdir -p "$path"
    for t in dirname grep id dpkg-query apt-get; do ln -sf "$bin/$t" "$path/$t"; done
  fi
  : > "$work/log"
  rc=0
  err=$(timeout 20 env PATH="$path" FAKE_UID="$uid" FAKE_INSTALLED="$work/$installed" \
        FAKE_LOG="$work/log" FAKE_APT_STATUS="${FAKE_APT_STATUS:-0}" "$BASH" "$@" 2>&1 >"$work/out") ||
    rc=$?
}

# run <want status> <want error text> <uid> <installed list> <with sudo: yes|no> <command...>:
# the command's status and error stream under the stand-ins must be the ones wanted.
run() {
  local status=$1 want=$2
  shift 2
  under_stand_ins "$@"
  shift 3
  [[ $rc == "$status" && $err == "$want" ]] ||
    fail "$*: status $rc, '$err'; want status $status, '$want'"
}

# The message of a run that lacks these packages and can install none.
missing() {
  echo "missing packages: $*; this user is not root and there is no sudo: as root, run:" \
       "apt-get update && apt-get install -y --no-install-recommends $*"
}
fuzz_missing=$(missing "${BUILD_PACKAGES[@]}" "${FUZZ_PACKAGES[@]}")

# Each refused run fails with its reason and status 2 before the package step, which the
# stand-ins would fail with status 1; each accepted run gets to the package step.
count="must be a whole number from 1 to 999999999"
refused=("scripts/fuzz-jobs.sh 600 0 project:workers $count: '0'"
         "scripts/fuzz-jobs.sh 600 x project:workers $count: 'x'"
         "scripts/fuzz-jobs.sh 600 -1 modifier:workers $count: '-1'"
         "scripts/fuzz-jobs.sh 600 1.5 both:workers $count: '1.5'"
         "scripts/fuzz-jobs.sh 600 00 modifier:workers $count: '00'"
         "scripts/fuzz-jobs.sh 0 3 both:seconds $count: '0'"
         "scripts/fuzz-jobs.sh 10m 3 both:seconds $count: '10m'"
         "scripts/fuzz-jobs.sh 1000000000 3 both:seconds $count: '1000000000'"
         "scripts/fuzz-jobs.sh 600 1 both:both targets need two workers or more"
         "scripts/fuzz-jobs.sh 600 3 all:unknown target: 'all'"
         "scripts/fuzz-jobs.sh 600 2 project extra:arguments beyond [seconds] [workers] [project|modifier|both]: extra"
         "scripts/fuzz-xmlmodel.sh 0:seconds $count: '0'"
         "scripts/fuzz-xmlmodel.sh x project:seconds $count: 'x'"
         "scripts/fuzz-xmlmodel.sh -5:seconds $count: '-5'"
         "scripts/fuzz-xmlmodel.sh 3 other:unknown schema: 'other'"
         "scripts/fuzz-xmlmodel.sh 3 sample more:arguments beyond [seconds] [sample|project]: more"
         "scripts/fuzz-protocol.sh x:seconds $count: 'x'"
         "scripts/fuzz-protocol.sh 0:seconds $count: '0'"
         "scripts/fuzz-protocol.sh 2.5:seconds $count: '2.5'"
         "scripts/fuzz-protocol.sh 3 4:arguments beyond [seconds]: 4")
for c in "${refused[@]}"; do
  read -ra args <<< "${c%%:*}"
  run 2 "${c#*:}" 1000 none no "${args[@]}"
done
accepted=("scripts/fuzz-jobs.sh" "scripts/fuzz-jobs.sh 600 2 both" "scripts/fuzz-jobs.sh 1 1 project"
          "scripts/fuzz-jobs.sh 999999999 16 modifier" "scripts/fuzz-jobs.sh 0600 08 project"
          "scripts/fuzz-xmlmodel.sh" "scripts/fuzz-xmlmodel.sh 1" "scripts/fuzz-xmlmodel.sh 3 project"
          "scripts/fuzz-xmlmodel.sh 999999999 sample" "scripts/fuzz-protocol.sh"
          "scripts/fuzz-protocol.sh 1" "scripts/fuzz-protocol.sh 086400")
for c in "${accepted[@]}"; do
  read -ra args <<< "$c"
  run 1 "$fuzz_missing" 1000 none no "${args[@]}"
done
# An empty or blank argument is refused as it stands, never taken for the default.
run 2 "seconds $count: ''" 1000 none no scripts/fuzz-protocol.sh ''
run 2 "seconds $count: ' '" 1000 none no scripts/fuzz-protocol.sh ' '
run 2 "seconds $count: ''" 1000 none no scripts/fuzz-xmlmodel.sh ''
run 2 "unknown schema: ''" 1000 none no scripts/fuzz-xmlmodel.sh 3 ''
run 2 "seconds $count: ' '" 1000 none no scripts/fuzz-jobs.sh ' ' 3
run 2 "workers $count: ''" 1000 none no scripts/fuzz-jobs.sh 600 ''
run 2 "unknown target: ''" 1000 none no scripts/fuzz-jobs.sh 600 3 ''

# The job path's check takes one build tree holding a library of each directory it links: it
# is refused without one, with more arguments, or on a tree that lacks a library. A tree with
# them all gets to the package step; each refusal names the next directory that lacks one.
check_usage="--check needs the build tree to link against: --check BUILD_DIR"
run 2 "$check_usage" 1000 none no scripts/fuzz-jobs.sh --check
run 2 "$check_usage" 1000 none no scripts/fuzz-jobs.sh --check ''
run 2 "arguments beyond --check BUILD_DIR: more" 1000 none no scripts/fuzz-jobs.sh --check . more
tree=$work/tree
run 2 "$tree/util: no library; build $tree first" 1000 none no scripts/fuzz-jobs.sh --check "$tree"
for (( i = 0; i < 100; i += 1 )); do
  under_stand_ins 1000 none no scripts/fuzz-jobs.sh --check "$tree"
  [[ $rc == 2 && $err =~ ^$tree/(.+):\ no\ library ]] || break
  mkdir -p "$tree/${BASH_REMATCH[1]}" && : > "$tree/${BASH_REMATCH[1]}/lib.a"
done
[[ $rc == 1 && $err == "$fuzz_missing" ]] ||
  fail "fuzz-jobs.sh --check on a tree of every library: status $rc, '$err'; want the package step"

# The benchmarks take Google Benchmark's flags, a switch alone too; anything else is refused.
bench_refusal() { echo "not a flag of the benchmarks: '$1' (scripts/bench.sh --help lists them)"; }
for a in extra '' --benchmark_filter --benchmark_colour=no -benchmark_filter=x --v --help=1; do
  run 2 "$(bench_refusal "$a")" 1000 none no scripts/bench.sh "$a"
done
run 2 "$(bench_refusal more)" 1000 none no scripts/bench.sh --benchmark_filter=solve more
bench_missing=$(missing "${BUILD_PACKAGES[@]}" "${BENCH_PACKAGES[@]}")
run 1 "$bench_missing" 1000 none no scripts/bench.sh
run 1 "$bench_missing" 1000 none no scripts/bench.sh --benchmark_filter='ours|ceres' \
  --benchmark_list_tests --benchmark_counters_tabular=true --benchmark_min_time=0.1 --v=1
# The test command takes no arguments; the node's options pass through run-node.sh to the node.
run 2 "arguments, where the test command takes none: " 1000 none no scripts/test.sh ''
run 2 "arguments, where the test command takes none: all" 1000 none no scripts/test.sh all
run 1 "$(missing "${BUILD_PACKAGES[@]}")" 1000 none no scripts/run-node.sh -port 6000 -help

# --help prints the script's usage and ends with status 0 before anything is installed.
for s in fuzz-jobs fuzz-xmlmodel fuzz-protocol bench test; do
  run 0 "" 1000 none no "scripts/$s.sh" --help
  [[ $(head -n 1 "$work/out") == "usage: scripts/$s.sh"* ]] ||
    fail "scripts/$s.sh --help: printed '$(head -n 1 "$work/out")', want its usage"
done
run 2 "usage: check-glossary.sh SOURCE_DIR [FILE]" 1000 none no scripts/check-glossary.sh

# The whole test run names every package it needs, the fuzz compiler's too, before it builds
# (node and npm count where the commands are missing, as on the stand-ins' PATH); the browser,
# which the run can do without, is not among them.
run 1 "$(missing "${BUILD_PACKAGES[@]}" nodejs npm "${FUZZ_PACKAGES[@]}")" \
  1000 none no scripts/test.sh

# The installation itself: root installs, another user through sudo, nothing where all is
# there, and a failed installation is named with its command.
steps=". scripts/deps.sh && need_packages a b"
log_is() {
  [[ $(cat "$work/log") == "$1" ]] || fail "$2: apt-get and sudo ran '$(cat "$work/log")', want '$1'"
}
install="apt-get install -y --no-install-recommends a b"
run 0 "" 0 none yes -c "$steps"
log_is "$install" "root"
run 0 "" 1000 none yes -c "$steps"
log_is "sudo $install" "a user with sudo"
run 0 "" 0 ab yes -c "$steps"
log_is "" "root, all installed"
run 0 "" 1000 ab no -c "$steps"
log_is "" "a user without sudo, all installed"
FAKE_APT_STATUS=100 run 1 "missing packages: a b; not installed: as root, run: apt-get update && $install" \
  0 none yes -c "$steps"
log_is "$install
apt-get update" "root, the installation fails"

(( failures == 0 )) || exit 1
echo "check-refusals: the scripts refuse what they cannot do at once, before they build"
