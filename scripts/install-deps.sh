#!/usr/bin/env bash
# Installs every Debian 12 package that the build, the tests and the run need.
# Non-interactive and idempotent: packages already present are left alone.
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config ccache lld git curl
  qt6-base-dev qt6-httpserver-dev qt6-multimedia-dev qt6-svg-dev libqt6sql6-sqlite
  qcoro-qt6-dev qtkeychain-qt6-dev libicu-dev libzip-dev libcpp-httplib-dev
  libgtest-dev libgmock-dev libbenchmark-dev nlohmann-json3-dev libtsl-ordered-map-dev libsimdjson-dev
  libsodium-dev libsqlite3-dev libssl-dev libboost-dev
  libcairo2-dev libpango1.0-dev fonts-dejavu-core poppler-utils qpdf xvfb xauth
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
"${sudo_cmd[@]}" apt-get update -q
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
