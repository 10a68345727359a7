# Sourced by the scripts: installs the Debian packages that are missing, and nothing else.

# The packages of the list that are not installed, on one line.
missing_packages() {
  local p missing=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  echo "${missing[*]}"
}

# Installs the packages of the list that are missing, as root or through sudo. Where it cannot
# (neither root nor sudo, or the installation fails) it names them and the command that installs
# them, and fails.
need_packages() {
  local missing
  read -ra missing <<< "$(missing_packages "$@")"
  [ ${#missing[@]} -eq 0 ] && return 0
  local sudo="" install="apt-get install -y --no-install-recommends ${missing[*]}"
  if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || {
      echo "missing packages: ${missing[*]}; this user is not root and there is no sudo: as root," \
           "run: apt-get update && $install" >&2
      return 1
    }
    sudo="sudo"
  fi
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get install -y --no-install-recommends "${missing[@]}" ||
    { $sudo apt-get update && $sudo apt-get install -y --no-install-recommends "${missing[@]}"; } ||
    { echo "missing packages: ${missing[*]}; not installed: as root, run:" \
           "apt-get update && $install" >&2; return 1; }
}

# Why VALUE cannot be the whole number NAME stands for (1 to 999999999), or nothing when it can:
# the scripts' counts of seconds and workers. Leading zeros count as decimal.
count_refusal() {  # name value
  [[ $2 =~ ^[0-9]{1,9}$ ]] && (( 10#$2 >= 1 )) ||
    echo "$1 must be a whole number from 1 to 999999999: '$2'"
}

# Refuses a run whose arguments it cannot use: the reason (when there is one) on the error
# stream, status 2. A script calls it before it installs or builds anything.
refuse_run() {  # reason
  [[ -z $1 ]] || { echo "$1" >&2; exit 2; }
}

# The reason a run given more than `max` arguments (the rest after `usage`) cannot be made.
extra_arguments_refusal() {  # max usage arguments...
  local max=$1 usage=$2
  shift 2
  (( $# <= max )) || { shift "$max"; echo "arguments beyond $usage: $*"; }
}

# Prints the usage and ends the script (status 0) when its first argument is --help. A script
# calls it first, before it refuses, installs or builds anything.
usage_on_help() {  # usage first-argument
  [[ $2 != --help ]] || { echo "usage: $1"; exit 0; }
}

# The packages every build needs; iproute2 gives the tests of several nodes their test hosts,
# nftables the lossy and broken links between them.
BUILD_PACKAGES=(cmake ninja-build g++ make libgtest-dev ccache iproute2 nftables)

# What scripts/bench.sh adds: Google Benchmark and the reference libraries the benchmarks
# compare against.
BENCH_PACKAGES=(libbenchmark-dev libeigen3-dev libpugixml-dev libopencv-dev libceres-dev
                libsqlite3-dev sqlite3 colmap)

jobs_count() { nproc 2>/dev/null || echo 2; }

# node and npm: the build fetches and embeds the web files' script libraries with them. A node
# that brought its own npm is kept.
node_packages() {
  command -v node >/dev/null && command -v npm >/dev/null || echo nodejs npm
}
need_node() {
  local packages
  read -ra packages <<< "$(node_packages)"
  need_packages "${packages[@]}"
}

# What the browser tests of the web interface drive: Debian's chromium, and the npm packages
# playwright-core (with the system browser) and pngjs, installed into build/browser-npm.
BROWSER_PACKAGES=(chromium fonts-dejavu-core)
BROWSER_NPM_DIR=build/browser-npm
need_browser() {
  need_packages "${BROWSER_PACKAGES[@]}" || return 0
  need_node || return 0
  [ -d "$BROWSER_NPM_DIR/node_modules/playwright-core" ] && [ -d "$BROWSER_NPM_DIR/node_modules/pngjs" ] && return 0
  mkdir -p "$BROWSER_NPM_DIR"
  npm install --prefix "$BROWSER_NPM_DIR" --no-audit --no-fund --ignore-scripts \
    playwright-core@1.66.0 pngjs@7.0.0 || echo "browser tests: npm packages not installed"
}

# The compiler of the fuzz scripts, libFuzzer's clang, chosen here for all of them: the core
# needs std::source_location and lambdas that capture structured bindings, and the protocol
# captures structured bindings too, which clang 16 compiles (Debian 12's default clang, 14,
# does not). Its llvm package holds the symbolizer that gives the sanitizers' reports their
# function names and lines.
FUZZ_CLANG_VERSION=16
FUZZ_PACKAGES=("clang-$FUZZ_CLANG_VERSION" "libclang-rt-$FUZZ_CLANG_VERSION-dev"
               "llvm-$FUZZ_CLANG_VERSION")
need_fuzz_clang() {
  need_packages "${BUILD_PACKAGES[@]}" "${FUZZ_PACKAGES[@]}"
  FUZZ_CC=clang-$FUZZ_CLANG_VERSION
  FUZZ_CXX=clang++-$FUZZ_CLANG_VERSION
}

# The sanitizers of every fuzz build.
FUZZ_FLAGS="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"

# fuzz_libraries <build dir> <directories> <targets...> [-- <extra compile flags>]: builds the
# targets with the fuzz compiler, FUZZ_FLAGS and libFuzzer's coverage, configuring only the
# given directories (MRV_ONLY, a semicolon list); FUZZ_LINK then links every library of that
# tree. The fuzz programs link the libraries the build itself defines, so no file list of
# theirs can miss a source of a library.
fuzz_libraries() {
  local dir=$1 only=$2
  shift 2
  local targets=() extra=""
  while (( $# > 0 )) && [[ $1 != -- ]]; do targets+=("$1"); shift; done
  (( $# > 0 )) && { shift; extra="$*"; }
  local flags="$FUZZ_FLAGS $extra -fsanitize=fuzzer-no-link"
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMRV_TESTS=OFF \
    -DCMAKE_C_COMPILER="$FUZZ_CC" -DCMAKE_CXX_COMPILER="$FUZZ_CXX" -DMRV_ONLY="$only" \
    -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" >/dev/null
  cmake --build "$dir" -j "$(jobs_count)" --target "${targets[@]}"
  local libs
  mapfile -t libs < <(find "$dir" -name '*.a' | sort)
  FUZZ_LINK=(-Wl,--start-group "${libs[@]}" -Wl,--end-group -ldl -lpthread)
}
