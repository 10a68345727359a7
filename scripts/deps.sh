# Sourced by the scripts: installs the Debian packages that are missing, and nothing else.
need_packages() {
  local missing=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get install -y --no-install-recommends "${missing[@]}" ||
    { $sudo apt-get update && $sudo apt-get install -y --no-install-recommends "${missing[@]}"; }
}

# The packages every build needs; iproute2 gives the tests of several nodes their test hosts.
BUILD_PACKAGES=(cmake ninja-build g++ make libgtest-dev ccache iproute2)

jobs_count() { nproc 2>/dev/null || echo 2; }
