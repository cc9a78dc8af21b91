# Shared by scripts/run and scripts/test: packages, configure, build.
# shellcheck shell=bash
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${ZELVO_BUILD_DIR:-$ROOT/build}"

# What a fresh Debian 12 needs to build, test and run the tool.
PACKAGES=(
  g++ cmake ninja-build pkg-config
  qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins qt6-translations-l10n libgl-dev
  libpugixml-dev libdeflate-dev
  firebird-dev libfbclient2 firebird3.0-server-core firebird3.0-server firebird3.0-utils
  php-cli php-sqlite3 php-mbstring php-pgsql postgresql curl
  nginx php-fpm
  libbenchmark-dev
  fonts-arphic-uming
  xvfb xauth x11-utils imagemagick
  desktop-file-utils
  libxlsxwriter-dev poppler-utils unzip
  libqt6svg6
)

install_packages() {
  # One query for all of them: a package dpkg has never heard of is simply not in its answer.
  local -A installed=()
  local missing=() name want ok state
  while read -r name want ok state; do
    [ "$want $ok $state" = "install ok installed" ] && installed["$name"]=1
  done < <(dpkg-query -W -f='${Package} ${Status}\n' "${PACKAGES[@]}" 2>/dev/null || true)
  for p in "${PACKAGES[@]}"; do
    [ -n "${installed[$p]:-}" ] || missing+=("$p")
  done
  if ((${#missing[@]})); then
    echo "Installing: ${missing[*]}"
    if [ "$(id -u)" -ne 0 ]; then
      echo "Packages are missing; run this as root (or install them): ${missing[*]}" >&2
      exit 1
    fi
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  fi
}

configure() {
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
}

# Configures with the given options and builds everything: the tool, every test, the benchmarks.
build() {
  configure "$@"
  cmake --build "$BUILD" -j2
}
