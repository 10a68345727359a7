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

# node and npm: the build fetches and embeds the web files' script libraries with them. A node
# that brought its own npm is kept.
need_node() {
  command -v node >/dev/null && command -v npm >/dev/null && return 0
  need_packages nodejs npm
}

# What the browser tests of the web interface drive: Debian's chromium, and the npm packages
# playwright-core (with the system browser) and pngjs, installed into build/browser-npm.
BROWSER_NPM_DIR=build/browser-npm
need_browser() {
  need_packages chromium fonts-dejavu-core || return 0
  need_node || return 0
  [ -d "$BROWSER_NPM_DIR/node_modules/playwright-core" ] && [ -d "$BROWSER_NPM_DIR/node_modules/pngjs" ] && return 0
  mkdir -p "$BROWSER_NPM_DIR"
  npm install --prefix "$BROWSER_NPM_DIR" --no-audit --no-fund --ignore-scripts \
    playwright-core@1.66.0 pngjs@7.0.0 || echo "browser tests: npm packages not installed"
}
